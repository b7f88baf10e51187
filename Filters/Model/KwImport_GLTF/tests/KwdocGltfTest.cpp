// glTF models as people meet them: registered with kwregsvr, opened through the catalog and
// drawn by kwdoc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "Filters/Model/KwImport_GLTF/GltfModel.h"
#include "Filters/Model/KwImport_GLTF/ModelParts.h"
#include "Filters/Model/KwImport_GLTF/tests/TestScene.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/ModelFiles.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Image/Png.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/Files.h"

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

// A face seen head-on shows its colour lit but dimmed, so that a white one shows on the page (with
// a little of the page's white where a pixel is not quite inside).
bool LitShadeOf(Rgb drawn, Rgb colour) {
  const auto channel = [](int shown, int own) { return shown >= own * 6 / 10 - 2 && shown <= own * 9 / 10 + 16; };
  return channel(drawn.red, colour.red) && channel(drawn.green, colour.green) && channel(drawn.blue, colour.blue);
}

TEST_F(KwdocGltf, ModelsOpenAsOne3DPageAndDrawInTheirColours) {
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
    const kw::testing::RgbImage drawn = kw::testing::ReadPng(png);
    ASSERT_EQ(drawn.width, 300);
    ASSERT_EQ(drawn.height, 100);
    EXPECT_TRUE(LitShadeOf(drawn.At(50, 50), Rgb{255, 0, 0})) << drawn.At(50, 50);
    EXPECT_TRUE(LitShadeOf(drawn.At(250, 50), Rgb{0, 255, 0})) << drawn.At(250, 50);
    EXPECT_EQ(drawn.At(150, 50), (Rgb{255, 255, 255}));
  }
}

// A plain PNG of one colour, 8 x 8 pixels.
std::string PlainPng(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  PngPicture picture;
  picture.width = picture.height = 8;
  picture.fillRow = [&](std::uint32_t, std::uint8_t* row) {
    for (int x = 0; x < 8; ++x) row[3 * x] = red, row[3 * x + 1] = green, row[3 * x + 2] = blue;
  };
  std::string png;
  EXPECT_EQ(EncodePng(picture, png), S_OK);
  return png;
}

TEST_F(KwdocGltf, AWhiteCubeAndATexturedOneShowOnTheWhitePageAtTheirDrawnSize) {
  struct Case {
    const char* name;
    std::string model;
    Rgb colour;  // the front face's own colour
  };
  const Case cases[] = {
      {"white.gltf", kw::testing::CubeGltf(), Rgb{255, 255, 255}},
      {"textured.gltf",
       kw::testing::CubeGltf(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
                             PlainPng(0x33, 0x66, 0xCC)),
       Rgb{0x33, 0x66, 0xCC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = Scratch() + "/cube.png";
    const ProgramRun run = RunInstalled("kwdoc", {"render", Write(c.name, c.model), "-o", png}, Scratch());
    ASSERT_EQ(run.status, 0) << run.err;
    const kw::testing::RgbImage drawn = kw::testing::ReadPng(png);
    // The model's longer side is drawn 1024 pixels long at 96 dots per inch.
    ASSERT_EQ(drawn.width, 1024);
    ASSERT_EQ(drawn.height, 1024);
    EXPECT_NE(drawn.At(512, 512), (Rgb{255, 255, 255}));
    EXPECT_TRUE(LitShadeOf(drawn.At(512, 512), c.colour)) << drawn.At(512, 512);
  }
}

// A glTF 1.0 model (scenes and nodes as named objects) is refused with the reason, not opened as an
// empty page.
TEST_F(KwdocGltf, AGltf1ModelIsRefusedWithItsVersion) {
  const std::string model = Write("old.gltf", R"({"asset":{"version":"1.0"},"scene":"defaultScene",
"scenes":{"defaultScene":{"nodes":["box"]}},"nodes":{"box":{"meshes":["mesh"]}},"meshes":{"mesh":{}}})");
  const ProgramRun run = RunInstalled("kwdoc", {"info", model}, Scratch());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("No filter reads old.gltf: Invalid glTF model "));
  EXPECT_THAT(run.err, HasSubstr("glTF 1.0 models are not read, only glTF 2.0"));
}

std::vector<ModelPart> PartsOf(const std::string& path, ModelFormat format) {
  tinygltf::Model model;
  std::vector<ModelPart> parts;
  std::string error;
  EXPECT_TRUE(LoadModel(path, format, model, error) && ReadModelParts(model, parts, error)) << error;
  return parts;
}

