// A markup placed on its page: the record's corners and points carried from document units into
// page space, where the markup painter and the PDF outputs work. Page space is in points (PDF user
// units), y up; (X, Y) is a markup's top-left corner and (X, Y - Hh, W, Hh) its rectangle as left,
// bottom, width and height. The PDF exports place markups on the pages of a PDF (turned pages
// included), the engine on the pages it draws.
#pragma once

#include <vector>

#include "Common/MarkupRecord.h"

namespace kw {

// How a page's markups map into page space.
struct MarkupFrame {
  // How document y becomes page y.
  enum class YMapping {
    FromPageTop,         // ph - (y - ymin) s: a document whose y runs down the page
    FromDocumentHeight,  // (hd - y - ymin) s: a document whose y runs the other way, as the exports take it
    Upward,              // (y - ymin) s: a document whose y runs up the page, as the engine shows it
  };
  double xmin = 0, ymin = 0;
  double hd = 0;  // the document's page height, ymax - ymin
  YMapping y = YMapping::FromPageTop;
  double ph = 0;            // the page's height in page space, as FromPageTop flips it
  float ox = 0, oy = 0;     // the page box's lower-left corner
  int rotation = 0;         // the page's turn in degrees; 0 for none
  double theta = 0;         // -rotation in radians, for turning markups back
  double cxv = 0, cyv = 0;  // the turned view's centre, document units
  double cxp = 0, cyp = 0;  // the page's centre, document units
};

struct MarkupPlacement {
  MarkupRecord record;                // its corners turned with the page and ordered (a line's keep their order)
  int rotation = 0;                   // the page's turn
  double s = 0;                       // page units per document unit
  double X = 0, Y = 0;                // the top-left corner (a line's start)
  double X2 = 0, Y2 = 0;              // the second corner placed alone (a line's end)
  double W = 0, Hh = 0;               // width and height
  double w0 = 0, h0 = 0;              // width and height before the page's turn was undone
  double lw = 0;                      // line width, at most 12 where the frame caps it
  double lwRaw = 0;                   // line width
  std::vector<float> points;          // x, y pairs of the points turned with the page, plus one spare pair
  std::vector<float> unturnedPoints;  // the same without the page's turn (erasers)
};

// Places the record: corners turned about the frame's centres on a turned page, ordered (but for
// lines), mapped by s; the points likewise. `capLineWidth` caps lw at 12 (annotations).
MarkupPlacement PlaceMarkup(MarkupRecord record, double s, const MarkupFrame& frame, bool capLineWidth);

// Calls each(points, count) for every part of the markup's points (pairs in `points`, which holds
// them in record order), or once for all of them when the record has no parts.
template <class Each>
void ForEachPart(const MarkupPlacement& m, const std::vector<float>& points, Each each) {
  const MarkupRecord& r = m.record;
  if (r.HasParts() && !r.parts.empty()) {
    std::size_t at = 0;
    for (int32_t count : r.parts) {
      if (count > 0) each(points.data() + 2 * at, static_cast<int>(count));
      at += static_cast<std::size_t>(count);
    }
  } else if (!r.points.empty()) {
    each(points.data(), static_cast<int>(r.points.size()));
  }
}

// The check mark or cross of a check markup placed on the page: from the base point (X, Y - h0),
// scaled to the markup's width; empty for other subtypes.
std::vector<float> CheckMarkPoints(const MarkupPlacement& m);

}  // namespace kw
