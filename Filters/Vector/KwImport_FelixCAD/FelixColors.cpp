#include "Filters/Vector/KwImport_FelixCAD/FelixColors.h"

#include <array>
#include <cmath>

namespace kw::felix {

namespace {

// Entries 10 to 249: 24 hues 15 degrees apart, ten numbers each: five shades of falling
// brightness, each as the pure hue (even number) and paled to half saturation (odd number).
Rgb HueShade(int number) {
  constexpr double kBrightness[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
  const int hue = (number - 10) / 10;
  const int shade = (number % 10) / 2;
  const bool paled = number % 2 == 1;
  const double value = kBrightness[shade];
  const double low = paled ? value * 0.5 : 0.0;
  // HSV to RGB with the hue in sixths of the circle.
  const double h = hue * 15.0 / 60.0;
  const int sector = static_cast<int>(h);
  const double f = h - sector;
  const double rising = low + (value - low) * f;
  const double falling = value - (value - low) * f;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = value, g = rising, b = low; break;
    case 1: r = falling, g = value, b = low; break;
    case 2: r = low, g = value, b = rising; break;
    case 3: r = low, g = falling, b = value; break;
    case 4: r = rising, g = low, b = value; break;
    default: r = value, g = low, b = falling; break;
  }
  // Halves round to even (76.5 gives 76, 127.5 gives 128), as the table has them.
  auto byte = [](double v) { return static_cast<std::uint8_t>(std::lrint(v * 255)); };
  return {byte(r), byte(g), byte(b)};
}

std::array<Rgb, 256> MakeTable() {
  std::array<Rgb, 256> table{};
  const Rgb first[10] = {{0, 0, 0},   {255, 0, 0},   {255, 255, 0},   {0, 255, 0},     {0, 255, 255},
                         {0, 0, 255}, {255, 0, 255}, {255, 255, 255}, {192, 192, 192}, {255, 255, 255}};
  for (int i = 0; i < 10; ++i) table[i] = first[i];
  for (int i = 10; i < 250; ++i) table[i] = HueShade(i);
  const std::uint8_t greys[6] = {84, 118, 152, 187, 221, 255};
  for (int i = 0; i < 6; ++i) table[250 + i] = {greys[i], greys[i], greys[i]};
  return table;
}

}  // namespace

Rgb ColorOfNumber(int number) {
  static const std::array<Rgb, 256> table = MakeTable();
  return number >= 0 && number < 256 ? table[number] : table[kFallbackColor];
}

}  // namespace kw::felix
