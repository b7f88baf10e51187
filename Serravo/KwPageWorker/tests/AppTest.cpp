// The run frame and the publish jobs against a recording engine: which engine calls a command line
// and a settings file lead to, in which order, and what lands in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <variant>

#include "Platform/Com/Runtime.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwPageWorker/App.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Serravo/KwPageWorker/tests/FakeComponents.h"

namespace kw::pageworker {
namespace {

using test::Calls;
using ::testing::ElementsAre;

// Gives each test a temporary folder and a COM apartment, and runs the real CMyApp over a fake
// factory. Within one test both the recorded calls and the log file grow from run to run, so a
// test that checks a later run exactly first clears the calls or removes the log.
class AppTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override { CoUninitialize(); }

  // Runs the application with these arguments; "%D" in them stands for the temporary folder.
  // The settings text, when given, becomes the file passed with /c.
  void RunApp(std::vector<std::string> arguments, const std::string& settings = {}) {
    // Only a leading "%D" is replaced: "%D/a.tga" loses its first two characters and gets the
    // folder's path in front.
    for (std::string& argument : arguments) {
      if (argument.starts_with("%D")) argument = dir_.path() + argument.substr(2);
    }
    // Without a settings text no /c is added, which leaves a test free to pass its own.
    if (!settings.empty()) {
      std::ofstream(Path("run.ini"), std::ios::binary) << settings;
      arguments.push_back("/c");
      arguments.push_back(Path("run.ini"));
    }
    CMyApp app(factory_);
    // A failed ASSERT returns from RunApp only; the test that called it goes on to its own checks.
    ASSERT_TRUE(app.InitInstance(dir_.path(), arguments));
    app.Run();
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    // A log that cannot be read gives no lines, so a missing log shows up as a mismatch in the
    // test.
    std::string text = ReadFile(Path(kLogFileName), 1 << 20).value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      // When the last line has no line break, end is npos and substr cuts the oversized count to
      // the rest of the text. A closing line break adds no empty line: "a\nb\n" gives "a" and "b".
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // Outlives each RunApp, so what a test sets on it (missing components, document, results) holds
  // for later runs until it is changed back.
  test::FakeFactory factory_;
};

// The load settings a run hands the engine, by id: an integer or a text.
using Settings = std::map<LONG, std::variant<LONG, std::string>>;

// The settings among the recorded calls ("SetInteger 84 5", "SetString 102 /x"); one given twice
// fails the test.
Settings SettingsById(const Calls& calls) {
  // The map drops the order of the calls; a test that cares about order has to look at the calls
  // themselves.
  Settings settings;
  for (const std::string& call : calls) {
    // Calls on the save settings are recorded with "Save " in front, so they match neither prefix
    // and are passed over.
    const bool text = call.starts_with("SetString ");
    if (!text && !call.starts_with("SetInteger ")) continue;
    // In "SetInteger 84 5" idStart is 11 and idEnd 13, leaving "84" and "5". All that follows the
    // second space is the value, so a text may hold spaces itself, as "pdf secret" does.
    const std::size_t idStart = call.find(' ') + 1, idEnd = call.find(' ', idStart);
    const LONG id = std::stol(call.substr(idStart, idEnd - idStart));
    const std::string value = call.substr(idEnd + 1);
    // emplace never overwrites: a repeated id keeps its first value and returns false, which the
    // check below reports.
    const bool first = text ? settings.emplace(id, value).second : settings.emplace(id, LONG(std::stol(value))).second;
    EXPECT_TRUE(first) << "setting " << id << " given twice";
  }
  return settings;
}

// The 29 numbered settings every run hands the engine, with the defaults of the settings table.
const Settings kDefaultLoadSettings = {
    {2, 1},   {3, 1},    {12, 1},   {13, 1},   {16, 0},   {18, 1},   {82, 0},    {83, 1},   {84, 2},   {85, 1},
    {86, 0},  {101, ""}, {102, ""}, {111, ""}, {112, ""}, {120, ""}, {121, ""},  {150, ""}, {151, ""}, {161, 1},
    {162, 1}, {163, 1},  {230, 1},  {231, 2},  {250, 0},  {251, 1},  {252, 200}, {253, 1},  {254, 0},
};

// Pins the whole sequence of a plain publish, from the filter key to the end of the session.
TEST_F(AppTest, SessionFrameAroundTheJob) {
  RunApp({"/i", "%D/a.tga", "/o", "%D/a.kwc"});
  // The filter key, then the settings (in any order), then the job.
  const Calls& calls = factory_.calls;
  // ApplyLoadSettings divides the record: the settings lie between the first call and it, the job
  // after it.
  const auto applied = std::find(calls.begin(), calls.end(), "ApplyLoadSettings");
  // Has to stop the test here, as the ranges below are built from this iterator.
  ASSERT_NE(applied, calls.end());
  EXPECT_EQ(calls.front(), "SetFilterKey 0 Software\\Corvane\\KwFilters");
  const Calls settings(calls.begin() + 1, applied);
  EXPECT_EQ(SettingsById(settings), kDefaultLoadSettings);
  // SettingsById skips calls it does not know, so only equal counts show that nothing else was
  // called in between.
  EXPECT_EQ(settings.size(), kDefaultLoadSettings.size()) << "calls other than settings among them";
  // Without /p and /l the whole document is published, with the default thumbnail size of 160 x
  // 120. The document is closed before the session ends.
  EXPECT_THAT(Calls(applied, calls.end()),
              ElementsAre("ApplyLoadSettings", "ApplySaveSettings", "Open " + Path("a.tga"), "SetPublishFlag 1",
                          "Publish " + Path("a.kwc") + " doc 1 160 120 0", "Close", "EndSession"));
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Publish", "Process Ended"));
}

// Checks which ids the settings file reaches: one key may feed two ids, and some values are
// converted on the way.
TEST_F(AppTest, ConditionalAndConvertedSettingIds) {
  RunApp({"/i", "%D/a.tga"},
         "[AutoCAD]\nAllowRasterColor=5\nRenderDeviation=5\nXrefs=/x\nXrefsExtra=/y\n"
         "[Microstation]\nFontResource=/fonts/ms.rsc\n[PDF]\nPassword=pdf secret\nRendererAntialiase=0\n");
  // Starting from the defaults also proves that the ids not named below stay as they were.
  Settings expected = kDefaultLoadSettings;
  // The joined list goes to two ids at once, though only the AutoCAD section gives one.
  expected[102] = expected[112] = "/x;/y";
  expected[84] = 5;
  expected[86] = 1;
  expected[251] = 0;
  expected[120] = expected[151] = "/fonts/ms.rsc";
  // 23 and 160 have no default entry, so these two lines add them and bring the count from 29 to
  // 31.
  expected[23] = 1;
  expected[160] = "pdf secret";
  const Calls pushes = factory_.Only({"SetInteger", "SetString"});
  EXPECT_EQ(SettingsById(pushes), expected);
  // The ids go in their fixed order, the two conditional ones last.
  std::vector<LONG> order;
  // stol stops at the space after the id, so "84 5" yields 84.
  for (const std::string& call : pushes) order.push_back(std::stol(call.substr(call.find(' ') + 1)));
  EXPECT_THAT(order, ElementsAre(3, 13, 2, 12, 16, 101, 111, 102, 112, 18, 83, 84, 85, 82, 86, 250, 251, 252, 253, 254,
                                 150, 121, 120, 151, 230, 231, 161, 162, 163, 23, 160));
}

// A resolution given with /rd is pushed for /cpdf only, and not when it is 0; with /mr the same
// 300 is ignored.
TEST_F(AppTest, ResolutionReachesTheSaveSettingsOnlyInTheCompareJob) {
  struct Case {
    std::vector<std::string> arguments;
    Calls saveCalls;
  };
  const Case cases[] = {
      {{"/cpdf", "/rd", "300"}, {"Save SetInteger 224 300"}},
      {{"/cpdf", "/rd", "0"}, {}},
      {{"/mr", "/rd", "300"}, {}},
  };
  for (const Case& c : cases) {
    // The factory is shared by all the cases, so the calls of the case before must go first.
    factory_.calls.clear();
    RunApp(c.arguments);
    EXPECT_EQ(factory_.Only({"Save SetInteger"}), c.saveCalls);
    EXPECT_EQ(factory_.Only({"ApplySaveSettings"}), Calls{"ApplySaveSettings"});  // in every job
  }
}

// Two degrees of missing components: without the engine there is no session at all, while without
// the document the session is still opened and ended.
TEST_F(AppTest, MissingComponents) {
  factory_.missing = {"KwDocCom.KwEngine"};
  RunApp({"/i", "%D/a.tga"});
  // Not even the filter key or EndSession is recorded, as both need the engine. 80040154 in the
  // log is the code for a class that is not registered.
  EXPECT_TRUE(factory_.calls.empty());
  EXPECT_THAT(LogLines(), ElementsAre("Process Started",
                                      "   Error  - Function : CoCreateInstance(KwDocCom.KwEngine), hr = 80040154",
                                      "Process Ended"));

  // The log is appended to, so the first run's lines would otherwise stand before those checked
  // below.
  std::filesystem::remove(Path(kLogFileName));
  // Both settings objects are missing as well, yet the log names only the document: the run passes
  // over them in silence, with no setting pushed or applied.
  factory_.missing = {"CLSID_KwDoc", "KwConfigCom.KwLoadSettings", "KwConfigCom.KwSaveSettings"};
  RunApp({"/i", "%D/a.tga"});
  EXPECT_THAT(factory_.calls, ElementsAre("SetFilterKey 0 Software\\Corvane\\KwFilters", "EndSession"));
  EXPECT_THAT(LogLines(),
              ElementsAre("Process Started", "   Error  - Function : CoCreateInstance(CLSID_KwDoc), hr = 80040154",
                          "Process Ended"));
}

// Only -1 for both page and layout publishes the whole document; -1 with layout 0 is still a
// PublishPage call. Of the single pages only page 0 gets the thumbnail flag 1.
TEST_F(AppTest, PublishChoosesTheWholeDocumentOrOnePage) {
  struct Case {
    std::string page, layout;
    std::string call;
  };
  const Case cases[] = {
      {"-1", "-1", "Publish %O doc 1 160 120 0"},
      {"0", "0", "PublishPage %O doc 0 0 0 '' 1 160 120 0"},
      {"2", "0", "PublishPage %O doc 0 2 0 '' 0 160 120 0"},
      {"-1", "0", "PublishPage %O doc 0 -1 0 '' 0 160 120 0"},
  };
  for (const Case& c : cases) {
    factory_.calls.clear();
    factory_.document.pages = 3;
    RunApp({"/i", "%D/a.tga", "/o", "%D/out.kwc", "/p", c.page, "/l", c.layout});
    std::string call = c.call;
    // The temporary folder is known only at run time, so the table holds "%O" in its place. Each
    // case must contain it: replace throws when find comes back with npos.
    call.replace(call.find("%O"), 2, Path("out.kwc"));
    // SelectPage and SetSourceName are asked for to show that neither is called while the page
    // count is known. "Publish" has to take in the PublishPage calls too.
    EXPECT_EQ(factory_.Only({"Publish", "SelectPage", "SetSourceName"}), Calls{call}) << c.page << " " << c.layout;
  }
  // The thumbnail setting decides the first page's thumbnail.
  factory_.calls.clear();
  // The same page and layout as the second case above, but now the flag is 0.
  RunApp({"/i", "%D/a.tga", "/o", "%D/out.kwc", "/p", "0", "/l", "0"}, "[THUMBNAIL]\ncreatethumbnails=0\n");
  EXPECT_EQ(factory_.Only({"PublishPage"}), Calls{"PublishPage " + Path("out.kwc") + " doc 0 0 0 '' 0 160 120 0"});
}

// When the document cannot tell its page count, the run finds it by selecting pages in turn, then
// publishes each page to a file of its own.
TEST_F(AppTest, PublishWithoutAPageCountWritesEveryPageIntoTheCacheFolder) {
  factory_.document.countKnown = false;
  factory_.document.pages = 3;
  RunApp({"/i", "%D/a.kta", "/o", "%D/out.kwc", "/d", "%D/cache", "/p", "3", "/l", "0", "/r", "upload.kta"},
         "[THUMBNAIL]\nwidth=100\nheight=80\n");
  const std::string folder = Path("cache");
  // Three pages are found by four selections, the last one going past the end. Files count from 1
  // and pages from 0, so page 2 lands in 1_3.kwc. The /o path is not used, and only the first page
  // has the thumbnail flag.
  EXPECT_THAT(factory_.Only({"Publish", "SelectPage", "SetSourceName"}),
              ElementsAre("SelectPage 0", "SelectPage 1", "SelectPage 2", "SelectPage 3", "SetSourceName upload.kta",
                          "PublishPage " + folder + "/1_1.kwc doc 0 0 0 '' 1 100 80 0",
                          "PublishPage " + folder + "/1_2.kwc doc 0 1 0 '' 0 100 80 0",
                          "PublishPage " + folder + "/1_3.kwc doc 0 2 0 '' 0 100 80 0"));

  // The upload name goes to the document only on that way.
  factory_.calls.clear();
  // The same document with its count known: the name given with /r must then not be passed on.
  factory_.document.countKnown = true;
  RunApp({"/i", "%D/a.kta", "/o", "%D/out.kwc", "/d", "%D/cache", "/p", "1", "/l", "0", "/r", "upload.kta"});
  EXPECT_TRUE(factory_.Only({"SetSourceName"}).empty());
}

// A page that fails to load is not taken for the end of the document: the error is logged and
// nothing is published, not even the two pages that did load.
TEST_F(AppTest, PublishStopsCountingWhenPagesStopLoading) {
  factory_.document.countKnown = false;
  factory_.document.pages = 5;
  factory_.document.selectFailure = E_ABORT;
  // Pages 0 and 1 load, page 2 is the first to fail, and no page after it is tried.
  factory_.document.failFrom = 2;
  RunApp({"/i", "%D/a.kta", "/d", "%D", "/p", "0", "/l", "1"});
  EXPECT_THAT(factory_.Only({"Publish", "SelectPage"}), ElementsAre("SelectPage 0", "SelectPage 1", "SelectPage 2"));
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Publish", "   Error  - Function : SelectPage, hr = 80004004",
                                      "Process Ended"));
  // The last call is EndSession, so the one before it shows that the document is closed after a
  // failure too.
  EXPECT_EQ(factory_.calls[factory_.calls.size() - 2], "Close");
}

