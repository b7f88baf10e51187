#include "Serravo/KwHttpGate/Roads/Road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/FileAccess.h"
#include "Serravo/KwHttpGate/PasswordFolders.h"
#include "Serravo/KwHttpGate/Roads/ProtectedFiles.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/KwHttpGate/SourceFetch.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"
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

std::string ShareKey(const SourceIdentity& identity) { return identity.document + "\n" + identity.version; }

// Whether a record names this version of the document; any version of it when the document is a
// local file that is gone, whose pages stay what was made from it.
bool Names(const SourceRecord& record, const SourceIdentity& identity) {
  return record.document == identity.document && (identity.version.empty() || record.version == identity.version);
}

bool MadeFrom(const std::string& record, const SourceIdentity& identity) {
  const std::optional<SourceRecord> recorded = ReadSourceRecord(record);
  return recorded && Names(*recorded, identity);
}

Outcome WriteRecord(const Road& road, const std::string& path, const SourceRecord& record) {
  if (const Result<void> written = WriteSourceRecord(path, record); !written) {
    const std::string message = "Can't write " + path + " : " + written.error().message();
    (void)road.log.Write(message);
    return Failure{message};
  }
  return {};
}

// Empties a document folder of what the server made there: its record first, so that nothing left
// is taken for made from any document; then the server's files (IsServerFileName, by the record it
// had) and the folders of protected publications. The clients' files stay. Logged with `reason`.
Outcome ClearDocumentFolder(const Road& road, const CacheEntry& entry, const std::optional<SourceRecord>& record,
                            std::string_view reason) {
  if (const Outcome removed = RemoveOlderOutput(FolderRecordPath(entry.folder)); !removed) return removed;
  const std::string_view id = PlaceBaseName(FileNameOfPathA(entry.folder));
  std::error_code error;
  for (std::filesystem::directory_iterator it(entry.folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code failed;
    const std::filesystem::file_status status = it->symlink_status(failed);
    if (std::filesystem::is_directory(status)) {
      if (PasswordFolders::IsFolderName(name)) std::filesystem::remove_all(it->path(), failed);
    } else if (IsServerFileName(name, id, record ? &*record : nullptr)) {
      std::filesystem::remove(it->path(), failed);
    }
    if (failed) return Failure{"Can't remove " + it->path().string() + " : " + failed.message()};
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return Failure{"Can't read the folder " + entry.folder + " : " + error.message()};
  }
  (void)road.log.Write("The cache folder " + entry.folder + " is cleared of the server's files, as " +
                       std::string(reason) + "; the clients' files stay");
  return {};
}

// Whether a place of the cache is another document's: something other than the place's kind
// lies there (a file where a folder belongs, a link), or its record names another document.
// `read` gets the record read, if any.
bool HeldByAnother(const Road& road, const std::string& place, bool folder, const SourceIdentity& identity,
                   std::optional<SourceRecord>& read) {
  read.reset();
  if (folder) {
    const std::string path = FolderRecordPath(place);
    // The record of a place of the held cache folder read before, when its file is still that one:
    // one look at it instead of opening and reading it.
    const std::optional<std::string> below = road.cacheFolder ? road.cacheFolder->Below(path) : std::nullopt;
    struct stat now {};
    if (below && ::fstatat(road.cacheFolder->fd(), below->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
      if ((read = RecentlyReadRecords().Find(path, now))) return read->document != identity.document;
    }
    // A record reached without a link on its path lies in a folder that is the place itself.
    if (const Result<UniqueFd> record = OpenInCache(road, path, O_RDONLY | O_NONBLOCK)) {
      read = ReadSourceRecord(record->get());
      struct stat seen {};
      if (read && below && ::fstat(record->get(), &seen) == 0) RecentlyReadRecords().Keep(path, seen, *read);
      return read && read->document != identity.document;
    }
  }
  struct stat status {};
  if (::lstat(place.c_str(), &status) == 0 && !(folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode))) {
    return true;
  }
  read = ReadSourceRecord(folder ? FolderRecordPath(place) : WholeDocumentRecordPath(place));
  return read && read->document != identity.document;
}

// The use of the first of `places` that is not another document's; `taken` says which, `madeFrom`
// whether its record, read under the use, names this version of the document. The second place
// is named (`second`) only when the first is another's.
std::optional<DocumentLocks::Hold> SharePlace(DocumentLocks& locks, const Road& road,
                                              std::array<std::string, 2>& places,
                                              const std::function<std::string()>& second, bool folder,
                                              const SourceIdentity& identity, std::size_t& taken, bool& madeFrom) {
  std::optional<SourceRecord> record;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i == 1) places[1] = second();
    // A use had at once needs one look at the place; one to wait for is looked at before the wait
    // too, so that no request waits for a place that it cannot take.
    std::optional<DocumentLocks::Hold> use = locks.TryShare(places[i], ShareKey(identity));
    if (!use) {
      if (HeldByAnother(road, places[i], folder, identity, record)) continue;
      use = locks.Share(places[i], ShareKey(identity), RoadWaiter(road));
    }
    if (!use) {
      (void)road.log.Write(WaitEndMessage(RoadWaiter(road).Ended()));
      return std::nullopt;
    }
    // Looked at under the use: another document may have taken the place while this one waited.
    if (HeldByAnother(road, places[i], folder, identity, record)) continue;
    taken = i;
    madeFrom = record && Names(*record, identity);
    return use;
  }
  (void)road.log.Write("No place in the cache for " + identity.document + ": " + places[0] + " and " + places[1] +
                       " hold other documents");
  return std::nullopt;
}

