#include "Platform/Isapi/Host/CacheFolder.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "Platform/System/Escape.h"
#include "Platform/Isapi/Host/Reply.h"
#include "Platform/Isapi/Host/ResponseHead.h"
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
// the system makes, whose types carry no script in the server's origin; and the web client's own
// files (data.xml, the web streams and their side files, markup files), which its pages read, with
// the sandbox policy besides, as an XML document could otherwise run script when opened.
struct ServedType {
  std::string_view extension;
  const char* type;
  bool sandboxed = false;
};
constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr ServedType kServedTypes[] = {
    {".kwc", "image/kwc"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", kXmlType, true},
    {".kwml", kXmlType, true},
    {".kw2d", kXmlType, true},
    {".kw3d", kXmlType, true},
    {".kw2b", "application/octet-stream", true},
    {".kw3b", "application/octet-stream", true},
    {".json", "application/json", true},
};

constexpr std::string_view kSandboxPolicy = "sandbox; default-src 'none'";

// Any other stored file (a document's source, which a client chose) is a download that cannot
// run in the server's origin.
constexpr std::pair<std::string_view, std::string_view> kAttachmentHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Disposition", "attachment"},
    {"Content-Security-Policy", kSandboxPolicy},
};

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

// The validator of a file's version: its time and size, as civetweb wrote it.
std::string EntityTag(const struct stat& info) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%lx.%lld\"", static_cast<unsigned long>(info.st_mtime),
                static_cast<long long>(info.st_size));
  return tag;
}

// Whether the client holds this version already: If-None-Match names its tag (or "*"), or, without
// If-None-Match, If-Modified-Since is not before its time.
bool NotModified(mg_connection* conn, const std::string& tag, std::time_t modified) {
  if (const char* match = mg_get_header(conn, "If-None-Match")) {
    std::string_view items = match;
    while (!items.empty()) {
      const std::size_t comma = items.find(',');
      std::string_view item = items.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item.starts_with("W/")) item.remove_prefix(2);  // compared weakly, as for a GET
      if (item == "*" || item == tag) return true;
      items.remove_prefix(comma == std::string_view::npos ? items.size() : comma + 1);
    }
    return false;
  }
  if (const char* since = mg_get_header(conn, "If-Modified-Since")) {
    const std::optional<std::time_t> time = ParseHttpDate(since);
    return time && modified <= *time;
  }
  return false;
}

// The part of a file a Range header asks for.
struct RangeRequest {
  enum class Kind { kWhole, kPart, kUnsatisfiable } kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// One range of bytes of a file of `size` bytes ("bytes=a-b", "bytes=a-", "bytes=-n"); the whole
// file for no header, another unit, several ranges or a header that cannot be read.
RangeRequest ReadRange(const char* header, std::uint64_t size) {
  RangeRequest range;
  std::string_view text = header ? header : "";
  if (!text.starts_with("bytes=") || text.find(',') != std::string_view::npos) return range;
  text.remove_prefix(6);
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return range;
  const std::optional<std::uint64_t> first = ParseByteCount(text.substr(0, dash));
  const std::optional<std::uint64_t> last = ParseByteCount(text.substr(dash + 1));
  if (!first && !last) return range;
  if (!first) {
    // The last n bytes.
    if (*last == 0) return {RangeRequest::Kind::kUnsatisfiable};
    const std::uint64_t count = std::min(*last, size);
    return {RangeRequest::Kind::kPart, size - count, count};
  }
  if (!text.substr(dash + 1).empty() && !last) return range;
  if (last && *last < *first) return range;
  if (*first >= size) return {RangeRequest::Kind::kUnsatisfiable};
  const std::uint64_t end = last ? std::min(*last + 1, size) : size;
  return {RangeRequest::Kind::kPart, *first, end - *first};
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

std::shared_ptr<const CacheRoot::Folder> CacheRoot::Open(const std::string& path) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (kept_ && kept_->path == path && kept_->device == now.st_dev && kept_->inode == now.st_ino) return kept_;
  }
  auto folder = std::make_shared<Folder>();
  folder->path = path;
  folder->fd.reset(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat opened {};
  if (!folder->fd || ::fstat(folder->fd.get(), &opened) != 0) return nullptr;
  folder->device = opened.st_dev;
  folder->inode = opened.st_ino;
  const std::lock_guard lock(mutex_);
  kept_ = folder;
  return folder;
}

void ServeCacheFile(mg_connection* conn, std::string_view urlPath, const std::string& cacheFolder, CacheRoot& root) {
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
  // Looked up once and opened: what is sent is the file found, whatever its name stands for next.
  const std::shared_ptr<const CacheRoot::Folder> folder = root.Open(cacheFolder);
  Result<OpenedFile> file =
      folder ? OpenFileInside(folder->fd.get(), cacheFolder, *relative) : Result<OpenedFile>(std::errc::not_a_directory);
  if (!file) {
    SendStatus(conn, 404);
    return;
  }
  const struct stat& info = file->info;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string tag = EntityTag(info);

  ResponseHead head;
  head.reason.clear();
  head.headers.reserve(8);
  if (const ServedType* served = ServedTypeOf(*relative)) {
    head.headers.emplace_back("Content-Type", served->type);
    head.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (served->sandboxed) head.headers.emplace_back("Content-Security-Policy", kSandboxPolicy);
  } else {
    head.headers.emplace_back("Content-Type", "application/octet-stream");
    for (const auto& [name, value] : kAttachmentHeaders) head.headers.emplace_back(name, value);
  }
  head.headers.emplace_back("Cache-Control", "no-cache");
  head.headers.emplace_back("Last-Modified", HttpDate(info.st_mtime));
  head.headers.emplace_back("ETag", tag);
  head.headers.emplace_back("Accept-Ranges", "bytes");

  RangeRequest range{RangeRequest::Kind::kPart, 0, size};
  if (NotModified(conn, tag, info.st_mtime)) {
    head.status = 304;
    range.count = 0;
  } else if (const RangeRequest asked = ReadRange(mg_get_header(conn, "Range"), size);
             asked.kind == RangeRequest::Kind::kUnsatisfiable) {
    head.status = 416;
    head.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    range.count = 0;
  } else if (asked.kind == RangeRequest::Kind::kPart) {
    head.status = 206;
    head.headers.emplace_back("Content-Range", "bytes " + std::to_string(asked.first) + "-" +
                                                   std::to_string(asked.first + asked.count - 1) + "/" +
                                                   std::to_string(size));
    range = asked;
  }
  head.contentLength = range.count;
  Reply reply(conn);
  reply.Begin(head);
  if (range.count > 0) reply.WriteFile(file->fd.get(), range.first, range.count);
  reply.Finish();
}

}  // namespace kw::httpd