// Two ways for a publish to fail: the document does not open, or the converter cannot be created.
TEST_F(AppTest, PublishFailures) {
  // The HRESULT form of the system error 2, file not found.
  factory_.document.openResult = HRESULT(0x80070002);
  RunApp({"/i", "%D/missing.tga", "/o", "%D/out.kwc"});
  EXPECT_TRUE(factory_.Only({"SetPublishFlag", "Publish"}).empty());
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Publish", "   Error  - Function : KwDoc->Open, hr = 80070002",
                                      "Process Ended"));

  std::filesystem::remove(Path(kLogFileName));
  // Let the document open again, so that the second run gets as far as the missing converter.
  factory_.document.openResult = S_OK;
  factory_.missing = {"KwConvertCom.KwConverter"};
  RunApp({"/i", "%D/a.tga", "/o", "%D/out.kwc"});
  EXPECT_THAT(
      LogLines(),
      ElementsAre("Process Started", "Publish",
                  "   Error  - Function : CoCreateInstance(KwConvertCom.KwConverter), hr = 80040154", "Process Ended"));
}

// The list file starts with "OK:" and the number of references, followed by one path a line, with
// CR LF after each line.
TEST_F(AppTest, CrossReferenceListFile) {
  factory_.document.xrefs = {u"/drawings/base plan.dwg", u"/drawings/\u00e4\u20ac.dwg"};
  RunApp({"/i", "%D/a.dwg", "/x", "%D/list.txt"});
  EXPECT_THAT(factory_.Only({"Open", "Close"}), ElementsAre("OpenForXrefs " + Path("a.dwg") + " 2", "Close"));
  // The UTF-16 names come out as UTF-8: U+00E4 as C3 A4 and U+20AC as E2 82 AC.
  EXPECT_EQ(ReadFile(Path("list.txt"), 4096).value_or(""),
            "OK:2\r\n/drawings/base plan.dwg\r\n/drawings/\xC3\xA4\xE2\x82\xAC.dwg\r\n");
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Extract Xrefs", "Process Ended"));

  factory_.document.xrefs.clear();
  RunApp({"/i", "%D/a.dwg", "/x", "%D/list.txt"});
  // The shorter text is all that is left, so a later list replaces the file rather than being
  // added to it or written over its start.
  EXPECT_EQ(ReadFile(Path("list.txt"), 4096).value_or(""), "OK:0\r\n");

  // A document whose list cannot be opened leaves the file as it was.
  std::ofstream(Path("list.txt"), std::ios::binary) << "before";
  factory_.document.openResult = E_FAIL;
  RunApp({"/i", "%D/a.dwg", "/x", "%D/list.txt"});
  EXPECT_EQ(ReadFile(Path("list.txt"), 4096).value_or(""), "before");
}

