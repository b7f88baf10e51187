#include "Platform/Isapi/Host/CacheFolder.h"

#include <civetweb.h>
#include <sys/stat.h>

#include "Platform/System/Escape.h"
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

// The files of the cache that go out with their own types: page files and the kinds of output
// the system makes. Their types carry no script in the server's origin.
struct ServedType {
  std::string_view extension;
  const char* type;
};
constexpr ServedType kServedTypes[] = {
    {".kwc", "image/kwc"},   {".pdf", "application/pdf"},
    {".png", "image/png"},   {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
    {".bmp", "image/bmp"},   {".tif", "image/tiff"},
    {".tiff", "image/tiff"}, {".txt", "text/plain; charset=utf-8"},
};

// Any other stored file (a document's source, which a client chose) is a download that cannot
// run in the server's origin.
constexpr const char* kAttachmentHeaders =
    "X-Content-Type-Options: nosniff\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Security-Policy: sandbox; default-src 'none'\r\n";

const ServedType* ServedTypeOf(std::string_view path) {
  for (const ServedType& served : kServedTypes) {
    if (path.size() > served.extension.size() &&
        EqualsIgnoringCase(path.substr(path.size() - served.extension.size()), served.extension)) {
      return &served;
    }
  }
  return nullptr;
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
  if (const ServedType* served = ServedTypeOf(*path)) {
    mg_send_mime_file2(conn, path->c_str(), served->type, "X-Content-Type-Options: nosniff\r\n");
  } else {
    mg_send_mime_file2(conn, path->c_str(), "application/octet-stream", kAttachmentHeaders);
  }
}

}  // namespace kw::httpd
