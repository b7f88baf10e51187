// The markup painter: the one picture of each kind of markup, painted onto a MarkupCanvas in page
// space. The engine paints its markups with it over its pages, the PDF tools component burns them
// into PDF pages and draws the appearances of the annotations it makes with it, so that the viewer
// and the PDF outputs show the same markups.
//
// Each kind has its row in the kinds table and its painting routine (MarkupPainter.cpp); a kind
// without a row paints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/MarkupCanvas.h"
#include "Common/MarkupPlacement.h"

namespace kw {

// What the painter asks of its user beyond the placed record.
class MarkupSupply {
 public:
  virtual ~MarkupSupply() = default;
  // The picture of an image markup as a packed DIB; false when it has none.
  virtual bool Picture(std::vector<uint8_t>& dib) = 0;
  // How far a labelled polygon's label lies from the polygon's centroid, in document units (x to
  // the right, y down the page); (0, 0) unless the user moved it.
  virtual void LabelOffset(double& dx, double& dy) = 0;
};

// Notes are no part of the page's picture: the PDF outputs keep them as note annotations, whose
// appearance is their painting.
bool IsNote(const MarkupRecord& record);

// Sets the opacity and dash style that the markup paints with: every painting sets them first.
void SetMarkupState(MarkupCanvas& canvas, const MarkupRecord& record);

// Paints the markup: its opacity and dash style, then its kind's picture.
void PaintMarkup(MarkupCanvas& canvas, const MarkupPlacement& m, MarkupSupply& supply);

// Paints one part of an eraser or a freehand markup (their strokes, parts or else all points),
// for outputs that make an object of each part.
void PaintMarkupPart(MarkupCanvas& canvas, const MarkupPlacement& m, std::size_t part);

// Paints the count marker at point `index` of a count markup, of the radius `radius` (page units).
void PaintCountMarker(MarkupCanvas& canvas, const MarkupPlacement& m, std::size_t index, double radius);

}  // namespace kw
