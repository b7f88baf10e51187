// The server's side of the document roads over HTTP, with a stand-in cache processor that records
// how it was started (FakePageWorker.cpp): ids, fetches, the run's command line and settings
// file, what is served from the cache, the white lists and where the configured account goes.
#include <dirent.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Time.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/Conversions/Compare.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::test {
namespace {

class DocumentRoadTest : public FakeWorkerTest {};

TEST_F(DocumentRoadTest, APageIsConvertedOnceWithASettingsFileOfItsOwnAndServedFromTheCacheAfterwards) {
  const auto server = Start("[AutoCAD]\nXrefs=/x/acad\n[Microstation]\nXrefs=/x/ms\n");
  const std::string document = Document("Plan A.rev2.fake", "page");
  const std::string id = FileCacheId(document);
  const std::string folder = server->cache() + "/" + id;
  HttpClient client;

  const HttpReply first = RequestPage(client, *server, document, 0, 2);
  ASSERT_TRUE(IsPageFileReply(first)) << first.status << first.body;
  EXPECT_EQ(first.body, "page of " + folder + "/" + id + ".fake");
  EXPECT_EQ(ReadFile(folder + "/" + id + ".fake", 100).value_or(""), "page");

  const std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const WorkerRecord& run = runs.front();
  const std::string settingsFile = run.ValueOf("/c");
  EXPECT_EQ(run.args, (std::vector<std::string>{server->home() + "/kwpageworker", "/i", folder + "/" + id + ".fake",
                                                "/o", folder + "/1_3.kwc", "/c", settingsFile, "/d", folder, "/l", "0",
                                                "/p", "2", "/r", ""}));
  // The run's values are in a private copy outside the served cache, gone after the run; the
  // shared settings file is never written.
  EXPECT_EQ(run.settingsMode, "600");
  EXPECT_NE(settingsFile, server->home() + "/kwhttpgate.ini");
  EXPECT_TRUE(settingsFile.starts_with(Path("other") + "/"));
  EXPECT_FALSE(FileExists(settingsFile));
  EXPECT_NE(run.settings.find("XrefsExtra=/x/acad;" + Path("docs") + "/"), std::string::npos) << run.settings;
  EXPECT_NE(run.settings.find("XrefsExtra=/x/ms;" + Path("docs") + "/"), std::string::npos) << run.settings;
  EXPECT_EQ(ReadFile(server->home() + "/kwhttpgate.ini", 1 << 16).value_or("").find("XrefsExtra"), std::string::npos);

  // The second request is served from the cache: no run.
  const HttpReply second = RequestPage(client, *server, document, 0, 2);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(Runs().size(), 1u);
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?IsBusy")).body, "0");

  // A run that writes nothing ends in the transmission error page, logged with id and reference.
  const std::string empty = Document("empty.fake", "nothing");
  const HttpReply failed = RequestPage(client, *server, empty, -1, -1);
  const std::string pageFile = server->cache() + "/" + FileCacheId(empty) + "/0_0.kwc";
  EXPECT_TRUE(IsErrorPage(failed, "Can&#39;t Transmit : " + pageFile + ", Error code : 2")) << failed.body;
  EXPECT_NE(server->ErrorLog().find("\tCan't Transmit : " + pageFile + ", Error code : 2\n"), std::string::npos);
  EXPECT_NE(server->ErrorLog().find("\t" + FileCacheId(empty) + "\n"), std::string::npos);
}

TEST_F(DocumentRoadTest, ConcurrentRequestsForOneOutputShareOneRunAndOtherDocumentsDoNotWait) {
  // Threads enough for every waiting request and one more, places for bodies (a quarter of the
  // threads) and waiting places of one client address (a sixteenth of them) for every request at
  // once.
  const auto server = Start("", {"--threads", "256"});
  const std::string document = Document("sheet.fake", "wait");
  const std::string id = FileCacheId(document);
  const std::string expected = "page of " + server->cache() + "/" + id + "/" + id + ".fake";
  const std::string whole = Document("whole.fake", "wait");

  constexpr int kPageRequests = 8, kWholeRequests = 4;
  std::vector<HttpReply> pages(kPageRequests), wholes(kWholeRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kPageRequests; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client;
      pages[std::size_t(i)] = RequestPage(client, *server, document, 0, 4);
    });
  }
  for (int i = 0; i < kWholeRequests; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client;
      wholes[std::size_t(i)] = client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(whole)));
    });
  }
  // Both runs are held until released; meanwhile another document is converted and answered.
  EXPECT_TRUE(testing::WaitUntil([&] { return Runs().size() == 2; })) << Runs().size();
  HttpClient client;
  const std::string other = Document("other.fake", "page");
  EXPECT_TRUE(IsPageFileReply(RequestPage(client, *server, other, 0, 0)));

  EXPECT_TRUE(WriteFileAtomically(server->cache() + "/" + id + "/" + id + ".fake.go", ""));
  EXPECT_TRUE(WriteFileAtomically(whole + ".go", ""));
  for (std::thread& thread : clients) thread.join();
  for (const HttpReply& reply : pages) {
    EXPECT_TRUE(IsPageFileReply(reply)) << reply.status << reply.body;
    EXPECT_EQ(reply.body, expected);
  }
  for (const HttpReply& reply : wholes) EXPECT_EQ(reply.body, "page of " + whole);
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?IsBusy")).body, "0");
}

