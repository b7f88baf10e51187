/*
 * Settles what a raster page needs before it is drawn: its size in pixels and bytes, its DIB
 * header, its colour table and its place in the picture. RasterPictureSize is the gate: it alone
 * checks the depth and the limits, and the other functions take the size as given. RasterDibBytes
 * and RasterColorTable must agree on the table's length, 2 to the power of the depth up to 8 bits
 * and nothing above.
 */
#include "Serravo/KwPageWorker/Jobs/RasterPage.h"

#include <algorithm>
#include <cmath>

namespace kw::pageworker {
namespace {

// RGBQUAD stores blue first, so the arguments are swapped here and the tables below can be written
// as red, green, blue.
constexpr RGBQUAD Quad(int red, int green, int blue) { return RGBQUAD{BYTE(blue), BYTE(green), BYTE(red), 0}; }

// A colour of hue `hue` degrees, saturation `saturation` and brightness `value` (0 to 255).
RGBQUAD FromHsv(double hue, double saturation, double value) {
  // Hue 210 at full saturation and value 255 gives sector 3.5, so i = 3 and f = 0.5; p = 0, q =
  // 127.5 rounded to 128, v = 255: the colour (0, 128, 255).
  const double sector = hue / 60;
  const int i = int(std::floor(sector)) % 6;
  const double f = sector - std::floor(sector);
  const long p = std::lround(value * (1 - saturation));
  const long q = std::lround(value * (1 - saturation * f));
  const long t = std::lround(value * (1 - saturation * (1 - f)));
  const long v = std::lround(value);
  switch (i) {
    case 0: return Quad(int(v), int(t), int(p));
    case 1: return Quad(int(q), int(v), int(p));
    case 2: return Quad(int(p), int(v), int(t));
    case 3: return Quad(int(p), int(q), int(v));
    case 4: return Quad(int(t), int(p), int(v));
    default: return Quad(int(v), int(p), int(q));
  }
}

}  // namespace

bool IsRasterDepth(std::int32_t bitsPerPixel) {
  return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24;
}

std::uint64_t RasterDibBytes(RasterSize size, std::int32_t bitsPerPixel) {
  // At 8 bits the table is 256 x 4 = 1024 bytes, at 24 bits there is none.
  const std::uint64_t colors = bitsPerPixel <= 8 ? std::uint64_t(1) << bitsPerPixel : 0;
  return sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD) +
         DibRowBytes(std::uint64_t(size.width), std::uint64_t(bitsPerPixel)) * std::uint64_t(size.height);
}

std::optional<RasterSize> RasterPictureSize(std::int32_t requestedWidth, std::int32_t requestedHeight,
                                            std::int32_t resolution, std::int32_t bitsPerPixel, double pageWidth,
                                            double pageHeight, double unitsPerInch) {
  if (!IsRasterDepth(bitsPerPixel)) return std::nullopt;
  double width = requestedWidth, height = requestedHeight;
  // One zero is enough to drop both requested sides: 800 x 0 takes the page's own size, not a
  // width of 800.
  if (requestedWidth == 0 || requestedHeight == 0) {
    if (!(unitsPerInch > 0) || !std::isfinite(unitsPerInch)) return std::nullopt;
    const double factor = double(resolution) / unitsPerInch;
    // A fraction of 0.1 or more rounds up: 210 mm at 25.4 units per inch and resolution 300 is
    // 2480.3 pixels, giving 2481.
    width = std::trunc(pageWidth * factor + 0.9);
    height = std::trunc(pageHeight * factor + 0.9);
  }
  // The negated comparisons also turn away NaN. With both sides at least 1 and the product at most
  // 2^28, each side fits the 32-bit conversion below.
  if (!(width >= 1) || !(height >= 1) || !(width * height <= double(kMaxRasterPixels))) return std::nullopt;
  const RasterSize size{std::int32_t(width), std::int32_t(height)};
  // The pixel limit alone is not enough: 2^28 pixels at 24 bits would take 768 MiB.
  if (RasterDibBytes(size, bitsPerPixel) > kMaxRasterDibBytes) return std::nullopt;
  return size;
}

