// The cache folder as the host serves it, read-only, under /cache, and the mapping of URL paths
// below /cache to files (the URL-to-path service of the extension control block).
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"
#include "Platform/System/UniqueFd.h"

struct mg_connection;

namespace kw::httpd {

inline constexpr std::string_view kCacheMount = "/cache";

// The part of a decoded URL path below /cache ("/cache/a/b.kwc" gives "a/b.kwc"; the mount name
// is compared without case), or nothing when the path does not lie below /cache.
std::optional<std::string_view> CacheRelativePath(std::string_view urlPath);

// The file a URL path below /cache names: the path is cut at '?' or '#', percent-decoded and
// resolved inside the cache folder; whatever leaves the folder is refused.
Result<std::string> MapUrlToPath(std::string_view urlPath, const std::string& cacheFolder);

// The cache folder kept open from request to request while its path names the same folder (the
// same device and inode): a request costs a stat of the path rather than an open and a close,
// and a folder put in its place is opened anew at once.
class CacheRoot {
 public:
  struct Folder {
    std::string path;
    UniqueFd fd;  // O_PATH
    dev_t device = 0;
    ino_t inode = 0;
  };

  // The folder `path` names now, opened; null when there is none.
  std::shared_ptr<const Folder> Open(const std::string& path);

 private:
  std::mutex mutex_;
  std::shared_ptr<const Folder> kept_;
};

// Answers a request below /cache (`urlPath` decoded): GET and HEAD of a regular file inside the
// cache folder, with ranges and validators; 404 for folders, names beginning with '.', anything
// outside the folder and what does not exist; 405 for other methods.
void ServeCacheFile(mg_connection* conn, std::string_view urlPath, const std::string& cacheFolder, CacheRoot& root);

}  // namespace kw::httpd
