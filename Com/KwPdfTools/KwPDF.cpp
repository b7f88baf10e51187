/*
 * Turns the automation calls on CKwPDF into jobs of kw::pdftools: BSTR arguments become UTF-8
 * text, the flags and numbers become the jobs' own structures, and the job's HRESULT goes back to
 * the caller. The flags stored by the property setters are read when a job runs, as ExportSettings
 * for the markup exports and directly for the merge. A merge is the one job spread over several
 * calls, which gather its files in merge_ until the close. Memory that runs out inside a job is
 * caught here, because a C++ exception must not cross a COM boundary.
 */
#include "Com/KwPdfTools/KwPDF.h"

#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfJobs.h"
#include "Com/KwPdfTools/PdfToTiff.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/ModuleVersion.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

namespace {

// A stored 1 goes out as VARIANT_TRUE, which is -1, so script callers see a proper Boolean.
HRESULT GetFlag(LONG flag, VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = flag != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Takes whatever is not zero as true, so both -1 and 1 are stored as 1 and the field stays 1 or 0.
HRESULT PutFlag(LONG& flag, VARIANT_BOOL value) {
  flag = value != 0 ? 1 : 0;
  return S_OK;
}

// The product version of the module this code is linked into.
std::string OwnModuleVersion() {
  // The address of a static object lies inside this module's image, which finds this library's
  // version and not that of the process that loaded it.
  static const int anchor = 0;
  return kw::FormatModuleVersion(kw::GetModuleVersionOfAddress(&anchor));
}

// Runs a job; memory that runs out is E_OUTOFMEMORY.
template <class Job>
HRESULT Guarded(Job&& job) {
  // The job returns an HRESULT, which passes through unchanged; std::bad_alloc is the only
  // exception translated.
  try {
    return job();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The conversion allocates, so the callers use it inside the job given to Guarded, where a failed
// allocation becomes E_OUTOFMEMORY.
std::string Text(BSTR text) { return kw::BstrToUtf8(text); }

// A secret's text, overwritten when it goes.
struct Secret {
  explicit Secret(BSTR text) : value(kw::BstrToUtf8(text)) {}
  // Not copyable, so that no second copy of the text is made by accident.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Runs during unwinding too, so the text is overwritten even when the job throws.
  ~Secret() { kw::pdftools::Wipe(value); }
  std::string value;
};

// Protection's destructor wipes both passwords, so the caller need only let the result go out of
// scope. The key length and the restrictions pass through as given.
kw::pdftools::Protection MakeProtection(BSTR open, BSTR owner, LONG encryption, LONG restrictions) {
  kw::pdftools::Protection protection;
  protection.openPassword = kw::BstrToUtf8(open);
  protection.ownerPassword = kw::BstrToUtf8(owner);
  protection.keyLength = encryption;
  protection.restrictions = restrictions;
  return protection;
}

}  // namespace

HRESULT CKwPDF::get_Version(BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = kw::Utf8ToBstr(OwnModuleVersion());
  // A null string here means the allocation failed; otherwise the caller owns the BSTR and frees
  // it.
  return *pVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CKwPDF::get_ExportAllLayers(VARIANT_BOOL* pVal) { return GetFlag(exportAllLayers_, pVal); }
HRESULT CKwPDF::put_ExportAllLayers(VARIANT_BOOL newVal) { return PutFlag(exportAllLayers_, newVal); }

HRESULT CKwPDF::get_ExportLockedAnnotations(VARIANT_BOOL* pVal) { return GetFlag(exportLockedAnnotations_, pVal); }
HRESULT CKwPDF::put_ExportLockedAnnotations(VARIANT_BOOL newVal) { return PutFlag(exportLockedAnnotations_, newVal); }

// Read only by PDFMergeClose, so it can still be changed after the files have been added.
HRESULT CKwPDF::get_MergeAddPageLabels(VARIANT_BOOL* pVal) { return GetFlag(mergeAddPageLabels_, pVal); }
HRESULT CKwPDF::put_MergeAddPageLabels(VARIANT_BOOL newVal) { return PutFlag(mergeAddPageLabels_, newVal); }

HRESULT CKwPDF::get_ExportConsolidatedOnly(VARIANT_BOOL* pVal) { return GetFlag(exportConsolidatedOnly_, pVal); }
HRESULT CKwPDF::put_ExportConsolidatedOnly(VARIANT_BOOL newVal) { return PutFlag(exportConsolidatedOnly_, newVal); }

HRESULT CKwPDF::get_EraserBurnin(VARIANT_BOOL* pVal) { return GetFlag(eraserBurnin_, pVal); }
HRESULT CKwPDF::put_EraserBurnin(VARIANT_BOOL newVal) { return PutFlag(eraserBurnin_, newVal); }

// ---- the PDF jobs ----

kw::pdftools::ExportSettings CKwPDF::Settings() const {
  // Filled by position: the order must match the fields of ExportSettings, where swapped Booleans
  // would still compile.
  return {exportAllLayers_ != 0, exportLockedAnnotations_ != 0, exportConsolidatedOnly_ != 0, eraserBurnin_ != 0};
}

HRESULT CKwPDF::ExportPDFMarkup(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup) {
  kw::ComPtr<IKwDoc> doc;
  // The document must offer IKwDoc, because its own file name is needed below; the other exports
  // pass the IDispatch on as it is.
  if (Document == nullptr || FAILED(Document->QueryInterface(IKwDoc::iid, reinterpret_cast<void**>(&doc))) || !doc)
    return E_INVALIDARG;
  if (Markup == nullptr) return E_INVALIDARG;
  kw::Bstr source;
  doc->GetFileName(&source);
  const std::string target = kw::BstrToUtf8(OutputFileName);
  // A document without a file name, or an empty output name, leaves nothing to read or to write.
  if (source.Empty() || target.empty()) return E_FAIL;
  // The document's own file, annotated, is written to the output: nothing is there when it fails.
  try {
    // The scale is fixed at 0.12 here; ExportPDFMarkupEx takes it from the caller.
    return kw::pdftools::ExportAnnotations(source.ToUtf8(), target, Document, Markup, 0.12, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKwPDF::ExportPDFMarkupEx(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                  double dConversionScale) {
  try {
    const std::string path = kw::BstrToUtf8(OutputFileName);
    // The same path is input and target: the PDF must already exist and gets its annotations in
    // place.
    return kw::pdftools::ExportAnnotations(path, path, Document, Markup, dConversionScale, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::PDFMarkupBurnIn(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup, double dConversionScale) {
  try {
    return kw::pdftools::BurnInMarkups(kw::BstrToUtf8(OutputFileName), Document, Markup, dConversionScale, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::ExportPDFMarkupXFDF(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                    double dConversionScale) {
  try {
    // The name given is that of the PDF, not of the XFDF file: "plan.pdf" leads to "plan.xfdf"
    // beside it.
    return kw::pdftools::ExportXfdf(kw::BstrToUtf8(OutputFileName), Document, Markup, dConversionScale, Settings());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
HRESULT CKwPDF::PDFToTIFF(BSTR InputFileName, BSTR OutputFileName, LONG DPI, LONG BitsPerPixel) {
  return Guarded(
      [&] { return kw::pdftools::RenderPdfToTiff(Text(InputFileName), Text(OutputFileName), DPI, BitsPerPixel); });
}

// ---- pages ----

HRESULT CKwPDF::PDFMergeStart() {
  // Drops the files of a merge that was begun but not closed, so they do not turn up in the next
  // one.
  merge_.Clear();
  return S_OK;
}

HRESULT CKwPDF::PDFMergeAdd(BSTR InputFileName) {
  return Guarded([&] {
    // The batch lives in this object between calls, so the additions and the close must go to the
    // same object.
    merge_.Add(Text(InputFileName));
    return S_OK;
  });
}

HRESULT CKwPDF::PDFMergeAdd2(BSTR InputFileName, BSTR Label) {
  return Guarded([&] {
    merge_.Add(Text(InputFileName), Text(Label));
    return S_OK;
  });
}

HRESULT CKwPDF::PDFMergeAddEx(BSTR InputFileName, BSTR PageInformation) {
  // Returns the result of AddWithPages itself, where the two plainer additions report S_OK once
  // the file is added.
  return Guarded([&] { return merge_.AddWithPages(Text(InputFileName), Text(PageInformation)); });
}

HRESULT CKwPDF::PDFMergeClose(BSTR OutputFileName) {
  if (merge_.files.empty()) return E_FAIL;
  // The result is held so that the batch can be emptied after success and failure alike; a caller
  // who tries again must add the files again.
  const HRESULT hr = Guarded([&] { return merge_.Close(Text(OutputFileName), mergeAddPageLabels_ != 0); });
  merge_.Clear();
  return hr;
}

HRESULT CKwPDF::PDFSplit(BSTR InputFileName, BSTR OutputFolder, BSTR FileLabel, LONG PagesPerFile) {
  return Guarded(
      [&] { return kw::pdftools::SplitPdf(Text(InputFileName), Text(OutputFolder), Text(FileLabel), PagesPerFile); });
}

HRESULT CKwPDF::PDFExtractSinglePage(BSTR InputFileName, BSTR OutputFileName, LONG Page) {
  return Guarded([&] { return kw::pdftools::ExtractPdfPage(Text(InputFileName), Text(OutputFileName), Page); });
}

HRESULT CKwPDF::CropPage(BSTR FileName, LONG Page, double xmin, double ymin, double xmax, double ymax) {
  return Guarded([&] { return kw::pdftools::CropPdfPage(Text(FileName), Page, xmin, ymin, xmax, ymax); });
}

// ---- PDF/A, protection, signing, optimisation ----

HRESULT CKwPDF::PDFConform(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName) {
  // Starts as NULL because PDFConformEx leaves it untouched when the input cannot be opened;
  // SysFreeString accepts NULL.
  BSTR errors = nullptr;
  const HRESULT hr = PDFConformEx(InputFileName, ConformType, OutputFileName, &errors);
  SysFreeString(errors);
  return hr;
}

HRESULT CKwPDF::PDFConformEx(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName, BSTR* Errors) {
  return Guarded([&] {
    // Stays without a value until ConformPdf has opened the input, which tells "not opened" from
    // "no messages".
    std::optional<std::vector<std::string>> log;
    const HRESULT hr = kw::pdftools::ConformPdf(Text(InputFileName), ConformType, Text(OutputFileName), log);
    // An input that cannot be opened leaves Errors untouched; after the check it always gets the
    // messages, or NULL when there are none, whatever fails later.
    if (Errors != nullptr && log) {
      std::string text;
      // CR LF follows every message, the last one included.
      for (const auto& line : *log) text += line + "\r\n";
      *Errors = text.empty() ? nullptr : kw::Utf8ToBstr(text);
    }
    return hr;
  });
}

HRESULT CKwPDF::PDFProtect(BSTR InputFileName, BSTR OutputFileName, BSTR OpenPassword, BSTR OwnerPassword,
                           LONG lEncryption, LONG IRestrictions) {
  return Guarded([&] {
    // Made inside the job so that the passwords are wiped when it ends, by return or by exception.
    const auto protection = MakeProtection(OpenPassword, OwnerPassword, lEncryption, IRestrictions);
    return kw::pdftools::ProtectPdf(Text(InputFileName), Text(OutputFileName), protection);
  });
}

HRESULT CKwPDF::PDFSign(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword) {
  return Guarded([&] {
    const Secret password(CertPassword);
    // Without a field and a protection, SignPdf places no signature field on page 1 and closes the
    // file without encrypting it.
    return kw::pdftools::SignPdf(Text(InputFileName), Text(OutputFileName), Text(CertFile), password.value,
                                 std::nullopt, std::nullopt);
  });
}

HRESULT CKwPDF::PDFSignEx(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword, BSTR OpenPassword,
                          BSTR OwnerPassword, LONG lEncryption, LONG IRestrictions) {
  return Guarded([&] {
    const Secret password(CertPassword);
    // The temporary protection lives until SignPdf has returned, and is then wiped. Encryption and
    // signature go into the same write, since encrypting afterwards would change the signed bytes.
    return kw::pdftools::SignPdf(Text(InputFileName), Text(OutputFileName), Text(CertFile), password.value,
                                 std::nullopt, MakeProtection(OpenPassword, OwnerPassword, lEncryption, IRestrictions));
  });
}

HRESULT CKwPDF::PDFSignField(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword, BSTR Reason,
                             BSTR Location, double x1, double y1, double x2, double y2) {
  return Guarded([&] {
    const Secret password(CertPassword);
    // Equal x1 and x2 ask for the default place: on a page displayed 612 wide, SignPdf then uses x
    // 412 to 612 and y 0 to 80. The field must outlive the call, which keeps pointers into its two
    // texts.
    const kw::pdftools::SignatureField field{x1, y1, x2, y2, Text(Reason), Text(Location)};
    return kw::pdftools::SignPdf(Text(InputFileName), Text(OutputFileName), Text(CertFile), password.value, field,
                                 std::nullopt);
  });
}

HRESULT CKwPDF::PDFOptimize(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG ColorDPI, LONG MonoCompression,
                            LONG lColorCompression) {
  // Filled by position: the minimum resolutions for mono, grey and colour, then the target ones,
  // then the compressions. A MonoDPI of 300 gives a mono minimum of 450, the fraction being cut
  // off, while grey and colour use ColorDPI both as minimum and as target.
  const PdfOptimizeParams params{sizeof(PdfOptimizeParams),
                                 static_cast<int>(MonoDPI * 1.5),
                                 ColorDPI,
                                 ColorDPI,
                                 MonoDPI,
                                 ColorDPI,
                                 ColorDPI,
                                 MonoCompression,
                                 lColorCompression,  // grey scans take the compression asked, as colour does
                                 lColorCompression,
                                 60,
                                 60,
                                 0.0f};
  return Guarded([&] { return kw::pdftools::OptimizePdf(Text(InputFile), Text(OutputFile), 0x509, params); });
}

HRESULT CKwPDF::PDFOptimizeEx(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG MonoMinDPI, LONG GreyDPI,
                              LONG GreyMinDPI, LONG ColorDPI, LONG ColorMinDPI, LONG MonoCompression,
                              LONG GreyCompression, LONG lColorCompression, tagKWPDFOPTIMIZE Flags) {
  // The same order as in PDFOptimize, with separate values for mono, grey and colour.
  const PdfOptimizeParams params{
      sizeof(PdfOptimizeParams), MonoMinDPI,      GreyMinDPI,        ColorMinDPI, MonoDPI, GreyDPI, ColorDPI,
      MonoCompression,           GreyCompression, lColorCompression, 60,          60,      0.0f};
  // KW_PDF_GRAYTOMONO is the only bit of Flags looked at; it adds to the set of options
  // PDFOptimize uses.
  const uint32_t flags = 0x509u | ((Flags & KW_PDF_GRAYTOMONO) ? static_cast<uint32_t>(ofGrayToMono) : 0u);
  return Guarded([&] { return kw::pdftools::OptimizePdf(Text(InputFile), Text(OutputFile), flags, params); });
}
