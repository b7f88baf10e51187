// Narrowing of doubles to floats without undefined behaviour: finite values beyond the float
// range become the largest float of their sign; infinities and NaN stay what they are.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kw::gltf {

inline float NarrowToFloat(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (std::isfinite(value)) value = std::clamp(value, -kLargest, kLargest);
  return static_cast<float>(value);
}

}  // namespace kw::gltf
