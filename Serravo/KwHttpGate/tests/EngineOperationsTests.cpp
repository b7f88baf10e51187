// The extension's engine operations that no command calls: the settings handed to the engine's
// load settings object, recorded by a stand-in, and a publish on a thread of its own through the
// real engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/testing/Tools.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/EngineOperations.h"

namespace kw::test {
namespace {

// A load settings object that records every call as "id=value" (strings in quotes) and refuses
// the id `refused`.
class RecordingSettings final : public ComObject<RecordingSettings, IKwLoadSettings> {
 public:
  std::vector<std::string> calls;
  LONG refused = -1;

  HRESULT SetInteger(LONG id, LONG value) override {
    calls.push_back(std::to_string(id) + "=" + std::to_string(value));
    return id == refused ? E_INVALIDARG : S_OK;
  }
  HRESULT SetString(LONG id, BSTR text) override {
    calls.push_back(std::to_string(id) + "=\"" + BstrToUtf8(text) + "\"");
    return id == refused ? E_INVALIDARG : S_OK;
  }
};

SettingValues SomeSettings() {
  SettingValues s;
  s.acadUseFonts = 0;
  s.acadLoadBlocks = 2;
  s.acadUseDefaultLayerSettings = 1;
  s.acadFonts = "/up/;";
  s.acadXrefs = "/x/";
  s.acadOpenWithExtents = 0;
  s.msXrefs = "/ms/";
  s.msFontResource = "fonts.rsc";
  return s;
}

TEST(EngineOperationsTest, PushEngineSettingsHandsEveryValueInOrder) {
  ComPtr<RecordingSettings> target(new RecordingSettings);
  SettingValues settings = SomeSettings();
  EXPECT_EQ(PushEngineSettings(*target, settings), S_OK);
  const std::vector<std::string> expected = {
      "3=0",         "13=0",        "2=2",  "12=2",         "16=1",         "101=\"/up/;\"",     "111=\"/up/;\"",
      "102=\"/x/\"", "112=\"/x/\"", "18=0", "150=\"/ms/\"", "121=\"/ms/\"", "120=\"fonts.rsc\"", "23=1"};
  EXPECT_EQ(target->calls, expected);

  // Without a font resource, id 23 is left alone; a refused value is the answer, and the values
  // after it are handed all the same.
  settings.msFontResource.clear();
  target->calls.clear();
  target->refused = 16;
  EXPECT_EQ(PushEngineSettings(*target, settings), E_INVALIDARG);
  ASSERT_EQ(target->calls.size(), 13u);
  EXPECT_EQ(target->calls.back(), "120=\"\"");
}

// A 4 x 2 picture of 24 bits a pixel, top row first.
std::string SmallTga() {
  std::string tga(18, '\0');
  tga[2] = 2;   // uncompressed true colour
  tga[12] = 4;  // width
  tga[14] = 2;  // height
  tga[16] = 24;
  tga[17] = 0x20;                                                     // top-left origin
  for (int i = 0; i < 8; ++i) tga += std::string("\x00\x00\xFF", 3);  // red, as BGR
  return tga;
}

class BackgroundPublishTest : public testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    testing::RegisterInstalled({"KwEngine.so", "KwImport_TGA.so"}, root_.string());
  }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
};

TEST_F(BackgroundPublishTest, PublishesADocumentIntoAPageFileOnAThreadOfItsOwn) {
  ASSERT_TRUE(WriteFileAtomically(Path("plan.tga"), SmallTga()));
  BackgroundPublishRecord record{1, 80, 60, Path("plan.kwc"), Path("plan.tga"), ErrorLog(Path("error.log"))};
  std::uint32_t exitCode = 1;
  std::thread([&] { exitCode = BackgroundPublish(record); }).join();
  EXPECT_EQ(exitCode, 0u);
  const std::string page = ReadFile(Path("plan.kwc"), 1 << 24).value_or("");
  ASSERT_GE(page.size(), 48u) << ReadFile(Path("error.log"), 1 << 16).value_or("");
  EXPECT_EQ(page.substr(0, 16), std::string("KWCONTENTSTREAM\0", 16));
  EXPECT_EQ(page[20] & 1, 1) << "a thumbnail follows the header";

  // An input that is not there: nothing written, the reason logged, the thread ends with 0 too.
  record.inputPath = Path("gone.tga");
  record.outputPath = Path("gone.kwc");
  std::thread([&] { exitCode = BackgroundPublish(record); }).join();
  EXPECT_EQ(exitCode, 0u);
  EXPECT_FALSE(FileExists(Path("gone.kwc")));
  EXPECT_NE(
      ReadFile(Path("error.log"), 1 << 16).value_or("").find("BackgroundPublish: cannot open " + Path("gone.tga")),
      std::string::npos);
}

}  // namespace
}  // namespace kw::test
