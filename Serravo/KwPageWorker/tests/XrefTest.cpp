// The web publish job's event sink: cross-references downloaded from the configured URL or copied
// beside the document, and the progress answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/Shares/tests/PrivateSmbServer.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwPageWorker/App.h"
#include "Serravo/KwPageWorker/DocumentSink.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Serravo/KwPageWorker/tests/FakeComponents.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::pageworker {
namespace {

// Runs the web publish job in-process against a fake document and checks how its event sink
// answers questions about references, fonts and progress. The fake's onOpen callback plays the
// engine: it receives the sink while the job runs and calls it directly. References are served by
// a local HTTP server, by folders below the test's temporary folder or by a private Samba server.
// The tests then compare the answers with the files left in the cache folder, the requests counted
// and the log.
struct Answer {
  std::string path;
  LONG action = 0;
};

// Both HTTP routes write to the same counter and header fields, so requests_ counts across routes
// and across all Publish calls of one test. The cache folder also carries over from call to call.
class XrefTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Paired with the CoUninitialize in TearDown, so COM stays initialised on this thread for the
    // whole test.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::filesystem::create_directories(Path("cache"));
    std::filesystem::create_directories(Path("src"));
    // The text identifies the document, so a test can tell if a reference of the same name has
    // overwritten it.
    std::ofstream(Path("cache/plan.dwg")) << "document";
    // The route has a plain space, while the sink's URL carries it as %20.
    server_.On("/x/base plan.dwg", [this](kw::test::HttpExchange& x) {
      ++requests_;
      authorization_ = x.Header("Authorization");
      agent_ = x.Header("User-Agent");
      x.Reply(200, "reference bytes");
    });
    // A different body under the same file name shows which of the two URLs was used.
    server_.On("/other/base plan.dwg", [this](kw::test::HttpExchange& x) {
      ++requests_;
      authorization_ = x.Header("Authorization");
      x.Reply(200, "other bytes");
    });
  }
  void TearDown() override { CoUninitialize(); }

  // Runs the web publish job of cache/plan.dwg; while it opens, the document asks for each
  // reference (with action 0) and the answers are kept.
  std::vector<Answer> Publish(const std::vector<std::string>& references, const std::string& settings,
                              std::vector<std::string> extra = {}) {
    std::vector<Answer> answers;
    // The callback refers to locals of this call, so it is valid only until Publish returns; each
    // call installs its own before running the app.
    factory_.document.onOpen = [&](_IKwDocEvents* sink) {
      for (const std::string& reference : references) {
        BSTR path = Bstr(reference).Detach();  // in and out: the sink may replace it
        LONG action = 0;
        sink->XrefPath(&path, &action);
        answers.push_back({BstrToUtf8(path), action});
        // Frees whatever string path holds now, which need not be the one passed in.
        SysFreeString(path);
      }
    };
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the app reads them.
    std::ofstream(Path("run.ini"), std::ios::binary) << settings;
    std::vector<std::string> arguments = {
        "/wp", "/i", Path("cache/plan.dwg"), "/o", Path("cache/data.xml"), "/d", Path("cache"), "/c", Path("run.ini")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // A new app for each call, so that the settings of one run do not reach the next.
    CMyApp app(factory_);
    app.InitInstance(dir_.path(), arguments);
    app.Run();
    return answers;
  }

  // A log that cannot be read gives empty text, so a search for an expected message fails instead
  // of the read.
  std::string Log() const { return ReadFile(Path(kLogFileName), 1 << 20).value_or(""); }

  kw::test::TestHttpServer server_;
  pageworker::test::FakeFactory factory_;
  std::atomic<int> requests_{0};
  // Differs from the empty text of a request without the header, so a test can tell that case from
  // no request at all.
  std::string authorization_ = "(none)";
  std::string agent_;
};

TEST(XrefName, EscapedForTheUrl) {
  // Bytes are escaped one by one with lower-case hex digits, so the two UTF-8 bytes C3 A4 become
  // %c3%a4. A percent sign passes through unchanged, so a name that already holds an escape is not
  // escaped twice.
  const std::pair<std::string, std::string> cases[] = {
      {"base plan.dwg", "base%20plan.dwg"},
      {"\xC3\xA4.dwg", "%c3%a4.dwg"},
      {"100%.dwg", "100%.dwg"},
      {"a#b?c&d=e+f,g;h@i[j]k^l`m{n|o}p<q>r$s\"t\\u",
       "a%23b%3fc%26d%3de%2bf%2cg%3bh%40i%5bj%5dk%5el%60m%7bn%7co%7dp%3cq%3er%24s%22t%5cu"},
      {"keep!'()*-._~", "keep!'()*-._~"},
      {std::string("tab\there\x7F", 9), "tab%09here%7f"},
  };
  for (const auto& [name, escaped] : cases) EXPECT_EQ(EscapeXrefName(name), escaped) << name;
}

