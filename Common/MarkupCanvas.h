// What the markup painter paints on: a small drawing surface in page space (points, y up) with a
// PDF-like graphics state, implemented over a Cairo context (CairoMarkupCanvas) and over the
// content of a PDF page or annotation appearance (the PDF tools component's canvas). State set on a
// canvas stays until it is set again or restored, across markups.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Dib.h"
#include "Common/MarkupKinds.h"

namespace kw {

// How a path is painted; each paints the path built since the last painting and starts a new one.
enum class PaintMode {
  Stroke,           // stroked as it stands
  Fill,             // filled (non-zero winding), its subpaths closed
  CloseStroke,      // closed, then stroked
  CloseFillStroke,  // closed, filled, then stroked
  Discard,          // closed and dropped unpainted
};

inline constexpr uint32_t kWhite = 0xFFFFFF;

// The font style words of the text calls: the weight in bits 20 to 29 (0 for regular), italic in
// bit 0, as the PDF library takes them.
inline constexpr int kRegularFontStyle = 0x500;
inline constexpr int kBoldFontStyle = 0x2BC00000;

// The dash and gap lengths of a dash pattern ("10 5"), none below 0; empty for a solid line.
std::vector<double> DashLengths(std::string_view pattern);

class MarkupCanvas {
 public:
  virtual ~MarkupCanvas() = default;

  virtual void Save() = 0;
  virtual void Restore() = 0;
  // Turns the coordinate system by `degrees` counter-clockwise and moves its origin to (x, y).
  virtual void Rotate(double degrees, double x, double y) = 0;

  // Opacity of fills and strokes, in steps of 0.1.
  virtual void SetOpacity(double alpha) = 0;
  // Colours are 0x00BBGGRR.
  virtual void SetFillColor(uint32_t color) = 0;
  virtual void SetStrokeColor(uint32_t color) = 0;
  // Fills paint hatch lines of `color`, `width` wide every `distance`, over what lies below, until
  // the fill colour is set again.
  virtual void SetHatch(HatchStyle style, double width, double distance, uint32_t color) = 0;
  virtual void SetLineWidth(double width) = 0;
  virtual void SetLineCap(int cap) = 0;    // 0 butt, 1 round, 2 projecting square
  virtual void SetLineJoin(int join) = 0;  // 0 miter, 1 round, 2 bevel
  // Dash and gap lengths separated by blanks ("10 5"); empty for solid lines.
  virtual void SetDash(std::string_view pattern) = 0;

  virtual void MoveTo(double x, double y) = 0;
  virtual void LineTo(double x, double y) = 0;
  virtual void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) = 0;
  virtual void Paint(PaintMode mode) = 0;
  // A rectangle or the ellipse in it, painted at once.
  virtual void Rectangle(double left, double bottom, double width, double height, PaintMode mode) = 0;
  virtual void Ellipse(double left, double bottom, double width, double height, PaintMode mode) = 0;

  // Makes the face found for `face` and `style` the current font at `size`; false when no face is
  // found. Characters the face lacks are drawn from a face that has them.
  virtual bool SetFont(std::u16string_view face, int style, double size) = 0;
  // Whether the current font itself has a glyph for every character of the text.
  virtual bool HasGlyphs(std::u16string_view text) = 0;
  virtual void SetLeading(double leading) = 0;  // the line distance of TextBox; 0: 1.2 x the size
  virtual double TextWidth(std::u16string_view text) = 0;
  // The text in the fill colour, its line's top at `top`.
  virtual void TextAt(double x, double top, std::u16string_view text) = 0;
  // The text laid out from the top of the box: lines broken at blanks and line ends, lines that
  // would pass the bottom left out.
  virtual void TextBox(double left, double top, double width, double height, std::u16string_view text) = 0;

  // The picture of an uncompressed 24- or 32-bit DIB with its lower-left corner at (x, y), scaled
  // to width x height.
  virtual void Image(const DibParts& dib, double x, double y, double width, double height) = 0;
};

// A canvas that paints nothing and measures what would be painted: the box (page space) that the
// paths with their line widths, the text and the pictures cover. Text is measured by `metrics`,
// whose font state it sets.
class MarkupBoundsCanvas final : public MarkupCanvas {
 public:
  explicit MarkupBoundsCanvas(MarkupCanvas& metrics) : metrics_(metrics) {}

  struct Box {
    double left, bottom, right, top;
  };
  // What was painted, or nothing when nothing was.
  std::optional<Box> Bounds() const;

  void Save() override;
  void Restore() override;
  void Rotate(double degrees, double x, double y) override;
  void SetOpacity(double) override {}
  void SetFillColor(uint32_t) override {}
  void SetStrokeColor(uint32_t) override {}
  void SetHatch(HatchStyle, double, double, uint32_t) override {}
  void SetLineWidth(double width) override;
  void SetLineCap(int) override {}
  void SetLineJoin(int) override {}
  void SetDash(std::string_view) override {}
  void MoveTo(double x, double y) override;
  void LineTo(double x, double y) override;
  void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) override;
  void Paint(PaintMode mode) override;
  void Rectangle(double left, double bottom, double width, double height, PaintMode mode) override;
  void Ellipse(double left, double bottom, double width, double height, PaintMode mode) override;
  bool SetFont(std::u16string_view face, int style, double size) override;
  bool HasGlyphs(std::u16string_view text) override;
  void SetLeading(double) override {}
  double TextWidth(std::u16string_view text) override;
  void TextAt(double x, double top, std::u16string_view text) override;
  void TextBox(double left, double top, double width, double height, std::u16string_view text) override;
  void Image(const DibParts& dib, double x, double y, double width, double height) override;

 private:
  struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  };
  struct State {
    Matrix ctm;
    double lineWidth = 1;
    double fontSize = 12;
  };
  // Takes in the point (x, y) of the current space, widened by `margin` on every side.
  void Take(double x, double y, double margin);
  void TakeBox(double left, double bottom, double width, double height, double margin);

  MarkupCanvas& metrics_;
  State state_;
  std::vector<State> saved_;
  std::vector<std::pair<double, double>> path_;  // the current path's points, page space
  std::optional<Box> bounds_;
};

}  // namespace kw
