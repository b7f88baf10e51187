/*
 * Runs a civetweb server whose replies are supplied by the test. The constructor starts it on a
 * free port and routes requests to Dispatch, which finds the test's handler by path and gives it
 * an HttpExchange wrapping the connection. One mutex guards the handler map and the stop flag. The
 * destructor has to release waiting handlers before it stops civetweb.
 */
#include "Platform/Net/tests/TestHttpServer.h"

#include <civetweb.h>

#include <string>

#include "Platform/System/Knock.h"

namespace kw::test {
namespace {

// The static's initializer runs once, even when several servers are constructed or threads get
// here together.
void InitializeCivetwebOnce() {
  static const bool initialized = [] {
    mg_init_library(MG_FEATURES_TLS);
    return true;
  }();
  (void)initialized;
}

const char* StatusText(int status) {
  const char* text = mg_get_response_code_text(nullptr, status);
  return text ? text : "Status";
}

}  // namespace

std::string HttpExchange::Path() const {
  const char* uri = mg_get_request_info(connection_)->local_uri;
  return uri ? uri : "";
}

std::string HttpExchange::Query() const {
  const char* query = mg_get_request_info(connection_)->query_string;
  return query ? query : "";
}

std::string HttpExchange::Header(const char* name) const {
  const char* value = mg_get_header(connection_, name);
  return value ? value : "";
}

void HttpExchange::Reply(int status, std::string_view body, std::string_view contentType, std::string_view headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  head += "Content-Type: " + std::string(contentType) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n";
  // Copied in as given: each extra line must bring its own "\r\n", or it would run into the blank
  // line that ends the head.
  head += headers;
  head += "\r\n";
  mg_write(connection_, head.data(), head.size());
  mg_write(connection_, body.data(), body.size());
}

void HttpExchange::SendHead(int status, std::string_view headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  head += "Connection: close\r\n";
  head += headers;
  head += "\r\n";
  mg_write(connection_, head.data(), head.size());
}

bool HttpExchange::Write(std::string_view bytes) {
  // False when not all bytes were taken, for example because the client has hung up.
  return mg_write(connection_, bytes.data(), bytes.size()) == static_cast<int>(bytes.size());
}

void HttpExchange::WaitUntilServerStops() {
  std::unique_lock lock(server_.mutex_);
  // The flag is tested under the mutex the destructor sets it with, so a stop that comes before
  // the wait is not missed.
  server_.stopped_.wait(lock, [this] { return server_.stopping_; });
}

TestHttpServer::TestHttpServer(const Options& options)
    : scheme_(options.certificate.empty() ? "http" : "https"), address_(options.address) {
  InitializeCivetwebOnce();
  const std::string ports = options.address + (options.certificate.empty() ? ":0" : ":0s");
  // Name and value pairs up to a null. Without a certificate the null stands in place of
  // "ssl_certificate" and ends the list there.
  const char* settings[] = {"listening_ports",
                            ports.c_str(),
                            "num_threads",
                            "16",
                            "request_timeout_ms",
                            "30000",
                            "enable_directory_listing",
                            "no",
                            options.certificate.empty() ? nullptr : "ssl_certificate",
                            options.certificate.c_str(),
                            nullptr,
                            nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = [](const mg_connection*, const char*) { return 1; };  // quiet
  context_ = mg_start(&callbacks, this, settings);
  if (!context_) return;
  mg_server_port port{};
  if (mg_get_server_ports(context_, 1, &port) != 1) {
    mg_stop(context_);
    context_ = nullptr;
    return;
  }
  port_ = port.port;
  mg_set_request_handler(context_, "/", &TestHttpServer::Dispatch, this);
}

TestHttpServer::~TestHttpServer() {
  {
    // mg_stop waits for the worker threads, so handlers blocked in WaitUntilServerStops must be
    // woken first.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (!context_) return;
  StopWhileKnocking([this] { mg_stop(context_); }, address_, port_);
}

std::string TestHttpServer::Url(std::string_view path) const {
  return scheme_ + "://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

void TestHttpServer::On(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

int TestHttpServer::Dispatch(mg_connection* connection, void* self) {
  auto& server = *static_cast<TestHttpServer*>(self);
  HttpExchange exchange(server, connection);
  Handler handler;
  {
    // The handler is copied under the lock and called without it; WaitUntilServerStops takes the
    // same mutex and would otherwise deadlock.
    std::lock_guard lock(server.mutex_);
    auto found = server.handlers_.find(exchange.Path());
    if (found != server.handlers_.end()) handler = found->second;
  }
  if (handler) {
    handler(exchange);
  } else {
    exchange.Reply(404, "no such page", "text/html");
  }
  // A nonzero value tells civetweb that the request has been answered.
  return 1;
}

}  // namespace kw::test
