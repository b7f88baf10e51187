/*
 * Tests how a key's default value is read and which version the main program reports. The fixture
 * points KW_REGISTRY at a temporary folder before each test body and removes both afterwards. The
 * version test touches no keys and therefore runs without the fixture.
 */
#include "Common/RegistryValues.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "KwVersion.h"
#include "Platform/Registry/RegKey.h"

namespace {

class RegistryValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() / ("kwcommon-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::setenv("KW_REGISTRY", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KW_REGISTRY");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(RegistryValuesTest, ReadsDefaultValueAndKeepsOutputOnUnreadableValue) {
  kw::RegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, ".htm"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "htmlfile"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "long"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", std::string(260, 'x')), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "empty"), ERROR_SUCCESS);

  std::string value = "unchanged";
  // The key was created as ".htm", so this lookup also shows that case is ignored.
  EXPECT_EQ(kw::ReadRegistryDefaultValue(HKEY_CLASSES_ROOT, ".HTM", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "htmlfile");

  value = "unchanged";
  // A value of 260 characters is not delivered, yet the call reports success. The same holds for a
  // key without a default value; only a missing key gives an error code. A caller that must tell
  // these apart has to preset the output.
  EXPECT_EQ(kw::ReadRegistryDefaultValue(HKEY_CLASSES_ROOT, "long", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(kw::ReadRegistryDefaultValue(HKEY_CLASSES_ROOT, "empty", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(kw::ReadRegistryDefaultValue(HKEY_CLASSES_ROOT, "missing", value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, "unchanged");
}

TEST(ModuleVersionParts, MainProgramHasTheProjectVersion) {
  WORD major = 0, minor = 0, build = 0, revision = 0;
  // A null module stands for the running program.
  ASSERT_EQ(kw::GetModuleVersionParts(nullptr, major, minor, build, revision), S_OK);
  EXPECT_EQ(major, KW_VERSION_MAJOR);
  EXPECT_EQ(minor, KW_VERSION_MINOR);
  EXPECT_EQ(build, KW_VERSION_BUILD);
  EXPECT_EQ(revision, KW_VERSION_REVISION);
}

}  // namespace
