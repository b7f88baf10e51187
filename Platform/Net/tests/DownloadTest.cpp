/*
 * Runs downloads against a real HTTP server on a loopback address and checks the outcome from both
 * ends. A test registers handlers by path, builds a request with RequestFor, passes it to
 * DownloadToFile or Download, then compares the result's fields with what was stored in the
 * temporary folder and, in some tests, with what the handlers recorded. Handlers run on the
 * server's threads, so the counters and lists they change are atomic or guarded by a mutex. Locals
 * they capture by reference live until the test body ends, after its last download.
 */
#include "Platform/Net/Download.h"

#include <gtest/gtest.h>

#include <atomic>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Platform/System/tests/TestTools.h"

namespace kw {
namespace {

using namespace std::chrono_literals;
using test::HttpExchange;
using test::TestHttpServer;

// At namespace scope, so handlers without captures can reply with it; its size is also the size a
// complete download has to report.
const std::string kDocument = "%PDF-1.4 a small document";

// GoogleTest makes a new fixture object for each test, so each one starts with its own server,
// without handlers left over from another test.
class DownloadTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to build URLs
    // for a server that has no port.
    ASSERT_TRUE(server_.Started());
    server_.On("/doc.pdf", [](HttpExchange& x) { x.Reply(200, kDocument, "application/pdf"); });
  }

  // The path is appended to the server's address unchanged: a blank or a "%20" in it reaches the
  // download code exactly as the test wrote it.
  DownloadRequest RequestFor(const std::string& path) const {
    DownloadRequest request;
    request.url = server_.Url(path);
    request.userAgent = "Vistagate";
    return request;
  }

