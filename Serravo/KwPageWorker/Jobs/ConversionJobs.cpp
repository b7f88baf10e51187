// Jobs 3, 5 and 7: conversions into another format, markup export and markup conversion.
#include <algorithm>
#include <cstdio>
#include <string>

#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwPaperSizes.h"
#include "Interfaces/KwRedCom.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Gdi/Gdi.h"
#include "Serravo/KwPageWorker/Jobs/ConverterFrame.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

// The name of the vector block that holds a page's drawn markups.
constexpr char16_t kMarkupBlockName[] = u"Corvane Markup Data";
// Save setting 223, set to 0 on the save settings of a conversion with markups.
constexpr LONG kSaveSettingMarkupConversion = 223;

// The code is printed as unsigned hexadecimal without a prefix: E_FAIL appears as "80004005".
std::string LoadFailure(const char* what, HRESULT hr, const std::string& file) {
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
  return std::string("KwRED::") + what + " Failed : Error : " + code + ", File " + file;
}

// Removes every quote, not just an enclosing pair. The text is taken by value, so the command line
// keeps its own.
std::string WithoutQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

// Loads every page: one by one when there are several, until the count is known when it is not.
void LoadPages(const JobContext& job, IKwDoc* document) {
  LONG count = 0;
  document->GetPageCount(&count);
  // A count of 0 or 1 needs neither branch, since the selection of page 0 below covers it. A
  // negative count means the number of pages is not known yet.
  if (count > 1) {
    for (LONG index = 0; index < count; ++index) document->SelectPage(index);
  } else if (count < 0) {
    CountPages(job, document, count);
  }
  // Page 0 is selected last on every path, so the caller continues from the first page and not
  // from the last one loaded.
  document->SelectPage(0);
}

// The units per inch that fit the document onto the paper, by the rule of jobs 10 and 11;
// `unitsPerInch` unchanged for an unknown paper or a document without a size.
double FitToPaper(IKwDoc* document, const std::string& paper, double unitsPerInch) {
  double width = 0, height = 0;
  LONG documentUnits = 0;
  document->GetWidth(&width);
  document->GetHeight(&height);
  document->GetUnitsPerInch(&documentUnits);
  const std::optional<PaperMillimetres> size = LookupPaperSize(paper);
  if (!size) return unitsPerInch;
  const double fitted = UnitsPerInchOnPaper(width, height, documentUnits, 1.0, *size);
  return fitted > 0 ? fitted : unitsPerInch;
}

// The markups drawn into a vector block of their own on every page.
void DrawMarkupsIntoPages(const JobContext& job, IKwDoc* document, IKwRED* markups) {
  const Bstr input(job.commandLine.input);
  markups->PrepareDraw(input);
  Bstr info;
  LONG flags = 1, docType = 0;
  document->GetDocumentInfo(&info, &flags, &docType);
  // One screen device context serves all pages. It is deleted before the engine check below, so
  // the early return does not leak it.
  const HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  markups->SetMarkupFlag(0);
  LONG count = 0;
  document->GetPageCount(&count);
  for (LONG index = 0; index < count; ++index) {
    document->SelectPage(index);
    ComPtr<IDispatch> block;
    const HRESULT hr = document->AppendVectorBlock(Bstr(std::u16string_view(kMarkupBlockName)), &block);
    // The block is tested instead of the result code, because a success code with a null block
    // would be just as unusable; E_POINTER is logged for that case. Only this page goes without
    // markups, and the loop continues.
    if (!block) {
      LogError(job.logPath, FAILED(hr) ? hr : E_POINTER, "AppendVectorBlock");
      continue;
    }
    ComPtr<IDispatch> page;
    document->GetCurrentPage(&page);
    // Attached again in each round, because the markup object has to follow the page just selected
    // before it draws and exports.
    markups->AttachPage(input, info, page);
    markups->Draw(input, LONG(reinterpret_cast<std::uintptr_t>(dc)), 0xFFFFFF, 1, 0, 0, page);
    markups->ExportToVectorBlock(block);
  }
  DeleteDC(dc);
  if (job.engine == nullptr) return;
  ComPtr<IKwSaveSettings> settings;
  if (SUCCEEDED(job.components.Create(PROGID_KWSAVESETTINGS, &settings)) && settings) {
    // Applied to the engine here because Convert calls VectorSaveTransform right after this
    // function returns.
    settings->SetInteger(kSaveSettingMarkupConversion, 0);
    job.engine->ApplySaveSettings(settings);
  }
}

