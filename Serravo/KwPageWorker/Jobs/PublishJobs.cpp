// Jobs 1, 2, 6 and 12: page files, the cross-reference list, the web publication and the print
// images of a document.
#include <algorithm>
#include <string>

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/System/AtomicFile.h"
#include "Serravo/KwPageWorker/DocumentSink.h"
#include "Serravo/KwPageWorker/Jobs/ConverterFrame.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Common/PageFile.h"
#include "Serravo/Shared/RunThreads.h"

namespace kw::pageworker {
namespace {

// The folders of a ";"-separated list, blanks around each trimmed, empty ones left out.
void AppendFolders(std::string_view list, std::vector<std::string>& folders) {
  while (!list.empty()) {
    // For the last folder find gives npos, and substr then takes the whole rest. The list " a ;
    // ;b" yields "a" and "b".
    const std::size_t end = list.find(';');
    std::string_view folder = list.substr(0, end);
    while (!folder.empty() && (folder.front() == ' ' || folder.front() == '\t')) folder.remove_prefix(1);
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.remove_suffix(1);
    if (!folder.empty()) folders.emplace_back(folder);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
}

// Detaches the sink on every way out of the web publish job.
class SinkScope {
 public:
  explicit SinkScope(CKwDocumentSink* sink) : sink_(sink) {}
  // The sink may be null, when it could not be made or attached to the document.
  ~SinkScope() {
    if (sink_ != nullptr) sink_->Unadvise();
  }
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

 private:
  CKwDocumentSink* sink_;
};

// A page the request names that the document does not have (pages counted from 1).
void LogMissingPage(const JobContext& job, LONG page, LONG count) {
  LogFailure(job.logPath,
             "Publish: page " + std::to_string(page + 1) + " of " + std::to_string(count) + " does not exist");
}

// Takes one of three ways: the whole document in one call, the one requested page when the page
// count is known, or each page in turn when it first has to be found out. The frame closes the
// document on each return.
void Publish(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Publish");
  const CMyCommandLineInfo& c = job.commandLine;
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("KwDoc->Open"))) return;
  IKwConverter* converter = frame.CreateConverter("CoCreateInstance(" PROGID_KWCONVERTER ")");
  if (converter == nullptr) return;

