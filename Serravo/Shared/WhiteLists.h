// The white lists of the settings file: source folders, source URLs and permitted origins, and how
// an entry admits a path, a URL or an origin. Entries are compared as wholes, never as substrings:
// - a folder admits the paths strictly inside it, compared by whole components after ".", ".."
//   and symbolic links are resolved; a share folder "\\host\share[\path]" admits the share
//   paths below it (ShareFolderHolds);
// - a URL entry "scheme://host[:port][/path]" admits URLs of that scheme, host and port whose path
//   lies in the entry's path, segment by segment; an entry without a scheme admits the host (and
//   the port, when it names one) under the schemes http, https and ftp;
// - an origin entry "scheme://host[:port]" admits that origin exactly; an entry without a scheme
//   admits the host (and the port, when it names one) under any scheme.
// Schemes, host names and URL paths are compared without case (ASCII), as the lists hold
// lower-cased texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Profile/Profile.h"

namespace kw {

struct WhiteLists {
  std::vector<std::string> folders;
  std::vector<std::string> urls;
  std::vector<std::string> origins;
};

// The entry of a white-list line "name=value": the second text when the line is split at '='
// (runs of '=' count as one, empty texts do not count); empty when there is none.
std::string WhiteListEntry(std::string_view line);

// The lists of the sections WHITELISTFOLDER, WHITELISTURL and WHITELISTCORS, each read on its
// own. The upload folder, when not empty, is the first folder entry.
WhiteLists LoadWhiteLists(const IniFile& file, std::string_view uploadFolder);

bool FolderListAdmits(const std::vector<std::string>& folders, std::string_view path);

// Whether the share path lies strictly inside the share folder: both well-formed share paths
// ('\' and '/' alike, no "." or ".." components), compared by whole components without regard
// to case, as share servers compare names.
bool ShareFolderHolds(std::string_view folder, std::string_view path);
bool UrlListAdmits(const std::vector<std::string>& urls, std::string_view url);
bool OriginListAdmits(const std::vector<std::string>& origins, std::string_view origin);

// The host of a URL, or of an entry without a scheme, in lower case; empty when there is none.
std::string HostOfUrl(std::string_view url);

}  // namespace kw