// Opens the document, settles the resolution, loads the pages, attaches the markups and converts
// last. The markups have to be drawn into the pages before VectorSaveTransform, which is given
// only the document and knows nothing of the markup object.
void Convert(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Convert");
  const CMyCommandLineInfo& c = job.commandLine;
  const Bstr input(c.input);
  // An empty or one-character name counts as no list.
  bool markupList = c.markupFile.size() > 1;
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("Open"))) return;
  double unitsPerInch = c.unitsPerInch;
  LONG documentUnits = 0;
  document->GetUnitsPerInch(&documentUnits);
  // A resolution of 0 stands for none given: with 0 on the command line and 96 in the document, 96
  // is used. A paper size that can be fitted replaces either value further down.
  if (unitsPerInch == 0.0) unitsPerInch = documentUnits;

  ComPtr<IKwRED> markups;
  if (FAILED(job.components.Create(CLSID_KwRED, &markups)) || !markups) {
    markups = nullptr;
    // Clearing the flag together with the pointer keeps the rule that markupList implies a markup
    // object, which the code below relies on when it calls OpenFileList.
    markupList = false;
  }
  LoadPages(job, document);
  if (!c.paper.empty()) unitsPerInch = FitToPaper(document, c.paper, unitsPerInch);

  bool markupsInUse = false;
  // The list takes precedence: when both a list and an XML file are given, the XML file is not
  // loaded. MarkupExport loads both.
  if (markupList || (!c.markupXml.empty() && markups)) {
    Bstr info;
    LONG flags = 1, docType = 0;
    document->GetDocumentInfo(&info, &flags, &docType);
    if (markupList) {
      markups->OpenFileList(Bstr(c.markupFile), input);
    } else {
      markups->SetDocument(input);
    }
    document->SelectPage(0);
    ComPtr<IDispatch> page;
    document->GetCurrentPage(&page);
    markups->AttachPage(input, info, page);
    if (!markupList) {
      // The XML is loaded after the page has been attached. A failure is logged, and the
      // conversion goes on.
      const HRESULT hr = markups->LoadFileXML(Bstr(c.markupXml));
      if (FAILED(hr)) LogError(job.logPath, hr, LoadFailure("LoadFileXML", hr, c.markupXml));
    }
    markupsInUse = true;
  }

  ComPtr<IKwConverter> converter;
  if (SUCCEEDED(job.components.Create(PROGID_KWCONVERTER, &converter)) && converter) {
    if (markupsInUse) DrawMarkupsIntoPages(job, document, markups);
    const HRESULT hr =
        converter->VectorSaveTransform(Bstr(c.output), document, Bstr(WithoutQuotes(c.format)), unitsPerInch, 1.0, 0.0);
    LogError(job.logPath, hr, "VectorSaveTransform");
    converter = nullptr;
  }
  // Runs whenever the markup object exists, even if no markups were attached to the document.
  if (markups) markups->Close(input);
}

