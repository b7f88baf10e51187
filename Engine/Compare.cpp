/*
 * Compares two documents and writes the result as a PDF. ComparePages opens both, then for each
 * page index draws two equally large pictures, merges them pixel by pixel into the first and
 * paints that onto a PDF page. The PDF grows in memory and reaches the target only after the last
 * page has succeeded, so an earlier failure leaves the target untouched. SaveComparison checks the
 * numbers first, since the drawing code relies on finite offsets and positive scales.
 */
#include "Engine/Compare.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Engine/KwDoc.h"
#include "Engine/PageFile.h"
#include "Engine/PageImage.h"
#include "Engine/PdfSave.h"
#include "Interfaces/KwPaperSizes.h"
#include "Platform/System/AtomicFile.h"

namespace kw::engine {

namespace {

constexpr LONG kDefaultResolution = 300;
// A point is 1/72 inch and an inch 25.4 mm, so 210 mm become about 595.28 points.
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

HRESULT Failed(const std::string& what) { return ReportError(what, IKwConverter::iid, E_FAIL); }

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// Creating the document may fail and leave `doc` null; OpenDocument tests for that before using
// it.
struct OpenedDocument {
  ComPtr<KwDoc> doc = MakeComObject<KwDoc>();
  LONG pages = 0;
};

// Opens the document and counts its pages; a failure names the document (`role`) and says why.
HRESULT OpenDocument(const std::string& path, std::string_view role, OpenedDocument& opened) {
  if (!opened.doc) return E_OUTOFMEMORY;
  HRESULT hr = opened.doc->Open(Bstr(path));
  if (SUCCEEDED(hr)) hr = CountDocumentPages(*opened.doc, opened.pages);
  if (SUCCEEDED(hr)) return hr;
  // The description has to be taken before ReportError sets a new one. The original error code is
  // passed on with the longer text.
  const std::string why = TakeErrorDescription();
  return ReportError("The " + std::string(role) + " document \"" + path + "\" cannot be opened" +
                         (why.empty() ? std::string() : ": " + why),
                     IKwConverter::iid, hr);
}

// A white picture of the given size.
HRESULT WhitePicture(int width, int height, PageImage& image) {
  image.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(image.surface.get()) != CAIRO_STATUS_SUCCESS) return E_OUTOFMEMORY;
  image.width = width;
  image.height = height;
  // A new RGB24 surface starts out black, which Classify would take for content in both documents,
  // so it is painted white first.
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(image.surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  return S_OK;
}

// Draws page `index` of the document into the picture with its top-left corner at (x, y),
// `scaleX` x `scaleY` pixels per unit; a document without that page leaves it white.
HRESULT DrawInto(OpenedDocument& opened, LONG index, PageImage& image, double x, double y, double scaleX,
                 double scaleY) {
  if (index >= opened.pages) return S_OK;
  MeasuredPage page;
  // Measuring comes before the node is fetched, because CurrentPageNode takes no index and has to
  // refer to the page just measured.
  HRESULT hr = MeasureDocumentPage(*opened.doc, index, page);
  if (FAILED(hr)) return hr;
  const Node* node = opened.doc->CurrentPageNode();
  if (node == nullptr) return Failed("The document has no page");
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(image.surface.get()));
  const cairo_matrix_t matrix = PageToDevice(page.geometry, x, y, scaleX, scaleY);
  cairo_set_matrix(cr.get(), &matrix);
  const Outcome drawn = RenderPage(cr.get(), *node, RenderOptions{});
  // Finishes pending drawing so that the pixels can be read directly from memory.
  cairo_surface_flush(image.surface.get());
  return drawn ? S_OK : Failed(drawn.message());
}

// The stride counts bytes and may be larger than four times the width, so the row is found in
// bytes before the cast.
std::uint32_t* PixelRow(const PageImage& image, int y) {
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image.surface.get()) +
                                          std::size_t(cairo_image_surface_get_stride(image.surface.get())) * y);
}

// The weights add up to 1000, so the limit is half brightness in whole numbers: pure red gives 299
// * 255 = 76245 and is dark, pure green gives 149685 and is not.
bool Dark(std::uint32_t pixel) {
  const int luminance = 299 * int((pixel >> 16) & 0xFF) + 587 * int((pixel >> 8) & 0xFF) + 114 * int(pixel & 0xFF);
  return luminance < 128 * 1000;
}

// Turns `first` into the comparison of the two pictures.
void Classify(PageImage& first, const PageImage& second, const CompareRequest& request) {
  // The request holds COLORREF values while the pixels are 0x00RRGGBB: 0x0000FF becomes 0xFF0000,
  // red in both.
  const std::uint32_t back = RgbFromColorRef(request.backColor);
  const std::uint32_t front = RgbFromColorRef(request.frontColor);
  const std::uint32_t equal = RgbFromColorRef(request.equalColor);
  cairo_surface_flush(first.surface.get());
  // Both pictures must have the same size, as the first one's width and height bound the access to
  // both.
  for (int y = 0; y < first.height; ++y) {
    std::uint32_t* a = PixelRow(first, y);
    const std::uint32_t* b = PixelRow(second, y);
    for (int x = 0; x < first.width; ++x) {
      const bool inFirst = Dark(a[x]), inSecond = Dark(b[x]);
      a[x] = inFirst && inSecond ? equal : inFirst ? back : inSecond ? front : 0xFFFFFF;
    }
  }
  // Tells cairo that the pixels were changed behind its back, before the picture is used as a
  // source.
  cairo_surface_mark_dirty(first.surface.get());
}

