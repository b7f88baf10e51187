// The 256 colours of FelixCAD colour numbers.
#pragma once

#include <cstdint>

namespace kw::felix {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour number the reader falls back to for numbers outside 0 to 255.
inline constexpr int kFallbackColor = 7;

// The colour of a number from 0 to 255.
Rgb ColorOfNumber(int number);

// A colour as the engine takes it: 0x00BBGGRR.
inline std::int32_t ColorRef(const Rgb& c) { return c.red | c.green << 8 | c.blue << 16; }

}  // namespace kw::felix
