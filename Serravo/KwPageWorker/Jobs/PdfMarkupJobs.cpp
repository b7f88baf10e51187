// Jobs 8 to 11: markups written into a PDF as annotations or burnt into its pages, from a PDF or
// from a document converted to PDF first; jobs 8 and 9 optionally sign the result.
#include <string.h>

#include <cmath>
#include <optional>
#include <string>

#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwPaperSizes.h"
#include "Interfaces/KwPdfTools.h"
#include "Interfaces/KwRedCom.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

constexpr char kRedlineProgId[] = "KwRedCom.KwRedline";
// The markup scale of jobs 8 and 9.
constexpr double kPdfMarkupScale = 0.12;

// Deletes a device context made for the markups.
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};

// The redline object with the markups of /redxml attached to the document and rendered page by
// page (a failed rendering is logged); null when it cannot be created.
ComPtr<IKwRedline> PrepareMarkups(const JobContext& job, IKwDoc* document) {
  ComPtr<IKwRedline> redline;
  if (FAILED(job.components.Create(kRedlineProgId, &redline)) || !redline) return nullptr;
  const std::string& markupXml = job.commandLine.markupXml;
  redline->AttachDocument(document);
  LogError(job.logPath, redline->LoadMarkupXML(Bstr(markupXml)), markupXml);
  const std::unique_ptr<HDC__, DcDeleter> dc(CreateCompatibleDC(nullptr));
  LONG count = 0;
  document->GetPageCount(&count);
  for (LONG index = 0; index < count; ++index) {
    document->SelectPage(index);
    redline->SelectDocumentPage(document);
    LogError(
        job.logPath,
        redline->RenderPageMarkups(static_cast<LONG>(reinterpret_cast<std::uintptr_t>(dc.get())), document, 0xFFFFFF),
        "RenderPageMarkups");
  }
  return redline;
}

// Wipes a secret's characters before it is let go.
void Wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// The certificate of [PDF] PFXFile and its password [PDF] PFXPassword, taken from the run's
// settings: the password stays in memory only as long as the job needs it.
struct Certificate {
  std::string file, password;
  ~Certificate() { Wipe(password); }
};

void TakeCertificate(JobContext& job, Certificate& certificate) {
  certificate.file = job.settings.pfxFile;
  certificate.password = job.settings.pfxPassword;
  Wipe(job.settings.pfxPassword);
}

// The markups written into `path` as annotations (job 8) or burnt in (job 9).
HRESULT WriteMarkups(IKwPDF* tools, bool burnIn, const std::string& path, IKwDoc* document, IKwRedline* redline) {
  if (burnIn) return tools->PDFMarkupBurnIn(Bstr(path), document, redline, kPdfMarkupScale);
  return tools->ExportPDFMarkup(Bstr(path), document, redline);
}

// The marked-up copy of /o in a temporary file, signed into /o. Whenever the signed PDF cannot be
// made, /o is removed: the server must not hand out the plain copy as the signed document.
HRESULT WriteSignedMarkups(JobContext& job, IKwPDF* tools, bool burnIn, IKwDoc* document, IKwRedline* redline) {
  const CMyCommandLineInfo& c = job.commandLine;
  Certificate certificate;
  TakeCertificate(job, certificate);
  HRESULT hr = E_INVALIDARG;  // an unknown signing mode
  if ((c.sign == 1 || c.sign == 2) && certificate.file.empty()) {
    LogFailure(job.logPath, "The PDF cannot be signed: no certificate is set ([PDF] PFXFile)");
    hr = E_FAIL;
  } else if (c.sign == 1 || c.sign == 2) {
    Result<TempFile> temp = TempFile::Create(TempFolder(), "kws");
    hr = E_FAIL;
    if (temp) {
      temp->Close();
      const auto copy = ReadFile(c.output, std::size_t{1} << 31);
      if (copy && WriteFileAtomically(temp->path(), *copy))
        hr = WriteMarkups(tools, burnIn, temp->path(), document, redline);
      if (SUCCEEDED(hr) && c.sign == 1)
        hr = tools->PDFSign(Bstr(temp->path()), Bstr(c.output), Bstr(certificate.file), Bstr(certificate.password));
      else if (SUCCEEDED(hr))
        hr = tools->PDFSignField(Bstr(temp->path()), Bstr(c.output), Bstr(certificate.file), Bstr(certificate.password),
                                 Bstr(c.reason), Bstr(c.location), 0.0, 0.0, 0.0, 0.0);
    }
  }
  if (FAILED(hr)) std::remove(c.output.c_str());
  return hr;
}

