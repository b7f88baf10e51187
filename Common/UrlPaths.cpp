/*
 * Recognises web and FTP addresses by their first characters.
 */
#include "Common/UrlPaths.h"

#include "Common/Text.h"
#include "Platform/System/Utf.h"

namespace kw {

bool IsUrlPath(std::u16string_view path) {
  // Seven units suffice for the longest prefix, "https:/".
  const std::string start = Utf16ToUtf8(path.substr(0, 7));
  return StartsWithIgnoringCase(start, "http:/") || StartsWithIgnoringCase(start, "https:/") ||
         StartsWithIgnoringCase(start, "ftp:/");
}

}  // namespace kw
