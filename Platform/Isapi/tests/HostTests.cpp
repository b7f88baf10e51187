// kwhttpd end to end: the real program on a loopback port with a temporary installation folder,
// the test extension loaded into it, and a real HTTP client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Isapi/tests/KwHttpd.h"
#include "Platform/System/tests/WaitUntil.h"

namespace {

using kw::test::HeaderValue;
using kw::test::HttpClient;
using kw::test::HttpReply;
using kw::test::KwHttpd;
using kw::test::RawHttp;

// The standard fixes the output of mt19937 for a given seed, so a failure can be repeated with the
// same bytes. The cast keeps the low eight bits, so zeros and line ends can occur and code that
// treats a body as text would damage it.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The unnamed stream closes the file at the end of the statement, so the server sees the whole
// content as soon as the call returns.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Without a line end find returns npos and the whole reply is returned, which then shows up in the
// failed comparison.
std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(Kwhttpd, AnswersCommandsOnAKeptConnection) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  HttpClient client;
  const HttpReply busy = client.Get(server.Url("/kwhttpgate?IsBusy"));
  EXPECT_EQ(busy.status, 200);
  EXPECT_EQ(busy.body, "0");
  EXPECT_EQ(HeaderValue(busy.headers, "Content-Type"), "text/html");

  // The extension answers under its name with or without ".dll", in upper or lower case.
  const HttpReply again = client.Get(server.Url("/KwHttpGate.dll?IsBusy"));
  EXPECT_EQ(again.body, "0");
  EXPECT_EQ(again.newConnections, 0);  // the first connection was kept

  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Versions")).body, "1");  // GetExtensionVersion ran once
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Threads")).body, "8");   // the threads the tests start it with
  EXPECT_NE(client.Get(server.Url("/kwhttpgate")).body.find("<BODY>default"), std::string::npos);
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy&x")).status, 400);
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?NoSuchCommand")).status, 501);
  // The name must end where the path segment ends; a longer name that merely starts with it is not
  // the extension.
  EXPECT_EQ(client.Get(server.Url("/kwhttpgatex?IsBusy")).status, 404);
  EXPECT_EQ(client.Get(server.Url("/index.html")).status, 404);
}

// The extension runs on a full-size stack whatever civetweb gives its workers, and an exception
// that escapes it fails its own request only: the one worker goes on serving.
TEST(Kwhttpd, RunsTheExtensionOnAFullSizeStack) {
  // With a single worker, a thread lost to an exception or a stack overflow would leave nobody to
  // answer the next request.
  KwHttpd server({.extension = KW_TEST_EXTENSION, .args = {"--threads", "1"}});
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Threads")).body, "1");
  // The second round runs Deep again after an exception has passed through, which shows that the
  // stack is still usable.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Deep&4096")).body, "deep 4096");
    EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Throw")).status, 500);
  }
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).body, "0");
}