// Covers the calls of a web publish twice: with several pages and default settings, then with one
// page and settings from a file.
TEST_F(AppTest, WebPublishCalls) {
  factory_.document.pages = 3;
  RunApp({"/wp", "/i", "%D/a.tga", "/o", "%D/data.xml", "/d", "%D", "/z", "%D/gz"});
  // With three pages each one is selected before publishing, and then the first again.
  // SetMaxEmbeddedSize is asked for but not expected, since no size is set. The last image size is
  // the longer side of the thumbnail, 160 of 160 x 120.
  EXPECT_THAT(factory_.Only({"Open", "SelectPage", "SetPublishFlag", "SetLoadAs3D", "SetMaxEmbeddedSize",
                             "SetImageSizes", "WebPublish", "Close"}),
              ElementsAre("Open " + Path("a.tga"), "SelectPage 0", "SelectPage 1", "SelectPage 2", "SelectPage 0",
                          "SetPublishFlag 1", "SetLoadAs3D 1", "SetImageSizes 4000 1280 160",
                          "WebPublish " + Path("data.xml") + " doc 0x40 '" + Path("gz") + "'", "Close"));
  EXPECT_THAT(LogLines(),
              ElementsAre("Process Started", "Web Publish Started", "File opened: " + Path("a.tga"), "Process Ended"));

  // One page: nothing is loaded before publishing. Flags and sizes from the settings.
  factory_.calls.clear();
  factory_.document.pages = 1;
  factory_.webPublishResult = E_FAIL;
  RunApp({"/wp", "/i", "%D/a.tga", "/o", "%D/data.xml"},
         "[STREAMING]\nEmbedAllImages=1\nCreatePrintImages=1\nMaxEmbeddedSize=512\nLargeImageSize=3000\n"
         "SmallImageSize=900\n[THUMBNAIL]\ncreatethumbnails=0\nwidth=100\nheight=200\n[CAD]\nLoadAs3D=0\n");
  // A thumbnail of 100 x 200 now gives 200 as the last image size. With no /z the final argument
  // is empty.
  EXPECT_THAT(factory_.Only(
                  {"SelectPage", "SetPublishFlag", "SetLoadAs3D", "SetMaxEmbeddedSize", "SetImageSizes", "WebPublish"}),
              ElementsAre("SetPublishFlag 1", "SetLoadAs3D 0", "SetMaxEmbeddedSize 512", "SetImageSizes 3000 900 200",
                          "WebPublish " + Path("data.xml") + " doc 0x24 ''"));
  EXPECT_EQ(LogLines().at(7), "   Error  - Function : WEB Publish, hr = 80004005");
}