// With MaxProcesses 1, a run asked while another runs waits for it, on every road: a client that
// goes meanwhile ends its wait without a run (where it waited), and one that stays has its run
// started only once the first has ended; both are answered.
TEST_F(DocumentRoadTest, RunsBeyondMaxProcessesWaitUntilARunEnds) {
  const auto server = Start("[STREAMING]\nMaxProcesses=1\n");
  // Its source is fetched just before a run passes the gate.
  const auto fetched = [&](const std::string& document) {
    return FileExists(server->cache() + "/" + FileCacheId(document) + "/.source");
  };
  // The record of a document's run, which the stand-in writes as it starts; empty when none ran.
  const auto recordOf = [&](const std::string& document) {
    for (const auto& entry : std::filesystem::directory_iterator(Path("records"))) {
      const std::string text = ReadFile(entry.path().string(), 1 << 20).value_or("");
      if (text.find(FileCacheId(document) + ".fake\n") != std::string::npos) return entry.path().string();
    }
    return std::string();
  };
  const auto nanoseconds = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
  };

  struct Road {
    std::string name, path, contentType;
    std::function<std::string(const std::string&)> body;
    std::function<bool(const HttpReply&)> answered;
  };
  const std::vector<Road> roads = {
      {"GetFile", "/kwhttpgate?WebClientPublish", "text/xml",
       [](const std::string& d) {
         return VistagateBody({{"Command", "GetFile"}, {"FileURL", FormValue(d)}});
       },
       IsXmlReply},
      {"FileStreamPage", "/kwhttpgate?FormRequest", "application/x-www-form-urlencoded",
       [](const std::string& d) { return "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(d); },
       IsPageFileReply},
  };
  int ended = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string first = Document(road.name + "-first.fake", "wait"),
                      gone = Document(road.name + "-gone.fake", "page"),
                      second = Document(road.name + "-second.fake", "page");
    const auto ask = [&](const std::string& document) {
      return std::async(std::launch::async, [&, document] {
        HttpClient client;
        return client.Send("POST", server->Url(road.path), road.body(document));
      });
    };
    const std::size_t runs = Runs().size();
    auto firstReply = ask(first);
    ASSERT_TRUE(testing::WaitUntil([&] { return recordOf(first) != ""; }));

    const std::string body = road.body(gone);
    const std::string request = "POST " + road.path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + road.contentType +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ConnectToLoopback(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(testing::WaitUntil([&] { return fetched(gone); }));
    ::close(fd);
    ++ended;
    EXPECT_TRUE(testing::WaitUntil([&] { return CountOf(server->ErrorLog(), "its client went away") == ended; }))
        << server->ErrorLog();
    EXPECT_EQ(Runs().size(), runs + 1);

    auto secondReply = ask(second);
    ASSERT_TRUE(testing::WaitUntil([&] { return fetched(second); }));
    std::string firstOutput;
    for (const WorkerRecord& run : Runs()) {
      if (run.ValueOf("/i").ends_with(FileCacheId(first) + ".fake")) firstOutput = run.ValueOf("/o");
    }
    ASSERT_TRUE(
        WriteFileAtomically(server->cache() + "/" + FileCacheId(first) + "/" + FileCacheId(first) + ".fake.go", ""));
    for (auto* reply : {&firstReply, &secondReply}) {
      const HttpReply answered = reply->get();
      EXPECT_TRUE(road.answered(answered)) << answered.status << answered.body;
    }
    EXPECT_EQ(Runs().size(), runs + 2);
    EXPECT_EQ(recordOf(gone), "");
    // The second run started after the first had written its output.
    ASSERT_NE(recordOf(second), "");
    EXPECT_GE(nanoseconds(recordOf(second)), nanoseconds(firstOutput));
  }
}