TEST(Kwhttpd, GivesTheServerVariables) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  HttpClient client;
  const std::string port = std::to_string(server.port());
  const std::string longValue(6000, 'v');
  // X-Twice is sent three times in different spelling to show that the values are joined in order
  // under one variable, "a, b, c".
  const std::vector<std::string> headers = {"X-Kw-Test: one", "Origin: https://App.Example.org",
                                            "X-Long: " + longValue, "X-Twice: a", "x-twice: b", "X-TWICE: c"};
  // The extra path behind the extension's name is what SCRIPT_NAME, PATH_INFO and URL are checked
  // against below.
  const auto variable = [&](const std::string& query) {
    return client.Get(server.Url("/kwhttpgate/more/path?Var&" + query), headers).body;
  };

  const std::string raw = variable("ALL_RAW");
  // The client puts its own Host header first, and ALL_RAW keeps the order and spelling in which
  // the headers arrived.
  EXPECT_EQ(raw.substr(0, raw.find("\r\n") + 2), "Host: 127.0.0.1:" + port + "\r\n");
  EXPECT_NE(raw.find("\r\nX-Kw-Test: one\r\nOrigin: https://App.Example.org\r\n"), std::string::npos);

  // A header is looked up as HTTP_ plus its name with '-' turned into '_', without regard to case.
  // "<unknown>" marks a variable that does not exist, while REMOTE_USER exists and is empty. In
  // the QUERY%5FSTRING case the argument is decoded to find the variable, but the value returned
  // is the query as it was sent.
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP_X_KW_TEST", "one"},
      {"HTTP_ORIGIN", "https://App.Example.org"},
      {"http_origin", "https://App.Example.org"},
      {"HTTP_X_LONG", longValue},
      {"HTTP_X_TWICE", "a, b, c"},
      {"HTTP_NOT_SENT", "<unknown>"},
      {"NO_SUCH_VARIABLE", "<unknown>"},
      {"REMOTE_ADDR", "127.0.0.1"},
      {"SERVER_NAME", "127.0.0.1"},
      {"LOCAL_ADDR", "127.0.0.1"},
      {"SERVER_PORT", port},
      {"HTTPS", "off"},
      {"REQUEST_METHOD", "GET"},
      {"SCRIPT_NAME", "/kwhttpgate"},
      {"PATH_INFO", "/more/path"},
      {"URL", "/kwhttpgate/more/path"},
      {"QUERY%5FSTRING", "Var&QUERY%5FSTRING"},  // raw, not decoded
      {"CONTENT_LENGTH", "0"},
      {"REMOTE_USER", ""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(variable(query), expected) << query;

  const HttpReply posted = client.Send("POST", server.Url("/kwhttpgate?Echo"), "x=1", {"Content-Type: text/plain"});
  EXPECT_EQ(posted.body, "x=1");
}

