/*
 * Implements the converter's saving and comparing methods and the display's drawing. The
 * converter's setters only store values, which later calls read, such as the paper for comparisons
 * or the embedding limit for filters. Save sends a document either to the PDF writer or to a
 * catalog filter, and the format name decides which. Display::Draw renders the current page with
 * the options set before it, straight into a 1-bit bitmap where it can and through cairo
 * otherwise, and records where the page was placed.
 */
#include "Engine/Components.h"

#include <cmath>

#include "Engine/Compare.h"
#include "Engine/FilterSave.h"
#include "Engine/KwDoc.h"
#include "Engine/Ocr.h"
#include "Engine/PdfSave.h"
#include "Engine/RasterSave.h"
#include "Platform/Gdi/BilevelTarget.h"
#include "Platform/Gdi/CairoTarget.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

HRESULT UnknownFormat(BSTR format) {
  return ReportError("Unknown save format \"" + BstrToUtf8(format) + "\"", IKwConverter::iid, E_INVALIDARG);
}

}  // namespace

// ---- converter ----

HRESULT Converter::Save(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch, double scale) {
  if (document == nullptr) return E_POINTER;
  if (SysStringLen(outputPath) == 0) return E_INVALIDARG;
  // The cast gives null for a document that is not the engine's own; such a document ends at the
  // unknown format error, whatever the format.
  KwDoc* doc = EngineCast<KwDoc>(document);
  // Tested before the catalog, so a filter registered under the same format name is not used.
  if (doc != nullptr && BstrToUtf8(format) == kAcrobatPdfFormat)
    return SaveAcrobatPdf(BstrToUtf8(outputPath), *doc, unitsPerInch, scale);
  DocumentNode* node = doc != nullptr ? doc->Document() : nullptr;
  if (node != nullptr && HasSaveFilter(node->Settings(), BstrToUtf8(format))) {
    // The filter is given the whole document, so all pages have to be loaded before the request is
    // run.
    HRESULT hr = doc->LoadAllPages();
    if (FAILED(hr)) return hr;
    FilterSaveRequest request;
    request.target.assign(outputPath, SysStringLen(outputPath));
    request.format = BstrToUtf8(format);
    request.settings = node->Settings();
    request.sourceDocument = document;
    request.maxEmbeddedSize = maxEmbeddedSize_;
    return SaveThroughFilter(*node, request);
  }
  return UnknownFormat(format);
}