void PdfMarkup(JobContext& job, IKwDoc* document, bool burnIn) {
  LogLine(job.logPath, burnIn ? "PDF Burnin" : "PDF Annotate");
  const CMyCommandLineInfo& c = job.commandLine;
  if (const HRESULT hr = document->Open(Bstr(c.input)); FAILED(hr)) {
    LogError(job.logPath, hr, "Open, Filename = " + c.input);
    return;
  }
  ComPtr<IKwRedline> redline = PrepareMarkups(job, document);
  ComPtr<IKwPDF> tools;
  if (redline && SUCCEEDED(job.components.Create(PROGID_KWPDF, &tools)) && tools) {
    const HRESULT hr = c.sign == 0 ? WriteMarkups(tools.Get(), burnIn, c.output, document, redline.Get())
                                   : WriteSignedMarkups(job, tools.Get(), burnIn, document, redline.Get());
    LogError(job.logPath, hr, burnIn ? "PDFMarkupBurnIn" : "PDFMarkupAnnot");
  } else if (c.sign != 0) {
    std::remove(c.output.c_str());  // nothing to sign with: no unsigned copy is left as the result
  }
  if (redline) redline->DetachDocument(document);
  document->Close();
}

void PdfAnnotate(JobContext& job, IKwDoc* document) { PdfMarkup(job, document, false); }
void PdfBurnin(JobContext& job, IKwDoc* document) { PdfMarkup(job, document, true); }

// Loads every page, so that the page count is known and each page is ready for the converter.
void LoadPages(IKwDoc* document) {
  LONG count = 0;
  document->GetPageCount(&count);
  if (count > 1) {
    for (LONG index = 0; index < count; ++index) document->SelectPage(index);
  } else if (count < 0) {
    for (LONG index = 0; count < 0; ++index) {
      if (FAILED(document->SelectPage(index)) && (document->GetPageCount(&count), count < 0)) break;
      document->GetPageCount(&count);
    }
  }
  document->SelectPage(0);
}

void ConvertToPdf(JobContext& job, IKwDoc* document, bool burnIn) {
  LogLine(job.logPath, burnIn ? "Convert to PDF Burnin" : "Convert to PDF Annotate");
  const CMyCommandLineInfo& c = job.commandLine;
  HRESULT hr = document->Open(Bstr(c.input));
  LogError(job.logPath, hr, "Open");
  if (FAILED(hr)) return;

  Bstr layoutName, pageName;
  LONG unitsPerInch = 0, reserved1 = 0, reserved2 = 0;
  double scale = 0, width = 0, height = 0;
  document->GetPageInfo(0, &layoutName, &pageName, &unitsPerInch, &scale, &reserved1, &reserved2, &width, &height);
  LoadPages(document);

  // A4 unless the table has the asked paper.
  const PaperMillimetres paper = LookupPaperSize(c.paper).value_or(PaperMillimetres{210, 297});
  double outputUnitsPerInch = UnitsPerInchOnPaper(width, height, unitsPerInch, scale, paper);
  if (outputUnitsPerInch == 0) outputUnitsPerInch = 25.4;

  ComPtr<IKwConverter> converter;
  if (SUCCEEDED(job.components.Create(PROGID_KWCONVERTER, &converter)) && converter) {
    std::string format = c.format;
    std::erase(format, '"');
    hr = converter->VectorSaveTransformEx(Bstr(c.output), document, Bstr(format), outputUnitsPerInch, 1.0, 0.0, 1);
    LogError(job.logPath, hr, "VectorSaveTransform");
    converter = nullptr;
  }

  if (c.markupXml.size() <= 1) return;
  ComPtr<IKwRedline> redline = PrepareMarkups(job, document);
  ComPtr<IKwPDF> tools;
  if (!redline || FAILED(job.components.Create(PROGID_KWPDF, &tools)) || !tools) return;
  // A document without a scale counts as one of scale 1, so that the markup scale stays finite.
  const double markupScale = 72 / outputUnitsPerInch / (scale != 0.0 ? scale : 1.0);
  if (burnIn) {
    LogError(job.logPath, tools->PDFMarkupBurnIn(Bstr(c.output), document, redline.Get(), markupScale),
             "PDFMarkupBurnIn");
  } else {
    LogError(job.logPath, tools->ExportPDFMarkupEx(Bstr(c.output), document, redline.Get(), markupScale),
             "PDFMarkupAppend");
  }
}

void ConvertToPdfAnnotate(JobContext& job, IKwDoc* document) { ConvertToPdf(job, document, false); }
void ConvertToPdfBurnin(JobContext& job, IKwDoc* document) { ConvertToPdf(job, document, true); }

constexpr JobEntry kJobs[] = {
    {kJobPdfAnnotate, PdfAnnotate},
    {kJobPdfBurnin, PdfBurnin},
    {kJobConvertToPdfAnnotate, ConvertToPdfAnnotate},
    {kJobConvertToPdfBurnin, ConvertToPdfBurnin},
};

}  // namespace

std::span<const JobEntry> PdfMarkupJobs() { return kJobs; }

}  // namespace kw::pageworker