TEST(Kwhttpd, ReadsBodiesWholeAndRefusesThoseWithoutALength) {
  // The limit of 8 lets the body of 5,242,897 bytes pass and refuses a Content-Length of
  // 9,000,000.
  KwHttpd server({.extension = KW_TEST_EXTENSION, .args = {"--max-body", "8"}});
  HttpClient client;
  const std::string body = RandomBytes(5 * 1024 * 1024 + 17, 1);
  const HttpReply echoed = client.Send("POST", server.Url("/kwhttpgate?Echo"), body);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body.size(), body.size());
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(echoed.body == body);

  // Written to the socket by hand, because a normal client would choose the framing itself. The
  // chunked body is well formed, so the refusal is due to the missing length alone.
  const std::string chunked =
      RawHttp(server.port(),
              "POST /kwhttpgate?Echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
              "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(StatusLine(chunked), "HTTP/1.1 413 Request Entity Too Large");
  const std::string noLength =
      RawHttp(server.port(), "POST /kwhttpgate?Echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLine(noLength), "HTTP/1.1 413 Request Entity Too Large");

  // Past the limit: refused before any of the body is read, and the connection ends.
  const std::string tooLarge =
      RawHttp(server.port(), "POST /kwhttpgate?Echo HTTP/1.1\r\nHost: a\r\nContent-Length: 9000000\r\n\r\nabc");
  EXPECT_EQ(StatusLine(tooLarge), "HTTP/1.1 413 Request Entity Too Large");
  // This request does not ask for the connection to be closed; the server must do so itself.
  // Otherwise the unread body would be taken for the start of the next request.
  EXPECT_NE(tooLarge.find("Connection: close\r\n"), std::string::npos);
}

TEST(Kwhttpd, TransmitsFilesAndHeadsInEveryForm) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  ::mkdir((server.cache() + "/doc").c_str(), 0755);
  // Well above the 14 KiB of the second file, so that the two sizes take different ways out.
  const std::string page = RandomBytes(300 * 1024, 2);
  WriteFile(server.cache() + "/doc/1_1.kwc", page);
  HttpClient client;

  const HttpReply sent = client.Get(server.Url("/kwhttpgate?SendFile&doc/1_1.kwc"));
  EXPECT_EQ(sent.status, 200);
  EXPECT_TRUE(sent.body == page);
  // A small file goes out read with its head.
  const std::string small = RandomBytes(14 * 1024, 5);
  WriteFile(server.cache() + "/doc/1_2.kwc", small);
  EXPECT_TRUE(client.Get(server.Url("/kwhttpgate?SendFile&doc/1_2.kwc")).body == small);
  EXPECT_EQ(HeaderValue(sent.headers, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(HeaderValue(sent.headers, "Content-Type"), "text/plain");

  // The same file sent by the asynchronous command must reach the client unchanged, with an
  // ordinary status.
  const HttpReply async = client.Get(server.Url("/kwhttpgate?Async&doc/1_1.kwc"));
  EXPECT_EQ(async.status, 200);
  EXPECT_TRUE(async.body == page);

  const HttpReply created = client.Get(server.Url("/kwhttpgate?HeaderEx"));
  // The extension chooses this status itself, so the host must pass it on and not put 200 in its
  // place.
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "hello");

  const HttpReply raw = client.Get(server.Url("/kwhttpgate?RawHead"));
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, "body");
  EXPECT_EQ(HeaderValue(raw.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(raw.newConnections, 0);  // every reply above was delimited, so the connection stayed

  // Map turns a path as seen by clients into one in the file system. A path that climbs out with
  // ".." or starts outside /cache gets no file name at all.
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Map&/cache/doc/1_1.kwc")).body, server.cache() + "/doc/1_1.kwc");
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Map&/cache/../kwhttpd.err")).body, "refused");
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Map&/other/x")).body, "refused");
}

// A length the extension gives with the file is sent as it stands, but never more than the file
// holds: a file that shrank after the extension read its size ends the reply short and closes
// the connection instead of leaving the client waiting.
TEST(Kwhttpd, TransmitsTheLengthTheExtensionGives) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  ::mkdir((server.cache() + "/doc").c_str(), 0755);
  const std::string page = RandomBytes(14 * 1024, 6);
  WriteFile(server.cache() + "/doc/1_1.kwc", page);
  const std::string url = "/kwhttpgate?SendCount&";

  HttpClient client;
  // The full 14336 bytes and then only the first 1000. In the second case the length announced
  // must be 1000 as well, or the client would wait for the rest.
  for (const std::size_t bytes : {page.size(), std::size_t{1000}}) {
    const HttpReply reply = client.Get(server.Url(url + std::to_string(bytes) + "&doc/1_1.kwc"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == page.substr(0, bytes)) << bytes;
  }
  // Sending only part of a file must not cost the connection: the next request still travels on
  // it.
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).newConnections, 0);

  // The extension claims 15336 bytes for a file of 14336. The header keeps the claim, since it is
  // sent before the shortfall can be known, and the request itself does not ask for a close.
  const std::string shrunk =
      RawHttp(server.port(), "GET " + url + std::to_string(page.size() + 1000) + "&doc/1_1.kwc HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusLine(shrunk), "HTTP/1.1 200 OK");
  EXPECT_NE(shrunk.find("Content-Length: " + std::to_string(page.size() + 1000) + "\r\n"), std::string::npos);
  const std::size_t bodyStart = shrunk.find("\r\n\r\n");
  // Needed before the next line, because npos + 4 wraps round to 3 and would compare from the
  // middle of the status line.
  ASSERT_NE(bodyStart, std::string::npos);
  EXPECT_TRUE(shrunk.substr(bodyStart + 4) == page);
}

// The cache folder is kept open between requests, yet a folder put in its place is served from
// the next request on and the one moved away no more; without a folder nothing is served.
TEST(Kwhttpd, ServesTheFolderThatIsTheCacheNow) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  const std::string cache = server.cache();
  // The results of mkdir are ignored on purpose of reuse: it fails harmlessly when the folder is
  // there already and creates it anew after the rename.
  const auto makeCache = [&](const std::string& page) {
    ::mkdir(cache.c_str(), 0755);
    ::mkdir((cache + "/doc").c_str(), 0755);
    WriteFile(cache + "/doc/page.kwc", page);
  };
  makeCache("first page");
  // Exists only in the first folder, so it can later show whether that folder is still being
  // served.
  WriteFile(cache + "/doc/first.kwc", "first only");
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/cache/doc/page.kwc")).body, "first page");

  // An open directory descriptor follows the folder to its new name. The server must therefore
  // compare it with what the path names now, or it would go on serving the moved folder.
  ASSERT_EQ(::rename(cache.c_str(), (server.home() + "/moved").c_str()), 0);
  EXPECT_EQ(client.Get(server.Url("/cache/doc/page.kwc")).status, 404);
  // The page has the same name in both folders, and only its content tells which of them answered.
  makeCache("second page");
  EXPECT_EQ(client.Get(server.Url("/cache/doc/page.kwc")).body, "second page");
  EXPECT_EQ(client.Get(server.Url("/cache/doc/first.kwc")).status, 404);
}

