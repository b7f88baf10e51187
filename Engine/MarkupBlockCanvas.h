// The markup canvas over a 2D vector block (IKwVectorBlockD): the markup painter's picture
// recorded as the block's primitives in document units, so that a document that carries its
// markups in a vector block (a markup export, a conversion with markups) draws them as the engine's
// drawing and the burn-in do. Paths become polygons (curves and ellipses flattened), fills
// without an outline are drawn with the null pen, hatches become lines cut to the filled path,
// and text is set line by line, measured and broken by a Cairo canvas in the faces the other
// outputs use: primitives that every save filter of vector blocks keeps.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CairoMarkupCanvas.h"
#include "Common/MarkupCanvas.h"
#include "Interfaces/KwEngineNodes.h"

namespace kw::engine {

class BlockMarkupCanvas final : public MarkupCanvas {
 public:
  // Records into `block`; `pageToDocument` maps page space (points, y up) to the block's units.
  BlockMarkupCanvas(IKwVectorBlockD* block, const cairo_matrix_t& pageToDocument);
  ~BlockMarkupCanvas() override;
  BlockMarkupCanvas(const BlockMarkupCanvas&) = delete;
  BlockMarkupCanvas& operator=(const BlockMarkupCanvas&) = delete;

  // S_OK, or the first failure of the block (a block that is full).
  HRESULT Result() const { return result_; }

  void Save() override;
  void Restore() override;
  void Rotate(double degrees, double x, double y) override;
  void SetOpacity(double alpha) override;
  void SetFillColor(uint32_t color) override;
  void SetStrokeColor(uint32_t color) override;
  void SetHatch(HatchStyle style, double width, double distance, uint32_t color) override;
  void SetLineWidth(double width) override;
  void SetLineCap(int) override {}   // the block strokes with round caps
  void SetLineJoin(int) override {}  // and round joins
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
  struct Hatch {
    HatchStyle style;
    double width, distance;
    uint32_t color;
  };
  struct Font {
    std::u16string face;
    int style = kRegularFontStyle;
    double size = 12;
  };
  struct State {
    cairo_matrix_t ctm;  // the canvas's space to page space
    uint32_t fill = 0, stroke = 0;
    std::optional<Hatch> hatch;
    double alpha = 1;
    double lineWidth = 1;
    std::vector<double> dash;  // page units; empty: solid
    Font font;
    double leading = 0;  // TextBox's line distance; 0: the layout's own
  };
  struct Point {
    double x, y;
  };
  using Path = std::vector<std::vector<Point>>;  // subpaths, page space

  // What the block was last told, so that each primitive sends only the state that changed.
  struct Sent {
    std::optional<uint32_t> draw, fill;
    std::optional<double> width;
    std::optional<std::vector<LONG>> dash;  // the pen's dashes, document units
    bool nullPen = false;
    std::optional<LONG> transparency;
    std::optional<std::vector<BYTE>> font;
  };

  void Check(HRESULT hr);
  Point ToPage(double x, double y) const;
  Point ToDocument(Point page) const;
  double DocumentLength(double pageLength) const;
  std::vector<double> Flat(const std::vector<Point>& subpath, bool close) const;

  void SendOpacity();
  void SendPen(uint32_t color, double width, const std::vector<double>& dash);
  void SendNullPen();
  void SendFill(uint32_t color);
  void SendFont();

  // The block's primitive for the subpaths: filled (with the fill colour) and/or stroked.
  void Polygons(const Path& path, bool close, bool fill, bool stroke);
  void HatchLines(const Path& path, const Hatch& hatch);
  void TextLine(double x, double baseline, std::u16string_view text);

  IKwVectorBlockD* block_;
  cairo_matrix_t pageToDocument_;
  HRESULT result_ = S_OK;
  State state_;
  std::vector<State> saved_;
  Path path_;
  Sent sent_;
  // Text is measured and broken by a Cairo canvas of its own.
  cairo_surface_t* metricsSurface_ = nullptr;
  cairo_t* metricsContext_ = nullptr;
  std::unique_ptr<CairoMarkupCanvas> metrics_;
};

}  // namespace kw::engine
