// GetFile of WebClientPublish: a document brought into the cache and answered with the web
// publication that the cache processor's web publish job writes beside it (data.xml).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <variant>
#include <vector>

#include "Common/Paths.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Pdf/Pdf.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::string_view kPublication = "data.xml";
constexpr std::string_view kPlaceholderName = "fileexisterror.pdf";
constexpr std::size_t kMaxPublicationBytes = 64u << 20;

struct MimeExtension {
  std::string_view mime;
  std::string_view extension;
};

// Tested in this order; the first MIME text that the type contains gives the extension.
constexpr MimeExtension kMimeExtensions[] = {
    {"application/pdf", "pdf"},
    {"application/x-pdf", "pdf"},
    {"application/acad", "dwg"},
    {"application/dwg", "dwg"},
    {"application/x-extension-dwg", "dwg"},
    {"application/x-extension-ifc", "ifc"},
    {"application/x-step", "ifc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/vnd.ms-excel", "xls"},
    {"application/idw", "idw"},
    {"application/ipt", "ipt"},
    {"application/iam", "iam"},
    {"application/slddrw", "slddrw"},
    {"application/sldasm", "sldasm"},
    {"application/sldprt", "sldprt"},
    {"image/tiff", "tif"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/cgm", "cgm"},
    {"image/bmp", "bmp"},
    {"image/x-pcx", "pcx"},
    {"image/x-icon", "ico"},
    {"image/webp", "webp"},
    {"application/vnd.visio2013", "vsdx"},
    {"application/vnd.visio", "vsd"},
    {"image/x-dcx", "dcx"},
    {"image/x-tg4", "tg4"},
    {"image/tg4", "tg4"},
    {"image/x-cal", "cal"},
    {"image/x-cals", "cal"},
    {"image/cals", "cal"},
    {"application/step", "stp"},
};

// A name a client gave that can be a file of the document folder: none that the server's runs
// give their files there.
bool IsUsableName(std::string_view name) {
  return IsValidCacheId(name) && name.find("..") == std::string_view::npos && !IsMadeFileName(name);
}

// The reference with the server storage folder in front of a path that begins with a single
// separator and does not exist (the joined path must stay inside that folder); the reference
// itself for anything else.
Result<std::string> StorageReference(const GateSettings& settings, const std::string& reference) {
  const bool singleSeparator = (reference.starts_with('/') && !reference.starts_with("//")) ||
                               (reference.starts_with('\\') && !reference.starts_with("\\\\"));
  struct stat status {};
  if (settings.serverStorage.empty() || !singleSeparator || ::stat(reference.c_str(), &status) == 0) return reference;
  return ResolveInside(settings.serverStorage, std::string_view(reference).substr(1));
}

bool SourceExists(const Road& road, const DocumentReference& reference) {
  if (reference.IsShare()) {
    const ShareAccount account(road.settings.user, road.settings.domain, road.settings.password);
    ShareOptions options;
    options.account = road.settings.user.empty() ? nullptr : &account;
    return StatShareFile(reference.text, options).ok();
  }
  struct stat status {};
  return ::stat(reference.text.c_str(), &status) == 0;
}

// A one-page PDF that says the document does not exist.
std::string PlaceholderPdf() {
  const std::string content = "BT /F1 24 Tf 72 700 Td (The document does not exist.) Tj ET\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// The document published in place of a source that does not exist: the placeholder in the upload
// folder, written there when it is missing.
std::optional<std::string> Placeholder(const GateSettings& settings) {
  if (settings.uploadFolder.empty()) return std::nullopt;
  const std::string path = JoinPathA(settings.uploadFolder, kPlaceholderName);
  if (!FileExists(path)) (void)WriteFileAtomically(path, PlaceholderPdf());
  if (!FileExists(path)) return std::nullopt;
  return path;
}

// The web client's cache id: the request's CacheID, the id after "?cacheid=" or "&cacheid=", the
// wide checksum of a URL, the file id, or else the wide checksum of the document as requested.
CacheId WebClientCacheId(const Road& road, const PublishRequest& request, const DocumentReference& reference) {
  const bool remote = reference.IsUrl();
  if (!request.cacheId.empty()) {
    if (std::optional<std::string> id = ClientCacheId(request.cacheId, remote))
      return {std::move(*id), CacheIdKind::kGiven};
  }
  if (reference.givenId) return {*reference.givenId, CacheIdKind::kGiven};
  const std::string lower = LowerAscii(reference.text);
  if (const std::size_t marker = lower.find("&cacheid=");
      marker != std::string::npos && lower.find("?cacheid=") == std::string::npos) {
    if (std::optional<std::string> id = ClientCacheId(std::string_view(lower).substr(marker + 9), remote)) {
      return {std::move(*id), CacheIdKind::kGiven};
    }
  }
  if (remote) return {ChecksumCacheIdW(reference.text), CacheIdKind::kRemote};
  return {FileCacheIdOf(road, reference).value_or(ChecksumCacheIdW(request.document)), CacheIdKind::kFile};
}

// Whether a PDF cannot be opened with the password given (none when it is empty).
bool NeedsPassword(const std::string& path, const std::string& password) {
  const Result<pdf::Handle> opened = pdf::Open(path, pdf::OpenOptions().WithPassword(password).WithoutPages());
  return !opened && pdf::IsPasswordError(opened.error());
}

bool IsPdfName(const std::string& path) { return LowerAscii(FileNameOfPathA(path)).find(".pdf") != std::string::npos; }

// Where a publication is written: the document folder, or for a PDF that could be opened only
// with the password the request brought, its password folder inside it (PasswordFolders.h).
struct PublicationPlace {
  std::string folder;
  // The place below the cache folder that the cache id alone does not lead to: a password folder's,
  // "<folder>/<name>", or a document's second place; else empty.
  std::string revealed;
};

// The place of a stored source's publication in its document folder `entry.folder`, whose name is
// `id` or the document's second place; the refusal "Require Password" when the request's password
// does not open the PDF; nothing (logged) when no password folder can be made.
std::variant<PublicationPlace, Reply> PlaceOfPublication(Server& server, const CacheEntry& entry, const std::string& id,
                                                         const std::string& password) {
  const std::string placeName(FileNameOfPathA(entry.folder));
  const PublicationPlace own{entry.folder, placeName == id ? std::string() : placeName};
  if (!IsPdfName(entry.storedSource)) return own;
  // Every request for a protected PDF must bring its password, also when its publication is there.
  if (NeedsPassword(entry.storedSource, password)) return XmlError("Require Password");
  if (password.empty() || !NeedsPassword(entry.storedSource, {})) return own;
  const std::optional<std::string> name = server.ProtectedPublications().NameFor(entry.folder);
  if (!name) return server.Unanswered("No random folder name for the protected document " + entry.storedSource);
  const std::string folder = JoinPathA(entry.folder, *name);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return server.Unanswered("Can't create " + folder + " : " + LastError().message());
  }
  return PublicationPlace{folder, placeName + "/" + *name};
}

// The publication as the answer: the file itself, or for a password folder its text with the
// folder named in the document element (cachefolder="<id>/<name>"), as only this answer tells it.
Result<Reply> PublicationReply(const std::string& publication, const PublicationPlace& place) {
  if (place.revealed.empty()) return CacheFileReply(publication, kXmlContentType);
  Result<std::string> text = ReadFile(publication, kMaxPublicationBytes);
  if (!text) return text.error();
  constexpr std::string_view kElement = "<document";
  if (const std::size_t at = text->find(kElement); at != std::string::npos) {
    text->insert(at + kElement.size(), " cachefolder=\"" + XmlEscapeText(place.revealed) + "\"");
  }
  Reply reply = Reply::Content(kXmlContentType, std::move(*text));
  reply.cors = ReplyCors::kRequired;
  return reply;
}

// The source's PDF made by the office suite converter or the office document converter when the
// source is fresh or its PDF is missing.
void ConvertSource(const Road& road, const std::string& source, bool fetched) {
  if (!fetched && FileExists(OfficePdfOf(source))) return;
  if (TakesSuiteConverter(road.paths, source)) {
    ConvertSuiteSource(road.paths, road.settings, road.gate, road.log, RoadWaiter(road), source);
  } else {
    ConvertOfficeSource(road.paths, road.settings, road.gate, road.log, RoadWaiter(road), source, true);
  }
}

// A stored source never takes the name of a client's file in its folder (one the folder's record
// does not list as a stored source): the source is stored under its cache id instead.
void KeepClientsFile(CacheEntry& entry, const DocumentReference& reference) {
  const std::string name(FileNameOfPathA(entry.storedSource));
  const std::optional<SourceRecord> record = ReadSourceRecord(FolderRecordPath(entry.folder));
  if (!FileExists(entry.storedSource) ||
      IsStoredSourceName(name, PlaceBaseName(FileNameOfPathA(entry.folder)), record ? &*record : nullptr)) {
    return;
  }
  entry.storedSource = JoinPathA(entry.folder, reference.cacheId.id + reference.extension);
}

Reply FetchAndPublish(Server& server, const Road& road, const PublishRequest& request, DocumentReference reference) {
  const bool remote = reference.IsUrl();
  if (!remote && !SourceExists(road, reference)) {
    server.WriteErrorLog("File doesn't exist : " + reference.text);
    std::optional<std::string> placeholder = Placeholder(road.settings);
    if (!placeholder) return Reply::Nothing();
    reference = ReadReference(std::move(*placeholder));
  }
  reference.cacheId = WebClientCacheId(road, request, reference);
  const bool overwrite = reference.cacheId.kind == CacheIdKind::kRemote && road.settings.alwaysOverwriteUrl != 0;
  CacheEntry entry;
  entry.folder = JoinPathA(road.settings.cacheFolder, reference.cacheId.id);
  entry.storedSource = JoinPathA(entry.folder, WebClientStoredName(reference, request.displayName, request.mime));
  const SourceIdentity identity = IdentityOf(reference);

  // Held to the end: requests for another version of the document wait until this one is answered.
  const std::optional<DocumentLocks::Hold> use = ShareDocumentPlace(server.Locks(), road, entry, identity);
  if (!use) return Reply::Nothing();
  std::optional<DocumentLocks::Hold> hold = server.Locks().Lock(entry.folder, RoadWaiter(road));
  if (!hold) return server.Unanswered(WaitEndMessage(RoadWaiter(road).Ended()));
  KeepClientsFile(entry, reference);
  const std::string publishFolder =
      road.settings.gzip.empty() ? std::string() : JoinPathA(road.settings.gzip, FileNameOfPathA(entry.folder));
  // An entry made from another version of the document (or with no record) is made anew, and its
  // protected publication gets a name the earlier requests did not learn.
  const bool otherSource = !EntryMadeFrom(entry, identity);
  if (otherSource) server.ProtectedPublications().Forget(entry.folder);
  const bool fetch = overwrite || otherSource || !FileExists(entry.storedSource);
  if (fetch) {
    FetchOptions options;
    options.authorization = request.authHeader;
    long status = 0;
    if (!FetchIntoCache(road, entry, reference, identity, options, &status)) {
      return remote ? XmlError("Download failed with HTTP status code " + std::to_string(status)) : Reply::Nothing();
    }
    if (!publishFolder.empty()) ::mkdir(publishFolder.c_str(), 0777);
  }
  std::variant<PublicationPlace, Reply> placed =
      PlaceOfPublication(server, entry, reference.cacheId.id, request.password);
  if (Reply* refused = std::get_if<Reply>(&placed)) return std::move(*refused);
  const PublicationPlace& place = std::get<PublicationPlace>(placed);

  const std::string publication = JoinPathA(place.folder, kPublication);
  const bool republish = otherSource || (!request.reuse && (!remote || overwrite));
  const bool publish = republish || !FileExists(publication);
  if (!publish) {
    hold->Release();
    Result<Reply> cached = PublicationReply(publication, place);
    return cached ? std::move(*cached) : CachedFileReply(server, publication, kXmlContentType);
  }
  ConvertSource(road, entry.storedSource, fetch);
  if (RoadWaiter(road).Ended() != WaitEnd::kReady) return server.Unanswered(WaitEndMessage(RoadWaiter(road).Ended()));
  hold->Release();

  PageWorkerRun job;
  job.job = kJobWebPublish;
  job.input = WorkerInputFor(road.paths, entry.storedSource);
  job.output = publication;
  job.cacheFolder = place.folder;
  if (!remote) job.uploadName = reference.text;
  if (!publishFolder.empty() && DirectoryExists(publishFolder)) {
    const bool passwordFolder = place.folder != entry.folder;
    job.publishFolder = passwordFolder ? JoinPathA(publishFolder, FileNameOfPathA(place.folder)) : publishFolder;
    if (passwordFolder) ::mkdir(job.publishFolder.c_str(), 0700);
  }
  // The run's own values go into its own settings file only.
  RunExtras extras;
  extras.xrefsExtra = request.xrefUrl.empty();
  extras.settings = {{&SettingValues::pdfPassword, request.password},
                     {&SettingValues::xrefUrl, request.xrefUrl},
                     {&SettingValues::authHeader, request.authHeader}};
  extras.priority = PriorityFromSetting(road.settings.processPriority);
  extras.existing = republish ? ExistingOutput::kRebuild : ExistingOutput::kKeep;
  if (const Outcome ran = RunCacheProcessor(road, reference.text, job, extras); !ran) {
    return server.Unanswered(ran.message());
  }
  Result<Reply> reply = PublicationReply(publication, place);
  if (reply) return std::move(*reply);
  LogUnsentOutput(server, publication, reply.error().value(), reference.cacheId.id, reference.text);
  return Reply::Nothing();
}

}  // namespace

