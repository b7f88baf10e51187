// The command line and the settings file as the cache processor reads them, and its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwPageWorker/CommandLine.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Serravo/KwPageWorker/WorkerSettings.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::pageworker {
namespace {

// Expects the arguments without the program name; callers holding a full argv drop its first
// element. A fresh info for each call means fields without a switch show their defaults.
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
  // Letter case does not matter to a switch, as "/MC" and "/Wp" show. Rows with two job switches
  // pin the order rule: /x counts as a job switch too, but only from the moment it receives its
  // value.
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
  // Each row parses into a new object, so no job leaks from one row into the next; the trace names
  // the arguments of a failing row.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(Parse(c.arguments).job, c.job);
  }
}

TEST(CommandLine, ValuesOfTheServersLines) {
  // The line opens with /i and has no job switch, so the job stays kJobPublish. Paths begin with
  // "/" like switches do, and are still read as values because an option is waiting for them.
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
  // The last option, /r, got its value, so nothing waits when the line ends.
  EXPECT_FALSE(info.ValuePending());

  // Without /p and /l both fields stay -1. That keeps "not given" apart from 0, which the line
  // above passes as a real page and layout.
  const CMyCommandLineInfo whole = Parse({"/i", "a.tga", "/o", "a.kwc"});
  EXPECT_EQ(whole.page, -1);
  EXPECT_EQ(whole.layout, -1);
}

// A run with a value of its own in every field.
PageWorkerRun UnusualRun() {
  // The values are picked to be hard to carry through a command line: a space in a path, a leading
  // minus, texts equal to switch names, negative numbers and fractions with no exact decimal form.
  PageWorkerRun run;
  run.input = "/cache/kw_1/plan one.dwg";
  run.output = "-out.tif";
  run.settingsFile = "/tmp/kwr1/kwhttpgate.ini";
  run.cacheFolder = "/cache/kw_1";
  run.xrefList = "/tmp/list.txt";
  // A value spelled like a job switch; if the parser took it for one, the job read back would
  // change to kJobConvert.
  run.uploadName = "/mc";
  run.markupFile = "/red";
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
  // Small enough to be written with an exponent, so the number reader has to accept that form.
  run.yOffset = 1e-7;
  run.xScale = 3;
  // Needs 16 significant digits to read back as the same double; six digits would give 0.333333, a
  // different number.
  run.yScale = 1.0 / 3;
  run.keepColors = 1;
  run.monochrome = 1;
  run.rasterMonochrome = 1;
  return run;
}

// Every job's command line parses back into its job and the values it carries.
TEST(CommandLine, ARunTheServerDescribesParsesBackToTheSameRun) {
  for (const JobSwitch& job : JobSwitches()) {
    // A new run for each job, changed only in its job, so every round starts from the same fields.
    PageWorkerRun run = UnusualRun();
    run.job = job.job;
    const std::vector<std::string> argv = PageWorkerArguments("/opt/serravo/kwpageworker", run);
    ASSERT_EQ(argv.front(), "/opt/serravo/kwpageworker");
    // The parser gets the line without the program path, which would otherwise be taken as its
    // first argument.
    const CMyCommandLineInfo parsed = Parse({argv.begin() + 1, argv.end()});
    EXPECT_EQ(parsed.job, job.job) << ::testing::PrintToString(argv);
    // Compares command lines instead of fields: a job's line leaves out fields the job does not
    // carry, so those come back as defaults. Building the line again from the parsed run must give
    // the same text.
    EXPECT_EQ(PageWorkerArguments("/opt/serravo/kwpageworker", parsed), argv);
  }
  // Every value and flag switch reads back exactly, doubles included.
  const PageWorkerRun raster = [] {
    // Only the expected numbers and texts come from this run; the line parsed below is written by
    // hand, so the reader is checked without the writer.
    PageWorkerRun run = UnusualRun();
    run.job = kJobConvertToRaster;
    return run;
  }();
  const CMyCommandLineInfo parsed = Parse({"/mr", "/rk", "/rm", "/rr", "/xoff", "-2.5", "/yoff", "1e-07", "/scy",
                                           "0.3333333333333333", "/cbc", "-1", "/xu", "http://host/x/"});
  EXPECT_EQ(parsed.yOffset, raster.yOffset);
  EXPECT_EQ(parsed.yScale, raster.yScale);
  EXPECT_EQ(parsed.backColor, raster.backColor);
  EXPECT_EQ(parsed.xrefUrl, raster.xrefUrl);
  EXPECT_EQ(parsed.rasterMonochrome, 1);
}

