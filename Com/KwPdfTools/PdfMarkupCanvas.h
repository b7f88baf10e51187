// The markup canvas over what a PDF instance draws: the added content of the page open for editing,
// or an annotation's appearance between pdfCreateAnnotAP and pdfEndTemplate. Each canvas call is
// the library call of the same name, so the painter's picture becomes the operators the burn-in
// writes.
#pragma once

#include <functional>
#include <vector>

#include "Common/MarkupCanvas.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::pdftools {

class PdfMarkupCanvas final : public MarkupCanvas {
 public:
  // `opacityStates`: the graphics states of opacity 0.1, 0.2 ... 1.0 that SetOpacity picks from;
  // without them opacity is left to the caller (an annotation carries its own).
  PdfMarkupCanvas(PDF* pdf, std::vector<int> opacityStates) : pdf_(pdf), states_(std::move(opacityStates)) {}

  void Save() override;
  void Restore() override;
  void Rotate(double degrees, double x, double y) override;
  void SetOpacity(double alpha) override;
  void SetFillColor(uint32_t color) override;
  void SetStrokeColor(uint32_t color) override;
  void SetHatch(HatchStyle style, double width, double distance, uint32_t color) override;
  void SetLineWidth(double width) override;
  void SetLineCap(int cap) override;
  void SetLineJoin(int join) override;
  void SetDash(std::string_view pattern) override;
  void MoveTo(double x, double y) override;
  void LineTo(double x, double y) override;
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void Paint(PaintMode mode) override;
  void Rectangle(double left, double bottom, double width, double height, PaintMode mode) override;
  void Ellipse(double left, double bottom, double width, double height, PaintMode mode) override;
  bool SetFont(std::u16string_view face, int style, double size) override;
  bool HasGlyphs(std::u16string_view text) override;
  void SetLeading(double leading) override;
  double TextWidth(std::u16string_view text) override;
  void TextAt(double x, double top, std::u16string_view text) override;
  void TextBox(double left, double top, double width, double height, std::u16string_view text) override;
  void Image(const DibParts& dib, double x, double y, double width, double height) override;

 private:
  PDF* pdf_;
  std::vector<int> states_;
  int font_ = -1;
};

// Draws the annotation's appearance with `paint`, in page space, the annotation's rectangle having
// its lower-left corner at (left, bottom), in the graphics state `opacityState` (-1: none); nothing
// when the appearance cannot be opened. The painting's own opacities are left out: the
// annotation's opacity is the one it shows in.
void DrawAppearance(PDF* pdf, int handle, double left, double bottom, int opacityState,
                    const std::function<void(MarkupCanvas&)>& paint);

}  // namespace kw::pdftools