std::string MimeToExtension(std::string_view mime) {
  const std::string lower = LowerAscii(mime);
  for (const MimeExtension& entry : kMimeExtensions) {
    if (lower.find(entry.mime) != std::string::npos) return std::string(entry.extension);
  }
  return {};
}

std::string_view MimeOfFormat(std::string_view format) {
  struct FormatType {
    std::string_view format, type;
  };
  static constexpr FormatType kFormatTypes[] = {
      {kAcrobatPdfFormat, kPdfContentType},
      {kPageFileFormat, kPageFileContentType},
      {filter::kSaveFormat2DXml, kXmlContentType},
      {filter::kSaveFormat3DXml, kXmlContentType},
      {filter::kSaveFormat2DBinary, "application/octet-stream"},
      {filter::kSaveFormat3DBinary, "application/octet-stream"},
      {"Graphics Library Transmission Format", "model/gltf-binary"},
  };
  while (format.size() >= 2 && format.front() == '"' && format.back() == '"') format = format.substr(1, format.size() - 2);
  for (const FormatType& entry : kFormatTypes) {
    if (EqualsIgnoringCase(entry.format, format)) return entry.type;
  }
  const std::string mime = "image/" + LowerAscii(format);
  for (const MimeExtension& entry : kMimeExtensions) {
    if (entry.mime == mime) return entry.mime;
  }
  return "application/octet-stream";
}

