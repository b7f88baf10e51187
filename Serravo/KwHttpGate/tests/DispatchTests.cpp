// The dispatch: how a command text names a posted command, the tables the families give, and,
// through the real server, what a row admits and how a command that answers nothing is answered.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Dispatch.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw {
namespace {

TEST(DispatchTest, PostedCommandsAreNamedByTheirFirstToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"WebClientSaveImageAs&doc.pdf&1", "WebClientSaveImageAs"},
      {"WebClientCTBConvertFile&a.ctb", "WebClientCTBConvertFile"},
      {"WebClientCTBConvert", "WebClientCTBConvert"},
      {"?&WebClientPublish", "WebClientPublish"},
      {"MarkupSave?folder&name", "MarkupSave"},
      // A name inside a parameter, or inside a longer name, selects nothing.
      {"FileStream&MarkupSave.dwg", ""},
      {"xWebClientSaveMarkup&a&b", ""},
      {"WebClientSaveMarkupX", ""},
      {"webclientpublish", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    const std::vector<std::string_view> tokens = CommandTokens(text);
    EXPECT_EQ(PostedCommandName(tokens.empty() ? "" : tokens.front()), expected) << text;
  }
  EXPECT_EQ(CommandTokens("A&&b??c&"), (std::vector<std::string_view>{"A", "b", "c"}));
}

// The families together give every command of the three tables once: a row lost or given twice
// in the split would route a command wrongly.
TEST(DispatchTest, TheFamiliesGiveEachCommandOnce) {
  const CommandFamily& tables = CommandTables();
  std::set<std::string> url, posted, sub;
  for (const ParseMapEntry& entry : tables.urlCommands) {
    EXPECT_TRUE(url.insert(LowerAscii(entry.Name())).second) << entry.Name();
  }
  for (const PostedCommand& command : tables.postedCommands) {
    EXPECT_TRUE(posted.insert(std::string(command.name)).second) << command.name;
  }
  for (const SubCommand& command : tables.subCommands) {
    EXPECT_TRUE(sub.insert(LowerAscii(command.name)).second) << command.name;
  }
  EXPECT_EQ(url.size(), 22u);
  EXPECT_EQ(posted.size(), 19u);
  EXPECT_EQ(sub.size(), 32u);
  EXPECT_TRUE(url.contains("default") && url.contains("formrequest") && url.contains("isbusy"));
}

