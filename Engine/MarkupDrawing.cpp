// Markups drawn over the engine's pages by the markup painter, on a Cairo canvas whose page space
// is the page in points (72 to the inch), y up.
#include <cmath>
#include <cstring>

#include "Common/CairoMarkupCanvas.h"
#include "Common/MarkupPainter.h"
#include "Engine/MarkupBlockCanvas.h"
#include "Interfaces/KwRedCom.h"
#include "Platform/Com/ErrorInfo.h"
#include "Engine/Markups.h"
#include "Engine/Render.h"
#include "Engine/RenderContext.h"
#include "Platform/Gdi/Gdi.h"

namespace kw::engine {

namespace {

// What the painter asks of a markup of the model: its picture; a label lies at its polygon's
// centroid.
class ModelSupply final : public MarkupSupply {
 public:
  void Select(const Markup& markup) { markup_ = &markup; }
  bool Picture(std::vector<uint8_t>& dib) override {
    dib = MarkupBitmap(*markup_);
    return !dib.empty();
  }
  void LabelOffset(double& dx, double& dy) override { dx = dy = 0; }

 private:
  const Markup* markup_ = nullptr;
};

// The painter's page space on the page: points (72 to the inch) from the page's lower-left corner,
// y up. Gives the frame that places markups there, the points per document unit and the
// transform into document units; a page without extents is taken as one of no size at the origin.
// False when the page's units have no size.
bool MarkupPageSpace(const PageGeometry& page, MarkupFrame& frame, double& s, cairo_matrix_t& pageToDocument) {
  const Bounds b = page.bounds.empty ? Bounds{} : page.bounds;
  s = 72 / page.unitsPerInch;
  if (!std::isfinite(s) || !(s > 0)) return false;
  frame.xmin = b.xMin;
  frame.ymin = b.yMin;
  frame.hd = b.yMax - b.yMin;
  frame.ph = frame.hd * s;
  frame.y = page.yUp ? MarkupFrame::YMapping::Upward : MarkupFrame::YMapping::FromPageTop;
  if (page.yUp) cairo_matrix_init(&pageToDocument, 1 / s, 0, 0, 1 / s, b.xMin, b.yMin);
  else cairo_matrix_init(&pageToDocument, 1 / s, 0, 0, -1 / s, b.xMin, b.yMin + frame.ph / s);
  return true;
}

// Paints the markups of the page onto the canvas, placed by the frame with s points a unit.
void PaintPageMarkups(MarkupCanvas& canvas, const MarkupModel& model, int pageIndex, const MarkupFrame& frame,
                      double s) {
  ModelSupply supply;
  for (const MarkupSetData& set : model.sets) {
    for (const Markup& m : set.markups) {
      if (MarkupPageIndex(m.page) != pageIndex) continue;
      supply.Select(m);
      PaintMarkup(canvas, PlaceMarkup(m.record, s, frame, false), supply);
    }
  }
}

}  // namespace

void DrawMarkups(cairo_t* cr, const MarkupModel& model, int pageIndex, const PageGeometry& page, bool monochrome,
                 uint32_t monochromeColor) {
  MarkupFrame frame;
  double s = 0;
  cairo_matrix_t pageToDocument, documentToDevice, pageToDevice;
  if (page.bounds.empty || !MarkupPageSpace(page, frame, s, pageToDocument)) return;
  cairo_get_matrix(cr, &documentToDevice);
  cairo_matrix_multiply(&pageToDevice, &pageToDocument, &documentToDevice);
  CairoMarkupCanvas canvas(cr, pageToDevice, monochrome ? std::optional<uint32_t>(monochromeColor) : std::nullopt);
  PaintPageMarkups(canvas, model, pageIndex, frame, s);
}

HRESULT RecordMarkups(IKwVectorBlockD* block, const MarkupModel& model, int pageIndex, const PageGeometry& source,
                      const PageGeometry& target) {
  MarkupFrame frame, unused;
  double s = 0, targetScale = 0;
  cairo_matrix_t sourceToDocument, pageToDocument;
  if (!MarkupPageSpace(source, frame, s, sourceToDocument) ||
      !MarkupPageSpace(target, unused, targetScale, pageToDocument))
    return ReportError("The page's units have no size", IKwRED::iid, E_FAIL);
  BlockMarkupCanvas canvas(block, pageToDocument);
  PaintPageMarkups(canvas, model, pageIndex, frame, s);
  return canvas.Result();
}

std::vector<uint8_t> MarkupBitmap(const Markup& markup) {
  if (markup.image.empty()) return {};
  cairo_surface_t* image = DecodePng(markup.image);  // at its own pixel size, drawn over white
  std::vector<uint8_t> dib;
  const int w = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS ? cairo_image_surface_get_width(image) : 0;
  const int h = w > 0 ? cairo_image_surface_get_height(image) : 0;
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h <= (1 << 26)) {
    cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(flat);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    const unsigned char* data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biSizeImage = static_cast<DWORD>(4 * w * h);
    dib.resize(sizeof header + 4 * static_cast<size_t>(w) * h);
    std::memcpy(dib.data(), &header, sizeof header);
    for (int row = 0; row < h; ++row)  // bottom-up
      std::memcpy(dib.data() + sizeof header + 4 * static_cast<size_t>(w) * row,
                  data + static_cast<size_t>(h - 1 - row) * stride, 4 * static_cast<size_t>(w));
    cairo_surface_destroy(flat);
  }
  cairo_surface_destroy(image);
  return dib;
}

}  // namespace kw::engine