// Converts the markups without the drawing beneath them. A second document takes over only the
// geometry of the input, receives the markups of page 0 in its vector block, and is the one given
// to the converter.
void MarkupExport(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Markup Export");
  const CMyCommandLineInfo& c = job.commandLine;
  const Bstr input(c.input);
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("Open"))) return;

  ComPtr<IKwRED> markups;
  // Not fatal: without the markup object the second document is still converted, just with nothing
  // exported into it.
  if (FAILED(job.components.Create(CLSID_KwRED, &markups))) markups = nullptr;
  ComPtr<IKwDoc> exported;
  HRESULT hr = job.components.Create(CLSID_KwDoc, &exported);
  if (FAILED(hr) || !exported) return LogError(job.logPath, FAILED(hr) ? hr : E_POINTER, "ME:DcoCreate");

  double width = 0, height = 0, unitsPerInch = 0;
  document->GetGeometry(&width, &height, &unitsPerInch);
  // The same size and units as the input keep the markups at the position and scale they have on
  // the page.
  exported->SetGeometry(width, height, unitsPerInch);
  ComPtr<IDispatch> block;
  hr = exported->GetVectorBlock(&block);
  if (!block) {
    // This return bypasses the closing at the end of the function, so the second document is
    // closed here.
    exported->Close();
    return LogError(job.logPath, FAILED(hr) ? hr : E_POINTER, "ME:InvalidDoc");
  }

  if (markups) {
    markups->SetDocument(input);
    // The list and the XML file are independent here and are loaded one after the other. A failure
    // of either is logged and does not stop the export.
    if (!c.markupFile.empty()) {
      hr = markups->OpenFileList(Bstr(c.markupFile), input);
      if (FAILED(hr)) LogError(job.logPath, hr, LoadFailure("OpenFileList", hr, c.markupFile));
    }
    if (!c.markupXml.empty()) {
      hr = markups->LoadFileXML(Bstr(c.markupXml));
      if (FAILED(hr)) LogError(job.logPath, hr, LoadFailure("LoadFileXML", hr, c.markupXml));
    }
    document->SelectPage(0);
    Bstr info;
    LONG flags = 0, docType = 0;
    document->GetDocumentInfo(&info, &flags, &docType);
    ComPtr<IDispatch> page;
    document->GetCurrentPage(&page);
    markups->AttachPage(input, info, page);
    markups->SetMarkupFlag(0);
    markups->ExportToVectorBlock(block);
  }

  ComPtr<IKwConverter> converter;
  if (SUCCEEDED(job.components.Create(PROGID_KWCONVERTER, &converter)) && converter) {
    double units = c.unitsPerInch;
    // The fallback resolution comes from the input document, not from the exported one. The paper
    // size plays no part in this job.
    if (units == 0.0) {
      LONG documentUnits = 0;
      document->GetUnitsPerInch(&documentUnits);
      units = documentUnits;
    }
    converter->VectorSaveTransform(Bstr(c.output), exported, Bstr(WithoutQuotes(c.format)), units, 1.0, 0.0);
    converter = nullptr;
  }
  exported->Close();
  exported = nullptr;
  if (markups) markups->Close(input);
}

// Writes the markups of the list to the output as a markup file. The document is opened only to
// supply its information and page 0 to the markup object; no converter is created, so the format
// and resolution have no effect.
void MarkupConvert(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Markup Convert");
  const CMyCommandLineInfo& c = job.commandLine;
  const Bstr input(c.input);
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("Open, Filename = " + c.input))) return;
  ComPtr<IKwRED> markups;
  if (FAILED(job.components.Create(CLSID_KwRED, &markups)) || !markups) return;
  document->SelectPage(0);
  Bstr info;
  LONG flags = 1, docType = 0;
  document->GetDocumentInfo(&info, &flags, &docType);
  markups->OpenFileList(Bstr(c.markupFile), input);
  // Selected again so that GetCurrentPage below returns page 0 even if opening the list has moved
  // the selection.
  document->SelectPage(0);
  ComPtr<IDispatch> page;
  document->GetCurrentPage(&page);
  markups->AttachPage(input, info, page);
  markups->SaveMarkupFile(Bstr(c.output));
  markups->Close(input);
}

// Each row ties a job number to its function; a conversion job without a row here is not offered
// by ConversionJobs.
constexpr JobEntry kJobs[] = {
    {kJobConvert, Convert},
    {kJobMarkupExport, MarkupExport},
    {kJobMarkupConvert, MarkupConvert},
};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const JobEntry> ConversionJobs() { return kJobs; }

}  // namespace kw::pageworker
