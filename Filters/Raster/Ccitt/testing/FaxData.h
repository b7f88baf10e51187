// Bilevel pictures for the decoder and reader tests, coded by libtiff (the reference coder) or
// written as PBM files for netpbm's tools.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Interfaces/testing/RasterImage.h"

namespace kw::testing {

// One byte per pixel, 1 = black, rows from the top.
struct Bilevel {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  Bilevel() = default;
  Bilevel(int w, int h) : width(w), height(h), pixels(std::size_t(w) * h, 0) {}

  std::uint8_t& At(int x, int y) { return pixels[std::size_t(y) * width + x]; }
  std::uint8_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  // Sets the pixels from x up to but not including end in row y (clipped to the row).
  void Fill(int y, int x, int end);
  bool operator==(const Bilevel&) const = default;
};

// The size and the first differing pixel, so that a failed comparison says where.
std::ostream& operator<<(std::ostream& out, const Bilevel& picture);

// A drawing: lines of several widths and slopes, frames, filled blocks, small marks, runs longer
// than one make-up code reaches and runs that end exactly at the right edge.
Bilevel DrawingPicture(int width, int height, unsigned seed);
// Every pixel black with the given chance in percent.
Bilevel NoisePicture(int width, int height, unsigned seed, int percent);

enum class FaxCoding {
  kGroup4,
  kGroup3,         // one-dimensional, every row after an EOL
  kGroup3Aligned,  // the same with every EOL ending on a byte boundary
  kGroup3TwoD,     // T.4 two-dimensional
};

// The coded strips of the picture as libtiff writes them: rowsPerStrip rows each (0: one
// strip); fillOrder 2 writes the bits of every byte reversed.
std::vector<std::vector<std::uint8_t>> LibtiffStrips(const Bilevel& picture, FaxCoding coding, int fillOrder = 1,
                                                     int rowsPerStrip = 0);
std::vector<std::uint8_t> LibtiffCode(const Bilevel& picture, FaxCoding coding, int fillOrder = 1);

// A binary PBM (P4) file, and reading one back.
bool WritePbm(const std::string& path, const Bilevel& picture);
std::optional<Bilevel> ReadPbm(const std::string& path);

// A picture of black and white: black where the image is black, white elsewhere; and back.
Bilevel BilevelOf(const RgbImage& image);
RgbImage RgbOf(const Bilevel& picture);

// The picture that run lists paint: positions in pairs (start, end) of black pixels per row.
void PaintRunList(Bilevel& picture, int row, const std::vector<std::int32_t>& positions);

}  // namespace kw::testing
