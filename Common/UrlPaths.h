// Telling addresses from file paths.
#pragma once

#include <string_view>

namespace kw {

// True when the path begins, in any case, with "http:/", "https:/" or "ftp:/": a web or FTP
// address rather than a file.
bool IsUrlPath(std::u16string_view path);

}  // namespace kw
