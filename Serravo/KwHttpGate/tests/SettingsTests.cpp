/*
 * Turns ini text into a GateSettings and checks the values, then looks at what a running server
 * and the error log do. The loading tests parse text in memory and hand it to LoadGateSettings
 * with a module folder, so no settings file is on disk. The publication test starts a GateServer,
 * publishes one image, changes a setting through the form and publishes again, so its two halves
 * depend on that order. The log test writes into a temporary folder and compares the file with a
 * pattern.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Interfaces/testing/Tools.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/Settings.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw {
namespace {

using test::GateServer;
using test::HttpClient;
using test::HttpReply;

TEST(SettingsTest, DefaultsHangOffTheModuleFolder) {
  const GateSettings s = LoadGateSettings(IniFile::Parse(""), "/opt/serravo/");
  EXPECT_EQ(s.cacheFolder, "/opt/serravo/cache");
  EXPECT_EQ(s.temp, "/opt/serravo/cache");
  EXPECT_EQ(s.stampsFolder, "/opt/serravo/stamps");
  // The font path is the upload folder followed by ';'. No upload folder is set here, so only the
  // separator is left.
  EXPECT_EQ(s.acadFonts, ";");
  EXPECT_EQ(s.serverStorage, "");
  EXPECT_EQ(s.processPriority, 2);
  EXPECT_EQ(s.cacheSize, 104857600);
  EXPECT_EQ(s.thumbnailWidth, 160);
  EXPECT_EQ(s.pdfRenderDpi, 200);
  EXPECT_EQ(s.compareDpi, 300);
  EXPECT_EQ(s.passwordScrambleStart, kDefaultPasswordScrambleStart);
  EXPECT_TRUE(s.whiteLists.folders.empty());

  // The folder is given without its final slash, and MakeModulePaths adds it. The file names are
  // then appended directly.
  const ModulePaths paths = MakeModulePaths("/opt/serravo");
  EXPECT_EQ(paths.moduleFolder, "/opt/serravo/");
  EXPECT_EQ(paths.settingsFile, "/opt/serravo/kwhttpgate.ini");
  EXPECT_EQ(paths.errorLog, "/opt/serravo/kwhttpgate_error.log");
  EXPECT_FALSE(paths.officeConverterPresent);
}

TEST(SettingsTest, ValuesFollowTheReadingRules) {
  const GateSettings s = LoadGateSettings(IniFile::Parse("[PDF]\nRenderDPI=\nUseRendering=5\nRendererAntialiase=0\n"
                                                         "[COMPARE]\nDPI=abc\nBPP=8bit\n"
                                                         "[SYSTEM]\nTEMP=\nProcessPriority=-1\n"
                                                         "[UPLOAD]\nfolder=/srv/up/\n"
                                                         "[cache]\nFOLDER=\"/srv/cache\"\n"),
                                          "/opt/serravo/");
  EXPECT_EQ(s.pdfRenderDpi, 200);  // empty: the default stays
  // A switch is reduced to 0 or 1, so 5 reads as 1.
  EXPECT_EQ(s.pdfUseRendering, 1);
  EXPECT_EQ(s.pdfRendererAntialiase, 0);
  // Text without leading digits reads as 0 and does not fall back to the default of 300. Only an
  // empty value keeps the default. "8bit" reads as far as its digits go and gives 8.
  EXPECT_EQ(s.compareDpi, 0);
  EXPECT_EQ(s.compareBpp, 8);
  // The default comes from the module folder, not from the cache folder configured below as
  // /srv/cache.
  EXPECT_EQ(s.temp, "/opt/serravo/cache");
  EXPECT_EQ(s.processPriority, -1);
  EXPECT_EQ(s.acadFonts, "/srv/up/;");
  // Section and key are found whatever their case, and the quotes around the value are dropped.
  EXPECT_EQ(s.cacheFolder, "/srv/cache");
}

TEST(SettingsTest, PasswordIsStoredScrambledFromTheConfiguredStart) {
  std::string text = "abc";
  ScramblePassword(text, 0xFE);
  EXPECT_EQ(text.size(), 3u);
  // Each byte is XORed with a key that starts at 0xFE, grows by one per byte and wraps from 0xFF
  // to 0x00. The third character therefore meets 0 and stays 'c'.
  EXPECT_EQ(text, std::string({'a' ^ '\xFE', 'b' ^ '\xFF', 'c' ^ '\x00'}));
  UnscramblePassword(text, 0xFE);
  EXPECT_EQ(text, "abc");

  for (int start : {int{kDefaultPasswordScrambleStart}, 7}) {
    std::string stored = "s3cret";
    ScramblePassword(stored, static_cast<std::uint8_t>(start));
    std::string ini = "[Document Server]\nUser=viewer\nPassword=" + stored + "\n";
    // The default start has to work without the key, any other start must be named in the file.
    // From 7 the second byte is '3' ^ 8, which is ';', so the reader may not cut a value at a
    // semicolon.
    if (start != kDefaultPasswordScrambleStart) ini += "PasswordScrambleStart=" + std::to_string(start) + "\n";
    const GateSettings s = LoadGateSettings(IniFile::Parse(ini), "/m/");
    EXPECT_EQ(s.password, "s3cret") << start;
    EXPECT_EQ(s.user, "viewer");
  }
}

TEST(SettingsTest, WhiteListsAreReadSectionBySectionWhenEnabled) {
  const std::string ini =
      "[SYSTEM]\nEnableWhiteListing=1\n[UPLOAD]\nfolder=/srv/up\n"
      "[WHITELISTFOLDER]\ndocs=/srv/Docs\nbare-line\n"
      "[WHITELISTURL]\na==https://files.example.com/docs\nb=x=y\n"
      "[WHITELISTCORS]\nexample.org\napp=https://app.example.org\n";
  const GateSettings s = LoadGateSettings(IniFile::Parse(ini), "/m/");
  // The upload folder comes first, ahead of the listed ones. A line without '=' adds nothing.
  EXPECT_EQ(s.whiteLists.folders, (std::vector<std::string>{"/srv/up", "/srv/Docs"}));
  EXPECT_EQ(s.whiteLists.urls, (std::vector<std::string>{"https://files.example.com/docs", "x"}));
  EXPECT_EQ(s.whiteLists.origins, (std::vector<std::string>{"https://app.example.org"}));

  const GateSettings noFolders =
      LoadGateSettings(IniFile::Parse("[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTURL]\nu=example.com\n"), "/m/");
  EXPECT_EQ(noFolders.whiteLists.urls, (std::vector<std::string>{"example.com"}));

  // Starting at [UPLOAD] drops the [SYSTEM] section with the enabling key. The lists then stay
  // empty, and not even the upload folder is entered.
  const GateSettings off = LoadGateSettings(IniFile::Parse(ini.substr(ini.find("[UPLOAD]"))), "/m/");
  EXPECT_TRUE(off.whiteLists.folders.empty());
  EXPECT_TRUE(off.whiteLists.origins.empty());
}

// The print images the web publications below the folder made.
int PrintImagesBelow(const std::string& folder) {
  int count = 0;
  // The walk goes into subfolders, and it throws if the folder does not exist.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("print_")) ++count;
  }
  return count;
}

// The server's value of a setting both programs read governs the cache processor's run, also when
// the settings file leaves the key out: an installation as scripts/first-settings lays it out
// delays print images, until the settings form asks for them.
TEST(SettingsTest, AWebPublicationFollowsThePrintImageSettingOfTheServer) {
  ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
  GateServer::Options options{GateServer::FirstSettings()};
  // The first publication tests the default only as long as the initial settings do not name the
  // key.
  ASSERT_EQ(options.settings.find("CreatePrintImages"), std::string::npos);
  options.pageWorker = GateServer::BuiltPageWorker();
  options.registerModules = true;
  GateServer server(options);
  ASSERT_EQ(::mkdir((server.home() + "/documents").c_str(), 0700), 0);
  const std::string tga = server.home() + "/documents/plan.tga";
  // An empty result from RunTool counts as success. A missing image tool skips the test, while a
  // missing page worker fails it above.
  if (testing::ConvertTool().empty() ||
      !testing::RunTool({testing::ConvertTool(), "-size", "40x30", "xc:red", tga}).empty()) {
    GTEST_SKIP() << "ImageMagick is needed";
  }
  HttpClient client;
  // Each request publishes the document afresh.
  const auto publish = [&] {
    return client.Send("POST", server.Url("/kwhttpgate?WebClientPublish"),
                       test::VistagateBody({{"Command", "GetFile"}, {"FileURL", tga}, {"RefreshCache", ""}}),
                       {"Origin: http://127.0.0.1:8080"});
  };

  const HttpReply delayed = publish();
  ASSERT_TRUE(test::IsXmlReply(delayed)) << delayed.body << server.ErrorLog();
  EXPECT_NE(delayed.body.find("stream=\"page_1.kw2b\""), std::string::npos) << delayed.body;
  EXPECT_EQ(delayed.body.find("printimage"), std::string::npos) << delayed.body;
  // The reply and the disk are checked separately, since an image could be made without being
  // mentioned.
  EXPECT_EQ(PrintImagesBelow(server.cache()), 0);

  const HttpReply saved = client.Send("POST", server.Url("/kwhttpgate?FormRequest"),
                                      "Command=Config&DelayedPrintImage=No", {server.AdminAuthorization()});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const HttpReply made = publish();
  ASSERT_TRUE(test::IsXmlReply(made)) << made.body << server.ErrorLog();
  EXPECT_NE(made.body.find("printimage=\"print_1.png\""), std::string::npos) << made.body;
  EXPECT_EQ(PrintImagesBelow(server.cache()), 1);
}

class ErrorLogTest : public TempFolderTest {};

TEST_F(ErrorLogTest, LinesCarryDateTimeAndOneMessage) {
  const ErrorLog log(Path("kwhttpgate_error.log"));
  ASSERT_TRUE(log.Write("Serravo started"));
  // The CR, the LF and each tab become one space, so a message cannot start a second entry or add
  // a column.
  ASSERT_TRUE(log.Write("bad name a\r\n2024-01-01\t00:00\tforged"));
  const std::string text = ReadFile(log.path(), 1 << 16).value_or("");
  // "YYYY-MM-DD\tHH:MM\tmessage\n", twice: digits where the pattern has '9'.
  const std::string pattern =
      "9999-99-99\t99:99\tSerravo started\n9999-99-99\t99:99\tbad name a  2024-01-01 00:00 forged\n";
  // The sizes must agree before the loop, which uses the index into the text for the pattern too.
  ASSERT_EQ(text.size(), pattern.size()) << text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The message's own digits contain no '9', so they are still compared exactly.
    if (pattern[i] == '9') {
      EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
    } else {
      EXPECT_EQ(text[i], pattern[i]) << i << ": " << text;
    }
  }
  // A log whose folder is missing reports failure from Write.
  EXPECT_FALSE(ErrorLog(Path("no/such/folder/log")).Write("x"));
}

}  // namespace
}  // namespace kw
