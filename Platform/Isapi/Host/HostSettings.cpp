#include "Platform/Isapi/Host/HostSettings.h"

#include <vector>

namespace kw::httpd {

std::string HostSettings::CacheFolder() const {
  if (!cacheFolder.empty()) return cacheFolder;
  if (extensionCacheFolder != nullptr) {
    // A path fits the first buffer; a longer one is asked for again at its size.
    char first[4096];
    DWORD size = sizeof first;
    if (extensionCacheFolder(first, &size)) return std::string(first, size > 0 ? size - 1 : 0);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > sizeof first) {
      std::vector<char> buffer(size);
      if (extensionCacheFolder(buffer.data(), &size)) return std::string(buffer.data(), size > 0 ? size - 1 : 0);
    }
  }
  return homeCacheFolder;
}

}  // namespace kw::httpd
