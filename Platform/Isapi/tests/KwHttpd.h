// kwhttpd as the tests meet it: started on a free loopback port with a temporary installation
// folder, and talked to over HTTP.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/TempFile.h"

namespace kw::test {

class KwHttpd {
 public:
  struct Options {
    std::string extension{};          // loaded with --extension unless empty
    std::vector<std::string> args{};  // after --home, --listen and --extension
    std::vector<std::string> env{};   // "NAME=value" added to the environment
  };

  // Starts kwhttpd and waits until it names the port it listens on.
  KwHttpd();
  explicit KwHttpd(Options options);
  KwHttpd(const KwHttpd&) = delete;
  KwHttpd& operator=(const KwHttpd&) = delete;
  // Stops it (as Stop) and fails the test unless it ended cleanly.
  ~KwHttpd();

  const std::string& home() const { return home_.path(); }
  std::string cache() const { return home() + "/cache"; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Url(std::string_view pathAndQuery) const;
  // What kwhttpd wrote to its standard error so far.
  std::string Errors() const;
  // Sends a signal and returns.
  void Signal(int signal);
  // Sends SIGTERM (unless sent already) and waits for the end; the wait status.
  int Stop();
  // Ends it at once with SIGKILL, as a crash or kill -9 ends it, and reaps it.
  void Kill();

 private:
  TempDir home_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool terminated_ = false;
};

// Runs kwhttpd with these arguments until it ends, for command lines it refuses: the exit code
// and what it wrote to standard error.
struct Finished {
  int exitCode = -1;
  std::string errors;
};
Finished RunKwhttpdToEnd(const std::vector<std::string>& args);

struct HttpReply {
  long status = 0;
  std::string headers;
  std::string body;
  long newConnections = 0;  // connections opened for this request (0: one was kept alive)
};

// An HTTP client that keeps its connection between requests.
class HttpClient {
 public:
  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  HttpReply Get(const std::string& url, const std::vector<std::string>& headers = {});
  HttpReply Send(const std::string& method, const std::string& url, const std::string& body,
                 const std::vector<std::string>& headers = {});

 private:
  void* curl_;
};

// A connection to the loopback address 127.0.0.1 at `port` from the loopback address `from` (a
// client of another address: "127.0.0.2"); -1 when it cannot be made.
int ConnectToLoopback(int port, const char* from = "127.0.0.1");

// What the server sends on the connection `fd` until it closes it (or a minute has passed); the
// connection is closed then.
std::string ReplyUntilClosed(int fd);

// Sends `request` as it is on a new connection (from the loopback address `from`) and returns all
// the server sends until it closes the connection (or a minute has passed).
std::string RawHttp(int port, std::string_view request, const char* from = "127.0.0.1");

// Whether the server has read all the clients sent on their connections to `port` (their
// descriptors): its ends of them hold no unread bytes, by the kernel's table of TCP connections.
bool ServerHasRead(int port, const std::vector<int>& clients);

// Whether the server has sent anything on the connection yet.
bool Answered(int fd);

// The value of a header in a reply's header text, or empty.
std::string HeaderValue(const std::string& headers, std::string_view name);

}  // namespace kw::test
