#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include "Filters/Model/KwImport_GLTF/GltfModel.h"
#include "Filters/Model/KwImport_GLTF/GltfSignature.h"
#include "Filters/Model/KwImport_GLTF/ModelParts.h"
#include "Filters/Model/KwImport_GLTF/tests/TestScene.h"
#include "Platform/Image/Jpeg.h"
#include "Platform/Image/Png.h"
#include "Platform/System/TempFile.h"

namespace kw::gltf {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace kw::gltf::testing;

class GltfModelTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return folder_.path() + "/" + std::string(name); }

  // Writes a model file and loads its parts; the error text when either fails.
  std::string Open(std::string_view name, std::string_view bytes, std::vector<ModelPart>& parts) {
    WriteFile(Path(name), bytes);
    tinygltf::Model model;
    std::string error;
    const std::optional<ModelFormat> format = ModelFormatOf(name);
    if (!format) return "no format";
    if (!LoadModel(Path(name), *format, model, error)) return error.empty() ? "failed without text" : error;
    if (!ReadModelParts(model, parts, error)) return error.empty() ? "failed without text" : error;
    return {};
  }

  std::string Open(std::string_view name, std::string_view bytes) {
    std::vector<ModelPart> parts;
    return Open(name, bytes, parts);
  }

  TempDir folder_ = std::move(*TempDir::Create());
};

// The parts the test scene gives, whatever form it is stored in.
void ExpectSceneParts(const std::vector<ModelPart>& parts) {
  ASSERT_EQ(parts.size(), 5u);
  // Mesh 0 under the node's matrix: x * 2 + 10, y * 2 + 20, 30.
  EXPECT_EQ(parts[0].Color(), 0x007FFF);
  EXPECT_FALSE(parts[0].transparent);
  EXPECT_EQ(parts[0].geometry, PartGeometry::kTriangles);
  EXPECT_THAT(parts[0].vertices, ElementsAreArray<float>({10, 20, 30, 12, 20, 30, 12, 22, 30,  //
                                                          10, 20, 30, 12, 22, 30, 10, 22, 30}));
  EXPECT_EQ(parts[1].Color(), 51 | 102 << 8 | 153 << 16);
  EXPECT_TRUE(parts[1].transparent);
  EXPECT_EQ(parts[1].geometry, PartGeometry::kLines);
  EXPECT_THAT(parts[1].vertices, ElementsAreArray<float>({10, 20, 30, 12, 20, 30, 12, 20, 30, 12, 22, 30}));
  // Mesh 1: the strip of indices 0 1 2 0 2 3 is the triangles (0 1 2) (1 0 2) (2 0 2) (0 3 2),
  // every other one turned; the node's translation (1, 2, 3) is applied; index 9 is passed over.
  EXPECT_EQ(parts[2].Color(), 0xFF0000);
  EXPECT_FALSE(parts[2].transparent);
  EXPECT_EQ(parts[2].geometry, PartGeometry::kTriangles);
  EXPECT_THAT(parts[2].vertices, ElementsAreArray<float>({1, 2, 3, 2, 2, 3, 2, 3, 3, 2, 2, 3, 1, 2, 3, 2, 3, 3,  //
                                                          2, 3, 3, 1, 2, 3, 2, 3, 3, 1, 2, 3, 1, 3, 3, 2, 3, 3}));
  EXPECT_EQ(parts[3].Color(), 0xFFFFFF);
  EXPECT_EQ(parts[3].geometry, PartGeometry::kTriangles);
  EXPECT_THAT(parts[3].vertices, ElementsAreArray<float>({1, 3, 3, 2, 3, 3, 2, 2, 3}));
  // Mesh 2: every position in order.
  EXPECT_THAT(parts[4].vertices, ElementsAreArray<float>({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
}

// Strips, fans and loops are the triangles and lines they stand for; a triangle or line with an
// index past the positions is left out whole, and too few vertices make none.
TEST_F(GltfModelTest, StripsFansAndLoopsGiveTheirTrianglesAndLines) {
  // Four corners of the unit square (x = 0, 1, 1, 0; y = 0, 0, 1, 1), named by their x and y.
  const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::uint16_t sequences[] = {0, 1, 2, 3, 0, 9, 2, 3};  // 0 1 2 3, then 0 9 2 3
  std::string buffer(reinterpret_cast<const char*>(positions), sizeof positions);
  buffer.append(reinterpret_cast<const char*>(sequences), sizeof sequences);
  std::string json = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"primitives":[
{"attributes":{"POSITION":0},"indices":1,"mode":5},{"attributes":{"POSITION":0},"mode":5},
{"attributes":{"POSITION":0},"indices":1,"mode":6},{"attributes":{"POSITION":0},"indices":1,"mode":3},
{"attributes":{"POSITION":0},"indices":1,"mode":2},{"attributes":{"POSITION":0},"indices":2,"mode":5},
{"attributes":{"POSITION":0},"indices":2,"mode":2},{"attributes":{"POSITION":0},"indices":3,"mode":6},
{"attributes":{"POSITION":0},"indices":1,"mode":0}]}],
"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5123,"count":4,"type":"SCALAR"},
{"bufferView":1,"byteOffset":8,"componentType":5123,"count":4,"type":"SCALAR"},
{"bufferView":1,"componentType":5123,"count":2,"type":"SCALAR"}],
"bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":16}],
"buffers":[{%URI%"byteLength":64}]})";
  json.replace(json.find("%URI%"), 5, EmbeddedUri(buffer));
  std::vector<ModelPart> parts;
  ASSERT_EQ(Open("modes.gltf", json, parts), "");
  // Each vertex as its x and y (z is 0 throughout).
  auto corners = [](const ModelPart& part) {
    std::vector<float> xy;
    for (std::size_t i = 0; i + 2 < part.vertices.size(); i += 3) {
      xy.push_back(part.vertices[i]);
      xy.push_back(part.vertices[i + 1]);
    }
    return xy;
  };
  struct Expected {
    PartGeometry geometry;
    std::vector<float> xy;
  };
  const Expected expected[] = {
      // Strip 0 1 2 3: (0 1 2) and (1 3 2), the second turned.
      {PartGeometry::kTriangles, {0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1}},
      // The same strip without indices.
      {PartGeometry::kTriangles, {0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1}},
      // Fan 0 1 2 3: (1 2 0) and (2 3 0).
      {PartGeometry::kTriangles, {1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0}},
      // Line strip: 0-1, 1-2, 2-3.
      {PartGeometry::kLines, {0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1}},
      // Loop: the strip closed by 3-0.
      {PartGeometry::kLines, {0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0}},
      // Strip 0 9 2 3: both triangles hold index 9.
      {PartGeometry::kTriangles, {}},
      // Loop 0 9 2 3: only 2-3 and 3-0 are whole.
      {PartGeometry::kLines, {1, 1, 0, 1, 0, 1, 0, 0}},
      // A fan of two vertices.
      {PartGeometry::kTriangles, {}},
      // Points draw nothing.
      {PartGeometry::kNone, {}},
  };
  ASSERT_EQ(parts.size(), std::size(expected));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i].geometry, expected[i].geometry);
    EXPECT_THAT(corners(parts[i]), ElementsAreArray(expected[i].xy));
  }
}

