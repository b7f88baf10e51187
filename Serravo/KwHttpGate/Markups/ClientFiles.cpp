/*
 * Answers the web client's requests for files that need no document conversion. The calibration
 * file goes from ReadFile through CalibrationEntries, which splits it into pieces and parses each,
 * to CalibrationText, which writes the reply. Saving a markup and deleting an upload both turn
 * client text into a path first and touch the disk only after that path has been resolved against
 * the cache or upload folder. The functions share no state beyond the server's settings and paths.
 */
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"

#include <sys/stat.h>

#include <cmath>

#include "Common/Paths.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::string_view kCalibrationHeader = "[Corvane KwView Calibration Version 9]";
// A longer line is not cut off but goes on as further pieces, each parsed as an entry of its own:
// a line of 100 bytes with its line feed gives pieces of 79 and 21 bytes.
constexpr std::size_t kCalibrationPieceBytes = 79;
constexpr std::size_t kMaxCalibrationFileBytes = 1u << 20;
constexpr std::string_view kUploadMount = "/upload";

// The pieces a line-by-line read of at most kCalibrationPieceBytes bytes gives, each with its
// line feed when it reaches one.
std::vector<std::string_view> CalibrationPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    // Without a line feed find gives npos, and the minimum then takes the rest of the text. The
    // length is at least 1, so the loop ends: "1:50\n2" gives pieces of 5 bytes and 1 byte.
    std::size_t length = std::min(text.find('\n'), text.size() - 1) + 1;
    length = std::min(length, kCalibrationPieceBytes);
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

// The texts between the separators, empty ones skipped.
std::vector<std::string_view> Tokens(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> tokens;
  // "1 : 50\n" split at ", :" gives "1" and "50\n"; a line feed stays in the last token unless it
  // is a separator.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(separators, at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    tokens.push_back(text.substr(start, end - start));
    at = end;
  }
  return tokens;
}

std::optional<CalibrationEntry> CalibrationEntryOf(std::string_view piece) {
  if (piece.starts_with(';')) return std::nullopt;
  CalibrationEntry entry;
  if (piece.find(':') != std::string_view::npos) {
    const std::vector<std::string_view> numbers = Tokens(piece, ", :");
    // Missing numbers get defaults: ":" alone becomes 0:1 and is dropped below for its factor 0,
    // while "5:" becomes 5:1.
    const std::int32_t numerator = numbers.empty() ? 0 : ParseInt(numbers[0]);
    const std::int32_t denominator = numbers.size() < 2 ? 1 : ParseInt(numbers[1]);
    entry.text = std::to_string(numerator) + ":" + std::to_string(denominator);
    // The cast comes before the division, so that 1:100 gives 0.01 and not the integer quotient 0.
    entry.factor = static_cast<double>(numerator) / denominator;
  } else {
    entry.factor = ParseDouble(piece);
    // The text is made from the parsed value and not copied from the file, so 0.5 is listed as
    // "0.50000".
    entry.text = FormatFixed(entry.factor, 5);
  }
  // A zero denominator would give a factor that is no number a client can use.
  if (entry.factor == 0.0 || !std::isfinite(entry.factor)) return std::nullopt;
  // Only a very large plain factor gets this long; a ratio of two 32-bit numbers has at most 23
  // characters.
  if (entry.text.size() > kMaxCalibrationText) entry.text.resize(kMaxCalibrationText);
  return entry;
}

// The file a URL path names: below /upload the upload folder's (mapped here, as the host does not
// serve that folder), any other the host's URL-to-path mapping; nothing when neither maps it.
std::optional<std::string> MapUploadUrl(const Request& request, const GateSettings& settings,
                                        const std::string& urlPath) {
  // The prefix alone does not decide: "/uploads/x" leaves "s/x", which is neither empty nor begins
  // with '/', and so goes to the host's mapping. The result is only a mapped path; the caller has
  // to check that it lies in the upload folder.
  if (!settings.uploadFolder.empty() && StartsWithIgnoringCase(urlPath, kUploadMount)) {
    const std::string_view rest = std::string_view(urlPath).substr(kUploadMount.size());
    if (rest.empty()) return settings.uploadFolder;
    if (rest.front() == '/') return JoinPathA(settings.uploadFolder, rest.substr(1));
  }
  return request.MapUrlToPath(urlPath);
}

}  // namespace

// A file that can't be read counts as empty text, so the client still gets the two built-in
// scales: "2;1:1;1.0000;1:100;0.0100;".
Reply GetCalibrationValues(Server& server, const Request&, const FormFields&) {
  const std::string text = ReadFile(server.Paths().calibrationFile, kMaxCalibrationFileBytes).value_or("");
  return Reply::Page(CalibrationText(CalibrationEntries(text)));
}

