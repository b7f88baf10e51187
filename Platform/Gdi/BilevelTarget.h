// Grey levels drawn straight into the 1-bit bitmap selected into a memory device context, rather
// than through CairoTarget's colour copy: a level of at least 128 becomes the lighter entry of
// the bitmap's colour table, any other the darker, as colours reaching a 1-bit bitmap do (Gdi.h).
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kw::gdi {

class BilevelTarget {
 public:
  // The bitmap selected into `hdc` when it has 1 bit per pixel; nothing for another depth, the
  // stock bitmap or a context that is not a memory one. The bitmap must stay selected while the
  // target is used.
  static std::optional<BilevelTarget> Of(HDC hdc);

  int width() const { return width_; }
  int height() const { return height_; }

  // Pixels [x, x + count) of row y (0 the top row) as levels: 255 where the lighter entry shows,
  // 0 elsewhere. Nothing for a span outside the bitmap.
  void ReadLevels(int x, int y, int count, std::uint8_t* levels) const;
  // Sets pixels [x, x + count) of row y from levels.
  void WriteLevels(int x, int y, int count, const std::uint8_t* levels);

 private:
  BilevelTarget() = default;
  std::uint8_t* Row(int y) const;
  bool Inside(int x, int y, int count) const;

  std::shared_ptr<const void> bitmap_;  // kept alive while the target is used
  std::uint8_t* bits_ = nullptr;
  std::size_t stride_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool topDown_ = true;
  int lightBit_ = 1;
};

}  // namespace kw::gdi