TEST_F(GltfModelTest, EmbeddedExternalAndBinaryFormsGiveTheSameParts) {
  const std::string buffer = SceneBuffer();
  WriteFile(Path("scene.bin"), buffer);
  ::mkdir(Path("sub").c_str(), 0700);
  WriteFile(Path("sub/scene.bin"), buffer);
  const std::pair<const char*, std::string> forms[] = {
      {"embedded.gltf", SceneJson(EmbeddedUri(buffer))},
      {"external.gltf", SceneJson(R"("uri":"scene.bin",)")},
      {"subfolder.gltf", SceneJson(R"("uri":"sub/scene.bin",)")},
      {"escaped.gltf", SceneJson(R"("uri":"sub%2Fscene.bin",)")},
      {"binary.glb", MakeGlb(SceneJson(""), buffer)},
  };
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    std::vector<ModelPart> parts;
    ASSERT_EQ(Open(name, bytes, parts), "");
    ExpectSceneParts(parts);
  }
}

// A 2 x 2 PNG written by libpng: the top row opaque red, the bottom row blue at `alpha`.
std::string TexturePng(std::uint8_t alpha) {
  const std::uint8_t pixels[2][8] = {{255, 0, 0, 255, 255, 0, 0, 255}, {0, 0, 255, alpha, 0, 0, 255, alpha}};
  PngPicture picture;
  picture.width = picture.height = 2;
  picture.kind = PngPicture::Kind::RgbAlpha;
  picture.fillRow = [&](std::uint32_t y, std::uint8_t* row) { std::memcpy(row, pixels[y], 8); };
  std::string png;
  EXPECT_EQ(EncodePng(picture, png), S_OK);
  return png;
}

