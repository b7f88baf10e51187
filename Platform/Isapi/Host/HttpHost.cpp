#include "Platform/Isapi/Host/HttpHost.h"

#include <civetweb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Isapi/Host/CacheFolder.h"
#include "Platform/Isapi/Host/ConnectionSocket.h"
#include "Platform/Isapi/Host/Exchange.h"
#include "Platform/Isapi/Host/HeapRelease.h"
#include "Platform/Isapi/Host/Options.h"
#include "Platform/Isapi/Host/RequestStack.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Knock.h"

namespace kw::httpd {
namespace {

// The names under which the extension answers, compared without case as Windows web servers
// compare paths.
constexpr std::string_view kExtensionMounts[] = {"kwhttpgate", "kwhttpgate.dll"};

// Time-outs of each network read or write of a request (not of the extension's work on it) and of
// an idle kept connection, and the largest request head (request line and headers).
constexpr const char* kRequestTimeoutMs = "10000";
constexpr const char* kKeepAliveTimeoutMs = "2000";
constexpr const char* kMaxRequestHead = "16384";

struct ExtensionPath {
  std::string scriptName;
  std::string pathInfo;
};

std::optional<ExtensionPath> SplitExtensionPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::size_t end = path.find('/', 1);
  const std::string_view segment = path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  for (std::string_view mount : kExtensionMounts) {
    if (EqualsIgnoringCase(segment, mount)) {
      return ExtensionPath{std::string(path.substr(0, segment.size() + 1)),
                           std::string(path.substr(segment.size() + 1))};
    }
  }
  return std::nullopt;
}

void* InitThread(const mg_context*, int threadType) {
  if (threadType != 1) return nullptr;
  try {
    return new RequestStack();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwhttpd: %s; requests of one worker run on its own stack\n", e.what());
    return nullptr;
  }
}

void ExitThread(const mg_context*, int threadType, void* thread) {
  if (threadType == 1) delete static_cast<RequestStack*>(thread);
}

// civetweb's own authorization (.htpasswd files looked for on every request) has nothing to guard:
// it serves no files of its own, and the administration's credentials are checked where a command
// asks for them.
int AuthorizeEveryRequest(mg_connection*, void*) { return 1; }

int LogMessage(const mg_connection*, const char* message) {
  std::fprintf(stderr, "kwhttpd: %s\n", message);
  return 1;
}

// Ends the connections that clients keep open to `port` between requests: civetweb's threads
// waiting on them would notice a stop only when their wait ends, up to two seconds later.
void EndKeptConnections(int port) {
  ForEachConnectedSocket(port, [](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

void SendEmptyStatus(mg_connection* conn, int status) {
  ResponseHead head;
  head.status = status;
  head.reason.clear();
  head.contentLength = 0;
  Reply reply(conn);
  // A request turned away unread gives back its connection: what it still sends is never read.
  if (status == 503 || status == 403) reply.CloseAfter();
  reply.Begin(head);
  reply.Finish();
}

// Whether the extension takes a request under the Host it names (all its Host headers, joined as
// the extension reads them); asked before anything of the request is read or served.
bool HostAdmitted(const ExtensionModule& extension, mg_connection* conn, const std::string& listenAddress) {
  if (extension.admitHost == nullptr) return true;
  const mg_request_info* request = mg_get_request_info(conn);
  // A single Host header goes as it came; several are joined.
  const char* host = nullptr;
  std::string joined;
  for (int i = 0; i < request->num_headers; ++i) {
    if (!EqualsIgnoringCase(request->http_headers[i].name, "Host")) continue;
    if (host != nullptr) {
      if (joined.empty()) joined = host;
      host = joined.append(", ").append(request->http_headers[i].value).c_str();
    } else {
      host = request->http_headers[i].value;
    }
  }
  // Made in the thread's own buffer, which keeps its room from request to request.
  thread_local std::string url;
  url.assign(request->local_uri ? request->local_uri : "");
  if (request->query_string != nullptr) url.append("?").append(request->query_string);
  return extension.admitHost(host, listenAddress.c_str(), url.c_str()) != FALSE;
}

}  // namespace

HttpHost::HttpHost(HostSettings settings, ExtensionModule extension)
    : settings_(std::move(settings)), guards_(settings_.guards), extension_(extension) {}

HttpHost::~HttpHost() { Stop(); }

std::string HttpHost::Start(const ListenOptions& listen) {
  const std::string ports = Authority(listen.address, listen.port);
  const std::string threads = std::to_string(listen.threads);
  // No document root: civetweb serves no files of its own, runs no CGI or SSI scripts, lists no
  // folders and answers no CORS requests; every request comes to Route.
  const char* options[] = {"listening_ports",
                           ports.c_str(),
                           "num_threads",
                           threads.c_str(),
                           "enable_keep_alive",
                           "yes",
                           "keep_alive_timeout_ms",
                           kKeepAliveTimeoutMs,
                           "request_timeout_ms",
                           kRequestTimeoutMs,
                           "max_request_size",
                           kMaxRequestHead,
                           "tcp_nodelay",
                           "1",
                           "allow_sendfile_call",
                           "yes",
                           "enable_directory_listing",
                           "no",
                           "cgi_pattern",
                           "",
                           "ssi_pattern",
                           "",
                           "index_files",
                           "",
                           "access_control_allow_origin",
                           "",
                           "access_control_allow_methods",
                           "",
                           "access_control_allow_headers",
                           "",
                           "static_file_cache_control",
                           "no-cache",
                           "decode_url",
                           "yes",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.init_thread = &InitThread;
  callbacks.exit_thread = &ExitThread;
  callbacks.log_message = &LogMessage;
  context_ = mg_start(&callbacks, this, options);
  if (context_ == nullptr) return "cannot listen on " + ports;
  mg_set_request_handler(context_, "/", &HttpHost::Route, this);
  mg_set_auth_handler(context_, "/", &AuthorizeEveryRequest, nullptr);

  mg_server_port server[4];
  const int count = mg_get_server_ports(context_, 4, server);
  port_ = count > 0 ? server[0].port : listen.port;
  address_ = listen.address;
  return {};
}

bool HttpHost::Stop() {
  if (context_ == nullptr) return true;
  guards_.BeginStop();
  {
    // civetweb's own stop drops the connections of requests still running, so they end first.
    std::unique_lock lock(mutex_);
    stopping_ = true;
    if (!idle_.wait_for(lock, settings_.stopGrace, [this] { return active_ == 0; })) return false;
  }
  EndKeptConnections(port_);
  StopWhileKnocking([this] { mg_stop(context_); }, address_, port_);
  context_ = nullptr;
  return true;
}

bool HttpHost::Enter() {
  // Counted in first: a stop that begins now either sees this request or is seen by it.
  ++active_;
  if (!stopping_) return true;
  Leave();
  return false;
}

void HttpHost::Leave() {
  if (--active_ > 0 || !stopping_) return;
  // The stop waits under the lock: the notice cannot come between its look at the count and its wait.
  std::lock_guard lock(mutex_);
  idle_.notify_all();
}

int HttpHost::Route(mg_connection* conn, void* self) {
  auto& host = *static_cast<HttpHost*>(self);
  if (!host.Enter()) {
    SendEmptyStatus(conn, 503);
    return 1;
  }
  try {
    host.Serve(conn);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwhttpd: request failed: %s\n", e.what());
  }
  host.Leave();
  return 1;
}

void HttpHost::Serve(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  const std::string_view path = request->local_uri ? request->local_uri : "";
  if (!HostAdmitted(extension_, conn, settings_.serverName)) {
    SendEmptyStatus(conn, 403);
  } else if (std::optional<ExtensionPath> extension = SplitExtensionPath(path)) {
    RunExtension(conn, std::move(extension->scriptName), std::move(extension->pathInfo));
  } else if (CacheRelativePath(path)) {
    ServeCacheFile(conn, path, settings_.CacheFolder(), cacheRoot_);
  } else {
    SendEmptyStatus(conn, 404);
  }
}

void HttpHost::RunExtension(mg_connection* conn, std::string scriptName, std::string pathInfo) {
  Exchange exchange(conn, settings_, guards_, std::move(scriptName), std::move(pathInfo));
  const std::function<void()> run = [&] { exchange.Run(extension_.httpExtensionProc); };
  if (auto* stack = static_cast<RequestStack*>(mg_get_thread_pointer(conn))) {
    stack->Run(run);
  } else {
    run();
  }
  ReleaseHeapAfterRequest(exchange.BodyBytes());
}

}  // namespace kw::httpd
