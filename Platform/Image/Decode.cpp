/*
 * Turns PNG or JPEG bytes into RGBA pixels, choosing the decoder by the leading bytes and not by
 * any name or type from the caller. Both decoders read the header first, compare the pixel count
 * with the caller's limit, and only then allocate and decode. Each failure releases the library's
 * state and comes back as an errno value.
 */
#include "Platform/Image/Decode.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/Image/JpegErrors.h"

namespace kw {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// libjpeg's working memory (a progressive picture keeps all its coefficients).
constexpr long kMaxJpegMemory = 1L << 30;

Result<RgbaPicture> DecodePng(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads only the header, so the dimensions are known before any pixel memory is taken.
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    png_image_free(&image);
    return ErrnoError(EINVAL);
  }
  if (std::uint64_t{image.width} * image.height > maxPixels) {
    png_image_free(&image);
    return ErrnoError(EFBIG);
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  try {
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return ErrnoError(ENOMEM);
  }
  // A row stride of 0 means tightly packed rows, matching the buffer size. The call also releases
  // libpng's state, so the success path needs no free.
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return ErrnoError(EINVAL);
  }
  return picture;
}

// Runs the decompressor; only plain C objects live in this frame, since an error leaves it by
// longjmp. The picture's buffer is sized before the rows are read.
int DecompressJpeg(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, int reduce, RgbaPicture& picture) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  UseJpegFailure(info, failure);
  // The first pass returns 0; a libjpeg error later jumps back here with another value. The
  // handler must be in place before the decompressor is created, since creation can already fail.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return EINVAL;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // libjpeg has no conversion from these colour spaces to RGB, so they are turned away before the
  // output format is set.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&info);
    return EINVAL;
  }
  info.out_color_space = JCS_EXT_RGBA;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(reduce);
  jpeg_calc_output_dimensions(&info);
  // The limit applies to the reduced size, which rounds up: a width of 1001 at reduce 8 gives 126.
  if (std::uint64_t{info.output_width} * info.output_height > maxPixels) {
    jpeg_destroy_decompress(&info);
    return EFBIG;
  }
  const std::size_t rowBytes = std::size_t{info.output_width} * 4;
  try {
    picture.rgba.resize(rowBytes * info.output_height);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&info);
    return ENOMEM;
  }
  picture.width = info.output_width;
  picture.height = info.output_height;
  jpeg_start_decompress(&info);
  // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
  // row.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.rgba.data() + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

}  // namespace

bool IsPngData(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

bool IsJpegData(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Result<RgbaPicture> DecodePicture(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, int reduce) {
  if (IsPngData(bytes)) return DecodePng(bytes, maxPixels);
  // Only JPEGs have reduce checked; a PNG has already been decoded at full size whatever its
  // value.
  if (!IsJpegData(bytes) || (reduce != 1 && reduce != 2 && reduce != 4 && reduce != 8)) return ErrnoError(EINVAL);
  RgbaPicture picture;
  if (const int error = DecompressJpeg(bytes, maxPixels, reduce, picture); error != 0) return ErrnoError(error);
  return picture;
}

}  // namespace kw
