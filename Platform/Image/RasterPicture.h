// A picture handed to the raster file writers (TIFF, BMP) row by row, in the row layout of a DIB:
// palette indices packed high bits first for 1, 4 and 8 bits per pixel, blue, green, red bytes
// for 24. Rows are asked for from the top of the picture down, so a writer never needs the whole
// picture in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/Image/Dib.h"

namespace kw {

struct RasterPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitsPerPixel = 24;         // 1, 4, 8 or 24
  std::vector<RGBQUAD> palette;  // 2^bitsPerPixel entries for 1, 4 and 8 bits
  double dotsPerInch = 0;        // 0: no resolution is written
  // Fills row y (0 the top row) with DibRowBytes(width, bitsPerPixel) bytes.
  std::function<void(std::uint32_t y, std::uint8_t* row)> fillRow;
};

// Whether the picture can be written: a size from 1 x 1 whose rows and pixels fit in
// kMaxImageBytes, a depth of 1, 4, 8 or 24, a full palette for the indexed depths and a row filler.
bool IsWritablePicture(const RasterPicture& picture);

}  // namespace kw
