#include "Com/KwPdfTools/PdfMarkupCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kw::pdftools {

namespace {

// The library's fill mode of a painting; Discard passes the closing mode, the path then ends
// unpainted.
int FillMode(PaintMode mode) {
  switch (mode) {
    case PaintMode::Stroke: return fmStrokeNoClose;
    case PaintMode::Fill: return fmFill;
    case PaintMode::CloseStroke: return fmStroke;
    case PaintMode::CloseFillStroke: return fmFillStroke;
    case PaintMode::Discard: return fmClose;
  }
  return fmClose;
}

}  // namespace

void PdfMarkupCanvas::Save() { pdfSaveGraphicState(pdf_); }
void PdfMarkupCanvas::Restore() { pdfRestoreGraphicState(pdf_); }
void PdfMarkupCanvas::Rotate(double degrees, double x, double y) { pdfRotateCoords(pdf_, degrees, x, y); }

void PdfMarkupCanvas::SetOpacity(double alpha) {
  if (states_.size() != 10 || !std::isfinite(alpha)) return;
  const long tenths = std::lround(alpha * 10);
  pdfSetExtGState(pdf_, states_[static_cast<std::size_t>(std::clamp(tenths, 1L, 10L) - 1)]);
}

void PdfMarkupCanvas::SetFillColor(uint32_t color) { pdfSetFillColor(pdf_, color); }
void PdfMarkupCanvas::SetStrokeColor(uint32_t color) { pdfSetStrokeColor(pdf_, color); }

void PdfMarkupCanvas::SetHatch(HatchStyle style, double width, double distance, uint32_t color) {
  const int pattern = pdfCreateStdPattern(pdf_, static_cast<int>(style), width, distance, color, PDF_NO_COLOR);
  if (pattern >= 0) pdfApplyPattern(pdf_, pattern, 0, 0);
}

void PdfMarkupCanvas::SetLineWidth(double width) { pdfSetLineWidth(pdf_, width); }
void PdfMarkupCanvas::SetLineCap(int cap) { pdfSetLineCapStyle(pdf_, cap); }
void PdfMarkupCanvas::SetLineJoin(int join) { pdfSetLineJoinStyle(pdf_, join); }
void PdfMarkupCanvas::SetDash(std::string_view pattern) {
  pdfSetLineDashPattern(pdf_, std::string(pattern).c_str(), 0);
}
void PdfMarkupCanvas::MoveTo(double x, double y) { pdfMoveTo(pdf_, x, y); }
void PdfMarkupCanvas::LineTo(double x, double y) { pdfLineTo(pdf_, x, y); }

void PdfMarkupCanvas::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (x2 == x3 && y2 == y3) pdfBezier_1_3(pdf_, x1, y1, x3, y3);
  else pdfBezier_1_2_3(pdf_, x1, y1, x2, y2, x3, y3);
}

void PdfMarkupCanvas::Paint(PaintMode mode) {
  pdfClosePath(pdf_, FillMode(mode));
  if (mode == PaintMode::Discard) pdfClosePath(pdf_, fmNoFill);
}

void PdfMarkupCanvas::Rectangle(double left, double bottom, double width, double height, PaintMode mode) {
  pdfRectangle(pdf_, left, bottom, width, height, FillMode(mode));
  if (mode == PaintMode::Discard) pdfClosePath(pdf_, fmNoFill);
}

void PdfMarkupCanvas::Ellipse(double left, double bottom, double width, double height, PaintMode mode) {
  pdfEllipse(pdf_, left, bottom, width, height, FillMode(mode));
  if (mode == PaintMode::Discard) pdfClosePath(pdf_, fmNoFill);
}

bool PdfMarkupCanvas::SetFont(std::u16string_view face, int style, double size) {
  const int font = pdfSetFontExW(pdf_, std::u16string(face).c_str(), style, size, 1, 39);
  if (font < 0) return false;
  font_ = font;
  return true;
}

bool PdfMarkupCanvas::HasGlyphs(std::u16string_view text) {
  return pdfTestGlyphsExW(pdf_, font_, std::u16string(text).c_str(), static_cast<int>(text.size())) < 0;
}

void PdfMarkupCanvas::SetLeading(double leading) { pdfSetLeading(pdf_, leading); }

double PdfMarkupCanvas::TextWidth(std::u16string_view text) {
  return pdfGetTextWidthExW(pdf_, std::u16string(text).c_str(), static_cast<int>(text.size()));
}

void PdfMarkupCanvas::TextAt(double x, double top, std::u16string_view text) {
  pdfSetFontOrigin(pdf_, 1);
  pdfWriteTextW(pdf_, x, top, std::u16string(text).c_str());
}

void PdfMarkupCanvas::TextBox(double left, double top, double width, double height, std::u16string_view text) {
  pdfSetFontOrigin(pdf_, 1);
  pdfSetTextRect(pdf_, left, top, width, height);
  pdfWriteFTextW(pdf_, 0, std::u16string(text).c_str());
}

void PdfMarkupCanvas::Image(const DibParts& dib, double x, double y, double width, double height) {
  pdfInsertRawImage(pdf_, dib.bits.data(), dib.bits.size(), dib.header.biBitCount, 0, dib.header.biWidth,
                    std::abs(dib.header.biHeight), x, y, width, height);
}

void DrawAppearance(PDF* pdf, int handle, double left, double bottom, int opacityState,
                    const std::function<void(MarkupCanvas&)>& paint) {
  if (handle < 0 || pdfCreateAnnotAP(pdf, handle) < 0) return;
  if (opacityState >= 0) pdfSetExtGState(pdf, opacityState);
  PdfMarkupCanvas canvas(pdf, {});
  canvas.Rotate(0, -left, -bottom);
  paint(canvas);
  pdfEndTemplate(pdf);
}

}  // namespace kw::pdftools
