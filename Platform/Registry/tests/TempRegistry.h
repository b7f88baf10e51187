// A registry folder of its own for each test, selected through KW_REGISTRY.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kw::testing {

class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwreg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    UseFolder(root_ / "registry");
  }

  void TearDown() override {
    unsetenv("KW_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void UseFolder(const std::filesystem::path& folder) {
    folder_ = folder;
    setenv("KW_REGISTRY", folder.c_str(), 1);
  }

  // A copy of the registry folder, selected: what is read now comes from the files alone.
  void SwitchToCopy() {
    std::filesystem::path copy = root_ / ("copy" + std::to_string(++copies_));
    std::filesystem::copy(folder_, copy, std::filesystem::copy_options::recursive);
    UseFolder(copy);
  }

  std::string HiveText(const char* hive) const {
    std::ifstream in(folder_ / (std::string(hive) + ".reg"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  std::filesystem::path folder_;
  int copies_ = 0;
};

}  // namespace kw::testing