TEST_F(XrefTest, DownloadedIntoTheCacheFolderAndHandedToTheEngine) {
  const std::vector<Answer> answers =
      Publish({"C:\\drawings\\base plan.dwg"}, "[Publish]\nxrefurl=" + server_.Url("/x/") + "\nautheader=Bearer abc\n");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].path, Path("cache/base plan.dwg"));
  EXPECT_EQ(answers[0].action, kXrefActionLocalCopy);
  EXPECT_EQ(ReadFile(Path("cache/base plan.dwg"), 100).value_or(""), "reference bytes");
  EXPECT_EQ(authorization_, "Bearer abc");
  EXPECT_EQ(agent_, "KwPageWorker");
}

TEST_F(XrefTest, TheCommandLineUrlReplacesTheSettingAndNoAuthorizationWithoutOne) {
  const std::vector<Answer> answers = Publish(
      {"/somewhere/base plan.dwg"}, "[Publish]\nxrefurl=" + server_.Url("/x/") + "\n", {"/xu", server_.Url("/other/")});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].action, kXrefActionLocalCopy);
  EXPECT_EQ(ReadFile(Path("cache/base plan.dwg"), 100).value_or(""), "other bytes");
  // Both routes count here, so 1 also shows that the URL from the settings was not tried first.
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(authorization_, "");  // asked for, without the header
}

TEST_F(XrefTest, AFailedDownloadLeavesTheReferenceAsTheEngineGaveIt) {
  // The server answers 404 with a page; a name that is no name.
  const std::string url = "[Publish]\nxrefurl=" + server_.Url("/x/") + "\n";
  const std::vector<Answer> answers = Publish({"C:\\drawings\\missing.dwg", "C:\\drawings\\.."}, url);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].path, "C:\\drawings\\missing.dwg");
  EXPECT_EQ(answers[1].path, "C:\\drawings\\..");
  // 0 is the value Publish passed in, so the engine sees no change to the action either.
  for (const Answer& answer : answers) EXPECT_EQ(answer.action, 0);
  // The body of a 404 answer must not end up in the cache as if it were the drawing.
  EXPECT_FALSE(FileExists(Path("cache/missing.dwg")));
  EXPECT_NE(Log().find("Xref not fetched: missing.dwg: "), std::string::npos) << Log();

  // A URL that the white list does not admit is not asked for; one that it admits is.
  const std::string refused =
      url + "[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTURL]\n1=" + server_.Url("/elsewhere") + "\n";
  EXPECT_EQ(Publish({"C:base plan.dwg"}, refused).at(0).path, "C:base plan.dwg");
  // Still 0 after two runs, because missing.dwg has no route of its own and was never counted.
  EXPECT_EQ(requests_, 0);
  EXPECT_FALSE(FileExists(Path("cache/base plan.dwg")));
  EXPECT_NE(Log().find("Xref not fetched: base plan.dwg: the URL white list does not admit the URL"),
            std::string::npos);

  // The entry /x admits /x/base plan.dwg, while /elsewhere on the same server did not, so the path
  // counts as well as the host.
  const std::string admitted = url + "[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTURL]\n1=" + server_.Url("/x") + "\n";
  const Answer answer = Publish({"C:base plan.dwg"}, admitted).at(0);  // the name after the drive's colon
  EXPECT_EQ(answer.path, Path("cache/base plan.dwg"));
  EXPECT_EQ(answer.action, kXrefActionLocalCopy);
  EXPECT_EQ(requests_, 1);
}

TEST_F(XrefTest, CopiedFromTheDocumentsFolderAndTheConfiguredFolders) {
  std::filesystem::create_directories(Path("xrefs"));
  std::filesystem::create_directories(Path("other"));
  std::ofstream(Path("cache/beside.dwg")) << "beside";
  std::ofstream(Path("xrefs/base.dwg")) << "base";
  std::ofstream(Path("xrefs/plan.dwg")) << "another plan";
  std::ofstream(Path("other/secret.txt")) << "secret";
  // In order: already beside the document, in a configured folder, there too but named like the
  // document, in a folder not configured, and a path that starts with the configured folder but
  // leads out of it through "..". Only the second may create a file.
  const std::vector<std::string> references = {Path("cache/beside.dwg"), Path("xrefs/base.dwg"), Path("xrefs/plan.dwg"),
                                               Path("other/secret.txt"), Path("xrefs/../other/secret.txt")};
  const std::vector<Answer> answers = Publish(references, "[AutoCAD]\nXrefs=" + Path("xrefs") + "\n");
  ASSERT_EQ(answers.size(), references.size());
  for (std::size_t i = 0; i < references.size(); ++i) {
    EXPECT_EQ(answers[i].path, references[i]);  // the engine loads each from where it lies
    // Unlike a download, a copy does not redirect the engine, so the action stays 0.
    EXPECT_EQ(answers[i].action, 0);
  }
  EXPECT_EQ(ReadFile(Path("cache/base.dwg"), 100).value_or(""), "base");
  EXPECT_EQ(ReadFile(Path("cache/beside.dwg"), 100).value_or(""), "beside");
  EXPECT_EQ(ReadFile(Path("cache/plan.dwg"), 100).value_or(""), "document");  // never replaced
  EXPECT_FALSE(FileExists(Path("cache/secret.txt")));

  // CopyXrefs 0: nothing is copied.
  std::filesystem::remove(Path("cache/base.dwg"));
  Publish({Path("xrefs/base.dwg")}, "[AutoCAD]\nXrefs=" + Path("xrefs") + "\n[CAD]\nCopyXrefs=0\n");
  EXPECT_FALSE(FileExists(Path("cache/base.dwg")));
}