TEST_F(DocumentRoadTest, RemoteDocumentsAreFetchedEveryTimeUnlessTheyNameTheirCacheId) {
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  std::atomic<int> status{404};
  web.On("/plans/doc.fake", [&](HttpExchange& x) { x.Reply(status, status == 200 ? "page" : "not here"); });
  const auto server = Start("");
  HttpClient client;
  const std::string url = web.Url("/plans/doc.fake");
  const std::string id = ChecksumCacheId(url);

  // A failed fetch is no document: the error page, and nothing left in the cache.
  const HttpReply missing = RequestPage(client, *server, url, 0, 0);
  EXPECT_TRUE(IsErrorPage(missing, "SendRequest Error: HTTP status code 404")) << missing.body;
  EXPECT_FALSE(DirectoryExists(server->cache() + "/" + id));
  EXPECT_TRUE(Runs().empty());

  status = 200;
  for (int request = 1; request <= 2; ++request) {
    const HttpReply page = RequestPage(client, *server, url, 0, 0);
    EXPECT_EQ(page.body, "page of " + server->cache() + "/" + id + "/" + id + ".fake");
    EXPECT_EQ(Runs().size(), std::size_t(request));
  }

  // With its own cache id the document is fetched and converted once.
  const std::string named = url + "?cacheid=Site&rev=2";
  for (int request = 0; request < 2; ++request) {
    EXPECT_EQ(RequestPage(client, *server, named, 0, 0).body, "page of " + server->cache() + "/site/site.fake");
  }
  EXPECT_EQ(Runs().size(), 3u);
}

TEST_F(DocumentRoadTest, TheAccountGoesOnlyToUrlsOfTheWhiteList) {
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  web.On("/doc.fake", [](HttpExchange& x) {
    if (x.Header("Authorization").empty()) {
      x.Reply(401, "who?", "text/plain", "WWW-Authenticate: Basic realm=\"docs\"\r\n");
    } else {
      x.Reply(200, "page");
    }
  });
  const std::string account = "[Document Server]\nUser=reader\nPassword=" + ScrambledPassword("s3cret") + "\n";
  HttpClient client;
  {
    const auto open = Start(account);
    EXPECT_TRUE(IsErrorPage(RequestPage(client, *open, web.Url("/doc.fake"), 0, 0), "HTTP status code 401"));
  }
  const auto listed = Start(account + "[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTURL]\nweb=" + web.Url("/") + "\n");
  EXPECT_TRUE(IsPageFileReply(RequestPage(client, *listed, web.Url("/doc.fake"), 0, 0)));
  EXPECT_EQ(listed->ErrorLog().find("s3cret"), std::string::npos);
}