// What a run's fields put on its job's command line.
TEST(CommandLine, AJobsCommandLineCarriesTheSwitchesItsRunGives) {
  // Gives the arguments after the program name for one job. The four common fields are set first
  // and change runs last, so a case adds to them or overrides them. The writer has to return at
  // least the program name, or begin() + 1 would be past the end.
  const auto arguments = [](std::int32_t job, auto change) {
    PageWorkerRun run;
    run.job = job;
    run.input = "in";
    run.output = "out";
    run.settingsFile = "ini";
    run.cacheFolder = "cache";
    change(run);
    const std::vector<std::string> argv = PageWorkerArguments("w", run);
    return std::vector<std::string>(argv.begin() + 1, argv.end());
  };
  using Args = std::vector<std::string>;
  const auto unchanged = [](PageWorkerRun&) {};
  // Layout 0 is written as "/l 0", since 0 is a real value here. In the next case page and layout
  // are left alone and both switches vanish, while /r stays with an empty value.
  EXPECT_EQ(arguments(kJobPublish, [](PageWorkerRun& r) { r.page = 2, r.layout = 0; }),
            (Args{"/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/l", "0", "/p", "2", "/r", ""}));
  EXPECT_EQ(arguments(kJobPublish, unchanged), (Args{"/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/r", ""}));
  // An empty markup file drops /red altogether, as the following case shows, whereas /format and
  // /upi are written even when empty or 0.
  EXPECT_EQ(
      arguments(kJobConvert, [](PageWorkerRun& r) { r.markupFile = "ab", r.format = "PNG"; }),
      (Args{"/mc", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/red", "ab", "/format", "PNG", "/upi", "0"}));
  EXPECT_EQ(arguments(kJobConvert, unchanged),
            (Args{"/mc", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/format", "", "/upi", "0"}));
  // Clearing allPages removes /ra. The sizes, resolution and depth are still written as 0.
  EXPECT_EQ(arguments(kJobConvertToRaster, [](PageWorkerRun& r) { r.allPages = 0; }),
            (Args{"/mr", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/format", "", "/rw", "0", "/rh", "0",
                  "/rd", "0", "/rb", "0"}));
  // allPages is left at its default of 1, so /ra appears, followed by /rm and the colour that goes
  // with it.
  EXPECT_EQ(arguments(kJobConvertToRaster, [](PageWorkerRun& r) { r.monochrome = 1, r.monochromeColor = 5; }),
            (Args{"/mr", "/i",  "in", "/o",  "out", "/c",  "ini", "/d",  "cache", "/format", "", "/rw",
                  "0",   "/rh", "0",  "/rd", "0",   "/rb", "0",   "/ra", "/rm",   "/rc",     "5"}));
  // Unlike the publish job, this one leaves /r out when the upload name is empty; the next case
  // sets it and the folder, and both switches appear.
  EXPECT_EQ(arguments(kJobWebPublish, unchanged), (Args{"/wp", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache"}));
  EXPECT_EQ(arguments(kJobWebPublish, [](PageWorkerRun& r) { r.uploadName = "/docs/a.dwg", r.publishFolder = "z"; }),
            (Args{"/wp", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/r", "/docs/a.dwg", "/z", "z"}));
  // The settings file and cache folder are set in the run, yet this job's line carries neither.
  EXPECT_EQ(arguments(kJobMarkupConvert, [](PageWorkerRun& r) { r.markupFile = "m"; }),
            (Args{"/mcw", "/i", "in", "/o", "out", "/red", "m"}));
  // A nonzero sign brings /sign, /Reason and /Location; the annotate case below leaves sign alone
  // and must have no /sign.
  EXPECT_EQ(arguments(kJobPdfBurnin, [](PageWorkerRun& r) { r.sign = 2, r.reason = "r", r.location = "l"; }),
            (Args{"/mpdfb", "/i", "in", "/o", "out", "/c", "ini", "/d", "cache", "/format", "", "/redxml", "", "/sign",
                  "2", "/Reason", "r", "/Location", "l"}));
  EXPECT_EQ(std::ranges::count(arguments(kJobPdfAnnotate, unchanged), "/sign"), 0);
  // No job switch leads this line, because "/x" with its value selects the job. Output and cache
  // folder are not carried.
  EXPECT_EQ(arguments(kJobExtractXrefs, [](PageWorkerRun& r) { r.xrefList = "list"; }),
            (Args{"/i", "in", "/c", "ini", "/x", "list", "/r", ""}));
  // A job number without a command line yields the program name alone, which the helper strips to
  // an empty list.
  EXPECT_EQ(arguments(99, unchanged), Args{});
}

TEST(CommandLine, ValueAfterItsSwitchWhateverItBeginsWith) {
  // An absolute path, a switch name and a minus sign right after a value option are its value.
  const CMyCommandLineInfo info = Parse({"/x", "/mc", "/i", "-5", "/Reason", "/wp"});
  // "/mc" was consumed as the value of /x, so it selects no job; likewise "/wp" after /Reason.
  EXPECT_EQ(info.job, kJobExtractXrefs);
  EXPECT_EQ(info.xrefList, "/mc");
  EXPECT_EQ(info.input, "-5");
  EXPECT_EQ(info.reason, "/wp");

  // Values that no option waits for, and unknown switches, are ignored.
  const CMyCommandLineInfo ignored = Parse({"stray", "/unknown", "/i", "a", "b"});
  // "stray" comes before any option, and "b" comes when /i already has "a", so neither changes a
  // field.
  EXPECT_EQ(ignored.input, "a");
  EXPECT_EQ(ignored.job, kJobPublish);
}

TEST(CommandLine, WaitingOptionsTakeValuesInTheFixedOrder) {
  // Several options waiting at once (only through ParseParam itself): /o comes before /i.
  CMyCommandLineInfo info;
  // The name is passed without its slash; the second argument marks a switch and the third the
  // last argument. Both options wait when "first" arrives, and it goes to the output although i
  // was named earlier.
  info.ParseParam("i", true, false);
  info.ParseParam("o", true, false);
  info.ParseParam("first", false, false);
  info.ParseParam("second", false, true);
  EXPECT_EQ(info.output, "first");
  EXPECT_EQ(info.input, "second");
}

TEST(CommandLine, NumbersReadAsTheRunTimeReadsThem) {
  // Reading stops at the first character that does not fit: "12ab" gives 12, "0xFF" gives 0
  // because it ends at the x, and "ab" gives 0. Leading blanks are skipped, so " -7" is -7.
  const CMyCommandLineInfo info = Parse({"/p", "12ab", "/l", "ab", "/cfc", "0xFF", "/cbc", " -7", "/upi", "2.5e1",
                                         "/scx", "x", "/Sign", "2", "/rd", "300"});
  EXPECT_EQ(info.page, 12);
  EXPECT_EQ(info.layout, 0);
  EXPECT_EQ(info.frontColor, 0);
  EXPECT_EQ(info.backColor, -7);
  EXPECT_DOUBLE_EQ(info.unitsPerInch, 25.0);
  // An unreadable number is stored as 0, not skipped; yScale, which has no switch here, shows the
  // default of 1.
  EXPECT_DOUBLE_EQ(info.xScale, 0.0);
  EXPECT_DOUBLE_EQ(info.yScale, 1.0);
  EXPECT_EQ(info.sign, 2);
  EXPECT_EQ(info.resolution, 300);
  EXPECT_EQ(info.equalColor, 0);
  EXPECT_EQ(info.frontColor, 0);
}

// allPages is 1 with and without /ra, so only the other three flags change from their defaults
// here.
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
  // Each call replaces the same file in the test's temporary folder, so one test can read several
  // texts in turn.
  WorkerSettings Read(const std::string& text) {
    const std::string path = Path("kwhttpgate.ini");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before it is read. Binary mode keeps the bytes as given, which the scrambled password needs.
    std::ofstream(path, std::ios::binary) << text;
    return ReadWorkerSettings(path);
  }
};

TEST_F(SettingsFile, MissingFileOrKeysKeepTheDefaults) {
  // An empty path, a file that does not exist and an empty file must all give the same settings.
  for (const WorkerSettings& s : {ReadWorkerSettings(""), ReadWorkerSettings(Path("missing.ini")), Read("")}) {
    EXPECT_EQ(s.createThumbnails, 1);
    EXPECT_EQ(s.thumbnailWidth, 160);
    EXPECT_EQ(s.thumbnailHeight, 120);
    EXPECT_EQ(s.createPrintImages, 0);  // the server's defaults for these two
    EXPECT_EQ(s.acadRenderMode, 1);
    EXPECT_EQ(s.largeImageSize, 4000);
    EXPECT_EQ(s.pdfRenderDpi, 200);
    EXPECT_EQ(s.copyXrefs, 1);
    EXPECT_EQ(s.paperFormat, "A3");
    EXPECT_EQ(s.password, "");
  }
}

TEST_F(SettingsFile, ValuesAndTheirConversions) {
  // Covers the different ways a value is converted: empty, not numeric, flag, plain integer,
  // quoted text and a list joined from two keys.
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
  // With only the extra key present there is no leading ";", unlike the AutoCAD list, which joins
  // both keys with one.
  EXPECT_EQ(s.msXrefs, "/cache/doc/");
  EXPECT_EQ(s.acadRenderDeviation, 5);
  EXPECT_EQ(s.acadAllowRasterColor, 5);  // an integer here; the engine gets it as a flag
  // Any nonzero flag becomes 1: 7 here, and 3 for pdfUseRendering below.
  EXPECT_EQ(s.copyXrefs, 1);
  EXPECT_EQ(s.loadAs3D, 0);
  EXPECT_EQ(s.pdfUseRendering, 1);
  EXPECT_EQ(s.pdfPassword, "open sesame");
  EXPECT_EQ(s.xrefUrl, "http://host/x/");
  EXPECT_EQ(s.authHeader, "Bearer t");
  EXPECT_EQ(s.paperFormat, "A4");
}

TEST_F(SettingsFile, LongValuesAreCutAt519Characters) {
  // One value exactly at the limit, which must survive whole, and one beyond it, which must lose
  // its tail.
  const std::string whole(519, 'f'), longer = std::string(600, 'g');
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + whole + "\n").acadFonts, whole);
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + longer + "\n").acadFonts, std::string(519, 'g'));
  // Characters, not bytes: 600 two-byte characters keep 519 of them.
  std::string wide;
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA4";
  // 519 characters of two bytes each are 1038 bytes; a cut counted in bytes would keep 519 and
  // split a character.
  EXPECT_EQ(Read("[AutoCAD]\nFonts=" + wide + "\n").acadFonts, wide.substr(0, 2 * 519));
}

TEST_F(SettingsFile, TheServersScrambledPasswordIsReadInTheClear) {
  for (const int start : {int(kDefaultPasswordScrambleStart), 200}) {
    std::string stored = "s3cret-pässword";
    // Scrambles in place, so stored holds the bytes that go into the file.
    ScramblePassword(stored, static_cast<std::uint8_t>(start));
    std::string text = "[Document Server]\nUser=svc\nDomain=CORP\n";
    // The key is written only for a start other than the default, so the first round also checks
    // that a file without it is read with the default start.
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
  // The list is in the file, but without EnableWhiteListing=1 it comes back empty.
  EXPECT_TRUE(Read(lists).urlWhiteList.empty());
  const WorkerSettings on = Read("[SYSTEM]\nEnableWhiteListing=1\n" + lists);
  EXPECT_EQ(on.enableWhiteListing, 1);
  EXPECT_EQ(on.urlWhiteList, std::vector<std::string>{"http://files.example/xrefs"});
}

// LogError writes only for failure codes: S_OK and S_FALSE leave no line, so the four expected
// lines come from six calls. Codes are printed as hexadecimal digits without "0x".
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
