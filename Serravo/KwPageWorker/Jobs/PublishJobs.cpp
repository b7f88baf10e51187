// Jobs 1, 2, 6 and 12: page files, the cross-reference list, the web publication and the print
// images of a document.
#include <algorithm>
#include <string>

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/System/AtomicFile.h"
#include "Serravo/KwPageWorker/App.h"
#include "Serravo/KwPageWorker/DocumentSink.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

// Web publish flags.
constexpr LONG kEmbedAllImages = 0x20;
constexpr LONG kNoThumbnails = 0x4;
constexpr LONG kNoPrintImages = 0x40;

// The folders of a ";"-separated list, blanks around each trimmed, empty ones left out.
void AppendFolders(std::string_view list, std::vector<std::string>& folders) {
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    std::string_view folder = list.substr(0, end);
    while (!folder.empty() && (folder.front() == ' ' || folder.front() == '\t')) folder.remove_prefix(1);
    while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.remove_suffix(1);
    if (!folder.empty()) folders.emplace_back(folder);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
}

// Closes the document and detaches the sink on every way out of the web publish job.
class WebPublishScope {
 public:
  WebPublishScope(IKwDoc* document, CKwDocumentSink* sink) : document_(document), sink_(sink) {}
  ~WebPublishScope() {
    if (opened) document_->Close();
    if (sink_ != nullptr) sink_->Unadvise();
  }
  WebPublishScope(const WebPublishScope&) = delete;
  WebPublishScope& operator=(const WebPublishScope&) = delete;

  bool opened = false;

 private:
  IKwDoc* document_;
  CKwDocumentSink* sink_;
};

}  // namespace

std::string CMyApp::PageFileName(LONG page) const {
  return JoinPathA(commandLine_.cacheFolder, "1_" + std::to_string(page + 1) + ".kwc");
}

bool CMyApp::CountPages(IKwDoc* document, LONG& count) {
  HRESULT hr = document->GetPageCount(&count);
  for (LONG index = 0; SUCCEEDED(hr) && count < 0; ++index) {
    // A page past the last one fails to load, which makes the count known.
    const HRESULT loaded = document->SelectPage(index);
    hr = document->GetPageCount(&count);
    if (SUCCEEDED(hr) && count < 0 && FAILED(loaded)) hr = loaded;
  }
  if (count >= 0) return true;
  LogError(logPath_, FAILED(hr) ? hr : E_FAIL, "SelectPage");
  return false;
}

void CMyApp::Publish(IKwDoc* document) {
  LogLine(logPath_, "Publish");
  const CMyCommandLineInfo& c = commandLine_;
  HRESULT hr = document->Open(Bstr(c.input));
  LogError(logPath_, hr, "KwDoc->Open");
  if (FAILED(hr)) return;
  ComPtr<IKwConverter> converter;
  hr = components_.Create("KwConvertCom.KwConverter", &converter);
  LogError(logPath_, hr, "CoCreateInstance(KwConvertCom.KwConverter)");
  if (FAILED(hr) || !converter) return;

  const WorkerSettings& s = settings_;
  converter->SetPublishFlag(1);
  if (c.page == -1 && c.layout == -1) {
    hr = converter->Publish(Bstr(c.output), document, s.createThumbnails, s.thumbnailWidth, s.thumbnailHeight, 0.0);
    LogError(logPath_, hr, "Publish");
  } else {
    LONG count = -1;
    document->GetPageCount(&count);
    if (count >= 0) {
      const LONG thumbnail = c.layout == 0 && c.page == 0 ? s.createThumbnails : 0;
      converter->PublishPage(Bstr(c.output), document, c.layout, c.page, 0, Bstr(""), thumbnail,
                             s.thumbnailWidth, s.thumbnailHeight, 0.0);
    } else if (CountPages(document, count)) {
      // The page count was not known: every page goes into the cache folder.
      if (!c.uploadName.empty()) document->SetSourceName(Bstr(c.uploadName));
      for (LONG index = 0; index < count; ++index) {
        const LONG thumbnail = index == 0 ? s.createThumbnails : 0;
        converter->PublishPage(Bstr(PageFileName(index)), document, 0, index, 0, Bstr(""), thumbnail,
                               s.thumbnailWidth, s.thumbnailHeight, 0.0);
      }
    }
  }
  converter = nullptr;
  document->Close();
}

