// WebClientPublish: the request read from its XML body, and the commands other than GetFile.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "Common/Paths.h"
#include "Platform/Com/Guid.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Conversions/Compare.h"
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/KwHttpGate/Xml/XmlNode.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// Turns a posted XML body into a PublishRequest and runs the one command it names.
// ReadPublishRequest parses the body and passes the root's children in document order to
// ReadElement, where one overlong value fails the whole request. WebClientPublish then picks the
// handler by the command's name, without regard to case. Both markup commands work in the folder
// of the request's document, accept it only inside the cache folder, and answer with the same XML
// list of web paths. Compare hands its work to ComparePDFFiles once both documents are admitted.
constexpr std::size_t kNameWidth = 259;
constexpr std::size_t kXrefUrlWidth = 519;
constexpr std::size_t kLongWidth = 4095;
constexpr std::string_view kCacheMount = "/cache/";

// A text that the original holds as UTF-16: UTF-8 again, invalid bytes replaced.
std::string AsWideText(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)); }

// Reads one child of the root into the request; a failure for a value longer than its field.
Outcome ReadElement(const XmlNode& element, PublishRequest& request) {
  // Elements may come in any order and may repeat. A later one replaces the value of an earlier
  // one, also between FileURL and BackURL, which share a field; only the markup references add up.
  // An element with an unknown name is skipped without a failure.
  const std::string_view name = element.name;
  const std::string& value = element.value;
  const auto is = [name](std::string_view field) { return EqualsIgnoringCase(name, field); };
  const auto store = [name](std::string& field, std::string text, std::size_t width, bool wide) -> Outcome {
    // Wide fields are measured in UTF-16 units and the others in bytes, so "é" counts as one in
    // DisplayName but as two in Password. A value of exactly `width` still fits: 259 passes and
    // 260 fails, and the field then keeps what it held.
    const std::size_t characters = wide ? Utf8ToUtf16(text).size() : text.size();
    if (characters > width) {
      return Failure{"WebPublish Failed: " + std::string(name) + " is longer than " + std::to_string(width) +
                     " characters"};
    }
    field = std::move(text);
    return {};
  };
  if (is("Command")) {
    request.command = value;
  } else if (is("CacheID")) {
    return store(request.cacheId, value, kNameWidth, false);
  } else if (is("AutHeader")) {
    return store(request.authHeader, value, kLongWidth, false);
  } else if (is("Mime")) {
    return store(request.mime, AsWideText(value), kNameWidth, true);
  } else if (is("DisplayName")) {
    return store(request.displayName, AsWideText(value), kNameWidth, true);
  } else if (is("XREFURL")) {
    return store(request.xrefUrl, value, kXrefUrlWidth, false);
  } else if (is("Markup_Info")) {
    for (std::size_t i = 0; i < element.ChildCount(); ++i) {
      const XmlNode& child = *element.ChildAt(i);
      if (EqualsIgnoringCase(child.name, "MARKUP_URL")) request.markupReferences.push_back(child.value);
    }
  } else if (is("FileURL") || is("BackURL")) {
    // Decoding comes before the conversion and the length check, so "%20" counts as one character,
    // and decoded bytes that are not valid UTF-8 are replaced.
    return store(request.document, AsWideText(UrlDecodeStd(value)), kLongWidth, true);
  } else if (is("FrontURL")) {
    return store(request.secondDocument, AsWideText(UrlDecodeStd(value)), kLongWidth, true);
  } else if (is("Password")) {
    return store(request.password, value, kNameWidth, false);
  } else if (is("CompareDPI")) {
    request.compareDpi = ParseInt(value);
  } else if (is("RefreshCache")) {
    // The element's presence alone counts; its value is not read, so "false" in it also asks for a
    // refresh.
    request.reuse = false;
  } else if (is("EqualColor")) {
    // Unlike the two colours below, this one is read as a plain number, so it has to arrive
    // already packed with red in the low byte.
    request.equalColor = static_cast<std::uint32_t>(ParseInt(value));
  } else if (is("BackColor")) {
    request.backColor = ColourFromText(value, request.backColor);
  } else if (is("FrontColor")) {
    request.frontColor = ColourFromText(value, request.frontColor);
  } else if (is("ReturnData")) {
    const std::string answer = LowerAscii(value);
    // Both words are searched for anywhere in the value, and a value with neither leaves the
    // answer kind as it was.
    if (answer.find("text") != std::string::npos) {
      request.pdfAnswer = false;
    } else if (answer.find("pdf") != std::string::npos) {
      request.pdfAnswer = true;
    }
  }
  return {};
}