TEST_F(DocumentRoadTest, WhiteListsRefuseDocumentsOutsideThem) {
  const auto server = Start(
      "[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTFOLDER]\ndocs=%DOCS%\n"
      "[WHITELISTURL]\nweb=http://docs.example.org/plans\n");
  const std::string inside = Document("plan.fake", "page");
  ASSERT_TRUE(WriteFileAtomically(Path("other/secret.fake"), "page"));
  HttpClient client;

  EXPECT_TRUE(IsPageFileReply(RequestPage(client, *server, inside, 0, 0)));
  for (const std::string& outside : {Path("other/secret.fake"), Path("docs/../other/secret.fake"), Path("docs2/x.fake"),
                                     std::string("\\\\srv\\docs\\plan.fake")}) {
    const HttpReply refused = RequestPage(client, *server, outside, 0, 0);
    EXPECT_TRUE(IsErrorPage(refused, "Folder for given file is not whitelisted: ")) << outside << refused.body;
  }
  for (const char* url :
       {"http://docs.example.org/plansx/a.fake", "http://evil.example/docs.example.org/plans/a.fake"}) {
    EXPECT_TRUE(IsErrorPage(RequestPage(client, *server, url, 0, 0), "URL for given file is not whitelisted: ")) << url;
  }
  // Every road checks.
  const HttpReply stream = client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(Path("other/secret.fake"))));
  EXPECT_TRUE(IsErrorPage(stream, "Folder for given file is not whitelisted: "));
  const HttpReply source =
      FormRequest(client, *server, "Command=FileStreamDocument&FileName=" + FormValue(Path("other/secret.fake")));
  EXPECT_TRUE(IsErrorPage(source, "Folder for given file is not whitelisted: "));
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(DocumentRoadTest, WholeDocumentsAreConvertedOnceIntoTheCacheFolder) {
  const auto server = Start("");
  const std::string document = Document("site plan.fake", "page");
  const std::string output = server->cache() + "/" + ChecksumCacheId(document) + ".kwc";
  HttpClient client;

  const HttpReply streamed = client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(document)));
  ASSERT_TRUE(IsPageFileReply(streamed)) << streamed.body;
  EXPECT_EQ(streamed.body, "page of " + document);
  ASSERT_EQ(Runs().size(), 1u);
  EXPECT_EQ(Runs().front().ValueOf("/d"), server->cache());
  EXPECT_EQ(Runs().front().ValueOf("/o"), output);

  EXPECT_EQ(FormRequest(client, *server, "Command=FileStream&FileName=" + FormValue(document)).body, streamed.body);
  EXPECT_EQ(Runs().size(), 1u);

  // A document of the same name elsewhere is converted on its own.
  ASSERT_TRUE(WriteFileAtomically(Path("other/site plan.fake"), "page"));
  const HttpReply other =
      client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(Path("other/site plan.fake"))));
  EXPECT_EQ(other.body, "page of " + Path("other/site plan.fake"));
  EXPECT_EQ(Runs().size(), 2u);

  // FileCache fills the cache and answers nothing of its own; a URL with a cache id is converted
  // once, into the file named by its id.
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  web.On("/other.fake", [](HttpExchange& x) { x.Reply(200, "page"); });
  for (int request = 0; request < 2; ++request) {
    const HttpReply cached =
        client.Get(server->Url("/kwhttpgate?FileCache&" + FormValue(web.Url("/other.fake")) + "&Abc"));
    EXPECT_EQ(cached.status, 200);
    EXPECT_EQ(cached.body, "");
  }
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_TRUE(
      ReadFile(server->cache() + "/abc.kwc", 100).value_or("").starts_with("page of " + server->cache() + "/kwv"));

  // FileStreamDocument sends the stored source as it lies in the cache.
  const HttpReply source = FormRequest(client, *server, "Command=FileStreamDocument&FileName=" + FormValue(document));
  EXPECT_TRUE(IsPageFileReply(source));
  EXPECT_EQ(Runs().size(), 3u);
  EXPECT_EQ(source.body, "page");
  // Its failures are logged and answered with nothing.
  const HttpReply none =
      FormRequest(client, *server, "Command=FileStreamDocument&FileName=" + FormValue(Path("docs/none.fake")));
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "");
  EXPECT_NE(server->ErrorLog().find("Can't Copy File " + Path("docs/none.fake")), std::string::npos);

  // Once converted, a document is served from its whole-document file without its source.
  ASSERT_EQ(::unlink(document.c_str()), 0);
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(document))).body, streamed.body);
  EXPECT_EQ(Runs().size(), 3u);
}

