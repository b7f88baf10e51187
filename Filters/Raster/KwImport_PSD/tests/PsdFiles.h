// Photoshop files made by the tests from their parts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Platform/Com/Types.h"

namespace psd_files {

using Bytes = std::vector<BYTE>;

inline void PutBe16(Bytes& b, std::uint16_t v) {
  b.push_back(BYTE(v >> 8));
  b.push_back(BYTE(v));
}

inline void PutBe32(Bytes& b, std::uint32_t v) {
  PutBe16(b, std::uint16_t(v >> 16));
  PutBe16(b, std::uint16_t(v));
}

inline void PutBytes(Bytes& b, std::initializer_list<BYTE> bytes) {
  for (BYTE v : bytes) b.push_back(v);
}

// The 30-byte header.
inline Bytes Header(std::uint16_t channels, std::uint32_t height, std::uint32_t width, std::uint16_t depth,
                    std::uint16_t mode, std::uint32_t colorData = 0) {
  Bytes b;
  PutBytes(b, {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0});
  PutBe16(b, channels);
  PutBe32(b, height);
  PutBe32(b, width);
  PutBe16(b, depth);
  PutBe16(b, mode);
  PutBe32(b, colorData);
  return b;
}

// A whole file: the header (its colour data length is the one of `colorData`), the colour data,
// a few bytes of image resources and of layer information, the compression word, for PackBits
// a byte count for every row of every channel, and the image data.
inline Bytes File(std::uint16_t channels, std::uint32_t height, std::uint32_t width, std::uint16_t depth,
                  std::uint16_t mode, const Bytes& colorData, bool packBits, const Bytes& data) {
  Bytes b = Header(channels, height, width, depth, mode, std::uint32_t(colorData.size()));
  for (BYTE v : colorData) b.push_back(v);
  PutBe32(b, 6);
  PutBytes(b, {'8', 'B', 'I', 'M', 0, 0});
  PutBe32(b, 3);
  PutBytes(b, {1, 2, 3});
  PutBe16(b, packBits ? 1 : 0);
  if (packBits) {
    for (std::uint32_t i = 0; i < height * channels; ++i) PutBe16(b, 0);
  }
  for (BYTE v : data) b.push_back(v);
  return b;
}

}  // namespace psd_files