// The leading hexadecimal digits of the text as a number.
std::uint32_t LeadingHex(std::string_view text) {
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) break;
    // Each digit moves the earlier ones up by four bits: "1f" gives 1, then 1 * 16 + 15 = 31. Only
    // the last eight digits would fit; ColourFromText passes six. Text that does not begin with a
    // digit gives 0.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// ---- markups ----

// The folder of the request's document when it lies in the cache folder, resolved.
std::optional<std::string> MarkupFolder(const GateSettings& settings, const std::string& document) {
  // The check is made on the document's directory, not on the document itself, so the document
  // need not exist under its name for its markups to be found.
  Result<std::string> folder = ResolveFullPathInside(settings.cacheFolder, DirectoryOfPathA(document));
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::string MarkupFileList(const GateSettings& settings, const std::vector<std::string>& files) {
  std::string list = std::string(kXmlDeclaration) + "<MarkupFiles>";
  // The path is escaped because a file name may hold characters such as '&' that would break the
  // XML. With no files the root element is still written, without children.
  for (const std::string& file : files) list += "<File>" + XmlEscapeText(CacheWebPath(settings, file)) + "</File>";
  return list + "</MarkupFiles>";
}

// GetMarkup: the markup files in the document's folder, with a length line.
Reply GetMarkup(Server& server, const PublishRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  std::vector<std::string> files;
  // With a document outside the cache folder the list stays empty, and the client gets an empty
  // MarkupFiles element rather than an error.
  if (const std::optional<std::string> folder = MarkupFolder(*settings, request.document)) {
    std::error_code error;
    // The error_code overloads keep a folder that is missing or unreadable from throwing; the loop
    // ends and the names found so far are answered.
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      const std::string name = it->path().filename().string();
      // symlink_status does not follow links, so a symbolic link is left out even when it points
      // to a regular file. An entry whose status cannot be read is left out too.
      if (IsMarkupFileName(name) && it->symlink_status(ignored).type() == std::filesystem::file_type::regular) {
        files.push_back(JoinPathA(*folder, name));
      }
    }
    // Directory iteration has no fixed order; sorting gives the client the same list for the same
    // files.
    std::sort(files.begin(), files.end());
  }
  return Reply::Content(kXmlContentType, MarkupFileList(*settings, files));
}

