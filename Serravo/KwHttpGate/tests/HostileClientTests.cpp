// The server as a hostile client meets it: a fresh installation's settings, files no road may
// read, redirects that lead elsewhere or back to the server, slow and oversized bodies, stored
// sources with active content, and symbolic links in the cache. Throughout, the server keeps
// answering IsBusy about as fast as when it is idle.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/testing/Tools.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/Profile/Profile.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Settings.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

using namespace std::chrono_literals;
using kw::testing::WaitUntil;

// The origin scripts/first-settings admits by default.
constexpr const char* kOwnOrigin = "Origin: http://127.0.0.1:8080";

// Asks IsBusy over and over on connections of its own while it lives; the slowest answer, and
// the slowest of a few asked before, while the server was idle.
class BusyProbe {
 public:
  explicit BusyProbe(const GateServer& server) : url_(server.Url("/kwhttpgate?IsBusy")) {
    for (int i = 0; i < 5; ++i) idleMs_ = std::max(idleMs_, Ask());
    thread_ = std::thread([this] {
      while (!stop_) {
        slowest_ = std::max<long long>(slowest_, Ask());
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~BusyProbe() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long long SlowestMs() const { return slowest_; }
  long long IdleMs() const { return idleMs_; }
  int Failures() const { return failures_; }

 private:
  // One IsBusy request: how long its answer took, in milliseconds.
  long long Ask() {
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = HttpClient().Get(url_);
    const auto took = std::chrono::steady_clock::now() - start;
    if (reply.status != 200) failures_++;
    return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  }

  std::string url_;
  long long idleMs_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> slowest_{0};
  std::atomic<int> failures_{0};
  std::thread thread_;
};

// No answer took much longer than one of the idle server: on a loaded machine or in a sanitizer
// build an idle answer is slow too, and a server that a client ties up answers in seconds.
void ExpectAnsweredBusyInTime(BusyProbe& probe) {
  probe.Stop();
  EXPECT_EQ(probe.Failures(), 0);
  EXPECT_LT(probe.SlowestMs(), std::max<long long>(2000, 20 * probe.IdleMs())) << "idle: " << probe.IdleMs() << " ms";
}

// A connection that sends a request head and then its body one byte at a time.
class SlowSender {
 public:
  SlowSender(int port, const std::string& head, std::chrono::milliseconds pause) {
    fd_ = ConnectToLoopback(port);
    if (fd_ < 0) return;
    ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL);
    thread_ = std::thread([this, pause] {
      while (!stop_ && ::send(fd_, "x", 1, MSG_NOSIGNAL) == 1) {
        // The server's answer, or its closing of the connection, ends the sending.
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(pause.count())) > 0) {
          char buffer[512];
          const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
          if (got > 0) reply_.append(buffer, static_cast<std::size_t>(got));
          break;
        }
      }
      ended_ = true;
    });
  }
  ~SlowSender() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ended() const { return ended_; }
  std::string Reply() const { return ended_ ? reply_ : std::string(); }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::string reply_;
  std::thread thread_;
};

// Whether any file below the folder holds the text.
bool FolderHolds(const std::string& folder, std::string_view text) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && ReadFile(it->path().string(), 1 << 24).value_or("").find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The replies of every document road for a reference.
std::vector<HttpReply> EveryRoad(HttpClient& client, const GateServer& server, const std::string& reference) {
  const std::string value = FormValue(reference);
  const std::vector<std::string> origin = {kOwnOrigin};
  return {
      client.Send("POST", server.Url("/kwhttpgate?FormRequest"),
                  "Command=FileStreamPage&Layout=0&Page=0&FileName=" + value, origin),
      client.Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=FileStream&FileName=" + value, origin),
      client.Send("POST", server.Url("/kwhttpgate?FormRequest"),
                  "Command=FileStreamDocument&FileName=" + value + "&OriginalUploadFileName=x.dwg", origin),
      client.Send("POST", server.Url("/kwhttpgate?FormRequest"),
                  "Command=FileStreamDocushare&FileName=" + value + "&SessionID=a$b", origin),
      client.Get(server.Url("/kwhttpgate?FileStream&x&" + value), origin),
      client.Get(server.Url("/kwhttpgate?FileCache&" + value + "&evilid"), origin),
      client.Get(server.Url("/kwhttpgate?GetThumbnail&" + value + "&x"), origin),
  };
}

TEST(HostileClientTest, AFreshInstallationReadsOnlyItsDocuments) {
  GateServer::Options options{GateServer::FirstSettings()};
  options.pageWorker = GateServer::BuiltPageWorker();
  options.registerModules = true;
  GateServer server(options);
  HttpClient client;

  struct Refused {
    std::string reference;
    std::string secret;  // a text of the file that must appear nowhere
  };
  const Refused refused[] = {{"/etc/passwd", "root:"},
                             {"/proc/self/environ", "KW_REGISTRY="},
                             {server.home() + "/kwhttpgate.ini", "EnableWhiteListing"},
                             {server.home() + "/documents/../kwhttpgate.ini", "EnableWhiteListing"}};
  for (const Refused& r : refused) {
    for (const HttpReply& reply : EveryRoad(client, server, r.reference)) {
      EXPECT_EQ(reply.body.find(r.secret), std::string::npos) << r.reference << ": " << reply.body.substr(0, 200);
      EXPECT_FALSE(IsPageFileReply(reply)) << r.reference;
    }
    EXPECT_FALSE(FolderHolds(server.cache(), r.secret)) << r.reference;
  }

  // A document of the documents folder is published, for the server's own origin only.
  ASSERT_EQ(::mkdir((server.home() + "/documents").c_str(), 0700), 0);
  const std::string tga = server.home() + "/documents/plan.tga";
  if (kw::testing::ConvertTool().empty() ||
      !kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "40x30", "xc:red", tga}).empty()) {
    GTEST_SKIP() << "ImageMagick is needed";
  }
  const std::string body = "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(tga);
  const HttpReply page = client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body, {kOwnOrigin});
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 300) << server.ErrorLog();
  EXPECT_EQ(HeaderValue(page.headers, "Access-Control-Allow-Origin"), "http://127.0.0.1:8080");
  const HttpReply foreign =
      client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body, {"Origin: http://pages.example.net"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_FALSE(IsPageFileReply(foreign));
  EXPECT_EQ(HeaderValue(foreign.headers, "Access-Control-Allow-Origin"), "");
}

