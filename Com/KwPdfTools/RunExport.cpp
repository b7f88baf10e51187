#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfJobs.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {

HRESULT RunExport(const std::string& input, IDispatch* document, IDispatch* markup, double scale,
                  const ExportSettings& settings, WalkKind kind,
                  const std::function<HRESULT(PDF*, MarkupSource&, WalkOutput&)>& prepare, const std::string& output) {
  ComPtr<IKwDoc> doc;
  if (document == nullptr || FAILED(document->QueryInterface(IKwDoc::iid, reinterpret_cast<void**>(&doc))) || !doc)
    return E_INVALIDARG;
  if (markup == nullptr) return E_INVALIDARG;
  MarkupSource source;
  if (!source.Attach(markup)) return E_INVALIDARG;

  Result<pdf::Handle> opened = pdf::Open(input, pdf::OpenOptions().WritingTo(output));
  if (!opened) return pdf::ResultOf(opened.error()) == PDF_E_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  const pdf::Handle& pdf = *opened;
  // What an export adds first: annotations, or the layer that burnt-in markups are painted into.
  if (!output.empty() &&
      !pdf::Permits(pdf.get(), kind == WalkKind::BurnIn ? pdf::Change::kContent : pdf::Change::kAnnotations))
    return E_ACCESSDENIED;
  // Markups added to a signed document leave its signatures valid.
  pdfSetKeepSignatures(pdf.get(), 1);

  WalkOptions options;
  options.kind = kind;
  options.exportAllLayers = settings.exportAllLayers;
  options.exportConsolidatedOnly = settings.exportConsolidatedOnly;
  WalkOutput walked;
  HRESULT hr = prepare(pdf.get(), source, walked);
  if (SUCCEEDED(hr)) hr = WalkMarkups(pdf.get(), doc, source, scale, options, walked);
  // A change the permissions do not grant (an eraser painted into a page, a note beside burnt-in
  // markups) fails the walk, or else the write.
  if (FAILED(hr)) return pdf::RefusedChange(pdf.get()) ? E_ACCESSDENIED : hr;
  pdfCloseImportFile(pdf.get());
  // A file that cannot be written is a failure, and the input stays as it was.
  if (!output.empty())
    if (const int written = pdfCloseFile(pdf.get()); written < 0) return FailureOf(written);
  return S_OK;
}

}  // namespace kw::pdftools
