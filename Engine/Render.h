// The engine's renderer: draws a page (a page node with its blocks and child nodes) with Cairo,
// at any scale. Raster, vector and 3D blocks are drawn from what they recorded; each child is
// placed by the descriptor of its link and clipped by the link's clip rectangles; primitives on
// hidden layers are left out.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>

#include "Engine/Color.h"
#include "Engine/Node.h"
#include "Platform/System/Result.h"

namespace kw::gdi {
class BilevelTarget;
}

namespace kw::engine {

struct Bounds {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  double zMin = 0, zMax = 0;
  bool empty = true;

  void Add(double x, double y, double z = 0);
  void Add(const Bounds& other);
  double Width() const { return empty ? 0 : xMax - xMin; }
  double Height() const { return empty ? 0 : yMax - yMin; }
};

// A page's place in document units and its orientation.
struct PageGeometry {
  Bounds bounds;
  bool yUp = false;           // the page put DirectionY TRUE
  double unitsPerInch = 600;  // document units per inch
};

// The page's rectangle: its crop rectangle (CropMinX ... CropMaxY) when it has one, else what its
// content covers. Units per inch: a raster document's (DocType 2) LpiX, 200 without one; for a
// 3D model (DocType 4), whose units have no size on paper, those that draw its longer side
// kModelPixels long at 96 dots per inch, as a screen shows it; 600 for every other document.
PageGeometry MeasurePage(const Node& page, LONG docType);
// The same for a page node of a document the engine holds, with that document's type.
PageGeometry MeasurePageOf(const Node& page);

// The length a model's longer side is drawn at, in pixels at 96 dots per inch.
inline constexpr double kModelPixels = 1024;

struct RenderOptions {
  Rgb background = 0xFFFFFF;
  // False: lines and text in colours too close to the background take the contrasting colour.
  bool keepColors = true;
  bool monochrome = false;  // everything not in the background colour in monochromeColor
  Rgb monochromeColor = 0;
  bool pdfPages = true;  // false: the pages of PDF documents are left out, what lies over them is drawn
};

// The transform from document units to device pixels that puts the page's top-left corner at
// (x, y), scaleX and scaleY device pixels per unit, the y axis turned for pages with y up.
cairo_matrix_t PageToDevice(const PageGeometry& page, double x, double y, double scaleX, double scaleY);

// Draws the page into cr with cr's current transform taken as document units to device pixels.
// Nothing is painted where the page has no content: the caller fills the background. Fails when a
// part of the page could not be drawn (a PDF page whose content cannot be interpreted).
Outcome RenderPage(cairo_t* cr, const Node& page, const RenderOptions& options);

// Draws a page that is one PDF page and nothing else straight into a 1-bit target, as grey levels
// that the target thresholds, without anti-aliasing and without a colour copy of the target;
// `toDevice` as for RenderPage, clipped to `clip` in device pixels. Nothing, and nothing drawn,
// for any other page or one whose placement is no upright rectangle: the caller draws it through
// Cairo then.
std::optional<Outcome> RenderPdfPageBilevel(const Node& page, const cairo_matrix_t& toDevice,
                                            const cairo_rectangle_int_t& clip, const RenderOptions& options,
                                            gdi::BilevelTarget& target);

}  // namespace kw::engine
