/*
 * Builds a page's frame from the PDF layer and maps user space through it. ReadPageFrame opens the
 * page just for its user unit, then FrameOfPage adds box and rotation.
 */
#include "Filters/Document/KwImport_PDF/PdfPageFrame.h"

#include <algorithm>

namespace kw::pdffilter {

void PageFrame::ToEngine(double x, double y, double& engineX, double& engineY) const {
  // The unrotated page, top-left origin, y down.
  const double px = (x - box.Left) * unit;
  const double py = (double(box.Top) - y) * unit;
  double tx = px, ty = py;
  // Turns are clockwise: on a 612 by 792 page at 90, the top-left corner (0, 0) goes to (792, 0),
  // the top right.
  switch (rotation) {
    case 90:
      tx = Height() - py;
      ty = px;
      break;
    case 180:
      tx = Width() - px;
      ty = Height() - py;
      break;
    case 270:
      tx = py;
      ty = Width() - px;
      break;
    default: break;
  }
  engineX = PointsToEngineUnits(tx);
  engineY = PointsToEngineUnits(ty);
}

RECTD PageFrame::ToEngine(const PdfRect& rect) const {
  double x1, y1, x2, y2;
  ToEngine(rect.Left, rect.Bottom, x1, y1);
  ToEngine(rect.Right, rect.Top, x2, y2);
  // A turn can swap which corner is left or top, so min and max restore the order.
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

int QuarterTurns(int degrees) {
  // The remainder keeps its sign in C++: -90 stays -90 and becomes 270, while 450 gives 90.
  int turned = degrees % 360;
  if (turned < 0) turned += 360;
  return turned / 90 * 90;
}

std::optional<PageFrame> FrameOfPage(PDF* pdf, int page, double unit) {
  PdfPage* handle = pdfGetPageObject(pdf, page);
  if (handle == nullptr) return std::nullopt;
  PageFrame frame;
  if (!pdfGetPageBBox(handle, pbCropBox, &frame.box) && !pdfGetPageBBox(handle, pbMediaBox, &frame.box)) {
    return std::nullopt;
  }
  frame.unit = unit;
  frame.rotation = QuarterTurns(pdfGetPageOrientation(handle));
  return frame;
}

std::optional<PageFrame> ReadPageFrame(PDF* pdf, int page) {
  if (pdfEditPage(pdf, page) != 1) return std::nullopt;
  const double unit = pdfGetUserUnit(pdf);
  pdfEndPage(pdf);
  return FrameOfPage(pdf, page, unit);
}

}  // namespace kw::pdffilter
