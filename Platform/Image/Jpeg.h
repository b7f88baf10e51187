// JPEG encoding over libjpeg, and the frame header of a JPEG file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// What a JPEG file's first start-of-frame marker says.
struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  int precision = 0;        // bits a sample
  std::uint8_t marker = 0;  // its coding: 0xC0 baseline, 0xC1 extended, 0xC2 progressive (Huffman) ...
};

// The frame of the JPEG file in `bytes` (from its start-of-image marker); nothing when the markers
// before the frame are malformed or cut short, or the frame declares no lines (height 0, given later
// by a DNL marker).
std::optional<JpegFrame> ReadJpegFrame(std::span<const std::uint8_t> bytes);

}  // namespace kw
