// Requests that a server must not serve however they are formed: those under a host name that is
// not the server's (a page of another site whose name was made to lead here, DNS rebinding) and
// those whose origin the replies refuse. Nothing is read, fetched or run for them, on any road.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

class ForeignRequestTest : public FakeWorkerTest {
 protected:
  // The first settings with the documents folder of the fixture listed, and server names.
  std::unique_ptr<GateServer> StartFirst(const std::string& serverNames = {}) {
    std::string settings = GateServer::FirstSettings();
    settings.replace(settings.find("[WHITELISTFOLDER]\n"), 18, "[WHITELISTFOLDER]\ndocs=%DOCS%\n");
    if (!serverNames.empty()) {
      settings.replace(settings.find("[SYSTEM]\n"), 9, "[SYSTEM]\nServerNames=" + serverNames + "\n");
    }
    return Start(settings);
  }
};

// Under a foreign host name nothing answers, not the administration, not /cache, not a road, and
// nothing runs; the error log says which host name was refused. The server's own names are served.
TEST_F(ForeignRequestTest, OnlyTheServersOwnHostNamesAreServed) {
  const auto server = StartFirst("viewer.example, files.example");
  HttpClient client;
  const std::string port = std::to_string(server->port());
  ASSERT_EQ(::mkdir((server->cache() + "/d").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(server->cache() + "/d/1_1.kwc", "a page"));
  const std::string document = Document("plan.pdf", "page");
  const std::string pageRequest = "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document);

  for (const std::string& host :
       {"rebound.example:" + port, "127.0.0.1.rebound.example:" + port, "127.0.0.1:" + port + ", rebound.example"}) {
    const std::vector<std::string> headers = {"Host: " + host, "Origin: http://" + host};
    const HttpReply cached = client.Get(server->Url("/cache/d/1_1.kwc"), headers);
    EXPECT_EQ(cached.status, 403) << host;
    EXPECT_EQ(cached.body, "") << host;
    const HttpReply page = client.Send("POST", server->Url("/kwhttpgate?FormRequest"), pageRequest, headers);
    EXPECT_EQ(page.status, 403) << host;
    EXPECT_EQ(page.body, "") << host;
  }
  // Two Host headers, the server's and another: the other is not the server's.
  const std::string twoHosts = RawHttp(server->port(), "GET /cache/d/1_1.kwc HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                           "\r\nHost: rebound.example\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(twoHosts.substr(0, twoHosts.find("\r\n")), "HTTP/1.1 403 Forbidden") << twoHosts;
  // No Host header at all names no host of the server.
  const std::string noHost = RawHttp(server->port(), "GET /cache/d/1_1.kwc HTTP/1.0\r\n\r\n");
  EXPECT_EQ(noHost.substr(0, noHost.find("\r\n")), "HTTP/1.1 403 Forbidden") << noHost;

  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(DirectoryExists(server->cache() + "/" + FileCacheId(document)));
  const std::string log = server->ErrorLog();
  EXPECT_NE(log.find("/cache/d/1_1.kwc refused: the host name rebound.example:" + port +
                     " is not one this server answers to (its listen address or [SYSTEM] ServerNames)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("/kwhttpgate?FormRequest refused: the host name 127.0.0.1.rebound.example:" + port),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("refused: the host name (none)"), std::string::npos) << log;

  for (const std::string& host : {"127.0.0.1:" + port, "Viewer.Example:" + port, std::string("files.example")}) {
    const HttpReply cached = client.Get(server->Url("/cache/d/1_1.kwc"), {"Host: " + host});
    EXPECT_EQ(cached.status, 200) << host;
    EXPECT_EQ(cached.body, "a page") << host;
  }
}

// A page of another origin, or another site's page that names none (an <img>), is refused before
// anything is fetched or run for it, on every road that fetches, converts or runs; the error log
// names the reason. The server's own origin and a program are served.
TEST_F(ForeignRequestTest, ARefusedOriginFetchesAndRunsNothing) {
  const auto server = StartFirst();
  HttpClient client;
  const std::string document = Document("plan.pdf", "page");
  const std::string name = FormValue(document);
  ASSERT_EQ(::mkdir((server->cache() + "/d").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(server->cache() + "/d/1_1.kwc", "a page"));
  struct Road {
    std::string query;  // a URL command, or "FormRequest" with the body as the form
    std::string body;
  };
  const Road roads[] = {
      {"FormRequest", "Command=FileStreamPage&Layout=0&Page=0&FileName=" + name},
      {"FormRequest", "Command=FileStream&FileName=" + name},
      {"FormRequest", "Command=FileStreamDocument&FileName=" + name},
      {"FormRequest", "Command=FileConvert&Format=Acrobat%20PDF&FileName=" + name},
      {"FormRequest", "Command=RasterConvert&Format=PNG&UPI=100&BitsPerPixel=24&FileName=" + name},
      {"FormRequest", "Command=FileListXrefs&FileName=" + name},
      {"FileStream&x&" + name, ""},
      {"FileCache&" + name + "&given", ""},
      {"GetThumbnail&" + FormValue(server->cache() + "/d/1_1.kwc") + "&x", ""},
  };
  const std::vector<std::string> foreign[] = {{"Origin: https://pages.example.net", "Sec-Fetch-Site: cross-site"},
                                              {"Sec-Fetch-Site: cross-site"}};
  for (const Road& road : roads) {
    for (const std::vector<std::string>& headers : foreign) {
      const HttpReply refused = road.body.empty()
                                    ? client.Get(server->Url("/kwhttpgate?" + road.query), headers)
                                    : client.Send("POST", server->Url("/kwhttpgate?" + road.query), road.body, headers);
      EXPECT_EQ(refused.status, 403) << road.query << road.body << " " << headers.front();
      EXPECT_NE(refused.body.find("Refused"), std::string::npos) << road.query << road.body;
    }
  }
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(DirectoryExists(server->cache() + "/" + FileCacheId(document)));
  EXPECT_FALSE(DirectoryExists(server->cache() + "/given"));
  const std::string log = server->ErrorLog();
  EXPECT_NE(log.find("FileStreamPage refused: the origin https://pages.example.net is not in the CORS white list"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RasterConvert refused: another site's page sent it, naming no origin"), std::string::npos) << log;

  const std::string page = "Command=FileStreamPage&Layout=0&Page=0&FileName=" + name;
  const HttpReply own =
      client.Send("POST", server->Url("/kwhttpgate?FormRequest"), page, {"Origin: http://127.0.0.1:8080"});
  EXPECT_EQ(own.body, "page of " + server->cache() + "/" + FileCacheId(document) + "/" + FileCacheId(document) + ".pdf")
      << log;
  EXPECT_EQ(client.Send("POST", server->Url("/kwhttpgate?FormRequest"), page).status, 200);
  EXPECT_EQ(Runs().size(), 1u);
}

}  // namespace
}  // namespace kw::test
