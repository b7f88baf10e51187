// A test fixture with a fresh temporary folder, removed after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/System/TempFile.h"

namespace kw {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::Create();
    ASSERT_TRUE(dir) << dir.error().message();
    dir_ = std::move(*dir);
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
};

}  // namespace kw
