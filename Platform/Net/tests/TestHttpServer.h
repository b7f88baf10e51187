// A small HTTP(S) server on a loopback address for tests, over civetweb. Each test registers the
// replies it needs by path:
//
//   kw::test::TestHttpServer server;
//   server.On("/doc.pdf", [](kw::test::HttpExchange& x) { x.Reply(200, pdf, "application/pdf"); });
//   Download(server.Url("/doc.pdf"), ...);
//
// A path without a handler answers 404. Handlers run on the server's threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct mg_connection;
struct mg_context;

namespace kw::test {

class TestHttpServer;

// One request, as a handler sees it.
class HttpExchange {
 public:
  HttpExchange(TestHttpServer& server, mg_connection* connection) : server_(server), connection_(connection) {}

  std::string Path() const;
  std::string Query() const;                   // raw, without the '?'
  std::string Header(const char* name) const;  // empty when absent

  // A whole reply with a Content-Length; `headers` are more "Name: value\r\n" lines.
  void Reply(int status, std::string_view body, std::string_view contentType = "text/plain",
             std::string_view headers = {});
  // A head without a length (the body ends when the connection closes), then body pieces.
  void SendHead(int status, std::string_view headers = {});
  bool Write(std::string_view bytes);
  // Blocks until the server stops: a reply that never ends.
  void WaitUntilServerStops();

 private:
  TestHttpServer& server_;
  mg_connection* connection_;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(HttpExchange&)>;

  struct Options {
    std::string address = "127.0.0.1";
    std::string certificate;  // a PEM file with certificate and key: the server speaks https
  };

  TestHttpServer() : TestHttpServer(Options{}) {}
  explicit TestHttpServer(const Options& options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool Started() const { return context_ != nullptr; }
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path) const;

  void On(const std::string& path, Handler handler);

 private:
  friend class HttpExchange;
  static int Dispatch(mg_connection* connection, void* self);

  std::string scheme_;
  std::string address_;
  int port_ = 0;
  mg_context* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
};

}  // namespace kw::test
