// The road machinery that every command family which brings a document through the cache uses:
// locate a reference's place in the cache, fetch its source there, run the cache processor, and
// answer with a file of the cache or a run's output under the page-file reply head.
#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Result.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/DocumentLocks.h"
#include "Serravo/KwHttpGate/DocumentReference.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Request.h"
#include "Serravo/KwHttpGate/SourceFetch.h"
#include "Serravo/KwHttpGate/Waiting.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/PageWorkerRun.h"

namespace kw {

// What a road uses of the extension for one request.
struct Road {
  const GateSettings& settings;  // the settings in force when the road began
  const ModulePaths& paths;
  const ErrorLog& log;
  WorkerGate& gate;
  int serverPort = 0;        // the port the request came in on, which downloads never reach on this machine
  Waiter* waiter = nullptr;  // the request's side of its waits; none: waits without bound
  // The settings' cache folder as the request's folder check held it; none: opened by its path.
  const HeldFolder* cacheFolder = nullptr;
};

// A file of the cache opened with `flags`: beneath the cache folder held for the road, refusing
// every link below it, when the path lies in it; else by its path, refusing every link on it
// (OpenWithoutLinks).
Result<UniqueFd> OpenInCache(const Road& road, const std::string& path, int flags);

// The road's waiter; a road without one waits without bound.
Waiter& RoadWaiter(const Road& road);

// The road's reply, unless one of its waits ended without what it waited for (the road has logged
// why): then the busy page (503, Retry-After); or unless a run it waited for was stopped at its
// time limit: then the page that says so (504).
Reply RoadReply(const Waiter& waiter, Reply reply);

// The refusal of a reference that names one of the files no road reads (ProtectedFiles.h), or
// that the white lists do not admit when white listing is on (a URL by the URL list, a file by
// the folder list).
Outcome AdmitReference(const Road& road, const DocumentReference& reference);

// The local file a reference names as RealPath resolves it, resolved once for the request (kept in
// the reference); nothing when it does not resolve.
const std::string* ResolvedDocument(const DocumentReference& reference);

// The cache id of the page road, by the first kind that gives a valid one: the given id, the
// checksum of a URL, the name of an upload, the file id (FileCacheIdOf) or else the checksum.
CacheId PageCacheId(const Road& road, const DocumentReference& reference);

// The place in the cache of a reference whose road has chosen its cache id.
CacheEntry CacheEntryOf(const Road& road, const DocumentReference& reference);

// The file-kind id of a share path (CreateCacheIDFromUNC under the configured account) or of a
// local file (LocalFileCacheId) when it gives a valid one; a failure is logged
// ("CreateCacheIDFromUNC failed, error code : %d").
std::optional<std::string> FileCacheIdOf(const Road& road, const DocumentReference& reference);

// The whole-document page file of a reference, directly in the cache folder: "<id>.kwc" for a URL
// with a given cache id; "<name>.kwc" for a file of the upload folder, by which CheckFile finds
// it; "<checksum id of the reference>.kwc" for any other reference, so that two documents of the
// same name never share one.
std::string WholeDocumentFile(const GateSettings& settings, const DocumentReference& reference);

// Whether a file name is one of a client's markup files (".kwml", without regard to case).
bool IsMarkupFileName(std::string_view name);

// Which document a reference names and which version of it, as the cache records them
// (SourceRecord): a local file by its resolved path and its device, inode, size and time of
// change, so that a copy, however like the file, is another document; any other document by its
// reference without the cache id.
struct SourceIdentity {
  std::string document;
  std::string version;
};
SourceIdentity IdentityOf(const DocumentReference& reference);

// Takes the use of the document's place (DocumentLocks::Share): the entry's own folder unless
// another document holds it (its record names another document, or something other than a folder
// lies there), else the document's second place beside it (SecondPlaceName), into which the entry
// moves. Nothing, logged, when the wait ended otherwise or both places are others'. `madeFrom`,
// when given, says what EntryMadeFrom would say of the place taken, from the record read under the
// use.
std::optional<DocumentLocks::Hold> ShareDocumentPlace(DocumentLocks& locks, const Road& road, CacheEntry& entry,
                                                      const SourceIdentity& identity, bool* madeFrom = nullptr);

// The same for a whole-document page file: `file` or its second place "<name>~<digest>.kwc".
std::optional<DocumentLocks::Hold> ShareWholeDocument(DocumentLocks& locks, const Road& road, std::string& file,
                                                      const SourceIdentity& identity);
// The two places a whole-document page file of `file`'s name may have for the document.
std::array<std::string, 2> WholeDocumentPlaces(const std::string& file, const SourceIdentity& identity);
// The one of them made from this version of the document; nothing when neither was.
std::optional<std::string> WholeDocumentMadeFor(const std::string& file, const SourceIdentity& identity);

// Whether the document folder holds what was made from this version of the document, as its record
// (".source", a name /cache does not serve) says.
bool EntryMadeFrom(const CacheEntry& entry, const SourceIdentity& identity);

// Fetches the source into the document's folder (made when missing) and records the document it
// came from with the stored source's name (EntryMadeFrom); a failure has been logged. A folder
// without a record, or made from another version of the document, is cleared of the server's
// files first (the clients' files stay; the clearing is logged with its reason). A folder made for
// a fetch that failed is removed again, so that it never stands in the way of a later request.
// `options` as for FetchSource, whose server port the road's replaces; `httpStatus` as for
// FetchSource.
Outcome FetchIntoCache(const Road& road, const CacheEntry& entry, const DocumentReference& reference,
                       const SourceIdentity& identity, FetchOptions options = {}, long* httpStatus = nullptr);

// The page road's work in a document's place, with its lock held: the source fetched into it
// (FetchIntoCache, with `options`) when the document is remote (fetched by every request), when
// the place was not made from this version of it or lacks its stored source; an office source
// converted to its PDF (ConvertOfficeSource, through the gate under the road's waiter) when it was
// fetched or has no current PDF (CurrentOfficePdf). Fails when the fetch failed (logged) or the
// wait for the converter ended (the road's waiter says how); a conversion that leaves no PDF does
// not fail it.
Outcome StoreDocumentSource(const Road& road, const CacheEntry& entry, const DocumentReference& reference,
                            const SourceIdentity& identity, const FetchOptions& options = {});

// Whether a whole-document page file was made from this version of the document, as its record
// beside it says (".<name>.source").
bool WholeDocumentMadeFrom(const std::string& file, const SourceIdentity& identity);

// The use of a whole-document page file as the input of the reference's document: its place of
// `file`'s two (WholeDocumentPlaces), shared with the requests of that document once those of
// another document are done. Whether the file is still the document's is judged once the share is
// held, since such a request may have replaced it meanwhile.
struct WholeDocumentUse {
  std::optional<DocumentLocks::Hold> hold;  // nothing: the wait ended otherwise (the waiter says how)
  bool madeFrom = false;                    // the file was made from this version of the document
  std::string file;                         // the place used
};
WholeDocumentUse UseWholeDocument(DocumentLocks& locks, const std::string& file, const DocumentReference& reference,
                                  Waiter& waiter);

// Removes a whole-document page file and its record before it is made anew.
Outcome RemoveWholeDocument(const std::string& file);

// Records the document a whole-document page file was made from; a failure has been logged.
Outcome RecordWholeDocumentSource(const Road& road, const std::string& file, const SourceIdentity& identity);

// A value of a run's own settings file.
struct RunSetting {
  std::string SettingValues::*setting;
  std::string value;
};

// What a cache processor run does with an output that is there when the run's turn comes.
enum class ExistingOutput {
  kRebuild,  // runs all the same (a document fetched again by every request)
  kKeep,     // runs no more: a run that ended just before has made it
};

// What a run brings beyond its job.
struct RunExtras {
  bool xrefsExtra = true;            // the XrefsExtra keys of the reference's folder
  std::vector<RunSetting> settings;  // further keys of the run's own settings file
  PriorityClass priority = PriorityClass::kNormal;
  ExistingOutput existing = ExistingOutput::kRebuild;
};

// A document as the local file a cache processor run reads: a local path as it is; a URL or a
// share path fetched into a temporary copy in the cache folder ("kwv", the reference's extension),
// removed when the object goes.
struct LocalInput {
  std::string path;
  TempFile copy;
};

// Makes `input` the reference's local file (downloads with the default options and the road's
// server port unless `options` are given). A failure has been logged; nothing is left behind.
Outcome FetchLocalInput(const Road& road, const DocumentReference& reference, const FetchOptions& options,
                        LocalInput& input);
Outcome FetchLocalInput(const Road& road, const DocumentReference& reference, LocalInput& input);

// Makes `input` the file the engine opens for the reference, for every road that opens a
// document: FetchLocalInput's file, unless the reference is an office document and the office
// converter is installed. Then it is the PDF of the document's own copy in the cache, made as the
// page road makes it and kept there for later requests: for a source the cache stores in a
// document folder (RecordedSourceFolder), its PDF beside it; for any other document, a temporary
// copy (in the cache folder, removed with `input`) of the PDF in the document's place
// (ShareDocumentPlace, StoreDocumentSource). Nothing is written beside a document outside the
// cache. A failure has been logged, or the road's waiter says how its wait ended.
Outcome FetchEngineInput(DocumentLocks& locks, const Road& road, const DocumentReference& reference,
                         const FetchOptions& options, LocalInput& input);
Outcome FetchEngineInput(DocumentLocks& locks, const Road& road, const DocumentReference& reference, LocalInput& input);

// Runs the cache processor for `job` with the run's own settings file (a private copy with the
// XrefsExtra of `reference` and the extras' keys), with the switches of its job, under the
// limits of the settings, once the MaxProcesses gate lets it pass. Fails when the run could not be
// prepared (a key's value that a settings file cannot hold among them) or was stopped at its time
// limit (TimeLimitMessage, noted on the road's waiter); a run that fails otherwise is judged by its
// output. Requests for the same output while a run makes it wait for that run and share its
// outcome.
Outcome RunCacheProcessor(const Road& road, const std::string& reference, PageWorkerRun job,
                          const RunExtras& extras = {});

// Removes what an earlier run left at `output` before a run that makes it, so that only what the
// run makes is answered; a removal that fails fails the request (its message says why).
Outcome RemoveOlderOutput(const std::string& output);

// Removes what killed runs and a killed server left in the cache folder and the document folders
// in it: temporary outputs and the temporary inputs of whole-document runs. For the start-up,
// before any run.
void SweepCacheTemporaries(const std::string& cacheFolder);

// A file of the cache opened for sending (`size`, when given, gets its size); errno values when it
// cannot be opened, is a symbolic link or is no regular file. With the held cache folder `folder`,
// a file below it is opened beneath it, and a link anywhere below it is refused too.
Result<UniqueFd> OpenCacheFile(const std::string& path, std::uint64_t* size = nullptr,
                               const HeldFolder* folder = nullptr);

// A file of the cache as a reply under the full reply head; the open's error when it cannot be
// opened. `folder` as for OpenCacheFile.
Result<Reply> CacheFileReply(const std::string& path, std::string_view contentType = kPageFileContentType,
                             const HeldFolder* folder = nullptr);

// "Can't Transmit : <path>, Error code : <error>".
std::string CantTransmitMessage(const std::string& path, long error);

// Logs a run's output that could not be sent: the message of CantTransmitMessage, the cache id
// (when there is one) and the reference, three lines. Returns the message.
std::string LogUnsentOutput(const CKwHttpGateExtension& server, const std::string& output, long error,
                            const std::string& cacheId, const std::string& reference);

// A file that is already in the cache; one that cannot be opened answers its error page, not
// logged.
Reply CachedFileReply(const CKwHttpGateExtension& server, const std::string& path,
                      std::string_view contentType = kPageFileContentType);

// What a cache processor run wrote (with cache-only, nothing once it is there). A missing output is
// logged with the cache id (when there is one) and the reference; without cache-only it answers
// its page, with cache-only nothing.
Reply RunOutputReply(const CKwHttpGateExtension& server, const std::string& output, bool cacheOnly,
                     const std::string& cacheId, const std::string& reference,
                     std::string_view contentType = kPageFileContentType);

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

// How a road answers a refused reference and an unexpected failure: with the error page, or
// with nothing but the log line (the request then ends as one that answered nothing).
enum class RoadFailures { kErrorPage, kLogOnly };

// Which references a road takes: documents as AdmitReference admits them, or only files of the
// cache folder (AdmitCacheFile), for roads that write beside the file they read.
enum class RoadAdmission { kDocument, kCacheFile };

// The refusal of a path that does not lie inside the cache folder.
Outcome AdmitCacheFile(const Road& road, const std::string& path);

// Runs a road for a reference, read once here (ReadReference): logged as a file request (the
// request log, while LogAllFileRequests is on), counted as busy, refused when the admission
// refuses the reference, and answered with "Exception Error" when something unexpected fails.
// `body(road, reference)` returns the road's reply; it may set the reference's cache id.
template <class Body>
Reply RunRoad(CKwHttpGateExtension& server, const Request& request, DocumentReference reference, Body body,
              RoadFailures failures = RoadFailures::kErrorPage, RoadAdmission admission = RoadAdmission::kDocument) {
  const BusyScope busy(server.BusyRuns());
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  Waiter waiter = RequestWaiter(server.Waiting(), request);
  const std::shared_ptr<const HeldFolder> cacheFolder = server.HeldCacheFolder(*settings);
  const Road road{*settings, server.Paths(),   server.ErrorLogFile(), server.WorkerRuns(), request.ServerPort(),
                  &waiter,   cacheFolder.get()};
  const auto fail = [&](std::string_view message) {
    if (failures == RoadFailures::kErrorPage) return server.ErrorPage(message, false);
    server.WriteErrorLog(message);
    return Reply::Nothing();
  };
  try {
    if (settings->logAllFileRequests != 0) {
      server.WriteRequestLog(std::string(request.Command()) + " : " + reference.text);
    }
    const Outcome admitted =
        admission == RoadAdmission::kDocument ? AdmitReference(road, reference) : AdmitCacheFile(road, reference.text);
    if (!admitted) return fail(admitted.message());
    return RoadReply(waiter, body(road, reference));
  } catch (const std::exception&) {
    return fail("Exception Error");
  }
}

}  // namespace kw
