#include "Platform/Gdi/BilevelTarget.h"

#include "Platform/Gdi/GdiObjects.h"
#include "Platform/Gdi/Pixels.h"

#include <array>
#include <bit>
#include <cstring>

namespace kw::gdi {

static_assert(std::endian::native == std::endian::little, "levels are packed as little-endian words");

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

namespace {

// The eight levels of each byte of a row whose light pixels are 1, high bit first.
constexpr std::array<std::uint64_t, 256> ExpandedBytes() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned b = 0; b < 8; ++b) {
      if ((byte >> (7 - b)) & 1) table[byte] |= std::uint64_t(0xFF) << (8 * b);  // little-endian
    }
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kExpandedBytes = ExpandedBytes();

// Eight levels as one byte, the first high: a level from 128 has its top bit set, and the
// multiplication gathers the eight top bits in order (little-endian).
std::uint8_t PackLevels(const std::uint8_t* levels) {
  std::uint64_t eight;
  std::memcpy(&eight, levels, sizeof eight);
  return std::uint8_t((((eight >> 7) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

}  // namespace

// Whole bytes of the row are read and written eight pixels at a time, the pixels before and after
// them one by one.
void BilevelTarget::ReadLevels(int x, int y, int count, std::uint8_t* levels) const {
  if (!Inside(x, y, count)) return;
  const std::uint8_t* row = Row(y);
  const std::uint8_t lightOnes = lightBit_ == 1 ? 0x00 : 0xFF;  // makes light pixels 1
  for (int i = 0; i < count;) {
    const int at = x + i;
    if ((at & 7) == 0 && count - i >= 8) {
      std::memcpy(levels + i, &kExpandedBytes[row[at >> 3] ^ lightOnes], 8);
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
      row[at >> 3] = PackLevels(levels + i) ^ lightOnes;
      i += 8;
    } else {
      const std::uint8_t mask = std::uint8_t(0x80 >> (at & 7));
      const bool set = (levels[i++] >= 128) == (lightBit_ == 1);
      row[at >> 3] = set ? std::uint8_t(row[at >> 3] | mask) : std::uint8_t(row[at >> 3] & ~mask);
    }
  }
}

}  // namespace kw::gdi
