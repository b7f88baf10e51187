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

  PdfPtr pdf(pdfNewPDF());
  if (!pdf) return E_OUTOFMEMORY;
  if (pdfCreateNewPDFA(pdf.get(), write ? path.c_str() : nullptr) < 0) return E_OUTOFMEMORY;
  if (kind == WalkKind::Annotations) pdfSetGStateFlags(pdf.get(), 512, 0);
  pdfSetImportFlags(pdf.get(), 0x8FFFFFFE);
  pdfSetImportFlags2(pdf.get(), 4);
  if (pdfOpenImportFileA(pdf.get(), path.c_str(), ptOpen, nullptr) < 0) return E_FAIL;
  if (pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0) < 0) return E_FAIL;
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
