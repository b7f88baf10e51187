#include "Serravo/KwHttpGate/Roads/Road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/FileAccess.h"
#include "Serravo/KwHttpGate/PasswordFolders.h"
#include "Serravo/KwHttpGate/Roads/ProtectedFiles.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/KwHttpGate/SourceFetch.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/RunReasons.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {
namespace {

// How often a cache processor run's time and working set are checked. The original polls without
// pause; the wait here sleeps between checks and wakes at once when the run ends, so a short
// pause costs nothing and lets no quick run outgrow its limits unchecked.
constexpr std::chrono::milliseconds kCacheProcessorPoll{10};

// The record of the document a document folder's source was fetched from.
constexpr std::string_view kSourceRecord = ".source";
constexpr std::size_t kMaxSourceRecordBytes = 64 * 1024;

bool RecordSays(const std::string& record, const DocumentReference& reference) {
  const Result<std::string> recorded = ReadFile(record, kMaxSourceRecordBytes);
  return recorded && *recorded == SourceOf(reference);
}

Outcome WriteRecord(const Road& road, const std::string& record, const DocumentReference& reference) {
  if (const Result<void> written = WriteFileAtomically(record, SourceOf(reference)); !written) {
    const std::string message = "Can't write " + record + " : " + written.error().message();
    (void)road.log.Write(message);
    return Failure{message};
  }
  return {};
}

std::string WholeDocumentRecord(const std::string& file) {
  return DirectoryOfPathA(file) + "." + std::string(FileNameOfPathA(file)) + ".source";
}

// Empties a document folder of what was made there from its source: its record first, so that
// nothing left is taken for made from any document; then every file but the clients' markups,
// and the folders of protected publications.
Outcome ClearDocumentFolder(const CacheEntry& entry) {
  if (const Outcome removed = RemoveOlderOutput(JoinPathA(entry.folder, kSourceRecord)); !removed) return removed;
  std::error_code error;
  for (std::filesystem::directory_iterator it(entry.folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code failed;
    const std::filesystem::file_status status = it->symlink_status(failed);
    if (std::filesystem::is_directory(status)) {
      if (PasswordFolders::IsFolderName(name)) std::filesystem::remove_all(it->path(), failed);
    } else if (!IsMarkupFileName(name)) {
      std::filesystem::remove(it->path(), failed);
    }
    if (failed) return Failure{"Can't remove " + it->path().string() + " : " + failed.message()};
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return Failure{"Can't read the folder " + entry.folder + " : " + error.message()};
  }
  return {};
}

std::string Formatted(const char* format, const std::string& text, long number) {
  const int size = std::snprintf(nullptr, 0, format, text.c_str(), number);
  std::string result(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(result.data(), result.size(), format, text.c_str(), number);
  result.resize(result.size() - 1);
  return result;
}

}  // namespace

Outcome AdmitReference(const Road& road, const DocumentReference& reference) {
  if (reference.IsLocalFile() && IsProtectedFile(road.paths, reference.text)) {
    return Failure{"The given file may not be read: " + reference.text};
  }
  if (road.settings.enableWhiteListing == 0) return {};
  const WhiteLists& lists = road.settings.whiteLists;
  if (reference.IsUrl() ? UrlListAdmits(lists.urls, reference.text) : FolderListAdmits(lists.folders, reference.text)) {
    return {};
  }
  return Failure{
      (reference.IsUrl() ? "URL for given file is not whitelisted: " : "Folder for given file is not whitelisted: ") +
      LowerAscii(reference.text)};
}

Outcome AdmitCacheFile(const Road& road, const std::string& path) {
  if (ResolveFullPathInside(road.settings.cacheFolder, path)) return {};
  return Failure{"The file is outside the cache folder: " + path};
}

Outcome CheckDocumentFolder(const CacheEntry& entry) {
  struct stat status {};
  if (::lstat(entry.folder.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return {};
  return Failure{"The document's cache folder is not a folder: " + entry.folder};
}

std::string WholeDocumentFile(const GateSettings& settings, const DocumentReference& reference) {
  std::string name;
  if (reference.IsUrl() && reference.givenId) {
    name = *reference.givenId;
  } else if (!settings.uploadFolder.empty() && ResolveFullPathInside(settings.uploadFolder, reference.text)) {
    name = FileNameOfPathA(reference.text);
  } else {
    name = ChecksumCacheId(reference.text);
  }
  return JoinPathA(settings.cacheFolder, pagefile::WholeDocumentName(name));
}

CacheId PageCacheId(const Road& road, const DocumentReference& reference) {
  if (reference.givenId) return {*reference.givenId, CacheIdKind::kGiven};
  if (reference.IsUrl()) return {ChecksumCacheId(reference.text), CacheIdKind::kRemote};
  if (reference.kind == ReferenceKind::kUpload) {
    if (std::optional<std::string> uploaded = UploadCacheId(reference.text))
      return {std::move(*uploaded), CacheIdKind::kUpload};
  }
  return {FileCacheIdOf(road, reference).value_or(ChecksumCacheId(reference.text)), CacheIdKind::kFile};
}

CacheEntry CacheEntryOf(const Road& road, const DocumentReference& reference) {
  return MakeCacheEntry(road.settings.cacheFolder, reference.cacheId.id, reference.extension,
                        reference.kind == ReferenceKind::kUpload);
}

std::optional<std::string> FileCacheIdOf(const Road& road, const DocumentReference& reference) {
  Result<std::string> fileId = std::string();
  if (reference.IsShare()) {
    fileId = CreateCacheIDFromUNC(reference.text, {road.settings.user, road.settings.domain, road.settings.password},
                                  road.log);
  } else {
    fileId = LocalFileCacheId(reference.text);
  }
  if (!fileId) {
    (void)road.log.Write("CreateCacheIDFromUNC failed, error code : " + std::to_string(fileId.error().value()));
    return std::nullopt;
  }
  if (!IsValidCacheId(*fileId)) return std::nullopt;
  return *fileId;
}

bool IsMarkupFileName(std::string_view name) {
  constexpr std::string_view kExtension = ".kwml";
  return name.size() > kExtension.size() &&
         EqualsIgnoringCase(name.substr(name.size() - kExtension.size()), kExtension);
}

bool EntryMadeFrom(const CacheEntry& entry, const DocumentReference& reference) {
  return RecordSays(JoinPathA(entry.folder, kSourceRecord), reference);
}

Outcome FetchIntoCache(const Road& road, const CacheEntry& entry, const DocumentReference& reference,
                       FetchOptions options, long* httpStatus) {
  const bool madeFolder = ::mkdir(entry.folder.c_str(), 0777) == 0;
  if (!madeFolder && !EntryMadeFrom(entry, reference)) {
    if (const Outcome cleared = ClearDocumentFolder(entry); !cleared) {
      (void)road.log.Write(cleared.message());
      return cleared;
    }
  }
  options.serverPort = road.serverPort;
  Outcome fetched = FetchSource(reference, entry.storedSource, road.settings, road.log, options, httpStatus);
  if (!fetched && madeFolder) ::rmdir(entry.folder.c_str());
  if (!fetched) return fetched;
  return WriteRecord(road, JoinPathA(entry.folder, kSourceRecord), reference);
}

bool WholeDocumentMadeFrom(const std::string& file, const DocumentReference& reference) {
  return RecordSays(WholeDocumentRecord(file), reference);
}

WholeDocumentUse UseWholeDocument(DocumentLocks& locks, const std::string& file, const DocumentReference& reference,
                                  Waiter& waiter) {
  WholeDocumentUse use{locks.Share(file, SourceOf(reference), waiter)};
  use.madeFrom = use.hold && WholeDocumentMadeFrom(file, reference);
  return use;
}

Outcome RemoveWholeDocument(const std::string& file) {
  if (const Outcome removed = RemoveOlderOutput(WholeDocumentRecord(file)); !removed) return removed;
  return RemoveOlderOutput(file);
}

Outcome RecordWholeDocumentSource(const Road& road, const std::string& file, const DocumentReference& reference) {
  return WriteRecord(road, WholeDocumentRecord(file), reference);
}

Outcome FetchLocalInput(const Road& road, const DocumentReference& reference, const FetchOptions& options,
                        LocalInput& input) {
  if (reference.IsLocalFile()) {
    input.path = reference.text;
    return {};
  }
  Result<TempFile> copy = TempFile::Create(road.settings.cacheFolder, "kwv", reference.extension);
  if (!copy) {
    const std::string message = "Can't Open Temp File : " + road.settings.cacheFolder;
    (void)road.log.Write(message);
    return Failure{message};
  }
  copy->Close();
  if (Outcome fetched = FetchSource(reference, copy->path(), road.settings, road.log, options); !fetched)
    return fetched;
  input.path = copy->path();
  input.copy = std::move(*copy);
  return {};
}

Outcome FetchLocalInput(const Road& road, const DocumentReference& reference, LocalInput& input) {
  FetchOptions options;
  options.serverPort = road.serverPort;
  return FetchLocalInput(road, reference, options, input);
}

Outcome RunCacheProcessor(const Road& road, const std::string& reference, PageWorkerRun job, const RunExtras& extras) {
  Waiter& waiter = RoadWaiter(road);
  return road.gate.RunShared(job.output, waiter, [&]() -> Outcome {
    if (extras.existing == ExistingOutput::kKeep && FileExists(job.output)) return {};
    Result<RunSettingsFile> settingsFile = RunSettingsFile::Create(road.paths.settingsFile, road.settings);
    Result<void> ready = settingsFile ? Result<void>() : Result<void>(settingsFile.error());
    if (ready && extras.xrefsExtra) ready = SetXrefsExtra(*settingsFile, road.settings, reference);
    for (const RunSetting& setting : extras.settings) {
      if (ready) ready = settingsFile->Set(setting.setting, setting.value);
    }
    if (!ready) return Failure{"Can't prepare the settings of the run : " + ready.error().message()};

    job.settingsFile = settingsFile->path();
    // The run says why it failed in a file beside its settings copy, gone with it.
    const std::string reasons = DirectoryOfPathA(job.settingsFile) + "reasons";
    WorkerRun run;
    run.argv = PageWorkerArguments(road.paths.pageWorker, job);
    run.environment = {{kRunReasonsVariable, reasons}};
    run.pollInterval = kCacheProcessorPoll;
    // Every run waits its turn at the gate, whichever road asked for it, so that no client
    // starts more of them at once than the settings allow.
    run.gated = true;
    run.sharesProcessors = true;
    run.waiter = &waiter;
    run.priority = extras.priority;
    ApplyStreamingLimits(run, road.settings);
    const WorkerOutcome outcome = RunWorker(run, road.gate, road.settings.maxProcesses, road.log);
    if (outcome.waitEnded) return Failure{WaitEndMessage(waiter.Ended())};
    if (outcome.timedOut || outcome.memoryExceeded) RemoveAbandonedTemporaries(job.output);
    for (const std::string& reason : ReadRunReasons(reasons)) (void)road.log.Write("kwpageworker: " + reason);
    if (outcome.timedOut) return Failure{TimeLimitMessage(run.timeoutMs)};
    return {};
  });
}

Waiter& RoadWaiter(const Road& road) {
  // Without a place in a waiting room nor a client, a wait never ends early and records nothing.
  thread_local Waiter unbounded;
  return road.waiter != nullptr ? *road.waiter : unbounded;
}

Reply RoadReply(const Waiter& waiter, Reply reply) {
  if (waiter.Ended() != WaitEnd::kReady) return Reply::Busy();
  if (waiter.RunsStopped() > 0) return Reply::TimeLimitReached(waiter.StoppedLimitMs());
  return reply;
}

Outcome RemoveOlderOutput(const std::string& output) {
  if (const Result<bool> removed = RemoveIfExists(output); !removed) {
    return Failure{"Can't remove the older output " + output + " : " + removed.error().message()};
  }
  return {};
}

void SweepCacheTemporaries(const std::string& cacheFolder) {
  // The temporary input of a whole-document run: "kwv", six characters and the source's extension.
  const auto isTemporaryInput = [](std::string_view name) {
    return name.starts_with("kwv") && name.size() >= 9 && !name.ends_with(pagefile::kExtension) &&
           (name.size() == 9 || name[9] == '.');
  };
  const auto sweep = [](const std::filesystem::path& folder, const auto& alsoRemove) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (it->is_regular_file(ignored) && (IsAtomicTemporaryName(name) || alsoRemove(name))) {
        std::filesystem::remove(it->path(), ignored);
      }
    }
  };
  sweep(cacheFolder, isTemporaryInput);
  std::error_code error;
  for (std::filesystem::directory_iterator it(cacheFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      sweep(it->path(), [](std::string_view) { return false; });
  }
}

Result<UniqueFd> OpenCacheFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return LastError();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return LastError();
  if (!S_ISREG(status.st_mode)) return std::errc::invalid_argument;
  return file;
}

Result<Reply> CacheFileReply(const std::string& path, std::string_view contentType) {
  Result<UniqueFd> file = OpenCacheFile(path);
  if (!file) return file.error();
  return Reply::File(std::move(*file), path, contentType);
}

std::string CantTransmitMessage(const std::string& path, long error) {
  return Formatted("Can't Transmit : %s, Error code : %ld", path, error);
}

std::string LogUnsentOutput(const CKwHttpGateExtension& server, const std::string& output, long error,
                            const std::string& cacheId, const std::string& reference) {
  std::string message = CantTransmitMessage(output, error);
  server.WriteErrorLog(message);
  if (!cacheId.empty()) server.WriteErrorLog(cacheId);
  server.WriteErrorLog(reference);
  return message;
}

Reply CachedFileReply(const CKwHttpGateExtension& server, const std::string& path, std::string_view contentType) {
  Result<Reply> reply = CacheFileReply(path, contentType);
  if (reply) return std::move(*reply);
  return server.ErrorPage(Formatted("TransmitFile failed. URL :  %s, Error code : %ld", path, reply.error().value()),
                          true);
}

Reply RunOutputReply(const CKwHttpGateExtension& server, const std::string& output, bool cacheOnly,
                     const std::string& cacheId, const std::string& reference, std::string_view contentType) {
  if (cacheOnly && FileExists(output)) return Reply::Nothing();
  Result<Reply> reply =
      cacheOnly ? Result<Reply>(std::errc::no_such_file_or_directory) : CacheFileReply(output, contentType);
  if (reply) return std::move(*reply);
  const std::string message = LogUnsentOutput(server, output, reply.error().value(), cacheId, reference);
  return cacheOnly ? Reply::Nothing() : server.ErrorPage(message, true);
}

}  // namespace kw