TEST_F(DocumentRoadTest, WhatKilledRunsAndServersLeaveIsSwept) {
  // A killed server's per-run folder (its process is gone) and temporary files in the cache.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string abandoned = Path("other/kwr" + std::to_string(gone) + "-AbCdEf");
  const std::string live = Path("other/kwr" + std::to_string(::getpid()) + "-AbCdEf");
  for (const std::string& folder : {abandoned, live}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(WriteFileAtomically(folder + "/kwhttpgate.ini", "[Document Server]\nPassword=x\n"));
  }
  const auto server = Start("[STREAMING]\nTimeOut=300\n");
  ASSERT_EQ(::mkdir((server->cache() + "/doc").c_str(), 0700), 0);
  const std::vector<std::string> leftovers = {server->cache() + "/doc/.1_1.kwc.AbCdEf.tmp",
                                              server->cache() + "/kwvAbCdEf.dwg",
                                              server->cache() + "/.x.kwc.AbCdEf.tmp"};
  for (const std::string& file : leftovers) ASSERT_TRUE(WriteFileAtomically(file, ""));
  ASSERT_TRUE(WriteFileAtomically(server->cache() + "/doc/1_1.kwc", "kept"));
  HttpClient client;

  // A run killed for time leaves no temporary output in the document's folder.
  const std::string document = Document("hung.fake", "hang");
  const HttpReply hung = RequestPage(client, *server, document, 0, 0);
  EXPECT_EQ(hung.status, 504) << hung.body;
  const std::string folder = server->cache() + "/" + FileCacheId(document);
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  while (const dirent* entry = dir ? ::readdir(dir.get()) : nullptr) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  // (The stored source and the record of where it came from.)
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".source", FileCacheId(document) + ".fake"}));

  // The first request swept what was left before.
  for (const std::string& file : leftovers) EXPECT_FALSE(FileExists(file)) << file;
  EXPECT_TRUE(FileExists(server->cache() + "/doc/1_1.kwc"));
  EXPECT_FALSE(DirectoryExists(abandoned));
  EXPECT_TRUE(DirectoryExists(live));
}

