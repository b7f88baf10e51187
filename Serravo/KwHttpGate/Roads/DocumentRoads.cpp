// The document roads: a page of a document from the cache (FileStreamPage, FileCache), a whole
// document converted into one page file (StreamWholeDocument, FileStream), a document's stored
// source as it lies in the cache (FileStreamDocument) and a page file's thumbnail (GetThumbnail).
// Each fetches the source when the cache lacks it and runs the cache processor when the page file
// is missing. The document-management download and the web client's publish commands belong here
// too.
#include <optional>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Roads/DocumentManagement.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/Thumbnail.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/KwHttpGate/SourceFetch.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// The page road. The cookie URL and the cookie are not used.
Reply FileStreamPage(Server& server, const Request& request, const std::string& reference, int layout, int page,
                     const std::string&, const std::string&, bool cacheOnly, const std::string& uploadName) {
  return RunRoad(server, request, ReadReference(reference, uploadName), [&](const Road& road, DocumentReference& ref) {
    ref.cacheId = PageCacheId(road, ref);
    CacheEntry entry = CacheEntryOf(road, ref);
    const SourceIdentity identity = IdentityOf(ref);
    const bool remote = ref.cacheId.kind == CacheIdKind::kRemote;
    // Held to the end: requests for another version of the document wait until this one is answered.
    bool madeFrom = false;
    const std::optional<DocumentLocks::Hold> use = ShareDocumentPlace(server.Locks(), road, entry, identity, &madeFrom);
    if (!use) return Reply::Nothing();
    const std::string pageFile = PageFilePath(entry.folder, layout, page);
    // A page in the cache made from this document is all a request for it needs.
    if (!remote && madeFrom) {
      if (!cacheOnly) {
        if (Result<Reply> cached = CacheFileReply(pageFile, kPageFileContentType, road.cacheFolder)) {
          return std::move(*cached);
        }
      }
      if (FileExists(pageFile)) return cacheOnly ? Reply::Nothing() : CachedFileReply(server, pageFile);
    }
    // A remote document is fetched and rebuilt by every request: its lock is held to the end.
    std::optional<DocumentLocks::Hold> hold = server.Locks().Lock(entry.folder, RoadWaiter(road));
    if (!hold) return server.Unanswered(WaitEndMessage(RoadWaiter(road).Ended()));
    if (const Outcome stored = StoreDocumentSource(road, entry, ref, identity); !stored) {
      if (RoadWaiter(road).Ended() != WaitEnd::kReady) return server.Unanswered(stored.message());
      return server.ErrorPage(stored.message(), true);
    }
    if (!remote) hold->Release();
    PageWorkerRun job;
    job.input = WorkerInputFor(road.paths, entry.storedSource);
    job.output = pageFile;
    job.cacheFolder = entry.folder;
    job.layout = layout;
    job.page = page;
    job.uploadName = uploadName;
    RunExtras extras;
    extras.existing = remote ? ExistingOutput::kRebuild : ExistingOutput::kKeep;
    if (const Outcome ran = RunCacheProcessor(road, ref.text, job, extras); !ran) {
      return server.ErrorPage(ran.message(), false);
    }
    return RunOutputReply(server, pageFile, cacheOnly, ref.cacheId.id, ref.text);
  });
}

// The whole-document road. A local or share document, and a URL with a cache id of its own, is
// converted once and then always served from its whole-document file, without reading the source
// again; any other URL is fetched and converted again on every request. When another document
// holds the whole-document file's name (a client chose this one's id), the document has a second
// place of its own; one made from another version of it is made anew.
Reply StreamWholeDocument(Server& server, const Request& request, const std::string& reference,
                          const std::string& cookieUrl, const std::string& cookie, bool cacheOnly,
                          const std::string& uploadName) {
  return RunRoad(server, request, ReadReference(reference, uploadName), [&](const Road& road, DocumentReference& ref) {
    std::string output = WholeDocumentFile(road.settings, ref);
    const SourceIdentity identity = IdentityOf(ref);
    const std::optional<DocumentLocks::Hold> use = ShareWholeDocument(server.Locks(), road, output, identity);
    if (!use) return Reply::Nothing();
    const bool reconvert = ref.IsUrl() && !ref.givenId;
    const bool made = WholeDocumentMadeFrom(output, identity);
    if (!reconvert && made && FileExists(output)) return cacheOnly ? Reply::Nothing() : CachedFileReply(server, output);

    // The cache processor reads a local file in place; a URL or a share path is fetched first, an
    // office document converted.
    LocalInput input;
    const FetchOptions options{cookie.empty() ? "Vistagate" : "dozorizu", cookieUrl, cookie, road.serverPort, {}};
    if (const Outcome fetched = FetchEngineInput(server.Locks(), road, ref, options, input); !fetched) {
      return server.ErrorPage(fetched.message(), true);
    }
    if (!made) {
      if (const Outcome removed = RemoveWholeDocument(output); !removed)
        return server.ErrorPage(removed.message(), false);
    }
    PageWorkerRun job;
    job.input = input.path;
    job.output = output;
    job.cacheFolder = road.settings.cacheFolder;
    job.uploadName = uploadName;
    RunExtras extras;
    extras.existing = reconvert ? ExistingOutput::kRebuild : ExistingOutput::kKeep;
    if (const Outcome ran = RunCacheProcessor(road, ref.text, job, extras); !ran) {
      return server.ErrorPage(ran.message(), false);
    }
    if (!made && FileExists(output)) {
      if (const Outcome recorded = RecordWholeDocumentSource(road, output, identity); !recorded) {
        return server.ErrorPage(recorded.message(), false);
      }
    }
    return RunOutputReply(server, output, cacheOnly, {}, ref.text);
  });
}

