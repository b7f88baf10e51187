// The reference file of a RasterCAD workspace: the raster's origin, scale and unit, where its
// companion files lie, and where the raster lands in the drawing.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/Types.h"

namespace kw::rastercad {

// What a reference file says: the raster's origin (X, Y) in drawing units, its scale S (drawing
// units per inch of raster) and its unit letter ('I' or 'M', upper-cased). All 0 without a
// signature token.
struct Reference {
  double x = 0, y = 0, scale = 0;
  char unit = 0;
};

// Tokens are separated by blanks and tabs only; numbers read as strtod reads them.
Reference ParseReference(std::string_view text);

// The companions of a workspace: the folder it lies in and its file name cut at the first '.'.
struct Companions {
  std::string folder;
  std::string base;
};
Companions CompanionsOf(std::string_view workspacePath);

// Where a raster of w x h pixels at lpiX and lpiY pixels per inch lies in the block units of a
// drawing that scales its units by `scale` and moves them by the translations: its clip
// rectangles (source in pixels, destination in block units), the block units per pixel, and
// the place of its top-left corner (x0, y1); y points up.
struct Placement {
  tagRECT source;
  tagRECT destination;
  double unitsPerPixel;
  double x0, y1;
};
Placement PlacementOf(const Reference& reference, double scale, double translationX, double translationY, double w,
                      double h, double lpiX, double lpiY);

}  // namespace kw::rastercad
