// The HTTP side of kwhttpd on civetweb: the extension under /kwhttpgate and /KwHttpGate.dll, the
// cache folder read-only under /cache, nothing else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Platform/Isapi/Host/CacheFolder.h"
#include "Platform/Isapi/Host/ExtensionModule.h"
#include "Platform/Isapi/Host/HostSettings.h"

struct mg_context;
struct mg_connection;

namespace kw::httpd {

struct ListenOptions {
  std::string address;  // IPv4 address
  int port = 0;         // 0: any free port
  int threads = 256;
};

class HttpHost {
 public:
  HttpHost(HostSettings settings, ExtensionModule extension);
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;
  ~HttpHost();

  // Starts listening and serving; on failure returns the reason.
  std::string Start(const ListenOptions& listen);
  // The port listened on.
  int Port() const { return port_; }
  // Lets the requests in progress end (bodies still arriving fail at once) and answers new ones
  // with 503, then stops serving, at once when nothing is running. False when requests were still
  // running after the settings' stop grace: the host has not stopped then, and its process should
  // end.
  bool Stop();

 private:
  static int Route(mg_connection* conn, void* host);
  void Serve(mg_connection* conn);
  void RunExtension(mg_connection* conn, std::string scriptName, std::string pathInfo);
  // Counts a request in; false once the host is stopping.
  bool Enter();
  void Leave();

  HostSettings settings_;
  RequestGuards guards_;
  ExtensionModule extension_;
  CacheRoot cacheRoot_;
  mg_context* context_ = nullptr;
  std::string address_;
  int port_ = 0;

  // Requests in progress, counted without a lock; the stop waits on idle_ for the last to leave.
  std::atomic<int> active_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
};

}  // namespace kw::httpd