TEST_F(DocumentRoadTest, ConversionCommandsRunTheCacheProcessorWithTheirSwitches) {
  const std::string document = Document("plan.fake", "page");
  const std::string markups = Document("ab.kwml", "<markups/>");
  HttpClient client;
  struct Case {
    std::string settings;
    std::string body;
    std::string job;
    std::vector<std::string> switches;  // after "/i <input> /o <output> /c <settings> /d <cache>"
    std::string contentType;
  };
  const std::string file = "&FileName=" + FormValue(document);
  // Every conversion answers with the type of the format it wrote.
  const std::vector<Case> cases = {
      {"",
       "Command=FileConvert&UPI=96&Format=Acrobat%20PDF&MarkupFile=" + FormValue(markups) + file,
       "/mc",
       {"/format", "Acrobat PDF", "/upi", "96"},
       "application/pdf"},
      {"[STREAMING]\nPageMode=1\n",
       "Command=FileConvert&UPI=1.5&Format=PNG&MarkupFile=a" + file,
       "/mc",
       {"/format", "PNG", "/upi", "1.5"},
       "image/png"},
      {"[STREAMING]\nPageMode=1\n",
       "Command=FileConvert&UPI=0&Format=Corvane%202D%20Binary&MarkupFile=" + FormValue(markups) + file,
       "/mc",
       {"/red", markups, "/format", "Corvane 2D Binary", "/upi", "0"},
       "application/octet-stream"},
      {"",
       "Command=FileConvert&UPI=0&Format=corvane%20content%20format" + file,
       "/mc",
       {"/format", "corvane content format", "/upi", "0"},
       "image/kwc"},
      {"",
       "Command=ExportMarkup&UPI=96&ExportFormat=Acrobat%20PDF&MarkupFile=" + file,
       "/me",
       {"/format", "Acrobat PDF", "/upi", "96", "/red", ""},
       "application/pdf"},
      {"",
       "Command=RasterConvert&UPI=200&Format=TIFF&Width=10&Height=20&BitsPerPixel=1&AllPages=1&KeepColors=1"
       "&MonoDraw=1&MonoColor=255&MarkupFile=a" +
           file,
       "/mr",
       {"/format", "TIFF", "/rw", "10", "/rh", "20", "/rd", "200", "/rb", "1", "/rk", "/ra", "/rm", "/rc", "255",
        "/red", "a"},
       "image/tiff"},
      {"",
       "Command=RasterConvert&UPI=200&Format=BMP&BitsPerPixel=24" + file,
       "/mr",
       {"/format", "BMP", "/rw", "0", "/rh", "0", "/rd", "200", "/rb", "24"},
       "image/bmp"},
      {"",
       "Command=RasterConvert&UPI=200&Format=Plotter%20Raster&BitsPerPixel=1" + file,
       "/mr",
       {"/format", "Plotter Raster", "/rw", "0", "/rh", "0", "/rd", "200", "/rb", "1"},
       "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::filesystem::remove_all(Path("records"));
    ASSERT_EQ(::mkdir(Path("records").c_str(), 0700), 0);
    const auto server = Start(c.settings);
    const HttpReply reply = FormRequest(client, *server, c.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), c.contentType);
    EXPECT_EQ(reply.body, "page of " + document);
    const std::vector<WorkerRecord> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::string output = runs[0].ValueOf("/o");
    std::vector<std::string> expected = {server->home() + "/kwpageworker",
                                         c.job,
                                         "/i",
                                         document,
                                         "/o",
                                         output,
                                         "/c",
                                         runs[0].ValueOf("/c"),
                                         "/d",
                                         server->cache()};
    expected.insert(expected.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(runs[0].args, expected);
    EXPECT_TRUE(output.starts_with(server->cache() + "/kw")) << output;
    // Gone once sent: the request ends after the client has the reply.
    EXPECT_TRUE(kw::testing::WaitUntil([&] { return !FileExists(output); })) << output;
  }
}

// Every road that opens a document hands the cache processor the PDF of an office document, made
// once by the office converter from the document's copy in its place in the cache (the web
// client's saves: from the cache's copy where it lies) and never beside the user's file; a
// document the converter makes no PDF of is refused before any run, with the reason.
TEST_F(DocumentRoadTest, OfficeDocumentsReachEveryRoadAsThePdfOfTheirCopyInTheCache) {
  officeConverter_ = Path("converter");
  // A PDF the stand-in cache processor reads as a page; each conversion is counted.
  ASSERT_TRUE(WriteFileAtomically(officeConverter_, "#!/bin/sh\necho \"$1\" >> '" + Path("conversions") +
                                                        "'\ncase \"$1\" in *broken*) exit 1;; esac\n"
                                                        "echo \"page converted from $1\" > \"$2\"\n"));
  ASSERT_EQ(::chmod(officeConverter_.c_str(), 0755), 0);
  const std::string docx = Document("report.docx", "words");
  const auto server = Start("");
  ASSERT_EQ(::mkdir((server->cache() + "/m").c_str(), 0700), 0);
  const std::string id = FileCacheId(docx);
  const std::string place = server->cache() + "/" + id + "/";
  const std::string file = "&FileName=" + FormValue(docx);
  struct Case {
    std::string method, command, body;
  };
  const Case cases[] = {
      {"POST", "FormRequest", "Command=FileConvert&UPI=0&Format=Acrobat%20PDF" + file},
      {"POST", "FormRequest", "Command=RasterConvert&UPI=100&Format=PNG&BitsPerPixel=24" + file},
      {"POST", "FormRequest", "Command=ExportMarkup&UPI=0&ExportFormat=Acrobat%20PDF&MarkupFile=" + file},
      {"POST", "FormRequest", "Command=FileStream" + file},
      {"GET", "ComparePDF&" + FormValue(docx) + "&" + FormValue(docx), ""},
      {"POST", "CommandJSON",
       R"([{"Command":"OCR","File":")" + docx + R"(","DestFolder":")" + server->cache() +
           R"(/m/","OutputName":"ocr.pdf"}])"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body);
    const std::size_t before = Runs().size();
    const HttpReply reply =
        client.Send(c.method, server->Url("/kwhttpgate?" + c.command), c.body, {server->AdminAuthorization()});
    EXPECT_EQ(reply.status, 200) << server->ErrorLog();
    std::vector<WorkerRecord> runs = Runs();
    ASSERT_EQ(runs.size(), before + 1) << server->ErrorLog();
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    for (const std::string& input : {runs.back().ValueOf("/i"), runs.back().ValueOf("/fi")}) {
      if (input == "(none)") continue;
      EXPECT_TRUE(input.starts_with(server->cache() + "/kwv") && input.ends_with(".pdf")) << input;
      EXPECT_TRUE(kw::testing::WaitUntil([&] { return !FileExists(input); })) << input;
    }
  }
  EXPECT_EQ(ReadFile(place + id + ".docx.pdf", 1 << 10).value_or(""), "page converted from " + place + id + ".docx\n");

  // The web client's save of the cache's copy takes the PDF beside it, converted anew in place when
  // it is older than the copy or gone.
  const std::string pdf = place + id + ".docx.pdf";
  enum class Pdf { kCurrent, kOlder, kGone };
  for (const Pdf state : {Pdf::kCurrent, Pdf::kOlder, Pdf::kGone}) {
    const timeval past[2] = {{1, 0}, {1, 0}};
    if (state == Pdf::kOlder) {
      ASSERT_EQ(::utimes(pdf.c_str(), past), 0);
    }
    if (state == Pdf::kGone) {
      ASSERT_TRUE(std::filesystem::remove(pdf));
    }
    const HttpReply saved = client.Send(
        "POST", server->Url("/kwhttpgate?WebClientSaveAs&" + FormValue(place) + "&" + id + ".docx"), "<markups/>");
    EXPECT_NE(saved.body.find("<File>" + id + ".docx.export.pdf</File>"), std::string::npos) << server->ErrorLog();
    EXPECT_EQ(ReadFile(place + id + ".docx.export.pdf", 1 << 10).value_or(""), "page of " + pdf);
  }
  EXPECT_EQ(Runs().size(), std::size(cases) + 3);
  EXPECT_EQ(Lines(ReadFile(Path("conversions"), 1 << 10).value_or("")),
            (std::vector<std::string>(3, place + id + ".docx")));

  // No PDF: the reason, and no run.
  const std::string broken = Document("broken.docx", "words");
  const HttpReply refused =
      FormRequest(client, *server, "Command=FileConvert&UPI=0&Format=PNG&FileName=" + FormValue(broken));
  EXPECT_TRUE(IsErrorPage(refused, "Can&#39;t convert the office document " + broken + " to PDF")) << refused.body;
  EXPECT_EQ(Runs().size(), std::size(cases) + 3);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(Path("docs"))) {
    beside.push_back(entry.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"broken.docx", "report.docx"}));
}