TEST_F(KwdocGltf, AModelSavedAsGlbKeepsItsTrianglesAndListsItsParts) {
  const std::string buffer = SceneBuffer();
  const std::string model = Write("scene.gltf", SceneJson(EmbeddedUri(buffer)));
  const std::string output = Scratch() + "/saved.glb";
  const ProgramRun run = RunInstalled(
      "kwdoc", {"save", model, "--format", "Graphics Library Transmission Format", "-o", output}, Scratch());
  ASSERT_EQ(run.status, 0) << run.err;

  // The parts with triangles (0, the strip 2, 3 and 4) come back with their whole triangles and
  // colours; the lines part holds no triangles and is left out.
  const std::vector<ModelPart> before = PartsOf(model, ModelFormat::kGltf);
  const std::vector<ModelPart> after = PartsOf(output, ModelFormat::kGlb);
  ASSERT_EQ(after.size(), 4u);
  for (const auto& [was, is] : {std::pair{0, 0}, {2, 1}, {3, 2}, {4, 3}}) {
    SCOPED_TRACE(was);
    const std::vector<float>& vertices = before[was].vertices;
    EXPECT_EQ(after[is].vertices, std::vector<float>(vertices.begin(), vertices.begin() + vertices.size() / 9 * 9));
    EXPECT_EQ(after[is].Color(), before[was].Color());
  }
  EXPECT_EQ(ReadFile(Scratch() + "/saved.json", 1 << 20).value_or(""),
            "{\n\"BlockAttributes\": [\n{\n\"BlockName\": \"0\"\n},\n{\n\"BlockName\": "
            "\"2\"\n},\n{\n\"BlockName\": \"3\"\n},\n{\n\"BlockName\": \"4\"\n}\n]\n}\n");
  EXPECT_EQ(ReadFile(Scratch() + "/saved.id.json", 1 << 20).value_or(""), "{\n\"ID\": [\n\n]\n}\n");

  // Saved again from the GLB, the model keeps the same triangles.
  const std::string again = Scratch() + "/again.glb";
  ASSERT_EQ(RunInstalled("kwdoc", {"save", output, "--format", "Graphics Library Transmission Format", "-o", again},
                         Scratch())
                .status,
            0);
  const std::vector<ModelPart> twice = PartsOf(again, ModelFormat::kGlb);
  ASSERT_EQ(twice.size(), after.size());
  for (std::size_t i = 0; i < twice.size(); ++i) EXPECT_EQ(twice[i].vertices, after[i].vertices);
}

TEST_F(KwdocGltf, AnInvalidModelIsNotOpened) {
  std::string json = SquaresJson("");
  json.replace(json.find(R"("count":8)"), 9, R"("count":9)");
  const ProgramRun run = RunInstalled("kwdoc", {"info", Write("bad.glb", MakeGlb(json, SquaresBuffer()))}, Scratch());
  EXPECT_EQ(run.status, 1);
  // The reason the glTF filter found is told, not only that no filter reads the file.
  EXPECT_THAT(run.err, HasSubstr("No filter reads bad.glb: Invalid glTF model"));
  EXPECT_THAT(run.err, HasSubstr("accessor"));
}

TEST_F(KwdocGltf, ModelsFromAJsonWriterOpenInAnyKeyOrderAndArePlacedByTheirNodeHierarchy) {
  const std::string python = kw::testing::FindTool({"python3"});
  if (python.empty()) GTEST_SKIP() << "python3 is needed";
  // The squares placed by single matrices: the red one scaled by 2 in x and turned a quarter
  // about z (x from -1 to 0, y from 0 to 2), the green one moved by -4 in y and turned (x from 3
  // to 4, y from 2 to 3).
  std::string flat = SquaresJson(EmbeddedUri(SquaresBuffer()));
  const std::string flatNodes = R"([{"mesh":0,"matrix":[0,2,0,0,-1,0,0,0,0,0,1,0,0,0,0,1]},)"
                                R"({"mesh":1,"matrix":[0,1,0,0,-1,0,0,0,0,0,1,0,4,0,0,1]}])";
  flat.replace(flat.find(R"([{"mesh":0},{"mesh":1}])"), 23, flatNodes);
  const std::string reference = Write("flat.gltf", flat);

  // The same placement through a parent's rotation and the children's scale and translation,
  // written by Python's JSON writer with its members sorted by name: "scenes" comes last, far
  // behind the embedded buffer.
  const std::string script =
      "import json, sys\n"
      "m = json.load(open(sys.argv[1]))\n"
      "m['nodes'] = [{'children': [1, 2], 'rotation': [0, 0, 0.7071067811865476, "
      "0.7071067811865476]}, {'mesh': 0, 'scale': [2, 1, 1]}, {'mesh': 1, 'translation': [0, -4, "
      "0]}]\n"
      "m['scenes'] = [{'nodes': [0]}]\n"
      "json.dump(m, open(sys.argv[2], 'w'), sort_keys=True, indent=1)\n";
  const std::string sorted = Scratch() + "/sorted.gltf";
  ASSERT_EQ(kw::testing::RunTool({python, "-c", script, reference, sorted}), "");
  const std::string text = ReadFile(sorted, 1 << 20).value_or("");
  ASSERT_GT(text.find("\"scenes\""), 200u);

  const auto render = [&](const std::string& model, const std::string& png) {
    const ProgramRun run = RunInstalled("kwdoc", {"render", model, "--width", "250", "-o", png}, Scratch());
    EXPECT_EQ(run.status, 0) << run.err;
    return kw::testing::ReadPng(png);
  };
  const kw::testing::RgbImage expected = render(reference, Scratch() + "/flat.png");
  const kw::testing::RgbImage drawn = render(sorted, Scratch() + "/sorted.png");
  ASSERT_EQ(drawn.width, 250);
  ASSERT_EQ(drawn.height, 150);
  // The squares where the placement puts them, nothing between.
  EXPECT_TRUE(LitShadeOf(drawn.At(25, 100), Rgb{255, 0, 0})) << drawn.At(25, 100);
  EXPECT_TRUE(LitShadeOf(drawn.At(225, 25), Rgb{0, 255, 0})) << drawn.At(225, 25);
  EXPECT_EQ(drawn.At(125, 75), (Rgb{255, 255, 255}));
  EXPECT_EQ(kw::testing::DifferingPixels(expected, drawn), 0);
}

}  // namespace
}  // namespace kw::gltf
