#include "Platform/Isapi/Host/HostSettings.h"

#include <vector>

namespace kw::httpd {

std::string HostSettings::CacheFolder() const {
  if (!cacheFolder.empty()) return cacheFolder;
  if (extensionCacheFolder != nullptr) {
    std::vector<char> buffer(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
      DWORD size = static_cast<DWORD>(buffer.size());
      if (extensionCacheFolder(buffer.data(), &size)) return std::string(buffer.data(), size > 0 ? size - 1 : 0);
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size()) break;
      buffer.resize(size);
    }
  }
  return homeCacheFolder;
}

}  // namespace kw::httpd