// A grey JPEG of 64 x 64 written by libjpeg.
std::string TextureJpeg(std::uint8_t level) {
  const Result<std::string> jpeg = EncodeGreyJpeg(64, 64, std::string(64 * 64, char(level)), 95);
  EXPECT_TRUE(jpeg);
  return jpeg.value_or("");
}

// The unit square in a material with the base colour factor and a texture whose image is `image`
// (the members of its JSON object); `bin` adds a buffer view for it after the square's data.
std::string TexturedSquare(std::string_view factor, std::string_view image, std::string_view alphaMode = "OPAQUE") {
  std::string json = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]}],
"materials":[{"pbrMetallicRoughness":{"baseColorFactor":[%F%],"baseColorTexture":{"index":0}},"alphaMode":"%A%"}],
"textures":[{"source":0}],"images":[{%I%}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],
"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":%L%}],
"buffers":[{%U%"byteLength":%B%}]})";
  json.replace(json.find("%F%"), 3, factor);
  json.replace(json.find("%A%"), 3, alphaMode);
  json.replace(json.find("%I%"), 3, image);
  return json;
}

TEST_F(GltfModelTest, ABaseColourTextureGivesItsAverageColourTimesTheFactor) {
  const float triangle[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  const std::string positions(reinterpret_cast<const char*>(triangle), sizeof triangle);
  const std::string png = TexturePng(255), halfClear = TexturePng(0), jpeg = TextureJpeg(0x80);
  WriteFile(Path("texture.png"), png);
  WriteFile(Path("texture.jpg"), jpeg);
  // A .gltf with its buffer embedded, the image in it or beside it; a GLB with the image in its
  // binary chunk.
  auto gltf = [&](std::string_view factor, std::string_view image, std::string_view mode = "OPAQUE") {
    std::string json = TexturedSquare(factor, image, mode);
    json.replace(json.find("%L%"), 3, "0");
    json.replace(json.find("%U%"), 3, EmbeddedUri(positions));
    json.replace(json.find("%B%"), 3, "36");
    return json;
  };
  auto glb = [&](std::string_view factor, const std::string& picture, std::string_view mime) {
    std::string json = TexturedSquare(factor, R"("bufferView":1,"mimeType":")" + std::string(mime) + "\"");
    json.replace(json.find("%L%"), 3, std::to_string(picture.size()));
    json.replace(json.find("%U%"), 3, "");
    json.replace(json.find("%B%"), 3, std::to_string(36 + picture.size()));
    return MakeGlb(json, positions + picture);
  };
  const std::string pngUri = R"("uri":"data:image/png;base64,)" + EncodeBase64(png) + "\"";
  struct Case {
    const char* name;
    std::string model;
    std::uint32_t color;  // red | green << 8 | blue << 16
    bool transparent = false;
  };
  const Case cases[] = {
      // Red over blue: half of each.
      {"embedded.gltf", gltf("1,1,1,1", pngUri), 0x800080},
      {"beside.gltf", gltf("1,1,1,1", R"("uri":"texture.png")"), 0x800080},
      {"binary.glb", glb("1,1,1,1", png, "image/png"), 0x800080},
      // The factor multiplies the texture's colour.
      {"factor.glb", glb("0.5,1,1,1", png, "image/png"), 0x800040},
      {"grey.glb", glb("1,0.5,0.25,1", jpeg, "image/jpeg"), 0x204080},
      {"jpeg beside.gltf", gltf("1,1,1,1", R"("uri":"texture.jpg")"), 0x808080},
      // Pixels count by their alpha: the clear blue half adds nothing but transparency.
      {"alpha.glb", glb("1,1,1,1", halfClear, "image/png"), 0x0000FF},
      {"blended.gltf", gltf("1,1,1,1", R"("uri":"data:image/png;base64,)" + EncodeBase64(halfClear) + "\"", "BLEND"),
       0x0000FF, true},
      // Pictures that cannot be had leave the factor alone.
      {"missing.gltf", gltf("0,1,0,1", R"("uri":"missing.png")"), 0x00FF00},
      {"garbage.glb", glb("0,1,0,1", "not a picture", "image/png"), 0x00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModelPart> parts;
    ASSERT_EQ(Open(c.name, c.model, parts), "");
    ASSERT_EQ(parts.size(), 1u);
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(double((parts[0].Color() >> shift) & 0xFF), double((c.color >> shift) & 0xFF), 1) << shift;
    }
    EXPECT_EQ(parts[0].transparent, c.transparent);
  }
}