// GetMarkupByRef: each markup reference converted by the cache processor into a markup file in
// the document's folder (again when alwaysoverwritekwml is set), and the files listed.
Reply GetMarkupByRef(Server& server, const Request& http, const PublishRequest& request) {
  // Only a request without references goes unanswered. When references are given but all are
  // passed over below, the answer is an empty list.
  if (request.markupReferences.empty()) return server.Unanswered("GetMarkupByRef: no markup references");
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  Waiter waiter = RequestWaiter(server.Waiting(), http);
  // The road keeps a pointer to the waiter, so the waiter must be declared first and outlive it.
  const Road road{*settings, server.Paths(), server.ErrorLogFile(), server.WorkerRuns(), http.ServerPort(), &waiter};
  const std::optional<std::string> folder = MarkupFolder(*settings, request.document);
  std::vector<std::string> files;
  for (const std::string& reference : request.markupReferences) {
    if (!folder || request.document.find('"') != std::string::npos || reference.find('"') != std::string::npos) {
      continue;
    }
    // The suffix is added to the whole file name, not put in place of its extension:
    // "marks/plan.xml" becomes "plan.xml.kwml" in the document's folder. References that end in
    // the same name therefore lead to the same file.
    const Result<std::string> markupFile =
        ResolveNameInside(*folder, std::string(FileNameOfPathA(reference)) + ".kwml");
    if (!markupFile) continue;
    if (const ClientPlace place = PlaceForClientFile(settings->cacheFolder, *markupFile); !place) {
      server.WriteErrorLog("GetMarkupByRef refused: " + place.refusal);
      continue;
    }
    // Admission is checked before the look for an existing file, so a refused reference is not
    // listed even when its markup file is already there.
    if (const Outcome admitted = AdmitReference(road, ReadReference(reference)); !admitted) {
      server.WriteErrorLog(admitted.message());
      continue;
    }
    if (!FileExists(*markupFile) || settings->alwaysOverwriteKwml != 0) {
      PageWorkerRun job;
      job.job = kJobMarkupConvert;
      job.input = request.document;
      job.output = *markupFile;
      job.markupFile = reference;
      RunExtras extras;
      extras.xrefsExtra = false;
      extras.existing = settings->alwaysOverwriteKwml != 0 ? ExistingOutput::kRebuild : ExistingOutput::kKeep;
      if (const Outcome ran = RunCacheProcessor(road, request.document, job, extras); !ran) {
        server.WriteErrorLog(ran.message());
        // Once the request's wait has ended, further runs are pointless and the loop stops. After
        // any other failed run the remaining references are still tried.
        if (waiter.Ended() != WaitEnd::kReady) break;
      }
    }
    files.push_back(*markupFile);
  }
  return RoadReply(waiter, Reply::Content(kXmlContentType, MarkupFileList(*settings, files)));
}

Reply GetGuid(Server& server) {
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return server.Unanswered("GetGUID: no GUID could be made");
  // The usual text form is 38 characters with its braces; starting at index 1 and taking 36 leaves
  // the 32 digits and four hyphens.
  return Reply::Content(kXmlContentType, FormatGuid(guid).substr(1, 36));
}

// Compare: both documents must pass the white lists (a refusal is logged and answers nothing);
// the cross-reference URL and its authorization go into the run's own settings file.
Reply Compare(Server& server, const Request& http, const PublishRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const Road road{*settings, server.Paths(), server.ErrorLogFile(), server.WorkerRuns(), http.ServerPort()};
  for (const std::string* document : {&request.document, &request.secondDocument}) {
    // Both documents are checked before any comparison starts, and the first refusal ends the
    // request.
    if (const Outcome admitted = AdmitReference(road, ReadReference(*document)); !admitted)
      return server.Unanswered(admitted.message());
  }
  CompareRequest compare;
  compare.back = request.document;
  compare.front = request.secondDocument;
  compare.resolution = request.compareDpi;
  // The casts only change the type; a packed colour uses the low 24 bits, so its value stays the
  // same and positive.
  compare.backColor = static_cast<std::int32_t>(request.backColor);
  compare.frontColor = static_cast<std::int32_t>(request.frontColor);
  compare.equalColor = static_cast<std::int32_t>(request.equalColor);
  compare.answerPdf = request.pdfAnswer;
  compare.runSettings = {{&SettingValues::xrefUrl, request.xrefUrl}, {&SettingValues::authHeader, request.authHeader}};
  return ComparePDFFiles(server, http, compare);
}

}  // namespace

std::string CacheWebPath(const GateSettings& settings, const std::string& file) {
  return std::string(kCacheMount) +
         PathBelowFolder(settings.cacheFolder, file).value_or(std::string(FileNameOfPathA(file)));
}

