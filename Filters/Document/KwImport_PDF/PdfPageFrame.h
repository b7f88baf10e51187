// Where a page's PDF user space lies on the engine's page. The engine's page is the page as the PDF
// layer draws it: the visible box (the crop box cut to the media box, else the media box), scaled
// by the page's user unit and turned by its rotation, in engine units (600 per inch) with the
// origin at the top-left corner and y pointing down.
#pragma once

#include <optional>

#include "Interfaces/KwFilterTypes.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::pdffilter {

// A length in PDF points in engine units (600 per inch): multiplied before it is divided, so that
// a length of whole units (792 points, 6600 units) comes out exact.
inline constexpr double PointsToEngineUnits(double points) { return points * 600.0 / 72.0; }

struct PageFrame {
  PdfFloatRect box{0, 0, 612, 792};  // user space; Left <= Right, Bottom <= Top
  double unit = 1;                   // the user unit
  int rotation = 0;                  // clockwise as drawn: 0, 90, 180 or 270

  // The visible box in points, user unit applied, before and after the rotation.
  double Width() const { return (double(box.Right) - box.Left) * unit; }
  double Height() const { return (double(box.Top) - box.Bottom) * unit; }
  bool Turned() const { return rotation == 90 || rotation == 270; }
  double TurnedWidth() const { return Turned() ? Height() : Width(); }
  double TurnedHeight() const { return Turned() ? Width() : Height(); }

  // A point of user space in engine units.
  void ToEngine(double x, double y, double& engineX, double& engineY) const;
  // A rectangle of user space in engine units: left <= right, top <= bottom.
  RECTD ToEngine(const PdfRect& rect) const;
};

// The frame of page `page` with the given user unit (pdfGetUserUnit while the page is open);
// nullopt when the document has no such page.
std::optional<PageFrame> FrameOfPage(PDF* pdf, int page, double unit);

// The same, reading the user unit by opening the page (which closes a page open for editing).
std::optional<PageFrame> ReadPageFrame(PDF* pdf, int page);

// A rotation in degrees as one of 0, 90, 180, 270 (a multiple of 90 in any range).
int QuarterTurns(int degrees);

}  // namespace kw::pdffilter
