// Colours inside the engine: 0x00RRGGBB. Colours cross the engine's interfaces as COLORREF values
// (0x00BBGGRR).
#pragma once

#include <cstdint>

namespace kw::engine {

using Rgb = std::uint32_t;

constexpr Rgb RgbFromColorRef(std::uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
constexpr std::uint32_t ColorRefFromRgb(Rgb c) { return RgbFromColorRef(c); }
constexpr Rgb MakeRgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF);
}

}  // namespace kw::engine
