// A reader test whose files independent tools make, in the folder of the test's own registry (so
// that kwdoc, run with that registry, opens them too). Skipped when a tool is not installed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Interfaces/testing/RasterImage.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw::testing {

class ToolFixture : public TempRegistry {
 protected:
  // The tools ("convert" or a program's name) the test uses.
  explicit ToolFixture(std::vector<std::string> tools) : tools_(std::move(tools)) {}

  void SetUp() override {
    TempRegistry::SetUp();
    if (const std::string missing = MissingTool(tools_); !missing.empty()) {
      GTEST_SKIP() << missing << " is needed (scripts/setup)";
    }
  }

  std::string Folder() const { return root_.string(); }

  // The picture written as a netpbm file of its kind and converted by the tool with the options
  // (ConvertPicture) into the file `name` of the folder; its path.
  std::string MakeWithTool(const RgbImage& picture, PictureKind kind, const std::string& tool,
                           const std::vector<std::string>& options, const std::string& format,
                           const std::string& name) const {
    const std::string source = Folder() + "/source.pnm";
    const std::string out = Folder() + "/" + name;
    EXPECT_TRUE(WriteNetpbm(source, picture, kind));
    EXPECT_EQ(ConvertPicture(tool, options, source, format, out), "");
    return out;
  }

 private:
  std::vector<std::string> tools_;
};

}  // namespace kw::testing
