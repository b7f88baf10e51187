#include "Platform/Isapi/Host/HostSettings.h"

#include "Platform/Profile/Profile.h"

namespace kw::httpd {

std::string ExtensionCacheFolder(const std::string& home) {
  const std::string fallback = home + "/cache";
  std::string folder = GetProfileString(home + "/kwhttpgate.ini", "CACHE", "folder", fallback);
  return folder.empty() ? fallback : folder;
}

}  // namespace kw::httpd