void CMyApp::ExtractXrefs(IKwDoc* document) {
  LogLine(logPath_, "Extract Xrefs");
  if (FAILED(document->OpenForXrefs(Bstr(commandLine_.input), 2))) return;
  if (Result<AtomicFile> list = AtomicFile::Create(commandLine_.xrefList)) {
    LONG count = 0;
    document->GetXrefCount(&count);
    count = std::max<LONG>(count, 0);
    std::string text = "OK:" + std::to_string(count) + "\r\n";
    for (LONG index = 0; index < count; ++index) {
      Bstr path;
      document->GetXref(index, &path);
      text += path.ToUtf8() + "\r\n";
    }
    Result<void> written = list->Write(text);
    if (written) written = list->Commit();
    if (!written) LogError(logPath_, E_FAIL, "Extract Xrefs: " + written.error().message());
  } else {
    LogError(logPath_, E_FAIL, "Extract Xrefs: " + list.error().message());
  }
  document->Close();
}

void CMyApp::WebPublish(IKwDoc* document) {
  const CMyCommandLineInfo& c = commandLine_;
  WorkerSettings& s = settings_;

  XrefFetch fetch;
  ComPtr<CKwDocumentSink> sink = MakeComObject<CKwDocumentSink>();
  if (sink && !sink->Advise(document)) sink = nullptr;
  if (!c.xrefUrl.empty()) s.xrefUrl = c.xrefUrl;
  if (sink) {
    fetch.cacheFolder = c.cacheFolder;
    fetch.xrefUrl = s.xrefUrl;
    fetch.authHeader = s.authHeader;
    fetch.copyXrefs = s.copyXrefs != 0;
    fetch.copyFolders.push_back(DirectoryOfPathA(c.input));
    AppendFolders(s.acadXrefs, fetch.copyFolders);
    AppendFolders(s.msXrefs, fetch.copyFolders);
    fetch.whiteListing = s.enableWhiteListing != 0;
    fetch.urlWhiteList = s.urlWhiteList;
    fetch.account = account_ ? &*account_ : nullptr;
    fetch.protectedFiles = {c.input, c.output};
    fetch.logPath = logPath_;
    sink->SetFetch(&fetch);
  }
  WebPublishScope scope(document, sink.Get());

  LogLine(logPath_, "Web Publish Started");
  HRESULT hr = document->Open(Bstr(c.input));
  LogError(logPath_, hr, "Open");
  LogLine(logPath_, "File opened: " + c.input);
  if (FAILED(hr)) return;
  scope.opened = true;

  LONG count = 0;
  document->GetPageCount(&count);
  if (count > 1) {
    for (LONG index = 0; index < count; ++index) document->SelectPage(index);
    document->SelectPage(0);
  }

  ComPtr<IKwConverter> converter;
  hr = components_.Create("KwConvertCom.KwConverter", &converter);
  if (FAILED(hr) || !converter) {
    LogError(logPath_, FAILED(hr) ? hr : E_POINTER, "IKwConverter");
    return;
  }
  converter->SetPublishFlag(1);
  converter->SetLoadAs3D(s.loadAs3D);
  LONG flags = 0;
  if (s.embedAllImages != 0) flags |= kEmbedAllImages;
  if (s.createThumbnails == 0) flags |= kNoThumbnails;
  if (s.createPrintImages == 0) flags |= kNoPrintImages;
  if (s.maxEmbeddedSize != 0) converter->SetMaxEmbeddedSize(s.maxEmbeddedSize);
  converter->SetImageSizes(s.largeImageSize, s.smallImageSize, std::max(s.thumbnailWidth, s.thumbnailHeight));
  hr = converter->WebPublish(Bstr(c.output), document, flags, Bstr(c.publishFolder));
  LogError(logPath_, hr, "WEB Publish");
}

void CMyApp::PublishPrintImages(IKwDoc* document) {
  LogLine(logPath_, "Publish Print Images");
  const std::string& input = commandLine_.input;
  HRESULT hr = document->Open(Bstr(input));
  LogError(logPath_, hr, "Open");
  if (FAILED(hr)) return;
  ComPtr<IKwConverter> converter;
  hr = components_.Create("KwConvertCom.KwConverter", &converter);
  if (FAILED(hr) || !converter) {
    LogError(logPath_, FAILED(hr) ? hr : E_POINTER, "IKwConverter");
    document->Close();
    return;
  }
  converter->SetPublishFlag(1);
  hr = converter->WebPublishPrintImages(Bstr(input), document);
  LogError(logPath_, hr, "WEB Publish Print Images");
  converter = nullptr;
  document->Close();
}

}  // namespace kw::pageworker