  const WorkerSettings& s = job.settings;
  // Page and layout both at -1 ask for the whole document; other values name a page counted from
  // 0.
  if (c.page == -1 && c.layout == -1) {
    const HRESULT hr =
        converter->Publish(Bstr(c.output), document, s.createThumbnails, s.thumbnailWidth, s.thumbnailHeight, 0.0);
    LogFailureReason(job.logPath, hr, "Publish");
  } else {
    LONG count = -1;
    document->GetPageCount(&count);
    if (count >= 0) {
      if (c.page >= count) return LogMissingPage(job, c.page, count);
      // The thumbnail goes with the first page of layout 0, so a request for another page passes 0
      // and makes none.
      const LONG thumbnail = c.layout == 0 && c.page == 0 ? s.createThumbnails : 0;
      const HRESULT hr = converter->PublishPage(Bstr(c.output), document, c.layout, c.page, 0, Bstr(""), thumbnail,
                                                s.thumbnailWidth, s.thumbnailHeight, 0.0);
      LogFailureReason(job.logPath, hr, "Publish: page " + std::to_string(c.page + 1));
    } else if (CountPages(job, document, count)) {
      // The page count was not known: every page goes into the cache folder.
      if (!c.uploadName.empty()) document->SetSourceName(Bstr(c.uploadName));
      for (LONG index = 0; index < count; ++index) {
        const LONG thumbnail = index == 0 ? s.createThumbnails : 0;
        // These pages go to paths built from the cache folder and the index, not to /o, and are
        // published under layout 0.
        const std::string pageFile = PageFilePath(c.cacheFolder, 0, index);
        converter->PublishPage(Bstr(pageFile), document, 0, index, 0, Bstr(""), thumbnail, s.thumbnailWidth,
                               s.thumbnailHeight, 0.0);
      }
      // Checked after the loop, so the pages that do exist are published even when the requested
      // one is missing.
      if (c.page >= count) LogMissingPage(job, c.page, count);
    }
  }
}

void ExtractXrefs(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Extract Xrefs");
  // No ConverterFrame here, as no converter is needed: a failed open returns at once, and the
  // other paths run down to the Close at the end.
  if (FAILED(document->OpenForXrefs(Bstr(job.commandLine.input), kOpenForXrefsList))) return;
  if (Result<AtomicFile> list = AtomicFile::Create(job.commandLine.xrefList)) {
    LONG count = 0;
    document->GetXrefCount(&count);
    // A negative count becomes 0, so the list then reads "OK:0" with no paths after it.
    count = std::max<LONG>(count, 0);
    // Two references a.dwg and b.dwg give "OK:2", "a.dwg" and "b.dwg", each line ended by CR LF.
    std::string text = "OK:" + std::to_string(count) + "\r\n";
    for (LONG index = 0; index < count; ++index) {
      Bstr path;
      document->GetXref(index, &path);
      text += path.ToUtf8() + "\r\n";
    }
    Result<void> written = list->Write(text);
    // Commit runs only after a successful write, and one check below reports the failure of either
    // step.
    if (written) written = list->Commit();
    if (!written) LogError(job.logPath, E_FAIL, "Extract Xrefs: " + written.error().message());
  } else {
    LogError(job.logPath, E_FAIL, "Extract Xrefs: " + list.error().message());
  }
  document->Close();
}

void WebPublish(JobContext& job, IKwDoc* document) {
  const CMyCommandLineInfo& c = job.commandLine;
  WorkerSettings& s = job.settings;

  // Declared before the sink because the sink is given a pointer to it, so it must be destroyed
  // later.
  XrefFetch fetch;
  ComPtr<CKwDocumentSink> sink = MakeComObject<CKwDocumentSink>();
  // Without a sink the job still publishes, just with no fetch settings for references.
  if (sink && !sink->Advise(document)) sink = nullptr;
  // A URL on the command line replaces the configured one in the run's settings, before the fetch
  // copies it.
  if (!c.xrefUrl.empty()) s.xrefUrl = c.xrefUrl;
  if (sink) {
    fetch.cacheFolder = c.cacheFolder;
    fetch.xrefUrl = s.xrefUrl;
    fetch.authHeader = s.authHeader;
    fetch.copyXrefs = s.copyXrefs != 0;
    // The input's own folder comes first in the list, ahead of the two configured folder lists.
    fetch.copyFolders.push_back(DirectoryOfPathA(c.input));
    AppendFolders(s.acadXrefs, fetch.copyFolders);
    AppendFolders(s.msXrefs, fetch.copyFolders);
    fetch.whiteListing = s.enableWhiteListing != 0;
    fetch.urlWhiteList = s.urlWhiteList;
    fetch.account = job.account;
    fetch.protectedFiles = {c.input, c.output};
    fetch.logPath = job.logPath;
    sink->SetFetch(&fetch);
  }
  // Its place matters: locals are destroyed in reverse order, so the frame closes the document
  // first, then the sink is detached, and fetch goes last.
  const SinkScope sinkScope(sink.Get());
  ConverterFrame frame(job, document);

  LogLine(job.logPath, "Web Publish Started");
  const HRESULT opened = frame.Open("Open");
  LogLine(job.logPath, "File opened: " + c.input);
  if (FAILED(opened)) return;

  LONG count = 0;
  document->GetPageCount(&count);
  // Loads each page once and returns to the first before converting. A single page, or a negative
  // count for an unknown number, skips this.
  if (count > 1) {
    for (LONG index = 0; index < count; ++index) document->SelectPage(index);
    document->SelectPage(0);
  }

  IKwConverter* converter = frame.CreateConverter("IKwConverter");
  if (converter == nullptr) return;
  converter->SetLoadAs3D(s.loadAs3D);
  // The embed setting adds its flag when on, the other two add theirs when off. With embedding
  // off, thumbnails 0 and print images 1, the result is kWebPublishNoThumbnails alone.
  LONG flags = 0;
  if (s.embedAllImages != 0) flags |= kWebPublishEmbedAllImages;
  if (s.createThumbnails == 0) flags |= kWebPublishNoThumbnails;
  if (s.createPrintImages == 0) flags |= kWebPublishNoPrintImages;
  // A setting of 0 leaves the converter's own limit untouched.
  if (s.maxEmbeddedSize != 0) converter->SetMaxEmbeddedSize(s.maxEmbeddedSize);
  converter->SetThreads(RunThreads());
  // Thumbnails are given one size, the larger side: 200 x 150 passes 200.
  converter->SetImageSizes(s.largeImageSize, s.smallImageSize, std::max(s.thumbnailWidth, s.thumbnailHeight));
  const HRESULT hr = converter->WebPublish(Bstr(c.output), document, flags, Bstr(c.publishFolder));
  LogFailureReason(job.logPath, hr, "WEB Publish");
}

void PublishPrintImages(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Publish Print Images");
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("Open"))) return;
  IKwConverter* converter = frame.CreateConverter("IKwConverter");
  if (converter == nullptr) return;
  // The converter gets its thread count before the call that does the work, as in WebPublish.
  converter->SetThreads(RunThreads());
  const HRESULT hr = converter->WebPublishPrintImages(Bstr(job.commandLine.input), document);
  LogError(job.logPath, hr, "WEB Publish Print Images");
}

constexpr JobEntry kJobs[] = {
    {kJobPublish, Publish},
    {kJobExtractXrefs, ExtractXrefs},
    {kJobWebPublish, WebPublish},
    {kJobPublishPrintImages, PublishPrintImages},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const JobEntry> PublishJobs() { return kJobs; }

}  // namespace kw::pageworker
