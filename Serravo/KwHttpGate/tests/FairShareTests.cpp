// The machine as the server shares it, through the real kwhttpd with the stand-in cache
// processor: crowds on one page are answered by one run, runs nobody waits for any longer stop,
// one client address holds only a share of the places, and runs die with the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/Waiting.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

using kw::testing::ProcessEnded;
using kw::testing::WaitUntil;

class FairShareTest : public FakeWorkerTest {};

// A raw HTTP request that the server answers and then closes.
std::string RawPost(const std::string& query, const std::string& contentType, const std::string& body) {
  return "POST /kwhttpgate?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A page of a document, as the viewer posts it.
std::string PageRequest(const std::string& document) {
  return RawPost("FormRequest", "application/x-www-form-urlencoded",
                 "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document));
}

// The web client's publication of a document.
std::string PublishRequest(const std::string& document) {
  return RawPost("WebClientPublish", "text/xml",
                 VistagateBody({{"Command", "GetFile"}, {"FileURL", FormValue(document)}}));
}

// The client address number `n` of the loopback network: 127.0.0.<n>.
std::string Address(int n) { return "127.0.0." + std::to_string(n); }

// A connection from `from` that has sent `request`; -1 when it could not be made.
int Sent(int port, const std::string& request, const char* from = "127.0.0.1") {
  const int fd = ConnectToLoopback(port, from);
  if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool IsBusyReply(const std::string& reply) { return reply.starts_with("HTTP/1.1 503"); }
bool IsPageOf(const std::string& reply, const std::string& input) {
  return reply.starts_with("HTTP/1.1 200") && reply.find("Content-Type: image/kwc") != std::string::npos &&
         reply.ends_with("page of " + input);
}

// Whether a folder below the cache holds a temporary output of a run.
bool HoldsTemporaryOutput(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (IsAtomicTemporaryName(it->path().filename().string())) return true;
  }
  return false;
}

// However kwhttpd ends, kill -9 included, the runs it started end with it.
TEST_F(FairShareTest, AKilledServerLeavesNoRunBehind) {
  const auto server = Start("");
  const int client = Sent(server->port(), PageRequest(Document("long.fake", "sleep")));
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 1; }));
  const pid_t run = Runs().front().pid;
  ASSERT_GT(run, 0);
  server->Kill();
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(run); }));
  ::close(client);
}

// A crowd on one page that is not cached, each client from an address of its own, waits for the
// one run that makes the page: every client is answered with it, none is turned away.
TEST_F(FairShareTest, ACrowdOnOnePageIsAnsweredByOneRun) {
  const auto server = Start("", {"--threads", "64"});
  const std::string document = Document("plan.fake", "wait");
  constexpr int kClients = 48;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = Sent(server->port(), PageRequest(document), Address(2 + i).c_str());
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 1 && ServerHasRead(server->port(), clients); }));
  for (const int fd : clients) EXPECT_FALSE(Answered(fd));

  const std::string input = Runs().front().ValueOf("/i");
  ASSERT_TRUE(WriteFileAtomically(input + ".go", ""));
  int pages = 0;
  for (const int fd : clients) pages += IsPageOf(ReplyUntilClosed(fd), input) ? 1 : 0;
  EXPECT_EQ(pages, kClients) << server->ErrorLog();
  EXPECT_EQ(Runs().size(), 1u);
}

// Seventeen requests of one client address for a page take only that address's share of the
// places for waiting (the others are turned away at once): other addresses wait for the same run
// and are answered with the page.
TEST_F(FairShareTest, OneAddressHoldsOnlyASmallShareOfTheWaiters) {
  const auto server = Start("", {"--threads", "64"});  // 56 places for waiting, 4 for one address
  const std::string document = Document("plan.fake", "wait");
  std::vector<int> crowd;
  for (int i = 0; i < 17; ++i) {
    const int fd = Sent(server->port(), PageRequest(document));
    ASSERT_GE(fd, 0);
    crowd.push_back(fd);
  }
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 1; }));
  const auto turnedAway = [&] {
    int count = 0;
    for (const int fd : crowd) count += Answered(fd) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return ServerHasRead(server->port(), crowd) && turnedAway() >= 17 - 1 - 4; }))
      << turnedAway();
  std::vector<int> others;
  for (int i = 0; i < 2; ++i) others.push_back(Sent(server->port(), PageRequest(document), Address(2 + i).c_str()));
  ASSERT_TRUE(WaitUntil([&] { return ServerHasRead(server->port(), others); }));

  const std::string input = Runs().front().ValueOf("/i");
  ASSERT_TRUE(WriteFileAtomically(input + ".go", ""));
  for (const int fd : others) EXPECT_TRUE(IsPageOf(ReplyUntilClosed(fd), input)) << server->ErrorLog();
  int pages = 0, busy = 0;
  for (const int fd : crowd) {
    const std::string reply = ReplyUntilClosed(fd);
    pages += IsPageOf(reply, input) ? 1 : 0;
    busy += IsBusyReply(reply) ? 1 : 0;
  }
  EXPECT_EQ(pages + busy, 17);
  EXPECT_GE(pages, 1);
  EXPECT_LE(pages, 1 + 4);
  EXPECT_EQ(Runs().size(), 1u);
}

