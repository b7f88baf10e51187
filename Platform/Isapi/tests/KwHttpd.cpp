/*
 * Runs kwhttpd as a child process for tests and talks to it over HTTP, through libcurl or through
 * bare sockets. The constructor makes a temporary home, spawns the server with its stdout on a
 * pipe and takes the port from the first line it prints; Url builds on that port. Stop sends
 * SIGTERM at most once, reaps the child and sets pid_ to -1, which turns later stops and signals
 * into no-ops. The server's stderr goes to a file in the home folder, so Errors can read it while
 * the server runs or after it has ended.
 */
#include "Platform/Isapi/tests/KwHttpd.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Platform/System/Ascii.h"

extern char** environ;

namespace kw::test {
namespace {

constexpr int kStartTimeoutMs = 120000;

// How long a request may take: a page of an office document waits for LibreOffice (two minutes
// at most, and longer while other conversions hold the machine) and then for the cache processor.
constexpr long kRequestTimeLimitSeconds = 240;

std::string KwhttpdPath() {
  const char* home = std::getenv("KW_HOME");
  return std::string(home ? home : ".") + "/kwhttpd";
}

// posix_spawn gives the child exactly the list it gets, so the inherited entries are copied here
// first and the added ones follow.
std::vector<std::string> Environment(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged while the array
// is in use. The closing null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts kwhttpd with stdout to `outFd` (or /dev/null) and stderr to `errorFile`.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& addedEnv, int outFd,
            const std::string& errorFile) {
  args.insert(args.begin(), KwhttpdPath());
  std::vector<std::string> env = Environment(addedEnv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // Both pointer arrays are temporaries that live until this full expression ends, so they outlast
  // the call. posix_spawn returns its error number instead of setting errno.
  const int error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(), Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// libcurl takes a return value other than the number of bytes handed in as an error and aborts the
// transfer, so the full product is returned.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

KwHttpd::KwHttpd() : KwHttpd(Options{}) {}

KwHttpd::KwHttpd(Options options) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwhttpd");
  if (!folder) throw std::runtime_error("no temporary folder");
  home_ = std::move(*folder);
  ::mkdir(cache().c_str(), 0755);

  // Port 0 lets the kernel choose a free port, so servers of several tests can run side by side.
  std::vector<std::string> args = {"--home", home(), "--listen", "127.0.0.1:0", "--threads", "8"};
  if (!options.extension.empty()) args.insert(args.end(), {"--extension", options.extension});
  args.insert(args.end(), options.args.begin(), options.args.end());

  // O_CLOEXEC keeps both pipe ends out of the child, apart from the copy on descriptor 1, since
  // dup2 clears the flag there. The parent closes its own write end after the spawn; otherwise a
  // child that died early would never show as end of file below.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  pid_ = Spawn(args, options.env, out[1], home() + "/kwhttpd.err");
  ::close(out[1]);

  // The first line names the address: "kwhttpd: listening on http://127.0.0.1:PORT/".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Polling in slices of 200 ms lets the deadline be checked while the server is silent. End of
  // file means its stdout was closed before a whole line came.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{out[0], POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  constexpr std::string_view kPrefix = "kwhttpd: listening on http://127.0.0.1:";
  // This also catches a timeout and an early end, where the line is empty or cut short. The
  // destructor does not run for a constructor that throws, so Stop must reap the child here; the
  // error text is read after that and is complete.
  if (!line.starts_with(kPrefix)) {
    Stop();
    throw std::runtime_error("kwhttpd did not start: " + line + Errors());
  }
  // atoi stops at the first character that is no digit: "40001/" gives 40001.
  port_ = std::atoi(line.c_str() + kPrefix.size());
}

// A test that has called Stop or Kill itself leaves pid_ at -1 and skips the check of the exit
// status. home_ is destroyed after this body, so the error file can still be read.
KwHttpd::~KwHttpd() {
  if (pid_ < 0) return;
  const int status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kwhttpd ended with status " << status << "\n"
                                                             << Errors();
}

std::string KwHttpd::Url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

std::string KwHttpd::Errors() const { return ReadText(home() + "/kwhttpd.err"); }

// SIGTERM is remembered even when a test sends it directly, so that Stop then just waits.
void KwHttpd::Signal(int signal) {
  if (pid_ >= 0) ::kill(pid_, signal);
  terminated_ = terminated_ || signal == SIGTERM;
}

// Returns 0, the same as a clean exit, when the process was reaped before.
int KwHttpd::Stop() {
  if (pid_ < 0) return 0;
  // A second SIGTERM would end kwhttpd at once.
  if (!terminated_) Signal(SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  // Once reaped, the process number may be given to another process, so it must not be signalled
  // again.
  pid_ = -1;
  return status;
}

// Setting terminated_ makes Stop reap without sending SIGTERM, and the status is dropped because
// death by SIGKILL is no clean exit.
void KwHttpd::Kill() {
  Signal(SIGKILL);
  terminated_ = true;
  Stop();
}

// The wait has no time limit, so the arguments must be ones that make kwhttpd end. An end by a
// signal gives -1. The errors are read into the result before the folder goes away.
Finished RunKwhttpdToEnd(const std::vector<std::string>& args) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwhttpd");
  if (!folder) throw std::runtime_error("no temporary folder");
  const std::string errors = folder->path() + "/err";
  const pid_t pid = Spawn(args, {}, -1, errors);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(errors)};
}

HttpClient::HttpClient() {
  // curl_global_init must run once per process before other libcurl use, whichever client comes
  // first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  curl_ = curl_easy_init();
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpReply HttpClient::Get(const std::string& url, const std::vector<std::string>& headers) {
  return Send("GET", url, {}, headers);
}

HttpReply HttpClient::Send(const std::string& method, const std::string& url, const std::string& body,
                           const std::vector<std::string>& headers) {
  CURL* curl = static_cast<CURL*>(curl_);
  HttpReply reply;
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // The reset clears the options of the previous request, such as NOBODY or a body, but keeps the
  // open connection for reuse.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl would fold "/a/../b" into "/b" before sending, and the server would never
  // see the dots.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeLimitSeconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // HEAD needs NOBODY; as a mere custom method libcurl would wait for a body that never comes.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy these bytes, so body must live until the transfer ends. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  // Only a failed transfer throws; a reply such as 404 or 500 is returned with its status. The
  // header list is freed first so that it does not leak.
  if (code != CURLE_OK) throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(code));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &reply.newConnections);
  return reply;
}

int ConnectToLoopback(int port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding before connecting fixes the client's address; the source port stays 0, so the kernel
  // picks one.
  if (fd < 0 || ::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReplyUntilClosed(int fd) {
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // End of file and an error both end the loop, and what has arrived so far is returned.
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

std::string RawHttp(int port, std::string_view request, const char* from) {
  const int fd = ConnectToLoopback(port, from);
  if (fd < 0) return {};
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
  // program. A partial send counts as failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return {};
  }
  return ReplyUntilClosed(fd);
}

bool ServerHasRead(int port, const std::vector<int>& clients) {
  std::set<std::pair<unsigned, unsigned>> peers;  // address as the table prints it, port
  for (const int fd : clients) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
    // The table prints the address as the raw 32-bit word in network order but the port in host
    // order, so just the port is converted.
    peers.emplace(local.sin_addr.s_addr, ntohs(local.sin_port));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t read = 0;
  while (std::getline(table, line)) {
    unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0, sendQueue = 0,
             receiveQueue = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %x:%x", &localAddress, &localPort, &remoteAddress, &remotePort,
                    &state, &sendQueue, &receiveQueue) != 7) {
      continue;
    }
    // Both ends of a loopback connection have a row. Asking for the server's port as the local one
    // picks its end.
    if (localPort != static_cast<unsigned>(port) || !peers.contains({remoteAddress, remotePort})) continue;
    if (receiveQueue != 0) return false;
    ++read;
  }
  // A connection with no row of its own leaves the count short and gives false.
  return read == clients.size();
}

// MSG_PEEK leaves the byte for the later read, and MSG_DONTWAIT returns at once. A connection
// closed without a reply gives false too.
bool Answered(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The first match wins, and an absent header looks the same as an empty one. The status line
// "HTTP/1.1 200 OK" has no colon and is passed over.
std::string HeaderValue(const std::string& headers, std::string_view name) {
  std::istringstream lines(headers);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && kw::EqualsIgnoringCase(std::string_view(line).substr(0, colon), name)) {
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return {};
}

}  // namespace kw::test
