// Internal: what the renderer's sources share while one page is drawn.
#pragma once

#include <cairo.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "Engine/Block3D.h"
#include "Engine/RasterBlock.h"
#include "Engine/Render.h"
#include "Engine/VectorBlock.h"

namespace kw::gdi {
class BilevelTarget;
}

namespace kw::engine {

// The layers of a page ("Layers", an IKwLayers): a layer the table lists as hidden is not drawn;
// layers it does not list are. Looked up as the drawing meets them.
class LayerVisibility {
 public:
  explicit LayerVisibility(IUnknown* table);
  bool Visible(LONG layer) const;

 private:
  ComPtr<IKwLayers> layers_;
  mutable std::map<LONG, bool> visible_;
};

// The pens of a page ("PenTable", an IKwPenTable), looked up as the drawing meets them.
class PenLookup {
 public:
  struct Pen {
    LONG style;    // -1: unchanged
    double width;  // below 0: unchanged
    LONG color;    // COLORREF, -1: unchanged
  };
  explicit PenLookup(IUnknown* table);
  std::optional<Pen> Find(LONG index) const;

 private:
  ComPtr<IKwPenTable> pens_;
  mutable std::map<LONG, std::optional<Pen>> found_;
};

// Font faces by family, weight and slant, matched through fontconfig.
class FontCache {
 public:
  FontCache() = default;
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;
  ~FontCache();
  cairo_font_face_t* Face(const std::string& family, int weight, bool italic);

 private:
  std::map<std::tuple<std::string, int, bool>, cairo_font_face_t*> faces_;
};

struct RenderContext {
  cairo_t* cr;
  const RenderOptions& options;
  FontCache& fonts;
  const LayerVisibility* layers = nullptr;
  const PenLookup* pens = nullptr;
  // The page lies in a document open through its filter, which owns the PDF layer instances that
  // the page's PDF page blocks name.
  bool pdfInstancesLive = false;
  // The first part of the page that could not be drawn; shared by the contexts of nested nodes.
  std::string* failure = nullptr;
  // Whether a block of the page has been drawn yet; shared likewise.
  bool* pageMarked = nullptr;
  // A 1-bit target that PDF pages are drawn into straight, as grey levels, while cr only carries
  // the placement and the clip; set true in bilevelRefused when a page cannot be placed there.
  gdi::BilevelTarget* bilevel = nullptr;
  bool* bilevelRefused = nullptr;

  bool LayerVisible(LONG layer) const { return layers == nullptr || layers->Visible(layer); }
  // Colours after the display options: lines and text may take a contrasting colour, fills not.
  Rgb Line(Rgb color) const;
  Rgb Fill(Rgb color) const;
};

// The colours of an image's pixel values after the fore colour and the display options. With
// inkOnly, a white-and-black image is ink on the page: its white is not painted.
class ImageColors {
 public:
  struct Rgba {
    Rgb rgb;
    std::uint8_t alpha;
  };
  ImageColors(const RenderContext& context, const RasterStorage& storage, std::optional<Rgb> foreColor, bool inkOnly);
  Rgba At(int x, int y) const {
    if (storage_.BitsPerPixel() <= 8) return table_[storage_.Value(x, y)];
    return {Map(storage_.Pixel(x, y)), alpha_ ? storage_.Alpha(x, y) : std::uint8_t(255)};
  }

 private:
  Rgb Map(Rgb color) const;
  const RenderContext& context_;
  const RasterStorage& storage_;
  std::array<Rgba, 256> table_{};
  bool alpha_ = false;  // 32-bit pixels carry alpha: they are drawn over what lies below
};

// Whether cr draws onto a surface without pixels of its own (a PDF page), where an image keeps
// every pixel.
bool KeepsImagePixels(cairo_t* cr);

// Paints an image with the current transform taken as its pixel space, only the part inside the
// clip. `jpeg`, the JPEG file whose decoded picture the image is, goes with the pixels to a surface
// that keeps them (a PDF's DCT image) when the whole image is drawn in its own colours.
void PaintImage(RenderContext& context, const RasterStorage& storage, const ImageColors& colors,
                std::shared_ptr<const std::vector<std::uint8_t>> jpeg = nullptr);

void DrawRasterBlock(RenderContext& context, const RasterBlockData& block);
void DrawVectorBlock(RenderContext& context, const VectorBlockData& block);
void Draw3DBlock(RenderContext& context, const Block3DData& block);

Bounds RasterBlockBounds(const RasterBlockData& block);
Bounds VectorBlockBounds(const VectorBlockData& block);
Bounds Block3DBounds(const Block3DData& block);

// A PDF page block (a vector block with the "DynaPDF" and "DynaPage" attributes: the PDF layer
// instance that holds the document, and the page number from 1) is drawn by the PDF layer, with the
// page's hidden layers left out; only in a document open through its filter (pdfInstancesLive),
// as nothing else keeps the instance alive: kNotHere elsewhere, kFailed when the PDF layer could
// not draw it (its content cannot be interpreted, say).
enum class PdfPageDrawing { kDrawn, kNotHere, kFailed };
PdfPageDrawing DrawPdfPage(RenderContext& context, const VectorBlockData& block);
bool IsPdfPageBlock(const VectorBlockData& block);

// The PNG file in `bytes` as a Cairo image surface (never null); check its status.
cairo_surface_t* DecodePng(const std::string& bytes);

// The device length of a user-space length along x and along y at the current transform.
double DeviceScale(cairo_t* cr);

}  // namespace kw::engine