TEST_F(GltfModelTest, ResourcesAreReadOnlyFromTheModelsFolder) {
  TempDir outside = std::move(*TempDir::Create());
  const std::string buffer = SceneBuffer();
  WriteFile(outside.path() + "/outside.bin", buffer);
  ::mkdir(Path("model").c_str(), 0700);
  ::symlink((outside.path() + "/outside.bin").c_str(), Path("model/link.bin").c_str());
  const std::string parent = "../" + outside.path().substr(outside.path().rfind('/') + 1) + "/outside.bin";
  const std::string uris[] = {
      "../../" + outside.path().substr(1) + "/outside.bin",  // from model/ up to the root
      "../" + parent,
      "%2E%2E/" + parent,
      outside.path() + "/outside.bin",
      "file://" + outside.path() + "/outside.bin",
      "http://127.0.0.1/outside.bin",
      "link.bin",
      "missing.bin",
  };
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    const std::string error = Open("model/scene.gltf", SceneJson("\"uri\":\"" + uri + "\","));
    EXPECT_THAT(error, HasSubstr("Unable to create a valid input stream for uri: "));
  }
}

TEST_F(GltfModelTest, MalformedModelsFailWithAReason) {
  const std::string buffer = SceneBuffer();
  const std::string good = SceneJson(EmbeddedUri(buffer));
  const auto changed = [&](std::string_view from, std::string_view to) {
    std::string json = good;
    const std::size_t at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "{\"asset\": {\"version\": \"2.0\"}, \"scenes\": ["},
      {"no version", changed(R"("asset":{"version":"2.0"})", R"("asset":{})")},
      {"buffer shorter than declared", changed(R"("byteLength":80})", R"("byteLength":84})")},
      {"view past the buffer", changed(R"("byteOffset":76,"byteLength":4)", R"("byteOffset":76,"byteLength":8)")},
      {"accessor past its view", changed(R"("count":6,)", R"("count":7,)")},
      {"no such accessor", changed(R"("indices":2,)", R"("indices":12,)")},
      {"no such mesh", changed(R"({"mesh":2})", R"({"mesh":3})")},
      {"no such material", changed(R"("material":2,)", R"("material":3,)")},
      {"short matrix", changed("10,20,30,1]", "10,20,30]")},
      {"short translation", changed("[1,2,3]", "[1,2]")},
      {"child that is no node", changed(R"({"name":"empty"})", R"({"name":"empty","children":[9]})")},
      {"two parents", changed(R"({"name":"empty"})", R"({"name":"empty","children":[2,3]},{"children":[3]})")},
      {"cycle", changed(R"({"name":"empty"})", R"({"name":"empty","children":[1]})")},
      {"short colour", changed("[1,0.5,0,1]", "[1,0.5,0]")},
      {"integer positions", changed(R"("componentType":5126)", R"("componentType":5123)")},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    const std::string error = Open("bad.gltf", json);
    EXPECT_NE(error, "");
    EXPECT_NE(error, "failed without text");
  }
}

// Animations are never drawn: a model whose channel animates through an extension tinygltf does
// not know (no target node) loads with its parts, in either form; a glTF 1.0 model is refused.
TEST_F(GltfModelTest, AnimationsAreLeftOutAndOtherVersionsRefused) {
  const std::string buffer = SceneBuffer();
  const std::string animations =
      R"("animations":[{"channels":[{"sampler":0,"target":{"path":"pointer","extensions":{"KHR_animation_pointer":)"
      R"({"pointer":"/materials/0/pbrMetallicRoughness/baseColorFactor"}}}}],)"
      R"("samplers":[{"input":3,"output":0}]}],"extensionsUsed":["KHR_animation_pointer"],)";
  const auto animated = [&](std::string json) { return json.insert(1, animations); };
  const std::pair<const char*, std::string> forms[] = {
      {"animated.gltf", animated(SceneJson(EmbeddedUri(buffer)))},
      {"animated.glb", MakeGlb(animated(SceneJson("")), buffer)},
  };
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    std::vector<ModelPart> parts;
    ASSERT_EQ(Open(name, bytes, parts), "");
    ExpectSceneParts(parts);
  }

  std::string old = SceneJson(EmbeddedUri(buffer));
  old.replace(old.find(R"("version":"2.0")"), 15, R"("version":"1.0")");
  EXPECT_EQ(Open("old.gltf", old), "glTF 1.0 models are not read, only glTF 2.0");
  old.replace(old.find(R"("version":"1.0")"), 15, R"("version":"3.0")");
  EXPECT_EQ(Open("new.glb", MakeGlb(old, buffer)), "glTF 3.0 models are not read, only glTF 2.0");
}

