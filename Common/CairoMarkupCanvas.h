// The markup canvas over a Cairo context: how the engine paints markups over its pages. Page
// space is mapped onto the context's device by the matrix it is made with; text is set in the faces
// the PDF outputs embed, glyph by glyph at their unhinted advances, so that the lines break and
// the words stand where they do in a burnt-in PDF. On image surfaces no stroke is thinner than a
// pixel, as PDF renderers draw hairlines.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/MarkupCanvas.h"

namespace kw {

class CairoMarkupCanvas final : public MarkupCanvas {
 public:
  // Paints onto cr with `pageToDevice` as its transform (cr's own state is restored when the canvas
  // ends). With `monochrome`, every colour but the pictures' is that one (0x00BBGGRR).
  CairoMarkupCanvas(cairo_t* cr, const cairo_matrix_t& pageToDevice, std::optional<uint32_t> monochrome = {});
  ~CairoMarkupCanvas() override;
  CairoMarkupCanvas(const CairoMarkupCanvas&) = delete;
  CairoMarkupCanvas& operator=(const CairoMarkupCanvas&) = delete;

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

  // How far the current font rises above its baseline, page units; 0 without a font.
  double FontAscent() const { return state_.font < 0 ? 0 : Ascent(); }

 private:
  struct Hatch {
    HatchStyle style;
    double width, distance;
    uint32_t color;
  };
  struct State {
    uint32_t fill = 0, stroke = 0;
    std::optional<Hatch> hatch;
    double alpha = 1;
    double lineWidth = 1;
    int cap = 0, join = 0;
    std::vector<double> dash;
    int font = -1;  // index into faces_
    double fontSize = 12;
    double leading = 0;
  };
  struct Face;
  struct Glyph {
    int face;
    unsigned index;
  };

  uint32_t Ink(uint32_t color) const;
  void SetColorSource(uint32_t color);
  void Fill(bool keepPath);
  void Stroke();
  int FaceFor(const std::string& path, int index);
  Glyph GlyphFor(char32_t c);
  double Advance(const Glyph& glyph) const;
  double Ascent() const;
  void DrawLine(double x, double baseline, std::u16string_view text);

  cairo_t* cr_;
  cairo_matrix_t page_;
  std::optional<uint32_t> monochrome_;
  bool pixels_ = false;  // an image surface
  State state_;
  std::vector<State> saved_;
  std::vector<std::unique_ptr<Face>> faces_;
  std::map<char32_t, int> fallbacks_;  // the face found for a character the current one lacks, -1: none
};

}  // namespace kw
