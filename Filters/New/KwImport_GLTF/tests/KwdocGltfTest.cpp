// glTF models as people meet them: registered with kwregsvr, opened through the catalog and
// drawn by kwdoc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Filters/Framework/testing/Tools.h"
#include "Filters/New/KwImport_GLTF/tests/TestScene.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw::gltf {
namespace {

using kw::testing::ProgramRun;
using kw::testing::Rgb;
using kw::testing::RunInstalled;
using ::testing::HasSubstr;
using namespace kw::gltf::testing;

class KwdocGltf : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_GLTF.so"}, Scratch());
  }

  std::string Scratch() const { return root_.string(); }

  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string path = Scratch() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(KwdocGltf, ModelsOpenAsOne3DPageAndDrawInTheirColours) {
  if (kw::testing::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick's convert is needed";
  const std::string buffer = SquaresBuffer();
  Write("squares.bin", buffer);
  const std::string models[] = {
      Write("embedded.gltf", SquaresJson(EmbeddedUri(buffer))),
      Write("external.gltf", SquaresJson(R"("uri":"squares.bin",)")),
      Write("binary.glb", MakeGlb(SquaresJson(""), buffer)),
  };
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    ProgramRun run = RunInstalled("kwdoc", {"info", model}, Scratch());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Filter: KwImport_GLTF.KwImportGLTF\n"));
    EXPECT_THAT(run.out, HasSubstr("  DocType = 4\n"));
    EXPECT_THAT(run.out, HasSubstr("y up, blocks: 3D\n"));

    // The squares span 3 by 1 units: 300 by 100 pixels.
    const std::string png = Scratch() + "/page.png";
    run = RunInstalled("kwdoc", {"render", model, "--width", "300", "-o", png}, Scratch());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::optional<kw::testing::RgbImage> drawn = kw::testing::DecodeImage(png, Scratch());
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->width, 300);
    EXPECT_EQ(drawn->height, 100);
    EXPECT_EQ(drawn->At(50, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(drawn->At(250, 50), (Rgb{0, 255, 0}));
    EXPECT_EQ(drawn->At(150, 50), (Rgb{255, 255, 255}));
  }
}

TEST_F(KwdocGltf, AnInvalidModelIsNotOpened) {
  std::string json = SquaresJson("");
  json.replace(json.find(R"("count":8)"), 9, R"("count":9)");
  const ProgramRun run =
      RunInstalled("kwdoc", {"info", Write("bad.glb", MakeGlb(json, SquaresBuffer()))}, Scratch());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("bad.glb"));
}

}  // namespace
}  // namespace kw::gltf