// A failed open keeps the publish from starting, but the "File opened" line is still written after
// the error.
TEST_F(AppTest, WebPublishFailures) {
  factory_.document.openResult = E_INVALIDARG;
  RunApp({"/wp", "/i", "%D/a.tga", "/o", "%D/data.xml"});
  EXPECT_TRUE(factory_.Only({"SetPublishFlag", "WebPublish"}).empty());
  EXPECT_THAT(LogLines(),
              ElementsAre("Process Started", "Web Publish Started", "   Error  - Function : Open, hr = 80070057",
                          "File opened: " + Path("a.tga"), "Process Ended"));

  // The second run is checked line by line from the start of the log, so the first run's lines
  // have to go.
  std::filesystem::remove(Path(kLogFileName));
  factory_.document.openResult = S_OK;
  factory_.missing = {"KwConvertCom.KwConverter"};
  RunApp({"/wp", "/i", "%D/a.tga", "/o", "%D/data.xml"});
  // Here the error follows the "File opened" line: the converter is missed only after the document
  // has been opened. The label differs from the plain publish, which names the CoCreateInstance
  // call.
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Web Publish Started", "File opened: " + Path("a.tga"),
                                      "   Error  - Function : IKwConverter, hr = 80040154", "Process Ended"));
  // The session is ended even though the job failed.
  EXPECT_EQ(factory_.calls.back(), "EndSession");
}

// The settings file named here is never created, so the run goes by the defaults. The test passes
// /c itself because RunApp adds it only along with a settings text.
TEST_F(AppTest, PrintImageCalls) {
  RunApp({"/wcp", "/i", "%D/a.tga", "/c", "%D/none.ini", "/d", "%D"});
  // The path handed to WebPublishPrintImages is that of the source document; this job is given a
  // folder with /d and no /o.
  EXPECT_THAT(factory_.Only({"Open", "SetPublishFlag", "WebPublishPrintImages", "Close"}),
              ElementsAre("Open " + Path("a.tga"), "SetPublishFlag 1",
                          "WebPublishPrintImages " + Path("a.tga") + " doc", "Close"));
  EXPECT_THAT(LogLines(), ElementsAre("Process Started", "Publish Print Images", "Process Ended"));
}

}  // namespace
}  // namespace kw::pageworker
