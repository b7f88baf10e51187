// The document roads: a page of a document from the cache (FileStreamPage, FileCache), a whole
// document converted into one page file (StreamWholeDocument, FileStream) and a document's stored
// source as it lies in the cache (FileStreamDocument). Each fetches the source when the cache
// lacks it and runs the cache processor when the page file is missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "Common/Paths.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/FileAccess.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/KwHttpGate/SourceFetch.h"
#include "Serravo/Shared/PageWorkerRun.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Serravo/Shared/WhiteLists.h"

namespace {

using kw::CacheEntry;
using kw::CacheIdKind;

constexpr const char* kPageFileContentType = "Content-Type: image/kwc";

// The switches of the publish runs of a page and of a whole document.
constexpr kw::RunSwitch kPageRunSwitches[] = {kw::RunSwitch::kInput,       kw::RunSwitch::kOutput,
                                              kw::RunSwitch::kSettingsFile, kw::RunSwitch::kCacheFolder,
                                              kw::RunSwitch::kLayout,      kw::RunSwitch::kPage,
                                              kw::RunSwitch::kUploadName};
constexpr kw::RunSwitch kDocumentRunSwitches[] = {kw::RunSwitch::kInput, kw::RunSwitch::kOutput,
                                                  kw::RunSwitch::kSettingsFile, kw::RunSwitch::kCacheFolder,
                                                  kw::RunSwitch::kUploadName};

// What the roads share of the extension for one request.
struct Road {
  const kw::GateSettings& settings;
  const kw::ModulePaths& paths;
  const kw::ErrorLog& log;
  kw::WorkerGate& gate;
};

// Counts a road as busy while it lives.
class BusyScope {
 public:
  explicit BusyScope(std::atomic<int>& count) : count_(count) { ++count_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() { --count_; }

 private:
  std::atomic<int>& count_;
};

std::string Formatted(const char* format, const std::string& text, long number) {
  const int size = std::snprintf(nullptr, 0, format, text.c_str(), number);
  std::string result(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(result.data(), result.size(), format, text.c_str(), number);
  result.resize(result.size() - 1);
  return result;
}

// The refusal of a reference that the white lists do not admit, when white listing is on.
std::optional<std::string> RefusalOf(const kw::GateSettings& settings, const std::string& reference) {
  if (settings.enableWhiteListing == 0 || kw::DocumentListAdmits(settings.whiteLists, reference)) return std::nullopt;
  return (kw::IsRemoteUrl(reference) ? "URL for given file is not whitelisted: "
                                     : "Folder for given file is not whitelisted: ") +
         kw::LowerAscii(reference);
}

// The cache id of a reference, by the first kind that gives a valid one, and its place in the
// cache. `upload`: the request names an uploaded file.
CacheEntry LocateDocument(const Road& road, const std::string& reference, bool upload) {
  const bool remote = kw::IsRemoteUrl(reference);
  kw::CacheId id;
  if (std::optional<std::string> given = kw::GivenCacheId(reference, remote)) {
    id = {std::move(*given), CacheIdKind::kGiven};
  } else if (remote) {
    id = {kw::ChecksumCacheId(reference), CacheIdKind::kRemote};
  } else if (std::optional<std::string> uploaded = upload ? kw::UploadCacheId(reference) : std::nullopt) {
    id = {std::move(*uploaded), CacheIdKind::kUpload};
  } else {
    const kw::Result<std::string> fileId = kw::CreateCacheIDFromUNC(
        reference, {road.settings.user, road.settings.domain, road.settings.password}, road.log);
    if (!fileId) {
      (void)road.log.Write("CreateCacheIDFromUNC failed, error code : " + std::to_string(fileId.error().value()));
    }
    id = {fileId && kw::IsValidCacheId(*fileId) ? *fileId : kw::ChecksumCacheId(reference), CacheIdKind::kFile};
  }
  return kw::MakeCacheEntry(road.settings.cacheFolder, std::move(id), reference, upload, remote);
}

// Fetches the source into the document's folder (made when missing). The failure's message
// (logged) when the fetch failed; a folder made for a fetch that failed is removed again, so that
// it never stands in the way of a later request.
std::optional<std::string> FetchIntoCache(const Road& road, const CacheEntry& entry, const std::string& reference) {
  const bool madeFolder = ::mkdir(entry.folder.c_str(), 0777) == 0;
  std::optional<std::string> failure = kw::FetchSource(reference, entry.storedSource, road.settings, road.log);
  if (failure && madeFolder) ::rmdir(entry.folder.c_str());
  return failure;
}

// Runs the cache processor for `job` with the run's own settings file, writing `switches` in that
// order, under the limits of the settings. The failure's message when the run could not be
// prepared; a run that fails is judged by its output.
std::optional<std::string> RunCacheProcessor(const Road& road, const std::string& reference, kw::PageWorkerRun job,
                                             std::span<const kw::RunSwitch> switches) {
  kw::Result<kw::RunSettingsFile> settingsFile = kw::RunSettingsFile::Create(road.paths.settingsFile);
  const kw::Result<void> ready = settingsFile ? kw::SetXrefsExtra(*settingsFile, road.settings, reference)
                                              : kw::Result<void>(settingsFile.error());
  if (!ready) return "Can't prepare the settings of the run : " + ready.error().message();

  job.settingsFile = settingsFile->path();
  kw::WorkerRun run;
  run.argv = kw::PageWorkerArguments(road.paths.pageWorker, job, switches);
  kw::ApplyStreamingLimits(run, road.settings);
  kw::RunWorker(run, road.gate, road.settings.maxProcesses, road.log);
  return std::nullopt;
}

}  // namespace

void CKwHttpGateExtension::ShowErrorPage(CHttpServerContext* pCtxt, std::string_view message, bool logged) {
  StartContent(pCtxt);
  WriteTitle(pCtxt);
  *pCtxt << kw::HtmlEscape(message);
  if (!logged) WriteErrorLog(message);
  EndContent(pCtxt);
}

namespace {

// A file of the cache opened for sending; errno values when it cannot be opened or is no regular
// file.
kw::Result<kw::UniqueFd> OpenCacheFile(const std::string& path) {
  kw::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return kw::LastError();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return kw::LastError();
  if (!S_ISREG(status.st_mode)) return std::errc::invalid_argument;
  return file;
}

// Sends an open file with the full reply head for a page file. 0 when it was sent (or when the
// request's origin is refused, which sends nothing); otherwise the host's error code.
long TransmitOpenFile(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const kw::UniqueFd& file) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return errno;
  const std::string head =
      server.BuildResponseHeader(pCtxt, kPageFileContentType, static_cast<std::size_t>(status.st_size));
  if (head.empty()) return 0;
  if (!pCtxt->TransmitFile(kw::FileHandle(file.get()), HSE_IO_SYNC, const_cast<char*>(head.data()),
                           static_cast<DWORD>(head.size()))) {
    return static_cast<long>(GetLastError());
  }
  pCtxt->m_bSendHeaders = FALSE;
  return 0;
}

long TransmitPageFile(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const std::string& path) {
  const kw::Result<kw::UniqueFd> file = OpenCacheFile(path);
  return file ? TransmitOpenFile(server, pCtxt, *file) : file.error().value();
}

// Sends a file that is already in the cache; a failure shows its page without logging it.
void SendCachedFile(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const std::string& path) {
  if (const long error = TransmitPageFile(server, pCtxt, path)) {
    server.ShowErrorPage(pCtxt, Formatted("TransmitFile failed. URL :  %s, Error code : %ld", path, error), true);
  }
}

// Sends what a cache processor run wrote (with cache-only, only checks that it is there). A
// missing or unsendable output is logged with the cache id and the reference, and shows its page.
void SendRunOutput(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const std::string& output,
                   bool cacheOnly, const std::string& cacheId, const std::string& reference) {
  const long error = cacheOnly ? (kw::FileExists(output) ? 0 : ENOENT) : TransmitPageFile(server, pCtxt, output);
  if (error == 0) return;
  const std::string message = Formatted("Can't Transmit : %s, Error code : %ld", output, error);
  server.WriteErrorLog(message);
  if (!cacheId.empty()) server.WriteErrorLog(cacheId);
  server.WriteErrorLog(reference);
  server.ShowErrorPage(pCtxt, message, true);
}

// Runs a document road for a reference: counted as busy, refused when the white lists do not
// admit the reference, and answered with "Exception Error" when something unexpected fails.
template <class Body>
void RunRoad(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const std::string& reference, Body body) {
  const BusyScope busy(server.BusyRuns());
  const std::shared_ptr<const kw::GateSettings> settings = server.Settings();
  const Road road{*settings, server.Paths(), server.ErrorLogFile(), server.WorkerRuns()};
  try {
    if (std::optional<std::string> refusal = RefusalOf(*settings, reference)) {
      server.ShowErrorPage(pCtxt, *refusal, false);
      return;
    }
    body(road);
  } catch (const std::exception&) {
    server.ShowErrorPage(pCtxt, "Exception Error", false);
  }
}

}  // namespace

void CKwHttpGateExtension::FileStreamPage(CHttpServerContext* pCtxt, const std::string& reference, int layout, int page,
                                          const std::string&, const std::string&, bool cacheOnly,
                                          const std::string& uploadName) {
  RunRoad(*this, pCtxt, reference, [&](const Road& road) {
    const CacheEntry entry = LocateDocument(road, reference, uploadName.size() > 1);
    const bool remote = entry.cacheId.kind == CacheIdKind::kRemote;
    // A remote document is fetched and rebuilt by every request: its lock is held to the end.
    kw::DocumentLocks::Hold hold = m_documentLocks.Lock(entry.folder);
    const bool fetch = remote || !kw::FileExists(entry.storedSource);
    if (fetch) {
      if (std::optional<std::string> failed = FetchIntoCache(road, entry, reference)) {
        return ShowErrorPage(pCtxt, *failed, true);
      }
    }
    // A fresh office source is converted; so is one whose conversion failed before.
    if (fetch || !kw::FileExists(kw::OfficePdfOf(entry.storedSource))) {
      kw::ConvertOfficeSource(m_paths, road.settings, road.gate, road.log, entry.storedSource);
    }
    const std::string pageFile = kw::PageFilePath(entry.folder, layout, page);
    if (!remote) {
      hold.Release();
      if (kw::FileExists(pageFile)) {
        if (!cacheOnly) SendCachedFile(*this, pCtxt, pageFile);
        return;
      }
    }
    kw::PageWorkerRun job;
    job.input = kw::WorkerInputFor(m_paths, entry.storedSource);
    job.output = pageFile;
    job.cacheFolder = entry.folder;
    job.layout = layout;
    job.page = page;
    job.uploadName = uploadName;
    if (std::optional<std::string> failed = RunCacheProcessor(road, reference, job, kPageRunSwitches)) {
      return ShowErrorPage(pCtxt, *failed, false);
    }
    SendRunOutput(*this, pCtxt, pageFile, cacheOnly, entry.cacheId.id, reference);
  });
}

void CKwHttpGateExtension::FileCache(CHttpServerContext* pCtxt, const std::string& reference,
                                     const std::string& cacheId) {
  const std::string withId = cacheId.empty() ? reference : reference + "?cacheid=" + cacheId;
  if (Settings()->pageMode != 0) {
    FileStreamPage(pCtxt, withId, -1, -1, {}, {}, true, reference);
  } else {
    StreamWholeDocument(pCtxt, withId, {}, {}, true, reference);
  }
}

void CKwHttpGateExtension::FileStream(CHttpServerContext* pCtxt, const std::string&, const std::string& reference) {
  StreamWholeDocument(pCtxt, reference, {}, {}, false, {});
}

void CKwHttpGateExtension::StreamWholeDocument(CHttpServerContext* pCtxt, const std::string& reference,
                                               const std::string& cookieUrl, const std::string& cookie,
                                               bool cacheOnly, const std::string& uploadName) {
  RunRoad(*this, pCtxt, reference, [&](const Road& road) {
    const bool remote = kw::IsRemoteUrl(reference);
    const std::optional<std::string> givenId = remote ? kw::GivenCacheId(reference, true) : std::nullopt;
    std::string output;
    if (givenId) {
      output = kw::JoinPathA(road.settings.cacheFolder, *givenId + ".kwc");
      if (kw::FileExists(output)) {
        if (!cacheOnly) SendCachedFile(*this, pCtxt, output);
        return;
      }
    } else {
      const std::string_view name = kw::FileNameOfPathA(reference);
      output = kw::JoinPathA(road.settings.cacheFolder, std::string(name.substr(0, name.find_first_of("?&"))) + ".kwc");
    }

    // The cache processor reads a local file in place; a URL or a share path is fetched first.
    kw::TempFile fetched;
    std::string input = reference;
    if (remote || kw::IsSharePath(reference)) {
      kw::Result<kw::TempFile> temp =
          kw::TempFile::Create(road.settings.cacheFolder, "kwv", kw::StoredSourceExtension(reference, remote));
      if (!temp) return ShowErrorPage(pCtxt, "Can't Open Temp File : " + road.settings.cacheFolder, false);
      fetched = std::move(*temp);
      fetched.Close();
      const kw::FetchOptions options{cookie.empty() ? "Vistagate" : "dozorizu", cookieUrl, cookie};
      if (std::optional<std::string> failed = kw::FetchSource(reference, fetched.path(), road.settings, road.log, options)) {
        return ShowErrorPage(pCtxt, *failed, true);
      }
      input = fetched.path();
    }
    if (remote || !kw::FileExists(output)) {
      kw::PageWorkerRun job;
      job.input = input;
      job.output = output;
      job.cacheFolder = road.settings.cacheFolder;
      job.uploadName = uploadName;
      if (std::optional<std::string> failed = RunCacheProcessor(road, reference, job, kDocumentRunSwitches)) {
        return ShowErrorPage(pCtxt, *failed, false);
      }
    }
    SendRunOutput(*this, pCtxt, output, cacheOnly, {}, reference);
  });
}

void CKwHttpGateExtension::FileStreamDocument(CHttpServerContext* pCtxt, const std::string& reference,
                                              const std::string&, const std::string&, const std::string& uploadName) {
  RunRoad(*this, pCtxt, reference, [&](const Road& road) {
    const CacheEntry entry = LocateDocument(road, reference, uploadName.size() > 1);
    kw::DocumentLocks::Hold hold = m_documentLocks.Lock(entry.folder);
    if (entry.cacheId.kind == CacheIdKind::kRemote || !kw::FileExists(entry.storedSource)) {
      if (std::optional<std::string> failed = FetchIntoCache(road, entry, reference)) {
        return ShowErrorPage(pCtxt, *failed, true);
      }
    }
    const std::string path = kw::WorkerInputFor(m_paths, entry.storedSource);
    if (!kw::FileExists(path)) return ShowErrorPage(pCtxt, "Can't Stream Original File \"" + path + "\"", false);
    const kw::Result<kw::UniqueFd> file = OpenCacheFile(path);
    hold.Release();
    if (!file) return ShowErrorPage(pCtxt, "Can't Open cached file \"" + path + "\"", false);
    if (const long error = TransmitOpenFile(*this, pCtxt, *file)) {
      ShowErrorPage(pCtxt, Formatted("TransmitFile failed. URL :  %s, Error code : %ld", path, error), true);
    }
  });
}
