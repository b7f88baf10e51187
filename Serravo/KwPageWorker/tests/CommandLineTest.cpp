// The command line and the settings file as the cache processor reads them, and its log lines.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwPageWorker/CommandLine.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Serravo/KwPageWorker/WorkerSettings.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::pageworker {
namespace {

CMyCommandLineInfo Parse(std::vector<std::string> arguments) {
  CMyCommandLineInfo info;
  info.ParseArguments(arguments);
  return info;
}

TEST(CommandLine, JobSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    std::int32_t job;
  };
  const Case cases[] = {
      {{"/i", "a.tga", "/o", "a.kwc"}, kJobPublish},
      {{"/MC"}, kJobConvert},
      {{"/mcw"}, kJobMarkupConvert},
      {{"/mr"}, kJobConvertToRaster},
      {{"/me"}, kJobMarkupExport},
      {{"/Wp"}, kJobWebPublish},
      {{"/mpdfa"}, kJobPdfAnnotate},
      {{"/mpdfb"}, kJobPdfBurnin},
      {{"/mtpdfa"}, kJobConvertToPdfAnnotate},
      {{"/mtpdfb"}, kJobConvertToPdfBurnin},
      {{"/wcp"}, kJobPublishPrintImages},
      {{"/cpdf"}, kJobCompare},
      {{"/runocr"}, kJobOcr},
      {{"/wp", "/mc"}, kJobConvert},  // the last one wins
      {{"/x", "list.txt"}, kJobExtractXrefs},
      {{"/x", "list.txt", "/mc"}, kJobConvert},
      {{"/mc", "/x", "list.txt"}, kJobExtractXrefs},
      {{"/mc", "/x"}, kJobConvert},  // /x without its value selects nothing
      {{"-mc"}, kJobPublish},        // "-" makes no switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(Parse(c.arguments).job, c.job);
  }
}

TEST(CommandLine, ValuesOfTheServersLines) {
  const CMyCommandLineInfo info = Parse({"/i", "/cache/kw_1/plan.tga", "/o", "/cache/kw_1/1_1.kwc", "/c",
                                         "/tmp/run.ini", "/d", "/cache/kw_1", "/l", "0", "/p", "0", "/r", "plan.tga"});
  EXPECT_EQ(info.job, kJobPublish);
  EXPECT_EQ(info.input, "/cache/kw_1/plan.tga");
  EXPECT_EQ(info.output, "/cache/kw_1/1_1.kwc");
  EXPECT_EQ(info.settingsFile, "/tmp/run.ini");
  EXPECT_EQ(info.cacheFolder, "/cache/kw_1");
  EXPECT_EQ(info.layout, 0);
  EXPECT_EQ(info.page, 0);
  EXPECT_EQ(info.uploadName, "plan.tga");
  EXPECT_FALSE(info.ValuePending());

  const CMyCommandLineInfo whole = Parse({"/i", "a.tga", "/o", "a.kwc"});
  EXPECT_EQ(whole.page, -1);
  EXPECT_EQ(whole.layout, -1);
}

TEST(CommandLine, ARunTheServerDescribesParsesBackToTheSameRun) {
  PageWorkerRun run;
  run.job = kJobConvertToRaster;
  run.input = "/cache/kw_1/plan one.dwg";
  run.output = "-out.tif";
  run.settingsFile = "/tmp/kwr1/kwhttpgate.ini";
  run.cacheFolder = "/cache/kw_1";
  run.uploadName = "";
  run.markupFile = "/mc";
  run.markupXml = "<x/>";
  run.format = "TIFF";
  run.paper = "A4";
  run.xrefUrl = "http://host/x/";
  run.publishFolder = "pub";
  run.secondInput = "b.pdf";
  run.reason = "ok";
  run.location = "here";
  run.page = 3;
  run.layout = 0;
  run.rasterWidth = 640;
  run.rasterHeight = 480;
  run.resolution = 300;
  run.bitsPerPixel = 24;
  run.monochromeColor = 7;
  run.backColor = -1;
  run.frontColor = 0x00FF00;
  run.equalColor = 9;
  run.sign = 1;
  run.unitsPerInch = 0.1;
  run.xOffset = -2.5;
  run.yOffset = 1e-7;
  run.xScale = 3;
  run.yScale = 1.0 / 3;
  run.keepColors = 1;
  run.monochrome = 1;
  run.rasterMonochrome = 1;
  std::vector<RunSwitch> every;
  for (const ValueSwitch& entry : ValueSwitches()) {
    if (entry.id != RunSwitch::kXrefList) every.push_back(entry.id);  // /x would select job 2
  }
  for (const FlagSwitch& entry : FlagSwitches()) every.push_back(entry.id);

  const std::vector<std::string> argv = PageWorkerArguments("/opt/serravo/kwpageworker", run, every);
  ASSERT_EQ(argv.front(), "/opt/serravo/kwpageworker");
  EXPECT_EQ(argv[1], "/mr");
  const CMyCommandLineInfo parsed = Parse({argv.begin() + 1, argv.end()});
  EXPECT_TRUE(static_cast<const PageWorkerRun&>(parsed) == run) << ::testing::PrintToString(argv);

  // The cross-reference list selects its job by itself.
  PageWorkerRun xrefs;
  xrefs.job = kJobExtractXrefs;
  xrefs.xrefList = "/tmp/list.txt";
  EXPECT_EQ(PageWorkerArguments("w", xrefs, std::vector{RunSwitch::kXrefList}),
            (std::vector<std::string>{"w", "/x", "/tmp/list.txt"}));
}