TEST(Kwhttpd, ServesTheCacheFolderReadOnly) {
  KwHttpd server({.extension = KW_TEST_EXTENSION});
  const std::string cache = server.cache();
  ::mkdir((cache + "/doc").c_str(), 0755);
  const std::string file = RandomBytes(1000, 3);
  WriteFile(cache + "/doc/page.kwc", file);
  WriteFile(cache + "/.hidden", "hidden");
  // Lies beside the cache folder and not in it; the link out.txt and the ".." paths below both try
  // to reach it.
  WriteFile(server.home() + "/secret.txt", "secret");
  ::symlink((server.home() + "/secret.txt").c_str(), (cache + "/doc/out.txt").c_str());
  ::symlink((cache + "/doc/page.kwc").c_str(), (cache + "/doc/in.kwc").c_str());
  HttpClient client;

  const HttpReply whole = client.Get(server.Url("/cache/doc/page.kwc"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == file);
  EXPECT_EQ(HeaderValue(whole.headers, "Content-Type"), "image/kwc");
  // HeaderValue gives an empty string for a header that was not sent. Unlike the extension's
  // SendFile reply, a file served straight from the cache carries no such header.
  EXPECT_EQ(HeaderValue(whole.headers, "Access-Control-Allow-Origin"), "");

  const std::string url = server.Url("/cache/doc/page.kwc");
  const struct {
    const char* range;
    long status;
    std::string body;
    const char* contentRange;
  } ranges[] = {
      {"bytes=10-19", 206, file.substr(10, 10), "bytes 10-19/1000"},
      {"bytes=-10", 206, file.substr(990), "bytes 990-999/1000"},
      {"bytes=995-", 206, file.substr(995), "bytes 995-999/1000"},
      {"bytes=990-5000", 206, file.substr(990), "bytes 990-999/1000"},
      {"bytes=1000-", 416, "", "bytes */1000"},
      {"bytes=0-1,5-6", 200, file, ""},  // several ranges: the whole file
      {"pages=1-2", 200, file, ""},
  };
  for (const auto& r : ranges) {
    const HttpReply part = client.Get(url, {std::string("Range: ") + r.range});
    EXPECT_EQ(part.status, r.status) << r.range;
    EXPECT_TRUE(part.body == r.body) << r.range;
    EXPECT_EQ(HeaderValue(part.headers, "Content-Range"), r.contentRange) << r.range;
  }

  // The version a client holds, by its tag or its time, is answered 304 without a body on the
  // kept connection; any other version is sent.
  const std::string tag = HeaderValue(whole.headers, "ETag");
  const std::string modified = HeaderValue(whole.headers, "Last-Modified");
  ASSERT_FALSE(tag.empty());
  ASSERT_FALSE(modified.empty());
  // A tag matches anywhere in a list and also in its weak form with "W/" in front, and '*' matches
  // whatever version is there. The time matches when it equals the file's own Last-Modified.
  for (const std::string& held : {"If-None-Match: " + tag, "If-None-Match: \"x\", W/" + tag, std::string("If-None-Match: *"),
                                  "If-Modified-Since: " + modified}) {
    const HttpReply unchanged = client.Get(url, {held});
    EXPECT_EQ(unchanged.status, 304) << held;
    EXPECT_EQ(unchanged.body, "") << held;
    EXPECT_EQ(unchanged.newConnections, 0) << held;
  }
  // In the last case the time alone would give 304. If-None-Match takes precedence, so the tag
  // that does not match has the file sent.
  const std::vector<std::string> stale[] = {
      {"If-None-Match: \"stale\""},
      {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"},
      {"If-None-Match: \"stale\"", "If-Modified-Since: " + modified},  // the tag decides
  };
  for (const std::vector<std::string>& headers : stale) EXPECT_TRUE(client.Get(url, headers).body == file) << headers[0];

  // A file too large to go out with its head goes whole all the same; HEAD gives its length only.
  const std::string large = RandomBytes(600 * 1024, 4);
  WriteFile(cache + "/doc/large.pdf", large);
  const HttpReply largeReply = client.Get(server.Url("/cache/doc/large.pdf"));
  EXPECT_TRUE(largeReply.body == large);
  EXPECT_EQ(HeaderValue(largeReply.headers, "Content-Type"), "application/pdf");
  // Read from the socket by hand, because an HTTP client knows that HEAD has no body and might not
  // report bytes sent by mistake. The length expected below is 600 * 1024 = 614400.
  const std::string head =
      RawHttp(server.port(), "HEAD /cache/doc/large.pdf HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 614400\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "a body after the head";

  // Everything that is not to be served looks the same as a missing file, so the reply does not
  // tell whether it exists. "%2e%2e" is the encoded form of "..", which makes sure the path is
  // checked as decoded. The link in.kwc shows that links are judged by where they lead and not
  // refused as such.
  const std::pair<std::string, long> refusals[] = {
      {"/cache/doc/", 404},  // no folder listing
      {"/cache/doc", 404},
      {"/cache/", 404},
      {"/cache/.hidden", 404},
      {"/cache/doc/out.txt", 404},  // a link that leaves the folder
      {"/cache/../secret.txt", 404},
      {"/cache/%2e%2e/secret.txt", 404},
      {"/cache/doc/missing.kwc", 404},
      {"/cachex/doc/page.kwc", 404},
      {"/cache/doc/in.kwc", 200},  // a link that stays inside
  };
  for (const auto& [path, status] : refusals) EXPECT_EQ(client.Get(server.Url(path)).status, status) << path;

  // The Allow header has to name the methods that do work, as a 405 reply requires.
  for (const std::string method : {"PUT", "DELETE", "POST", "OPTIONS"}) {
    const HttpReply refused = client.Send(method, server.Url("/cache/doc/page.kwc"), "x");
    EXPECT_EQ(refused.status, 405) << method;
    EXPECT_EQ(HeaderValue(refused.headers, "Allow"), "GET, HEAD") << method;
  }
  // Read from disk, since the status alone would not show that PUT, POST and DELETE left the file
  // as it was.
  std::ifstream kept(cache + "/doc/page.kwc", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), file);
}

TEST(Kwhttpd, AdministrationCommandsNeedTheCredentials) {
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  // The line end is not part of the password; the request below sends "s3cret" without it.
  WriteFile(folder->path() + "/password", "s3cret\n");
  KwHttpd server({.extension = KW_TEST_EXTENSION,
                  .args = {"--admin-user", "admin", "--admin-password-file", folder->path() + "/password"}});
  HttpClient client;

  const HttpReply anonymous = client.Get(server.Url("/kwhttpgate?Admin"));
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(HeaderValue(anonymous.headers, "WWW-Authenticate"),
            "Basic realm=\"Serravo administration\", charset=\"UTF-8\"");
  EXPECT_EQ(anonymous.body, "");
  // "admin:wrong" and "admin:s3cret".
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Admin"), {"Authorization: Basic YWRtaW46d3Jvbmc="}).status, 401);
  // After a failure the address waits its turn: even the right password is not looked at before.
  const HttpReply early = client.Get(server.Url("/kwhttpgate?Admin"), {"Authorization: Basic YWRtaW46czNjcmV0"});
  EXPECT_EQ(early.status, 401);
  EXPECT_EQ(HeaderValue(early.headers, "Retry-After"), "1");
  HttpReply allowed;
  // Tries every 100 ms until the wait is over, with 20 seconds as the limit. Tries made during the
  // wait must not start it afresh, or this loop would keep itself out. It stops at the first
  // status other than 401, so an unexpected one is shown by the checks below.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    allowed = client.Get(server.Url("/kwhttpgate?Admin"), {"Authorization: Basic YWRtaW46czNjcmV0"});
    if (allowed.status != 401) break;
  }
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "admin ok");
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).status, 200);  // not an administration command
}