// A run over a document of many pages grows without end (every page of a raster conversion is
// kept until the output is written): a fresh installation bounds every run.
TEST(HostileClientTest, AFreshInstallationLimitsTheCacheProcessorsTimeAndMemory) {
  const GateSettings settings = LoadGateSettings(IniFile::Parse(GateServer::FirstSettings()), "/srv/kw/");
  // Five minutes and 4 GiB: bounds that a real document of many pages stays well inside; as many
  // publications at once as the machine has processors.
  EXPECT_EQ(settings.timeOut, 5 * 60 * 1000);
  EXPECT_EQ(settings.maxMemory, 4096);
  cpu_set_t processors;
  ASSERT_EQ(::sched_getaffinity(0, sizeof processors, &processors), 0);
  EXPECT_EQ(settings.maxProcesses, CPU_COUNT(&processors));
}

TEST(HostileClientTest, NoSettingsOpenTheInstallationsOwnFiles) {
  GateServer server({""});  // white listing off
  HttpClient client;
  // A per-run settings copy (of a process that lives on, so that no sweep takes it).
  Result<TempDir> run = TempDir::Create(TempFolder(), "kwr1-");
  ASSERT_TRUE(run);
  ASSERT_TRUE(WriteFileAtomically(run->path() + "/kwhttpgate.ini", "[Document Server]\nPassword=x\n"));
  // A hive of the registry, which lies one folder below the installation.
  const std::string hive = server.home() + "/registry/HKEY_LOCAL_MACHINE.reg";
  if (!FileExists(hive)) ASSERT_TRUE(WriteFileAtomically(hive, "[HKEY_LOCAL_MACHINE]\n"));
  // A link elsewhere to the settings, named by a path written as if it were its own resolution.
  Result<TempDir> links = TempDir::Create(TempFolder(), "kwlinks");
  ASSERT_TRUE(links);
  const std::string link = links->path() + "/settings.ini";
  ASSERT_EQ(::symlink((server.home() + "/kwhttpgate.ini").c_str(), link.c_str()), 0);
  for (const std::string& reference :
       {std::string("/proc/self/environ"), server.home() + "/kwhttpgate.ini",
        server.home() + "/registry/../kwhttpgate.ini", run->path() + "/kwhttpgate.ini", hive, link}) {
    const HttpReply reply = RequestPage(client, server, reference, 0, 0);
    EXPECT_TRUE(IsErrorPage(reply, "The given file may not be read")) << reference << ": " << reply.body;
  }
}

