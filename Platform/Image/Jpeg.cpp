/*
 * Encodes RGB or grey samples through libjpeg, and separately finds the size and coding of an
 * existing JPEG by walking its markers. Both encoders go through Encode, which checks the sample
 * count, lets CompressJpeg do the work and copies the result into a string. ReadJpegFrame does not
 * use libjpeg and decodes no pixels; it hops from segment to segment until the first frame header.
 */
#include "Platform/Image/Jpeg.h"

#include <cstdlib>
#include <memory>

#include "Platform/Image/JpegErrors.h"

namespace kw {
namespace {

// Runs the compressor; only plain C objects live in this frame, since an error leaves it by
// longjmp. The output buffer is malloc'ed by libjpeg and handed back in *out.
bool CompressJpeg(std::uint32_t width, std::uint32_t height, const std::string& samples, int components, int quality,
                  unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct info;
  JpegFailure failure;
  // Comes before jpeg_create_compress, which can already report an error and needs the handler in
  // place.
  UseJpegFailure(info, failure);
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, outSize);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its settings from in_color_space, so the colour space must be set by now; the quality
  // then replaces the default tables.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = std::size_t{width} * components;
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(samples.data() + rowBytes * info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

Result<std::string> Encode(std::uint32_t width, std::uint32_t height, const std::string& samples, int components,
                           int quality) {
  // CompressJpeg computes row pointers without further checks, so the size must match exactly: 2 x
  // 2 RGB pixels need 12 bytes.
  if (samples.size() != std::size_t{width} * components * height) return ErrnoError(EINVAL);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool done = CompressJpeg(width, height, samples, components, quality, &buffer, &size);
  // The buffer came from malloc, so free releases it, even if building the string throws.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!done) return ErrnoError(EINVAL);
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace

Result<std::string> EncodeJpeg(const RgbPicture& image, int quality) {
  return Encode(image.width, image.height, image.rgb, 3, quality);
}

Result<std::string> EncodeGreyJpeg(std::uint32_t width, std::uint32_t height, const std::string& grey, int quality) {
  return Encode(width, height, grey, 1, quality);
}

std::optional<JpegFrame> ReadJpegFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The length is big-endian and counts its own two bytes but not the two of the marker, hence
    // the minimum of 2 and the extra 2 when stepping on. A segment of length 16 at offset 2 is
    // followed by one at 20.
    const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Two length bytes, one of precision, two each of height and width, and one for the
      // component count make 8.
      if (length < 8) return std::nullopt;
      const std::uint8_t* f = bytes.data() + at + 4;
      JpegFrame result;
      result.precision = f[0];
      result.height = std::uint32_t(f[1]) << 8 | f[2];
      result.width = std::uint32_t(f[3]) << 8 | f[4];
      result.components = f[5];
      result.marker = marker;
      if (result.width == 0 || result.height == 0) return std::nullopt;
      return result;
    }
    // Markers without a length (RSTn, TEM) cannot come before the frame; SOS or EOI before it is malformed.
    if (marker == 0xDA || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace kw
