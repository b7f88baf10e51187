// The paths of a PDF page as polygons in engine units: the page's content is walked through the
// PDF layer and every painted path (lines, curves flattened, rectangles) goes to a sink together
// with the layer (optional content group) it is drawn on. Text, images and shadings are left out.
#pragma once

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::pdffilter {

// A document with more optional content groups than this has its layers neither listed nor told
// apart.
inline constexpr int kMostLayers = 2000;

// Where the paths go: the four vector operations of an engine block. Points are x, y pairs.
class PathSink {
 public:
  virtual HRESULT AppendLayer(LONG layer) = 0;
  virtual HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE mode) = 0;
  virtual HRESULT AppendPolygon(LONG count, double* points, BOOL filled) = 0;
  virtual HRESULT AppendPolyPolygon(LONG polygons, LONG* counts, LONG total, double* points, BOOL filled) = 0;

 protected:
  ~PathSink() = default;
};

// The paths go into an engine vector block.
class VectorBlockSink final : public PathSink {
 public:
  explicit VectorBlockSink(IKwVectorBlockD* block) : block_(block) {}
  HRESULT AppendLayer(LONG layer) override { return block_->AppendLayer(layer); }
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE mode) override { return block_->AppendPolyFillMode(mode); }
  HRESULT AppendPolygon(LONG count, double* points, BOOL filled) override {
    return block_->AppendPolygon(count, points, filled);
  }
  HRESULT AppendPolyPolygon(LONG polygons, LONG* counts, LONG total, double* points, BOOL filled) override {
    return block_->AppendPolyPolygon(polygons, counts, total, points, filled);
  }

 private:
  IKwVectorBlockD* block_;
};

// Walks page `page` of the instance's document into the sink. w0 and h0 are the page's size in
// points before its rotation, w1 and h1 after it, rotation its turn in degrees. A point of the
// content goes through the current matrix into user space, is taken relative to the visible box
// with the page's user unit, and then becomes engine units (600 per inch) with y pointing down;
// on a turned page it is turned about the page's centre.
//
// Painting: strokes (S, s) give one polygon per subpath; fills give the subpaths as one
// poly-polygon after the fill mode (KW_ALTERNATE for the even-odd rule, KW_WINDING for the
// non-zero rule), or a single closed polygon; a fill that also strokes adds each subpath as a
// polygon of its own first. Every polygon is passed with filled FALSE. Layers: AppendLayer with
// the group's number in the document (0 also outside any group) when a marked-content section of
// optional content begins, AppendLayer(0) when it ends; with more than 2000 groups always 0.
//
// E_FAIL when the document has no such page, E_OUTOFMEMORY when memory runs out, else S_OK.
HRESULT ParsePageVectors(PDF* pdf, int page, PathSink& sink, double w0, double h0, double w1, double h1, int rotation);

}  // namespace kw::pdffilter
