// Decoding of PNG and JPEG files held in memory into 8-bit RGBA pictures, for pictures that come
// inside other files: a model's textures, the page images of page files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/System/Result.h"

namespace kw {

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows from the top, no padding
};

// Whether the bytes begin like a PNG or a JPEG file.
bool IsPngData(std::span<const std::uint8_t> bytes);
bool IsJpegData(std::span<const std::uint8_t> bytes);

// The picture of a PNG (samples made sRGB as libpng's simplified reader does) or a grey or colour
// JPEG (opaque), a JPEG drawn smaller by libjpeg's scaling to 1 / reduce (1, 2, 4 or 8) of its
// size. EINVAL for other bytes and for files the decoders refuse (CMYK JPEGs among them), EFBIG
// for a picture of more than maxPixels, ENOMEM when its memory cannot be had.
Result<RgbaPicture> DecodePicture(std::span<const std::uint8_t> bytes, std::uint64_t maxPixels, int reduce = 1);

}  // namespace kw
