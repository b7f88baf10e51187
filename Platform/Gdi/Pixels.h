// Internal: pixel formats of DIBs and device bitmaps, colour matching and stretching.
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kw::gdi::detail {

// A colour as 0xXXRRGGBB; XX is the fourth byte of a 32-bit pixel (0 for every other source).
using Pixel = std::uint32_t;

constexpr Pixel PixelFromColorRef(COLORREF c) {
  return (Pixel{GetRValue(c)} << 16) | (Pixel{GetGValue(c)} << 8) | GetBValue(c);
}
constexpr Pixel PixelFromQuad(const RGBQUAD& q) {
  return (Pixel{q.rgbRed} << 16) | (Pixel{q.rgbGreen} << 8) | q.rgbBlue;
}
constexpr RGBQUAD QuadFromPixel(Pixel p) { return RGBQUAD{BYTE(p), BYTE(p >> 8), BYTE(p >> 16), 0}; }
// Luminance in thousandths of a level: 0 (black) to 255000 (white).
constexpr int Luminance(Pixel p) {
  return 299 * int((p >> 16) & 0xFF) + 587 * int((p >> 8) & 0xFF) + 114 * int(p & 0xFF);
}

// The checked facts of a DIB header: BI_RGB, 1 to 32 bits, sizes in range.
struct DibFormat : DibGeometry {
  int colorCount = 0;  // entries of the colour table that are used
};
std::optional<DibFormat> CheckDibHeader(const BITMAPINFOHEADER& header);

// Reads and writes pixels of one format. Colours become values of the format through the rules
// in Gdi.h (nearest table entry, luminance threshold for 1 bit).
class PixelCodec {
 public:
  PixelCodec(int bitCount, std::span<const RGBQUAD> colors);
  PixelCodec(PixelCodec&&) noexcept = default;

  int bitCount() const { return bitCount_; }
  Pixel Read(const std::uint8_t* row, int x) const;
  std::uint32_t Encode(Pixel p);
  void Store(std::uint8_t* row, int x, std::uint32_t value) const;
  void Put(std::uint8_t* row, int x, Pixel p) { Store(row, x, Encode(p)); }
  // True when both read every stored value as the same colour.
  bool SameFormat(const PixelCodec& other) const;

 private:
  std::uint8_t Nearest(Pixel p) const;

  struct CacheSlot {
    std::uint32_t key = 0;  // colour | 0x01000000 when filled
    std::uint8_t index = 0;
  };
  int bitCount_;
  int tableSize_ = 0;
  std::array<Pixel, 256> table_{};
  std::uint8_t dark_ = 0;
  std::uint8_t light_ = 0;
  std::unique_ptr<std::array<CacheSlot, 4096>> cache_;
};

// Rows of a picture in memory, addressed top row first.
struct ImageView {
  std::uint8_t* bits = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  bool topDown = true;

  std::uint8_t* Row(int y) const { return bits + (topDown ? std::size_t(y) : std::size_t(height - 1 - y)) * stride; }
};

// A rectangle with signed extents; negative extents mirror.
struct Span2D {
  int x;
  int y;
  int width;
  int height;
};

// Stretches the `src` rectangle of one picture onto the `dst` rectangle of another, clipped to
// both pictures, with a stretch mode of Gdi.h. The pictures must not share memory.
void StretchPixels(const ImageView& src, const PixelCodec& srcCodec, Span2D srcRect, const ImageView& dst,
                   PixelCodec& dstCodec, Span2D dstRect, int mode);

// Fills [left, right) x [top, bottom) of a picture (clipped) with one colour.
void FillPixels(const ImageView& image, PixelCodec& codec, long long left, long long top, long long right,
                long long bottom, Pixel color);

}  // namespace kw::gdi::detail
