/*
 * Decides whether a path, a URL or an origin is admitted by the lists in the settings file.
 * LoadWhiteLists gathers the entries as plain text, and the admitting functions test one candidate
 * against such a list until an entry fits; an empty list admits nothing. URLs and origins are
 * broken down by ParseUrl into scheme, lower-case host, port and decoded path segments, so entry
 * and candidate are compared in the same form. What cannot be parsed is refused as a candidate and
 * skipped as an entry.
 */
#include "Serravo/Shared/WhiteLists.h"

#include <memory>
#include <optional>

#include "Common/Text.h"
#include "Platform/Net/Curl.h"
#include "Platform/Shares/Shares.h"
#include "Platform/System/SafePath.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Platform/System/Addresses.h"

namespace kw {
namespace {

// What the lists compare of a URL or an origin.
struct UrlComponents {
  std::string scheme;                 // lower case; empty for an entry without one
  std::string host;                   // lower case
  std::string port;                   // the given port, or the scheme's default ("" for an entry without either)
  std::vector<std::string> segments;  // the path's segments, percent-decoded, empty ones left out
};

std::optional<std::string> UrlComponent(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (Curl().urlGet(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  const CurlText owned(raw);
  return std::string(raw);
}

// The path's segments; nothing when one of them, decoded, is "." or ".." or holds a backslash
// (such a path may name something else on the far side than it seems to here).
std::optional<std::vector<std::string>> PathSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      // Decoding comes after the split, so an encoded slash cannot add a segment: "/a//b%20c/"
      // gives "a" and "b c", while "/a%2Fb" is refused below.
      std::string segment = UrlDecodeStd(path.substr(start, end - start));
      if (segment == "." || segment == ".." || segment.find_first_of("\\/") != std::string::npos ||
          segment.find('\0') != std::string::npos) {
        return std::nullopt;
      }
      segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  return segments;
}

// Parses a URL, origin or white-list entry. Without "://", the text is a host with an optional
// port and path, and the scheme and port stay empty unless given.
std::optional<UrlComponents> ParseUrl(std::string_view text) {
  // The length is given because the list itself starts with a zero byte. Such a byte inside the
  // text would cut it short at c_str() below.
  if (text.empty() || text.find_first_of(std::string_view("\0\r\n\t ", 5)) != std::string_view::npos)
    return std::nullopt;
  const bool hasScheme = text.find("://") != std::string_view::npos;
  const CurlUrl url = NewCurlUrl();
  if (!url) return std::nullopt;
  // The parser needs a scheme, so a bare host is lent one; `compared.scheme` still stays empty,
  // and the port is then read without a default.
  const std::string full = hasScheme ? std::string(text) : "http://" + std::string(text);
  if (Curl().urlSet(url.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;

  UrlComponents compared;
  std::optional<std::string> host = UrlComponent(url.get(), CURLUPART_HOST);
  std::optional<std::string> path = UrlComponent(url.get(), CURLUPART_PATH);
  if (!host || host->empty() || !path) return std::nullopt;
  compared.host = LowerAscii(*host);
  if (hasScheme) {
    std::optional<std::string> scheme = UrlComponent(url.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    compared.scheme = LowerAscii(*scheme);
    compared.port = UrlComponent(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  } else {
    compared.port = UrlComponent(url.get(), CURLUPART_PORT).value_or("");
  }
  std::optional<std::vector<std::string>> segments = PathSegments(*path);
  if (!segments) return std::nullopt;
  compared.segments = std::move(*segments);
  return compared;
}

bool SameHostAndPort(const UrlComponents& entry, const UrlComponents& candidate) {
  if (entry.host != candidate.host) return false;
  // An entry with a scheme fixes both scheme and port; without one, "host:8080" fixes just the
  // port and "host" admits any port.
  if (!entry.scheme.empty()) return entry.scheme == candidate.scheme && entry.port == candidate.port;
  return entry.port.empty() || entry.port == candidate.port;
}

bool PathInside(const std::vector<std::string>& entry, const std::vector<std::string>& candidate) {
  // Whole segments are compared, so "/docs" holds "/docs/a" and "/Docs" but not "/docs2"; an entry
  // without a path holds every path.
  if (entry.size() > candidate.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (!EqualsIgnoringCase(entry[i], candidate[i])) return false;
  }
  return true;
}

// The components of a share path: host, share and the path below it.
std::vector<std::string_view> ShareComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  // Skips the two separators that begin a share path. The parts are views into `path`, which must
  // outlive them.
  std::size_t start = 2;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void AppendEntries(const IniFile& file, std::string_view section, std::vector<std::string>& list) {
  for (const std::string& line : file.GetSection(section)) {
    std::string entry = WhiteListEntry(line);
    if (!entry.empty()) list.push_back(std::move(entry));
  }
}

}  // namespace

std::string WhiteListEntry(std::string_view line) {
  int field = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find('=', start);
    if (end == std::string_view::npos) end = line.size();
    // Empty fields are not counted, and the entry ends at the next '=': "1=/srv/plans" gives
    // "/srv/plans", "a==b" gives "b" and "1=a=b" gives "a". A line with a single field gives an
    // empty text.
    if (end > start && ++field == 2) return std::string(line.substr(start, end - start));
    start = end + 1;
  }
  return {};
}

WhiteLists LoadWhiteLists(const IniFile& file, std::string_view uploadFolder) {
  WhiteLists lists;
  if (!uploadFolder.empty()) lists.folders.emplace_back(uploadFolder);
  AppendEntries(file, "WHITELISTFOLDER", lists.folders);
  AppendEntries(file, "WHITELISTURL", lists.urls);
  AppendEntries(file, "WHITELISTCORS", lists.origins);
  return lists;
}

bool ShareFolderHolds(std::string_view folder, std::string_view path) {
  if (!IsShareAddress(folder) || !ShareUrl(folder) || !ShareUrl(path)) return false;
  const std::vector<std::string_view> outer = ShareComponents(folder);
  const std::vector<std::string_view> inner = ShareComponents(path);
  // The folder must name at least a host and a share, and the path must go deeper, so a folder
  // does not hold itself: host, share and file name make three parts against the folder's two.
  if (outer.size() < 2 || inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (!EqualsIgnoringCase(outer[i], inner[i])) return false;
  }
  return true;
}

bool FolderListAdmits(const std::vector<std::string>& folders, std::string_view path) {
  const bool share = IsShareAddress(path);
  for (const std::string& folder : folders) {
    // A share path can fit share entries alone, as ShareFolderHolds refuses other folders; other
    // paths are left to ResolveFullPathInside.
    if (share ? ShareFolderHolds(folder, path) : bool(ResolveFullPathInside(folder, path))) return true;
  }
  return false;
}

bool UrlListAdmits(const std::vector<std::string>& urls, std::string_view url) {
  // ParseUrl would take a bare host as well, so a candidate without a scheme is turned away first.
  if (url.find("://") == std::string_view::npos) return false;
  const std::optional<UrlComponents> candidate = ParseUrl(url);
  if (!candidate) return false;
  for (const std::string& text : urls) {
    const std::optional<UrlComponents> entry = ParseUrl(text);
    if (!entry) continue;
    // An entry without a scheme stands for http, https and ftp; a candidate with another scheme
    // needs an entry that names it.
    if (entry->scheme.empty() && candidate->scheme != "http" && candidate->scheme != "https" &&
        candidate->scheme != "ftp") {
      continue;
    }
    if (SameHostAndPort(*entry, *candidate) && PathInside(entry->segments, candidate->segments)) return true;
  }
  return false;
}

bool OriginListAdmits(const std::vector<std::string>& origins, std::string_view origin) {
  if (origin.find("://") == std::string_view::npos) return false;
  const std::optional<UrlComponents> candidate = ParseUrl(origin);
  // An origin is a scheme, a host and perhaps a port: nothing after them.
  if (!candidate || !candidate->segments.empty() ||
      origin.substr(origin.find("://") + 3).find_first_of("/?#@") != std::string_view::npos) {
    return false;
  }
  for (const std::string& text : origins) {
    const std::optional<UrlComponents> entry = ParseUrl(text);
    // An entry with path segments never matches an origin, while one that merely ends in '/' has
    // none and still can.
    if (entry && entry->segments.empty() && SameHostAndPort(*entry, *candidate)) return true;
  }
  return false;
}

std::string HostOfUrl(std::string_view url) {
  // A bare host is taken too: "srv:80" gives "srv". What cannot be parsed gives an empty text.
  const std::optional<UrlComponents> parsed = ParseUrl(url);
  return parsed ? parsed->host : std::string();
}

}  // namespace kw
