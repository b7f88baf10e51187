// Lists and archives: a drawing's cross-reference list, the entries of a ZIP archive and one entry
// extracted, the markup store of MarkupSave, and the lists of the engine's save formats.
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Lists/Archives.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::size_t kMaxXrefListBytes = 16u << 20;

// The list as a text-mode read gives it: carriage returns before line feeds dropped.
std::string TextLines(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
  }
  return text;
}

// FileListXrefs: the cache processor's cross-reference list of the document, or "FAIL" when it
// made none.
Reply FileListXrefs(Server& server, const Request& request, const FormFields& fields) {
  const std::string reference = FieldDecoded(fields, "FileName");
  return RunRoad(server, request, ReadReference(reference), [&](const Road& road, const DocumentReference& document) {
    LocalInput input;
    Result<TempFile> list = TempFile::Create(road.settings.cacheFolder, "kwx");
    if (!list || !FetchEngineInput(server.Locks(), road, document, input)) return Reply::Page("FAIL");
    list->Close();
    PageWorkerRun job;
    job.job = kJobExtractXrefs;
    job.input = input.path;
    job.xrefList = list->path();
    job.uploadName = reference;
    const Outcome ran = RunCacheProcessor(road, reference, job);
    const std::string text = ran ? ReadFile(list->path(), kMaxXrefListBytes).value_or("") : std::string();
    return Reply::PlainText(text.empty() ? std::string("FAIL") : TextLines(text));
  });
}

// MarkupSave: the body stored as UrlDecode(token 2) + UrlDecode(token 3) when that lies in the cache
// folder, answered with an empty text/plain reply. An empty body, a place outside the cache and a
// file that could not be written store nothing and answer nothing.
Reply MarkupSave(Server& server, const Request&, const PostedRequest& request) {
  if (request.body.empty()) return server.Unanswered("MarkupSave: the body is empty");
  const std::string name = UrlDecode(TokenAt(request, 3));
  if (!IsPlainClientName(name)) return server.Unanswered("MarkupSave refused: the name is no plain name: " + name);
  const ClientPlace target = PlaceForClientFile(server.Settings()->cacheFolder, UrlDecode(TokenAt(request, 2)) + name);
  if (!target) return server.Unanswered("MarkupSave refused: " + target.refusal);
  if (!WriteFileAtomically(target.path, request.body))
    return server.Unanswered("MarkupSave: can't write " + target.path);
  return Reply::Content(kPlainTextContentType, {});
}

}  // namespace

CommandFamily ListAndArchiveCommands() {
  CommandFamily family;
  family.postedCommands = {{"MarkupSave", kAdmittedOrigin, MarkupSave}};
  family.subCommands = {
      {"ListExportFormats", kOpen, ListExportFormats},           {"ListRasterFormats", kOpen, ListRasterFormats},
      {"FileListXrefs", kDocumentReader, FileListXrefs},         {"FileListZIP", kDocumentReader, FileListZip},
      {"FileExtractStream", kDocumentReader, FileExtractStream},
  };
  return family;
}

}  // namespace kw