TEST(HostileClientTest, DownloadsCheckEveryHopAndNeverFetchTheServerItself) {
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  std::atomic<int> selfHops{0}, secretHits{0};
  std::string gateUrl;
  web.On("/ok/away.fake",
         [&](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: " + web.Url("/secret/doc.fake") + "\r\n"); });
  web.On("/secret/doc.fake", [&](HttpExchange& x) {
    ++secretHits;
    x.Reply(200, "page");
  });
  web.On("/self.fake", [&](HttpExchange& x) {
    ++selfHops;
    x.Reply(302, "", "text/plain", "Location: " + gateUrl + "\r\n");
  });
  const std::string settings = "[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTURL]\nok=" + web.Url("/ok/") + "\n";
  GateServer listed({settings});
  GateServer open({""});
  gateUrl = open.Url("/kwhttpgate?FileStream&x&" + FormValue(web.Url("/self.fake")));
  BusyProbe probe(open);
  HttpClient client;

  // A white-listed URL that redirects to one the list does not admit: nothing is fetched there.
  const HttpReply away = client.Get(listed.Url("/kwhttpgate?FileStream&x&" + FormValue(web.Url("/ok/away.fake"))));
  EXPECT_FALSE(IsPageFileReply(away));
  EXPECT_EQ(secretHits, 0);
  EXPECT_FALSE(FolderHolds(listed.cache(), "page"));

  // A URL that leads back to the server: one hop, no request to itself.
  const HttpReply self = client.Get(gateUrl);
  EXPECT_FALSE(IsPageFileReply(self));
  EXPECT_EQ(selfHops, 1);
  EXPECT_NE(open.ErrorLog().find("a connection to a refused port of this machine"), std::string::npos)
      << open.ErrorLog();
  ExpectAnsweredBusyInTime(probe);
}

TEST(HostileClientTest, SlowAndOversizedBodiesDoNotTieUpTheServer) {
  auto owned = std::make_unique<GateServer>(GateServer::Options{"", {"--threads", "8"}});  // two places for bodies
  GateServer& server = *owned;
  // A length past what a form takes is refused before any byte of the body is read; so are two
  // lengths.
  const std::string huge =
      RawHttp(server.port(),
              "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 200000000\r\n"
              "Connection: close\r\n\r\n");
  EXPECT_EQ(huge.substr(0, huge.find("\r\n")), "HTTP/1.1 413 Request Entity Too Large");
  const std::string twice = RawHttp(server.port(),
                                    "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 18\r\n"
                                    "Content-Length: 5\r\nConnection: close\r\n\r\nCommand=GetVersion");
  EXPECT_EQ(twice.substr(0, twice.find(' ', 9)), "HTTP/1.1 400");

  BusyProbe probe(server);
  const std::string head =
      "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: "
      "100000\r\n\r\n";
  std::vector<std::unique_ptr<SlowSender>> senders;
  for (int i = 0; i < 8; ++i) senders.push_back(std::make_unique<SlowSender>(server.port(), head, 500ms));

  // Every slow sender is let go: at once when no place is free, after the pace's grace otherwise.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& sender : senders) {
      if (!sender->Ended()) return false;
    }
    return true;
  }));
  int turnedAway = 0;
  for (const auto& sender : senders) turnedAway += sender->Reply().starts_with("HTTP/1.1 503") ? 1 : 0;
  EXPECT_GE(turnedAway, 6);
  ExpectAnsweredBusyInTime(probe);

  // A slow sender does not hold off the stop either: its body ends with the stop.
  SlowSender last(server.port(), head, 500ms);
  owned.reset();
  EXPECT_TRUE(WaitUntil([&] { return last.Ended(); }, std::chrono::seconds(10)));
}