HRESULT Converter::RasterSave(BSTR outputPath, IKwDoc* document, BSTR format) {
  if (document == nullptr) return E_POINTER;
  if (SysStringLen(outputPath) == 0) return E_INVALIDARG;
  KwDoc* doc = EngineCast<KwDoc>(document);
  // Needs an engine document that is open; this is checked before the format, so a bad document is
  // reported first.
  if (doc == nullptr || doc->Document() == nullptr) return E_INVALIDARG;
  const RasterSaveFormat* raster = FindRasterSaveFormat(BstrToUtf8(format));
  if (raster == nullptr) return UnknownFormat(format);
  return SaveRaster(BstrToUtf8(outputPath), *doc, *raster);
}
HRESULT Converter::SetPublishFlag(LONG flag) {
  publishFlag_ = flag;
  return S_OK;
}
HRESULT Converter::VectorSaveTransform(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch,
                                       double scale, double) {
  return Save(outputPath, document, format, unitsPerInch, scale);
}
HRESULT Converter::VectorSaveTransformEx(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch,
                                         double scale, double, LONG) {
  return Save(outputPath, document, format, unitsPerInch, scale);
}
HRESULT Converter::SetLoadAs3D(LONG flag) {
  loadAs3D_ = flag;
  return S_OK;
}
// The plain form is the extended one with no offset and a scale of 1, so both documents share one
// origin.
HRESULT Converter::SaveCompareResult(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                                     LONG frontColor, LONG bitsPerPixel, LONG resolution, LONG equalColor) {
  return SaveCompareResultEx(outputPath, format, firstPath, secondPath, backColor, frontColor, bitsPerPixel, resolution,
                             equalColor, 0.0, 0.0, 1.0, 1.0);
}
// The comparison is drawn in colour whatever the bits per pixel.
HRESULT Converter::SaveCompareResultEx(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                                       LONG frontColor, LONG, LONG resolution, LONG equalColor, double xOffset,
                                       double yOffset, double xScale, double yScale) {
  if (BstrToUtf8(format) != kAcrobatPdfFormat) return UnknownFormat(format);
  CompareRequest request;
  request.target = BstrToUtf8(outputPath);
  request.first = BstrToUtf8(firstPath);
  request.second = BstrToUtf8(secondPath);
  // The cast keeps the bits of a negative LONG; the later colour conversion uses only the low 24.
  request.backColor = DWORD(backColor);
  request.frontColor = DWORD(frontColor);
  request.equalColor = DWORD(equalColor);
  request.resolution = resolution;
  request.xOffset = xOffset;
  request.yOffset = yOffset;
  request.xScale = xScale;
  request.yScale = yScale;
  // The paper last set by SetComparePaperFormat stays in force for later comparisons; when empty,
  // the page size is used.
  request.paper = Utf16ToUtf8(paperFormat_);
  return SaveComparison(request);
}
HRESULT Converter::SetComparePaperFormat(BSTR paperFormat) {
  // A null string has length 0 and so clears the paper name.
  paperFormat_.assign(paperFormat ? paperFormat : u"", SysStringLen(paperFormat));
  return S_OK;
}
HRESULT Converter::IsOCRAvailable(VARIANT_BOOL* available) {
  if (available == nullptr) return E_POINTER;
  *available = IsOcrInstalled() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT Converter::CreateSearchablePDF(BSTR inputPath, BSTR outputPath) {
  return MakeSearchablePdf(BstrToUtf8(inputPath), BstrToUtf8(outputPath));
}
HRESULT Converter::SetMaxEmbeddedSize(LONG size) {
  maxEmbeddedSize_ = size;
  return S_OK;
}
HRESULT Converter::SetThreads(LONG threads) {
  // A refused count leaves the earlier one in place.
  if (threads < 1) return E_INVALIDARG;
  threads_ = threads;
  return S_OK;
}

// ---- display ----

HRESULT Display::Draw(LONG dc, IKwDoc* document, double angle, LONG x, LONG y, LONG width, LONG height, double xOffset,
                      double yOffset, double xScale, double yScale) {
  if (document == nullptr) return E_POINTER;
  KwDoc* doc = EngineCast<KwDoc>(document);
  if (doc == nullptr) return E_INVALIDARG;
  // A NaN is unequal to 0 and is therefore refused here as well.
  if (angle != 0 || xOffset != 0 || yOffset != 0) {
    return Error("Turned or shifted drawing is not supported", IKwDisplay::iid, E_INVALIDARG);
  }
  // Written as !(x > 0) so that NaN fails along with zero and negative scales.
  if (!(xScale > 0) || !(yScale > 0) || !std::isfinite(xScale) || !std::isfinite(yScale) || width < 0 || height < 0) {
    return E_INVALIDARG;
  }
  PageGeometry geometry;
  HRESULT hr = doc->CurrentGeometry(geometry);
  if (FAILED(hr)) return hr;
  Node* page = doc->CurrentPageNode();
  if (page == nullptr) return E_FAIL;
  // Going through DWORD stops sign extension: a handle with its top bit set, passed as a negative
  // LONG, keeps zeros in the upper half of a 64-bit pointer.
  const HDC hdc = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(static_cast<DWORD>(dc)));
  const cairo_matrix_t matrix = PageToDevice(geometry, x, y, xScale, yScale);
  const KwDoc::ViewPlacement placement{double(x), double(y), xScale, yScale};
  // A page that is one PDF page goes straight into a 1-bit bitmap, without a colour copy of it.
  if (std::optional<gdi::BilevelTarget> bilevel = gdi::BilevelTarget::Of(hdc); bilevel && !doc->HasAttachedMarkups()) {
    // An empty result means that this path does not handle the page and the colour path below
    // takes over; a result, even a failed one, ends the call. Pages with attached markups are kept
    // out because this path returns before markups are drawn.
    if (const std::optional<Outcome> drawn =
            RenderPdfPageBilevel(*page, matrix, {int(x), int(y), int(width), int(height)}, options_, *bilevel)) {
      doc->SetViewPlacement(placement);
      return *drawn ? S_OK : Error(drawn->message(), IKwDisplay::iid, E_FAIL);
    }
  }
  gdi::CairoTarget target(hdc);
  if (!target.ok()) return Error("The device context has no bitmap to draw into", IKwDisplay::iid, E_INVALIDARG);
  cairo_t* cr = target.get();
  // The clip rectangle is in device pixels, so it is set before the page matrix, which would
  // otherwise scale and move it.
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &matrix);
  // Recorded before rendering, so that markups drawn later on the device context can use the same
  // position and scale.
  doc->SetViewPlacement(placement);
  const Outcome drawn = RenderPage(cr, *page, options_);
  // Markups go on top of the page and are left out when the page itself failed.
  if (drawn) doc->DrawAttachedMarkups(cr);
  // Finish runs even after failed rendering, and its own failure is reported first.
  if (!target.Finish()) return Error("Drawing failed", IKwDisplay::iid, E_FAIL);
  return drawn ? S_OK : Error(drawn.message(), IKwDisplay::iid, E_FAIL);
}

HRESULT Display::SetRenderOptionA(LONG) { return S_OK; }
HRESULT Display::SetRenderOptionB(LONG) { return S_OK; }
HRESULT Display::SetRenderOptionC(LONG) { return S_OK; }

// Colours arrive as COLORREF and are stored as 0x00RRGGBB. Like the other options, the value holds
// for each later Draw until it is set again.
HRESULT Display::SetBackgroundColor(DWORD color) {
  options_.background = RgbFromColorRef(color);
  return S_OK;
}

HRESULT Display::SetKeepColors(LONG keep) {
  options_.keepColors = keep != 0;
  return S_OK;
}

HRESULT Display::SetMonochrome(LONG monochrome) {
  options_.monochrome = monochrome != 0;
  return S_OK;
}

// Stored whether or not monochrome is on, so the two setters can be called in either order.
HRESULT Display::SetMonochromeColor(DWORD color) {
  options_.monochromeColor = RgbFromColorRef(color);
  return S_OK;
}

}  // namespace kw::engine