Reply GetWelcomeDocument(Server& server, const Request&, const FormFields&) {
  // The name is appended without a separator, so moduleFolder must end with one.
  const std::string path = server.Paths().moduleFolder + "welcome.kwc";
  Result<Reply> reply = CacheFileReply(path);
  if (reply) return std::move(*reply);
  const std::string message = CantTransmitMessage(path, reply.error().value());
  server.WriteErrorLog(message);
  return Reply::PlainText(message);
}

Reply DeleteUploadedFile(Server& server, const Request& request, const FormFields& fields) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const std::optional<std::string> urlPath = UrlPathOf(FieldDecoded(fields, "FileName"));
  const std::optional<std::string> mapped = urlPath ? MapUploadUrl(request, *settings, *urlPath) : std::nullopt;
  if (!mapped)
    return server.Unanswered("DeleteUploadedFile: the URL maps to no file: " + FieldDecoded(fields, "FileName"));
  // The mapped path can come from the host or hold "..", so it is resolved first, and the steps
  // below use the resolved path only.
  if (const Result<std::string> inside = ResolveFullPathInside(settings->uploadFolder, *mapped)) {
    struct stat status {};
    // lstat does not follow a symbolic link, so a link, like a folder or a missing file, is left
    // alone without a log entry.
    if (::lstat(inside->c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (const Result<bool> removed = RemoveIfExists(*inside); !removed) {
        server.WriteErrorLog("DeleteUploadedFile: can't remove " + *inside + " : " + removed.error().message());
      }
    }
  } else {
    server.WriteErrorLog("DeleteUploadedFile: " + *mapped + " is no file of the upload folder");
  }
  return Reply::PlainText(*mapped);
}

Reply SaveWebClientMarkup(Server& server, const Request& request, const std::string& folder, const std::string& name) {
  const std::string path = UrlDecode(folder) + UrlDecode(name) + ".kwml";
  // The name is checked by itself, because a separator in it could not be told from the folder's
  // once the two are joined. Both refusals end as a ClientPlace with a reason, so one branch
  // handles them.
  const ClientPlace target = IsPlainClientName(UrlDecode(name))
                                 ? PlaceForClientFile(server.Settings()->cacheFolder, path)
                                 : ClientPlace{{}, "the name is no plain name: " + UrlDecode(name)};
  DWORD status = HTTP_STATUS_OK;
  if (!target) {
    server.WriteErrorLog("xWebClientSaveMarkup refused: " + target.refusal);
    status = HTTP_STATUS_FORBIDDEN;
  } else if (const Result<void> written = WriteFileAtomically(target.path, TextModeBytes(request.Body())); !written) {
    server.WriteErrorLog("Can't write " + target.path + " : " + written.error().message());
    status = HTTP_STATUS_SERVER_ERROR;
  }
  return Reply::Page(FramedPage({}), status);
}

std::vector<CalibrationEntry> CalibrationEntries(std::string_view fileText) {
  std::vector<CalibrationEntry> entries;
  const std::vector<std::string_view> pieces = CalibrationPieces(fileText);
  // The header may stand anywhere in the first piece, but has to lie wholly within its 79 bytes.
  if (!pieces.empty() && pieces.front().find(kCalibrationHeader) != std::string_view::npos) {
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (std::optional<CalibrationEntry> entry = CalibrationEntryOf(pieces[i])) entries.push_back(std::move(*entry));
    }
  }
  if (entries.empty()) entries = {{"1:1", 1.0}, {"1:100", 0.01}};
  return entries;
}

std::string CalibrationText(const std::vector<CalibrationEntry>& entries) {
  std::string text = std::to_string(entries.size()) + ";";
  for (const CalibrationEntry& entry : entries) text += entry.text + ";" + FormatFixed(entry.factor, 4) + ";";
  return text;
}

std::string TextModeBytes(std::string_view body) {
  std::string bytes;
  bytes.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // The byte before is looked up in the body, not in the output, so "a\nb\r\n" becomes
    // "a\r\nb\r\n" and text already converted stays unchanged.
    if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) bytes += '\r';
    bytes += body[i];
  }
  return bytes;
}

std::optional<std::string> UrlPathOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
  const std::string_view rest = url.substr(scheme + 3);
  const std::size_t path = rest.find('/');
  if (path == std::string_view::npos) return std::string("/");
  const std::string_view text = rest.substr(path);
  return std::string(text.substr(0, text.find_first_of("?#")));
}

// The URL command, the posted command and the sub-command for the configuration all end here.
// Unlike GetWelcomeDocument, a failure sends the client no error text.
Reply ClientConfiguration(const Server& server) {
  const std::string& path = server.Paths().clientConfiguration;
  Result<Reply> reply = CacheFileReply(path, kXmlContentType);
  if (!reply) return server.Unanswered(CantTransmitMessage(path, reply.error().value()));
  return std::move(*reply);
}

}  // namespace kw
