// The pages of the raster conversion: their size from the request or the page, the checks every
// size passes before anything is allocated, the DIB header and colour table of each depth, and
// where the page lands in its picture.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Image/Dib.h"

namespace kw::pageworker {

// The most pixels a page picture may have, and the most bytes its packed DIB may take.
inline constexpr std::uint64_t kMaxRasterPixels = std::uint64_t(1) << 28;
inline constexpr std::uint64_t kMaxRasterDibBytes = std::uint64_t(512) << 20;
// The most pixels drawn at once: a larger picture is drawn in bands of rows.
inline constexpr std::uint64_t kMaxBandPixels = std::uint64_t(1) << 24;

struct RasterSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The depths a raster conversion writes.
bool IsRasterDepth(std::int32_t bitsPerPixel);

// The picture size of a page of width x height document units: the requested width and height,
// or, when either is 0, the page at the resolution (trunc(length x resolution / units per inch +
// 0.9)). Nothing when the size cannot be had (no units per inch) or when it, its pixel count or its
// DIB passes the limits; all arithmetic in 64 bits and doubles.
std::optional<RasterSize> RasterPictureSize(std::int32_t requestedWidth, std::int32_t requestedHeight,
                                            std::int32_t resolution, std::int32_t bitsPerPixel, double pageWidth,
                                            double pageHeight, double unitsPerInch);

// The 40-byte header of a page: BI_RGB, pixels per metre trunc(resolution / 25.4 x 1000).
BITMAPINFOHEADER RasterPageHeader(RasterSize size, std::int32_t bitsPerPixel, std::int32_t resolution);

// The colour table of a depth: black and white for 1 bit; for 4 and 8 bits the page's palette
// (its first 16 or 256 entries, the rest black) or, without one, the standard 16-colour or
// 256-colour table; none for 24 bits.
std::vector<RGBQUAD> RasterColorTable(std::int32_t bitsPerPixel, std::span<const RGBQUAD> pagePalette);

// The standard tables.
std::vector<RGBQUAD> StandardColors16();
std::vector<RGBQUAD> StandardColors256();

// The page placed centred in its picture at the largest scale that fits.
struct RasterPlacement {
  double scale = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
RasterPlacement PlacePage(RasterSize size, double pageWidth, double pageHeight);

// Bytes of the packed DIB (header, table, rows) of a page.
std::uint64_t RasterDibBytes(RasterSize size, std::int32_t bitsPerPixel);

}  // namespace kw::pageworker