TEST_F(XrefTest, ShareReferencesAreCopiedUnderTheConfiguredAccount) {
  kw::test::PrivateSmbServer smb;
  // Start returns the reason it failed, or empty text on success; without a server the test is
  // skipped, not failed.
  if (std::string why = smb.Start(); !why.empty()) GTEST_SKIP() << "no private Samba server: " << why;
  smb.AddFile("xrefs/base.dwg", "share base");
  smb.AddFile("private/secret.dwg", "secret");
  // Taken by value because ScramblePassword changes the string in place, and the settings hold the
  // scrambled form.
  auto settings = [&](std::string password) {
    ScramblePassword(password, kDefaultPasswordScrambleStart);
    return "[AutoCAD]\nXrefs=" + smb.SharePath("xrefs") + "\n[Document Server]\nUser=" + smb.Account().user +
           "\nPassword=" + password + "\n";
  };
  // Both files are on the same server under the same account, but only the xrefs share is
  // configured, so the account alone does not make a reference eligible for copying.
  const std::vector<std::string> references = {smb.SharePath("xrefs/base.dwg"), smb.SharePath("private/secret.dwg")};
  const std::vector<Answer> answers = Publish(references, settings(smb.Account().password));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].path, references[0]);
  EXPECT_EQ(answers[0].action, 0);
  EXPECT_EQ(ReadFile(Path("cache/base.dwg"), 100).value_or(""), "share base");
  EXPECT_FALSE(FileExists(Path("cache/secret.dwg")));

  // A wrong password copies nothing and says so, without the password.
  std::filesystem::remove(Path("cache/base.dwg"));
  Publish({references[0]}, settings("wrong"));
  EXPECT_FALSE(FileExists(Path("cache/base.dwg")));
  EXPECT_NE(Log().find("Xref not fetched: base.dwg: "), std::string::npos) << Log();
  // The message found just before proves that the log was read, so the missing password is not
  // merely the result of an empty log.
  EXPECT_EQ(Log().find(smb.Account().password), std::string::npos);
}

TEST_F(XrefTest, ProgressIsCancelledOnceInterrupted) {
  std::vector<VARIANT_BOOL> cancels;
  factory_.document.onOpen = [&](_IKwDocEvents* sink) {
    // Starts as true, so the false expected from the first call must have been written by the
    // sink.
    VARIANT_BOOL cancel = VARIANT_TRUE;
    sink->Progress(10, &cancel);
    cancels.push_back(cancel);
    // Must come before the raise: SIGINT's default action would end the test process.
    CKwDocumentSink::CancelOnInterrupt();
    raise(SIGINT);
    // raise returns only after the handler has run, so this call already sees the interrupt.
    sink->Progress(20, &cancel);
    cancels.push_back(cancel);
    // The cancel pointer is optional, and a null one still succeeds.
    EXPECT_EQ(sink->Progress(30, nullptr), S_OK);
    BSTR font = Bstr("/fonts/a.shx").Detach();
    // An arbitrary value other than 0, to show that FontPath leaves the action alone as well as
    // the path.
    LONG action = 7;
    sink->FontPath(&font, &action);
    EXPECT_EQ(BstrToUtf8(font), "/fonts/a.shx");
    SysFreeString(font);
    EXPECT_EQ(action, 7);
  };
  CMyApp app(factory_);
  const std::vector<std::string> arguments = {"/wp", "/i", Path("cache/plan.dwg")};
  app.InitInstance(dir_.path(), arguments);
  app.Run();
  // Exactly two entries also prove that the callback ran, and ran once; otherwise the expectations
  // inside it could be skipped unnoticed.
  EXPECT_EQ(cancels, (std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE}));
}

}  // namespace
}  // namespace kw::pageworker