std::string Formatted(const char* format, const std::string& text, long number) {
  const int size = std::snprintf(nullptr, 0, format, text.c_str(), number);
  std::string result(static_cast<std::size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(result.data(), result.size(), format, text.c_str(), number);
  result.resize(result.size() - 1);
  return result;
}

}  // namespace

const std::string* ResolvedDocument(const DocumentReference& reference) {
  if (!reference.resolved) reference.resolved = RealPath(reference.text).value_or(std::string());
  return reference.resolved->empty() ? nullptr : &*reference.resolved;
}

namespace {

Outcome AdmitByWhiteLists(const Road& road, const DocumentReference& reference) {
  if (road.settings.enableWhiteListing == 0) return {};
  const WhiteLists& lists = road.settings.whiteLists;
  if (reference.IsUrl() ? UrlListAdmits(lists.urls, reference.text) : FolderListAdmits(lists.folders, reference.text)) {
    return {};
  }
  return Failure{
      (reference.IsUrl() ? "URL for given file is not whitelisted: " : "Folder for given file is not whitelisted: ") +
      LowerAscii(reference.text)};
}

// A local file whose text is no protected file's, opened for reading as its file id opens it,
// when the text is its own resolution (OpenAsItsOwnResolution): the reference then keeps that
// resolution and what fstat said of the file. False when the file was not opened so.
bool OpenedAsItsOwnResolution(const Road& road, const DocumentReference& reference) {
  if (IsProtectedFile(road.paths, reference.text)) return false;
  const Result<UniqueFd> file = OpenAsItsOwnResolution(reference.text, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat status {};
  if (!file || ::fstat(file->get(), &status) != 0) return false;
  reference.resolved = reference.text;
  reference.status = status;
  return true;
}

}  // namespace

Outcome AdmitReference(const Road& road, const DocumentReference& reference) {
  Outcome listed = AdmitByWhiteLists(road, reference);
  if (reference.IsLocalFile()) {
    // A file is opened only once it is admitted: by the white lists, and as its own resolution,
    // which is no protected file's.
    if (listed && !reference.resolved && OpenedAsItsOwnResolution(road, reference)) return {};
    if (const std::string* file = ResolvedDocument(reference); file && IsProtectedFile(road.paths, *file)) {
      return Failure{"The given file may not be read: " + reference.text};
    }
  }
  return listed;
}

Outcome AdmitCacheFile(const Road& road, const std::string& path) {
  if (ResolveFullPathInside(road.settings.cacheFolder, path)) return {};
  return Failure{"The file is outside the cache folder: " + path};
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
  std::optional<std::string> fileId = FileCacheIdOf(road, reference);
  return {fileId ? std::move(*fileId) : ChecksumCacheId(reference.text), CacheIdKind::kFile};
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
    fileId = LocalFileCacheId(reference.text, &reference.status);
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

SourceIdentity IdentityOf(const DocumentReference& reference) {
  SourceIdentity identity{SourceOf(reference), {}};
  if (!reference.IsLocalFile()) return identity;
  // The reference's own resolution unless its text carries a cache id.
  const std::string* admitted = identity.document == reference.text ? ResolvedDocument(reference) : nullptr;
  Result<std::string> resolved = admitted ? Result<std::string>(*admitted) : RealPath(identity.document);
  if (!resolved) return identity;
  // The file opened for the file id, when its name is its own resolution, is the one resolved.
  struct stat status {};
  if (admitted && *admitted == reference.text && reference.status) {
    status = *reference.status;
  } else if (::stat(resolved->c_str(), &status) != 0) {
    return identity;
  }
  identity.document = std::move(*resolved);
  char version[96];
  std::snprintf(version, sizeof version, "%llx:%llx:%lld:%lld.%09ld", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_size),
                static_cast<long long>(status.st_mtim.tv_sec), static_cast<long>(status.st_mtim.tv_nsec));
  identity.version = version;
  return identity;
}

std::optional<DocumentLocks::Hold> ShareDocumentPlace(DocumentLocks& locks, const Road& road, CacheEntry& entry,
                                                      const SourceIdentity& identity, bool* madeFrom) {
  std::array<std::string, 2> places{entry.folder, {}};
  const auto second = [&] {
    return JoinPathA(DirectoryOfPathA(entry.folder), SecondPlaceName(FileNameOfPathA(entry.folder), identity.document));
  };
  std::size_t taken = 0;
  bool made = false;
  std::optional<DocumentLocks::Hold> use = SharePlace(locks, road, places, second, true, identity, taken, made);
  if (madeFrom != nullptr) *madeFrom = use && made;
  if (use && taken == 1) {
    entry.storedSource = JoinPathA(places[1], FileNameOfPathA(entry.storedSource));
    entry.folder = places[1];
  }
  return use;
}

std::optional<DocumentLocks::Hold> ShareWholeDocument(DocumentLocks& locks, const Road& road, std::string& file,
                                                      const SourceIdentity& identity) {
  std::array<std::string, 2> places{file, {}};
  const auto second = [&] { return WholeDocumentPlaces(file, identity)[1]; };
  std::size_t taken = 0;
  bool madeFrom = false;
  std::optional<DocumentLocks::Hold> use = SharePlace(locks, road, places, second, false, identity, taken, madeFrom);
  if (use) file = places[taken];
  return use;
}

std::array<std::string, 2> WholeDocumentPlaces(const std::string& file, const SourceIdentity& identity) {
  const std::string_view name = FileNameOfPathA(file);
  const std::string_view base = name.substr(0, name.size() - std::min(name.size(), pagefile::kExtension.size()));
  return {file, DirectoryOfPathA(file) + pagefile::WholeDocumentName(SecondPlaceName(base, identity.document))};
}

std::optional<std::string> WholeDocumentMadeFor(const std::string& file, const SourceIdentity& identity) {
  for (const std::string& place : WholeDocumentPlaces(file, identity)) {
    if (WholeDocumentMadeFrom(place, identity) && FileExists(place)) return place;
  }
  return std::nullopt;
}

bool EntryMadeFrom(const CacheEntry& entry, const SourceIdentity& identity) {
  return MadeFrom(FolderRecordPath(entry.folder), identity);
}

Outcome FetchIntoCache(const Road& road, const CacheEntry& entry, const DocumentReference& reference,
                       const SourceIdentity& identity, FetchOptions options, long* httpStatus) {
  const bool madeFolder = ::mkdir(entry.folder.c_str(), 0777) == 0;
  std::optional<SourceRecord> record = madeFolder ? std::nullopt : ReadSourceRecord(FolderRecordPath(entry.folder));
  if (madeFolder && IsSecondPlaceName(FileNameOfPathA(entry.folder))) {
    (void)road.log.Write("The document " + identity.document + " has a place of its own in the cache, " + entry.folder +
                         ": its cache id's folder holds another document");
  }
  if (!madeFolder && !(record && Names(*record, identity))) {
    const std::string reason = !record ? std::string("it records no document")
                               : record->document != identity.document
                                   ? "it was made from " + record->document
                                   : "the document " + identity.document + " has changed since it was made";
    if (const Outcome cleared = ClearDocumentFolder(road, entry, record, reason); !cleared) {
      (void)road.log.Write(cleared.message());
      return cleared;
    }
    record.reset();
  }
  options.serverPort = road.serverPort;
  Outcome fetched = FetchSource(reference, entry.storedSource, road.settings, road.log, options, httpStatus);
  if (!fetched && madeFolder) ::rmdir(entry.folder.c_str());
  if (!fetched) return fetched;
  SourceRecord made = record.value_or(SourceRecord{});
  made.document = identity.document;
  made.version = identity.version;
  const std::string stored(FileNameOfPathA(entry.storedSource));
  if (std::find(made.stored.begin(), made.stored.end(), stored) == made.stored.end()) made.stored.push_back(stored);
  return WriteRecord(road, FolderRecordPath(entry.folder), made);
}

Outcome StoreDocumentSource(const Road& road, const CacheEntry& entry, const DocumentReference& reference,
                            const SourceIdentity& identity, const FetchOptions& options) {
  const bool fetch = reference.cacheId.kind == CacheIdKind::kRemote || !EntryMadeFrom(entry, identity) ||
                     !FileExists(entry.storedSource);
  if (fetch) {
    if (Outcome fetched = FetchIntoCache(road, entry, reference, identity, options); !fetched) return fetched;
  }
  // A fresh office source is converted; so is one whose conversion failed before.
  if (fetch || !CurrentOfficePdf(entry.storedSource)) {
    ConvertOfficeSource(road.paths, road.settings, road.gate, road.log, RoadWaiter(road), entry.storedSource);
    if (RoadWaiter(road).Ended() != WaitEnd::kReady) return Failure{WaitEndMessage(RoadWaiter(road).Ended())};
  }
  return {};
}

bool WholeDocumentMadeFrom(const std::string& file, const SourceIdentity& identity) {
  return MadeFrom(WholeDocumentRecordPath(file), identity);
}

WholeDocumentUse UseWholeDocument(DocumentLocks& locks, const std::string& file, const DocumentReference& reference,
                                  Waiter& waiter) {
  const SourceIdentity identity = IdentityOf(reference);
  WholeDocumentUse use;
  use.file = WholeDocumentMadeFor(file, identity).value_or(file);
  use.hold = locks.Share(use.file, ShareKey(identity), waiter);
  use.madeFrom = use.hold && WholeDocumentMadeFrom(use.file, identity) && FileExists(use.file);
  return use;
}

Outcome RemoveWholeDocument(const std::string& file) {
  if (const Outcome removed = RemoveOlderOutput(WholeDocumentRecordPath(file)); !removed) return removed;
  return RemoveOlderOutput(file);
}

Outcome RecordWholeDocumentSource(const Road& road, const std::string& file, const SourceIdentity& identity) {
  return WriteRecord(road, WholeDocumentRecordPath(file), SourceRecord{identity.document, identity.version, {}});
}

Outcome FetchLocalInput(const Road& road, const DocumentReference& reference, const FetchOptions& options,
                        LocalInput& input) {
  if (reference.IsLocalFile()) {
    input.path = reference.text;
    return {};
  }
  Result<TempFile> copy = TempFile::Create(road.settings.cacheFolder, "kwv", reference.extension);
  if (!copy) return LoggedFailure(road.log, "Can't Open Temp File : " + road.settings.cacheFolder);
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

namespace {

Outcome WaitEndFailure(const Road& road) { return LoggedFailure(road.log, WaitEndMessage(RoadWaiter(road).Ended())); }

// The current PDF of an office source of the cache, converted first when it has none.
std::optional<std::string> ConvertedInPlace(const Road& road, const std::string& source) {
  if (std::optional<std::string> pdf = CurrentOfficePdf(source)) return pdf;
  ConvertOfficeSource(road.paths, road.settings, road.gate, road.log, RoadWaiter(road), source);
  return CurrentOfficePdf(source);
}

Outcome NotConverted(const Road& road, const DocumentReference& reference) {
  if (RoadWaiter(road).Ended() != WaitEnd::kReady) return WaitEndFailure(road);
  return LoggedFailure(road.log, "Can't convert the office document " + reference.text + " to PDF");
}

// The PDF of an office document made in its place in the cache, as the page road makes it,
// copied into `input` so that the place is free again once the copy is made.
Outcome CopyOfPlacedPdf(DocumentLocks& locks, const Road& road, const DocumentReference& reference,
                        const FetchOptions& options, LocalInput& input) {
  DocumentReference placed = reference;
  placed.cacheId = PageCacheId(road, placed);
  CacheEntry entry = CacheEntryOf(road, placed);
  const SourceIdentity identity = IdentityOf(placed);
  const std::optional<DocumentLocks::Hold> use = ShareDocumentPlace(locks, road, entry, identity);
  if (!use && RoadWaiter(road).Ended() != WaitEnd::kReady) return WaitEndFailure(road);
  if (!use) return Failure{"No place in the cache for " + reference.text};
  const std::optional<DocumentLocks::Hold> hold = locks.Lock(entry.folder, RoadWaiter(road));
  if (!hold) return WaitEndFailure(road);
  if (Outcome stored = StoreDocumentSource(road, entry, placed, identity, options); !stored) {
    return RoadWaiter(road).Ended() != WaitEnd::kReady ? WaitEndFailure(road) : stored;
  }
  const std::optional<std::string> pdf = CurrentOfficePdf(entry.storedSource);
  if (!pdf) return NotConverted(road, reference);
  Result<TempFile> copy = TempFile::Create(road.settings.cacheFolder, "kwv", ".pdf");
  if (!copy) return LoggedFailure(road.log, "Can't Open Temp File : " + road.settings.cacheFolder);
  copy->Close();
  if (const Result<void> copied = CopyFile(*pdf, copy->path()); !copied) {
    return LoggedFailure(road.log, "Can't copy " + *pdf + " : " + copied.error().message());
  }
  input.path = copy->path();
  input.copy = std::move(*copy);
  return {};
}

}  // namespace

Outcome FetchEngineInput(DocumentLocks& locks, const Road& road, const DocumentReference& reference,
                         const FetchOptions& options, LocalInput& input) {
  if (!road.paths.officeConverterPresent || !IsOfficeDocument("document" + reference.extension)) {
    return FetchLocalInput(road, reference, options, input);
  }
  // The cache's own copy of a document is converted where it lies, as its road does.
  const std::optional<std::string> folder =
      reference.IsLocalFile() ? RecordedSourceFolder(road.settings.cacheFolder, reference.text) : std::nullopt;
  if (!folder) return CopyOfPlacedPdf(locks, road, reference, options, input);
  const std::optional<DocumentLocks::Hold> hold = locks.Lock(*folder, RoadWaiter(road));
  if (!hold) return WaitEndFailure(road);
  std::optional<std::string> pdf = ConvertedInPlace(road, reference.text);
  if (!pdf) return NotConverted(road, reference);
  input.path = std::move(*pdf);
  return {};
}

Outcome FetchEngineInput(DocumentLocks& locks, const Road& road, const DocumentReference& reference,
                         LocalInput& input) {
  FetchOptions options;
  options.serverPort = road.serverPort;
  return FetchEngineInput(locks, road, reference, options, input);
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
    if (outcome.timedOut || outcome.memoryExceeded || outcome.abandoned) RemoveAbandonedTemporaries(job.output);
    if (outcome.abandoned) return Failure{WaitEndMessage(waiter.Ended())};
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

Result<UniqueFd> OpenInCache(const Road& road, const std::string& path, int flags) {
  if (road.cacheFolder != nullptr) {
    if (const std::optional<std::string> below = road.cacheFolder->Below(path)) {
      return OpenBeneath(road.cacheFolder->fd(), *below, flags);
    }
  }
  return OpenWithoutLinks(path, flags);
}

Result<UniqueFd> OpenCacheFile(const std::string& path, std::uint64_t* size, const HeldFolder* folder) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  const auto openByPath = [&]() -> Result<UniqueFd> {
    UniqueFd opened(::open(path.c_str(), kFlags | O_CLOEXEC | O_NOFOLLOW));
    if (!opened) return LastError();
    return opened;
  };
  const std::optional<std::string> below = folder ? folder->Below(path) : std::nullopt;
  Result<UniqueFd> file = below ? OpenBeneath(folder->fd(), *below, kFlags) : openByPath();
  if (!file) return file.error();
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return LastError();
  if (!S_ISREG(status.st_mode)) return std::errc::invalid_argument;
  if (size != nullptr) *size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

Result<Reply> CacheFileReply(const std::string& path, std::string_view contentType, const HeldFolder* folder) {
  std::uint64_t size = 0;
  Result<UniqueFd> file = OpenCacheFile(path, &size, folder);
  if (!file) return file.error();
  return Reply::File(std::move(*file), size, path, contentType);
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