// Meshes compressed by an extension the reader does not decode are refused by its name, whether
// the model requires it or only a primitive uses Draco; one merely listed as used is no matter.
TEST_F(GltfModelTest, CompressedMeshesAreRefusedWithTheirExtension) {
  const std::string json = SceneJson(EmbeddedUri(SceneBuffer()));
  const auto with = [&](const std::string& members) { return std::string(json).insert(1, members); };
  std::string draco = json;
  const std::size_t primitive = draco.find(R"("attributes":)");
  ASSERT_NE(primitive, std::string::npos);
  draco.insert(primitive, R"("extensions":{"KHR_draco_mesh_compression":{"bufferView":0,"attributes":{}}},)");
  const std::pair<std::string, std::string> cases[] = {
      {with(R"("extensionsRequired":["EXT_meshopt_compression"],"extensionsUsed":["EXT_meshopt_compression"],)"),
       "its meshes are compressed with EXT_meshopt_compression, which this reader does not decode"},
      {with(R"("extensionsRequired":["KHR_draco_mesh_compression"],)"),
       "its meshes are compressed with KHR_draco_mesh_compression, which this reader does not decode"},
      {draco, "its meshes are compressed with KHR_draco_mesh_compression, which this reader does not decode"},
      {with(R"("extensionsUsed":["EXT_meshopt_compression"],)"), ""},
  };
  for (const auto& [model, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(Open("compressed.gltf", model), error);
  }
}

TEST_F(GltfModelTest, BrokenGlbContainersFailWithoutReadingPastTheFile) {
  const std::string glb = MakeGlb(SceneJson(""), SceneBuffer());
  ASSERT_EQ(Open("whole.glb", glb), "");

  // Shortenings of the file, with or without the header's length following them: every length
  // around the header and the binary chunk's header, a sample elsewhere.
  const std::size_t binHeader = 20 + (SceneJson("").size() + 3) / 4 * 4;
  const auto interesting = [&](std::size_t at) {
    return at < 32 || (at + 16 > binHeader && at < binHeader + 16) || at % 61 == 0;
  };
  for (std::size_t length = 0; length < glb.size(); ++length) {
    if (!interesting(length)) continue;
    std::string cut = glb.substr(0, length);
    EXPECT_NE(Open("cut.glb", cut), "") << length;
    if (length >= 12) {
      cut.replace(8, 4, std::string(reinterpret_cast<const char*>(&length), 4));
      EXPECT_NE(Open("cut.glb", cut), "") << length;
    }
  }

  // A binary chunk whose length reaches past the container by its own header's eight bytes.
  std::string binPastEnd = glb;
  const std::uint32_t binLength = static_cast<std::uint32_t>(glb.size() - binHeader);
  std::memcpy(binPastEnd.data() + binHeader, &binLength, 4);
  EXPECT_THAT(Open("bin.glb", binPastEnd), HasSubstr("truncated GLB"));

  std::string version1 = glb;
  version1[4] = 1;
  EXPECT_THAT(Open("v1.glb", version1), HasSubstr("version"));

  // Any single damaged byte loads or fails, and never reads outside the data.
  for (std::size_t at = 0; at < glb.size(); ++at) {
    if (!interesting(at)) continue;
    std::string damaged = glb;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
    std::vector<ModelPart> parts;
    (void)Open("damaged.glb", damaged, parts);
  }
}

// One triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) on node 2 under nodes 0 and 1, each with the
// transform given; the triangle's placed vertices.
std::vector<float> PlacedTriangle(const std::string& root, const std::string& middle, const std::string& leaf) {
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::string buffer(reinterpret_cast<const char*>(positions), sizeof positions);
  const std::string json = R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],
"nodes":[{"children":[1])" +
                           root + R"(},{"children":[2])" + middle + R"(},{"mesh":0)" + leaf +
                           R"(}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"}],