// Paints the picture onto the current PDF page of `size` points, fitted and centred.
void PaintFitted(cairo_t* cr, const PageImage& picture, double pageWidth, double pageHeight) {
  // The smaller ratio makes both sides fit: 2000 x 1000 pixels on 600 x 400 points scale by 0.3 to
  // 600 x 300, leaving 50 points above and below.
  const double scale = std::min(pageWidth / picture.width, pageHeight / picture.height);
  cairo_save(cr);
  cairo_translate(cr, (pageWidth - picture.width * scale) / 2, (pageHeight - picture.height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, picture.surface.get(), 0, 0);
  // Nearest keeps the comparison colours flat instead of blending neighbours. The filter belongs
  // to the source pattern, so it is set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

HRESULT ComparePages(const CompareRequest& request) {
  OpenedDocument first, second;
  HRESULT hr = OpenDocument(request.first, "back", first);
  if (FAILED(hr)) return hr;
  hr = OpenDocument(request.second, "front", second);
  if (FAILED(hr)) return hr;
  const LONG pages = std::max(first.pages, second.pages);
  if (pages <= 0) return Failed("The documents have no page");
  const double dpi = request.resolution > 0 ? request.resolution : kDefaultResolution;
  const std::optional<PaperMillimetres> paper = LookupPaperSize(request.paper);

  // Declared before the surface that writes into it, so that it is destroyed after it. The 1 x 1
  // size is a start value that each page replaces.
  std::string bytes;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> pdf(
      cairo_pdf_surface_create_for_stream(AppendToString, &bytes, 1, 1));
  for (LONG index = 0; index < pages; ++index) {
    // The picture takes the size of the first document's page (of the second's where the first
    // has none) at the resolution.
    OpenedDocument& sizing = index < first.pages ? first : second;
    MeasuredPage page;
    hr = MeasureDocumentPage(*sizing.doc, index, page);
    if (FAILED(hr)) return hr;
    const double scale = ScaleForResolution(page.geometry, dpi);
    // At least one pixel each way, as a tiny page could round to 0.
    const int width = int(std::max(1.0, std::round(page.geometry.bounds.Width() * scale)));
    const int height = int(std::max(1.0, std::round(page.geometry.bounds.Height() * scale)));
    PageImage a, b;
    hr = WhitePicture(width, height, a);
    if (SUCCEEDED(hr)) hr = WhitePicture(width, height, b);
    if (SUCCEEDED(hr)) hr = DrawInto(first, index, a, 0, 0, scale, scale);
    if (SUCCEEDED(hr)) {
      // The offset is scaled too, giving (p + offset) x scale: with offset 10, xScale 2 and scale
      // 0.5, a point 4 units in lands at 4 + 10 = 14 pixels.
      hr = DrawInto(second, index, b, request.xOffset * request.xScale * scale,
                    request.yOffset * request.yScale * scale, scale * request.xScale, scale * request.yScale);
    }
    if (FAILED(hr)) return hr;
    Classify(a, b, request);
    // Frees the second picture before the PDF page is painted; only the merged one is still
    // needed.
    b = {};

    // Turns pixels back into points through the scale really used: 2550 pixels at scale 0.5 and
    // 600 units per inch are 2550 * 72 / 300 = 612 points.
    double pageWidth = width * 72.0 / (scale * page.geometry.unitsPerInch);
    double pageHeight = height * 72.0 / (scale * page.geometry.unitsPerInch);
    if (paper) {
      pageWidth = paper->width * kPointsPerMillimetre;
      pageHeight = paper->height * kPointsPerMillimetre;
      // Turns the paper when only one of picture and paper is wider than high; a square picture
      // counts as upright.
      if ((width > height) != (pageWidth > pageHeight)) std::swap(pageWidth, pageHeight);
    }
    // The size applies to the current page and has to be set before anything is drawn on it.
    cairo_pdf_surface_set_size(pdf.get(), pageWidth, pageHeight);
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(pdf.get()));
    PaintFitted(cr.get(), a, pageWidth, pageHeight);
    cairo_show_page(cr.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Failed("The comparison page could not be drawn");
  }
  // Finishing writes the rest of the PDF into `bytes`, so the status is checked and the bytes are
  // used only afterwards.
  cairo_surface_finish(pdf.get());
  if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) return Failed("The comparison PDF could not be made");
  pdf.reset();
  if (!WriteFileAtomically(request.target, bytes)) return Failed("\"" + request.target + "\" cannot be written");
  return S_OK;
}

}  // namespace

HRESULT SaveComparison(const CompareRequest& request) {
  if (request.target.empty() || request.first.empty() || request.second.empty()) return E_INVALIDARG;
  for (const double value : {request.xOffset, request.yOffset, request.xScale, request.yScale}) {
    if (!std::isfinite(value)) return E_INVALIDARG;
  }
  if (!(request.xScale > 0) || !(request.yScale > 0)) return E_INVALIDARG;
  // Running out of memory becomes an error code here, so that this exception does not reach the
  // caller.
  try {
    return ComparePages(request);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kw::engine