std::string WebClientStoredName(const DocumentReference& document, std::string_view displayName,
                                std::string_view mime) {
  const CacheId& id = document.cacheId;
  const std::string_view reference = document.text;
  const auto mimeExtension = [&] { return MimeToExtension(mime.empty() ? reference : mime); };
  if (id.kind == CacheIdKind::kGiven || id.kind == CacheIdKind::kRemote) {
    if (IsUsableName(displayName)) return std::string(displayName);
  }
  if (id.kind == CacheIdKind::kGiven) {
    const std::string extension = mimeExtension();
    return extension.empty() ? id.id + document.extension : id.id + "." + extension;
  }
  if (id.kind == CacheIdKind::kRemote) {
    const std::string_view name = FileNameOfPathA(reference.substr(0, reference.find('?')));
    if (IsUsableName(name)) {
      return name.find('.') == std::string_view::npos ? std::string(name) + "." + mimeExtension() : std::string(name);
    }
  }
  return id.id + document.extension;
}

Reply XmlError(std::string_view message) {
  return Reply::Content(kXmlContentType,
                        std::string(kXmlDeclaration) + "<Error>" + XmlEscapeText(message) + "</Error>");
}

Reply GetFile(Server& server, const Request& request, const PublishRequest& publish) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const Result<std::string> reference = StorageReference(*settings, publish.document);
  if (!reference) return server.Unanswered("The given file lies outside the server storage: " + publish.document);
  return RunRoad(
      server, request, ReadReference(*reference),
      [&](const Road& road, const DocumentReference& document) {
        return FetchAndPublish(server, road, publish, document);
      },
      RoadFailures::kLogOnly);
}

}  // namespace kw
