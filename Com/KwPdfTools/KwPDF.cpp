#include "Com/KwPdfTools/KwPDF.h"

#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfToTiff.h"
#include "Platform/Com/Bstr.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/Registry/ModuleVersion.h"

namespace {

HRESULT GetFlag(LONG flag, VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = flag != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT PutFlag(LONG& flag, VARIANT_BOOL value) {
  flag = value != 0 ? 1 : 0;
  return S_OK;
}

// The product version of the module this code is linked into.
std::string OwnModuleVersion() {
  static const int anchor = 0;
  return kw::FormatModuleVersion(kw::GetModuleVersionOfAddress(&anchor));
}

}  // namespace

HRESULT CKwPDF::get_Version(BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = kw::Utf8ToBstr(OwnModuleVersion());
  return *pVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CKwPDF::get_ExportAllLayers(VARIANT_BOOL* pVal) { return GetFlag(exportAllLayers_, pVal); }
HRESULT CKwPDF::put_ExportAllLayers(VARIANT_BOOL newVal) {
  return PutFlag(exportAllLayers_, newVal);
}

HRESULT CKwPDF::get_ExportLockedAnnotations(VARIANT_BOOL* pVal) {
  return GetFlag(exportLockedAnnotations_, pVal);
}
HRESULT CKwPDF::put_ExportLockedAnnotations(VARIANT_BOOL newVal) {
  return PutFlag(exportLockedAnnotations_, newVal);
}

HRESULT CKwPDF::get_MergeAddPageLabels(VARIANT_BOOL* pVal) {
  return GetFlag(mergeAddPageLabels_, pVal);
}
HRESULT CKwPDF::put_MergeAddPageLabels(VARIANT_BOOL newVal) {
  return PutFlag(mergeAddPageLabels_, newVal);
}

HRESULT CKwPDF::get_ExportConsolidatedOnly(VARIANT_BOOL* pVal) {
  return GetFlag(exportConsolidatedOnly_, pVal);
}
HRESULT CKwPDF::put_ExportConsolidatedOnly(VARIANT_BOOL newVal) {
  return PutFlag(exportConsolidatedOnly_, newVal);
}

HRESULT CKwPDF::get_EraserBurnin(VARIANT_BOOL* pVal) { return GetFlag(eraserBurnin_, pVal); }
HRESULT CKwPDF::put_EraserBurnin(VARIANT_BOOL newVal) { return PutFlag(eraserBurnin_, newVal); }

// ---- the PDF jobs ----

kw::pdftools::ExportSettings CKwPDF::Settings() const {
  return {exportAllLayers_ != 0, exportLockedAnnotations_ != 0, exportConsolidatedOnly_ != 0, eraserBurnin_ != 0};
}

HRESULT CKwPDF::ExportPDFMarkup(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup) {
  kw::ComPtr<IKwDoc> doc;
  if (Document == nullptr || FAILED(Document->QueryInterface(IKwDoc::iid, reinterpret_cast<void**>(&doc))) || !doc)
    return E_INVALIDARG;
  if (Markup == nullptr) return E_INVALIDARG;
  kw::Bstr source;
  doc->GetFileName(&source);
  const std::string target = kw::BstrToUtf8(OutputFileName);
  if (source.Empty() || target.empty()) return E_FAIL;
  // A copy that fails must not leave an older file at the output to be annotated.
  auto bytes = kw::ReadFile(source.ToUtf8(), std::size_t{1} << 31);
  if (!bytes || !kw::WriteFileAtomically(target, *bytes)) return E_FAIL;
  return ExportPDFMarkupEx(OutputFileName, Document, Markup, 0.12);
}

HRESULT CKwPDF::ExportPDFMarkupEx(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                  double dConversionScale) {
  try {
    return kw::pdftools::ExportAnnotations(kw::BstrToUtf8(OutputFileName), Document, Markup, dConversionScale,
                                           Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::PDFMergeStart() { return E_NOTIMPL; }
HRESULT CKwPDF::PDFMergeAdd(BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFMergeAddEx(BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFMergeClose(BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFSplit(BSTR, BSTR, BSTR, LONG) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFMarkupBurnIn(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                double dConversionScale) {
  try {
    return kw::pdftools::BurnInMarkups(kw::BstrToUtf8(OutputFileName), Document, Markup, dConversionScale, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::PDFConform(BSTR, tagKWPDFCONFORM, BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFProtect(BSTR, BSTR, BSTR, BSTR, LONG, LONG) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFConformEx(BSTR, tagKWPDFCONFORM, BSTR, BSTR* Errors) {
  if (Errors != nullptr) *Errors = nullptr;
  return E_NOTIMPL;
}
HRESULT CKwPDF::PDFSign(BSTR, BSTR, BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFSignEx(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, LONG, LONG) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFMergeAdd2(BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFOptimize(BSTR, BSTR, LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFOptimizeEx(BSTR, BSTR, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG,
                              tagKWPDFOPTIMIZE) {
  return E_NOTIMPL;
}
HRESULT CKwPDF::ExportPDFMarkupXFDF(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                    double dConversionScale) {
  try {
    return kw::pdftools::ExportXfdf(kw::BstrToUtf8(OutputFileName), Document, Markup, dConversionScale, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::CropPage(BSTR, LONG, double, double, double, double) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFExtractSinglePage(BSTR, BSTR, LONG) { return E_NOTIMPL; }
HRESULT CKwPDF::PDFSignField(BSTR, BSTR, BSTR, BSTR, BSTR, BSTR, double, double, double, double) {
  return E_NOTIMPL;
}
HRESULT CKwPDF::PDFToTIFF(BSTR InputFileName, BSTR OutputFileName, LONG DPI, LONG BitsPerPixel) {
  try {
    return kw::pdftools::RenderPdfToTiff(kw::BstrToUtf8(InputFileName), kw::BstrToUtf8(OutputFileName), DPI,
                                         BitsPerPixel);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
