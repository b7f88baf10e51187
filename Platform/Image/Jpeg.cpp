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
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = std::size_t{width} * components;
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
  if (samples.size() != std::size_t{width} * components * height) return ErrnoError(EINVAL);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool done = CompressJpeg(width, height, samples, components, quality, &buffer, &size);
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

}  // namespace kw
