// PDF/A conformance, protection, signing and optimisation: one input read, one output written.
#include <algorithm>

#include "Com/KwPdfTools/PdfJobs.h"
#include "Interfaces/KwPdfTools.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {
namespace {

// The RGB profile of the PDF/A output intent, from Debian's icc-profiles-free; it and Ghostscript's
// CMYK profile (libgs-common) calibrate the device colours the output intent does not cover.
constexpr char kSrgbProfile[] = "/usr/share/color/icc/sRGB.icc";
constexpr char kCmykProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A new instance holding every page of `input` in its output document, which pdfCloseFile
// writes to `output`; null when the input cannot be opened (a password it needs included).
pdf::Handle OpenInput(const std::string& input, const std::string& output) {
  if (output.empty()) return nullptr;
  Result<pdf::Handle> opened = pdf::Open(input, pdf::OpenOptions().WritingTo(output));
  return opened ? std::move(*opened) : nullptr;
}

// The job's result for what writing the output gave.
HRESULT Written(int result) { return result < 0 ? FailureOf(result) : S_OK; }

// The library's conformance type of a tagKWPDFCONFORM value.
int LibraryConformType(long type) {
  switch (type) {
    case KW_PDF_PDFA1B: return 0;
    case KW_PDF_PDFA2B: return 2;
    case KW_PDF_PDFA3B: return 3;
    default: return 1;  // KW_PDF_NORMALIZE and any other value
  }
}

// The width of page 1's visible box as the page is displayed (turned by its rotation).
double DisplayedWidth(PDF* pdf) {
  PdfPage* page = pdfGetPageObject(pdf, 1);
  PdfFloatRect box{};
  if (!page || (!pdfGetPageBBox(page, pbCropBox, &box) && !pdfGetPageBBox(page, pbMediaBox, &box)))
    return pdfGetPageWidth(pdf);
  const bool quarterTurn = pdfGetPageOrientation(page) % 180 != 0;
  return std::abs(quarterTurn ? box.Top - box.Bottom : box.Right - box.Left);
}

uint32_t ConformanceOptions(int type) {
  static constexpr uint32_t kOptions[] = {0x30FFFF, 0x40000000, 0x50FFFF, 0x50FF7F};
  return kOptions[type];
}

}  // namespace

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

Protection::~Protection() {
  Wipe(openPassword);
  Wipe(ownerPassword);
}

HRESULT ConformPdf(const std::string& input, long type, const std::string& output,
                   std::optional<std::vector<std::string>>& messages) {
  const int libraryType = LibraryConformType(type);
  pdf::Handle pdf = OpenInput(input, output);
  if (!pdf) return E_FAIL;
  std::vector<std::string>& log = messages.emplace();
  pdfSetDocInfoW(pdf.get(), diProducer, nullptr);
  pdfSetConformanceProfilesW(pdf.get(), kw::Utf8ToUtf16(kSrgbProfile).c_str(), kw::Utf8ToUtf16(kCmykProfile).c_str());
  const int r = pdfCheckConformance(pdf.get(), libraryType, ConformanceOptions(libraryType));
  for (int i = 0, n = pdfGetErrLogMessageCount(pdf.get()); i < n; ++i) {
    PdfErrLogMessage message{sizeof(PdfErrLogMessage), nullptr};
    if (pdfGetErrLogMessage(pdf.get(), i, &message)) log.emplace_back(message.Message);
  }
  // PDF/A is never encrypted: a file whose permissions keep it protected is not converted.
  if (r == PDF_E_ACCESS_DENIED) return E_ACCESSDENIED;
  if (r < 0) return E_FAIL;
  if (r == 1 || r == 3) {
    // A PDF/A file without its output intent does not conform: no output then.
    if (pdfAddOutputIntentW(pdf.get(), kw::Utf8ToUtf16(kSrgbProfile).c_str()) < 0) {
      log.emplace_back("The output intent's colour profile cannot be read");
      return E_FAIL;
    }
  }
  if (!pdfHaveOpenDoc(pdf.get())) return E_FAIL;
  return Written(pdfCloseFile(pdf.get()));
}

HRESULT ProtectPdf(const std::string& input, const std::string& output, const Protection& protection) {
  pdf::Handle pdf = OpenInput(input, output);
  if (!pdf) return E_FAIL;
  // A file whose permissions restrict anything keeps its protection: E_ACCESSDENIED.
  if (const int set =
          pdfSetEncryption(pdf.get(), protection.openPassword.c_str(), protection.ownerPassword.c_str(),
                           static_cast<int>(protection.keyLength), static_cast<int>(protection.restrictions));
      set < 0)
    return FailureOf(set);
  // Encrypted in the same write that makes the output: no unprotected copy is ever there.
  return Written(pdfCloseFile(pdf.get()));
}

HRESULT SignPdf(const std::string& input, const std::string& output, const std::string& certFile,
                const std::string& certPassword, const std::optional<SignatureField>& field,
                const std::optional<Protection>& protection) {
  pdf::Handle pdf = OpenInput(input, output);
  if (!pdf) return E_FAIL;
  const char* reason = nullptr;
  const char* location = nullptr;
  if (field) {
    if (pdfEditPage(pdf.get(), 1) < 0) return E_FAIL;
    pdfSetPageCoords(pdf.get(), 1);
    double x1 = field->x1, y1 = field->y1, x2 = field->x2, y2 = field->y2;
    if (x2 - x1 == 0) {
      // The top right corner of the page as displayed; a smaller page gets a smaller field.
      x1 = DisplayedWidth(pdf.get()) - 200;
      x2 = x1 + 200;
      y1 = 0;
      y2 = 80;
    }
    const int handle = pdfCreateSigField(pdf.get(), u"Signature1", -1, std::min(x1, x2), std::min(y1, y2),
                                         std::abs(x2 - x1), std::abs(y2 - y1));
    if (handle < 0) return FailureOf(handle);
    pdfSetFieldColor(pdf.get(), handle, 1, 0, PDF_NO_COLOR);
    pdfEndPage(pdf.get());
    reason = field->reason.c_str();
    location = field->location.c_str();
  }
  const int signedResult =
      protection
          ? pdfCloseAndSignFileEx(pdf.get(), protection->openPassword.c_str(), protection->ownerPassword.c_str(),
                                  static_cast<int>(protection->keyLength), static_cast<int>(protection->restrictions),
                                  certFile.c_str(), certPassword.c_str(), reason, location)
          : pdfCloseAndSignFile(pdf.get(), certFile.c_str(), certPassword.c_str(), reason, location);
  return signedResult == 1 ? S_OK : FailureOf(signedResult);
}

HRESULT OptimizePdf(const std::string& input, const std::string& output, uint32_t flags,
                    const PdfOptimizeParams& params) {
  pdf::Handle pdf = OpenInput(input, output);
  if (!pdf) return E_FAIL;
  if (!pdf::Permits(pdf.get(), pdf::Change::kContent)) return E_ACCESSDENIED;
  pdfSetDocInfoW(pdf.get(), diProducer, nullptr);
  if (const int optimized = pdfOptimize(pdf.get(), flags, &params); optimized != 1) return FailureOf(optimized);
  return Written(pdfCloseFile(pdf.get()));
}

}  // namespace kw::pdftools
