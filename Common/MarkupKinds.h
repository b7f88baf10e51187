// The kinds of markup and their styles, as the markup record numbers them: the kinds
// (MarkupType), the subtypes of each kind, the fill styles of outlines and shapes, the line ends of
// arrow and dimension lines, and the dash and hatch styles. A record holds these as plain numbers
// from outside; values without a name here are possible and are passed over by the outputs.
#pragma once

#include <cstdint>

namespace kw {

enum class MarkupType : int32_t {
  Eraser = 1,    // freehand strokes painted white
  Polyline = 2,  // freehand, polyline, polygon
  Shape = 3,     // rectangle, rounded rectangle, ellipse, cloud
  Line = 4,      // arrow and dimension lines
  Text = 5,      // free text and notes
  Image = 7,     // image stamps
  Check = 13,    // check mark and cross
  Count = 15,    // count markers
};

// Subtypes of MarkupType::Polyline.
enum class PolylineSubtype : int16_t {
  Freehand = 0,
  Polyline = 1,          // open, closed or filled by its fill style
  LabelledPolygon = 3,   // a polygon with its measurement text
  LabelledPolyline = 4,  // a polyline with its measurement text
};

// Subtypes of MarkupType::Shape.
enum class ShapeSubtype : int16_t {
  Rectangle = 0,
  RoundedRectangle = 1,
  Ellipse = 2,
  Cloud = 3,
  CloudToo = 4,  // drawn as Cloud
};

// Subtypes of MarkupType::Line.
enum class LineSubtype : int16_t {
  Arrow = 0,
  Dimension = 1,  // 1 to 3 are dimension lines alike
  DimensionToo = 2,
  DimensionThree = 3,
};

// Subtypes of MarkupType::Text.
enum class TextSubtype : int16_t {
  FreeText = 0,
  PlainFreeText = 1,  // free text whose legacy form has no frame
  Note = 2,
};

// Subtypes of MarkupType::Image.
enum class ImageSubtype : int16_t {
  Metafile = 0,
  TurnedBitmap = 1,  // a bitmap turned in place
  MetafileToo = 2,
  BoxedBitmap = 3,  // a bitmap in its turned bounding box
};

// Subtypes of MarkupType::Check.
enum class CheckSubtype : int16_t {
  CheckMark = 0,
  Cross = 1,
};

// Subtypes of MarkupType::Count: the marker drawn at each point.
enum class CountSubtype : int16_t {
  Circle = 0,
  Square = 1,
  Triangle = 2,
  Diamond = 3,
  Star = 4,
  Plus = 5,
  Check = 6,
  Cross = 7,
};

// Fill styles of polylines, polygons and shapes.
enum class FillStyle : int16_t {
  Open = 0,         // an open outline
  Closed = 1,       // a closed outline
  Filled = 2,       // filled with the fill colour
  FilledWhite = 3,  // filled white
  Hatched = 4,      // filled, hatched when burnt in
  White = 5,        // filled and stroked white
  Unpainted = 6,    // nothing painted (and above: a path left unpainted)
};

// The fill style of an arrow line names its heads.
enum class ArrowEnds : int16_t {
  OpenStart = 0,
  ClosedStart = 1,
  OpenBoth = 2,
  ClosedBoth = 3,
  None = 9,
};

// The fill style of a dimension line names its ends.
enum class DimensionEnds : int16_t {
  Ticks = 0,
  Circles = 1,
  OpenArrows = 2,
  ClosedArrows = 3,
};

// Dash styles of lines and outlines.
enum class DashStyle : int32_t {
  Solid = 0,
  Dashed = 1,
  Dotted = 2,
  DashDotDot = 3,
  DashDot = 4,
};

// Hatch styles of hatched fills.
enum class HatchStyle : int32_t {
  Horizontal = 0,
  Vertical = 1,
  FallingDiagonal = 2,
  RisingDiagonal = 3,
  Cross = 4,
  DiagonalCross = 5,
};

}  // namespace kw
