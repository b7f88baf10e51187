// Path helpers of the PDF tools component, compiled into the component and the PDF import filter.
#pragma once

#include <string_view>

namespace kw {

// True when the path begins, in any case, with "http:/", "https:/" or "ftp:/": a web or FTP
// address rather than a file.
bool IsUrlPath(std::u16string_view path);

}  // namespace kw