// The stored-source road. The cookie URL and the cookie are not used. Its failures are logged
// and answered with nothing.
Reply FileStreamDocument(Server& server, const Request& request, const std::string& reference, const std::string&,
                         const std::string&, const std::string& uploadName) {
  return RunRoad(server, request, ReadReference(reference, uploadName), [&](const Road& road, DocumentReference& ref) {
    ref.cacheId = PageCacheId(road, ref);
    CacheEntry entry = CacheEntryOf(road, ref);
    const SourceIdentity identity = IdentityOf(ref);
    const std::optional<DocumentLocks::Hold> use = ShareDocumentPlace(server.Locks(), road, entry, identity);
    if (!use) return Reply::Nothing();
    std::optional<DocumentLocks::Hold> hold = server.Locks().Lock(entry.folder, RoadWaiter(road));
    if (!hold) return server.Unanswered(WaitEndMessage(RoadWaiter(road).Ended()));
    if (ref.cacheId.kind == CacheIdKind::kRemote || !EntryMadeFrom(entry, identity) ||
        !FileExists(entry.storedSource)) {
      if (!FetchIntoCache(road, entry, ref, identity)) return Reply::Nothing();
    }
    const std::string path = WorkerInputFor(road.paths, entry.storedSource);
    if (!FileExists(path)) return server.Unanswered("Can't Stream Original File \"" + path + "\"");
    Result<Reply> reply = CacheFileReply(path);
    hold->Release();
    if (!reply) return server.Unanswered("Can't Open cached file \"" + path + "\"");
    return std::move(*reply);
  });
}

// FileCache: the document's page files made in the cache (page mode) or its whole-document page
// file, without a reply body.
Reply FileCache(Server& server, const Request& request, const std::string& reference, const std::string& cacheId) {
  const std::string withId = cacheId.empty() ? reference : reference + "?cacheid=" + cacheId;
  if (server.Settings()->pageMode != 0) return FileStreamPage(server, request, withId, -1, -1, {}, {}, true, reference);
  return StreamWholeDocument(server, request, withId, {}, {}, true, reference);
}

Reply FileStream(Server& server, const Request& request, const std::string&, const std::string& reference) {
  return StreamWholeDocument(server, request, reference, {}, {}, false, {});
}

}  // namespace

CommandFamily DocumentRoadCommands() {
  CommandFamily family;
  family.urlCommands = {
      UrlCommand("FileStream", &FileStream, kDocumentReader),
      UrlCommand("FileStreamDocushare", &FileStreamDocushare, kDocumentReader),
      UrlCommand("GetThumbnail", &GetThumbnail, kDocumentReader),
      UrlCommand("FileCache", &FileCache, kDocumentReader),
  };
  family.postedCommands = {{"WebClientPublish", kAdmittedOrigin, WebClientPublish}};
  family.subCommands = {
      {"FileStream", kDocumentReader,
       [](Server& s, const Request& r, const FormFields& f) {
         return StreamWholeDocument(s, r, FieldDecoded(f, "FileName"), {}, {}, false,
                                    FieldDecoded(f, "OriginalUploadFileName"));
       }},
      {"FileStreamPage", kDocumentReader,
       [](Server& s, const Request& r, const FormFields& f) {
         return FileStreamPage(s, r, FieldDecoded(f, "FileName"), FieldNumber(f, "Layout"), FieldNumber(f, "Page"), {},
                               {}, false, FieldDecoded(f, "OriginalUploadFileName"));
       }},
      {"FileStreamDocument", kDocumentReader,
       [](Server& s, const Request& r, const FormFields& f) {
         return FileStreamDocument(s, r, FieldDecoded(f, "FileName"), {}, {},
                                   FieldDecoded(f, "OriginalUploadFileName"));
       }},
      {"FileStreamDocushareOld", kDocumentReader, FileStreamDocushareOld},
      {"FileStreamDocushare", kDocumentReader,
       [](Server& s, const Request& r, const FormFields& f) {
         return StreamWholeDocument(s, r, FieldDecoded(f, "FileName"), std::string(FieldText(f, "Domain")),
                                    SessionCookie(FieldText(f, "SessionID")), false,
                                    FieldDecoded(f, "OriginalUploadFileName"));
       }},
  };
  return family;
}

}  // namespace kw
