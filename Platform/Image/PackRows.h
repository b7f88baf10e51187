// Packing of 32-bit pixel rows into 24-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kw {

// The 32-bit pixels of a row (blue, green, red, an unused byte) as 24-bit pixels (blue, green,
// red), `pixels` of them; `out` holds 3 x `pixels` bytes and does not overlap `in`.
inline void PackBgrxRow(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  if (pixels == 0) return;
  // Four bytes at a time, the fourth overwritten by the next pixel; the last pixel three.
  for (std::size_t x = 0; x + 1 < pixels; ++x) std::memcpy(out + 3 * x, in + 4 * x, 4);
  std::memcpy(out + 3 * (pixels - 1), in + 4 * (pixels - 1), 3);
}

}  // namespace kw