std::string WebPathOfOutput(const GateSettings& settings, std::string path) {
  if (const std::optional<std::string> below = PathBelowFolder(settings.cacheFolder, path)) {
    return std::string(kCacheMount) + *below;
  }
  const std::size_t at = path.find("cache");
  // The character before "cache" is kept as the leading separator: in "D:\data\cache\7\a.pdf" the
  // match is at 8, seven characters go, and the result becomes "/cache/7/a.pdf". The test for at >
  // 0 matters because 0 - 1 would wrap around and erase the whole path.
  if (at != std::string::npos && at > 0) path.erase(0, at - 1);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

PublishBody ReadPublishRequest(std::string_view body, std::int32_t defaultCompareDpi) {
  PublishBody read;
  XmlNode root;
  XmlParseOptions options;
  options.maxNodes = kMaxPublishNodes;
  if (!root.ParseElement(body, options)) {
    // A body with more nodes than the limit ends here as well, with the same message as malformed
    // XML.
    read.failure = "WebPublish Failed: Invalid XML content";
    return read;
  }
  // Returning with neither a request nor a failure is how the caller recognises a foreign root
  // element.
  if (!EqualsIgnoringCase(root.name, "Vistagate")) return read;
  PublishRequest request;
  // The default has to be set before the children are read, so that a CompareDPI element can
  // replace it.
  request.compareDpi = defaultCompareDpi;
  for (std::size_t i = 0; i < root.ChildCount(); ++i) {
    if (const Outcome stored = ReadElement(*root.ChildAt(i), request); !stored) {
      read.failure = stored.message();
      return read;
    }
  }
  // The request is handed over only after every child was read, so a caller never sees a
  // half-filled one.
  read.request = std::move(request);
  return read;
}

std::uint32_t ColourFromText(std::string_view text, std::uint32_t previous) {
  const std::string lower = LowerAscii(text);
  if (lower.starts_with('#')) {
    if (lower.size() < 7) return previous;
    // The pairs are joined in reverse order to put red in the low byte: "#ff8000" becomes
    // "0080ff", which is 0x0080FF. Characters after the seventh are ignored.
    return LeadingHex(lower.substr(5, 2) + lower.substr(3, 2) + lower.substr(1, 2));
  }
  std::string_view separators;
  // "rgba" must be tested first because it contains "rgb". With the shorter separator set, the 'a'
  // would be taken for the first value.
  if (lower.find("rgba") != std::string::npos) {
    separators = "rgba(,)";
  } else if (lower.find("rgb") != std::string::npos) {
    separators = "rgb(,)";
  } else {
    return previous;
  }
  std::vector<std::uint32_t> parts;
  // Runs of separators are skipped together, so "rgb(1,,2)" yields two values, not three, and
  // leaves the previous colour. The loop stops at three, which drops the alpha value.
  for (std::size_t at = lower.find_first_not_of(separators); at != std::string::npos && parts.size() < 3;
       at = lower.find_first_not_of(separators, at)) {
    const std::size_t end = std::min(lower.find_first_of(separators, at), lower.size());
    // The mask keeps the low byte instead of clamping: 300 becomes 44.
    parts.push_back(static_cast<std::uint32_t>(ParseInt(std::string_view(lower).substr(at, end - at))) & 0xFF);
    at = end;
  }
  if (parts.size() < 3) return previous;
  // "rgb(255,128,0)" gives 255 + 128 * 256 = 33023, the same number as "#ff8000".
  return parts[0] | parts[1] << 8 | parts[2] << 16;
}

Reply WebClientPublish(Server& server, const Request& http, const PostedRequest& posted) {
  const PublishBody body = ReadPublishRequest(posted.body, server.Settings()->compareDpi);
  // The failure is tested first, so a missing request on the next line can only mean another root
  // element.
  if (!body.failure.empty()) return server.Unanswered(body.failure);
  if (!body.request) return server.Unanswered("WebPublish Failed: the root element is not Vistagate");
  const PublishRequest& request = *body.request;
  const auto is = [&request](std::string_view command) { return EqualsIgnoringCase(request.command, command); };
  if (is("GetFile")) return GetFile(server, http, request);
  if (is("GetMarkup")) return GetMarkup(server, request);
  if (is("GetMarkupByRef")) return GetMarkupByRef(server, http, request);
  if (is("GetConfig")) return ClientConfiguration(server);
  if (is("GetGUID")) return GetGuid(server);
  if (is("Compare")) return Compare(server, http, request);
  // PutMarkup does nothing; any other command is none.
  if (is("PutMarkup")) return Reply::Nothing();
  // A body without a Command element also ends here, since its command is empty and matches none
  // of the names.
  return server.Unanswered("WebPublish Failed: no command " + request.command);
}

}  // namespace kw