// Seventy bodies trickled by one client take no more than that address's share of the places for
// bodies: the posts of another client are served all along.
TEST(HostileClientTest, SlowBodiesOfOneAddressLeaveOtherClientsServed) {
  GateServer server({"", {"--threads", "64"}});  // 16 places for bodies, 8 of them for one address
  const std::string head =
      "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: "
      "100000\r\n\r\n";
  std::vector<std::unique_ptr<SlowSender>> senders;
  for (int i = 0; i < 70; ++i) senders.push_back(std::make_unique<SlowSender>(server.port(), head, 200ms));
  const auto turnedAway = [&] {
    int count = 0;
    for (const auto& sender : senders) count += sender->Reply().starts_with("HTTP/1.1 503") ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return turnedAway() >= 70 - 8; })) << turnedAway();
  EXPECT_NE(senders.back()->Reply().find("Retry-After: 5"), std::string::npos) << senders.back()->Reply();

  const std::string post =
      "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 18\r\nConnection: close\r\n\r\nCommand=GetVersion";
  const auto statusLine = [](const std::string& reply) { return reply.substr(0, reply.find(' ', 9)); };
  EXPECT_EQ(statusLine(RawHttp(server.port(), post, "127.0.0.2")), "HTTP/1.1 200");
  // The slow client's own posts wait for its bodies.
  EXPECT_EQ(statusLine(RawHttp(server.port(), post)), "HTTP/1.1 503");
  EXPECT_EQ(turnedAway(), 70 - 8);
}

// While it lives, the sanitizer options that servers started by the test inherit keep no freed
// blocks back (a sanitizer build keeps them for a while to catch their use, which would hide
// memory given back), beside the options the tests run with.
class WithoutQuarantine {
 public:
  WithoutQuarantine() {
    const char* given = std::getenv("ASAN_OPTIONS");
    if (given) saved_ = given;
    const std::string options = (saved_ && !saved_->empty() ? *saved_ + ":" : "") + "quarantine_size_mb=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
  ~WithoutQuarantine() {
    if (saved_) ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
    else ::unsetenv("ASAN_OPTIONS");
  }
  WithoutQuarantine(const WithoutQuarantine&) = delete;
  WithoutQuarantine& operator=(const WithoutQuarantine&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A memory figure of a process in megabytes: "VmRSS" (resident now) or "VmHWM" (its peak).
long MemoryMegabytes(pid_t pid, const std::string& figure) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status", 1 << 16).value_or("");
  const std::size_t at = status.find(figure + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + figure.size() + 1) / 1024;
}

// Large bodies, one after another on connections that land on different threads, leave the server
// about as large as one of them did: what they took is given back.
TEST(HostileClientTest, MemoryReturnsAfterLargeBodies) {
  // A sanitizer build keeps freed blocks back for a while to catch their use; here it keeps none.
  const WithoutQuarantine quarantine;
  GateServer server({});
  const std::string body = "Command=GetVersion&Pad=" + std::string(16u << 20, 'a');
  const auto post = [&] {
    HttpClient client;
    return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body).status;
  };
  ASSERT_EQ(post(), 200);
  const long afterOne = MemoryMegabytes(server.pid(), "VmRSS");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(post(), 200);
  // A request's thread frees its body after the client has its answer: on a loaded machine the
  // last ones may still be finishing, so the figure is watched until it settles or a deadline.
  long afterMany = MemoryMegabytes(server.pid(), "VmRSS");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (afterMany >= afterOne + 48 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    afterMany = MemoryMegabytes(server.pid(), "VmRSS");
  }
  EXPECT_LT(afterMany, afterOne + 48) << "after one body: " << afterOne << " MB";
}

// A publish body of twenty megabytes of tiny elements and attributes: the server builds no tree of
// many times its size, and answers the next request.
TEST(HostileClientTest, AnXmlBodyOfManyElementsCostsASmallMultipleOfItself) {
  const WithoutQuarantine quarantine;
  GateServer server({});
  HttpClient client;
  ASSERT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).status, 200);
  const long before = MemoryMegabytes(server.pid(), "VmHWM");
  std::string body = "<Vistagate>";
  while (body.size() < (20u << 20)) body += "<a b='1' c='2'/>";
  body += "</Vistagate>";
  const HttpReply reply = client.Send("POST", server.Url("/kwhttpgate?WebClientPublish"), body);
  EXPECT_EQ(reply.status, 501);
  const long peak = MemoryMegabytes(server.pid(), "VmHWM");
  EXPECT_LT(peak - before, 200) << "before: " << before << " MB, peak: " << peak << " MB";
  EXPECT_NE(server.ErrorLog().find("WebPublish Failed: Invalid XML content"), std::string::npos);
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).body, "0");
}

class HostileClientRunTest : public FakeWorkerTest {};

