// JPEG encoding over libjpeg.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/System/Result.h"

namespace kw {

// An 8-bit RGB picture: rows from the top of the image down, width * 3 bytes each.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;
};

// The picture as a baseline JPEG of that quality (0 to 100). Fails with EINVAL for rows that do not
// match the size or an image the compressor refuses.
Result<std::string> EncodeJpeg(const RgbPicture& picture, int quality);

// `grey` (width bytes a row, from the top down) as a one-component baseline JPEG; fails as above.
Result<std::string> EncodeGreyJpeg(std::uint32_t width, std::uint32_t height, const std::string& grey, int quality);

}  // namespace kw