// Long publications whose clients go away stop within moments, their temporary outputs removed,
// and the places they held at the MaxProcesses gate serve an honest request at once.
TEST_F(FairShareTest, RunsNobodyWaitsForStopAndFreeTheirPlaces) {
  const auto server = Start("[STREAMING]\nMaxProcesses=2\nMaxMemory=512\n");
  std::vector<int> leaving;
  for (int i = 0; i < 2; ++i) {
    const std::string document = Document("long" + std::to_string(i) + ".fake", "hang");
    leaving.push_back(Sent(server->port(), PublishRequest(document), Address(2 + i).c_str()));
  }
  ASSERT_TRUE(WaitUntil([&] { return Runs().size() == 2; }));
  const std::vector<WorkerRecord> runs = Runs();
  ASSERT_TRUE(WaitUntil([&] { return HoldsTemporaryOutput(server->cache()); }));
  const int honest = Sent(server->port(), PageRequest(Document("plan.fake", "page")), Address(9).c_str());
  ASSERT_TRUE(WaitUntil([&] { return ServerHasRead(server->port(), {honest}); }));
  EXPECT_FALSE(Answered(honest));

  for (const int fd : leaving) ::close(fd);
  for (const WorkerRecord& run : runs) EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(run.pid); }));
  const std::string reply = ReplyUntilClosed(honest);
  ASSERT_EQ(Runs().size(), 3u);
  std::string input;
  for (const WorkerRecord& run : Runs()) {
    if (run.ValueOf("/i").find("plan") != std::string::npos) input = run.ValueOf("/i");
  }
  EXPECT_TRUE(IsPageOf(reply, input)) << reply.substr(0, 300) << server->ErrorLog();
  EXPECT_FALSE(HoldsTemporaryOutput(server->cache()));
  const std::string log = server->ErrorLog();
  std::size_t stopped = 0;
  for (std::size_t at = 0; (at = log.find("no request waits for it any longer", at)) != std::string::npos; ++at) {
    ++stopped;
  }
  EXPECT_EQ(stopped, 2u) << log;
}

// A request whose client leaves while its office document is converted ends there, on the page
// road as on a conversion road: the conversion stops, and no cache processor run follows it for
// nobody.
TEST_F(FairShareTest, ARequestWhoseClientLeftDuringItsOfficeConversionEndsThere) {
  officeConverter_ = Path("converter");
  ASSERT_TRUE(WriteFileAtomically(officeConverter_, "#!/bin/sh\ntouch '" + Path("converting") + "'\nexec sleep 600\n"));
  ASSERT_EQ(::chmod(officeConverter_.c_str(), 0755), 0);
  const std::string document = Document("report.docx", "page");
  const std::string requests[] = {
      PageRequest(document),
      RawPost("FormRequest", "application/x-www-form-urlencoded",
              "Command=FileConvert&UPI=0&Format=Acrobat%20PDF&FileName=" + FormValue(document)),
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    std::filesystem::remove(Path("converting"));
    const auto server = Start("");
    const int leaving = Sent(server->port(), request);
    ASSERT_GE(leaving, 0);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(Path("converting")); })) << server->ErrorLog();
    ::close(leaving);
    const std::string ended = WaitEndMessage(WaitEnd::kClientGone);
    EXPECT_TRUE(WaitUntil([&] { return server->ErrorLog().find(ended) != std::string::npos; })) << server->ErrorLog();
    // The conversion is the one run stopped: none was started after it.
    const std::string log = server->ErrorLog();
    std::size_t stopped = 0;
    for (std::size_t at = 0; (at = log.find("no request waits for it any longer", at)) != std::string::npos; ++at) {
      ++stopped;
    }
    EXPECT_EQ(stopped, 1u) << log;
    EXPECT_TRUE(Runs().empty()) << log;
  }
}

}  // namespace
}  // namespace kw::test