TEST(CommandLine, ValueAfterItsSwitchWhateverItBeginsWith) {
  // An absolute path, a switch name and a minus sign right after a value option are its value.
  const CMyCommandLineInfo info = Parse({"/x", "/mc", "/i", "-5", "/Reason", "/wp"});
  EXPECT_EQ(info.job, kJobExtractXrefs);
  EXPECT_EQ(info.xrefList, "/mc");
  EXPECT_EQ(info.input, "-5");
  EXPECT_EQ(info.reason, "/wp");

  // Values that no option waits for, and unknown switches, are ignored.
  const CMyCommandLineInfo ignored = Parse({"stray", "/unknown", "/i", "a", "b"});
  EXPECT_EQ(ignored.input, "a");
  EXPECT_EQ(ignored.job, kJobPublish);
}

TEST(CommandLine, WaitingOptionsTakeValuesInTheFixedOrder) {
  // Several options waiting at once (only through ParseParam itself): /o comes before /i.
  CMyCommandLineInfo info;
  info.ParseParam("i", true, false);
  info.ParseParam("o", true, false);
  info.ParseParam("first", false, false);
  info.ParseParam("second", false, true);
  EXPECT_EQ(info.output, "first");
  EXPECT_EQ(info.input, "second");
}

TEST(CommandLine, NumbersReadAsTheRunTimeReadsThem) {
  const CMyCommandLineInfo info = Parse({"/p", "12ab", "/l", "ab", "/cfc", "0xFF", "/cbc", " -7", "/upi", "2.5e1",
                                         "/scx", "x", "/Sign", "2", "/rd", "300"});
  EXPECT_EQ(info.page, 12);
  EXPECT_EQ(info.layout, 0);
  EXPECT_EQ(info.frontColor, 0);
  EXPECT_EQ(info.backColor, -7);
  EXPECT_DOUBLE_EQ(info.unitsPerInch, 25.0);
  EXPECT_DOUBLE_EQ(info.xScale, 0.0);
  EXPECT_DOUBLE_EQ(info.yScale, 1.0);
  EXPECT_EQ(info.sign, 2);
  EXPECT_EQ(info.resolution, 300);
  EXPECT_EQ(info.equalColor, 0);
  EXPECT_EQ(info.frontColor, 0);
}

TEST(CommandLine, FlagOptions) {
  const CMyCommandLineInfo none = Parse({});
  EXPECT_EQ(none.allPages, 1);
  EXPECT_EQ(none.keepColors, 0);
  const CMyCommandLineInfo all = Parse({"/RA", "/rk", "/rm", "/rr"});
  EXPECT_EQ(all.allPages, 1);
  EXPECT_EQ(all.keepColors, 1);
  EXPECT_EQ(all.monochrome, 1);
  EXPECT_EQ(all.rasterMonochrome, 1);
}

class SettingsFile : public TempFolderTest {
 protected:
  WorkerSettings Read(const std::string& text) {
    const std::string path = Path("kwhttpgate.ini");
    std::ofstream(path, std::ios::binary) << text;
    return ReadWorkerSettings(path);
  }
};

TEST_F(SettingsFile, MissingFileOrKeysKeepTheDefaults) {
  for (const WorkerSettings& s : {ReadWorkerSettings(""), ReadWorkerSettings(Path("missing.ini")), Read("")}) {
    EXPECT_EQ(s.createThumbnails, 1);
    EXPECT_EQ(s.thumbnailWidth, 160);
    EXPECT_EQ(s.thumbnailHeight, 120);
    EXPECT_EQ(s.createPrintImages, 1);
    EXPECT_EQ(s.acadRenderMode, 0);
    EXPECT_EQ(s.largeImageSize, 4000);
    EXPECT_EQ(s.pdfRenderDpi, 200);
    EXPECT_EQ(s.copyXrefs, 1);
    EXPECT_EQ(s.paperFormat, "A3");
    EXPECT_EQ(s.password, "");
  }
}