TEST(Kwhttpd, ReadsTheInstallationsCredentialsAndRefusesAdministrationWithoutThem) {
  {
    KwHttpd bare({.extension = KW_TEST_EXTENSION});
    HttpClient client;
    const HttpReply refused = client.Get(bare.Url("/kwhttpgate?Admin"), {"Authorization: Basic YWRtaW46czNjcmV0"});
    // 403 and not 401: no credentials are configured, so asking the client for some could never
    // lead to success.
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "");
    EXPECT_NE(bare.Errors().find("no administration credentials"), std::string::npos) << bare.Errors();
    EXPECT_EQ(client.Get(bare.Url("/kwhttpgate?IsBusy")).status, 200);
  }
  kw::Result<kw::TempDir> home = kw::TempDir::Create();
  ASSERT_TRUE(home);
  WriteFile(home->path() + "/admin-credentials", "admin:s3cret\n");
  KwHttpd server({.extension = KW_TEST_EXTENSION, .args = {"--home", home->path()}});
  HttpClient client;
  // A request without credentials is only a question and does not count as a failure, which is why
  // the right password is accepted directly after it.
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?Admin")).status, 401);
  const HttpReply allowed = client.Get(server.Url("/kwhttpgate?Admin"), {"Authorization: Basic YWRtaW46czNjcmV0"});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, "admin ok");

  // A file that names no user is an error, not an open administration.
  WriteFile(home->path() + "/admin-credentials", "s3cret\n");
  // The host is expected to end by itself here, so it is run to its end and judged by exit code
  // and error text.
  const kw::test::Finished broken =
      kw::test::RunKwhttpdToEnd({"--home", home->path(), "--listen", "127.0.0.1:0", "--extension", KW_TEST_EXTENSION});
  EXPECT_EQ(broken.exitCode, 2);
  EXPECT_NE(broken.errors.find("user:password"), std::string::npos) << broken.errors;
}