// Three hundred connections of one client address ask for the publication of one long document
// and go away: a few wait for its one run, the others are turned away at once, the waiters end
// soon after their clients have gone, the run that nobody waits for any longer stops, and the
// server answers other requests throughout.
TEST_F(HostileClientRunTest, ClientsOfOneLongPublicationLeaveTheServerServingOthers) {
  const auto server = Start("", {"--threads", "64"});
  const std::string document = Document("long.fake", "wait");
  const std::string body = VistagateBody({{"Command", "GetFile"}, {"FileURL", FormValue(document)}});
  const std::string request =
      "POST /kwhttpgate?WebClientPublish HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  BusyProbe probe(*server);

  constexpr int kClients = 300;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectToLoopback(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    clients.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 1; }));
  // Those past the address's share of the places for waiting (4 of 64 threads) are answered 503
  // with Retry-After at once.
  const auto turnedAway = [&] {
    int count = 0;
    for (const int fd : clients) {
      char head[13] = {};
      count += ::recv(fd, head, 12, MSG_PEEK | MSG_DONTWAIT) == 12 && std::string_view(head) == "HTTP/1.1 503" ? 1 : 0;
    }
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return turnedAway() >= kClients - 1 - 4; }, std::chrono::seconds(60))) << turnedAway();

  // The clients go; every waiter notices and ends (the server is idle again), and so does the run
  // they waited for.
  for (const int fd : clients) ::close(fd);
  EXPECT_TRUE(WaitUntil([&] { return kw::testing::ProcessEnded(Runs().front().pid); }));
  EXPECT_TRUE(WaitUntil([&] { return HttpClient().Get(server->Url("/kwhttpgate?IsBusy")).body == "0"; }));
  const std::string log = server->ErrorLog();
  EXPECT_NE(log.find("its client went away"), std::string::npos) << log;
  EXPECT_NE(log.find("Process was stopped: no request waits for it any longer"), std::string::npos) << log;
  ExpectAnsweredBusyInTime(probe);

  // The next request runs the publication anew and is answered.
  HttpClient client;
  auto published = std::async(std::launch::async, [&] { return GetFileRequest(client, *server, document); });
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 2; }));
  for (const WorkerRecord& run : Runs()) ASSERT_TRUE(WriteFileAtomically(run.ValueOf("/i") + ".go", ""));
  const HttpReply reply = published.get();
  EXPECT_TRUE(IsXmlReply(reply)) << reply.status << reply.body;
}

TEST(HostileClientTest, StoredSourcesAreSandboxedDownloads) {
  GateServer server({""});
  ASSERT_EQ(::mkdir((server.cache() + "/doc").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(server.cache() + "/doc/doc.html", "<script>alert(1)</script>"));
  ASSERT_TRUE(WriteFileAtomically(server.cache() + "/doc/doc.svg", "<svg onload='alert(1)'/>"));
  ASSERT_TRUE(WriteFileAtomically(server.cache() + "/doc/1_1.kwc", "page"));
  HttpClient client;
  for (const char* name : {"doc.html", "doc.svg"}) {
    const HttpReply reply = client.Get(server.Url(std::string("/cache/doc/") + name));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), "application/octet-stream") << name;
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Disposition"), "attachment") << name;
    EXPECT_EQ(HeaderValue(reply.headers, "X-Content-Type-Options"), "nosniff") << name;
    EXPECT_TRUE(HeaderValue(reply.headers, "Content-Security-Policy").starts_with("sandbox")) << name;
  }
  const HttpReply page = client.Get(server.Url("/cache/doc/1_1.kwc"));
  EXPECT_EQ(HeaderValue(page.headers, "Content-Type"), "image/kwc");
  EXPECT_EQ(HeaderValue(page.headers, "Content-Disposition"), "");

  // The web client's own files are read by its pages: their types, inline, still without sniffing
  // and sandboxed, so that an XML file cannot run script in the server's origin.
  const std::pair<const char*, const char*> clientFiles[] = {{"data.xml", "text/xml; charset=utf-8"},
                                                             {"page_1.kw2b", "application/octet-stream"},
                                                             {"review.kwml", "text/xml; charset=utf-8"},
                                                             {"page_1.kw2d", "text/xml; charset=utf-8"}};
  for (const auto& [name, type] : clientFiles) {
    ASSERT_TRUE(WriteFileAtomically(server.cache() + "/doc/" + name, "<x/>"));
    const HttpReply reply = client.Get(server.Url(std::string("/cache/doc/") + name));
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), type) << name;
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Disposition"), "") << name;
    EXPECT_EQ(HeaderValue(reply.headers, "X-Content-Type-Options"), "nosniff") << name;
    EXPECT_TRUE(HeaderValue(reply.headers, "Content-Security-Policy").starts_with("sandbox")) << name;
  }
}