TEST_F(SettingsFile, ValuesAndTheirConversions) {
  const WorkerSettings s = Read(
      "[THUMBNAIL]\nwidth=\nheight=abc\ncreatethumbnails=0\n"
      "[AutoCAD]\nXrefs=/srv/a\nXrefsExtra=/cache/doc/\nRenderDeviation=5\nAllowRasterColor=5\n"
      "[Microstation]\nXrefsExtra=/cache/doc/\n"
      "[CAD]\nCopyXrefs=7\nLoadAs3D=0\n"
      "[PDF]\nUseRendering=3\nPassword=\"open sesame\"\n"
      "[Publish]\nxrefurl=http://host/x/\nautheader=Bearer t\n"
      "[COMPARE]\nPAPERFORMAT=A4\n");
  EXPECT_EQ(s.thumbnailWidth, 160);  // present but empty
  EXPECT_EQ(s.thumbnailHeight, 0);   // not a number
  EXPECT_EQ(s.createThumbnails, 0);
  EXPECT_EQ(s.acadXrefs, "/srv/a;/cache/doc/");
  EXPECT_EQ(s.msXrefs, "/cache/doc/");
  EXPECT_EQ(s.acadRenderDeviation, 5);
  EXPECT_EQ(s.acadAllowRasterColor, 5);  // an integer here; the engine gets it as a flag
  EXPECT_EQ(s.copyXrefs, 1);
  EXPECT_EQ(s.loadAs3D, 0);
  EXPECT_EQ(s.pdfUseRendering, 1);
  EXPECT_EQ(s.pdfPassword, "open sesame");
  EXPECT_EQ(s.xrefUrl, "http://host/x/");
  EXPECT_EQ(s.authHeader, "Bearer t");
  EXPECT_EQ(s.paperFormat, "A4");
}

TEST_F(SettingsFile, LongValuesAreCutAt519Characters) {
  const std::string whole(519, 'f'), longer = std::string(600, 'g');
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + whole + "\n").acadFonts, whole);
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + longer + "\n").acadFonts, std::string(519, 'g'));
  // Characters, not bytes: 600 two-byte characters keep 519 of them.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA4";
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + wide + "\n").acadFonts, wide.substr(0, 2 * 519));
}

TEST_F(SettingsFile, TheServersScrambledPasswordIsReadInTheClear) {
  for (const int start : {int(kDefaultPasswordScrambleStart), 200}) {
    std::string stored = "s3cret-pässword";
    ScramblePassword(stored, static_cast<std::uint8_t>(start));
    std::string text = "[Document Server]\nUser=svc\nDomain=CORP\n";
    if (start != kDefaultPasswordScrambleStart) text += "PasswordScrambleStart=" + std::to_string(start) + "\n";
    // The scrambled bytes are written raw; the file reader keeps every byte but line ends.
    ASSERT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    const WorkerSettings s = Read(text + "Password=" + stored + "\n");
    EXPECT_EQ(s.user, "svc");
    EXPECT_EQ(s.domain, "CORP");
    EXPECT_EQ(s.password, "s3cret-pässword") << "start " << start;
  }
}

TEST_F(SettingsFile, TheUrlWhiteListIsReadOnlyWhileWhiteListingIsOn) {
  const std::string lists = "[WHITELISTURL]\n1=http://files.example/xrefs\n";
  EXPECT_TRUE(Read(lists).urlWhiteList.empty());
  const WorkerSettings on = Read("[SYSTEM]\nEnableWhiteListing=1\n" + lists);
  EXPECT_EQ(on.enableWhiteListing, 1);
  EXPECT_EQ(on.urlWhiteList, std::vector<std::string>{"http://files.example/xrefs"});
}

TEST_F(SettingsFile, LogLinesAndErrorLines) {
  const std::string log = Path(kLogFileName);
  LogLine(log, "Process Started");
  LogError(log, S_OK, "Fine");
  LogError(log, S_FALSE, "Also fine");
  LogError(log, E_NOTIMPL, "Publish");
  LogError(log, HRESULT(0x80070002), "KwDoc->Open");
  LogLine(log, "File opened: /a b/ä.tga");
  EXPECT_EQ(ReadFile(log, 4096).value_or(""),
            "Process Started\n"
            "   Error  - Function : Publish, hr = 80004001\n"
            "   Error  - Function : KwDoc->Open, hr = 80070002\n"
            "File opened: /a b/ä.tga\n");
  // A log that cannot be opened loses the line quietly.
  LogLine(Path("no/such/folder/kwpageworker.log"), "lost");
}

}  // namespace
}  // namespace kw::pageworker
