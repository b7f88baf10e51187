#include "Platform/Isapi/Host/CacheFolder.h"

#include <civetweb.h>
#include <sys/stat.h>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/Isapi/Host/Reply.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/SafePath.h"

namespace kw::httpd {
namespace {

bool HasHiddenSegment(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = path.find('/', start);
    if (path[start] == '.') return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

const char* ContentType(const std::string& path) {
  if (path.ends_with(".kwc")) return "image/kwc";
  const char* type = mg_get_builtin_mime_type(path.c_str());
  // civetweb names every unknown type text/plain.
  if (std::string_view(type) == "text/plain" && !path.ends_with(".txt")) return "application/octet-stream";
  return type;
}

void SendStatus(mg_connection* conn, int status, std::string_view allow = {}) {
  ResponseHead head;
  head.status = status;
  head.reason.clear();
  head.contentLength = 0;
  if (!allow.empty()) head.headers.emplace_back("Allow", allow);
  Reply reply(conn);
  reply.Begin(head);
  reply.Finish();
}

}  // namespace

std::optional<std::string_view> CacheRelativePath(std::string_view urlPath) {
  if (!StartsWithIgnoringCase(urlPath, kCacheMount)) return std::nullopt;
  urlPath.remove_prefix(kCacheMount.size());
  if (urlPath.empty()) return urlPath;
  if (urlPath.front() != '/') return std::nullopt;
  return urlPath.substr(1);
}

Result<std::string> MapUrlToPath(std::string_view urlPath, const std::string& cacheFolder) {
  urlPath = urlPath.substr(0, urlPath.find_first_of("?#"));
  const std::string decoded = PercentDecode(urlPath);
  const std::optional<std::string_view> relative = CacheRelativePath(decoded);
  if (!relative) return std::errc::no_such_file_or_directory;
  return ResolveInside(cacheFolder, *relative);
}

void ServeCacheFile(mg_connection* conn, std::string_view urlPath, const std::string& cacheFolder) {
  const std::string_view method = mg_get_request_info(conn)->request_method;
  if (method != "GET" && method != "HEAD") {
    SendStatus(conn, 405, "GET, HEAD");
    return;
  }
  const std::optional<std::string_view> relative = CacheRelativePath(urlPath);
  if (!relative || relative->empty() || HasHiddenSegment(*relative)) {
    SendStatus(conn, 404);
    return;
  }
  const Result<std::string> path = ResolveInside(cacheFolder, *relative);
  struct stat info {};
  if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    SendStatus(conn, 404);
    return;
  }
  mg_send_mime_file2(conn, path->c_str(), ContentType(*path), "X-Content-Type-Options: nosniff\r\n");
}

}  // namespace kw::httpd
