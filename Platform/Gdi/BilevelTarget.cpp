#include "Platform/Gdi/BilevelTarget.h"

#include "Platform/Gdi/GdiObjects.h"
#include "Platform/Gdi/Pixels.h"

namespace kw::gdi {

std::optional<BilevelTarget> BilevelTarget::Of(HDC hdc) {
  const auto dc = detail::LookupDc(hdc);
  if (!dc || dc->Target() == nullptr || dc->bitmap->bitCount != 1 || dc->bitmap->colors.size() < 2) {
    return std::nullopt;
  }
  const std::shared_ptr<detail::Bitmap>& bitmap = dc->bitmap;
  BilevelTarget target;
  target.bitmap_ = bitmap;
  target.bits_ = bitmap->bits.get();
  target.stride_ = bitmap->stride;
  target.width_ = bitmap->width;
  target.height_ = bitmap->height;
  target.topDown_ = bitmap->topDown;
  // The lighter entry, as PixelCodec chooses it.
  target.lightBit_ = detail::Luminance(detail::PixelFromQuad(bitmap->colors[1])) >=
                             detail::Luminance(detail::PixelFromQuad(bitmap->colors[0]))
                         ? 1
                         : 0;
  return target;
}

std::uint8_t* BilevelTarget::Row(int y) const {
  return bits_ + (topDown_ ? std::size_t(y) : std::size_t(height_ - 1 - y)) * stride_;
}

bool BilevelTarget::Inside(int x, int y, int count) const {
  return x >= 0 && count >= 0 && y >= 0 && y < height_ && x <= width_ - count;
}

// Whole bytes of the row are read and written eight pixels at a time, the pixels before and after
// them one by one.
void BilevelTarget::ReadLevels(int x, int y, int count, std::uint8_t* levels) const {
  if (!Inside(x, y, count)) return;
  const std::uint8_t* row = Row(y);
  const std::uint8_t lightOnes = lightBit_ == 1 ? 0x00 : 0xFF;  // makes light pixels 1
  for (int i = 0; i < count;) {
    const int at = x + i;
    if ((at & 7) == 0 && count - i >= 8) {
      const std::uint8_t byte = row[at >> 3] ^ lightOnes;
      for (int b = 0; b < 8; ++b) levels[i + b] = (byte >> (7 - b)) & 1 ? 255 : 0;
      i += 8;
    } else {
      levels[i++] = ((row[at >> 3] ^ lightOnes) >> (7 - (at & 7))) & 1 ? 255 : 0;
    }
  }
}

void BilevelTarget::WriteLevels(int x, int y, int count, const std::uint8_t* levels) {
  if (!Inside(x, y, count)) return;
  std::uint8_t* row = Row(y);
  const std::uint8_t lightOnes = lightBit_ == 1 ? 0x00 : 0xFF;
  for (int i = 0; i < count;) {
    const int at = x + i;
    if ((at & 7) == 0 && count - i >= 8) {
      std::uint8_t byte = 0;
      for (int b = 0; b < 8; ++b) byte = std::uint8_t(byte << 1 | (levels[i + b] >= 128 ? 1 : 0));
      row[at >> 3] = byte ^ lightOnes;
      i += 8;
    } else {
      const std::uint8_t mask = std::uint8_t(0x80 >> (at & 7));
      const bool set = (levels[i++] >= 128) == (lightBit_ == 1);
      row[at >> 3] = set ? std::uint8_t(row[at >> 3] | mask) : std::uint8_t(row[at >> 3] & ~mask);
    }
  }
}

}  // namespace kw::gdi