  // The names in the test folder: a failed download leaves nothing behind, not even a temporary file.
  std::vector<std::string> FolderNames() const {
    // The iteration order is unspecified. That does not matter here, because callers compare the
    // list only with an empty one or with a single name.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TestHttpServer server_;
};

TEST_F(DownloadTest, StoresOnlyASuccessfulReply) {
  server_.On("/missing", [](HttpExchange& x) { x.Reply(404, "<html>Not Found</html>", "text/html"); });
  server_.On("/broken", [](HttpExchange& x) { x.Reply(500, "<html>Server Error</html>", "text/html"); });
  // A 302 without a Location header leaves nothing to follow, so it has to count as a failed
  // status and not as a redirect failure.
  server_.On("/nowhere", [](HttpExchange& x) { x.Reply(302, "moved, but not said where", "text/plain"); });
  // 204 is a success without a body: the target must still be created, as an empty file.
  server_.On("/empty", [](HttpExchange& x) { x.Reply(204, "", "text/plain"); });

  struct Case {
    const char* path;
    DownloadFailure failure;
    long status;
  };
  const Case cases[] = {
      {"/doc.pdf", DownloadFailure::kNone, 200},   {"/empty", DownloadFailure::kNone, 204},
      {"/missing", DownloadFailure::kStatus, 404}, {"/broken", DownloadFailure::kStatus, 500},
      {"/nowhere", DownloadFailure::kStatus, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string target = Path("stored");
    // The first two cases store a file. Without this removal the one left by "/empty" would still
    // be there when "/missing" expects an empty folder.
    std::filesystem::remove(target);
    const DownloadResult result = DownloadToFile(RequestFor(c.path), target);
    EXPECT_EQ(result.failure, c.failure) << result.error;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.finalUrl, server_.Url(c.path));
    if (c.failure == DownloadFailure::kNone) {
      EXPECT_TRUE(result.error.empty());
      EXPECT_EQ(ReadFile(target, 1 << 20).value_or("<none>"), c.status == 200 ? kDocument : "");
      EXPECT_EQ(result.size, c.status == 200 ? kDocument.size() : 0u);
      EXPECT_EQ(FolderNames(), std::vector<std::string>{"stored"});
    } else {
      // The message has to contain the status number, such as "404". The size stays 0 although the
      // server did send an HTML body with the error.
      EXPECT_NE(result.error.find(std::to_string(c.status)), std::string::npos) << result.error;
      EXPECT_EQ(result.size, 0u);
      EXPECT_TRUE(FolderNames().empty());
    }
  }
  EXPECT_EQ(DownloadToFile(RequestFor("/doc.pdf"), Path("stored")).contentType, "application/pdf");
}

TEST_F(DownloadTest, AFailedDownloadLeavesAnEarlierTargetAsItWas) {
  server_.On("/missing", [](HttpExchange& x) { x.Reply(404, "<html>Not Found</html>", "text/html"); });
  ASSERT_TRUE(WriteFileAtomically(Path("stored"), "earlier"));
  // The target exists beforehand here, so this shows that a failure neither truncates nor removes
  // it.
  EXPECT_EQ(DownloadToFile(RequestFor("/missing"), Path("stored")).failure, DownloadFailure::kStatus);
  EXPECT_EQ(ReadFile(Path("stored"), 100).value_or(""), "earlier");
}

TEST_F(DownloadTest, FollowsRedirectsOnlyToHttpAndHttps) {
  const std::string documentUrl = server_.Url("/doc.pdf");
  server_.On("/moved", [&](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: " + documentUrl + "\r\n"); });
  server_.On("/to-file", [](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: file:///etc/passwd\r\n"); });
  server_.On("/to-ftp", [](HttpExchange& x) { x.Reply(301, "", "text/plain", "Location: ftp://127.0.0.1/x\r\n"); });
  // Redirects to itself with a relative Location, so the download ends only if the number of hops
  // is limited.
  server_.On("/loop", [](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: /loop\r\n"); });

  const DownloadResult moved = DownloadToFile(RequestFor("/moved"), Path("moved"));
  ASSERT_TRUE(moved.ok()) << moved.error;
  // The final URL is that of the last hop, not the one that was asked for.
  EXPECT_EQ(moved.finalUrl, documentUrl);
  EXPECT_EQ(ReadFile(Path("moved"), 1 << 20).value_or(""), kDocument);

  struct Case {
    std::string url;
    bool allowFtp;
    DownloadFailure failure;
  };
  // allowFtp covers the requested URL only: "/to-ftp" sets it, yet a redirect to ftp is still
  // refused. "FILE:" in upper case shows that the scheme is compared without regard to case and
  // that allowFtp does not open other schemes. Text without a usable scheme is a bad request, not
  // a refused scheme.
  const Case cases[] = {
      {server_.Url("/to-file"), false, DownloadFailure::kScheme},
      {server_.Url("/to-ftp"), true, DownloadFailure::kScheme},
      {server_.Url("/loop"), false, DownloadFailure::kRedirect},
      {"file:///etc/passwd", false, DownloadFailure::kScheme},
      {"FILE:///etc/passwd", true, DownloadFailure::kScheme},
      {"ftp://127.0.0.1/x", false, DownloadFailure::kScheme},
      {"gopher://127.0.0.1/x", false, DownloadFailure::kScheme},
      {"not a url", false, DownloadFailure::kBadRequest},
      {"", false, DownloadFailure::kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DownloadRequest request = RequestFor("/");
    request.url = c.url;
    request.allowFtp = c.allowFtp;
    const DownloadResult result = DownloadToFile(request, Path("refused"));
    EXPECT_EQ(result.failure, c.failure) << result.error;
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(FileExists(Path("refused")));
  }
}

TEST_F(DownloadTest, SchemeAndPathAreReadAsTheServerNeedsThem) {
  // The handler is registered under the decoded path, because civetweb decodes the URL before
  // Dispatch looks it up. Both spellings below must arrive here; if "%20" were encoded again to
  // "%2520", it would decode to "/a%20b.pdf", and the answer would be 404.
  server_.On("/a b.pdf", [](HttpExchange& x) { x.Reply(200, kDocument, "application/pdf"); });
  DownloadRequest request = RequestFor("/doc.pdf");
  request.url = "HTTP://" + request.url.substr(std::string("http://").size());
  EXPECT_TRUE(DownloadToFile(request, Path("upper")).ok());
  EXPECT_TRUE(DownloadToFile(RequestFor("/a b.pdf"), Path("blank")).ok());
  EXPECT_TRUE(DownloadToFile(RequestFor("/a%20b.pdf"), Path("encoded")).ok());
}

TEST_F(DownloadTest, TimeOutsEndAReplyThatStalls) {
  server_.On("/stall", [](HttpExchange& x) {
    // Promises 100000 bytes and sends none, so the client has a good status and then waits for a
    // body.
    x.SendHead(200, "Content-Type: application/pdf\r\nContent-Length: 100000\r\n");
    // Keeps the connection open. If the handler returned, the connection would close and the
    // download would end with a short body instead of a time-out. Each of the two requests holds
    // one server thread until the fixture is destroyed.
    x.WaitUntilServerStops();
  });
  DownloadRequest total = RequestFor("/stall");
  total.totalTimeout = 300ms;
  DownloadRequest stall = RequestFor("/stall");
  // The total limit is set to zero so that the stall limit is the one under test.
  stall.totalTimeout = 0ms;
  stall.stallTimeout = 1000ms;
  for (const DownloadRequest& request : {total, stall}) {
    const DownloadResult result = DownloadToFile(request, Path("stalled"));
    EXPECT_EQ(result.failure, DownloadFailure::kTimeout) << result.error;
    EXPECT_TRUE(FolderNames().empty());
  }
}

TEST_F(DownloadTest, SizeCapHoldsWithAndWithoutAKnownLength) {
  const std::string body(10'000, 'x');
  // Reply sends a Content-Length, so the size is known before the first body byte.
  server_.On("/known", [&](HttpExchange& x) { x.Reply(200, body, "application/octet-stream"); });
  server_.On("/chunked", [&](HttpExchange& x) {
    x.SendHead(200, "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n");
    for (int i = 0; i < 10; ++i) {
      // The size line is hexadecimal: 3e8 is 1000. Ten chunks give 10000 bytes, the same size as
      // `body`.
      x.Write("3e8\r\n");  // 1000 bytes a chunk
      // The line break after the data belongs to the chunk format and is not part of the 1000
      // bytes.
      x.Write(std::string(1000, 'x') + "\r\n");
    }
    // A chunk of size zero ends the body.
    x.Write("0\r\n\r\n");
  });
  for (const char* path : {"/known", "/chunked"}) {
    SCOPED_TRACE(path);
    DownloadRequest request = RequestFor(path);
    // With a cap of 9999, nine chunks (9000 bytes) still fit and the tenth goes over, so without a
    // known length the excess shows only late in the transfer.
    request.maxBytes = body.size() - 1;
    const DownloadResult over = DownloadToFile(request, Path("big"));
    EXPECT_EQ(over.failure, DownloadFailure::kTooLarge) << over.error;
    EXPECT_TRUE(FolderNames().empty());

    // The cap is inclusive: exactly 10000 bytes must pass.
    request.maxBytes = body.size();
    const DownloadResult exact = DownloadToFile(request, Path("big"));
    EXPECT_TRUE(exact.ok()) << exact.error;
    EXPECT_EQ(exact.size, body.size());
    EXPECT_EQ(FileSize(Path("big")).value_or(0), body.size());
    // The next path starts by expecting an empty folder after its refused download.
    std::filesystem::remove(Path("big"));
  }
}

TEST_F(DownloadTest, HttpsPeerWithoutATrustedCertificateIsRefused) {
  if (!kw::testing::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed; cannot make a certificate";
  ASSERT_EQ(kw::testing::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", Path("key.pem"),
                                  "-out", Path("cert.pem")}),
            "");
  // The server takes certificate and key from one PEM file.
  ASSERT_TRUE(WriteFileAtomically(
      Path("server.pem"), ReadFile(Path("cert.pem"), 1 << 20).value() + ReadFile(Path("key.pem"), 1 << 20).value()));

  TestHttpServer secure({.certificate = Path("server.pem")});
  ASSERT_TRUE(secure.Started());
  secure.On("/doc.pdf", [](HttpExchange& x) { x.Reply(200, kDocument, "application/pdf"); });
  DownloadRequest request = RequestFor("/doc.pdf");
  request.url = secure.Url("/doc.pdf");
  const DownloadResult result = DownloadToFile(request, Path("secure"));
  EXPECT_EQ(result.failure, DownloadFailure::kTls) << result.error;
  EXPECT_FALSE(FileExists(Path("secure")));
}

TEST_F(DownloadTest, CredentialsHeadersAndCookiesGoOnlyToTheRequestedHost) {
  // Another loopback address, so the redirect below leads to a different host and not just to a
  // different port.
  TestHttpServer other({.address = "127.0.0.2", .certificate = {}});
  ASSERT_TRUE(other.Started());
  std::mutex seenMutex;
  std::vector<std::string> seen;  // "host: Authorization | Cookie" per request
  auto echo = [&](const char* host) {
    // `host` is a parameter of the outer lambda and gone when that returns, so it is copied; the
    // list and its mutex outlive the handler's calls and are taken by reference.
    return [&, host](HttpExchange& x) {
      std::lock_guard lock(seenMutex);
      // Recorded before the reply is sent, so the entry exists by the time the download returns.
      seen.push_back(std::string(host) + ": " + x.Header("Authorization") + " | " + x.Header("Cookie"));
      x.Reply(200, kDocument, "application/pdf");
    };
  };
  server_.On("/echo", echo("here"));
  other.On("/echo", echo("there"));
  const std::string otherUrl = other.Url("/echo");
  server_.On("/away", [&](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: " + otherUrl + "\r\n"); });
  server_.On("/protected", [](HttpExchange& x) {
    // "reader:s3cret"
    if (x.Header("Authorization") == "Basic cmVhZGVyOnMzY3JldA==") {
      x.Reply(200, kDocument, "application/pdf");
    } else {
      x.Reply(401, "who are you?", "text/plain", "WWW-Authenticate: Basic realm=\"docs\"\r\n");
    }
  });

  DownloadRequest request = RequestFor("/echo");
  request.authorization = "Bearer token-1";
  request.cookie = "sid=42";
  ASSERT_TRUE(DownloadToFile(request, Path("a")).ok());
  // The request still carries its authorization and cookie and now gains credentials as well;
  // after the redirect none of the three may reach the other host.
  request.url = server_.Url("/away");
  request.credentials = DownloadCredentials{"reader", "s3cret"};
  const DownloadResult away = DownloadToFile(request, Path("b"));
  ASSERT_TRUE(away.ok()) << away.error;
  EXPECT_EQ(away.finalUrl, otherUrl);
  // A user name and password written into the URL are not used, nor shown in the result.
  request = RequestFor("/echo");
  request.url = "http://bob:hunter2@" + request.url.substr(std::string("http://").size());
  const DownloadResult withUserInfo = DownloadToFile(request, Path("c"));
  ASSERT_TRUE(withUserInfo.ok()) << withUserInfo.error;
  EXPECT_EQ(withUserInfo.finalUrl, server_.Url("/echo"));
  // One entry per "/echo" request, in order. Empty headers leave only the separators: "there" + ":
  // " + "" + " | " + "" gives "there:  | ".
  EXPECT_EQ(seen, (std::vector<std::string>{"here: Bearer token-1 | sid=42", "there:  | ", "here:  | "}));

  request = RequestFor("/protected");
  const DownloadResult refused = DownloadToFile(request, Path("d"));
  EXPECT_EQ(refused.failure, DownloadFailure::kStatus);
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(FileExists(Path("d")));
  request.credentials = DownloadCredentials{"reader", "s3cret"};
  const DownloadResult admitted = DownloadToFile(request, Path("d"));
  EXPECT_TRUE(admitted.ok()) << admitted.error;
  EXPECT_EQ(ReadFile(Path("d"), 1 << 20).value_or(""), kDocument);
  // Wrong credentials must end with the server's 401.
  request.credentials = DownloadCredentials{"reader", "wrong"};
  EXPECT_EQ(DownloadToFile(request, Path("e")).status, 401);
}

TEST_F(DownloadTest, EveryHopIsCheckedLikeTheFirst) {
  constexpr const char* kReader = "Basic cmVhZGVyOnMzY3JldA==";  // "reader:s3cret"
  constexpr const char* kChallenge = "WWW-Authenticate: Basic realm=\"docs\"\r\n";
  std::atomic<int> secretHits{0}, closedWithCredentials{0};
  server_.On("/open/doc", [&](HttpExchange& x) {
    if (x.Header("Authorization") != kReader) return x.Reply(401, "", "text/plain", kChallenge);
    x.Reply(302, "", "text/plain", "Location: /closed/doc\r\n");
  });
  // Counts only requests that bring an Authorization header, so a count of 0 proves that the
  // credentials were not sent, which the 401 alone would not.
  server_.On("/closed/doc", [&](HttpExchange& x) {
    if (x.Header("Authorization").empty()) return x.Reply(401, "", "text/plain", kChallenge);
    ++closedWithCredentials;
    x.Reply(200, kDocument, "application/pdf");
  });
  server_.On("/to-secret", [](HttpExchange& x) { x.Reply(302, "", "text/plain", "Location: /secret\r\n"); });
  server_.On("/secret", [&](HttpExchange& x) {
    ++secretHits;
    x.Reply(200, kDocument, "application/pdf");
  });

  // The credentials go to the hops the caller admits for them, and to no other.
  DownloadRequest request = RequestFor("/open/doc");
  request.credentials = DownloadCredentials{"reader", "s3cret"};
  // Admits "/open/doc" but not its redirect target "/closed/doc", although both are on the same
  // host.
  request.sendCredentialsTo = [](std::string_view url) { return url.find("/open/") != std::string_view::npos; };
  const DownloadResult stopped = DownloadToFile(request, Path("a"));
  EXPECT_EQ(stopped.status, 401);
  EXPECT_EQ(closedWithCredentials, 0);
  request.sendCredentialsTo = [](std::string_view) { return true; };
  EXPECT_TRUE(DownloadToFile(request, Path("a")).ok());
  EXPECT_EQ(closedWithCredentials, 1);

  // A redirect the caller does not admit is not followed; nothing is stored.
  request = RequestFor("/to-secret");
  // "/to-secret" contains "-secret" but not "/secret", so the first URL is admitted and only the
  // redirect is refused.
  request.admitUrl = [](std::string_view url) { return url.find("/secret") == std::string_view::npos; };
  const DownloadResult refused = DownloadToFile(request, Path("b"));
  EXPECT_EQ(refused.failure, DownloadFailure::kRefused);
  // The refused hop must not even be requested.
  EXPECT_EQ(secretHits, 0);
  EXPECT_FALSE(FileExists(Path("b")));

  // A refused port of this machine is not connected to, by any of its names.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost"), std::string("127.0.0.2")}) {
    request = RequestFor("/secret");
    request.url = "http://" + host + ":" + std::to_string(server_.Port()) + "/secret";
    request.refusedLocalPorts = {server_.Port()};
    EXPECT_EQ(DownloadToFile(request, Path("c")).failure, DownloadFailure::kRefused) << host;
  }
  EXPECT_EQ(secretHits, 0);
}

TEST_F(DownloadTest, ReceiverGetsTheBodyAndCanStopIt) {
  std::string received;
  const DownloadResult whole = Download(RequestFor("/doc.pdf"), [&](std::string_view bytes) {
    // Appends, because the body may arrive in several pieces.
    received.append(bytes);
    return true;
  });
  EXPECT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(received, kDocument);

  // Returning false ends the download with its own failure kind, even though the server's reply
  // was fine.
  const DownloadResult stopped = Download(RequestFor("/doc.pdf"), [](std::string_view) { return false; });
  EXPECT_EQ(stopped.failure, DownloadFailure::kReceiver);

  // Header values cannot smuggle in header lines.
  for (auto change : {+[](DownloadRequest& r) { r.authorization = "x\r\nX-Evil: 1"; },
                      +[](DownloadRequest& r) { r.cookie = std::string("a=1\0b", 5); },
                      +[](DownloadRequest& r) { r.userAgent = "agent\n"; }}) {
    DownloadRequest request = RequestFor("/doc.pdf");
    // Each change puts a different control character into a different field: CR LF, NUL and a lone
    // LF. The cookie is built with an explicit length of 5, since a plain literal would end at the
    // NUL.
    change(request);
    EXPECT_EQ(Download(request, [](std::string_view) { return true; }).failure, DownloadFailure::kBadRequest);
  }
}

}  // namespace
}  // namespace kw