// A road that drops an older output before its run fails when that output cannot be removed (here
// a folder stands in its place): nothing runs, and the reason is logged, so that no older file can
// be answered as the run's.
TEST_F(DocumentRoadTest, AnOlderOutputThatCannotBeRemovedFailsTheRequest) {
  const auto server = Start("[PRINT]\nProgram=" + std::string(KW_FAKE_PRINT_JOB) + "\n");
  ASSERT_EQ(::mkdir((server->cache() + "/m").c_str(), 0700), 0);
  const std::string back = Document("back.pdf", "page");
  const std::string front = Document("front.pdf", "page");
  const std::string scan = server->cache() + "/m/scan.pdf";
  ASSERT_TRUE(WriteFileAtomically(scan, "page"));
  const std::string reference = "0123ABCD-89AB-CDEF-0123-456789ABCDEF";
  CompareRequest compare;
  compare.back = back;
  compare.front = front;
  struct Case {
    std::string command;
    std::string body;
    std::string output;  // made a folder before the request
    long status;
  };
  const Case cases[] = {
      {"ComparePDF&" + FormValue(back) + "&" + FormValue(front), "",
       server->cache() + "/" + DefaultCompareName(compare, 24), 200},
      {"CommandJSON", R"([{"Command":"OCR","File":")" + scan + R"(","OutputName":"scan.ocr.pdf"}])",
       server->cache() + "/m/scan.ocr.pdf", 501},
      {"PDFPrintCreate&" + FormValue(server->cache() + "/m/") + "&plan.pdf&" + reference, "<markups/>",
       server->cache() + "/m/" + reference + ".pdf", 501},
  };
  HttpClient client;
  for (const Case& c : cases) {
    ASSERT_EQ(::mkdir(c.output.c_str(), 0700), 0) << c.output;
    // ComparePDF is the administrator's.
    const HttpReply reply = client.Send(c.body.empty() ? "GET" : "POST", server->Url("/kwhttpgate?" + c.command),
                                        c.body, {server->AdminAuthorization()});
    const std::string reason = "Can't remove the older output " + c.output + " : Is a directory";
    EXPECT_EQ(reply.status, c.status) << c.command;
    if (c.status == 200) {
      EXPECT_TRUE(IsErrorPage(reply, "Can&#39;t remove the older output")) << reply.body;
    }
    EXPECT_NE(server->ErrorLog().find(reason), std::string::npos) << c.command << "\n" << server->ErrorLog();
  }
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace kw::test
