#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfJobs.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {

HRESULT RunExport(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                  const ExportSettings& settings, WalkKind kind,
                  const std::function<HRESULT(PDF*, MarkupSource&, WalkOutput&)>& prepare, bool write) {
  ComPtr<IKwDoc> doc;
  if (document == nullptr || FAILED(document->QueryInterface(IKwDoc::iid, reinterpret_cast<void**>(&doc))) || !doc)
    return E_INVALIDARG;
  if (markup == nullptr) return E_INVALIDARG;
  MarkupSource source;
  if (!source.Attach(markup)) return E_INVALIDARG;

  Result<pdf::Handle> opened = pdf::Open(path, pdf::OpenOptions().WritingTo(write ? path : std::string()));
  if (!opened) return pdf::ResultOf(opened.error()) == PDF_E_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  const pdf::Handle& pdf = *opened;
  // Markups added to a signed document leave its signatures valid.
  pdfSetKeepSignatures(pdf.get(), 1);

  WalkOptions options;
  options.kind = kind;
  options.exportAllLayers = settings.exportAllLayers;
  options.exportConsolidatedOnly = settings.exportConsolidatedOnly;
  WalkOutput output;
  HRESULT hr = prepare(pdf.get(), source, output);
  if (SUCCEEDED(hr)) hr = WalkMarkups(pdf.get(), doc, source, scale, options, output);
  if (FAILED(hr)) return hr;
  pdfCloseImportFile(pdf.get());
  // A file that cannot be written is a failure, and the input stays as it was.
  if (write && pdfCloseFile(pdf.get()) < 0) return E_FAIL;
  return S_OK;
}

}  // namespace kw::pdftools
