#include "Engine/PdfSave.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Engine/PageImage.h"
#include "Engine/RenderContext.h"
#include "Engine/VectorBlock.h"
#include "Interfaces/KwFilterTypes.h"
#include "Platform/Pdf/Pdf.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

HRESULT Failed(const std::string& what) { return ReportError(what, IKwConverter::iid, E_FAIL); }

// Every page drawn by the renderer with `options`, with the markups attached to the document, onto
// PDF pages of the bytes.
HRESULT DrawPdf(KwDoc& document, double unitsPerInch, double scale, const RenderOptions& options, std::string& bytes) {
  HRESULT hr = document.LoadAllPages();
  if (FAILED(hr)) return hr;
  LONG count = 0;
  document.GetPageCount(&count);
  if (count <= 0) return Failed("The document has no page");
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_pdf_surface_create_for_stream(AppendToString, &bytes, 1, 1));
  for (LONG index = 0; index < count; ++index) {
    MeasuredPage page;
    hr = MeasureDocumentPage(document, index, page);
    if (FAILED(hr)) return hr;
    Node* node = document.CurrentPageNode();
    if (node == nullptr) return Failed("The document has no page");
    const double perInch = unitsPerInch > 0 ? unitsPerInch : page.geometry.unitsPerInch;
    const double pointsPerUnit = 72.0 / perInch * scale;
    const double width = std::fmax(page.geometry.bounds.Width() * pointsPerUnit, 1);
    const double height = std::fmax(page.geometry.bounds.Height() * pointsPerUnit, 1);
    cairo_pdf_surface_set_size(surface.get(), width, height);
    cairo_t* cr = cairo_create(surface.get());
    const cairo_matrix_t matrix = PageToDevice(page.geometry, 0, 0, pointsPerUnit, pointsPerUnit);
    cairo_set_matrix(cr, &matrix);
    const Outcome drawn = RenderPage(cr, *node, options);
    if (drawn) document.DrawAttachedMarkups(cr);
    cairo_show_page(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (!drawn) return Failed(drawn.message());
    if (status != CAIRO_STATUS_SUCCESS)
      return Failed(std::string("Drawing the page failed: ") + cairo_status_to_string(status));
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Failed("The PDF could not be made");
  return S_OK;
}

// Whether a page holds anything besides its PDF page (markup blocks added to it, say).
bool HasContentOverPdfPage(const Node& page) {
  return std::any_of(page.Children().begin(), page.Children().end(), [](const Node::Link& link) {
    const auto* vector = dynamic_cast<const VectorBlockData*>(link.object);
    return vector == nullptr || !IsPdfPageBlock(*vector);
  });
}

// What the engine draws over a PDF document's pages (blocks added to them, attached markups), as a
// PDF of the same page sizes; empty when there is nothing.
HRESULT DrawOverPdfPages(KwDoc& document, std::string& overlay) {
  HRESULT hr = document.LoadAllPages();
  if (FAILED(hr)) return hr;
  LONG count = 0;
  document.GetPageCount(&count);
  bool any = document.HasAttachedMarkups();
  for (LONG index = 0; index < count && !any; ++index) {
    if (FAILED(document.SetCurrentPage(index))) continue;
    const Node* node = document.CurrentPageNode();
    any = node != nullptr && HasContentOverPdfPage(*node);
  }
  if (!any) return S_OK;
  RenderOptions options;
  options.pdfPages = false;
  return DrawPdf(document, 0, 1, options, overlay);
}

// The PDF the document was opened from, its pages copied (and scaled) into the target, with what the
// engine draws over them placed above each page.
HRESULT CopyPdf(const std::string& target, KwDoc& document, double factor) {
  std::string overlay;
  HRESULT hr = DrawOverPdfPages(document, overlay);
  if (FAILED(hr)) return hr;
  const std::string source = Utf16ToUtf8(document.Document()->Path());
  Result<pdf::Handle> opened = pdf::Open(source, pdf::OpenOptions().WithoutPages().WritingTo(target));
  if (!opened) return Failed("\"" + source + "\" cannot be opened as a PDF");
  const pdf::Handle& pdf = *opened;
  if (pdfImportPDFFile(pdf.get(), 1, factor, factor) < 0)
    return Failed("The pages of \"" + source + "\" cannot be copied");
  pdfCloseImportFile(pdf.get());
  for (int page = 1, count = overlay.empty() ? 0 : pdfGetPageCount(pdf.get()); page <= count; ++page) {
    PdfFloatRect box{};
    PdfPage* object = pdfGetPageObject(pdf.get(), page);
    if (object == nullptr ||
        (pdfGetPageBBox(object, pbCropBox, &box) != 1 && pdfGetPageBBox(object, pbMediaBox, &box) != 1))
      return Failed("The pages of \"" + source + "\" cannot be measured");
    if (pdfEditPage(pdf.get(), page) != 1 ||
        pdfPlacePDFPage(pdf.get(), overlay.data(), overlay.size(), page, box.Left, box.Bottom, factor, factor) != 1 ||
        pdfEndPage(pdf.get()) != 1) {
      return Failed("The markups cannot be placed over the pages of \"" + source + "\"");
    }
  }
  if (pdfCloseFile(pdf.get()) < 0) return Failed("\"" + target + "\" cannot be written");
  return S_OK;
}

// Every page drawn by the renderer, with the markups attached to the document, onto PDF pages.
HRESULT DrawPages(const std::string& target, KwDoc& document, double unitsPerInch, double scale) {
  std::string bytes;
  const HRESULT hr = DrawPdf(document, unitsPerInch, scale, RenderOptions{}, bytes);
  if (FAILED(hr)) return hr;
  if (!WriteFileAtomically(target, bytes)) return Failed("\"" + target + "\" cannot be written");
  return S_OK;
}

}  // namespace

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

HRESULT SaveAcrobatPdf(const std::string& target, KwDoc& document, double unitsPerInch, double scale) {
  if (document.Document() == nullptr) return E_UNEXPECTED;
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  if (!(unitsPerInch > 0) || !std::isfinite(unitsPerInch)) unitsPerInch = 0;
  LONG flags = 0, docType = -1;
  Bstr info;
  document.GetDocumentInfo(&info, &flags, &docType);
  try {
    if (docType == KW_DOC_PDF) {
      // PDF pages are 600 units to the inch in the engine.
      const double factor = scale * (unitsPerInch > 0 ? 600.0 / unitsPerInch : 1.0);
      return CopyPdf(target, document, factor);
    }
    return DrawPages(target, document, unitsPerInch, scale);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kw::engine