BITMAPINFOHEADER RasterPageHeader(RasterSize size, std::int32_t bitsPerPixel, std::int32_t resolution) {
  BITMAPINFOHEADER header = DibHeader(size.width, size.height, WORD(bitsPerPixel));
  const LONG perMetre = LONG(std::trunc(double(resolution) / 25.4 * 1000));
  header.biXPelsPerMeter = header.biYPelsPerMeter = perMetre;
  return header;
}

std::vector<RGBQUAD> StandardColors16() {
  return {Quad(0, 0, 0),       Quad(128, 0, 0),   Quad(0, 128, 0),   Quad(128, 128, 0),
          Quad(0, 0, 128),     Quad(128, 0, 128), Quad(0, 128, 128), Quad(192, 192, 192),
          Quad(128, 128, 128), Quad(255, 0, 0),   Quad(0, 255, 0),   Quad(255, 255, 0),
          Quad(0, 0, 255),     Quad(255, 0, 255), Quad(0, 255, 255), Quad(255, 255, 255)};
}

std::vector<RGBQUAD> StandardColors256() {
  // The count must come to 256: 10 fixed colours, 24 hues x 5 levels x 2 saturations = 240, and 6
  // greys.
  std::vector<RGBQUAD> table = {Quad(0, 0, 0),       Quad(255, 0, 0),    Quad(255, 255, 0), Quad(0, 255, 0),
                                Quad(0, 255, 255),   Quad(0, 0, 255),    Quad(255, 0, 255), Quad(255, 255, 255),
                                Quad(192, 192, 192), Quad(255, 255, 255)};
  for (int hue = 0; hue < 360; hue += 15) {
    for (const double level : {255.0, 166.0, 128.0, 76.0, 38.0}) {
      table.push_back(FromHsv(hue, 1, level));
      table.push_back(FromHsv(hue, 0.5, level));
    }
  }
  for (const int grey : {84, 118, 152, 187, 221, 255}) table.push_back(Quad(grey, grey, grey));
  return table;
}

std::vector<RGBQUAD> RasterColorTable(std::int32_t bitsPerPixel, std::span<const RGBQUAD> pagePalette) {
  if (bitsPerPixel == 1) return {Quad(0, 0, 0), Quad(255, 255, 255)};
  if (bitsPerPixel != 4 && bitsPerPixel != 8) return {};
  const std::size_t entries = std::size_t(1) << bitsPerPixel;
  if (pagePalette.empty()) return bitsPerPixel == 4 ? StandardColors16() : StandardColors256();
  // Starting from a full black table keeps the length RasterDibBytes counts, however short the
  // palette is.
  std::vector<RGBQUAD> table(entries, Quad(0, 0, 0));
  std::copy_n(pagePalette.begin(), std::min(entries, pagePalette.size()), table.begin());
  return table;
}

RasterPlacement PlacePage(RasterSize size, double pageWidth, double pageHeight) {
  RasterPlacement place;
  // A page without extent keeps scale 0, which also avoids dividing by zero.
  if (!(pageWidth > 0) || !(pageHeight > 0)) return place;
  // A 200 x 100 page in a 1000 x 800 picture: min(5, 8) = 5, so x = 0 and y = (800 - 500) / 2 =
  // 150.
  place.scale = std::min(size.width / pageWidth, size.height / pageHeight);
  place.x = std::max<std::int32_t>(0, (size.width - std::int32_t(std::trunc(pageWidth * place.scale))) / 2);
  place.y = std::max<std::int32_t>(0, (size.height - std::int32_t(std::trunc(pageHeight * place.scale))) / 2);
  return place;
}

}  // namespace kw::pageworker