TEST(Kwhttpd, RefusesUnsafeOrBrokenStarts) {
  const kw::test::Finished open =
      kw::test::RunKwhttpdToEnd({"--listen", "0.0.0.0:0", "--extension", KW_TEST_EXTENSION});
  EXPECT_EQ(open.exitCode, 2);
  EXPECT_NE(open.errors.find("refusing to listen on 0.0.0.0 without administration credentials"), std::string::npos)
      << open.errors;

  EXPECT_EQ(kw::test::RunKwhttpdToEnd({"--admin-password", "secret"}).exitCode, 2);
  const kw::test::Finished missing =
      kw::test::RunKwhttpdToEnd({"--listen", "127.0.0.1:0", "--extension", "/nonexistent.so"});
  // Exit code 1 marks a start that failed on the extension, while the settings refused above end
  // with 2.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.errors.find("/nonexistent.so"), std::string::npos);
}

TEST(Kwhttpd, StopsCleanlyOnSigterm) {
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string marker = folder->path() + "/terminated";
  // The extension learns the marker's path from the environment and writes the file when it is
  // terminated, which leaves proof after the process has gone.
  KwHttpd server({.extension = KW_TEST_EXTENSION, .env = {"KWHTTPD_TEST_MARKER=" + marker}});

  // A request still running when the signal comes is answered before the host stops.
  HttpReply held;
  // Get blocks until the request is released, so it needs its own thread, and with it a client of
  // its own.
  std::thread holder([&] { held = HttpClient().Get(server.Url("/kwhttpgate?Hold&run")); });
  const auto exists = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
  // The file run.held appears once the handler is running. Without this wait the signal could
  // arrive before the request, which would then be turned away.
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return exists(server.cache() + "/run.held"); }));
  server.Signal(SIGTERM);
  // The message shows that the signal has been taken in; only from then on is a new request sure
  // to get 503.
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return server.Errors().find("stopping") != std::string::npos; }));
  EXPECT_EQ(HttpClient().Get(server.Url("/kwhttpgate?IsBusy")).status, 503);
  // Creating this file releases the held request. It must come after the 503 check, because the
  // host is free to stop once nothing is running any more.
  WriteFile(server.cache() + "/run", "");
  // The thread writes to held, so it may be read only after the join.
  holder.join();
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body, "released");

  const int status = server.Stop();
  // Both parts matter: a process killed by the signal has no exit code, and that would mean the
  // shutdown never ran.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream written(marker);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "terminated");  // TerminateExtension ran
  EXPECT_NE(server.Errors().find("kwhttpd: stopped"), std::string::npos);
}

}  // namespace