TEST(HostileClientTest, SymbolicLinksInTheCacheLeadNowhere) {
  GateServer server({""});
  const std::string outside = server.home() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (server.cache() + "/evil").c_str()), 0);
  // The folder the link leads to records this very document: it is still not the document's place.
  ASSERT_TRUE(WriteSourceRecord(outside + "/.source", SourceRecord{"http://127.0.0.1:1/doc.fake", "", {}}));
  // A real document folder whose page file is a link to a file outside the cache.
  ASSERT_EQ(::mkdir((server.cache() + "/doc2").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(server.cache() + "/doc2/doc2.fake", "page"));
  ASSERT_TRUE(WriteFileAtomically(outside + "/secret", "secret text"));
  ASSERT_EQ(::symlink((outside + "/secret").c_str(), (server.cache() + "/doc2/1_1.kwc").c_str()), 0);
  BusyProbe probe(server);
  HttpClient client;

  const HttpReply linked = RequestPage(client, server, "http://127.0.0.1:1/doc.fake?cacheid=evil", 0, 0);
  // The link is passed by: the document takes a place of its own beside it.
  EXPECT_FALSE(IsPageFileReply(linked)) << linked.body;
  EXPECT_NE(server.ErrorLog().find("has a place of its own in the cache, " + server.cache() + "/evil~"),
            std::string::npos)
      << server.ErrorLog();
  const HttpReply document = FormRequest(
      client, server, "Command=FileStreamDocument&FileName=" + FormValue("http://127.0.0.1:1/doc.fake?cacheid=evil"));
  EXPECT_EQ(document.body, "");
  const HttpReply pageLink = RequestPage(client, server, "http://127.0.0.1:1/doc2.fake?cacheid=doc2", 0, 0);
  EXPECT_EQ(pageLink.body.find("secret text"), std::string::npos);
  EXPECT_EQ(client.Get(server.Url("/cache/evil/secret")).status, 404);

  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(outside)) written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{".source", "secret"}));
  ExpectAnsweredBusyInTime(probe);
}

// Each body repeats what one search of the command looks for again and again: the server reads it
// in one pass and answers, where a search from the start for every find would keep a thread for
// hours.
TEST(HostileClientTest, BodiesOfRepeatedMarkersAreReadInOnePass) {
  GateServer server({""});
  const std::string folder = server.cache() + "/m";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  HttpClient client;
  const auto repeated = [](std::string_view text, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + text.size());
    while (out.size() < bytes) out += text;
    return out;
  };

  // Not JSON: the whole body goes to the error log, which leaves out the user part of every URL.
  const std::string urls = "x" + repeated("a://", 4u << 20);
  EXPECT_EQ(client.Send("POST", server.Url("/kwhttpgate?PDFFillForm"), urls).status, 501);
  const std::string log = ReadFile(server.home() + "/kwhttpgate_error.log", 64u << 20).value_or("");
  EXPECT_NE(log.find("JSON Parse Error: xa://a://"), std::string::npos);

  // Every run of four backslashes becomes one, and the markup lands in the folder before them.
  const std::string backslashes = "[{\"Command\":\"SaveMarkup\",\"DestFolder\":\"" + folder +
                                  repeated("\\\\", 32u << 20) + "\",\"OutputName\":\"note.kwml\",\"MarkupData\":\"" +
                                  EncodeBase64("<m/>") + "\"}]";
  EXPECT_EQ(client.Send("POST", server.Url("/kwhttpgate?CommandJSON"), backslashes).body, "OK");
  EXPECT_EQ(ReadFile(folder + "/note.kwml", 1 << 10).value_or(""), "<m/>");

  // Every data URL prefix is taken out before the picture is decoded and stored.
  const std::string images = repeated("data:image/png;base64,", 32u << 20) + EncodeBase64("picture");
  EXPECT_EQ(client.Send("POST", server.Url("/kwhttpgate?WebClientSaveImageAs&" + folder + "/&sheet"), images).status,
            501);
  EXPECT_EQ(ReadFile(folder + "/sheet.png", 1 << 10).value_or(""), "picture");
}

}  // namespace
}  // namespace kw::test