"bufferViews":[{"buffer":0,"byteLength":36}],"buffers":[{)" +
                           EmbeddedUri(buffer) + R"("byteLength":36}]})";
  TempDir folder = std::move(*TempDir::Create());
  WriteFile(folder.path() + "/t.gltf", json);
  tinygltf::Model model;
  std::vector<ModelPart> parts;
  std::string error;
  EXPECT_TRUE(LoadModel(folder.path() + "/t.gltf", ModelFormat::kGltf, model, error) &&
              ReadModelParts(model, parts, error))
      << error;
  return parts.size() == 1 ? parts[0].vertices : std::vector<float>{};
}

TEST(NodeTransforms, EachNodeIsPlacedByItsOwnAndItsParentsTransforms) {
  // A quarter turn about z: (x, y) becomes (-y, x).
  const std::string quarterTurn = R"(,"rotation":[0,0,0.7071067811865476,0.7071067811865476])";
  struct Case {
    const char* name;
    std::string root, middle, leaf;
    std::vector<float> placed;
  };
  const Case cases[] = {
      {"none", "", "", "", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"translation on the root", R"(,"translation":[10,20,30])", "", "", {10, 20, 30, 11, 20, 30, 10, 21, 30}},
      {"scale then rotation then translation on one node",
       "",
       "",
       R"(,"translation":[5,0,0],"scale":[2,3,1])" + quarterTurn,
       {5, 0, 0, 5, 2, 0, 2, 0, 0}},
      {"rotation above a translation", quarterTurn, R"(,"translation":[1,0,0])", "", {0, 1, 0, 0, 2, 0, -1, 1, 0}},
      {"a parent's matrix over a child's scale",
       R"(,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,7,8,9,1])",
       "",
       R"(,"scale":[2,2,2])",
       {7, 8, 9, 9, 8, 9, 7, 10, 9}},
      {"an unnormalised rotation", "", "", R"(,"rotation":[0,0,2,2])", {0, 0, 0, 0, 1, 0, -1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> placed = PlacedTriangle(c.root, c.middle, c.leaf);
    ASSERT_EQ(placed.size(), c.placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) EXPECT_NEAR(placed[i], c.placed[i], 1e-5) << i;
  }
}

TEST(GltfSignature, TopLevelMembersAreFoundInAnyOrder) {
  const std::string longData(5000, 'x');
  const std::pair<std::string, bool> texts[] = {
      {R"({"asset":{"version":"2.0"},"scenes":[]})", true},
      {R"( {"scenes" : [ {"nodes":[0]} ], "asset" : {"generator":"x", "version":"2.0"}} )", true},
      // A byte order mark, and "scenes" behind a long string that holds an escaped quote.
      {"\xEF\xBB\xBF{\"buffers\":[{\"uri\":\"" + longData + "\\\"}]\"}],\"scenes\":[],\"asset\":{\"version\":\"2.0\"}}",
       true},
      {R"({"asset":{"version":"2.0"},"extras":{"scenes":[]}})", false},
      {R"({"asset":{"extras":{"version":1}},"scenes":[]})", false},
      {R"({"asset":"version","scenes":[]})", false},
      {R"({"asset":{"version":"2.0"},"scenes":[)", false},
      {R"({"asset":{"version":"2.0"} "scenes":[]})", false},
      {R"([{"asset":{"version":"2.0"},"scenes":[]}])", false},
      {"", false},
      {"glTF", false},
  };
  for (const auto& [text, model] : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(LooksLikeGltfJson(text), model);
  }
  // The scan stops at its limit.
  const std::string late = R"({"extras":")" + longData + R"(","asset":{"version":"2.0"},"scenes":[]})";
  std::size_t at = 0;
  const ByteSource source = [&](char& c) {
    if (at >= late.size()) return false;
    c = late[at++];
    return true;
  };
  EXPECT_FALSE(LooksLikeGltfJson(source, 1000));
  at = 0;
  EXPECT_TRUE(LooksLikeGltfJson(source, late.size()));
}

TEST(ModelFormat, ExtensionsAreComparedExactly) {
  EXPECT_EQ(ModelFormatOf("/m/a.gltf"), ModelFormat::kGltf);
  EXPECT_EQ(ModelFormatOf("a.b.glb"), ModelFormat::kGlb);
  for (const char* path : {"/m/a.GLB", "/m/a.Gltf", "/m/a.glb.bak", "/m.glb/a", "/m/glb", ""})
    EXPECT_EQ(ModelFormatOf(path), std::nullopt) << path;
}

}  // namespace
}  // namespace kw::gltf
