// The administration pages in a real browser: headless Chromium loads the settings form, the
// overview and the sessions page of the real server; markup that a folder or a session name
// holds stays text in the page's DOM. Screenshots of the pages go to $KW_SCREENSHOT_DIR when it is
// set, for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/tests/TestTools.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// A folder value that would add an element and run a script if a page wrote it unescaped.
constexpr const char* kInjected = R"(/srv/"><b id="injected">x</b><script>document.title='pwned'</script>)";

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = testing::FindTool({"chromium", "chromium-browser"});
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    Result<TempDir> folder = TempDir::Create(TempFolder(), "kwbrowser");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    server_ = std::make_unique<GateServer>(
        GateServer::Options{std::string("[UPLOAD]\nfolder=") + kInjected + "\n[Symbols]\nfolder=" + kInjected + "\n"});
  }

  // Runs headless Chromium on a page of the server, as the administrator (the credentials in the
  // URL), with a profile of its own; `mode` is "--dump-dom" (the DOM on standard output, returned)
  // or "--screenshot=<file>".
  std::string Chromium(const std::string& query, const std::string& mode) {
    std::string url = server_->Url("/kwhttpgate?" + query);
    url.insert(url.find("//") + 2, server_->AdminCredentials() + "@");
    const std::string profile = folder_.path() + "/profile-" + std::to_string(++runs_);
    const std::string out = folder_.path() + "/out-" + std::to_string(runs_);
    const std::string error =
        testing::RunTool({chromium_, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                          "--disable-component-update", "--disable-sync", "--no-first-run",
                          "--user-data-dir=" + profile, "--window-size=1100,1500", "--hide-scrollbars", mode, url},
                         out);
    EXPECT_EQ(error, "") << query;
    return ReadFile(out, 16 << 20).value_or("");
  }

  void Screenshot(const std::string& query, const std::string& name) {
    const char* folder = std::getenv("KW_SCREENSHOT_DIR");
    const std::string file = std::string(folder ? folder : folder_.path()) + "/" + name + ".png";
    Chromium(query, "--screenshot=" + file);
    EXPECT_TRUE(ReadFile(file, 64 << 20).value_or("").starts_with("\x89PNG")) << file;
  }

  std::string chromium_;
  TempDir folder_;
  int runs_ = 0;
  std::unique_ptr<GateServer> server_;
};

TEST_F(BrowserTest, TheAdministrationPagesLoadAndShowInjectedMarkupAsText) {
  HttpClient client;
  ASSERT_EQ(FormRequest(client, *server_,
                        "Command=Collaboration&CommandType=CreateSession&Creator=<u>Ann</u>&Name=Review"
                        "&Document=/d/<u>plan</u>.dwg")
                .body,
            "OK,1,1,1");

  const std::string form = Chromium("Config", "--dump-dom");
  EXPECT_NE(form.find("<form action=\"kwhttpgate.dll?FormRequest\" method=\"post\">"), std::string::npos) << form;
  EXPECT_NE(form.find("Cache Settings"), std::string::npos);
  EXPECT_NE(form.find("type=\"submit\""), std::string::npos);
  // The value stays one attribute: its quote is data, not the attribute's end.
  EXPECT_NE(form.find("name=\"UploadFolder\" size=\"80\" value=\"/srv/&quot;&gt;&lt;b id=&quot;injected&quot;&gt;"),
            std::string::npos)
      << form;

  const std::string overview = Chromium("ShowConfig", "--dump-dom");
  EXPECT_NE(overview.find("<td>Uploadfolder</td><td>/srv/\"&gt;&lt;b id=\"injected\"&gt;x&lt;/b&gt;"),
            std::string::npos)
      << overview;

  const std::string sessions = Chromium("ShowSessionStatus", "--dump-dom");
  EXPECT_NE(sessions.find("Active Sessions: 1"), std::string::npos) << sessions;
  EXPECT_NE(sessions.find("<td>&lt;u&gt;Ann&lt;/u&gt;</td><td>127.0.0.1</td><td>Leader</td>"), std::string::npos)
      << sessions;

  for (const std::string* dom : {&form, &overview, &sessions}) {
    EXPECT_EQ(dom->find("<b id=\"injected\">"), std::string::npos);
    EXPECT_EQ(dom->find("<u>"), std::string::npos);
    EXPECT_EQ(dom->find("pwned</title>"), std::string::npos);
  }

  Screenshot("Config", "config");
  Screenshot("ShowConfig", "overview");
  Screenshot("ShowSessionStatus", "sessions");
}

}  // namespace
}  // namespace kw::test
