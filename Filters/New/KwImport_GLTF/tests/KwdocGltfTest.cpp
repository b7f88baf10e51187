// glTF models as people meet them: registered with kwregsvr, opened through the catalog and
// drawn by kwdoc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "Filters/Framework/testing/KwdocRender.h"
#include "Filters/Framework/testing/Tools.h"
#include "Filters/New/KwImport_GLTF/GltfModel.h"
#include "Filters/New/KwImport_GLTF/ModelParts.h"
#include "Filters/New/KwImport_GLTF/tests/TestScene.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/Files.h"

namespace kw::gltf {
namespace {

using kw::testing::ProgramRun;
using kw::testing::Rgb;
using kw::testing::RunInstalled;
using ::testing::HasSubstr;
using namespace kw::gltf::testing;

// Registers the engine and the filter anew for each test, under the same scratch folder that is
// later passed to each kwdoc run.
class KwdocGltf : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_GLTF.so"}, Scratch());
  }

  std::string Scratch() const { return root_.string(); }

  // Gives back the full path, ready to be used as a kwdoc argument.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string path = Scratch() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
};

TEST_F(KwdocGltf, ModelsOpenAsOne3DPageAndDrawInTheirColours) {
  const std::string buffer = SquaresBuffer();
  // Must lie beside external.gltf, whose "uri" names it by a relative path.
  Write("squares.bin", buffer);
  // The same scene in three containers, so one set of expectations fits all. The GLB's JSON has no
  // "uri", which makes its buffer the binary chunk.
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
    // At 100 pixels per unit, column 50 is x = 0.5 in the red square, 250 is x = 2.5 in the green
    // one, and 150 is x = 1.5 in the gap, where the page stays white.
    EXPECT_EQ(drawn.At(50, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(drawn.At(250, 50), (Rgb{0, 255, 0}));
    EXPECT_EQ(drawn.At(150, 50), (Rgb{255, 255, 255}));
  }
}

// Reads the file inside the test process, apart from kwdoc. A failure is recorded without stopping
// the test, and the list may then be short or empty, so the tests check the size of what was saved
// before indexing it.
std::vector<ModelPart> PartsOf(const std::string& path, ModelFormat format) {
  tinygltf::Model model;
  std::vector<ModelPart> parts;
  std::string error;
  EXPECT_TRUE(LoadModel(path, format, model, error) && ReadModelParts(model, parts, error))
      << error;
  return parts;
}

TEST_F(KwdocGltf, AModelSavedAsGlbKeepsItsTrianglesAndListsItsParts) {
  const std::string buffer = SceneBuffer();
  const std::string model = Write("scene.gltf", SceneJson(EmbeddedUri(buffer)));
  const std::string output = Scratch() + "/saved.glb";
  const ProgramRun run = RunInstalled(
      "kwdoc", {"save", model, "--format", "Graphics Library Transmission Format", "-o", output},
      Scratch());
  ASSERT_EQ(run.status, 0) << run.err;

  // The parts with triangles (0, 3 and 4) come back with their whole triangles and colours; the
  // lines part and the strip part hold no triangles and are left out.
  const std::vector<ModelPart> before = PartsOf(model, ModelFormat::kGltf);
  const std::vector<ModelPart> after = PartsOf(output, ModelFormat::kGlb);
  ASSERT_EQ(after.size(), 3u);
  // Pairs of part numbers before and after saving; with 1 and 2 left out, 3 moves to 1 and 4 to 2.
  for (const auto& [was, is] : {std::pair{0, 0}, {3, 1}, {4, 2}}) {
    SCOPED_TRACE(was);
    const std::vector<float>& vertices = before[was].vertices;
    // Nine floats make a triangle, and the integer division cuts off an unfinished one. Part 4 has
    // four positions without indices, 12 floats, of which 9 remain; part 3 loses its index 9 on
    // reading and has exactly 9.
    EXPECT_EQ(after[is].vertices,
              std::vector<float>(vertices.begin(), vertices.begin() + vertices.size() / 9 * 9));
    EXPECT_EQ(after[is].Color(), before[was].Color());
  }
  // Block names keep the part numbers of the source model, hence "3" and "4" and not "1" and "2".
  // A missing file reads as empty text and fails the comparison.
  EXPECT_EQ(ReadFile(Scratch() + "/saved.json", 1 << 20).value_or(""),
            "{\n\"BlockAttributes\": [\n{\n\"BlockName\": \"0\"\n},\n{\n\"BlockName\": "
            "\"3\"\n},\n{\n\"BlockName\": \"4\"\n}\n]\n}\n");
  EXPECT_EQ(ReadFile(Scratch() + "/saved.id.json", 1 << 20).value_or(""), "{\n\"ID\": [\n\n]\n}\n");

  // Saved again from the GLB, the model keeps the same triangles.
  const std::string again = Scratch() + "/again.glb";
  ASSERT_EQ(RunInstalled(
                "kwdoc",
                {"save", output, "--format", "Graphics Library Transmission Format", "-o", again},
                Scratch())
                .status,
            0);
  // The first save already dropped unfinished triangles, so this time the vertices must match
  // without any trimming.
  const std::vector<ModelPart> twice = PartsOf(again, ModelFormat::kGlb);
  ASSERT_EQ(twice.size(), after.size());
  for (std::size_t i = 0; i < twice.size(); ++i) EXPECT_EQ(twice[i].vertices, after[i].vertices);
}

TEST_F(KwdocGltf, AnInvalidModelIsNotOpened) {
  std::string json = SquaresJson("");
  // Hits the position accessor, the only one with a count of 8. Nine positions of 12 bytes need
  // 108 bytes, but its buffer view holds 96. Old and new text are equally long.
  json.replace(json.find(R"("count":8)"), 9, R"("count":9)");
  const ProgramRun run =
      RunInstalled("kwdoc", {"info", Write("bad.glb", MakeGlb(json, SquaresBuffer()))}, Scratch());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("bad.glb"));
}

}  // namespace
}  // namespace kw::gltf