// With CORS white listing on, the commands that change state run only for an origin the list
// admits: another origin, or none, stores nothing and is answered as a command that answered
// nothing, and the error log says why. Commands that only read are answered all the same.
TEST(DispatchTest, CommandsThatChangeStateRunOnlyForAnAdmittedOrigin) {
  test::GateServer server(
      {"[SYSTEM]\nEnableWhiteListing=1\nEnableCORSWhiteListing=1\n"
       "[WHITELISTCORS]\nown=http://own.example\n"
       "[UPLOAD]\nfolder=%UPLOAD%\n[STAMPS]\nfolder=%HOME%/stamps\n"});
  ASSERT_EQ(::mkdir((server.home() + "/stamps").c_str(), 0700), 0);
  test::HttpClient client;
  struct Case {
    std::string query;  // posted command text, or "FormRequest" with the body as the form
    std::string body;
    std::string written;  // the file the command stores when it runs
    long refusedStatus;   // 501 for a posted command, 200 (empty) for a form sub-command
  };
  const Case cases[] = {
      {"WebClientFileUpload&x&plan.dwg", "drawing", server.upload() + "/plan.dwg", 501},
      {"WebClientPutSignature&ann", "png bytes", server.home() + "/stamps/signatures/ann.png", 501},
      {"MarkupSave&" + test::FormValue(server.cache() + "/") + "&note.kwml", "<markups/>",
       server.cache() + "/note.kwml", 501},
      {"FormRequest", "Command=CreateUploadFile&FileName=made.dwg", server.upload() + "/made.dwg", 200},
      {"FormRequest", "Command=Collaboration&CommandType=CreateSession&Name=s&Creator=ann&Document=d", "", 200},
  };
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"Origin: https://evil.example"}, std::vector<std::string>{}}) {
    for (const Case& c : cases) {
      const test::HttpReply reply = client.Send("POST", server.Url("/kwhttpgate?" + c.query), c.body, refused);
      EXPECT_EQ(reply.status, c.refusedStatus) << c.query;
      if (c.refusedStatus == 200) {
        EXPECT_EQ(reply.body, "") << c.query;
      }
      if (!c.written.empty()) {
        EXPECT_FALSE(FileExists(c.written)) << c.query;
      }
    }
  }
  const std::string log = server.ErrorLog();
  EXPECT_NE(log.find("WebClientFileUpload refused: the origin https://evil.example is not in the CORS white list"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("CreateUploadFile refused: the request names no origin and CORS white listing is on"),
            std::string::npos)
      << log;
  // The sessions were never touched.
  EXPECT_EQ(client
                .Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=Collaboration&CommandType=ListSessions",
                      {"Origin: http://own.example"})
                .body,
            "400,No sessions");

  for (const Case& c : cases) {
    const test::HttpReply reply =
        client.Send("POST", server.Url("/kwhttpgate?" + c.query), c.body, {"Origin: http://own.example"});
    EXPECT_EQ(reply.status, 200) << c.query;
    if (!c.written.empty()) {
      EXPECT_TRUE(FileExists(c.written)) << c.query;
    }
  }
  // A file under the full reply head needs an admitted origin too: another one gets nothing, and the
  // log says why.
  ASSERT_TRUE(WriteFileAtomically(server.home() + "/defaultconfig.xml", "<config/>"));
  const auto configuration = [&](const std::string& origin) {
    return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=GetConfigLumora", {origin});
  };
  EXPECT_EQ(configuration("Origin: http://own.example").body, "<config/>");
  const test::HttpReply foreign = configuration("Origin: https://other.example");
  EXPECT_EQ(foreign.status, 200);
  EXPECT_EQ(foreign.body, "");
  EXPECT_NE(server.ErrorLog().find("GetConfigLumora refused: the origin https://other.example is not in the CORS "
                                   "white list"),
            std::string::npos);

  // Reading needs no admitted origin (the answer then carries no CORS lines).
  const test::HttpReply version = client.Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=GetVersion",
                                              {"Origin: https://evil.example"});
  EXPECT_NE(version.body, "");
  EXPECT_EQ(test::HeaderValue(version.headers, "Access-Control-Allow-Origin"), "");
}

// A posted command that answers nothing is answered 501 with a page that says the request was
// refused or failed and names the error log, which holds the reason; a command that is in no
// table keeps the platform's not-implemented page.
TEST(DispatchTest, AnUnansweredCommandPointsToTheLoggedReason) {
  test::GateServer server({"[STAMPS]\nfolder=%HOME%/stamps\n"});
  test::HttpClient client;
  const test::HttpReply unanswered = client.Send("POST", server.Url("/kwhttpgate?WebClientGetSignature&nobody"), "");
  EXPECT_EQ(unanswered.status, 501);
  EXPECT_NE(unanswered.body.find("refused or failed"), std::string::npos) << unanswered.body;
  EXPECT_NE(unanswered.body.find("kwhttpgate_error.log"), std::string::npos) << unanswered.body;
  EXPECT_EQ(unanswered.body.find("does not implement"), std::string::npos) << unanswered.body;
  EXPECT_NE(server.ErrorLog().find("nobody.png in " + server.home() + "/stamps/signatures may not be used"),
            std::string::npos)
      << server.ErrorLog();

  const test::HttpReply unknown = client.Get(server.Url("/kwhttpgate?NoSuchCommand"));
  EXPECT_EQ(unknown.status, 501);
  EXPECT_NE(unknown.body.find("does not implement the requested command"), std::string::npos) << unknown.body;
}

}  // namespace
}  // namespace kw
