// What a markup becomes as annotations: their subtypes, geometry, colours, opacity, line endings
// and texts, decided once for the PDF annotations and the XFDF file, which only write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Com/KwPdfTools/MarkupWalk.h"

namespace kw::pdftools {

enum class AnnotationKind {
  Square,
  Circle,
  Polygon,
  PolyLine,
  Line,
  Ink,
  FreeText,
  Note,
  Stamp,
  PageContent,  // painted into the page itself (an eraser burnt in)
};

// Line endings by their PDF codes.
enum class LineEnding : int { None = 0, Butt = 1, Circle = 2, ClosedArrow = 3, OpenArrow = 5 };

// How an annotation's appearance is painted by the markup painter.
enum class AppearanceKind {
  Path,         // the markup (or its `part`) painted where its points lie; the rectangle what it covers
  Box,          // the markup painted in the annotation's rectangle
  InsetBox,     // the same, its outline drawn inside the rectangle
  CountMarker,  // count marker `part` of radius `markerRadius`
};

struct AnnotationPlan {
  AnnotationKind kind = AnnotationKind::Square;
  // Square, Circle, FreeText, Note, Stamp: the rectangle (PDF user space).
  double left = 0, bottom = 0, width = 0, height = 0;
  // Polygon, PolyLine, Ink: the vertices or the stroke, x and y pairs.
  std::vector<float> points;
  // Line: from (x1, y1) to (x2, y2), its endings; a dimension line with its leader length.
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  LineEnding head = LineEnding::None, tail = LineEnding::None;
  bool dimension = false;
  double leaderLength = 0;
  // The outline's or line's width, and the width of the PDF annotation's border entry (0 where the
  // picture alone keeps the outline); paintWidth: the line width its picture is painted with.
  double lineWidth = 0, borderWidth = 0, paintWidth = 0;
  uint32_t stroke = PDF_NO_COLOR, fill = PDF_NO_COLOR, textColor = 0;  // 0x00BBGGRR
  double opacity = 1;
  std::u16string caption;   // the text shown with a labelled polygon, polyline or dimension
  std::u16string contents;  // a free text's or note's text, a count marker's "Count n of N"
  double fontSize = 0;      // a free text's
  bool centred = false;     // a free text's lines
  AppearanceKind appearance = AppearanceKind::Path;
  std::optional<std::size_t> part;  // the ink part or count marker painted; none: the whole markup
  double markerRadius = 0;
  bool unturned = false;  // painted without the markup's own turn (a circle annotation is not turned)
};

// The annotations of the placed markup, in the order they are made. An extended polygon whose
// fill is wholly transparent is a closed outline: its record's fill style is changed to say so,
// for its picture. `eraserBurnin`: erasers are painted into the page rather than made white ink.
std::vector<AnnotationPlan> PlanAnnotations(PlacedMarkup& m, bool eraserBurnin);

}  // namespace kw::pdftools
