/*
 * Drives GlbSave through its save interfaces and reads back what it leaves on disk: out.glb and
 * the side files out.json and out.id.json. A test opens a document with StartBlock3D, fills one or
 * more parts between Part and EndBlock, and calls Close before looking at any file. ReadBack then
 * parses the GLB twice, once with plain tinygltf and once with the filter's own reader. The
 * fixture's save_, stream_ and output_ are shared by these steps, and a test may start another
 * document on save_ after closing the first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiny_gltf.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Filters/Model/KwImport_GLTF/AccessorReader.h"
#include "Filters/Model/KwImport_GLTF/GlbSave.h"
#include "Filters/Model/KwImport_GLTF/GltfModel.h"
#include "Filters/Model/KwImport_GLTF/ModelParts.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/TempFile.h"

namespace kw::gltf {
namespace {

using kw::testing::FakeDataObject;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// its absence shows up in the caller's comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A save into out.glb in a temporary folder, driven as the engine drives it.
class GlbSaveTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running without a stream.
  void SetUp() override {
    ASSERT_EQ(CreateStreamOnFile(output_, STGM_WRITE | STGM_CREATE, &stream_), S_OK);
    data_ = MakeComObject<FakeDataObject>(stream_, output_);
  }

  // CreateDocument, then the document, contents and page objects down to a 3D block.
  ComPtr<IKwSaveVectorData3D> StartBlock3D() {
    ComPtr<IUnknown> root;
    // These checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(save_.CreateDocument(data_.Get(), nullptr, &root), S_OK);
    ComPtr<IKwSaveStructure> node = root.As<IKwSaveStructure>();
    // Each level is created by the one before it, so `node` always moves to the child just made.
    for (const KW_OBJECT_TYPE type : {KW_DOCUMENT, KW_CONTENTS, KW_CONTAINER}) {
      ComPtr<IUnknown> child;
      EXPECT_EQ(node->CreateObject(type, Variant(), nullptr, &child), S_OK);
      node = child.As<IKwSaveStructure>();
    }
    ComPtr<IUnknown> block;
    EXPECT_EQ(node->CreateObject(KW_VECTOR_BLOCK_3D, Variant(), nullptr, &block), S_OK);
    return block.As<IKwSaveVectorData3D>();
  }

  // Keeps the result of CloseDocument, then gives up the fixture's reference to the stream before
  // the file is read.
  HRESULT Close() {
    const HRESULT hr = save_.CloseDocument();
    stream_.Reset();
    return hr;
  }

  // Returns the model as plain tinygltf sees it, so the tests can look at the stored buffers,
  // views and materials. Call it only after Close.
  tinygltf::Model ReadBack() {
    const std::string glb = ReadText(output_);
    tinygltf::Model model;
    std::string err;
    std::string warn;
    tinygltf::TinyGLTF loader;
    EXPECT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(glb.data()),
                                            static_cast<unsigned int>(glb.size())))
        << err;
    // The loader can report success and still leave an error text.
    EXPECT_EQ(err, "");
    // Every reference and accessor of the file is sound as the filter reads it back.
    tinygltf::Model reread;
    std::vector<ModelPart> parts;
    EXPECT_TRUE(LoadModel(output_, ModelFormat::kGlb, reread, err) && ReadModelParts(reread, parts, err)) << err;
    return model;
  }

  // Starts a part and appends its geometry, but leaves the block open so that the caller can add
  // attributes, colours or more primitives before EndBlock. The colour holds red in its lowest
  // byte: 0x0000FF is red. Counts are passed in vertices, three floats each, and an empty list
  // makes no call at all.
  static void Part(IKwSaveVectorData3D* block, const char* name, bool transparent, LONG color,
                   std::vector<float> triangles, std::vector<float> lines = {}) {
    EXPECT_EQ(block->StartBlock(Bstr(name), Bstr("source"), TRUE, transparent ? TRUE : FALSE, color), S_OK);
    if (!triangles.empty())
      block->AppendPrimitiveF(KW_TRIANGLES, static_cast<LONG>(triangles.size() / 3), triangles.data(), nullptr);
    if (!lines.empty()) block->AppendPrimitiveF(KW_LINES, static_cast<LONG>(lines.size() / 3), lines.data(), nullptr);
  }

  // Must stay the first member: output_ is built from it, and it is destroyed after the stream and
  // the save that work in the folder.
  TempDir folder_ = std::move(*TempDir::Create());
  std::string output_ = folder_.path() + "/out.glb";
  ComPtr<IStream> stream_;
  ComPtr<FakeDataObject> data_;
  GlbSave save_;
};

// A failed read is recorded without stopping the test; the caller then compares whatever was read.
std::vector<float> Positions(const tinygltf::Model& model, int accessor) {
  std::vector<float> xyz;
  std::string error;
  EXPECT_TRUE(ReadPositions(model, accessor, xyz, error)) << error;
  return xyz;
}

std::vector<std::uint32_t> Indices(const tinygltf::Model& model, int accessor) {
  std::vector<std::uint32_t> indices;
  std::string error;
  EXPECT_TRUE(ReadIndices(model, accessor, indices, error)) << error;
  return indices;
}

TEST_F(GlbSaveTest, EachPartWithTrianglesBecomesAMeshWithItsMaterialAndNode) {
  ComPtr<IKwSaveVectorData3D> block = StartBlock3D();
  // A: two whole triangles (the seventh vertex is not used) and one line, in red.
  Part(block.Get(), "A", false, 0x0000FF, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0, 1, 2, 0, 9, 9, 9},
       {0, 0, 0, 0, 0, 5});
  // The value becomes the mesh's name below. Other tests spell the attribute GlobalID and GLOBALID
  // with the same effect, so its case does not count.
  block->AppendBlockAttribute(Bstr("globalid"), Bstr("g-1"));
  ASSERT_EQ(block->EndBlock(), S_OK);
  // B: transparent green; a strip of five vertices as floats and one of four as doubles; the
  // BIM type keeps the colour; double triangles are not taken.
  Part(block.Get(), "B", true, 0x00FF00, {});
  block->AppendBlockBIMType(3);
  // Ignored because of the BIM type set just before: the material below is still green. Part D
  // makes such a call without a BIM type, and there it replaces the colour.
  block->AppendDrawColor1(255, 255, 255);
  std::vector<float> strip = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  block->AppendPrimitiveF(KW_TRIANGLE_STRIP, 5, strip.data(), nullptr);
  std::vector<double> stripD = {0, 1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0};
  block->AppendPrimitiveD(KW_TRIANGLE_STRIP, 4, stripD.data(), nullptr);
  block->AppendPrimitiveD(KW_TRIANGLES, 4, stripD.data(), nullptr);
  std::vector<float> two = {0, 0, 0, 1, 1, 1};
  block->AppendPrimitiveF(KW_TRIANGLE_STRIP, 2, two.data(), nullptr);  // too short: nothing
  ASSERT_EQ(block->EndBlock(), S_OK);
  // C: lines only: nothing at all.
  Part(block.Get(), "C", false, 0, {}, {0, 0, 0, 1, 1, 1});
  ASSERT_EQ(block->EndBlock(), S_OK);
  // D: triangles and lines again, after a colour call: the line material is shared.
  Part(block.Get(), "D", false, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 1, 1});
  block->AppendDrawColor1(0, 0, 255);
  ASSERT_EQ(block->EndBlock(), S_OK);
  ASSERT_EQ(Close(), S_OK);

  const tinygltf::Model model = ReadBack();
  EXPECT_EQ(model.asset.version, "2.0");
  EXPECT_EQ(model.buffers.size(), 1u);
  // A and D give four views each, indices and positions for triangles and for lines; B gives two.
  // C leaves nothing, hence three meshes for four parts.
  EXPECT_EQ(model.bufferViews.size(), 10u);  // 4 with lines, 2 without
  ASSERT_EQ(model.accessors.size(), 10u);
  ASSERT_EQ(model.meshes.size(), 3u);
  ASSERT_EQ(model.scenes.size(), 1u);
  EXPECT_EQ(model.defaultScene, 0);
  EXPECT_THAT(model.scenes[0].nodes, ElementsAre(0, 1, 2));
  // Nodes and meshes are numbered alike, with the skipped part C leaving no gap.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(model.nodes[n].mesh, n);

  const tinygltf::Mesh& a = model.meshes[0];
  EXPECT_EQ(a.name, "g-1");
  ASSERT_EQ(a.primitives.size(), 2u);
  EXPECT_EQ(a.primitives[0].mode, TINYGLTF_MODE_TRIANGLES);
  EXPECT_EQ(a.primitives[1].mode, TINYGLTF_MODE_LINE);
  const tinygltf::Accessor& indices = model.accessors[a.primitives[0].indices];
  EXPECT_EQ(indices.type, TINYGLTF_TYPE_SCALAR);
  EXPECT_EQ(indices.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
  // Only the position accessors carry bounds; the index accessor has none.
  EXPECT_THAT(indices.minValues, IsEmpty());
  EXPECT_EQ(model.bufferViews[indices.bufferView].target, 34963);
  EXPECT_THAT(Indices(model, a.primitives[0].indices), ElementsAre(0, 1, 2, 3, 4, 5));
  const tinygltf::Accessor& positions = model.accessors[a.primitives[0].attributes.at("POSITION")];
  EXPECT_EQ(positions.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
  EXPECT_EQ(model.bufferViews[positions.bufferView].target, 34962);
  EXPECT_THAT(positions.minValues, ElementsAre(0, 0, 0));
  // The bounds cover the six vertices in use; the unused seventh would have raised the maximum to
  // 9, 9, 9.
  EXPECT_THAT(positions.maxValues, ElementsAre(2, 2, 0));
  EXPECT_THAT(Positions(model, a.primitives[1].attributes.at("POSITION")), ElementsAre(0, 0, 0, 0, 0, 5));

  const tinygltf::Material& red = model.materials[a.primitives[0].material];
  EXPECT_THAT(red.pbrMetallicRoughness.baseColorFactor, ElementsAre(1, 0, 0, 1));
  EXPECT_EQ(red.pbrMetallicRoughness.metallicFactor, 0.0);
  EXPECT_EQ(red.pbrMetallicRoughness.roughnessFactor, 0.6);
  EXPECT_TRUE(red.doubleSided);
  EXPECT_EQ(red.alphaMode, "OPAQUE");
  const tinygltf::Material& line = model.materials[a.primitives[1].material];
  EXPECT_THAT(line.pbrMetallicRoughness.baseColorFactor, ElementsAre(0, 0, 0, 1));
  EXPECT_EQ(line.pbrMetallicRoughness.roughnessFactor, 0.2);
  EXPECT_EQ(model.meshes[2].primitives[1].material, a.primitives[1].material);
  // Red, green, blue and the one line material that A and D share.
  EXPECT_EQ(model.materials.size(), 4u);

  // B: the strips in the order (0, 2, 1), (1, 2, 3), (2, 4, 3), then (0, 2, 1), (1, 2, 3).
  const tinygltf::Mesh& b = model.meshes[1];
  EXPECT_EQ(b.name, "");
  // Both strips of the block end up in a single primitive: five vertices give three triangles and
  // four give two, so 15 vertices in all. The strip of two vertices adds none.
  ASSERT_EQ(b.primitives.size(), 1u);
  EXPECT_THAT(Positions(model, b.primitives[0].attributes.at("POSITION")),
              ElementsAreArray<float>({0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 2, 0, 0, 4, 0,
                                       0, 3, 0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0}));
  const tinygltf::Material& green = model.materials[b.primitives[0].material];
  // The transparent flag passed to StartBlock gives the alpha of 0.3 and the blend mode.
  EXPECT_THAT(green.pbrMetallicRoughness.baseColorFactor, ElementsAre(0, 1, 0, 0.3));
  EXPECT_EQ(green.alphaMode, "BLEND");

  // D was started in black, so the blue comes from the colour call made after its geometry.
  EXPECT_THAT(model.materials[model.meshes[2].primitives[0].material].pbrMetallicRoughness.baseColorFactor,
              ElementsAre(0, 0, 1, 1));
}

TEST_F(GlbSaveTest, ASavedModelOpensAgainWithItsTriangles) {
  ComPtr<IKwSaveVectorData3D> block = StartBlock3D();
  // The vertices are compared exactly and in order, so neither saving nor loading may round,
  // reorder or turn them.
  const std::vector<float> triangles = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1.5f, 2, 7, 3, 3, 3, 4, 0, 1};
  Part(block.Get(), "only", false, 0x102030, triangles);
  ASSERT_EQ(block->EndBlock(), S_OK);
  ASSERT_EQ(Close(), S_OK);

  tinygltf::Model model;
  std::string error;
  ASSERT_TRUE(LoadModel(output_, ModelFormat::kGlb, model, error)) << error;
  std::vector<ModelPart> parts;
  ASSERT_TRUE(ReadModelParts(model, parts, error)) << error;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].geometry, PartGeometry::kTriangles);
  EXPECT_EQ(parts[0].vertices, triangles);
  // Red 0x30, green 0x20 and blue 0x10 differ, so swapped channels would show, as would a loss on
  // the way through the material's float factors.
  EXPECT_EQ(parts[0].Color(), 0x102030);
}

TEST_F(GlbSaveTest, SideFilesListAttributesInNameOrderAndTheGlobalIds) {
  ComPtr<IKwSaveVectorData3D> block = StartBlock3D();
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // The quotes and the backslash have to be escaped in the side file.
  Part(block.Get(), "Pump \"P1\" C:\\x", false, 0, triangle);
  block->AppendBlockAttribute(Bstr("Zone"), Bstr("B"));
  block->AppendBlockAttribute(Bstr("Area"), Bstr("12\tm\xc2\xb2"));
  // A repeated name keeps its first value, so the file must still say B.
  block->AppendBlockAttribute(Bstr("Zone"), Bstr("not the first"));
  block->AppendBlockAttribute(Bstr("GlobalID"), Bstr("1AbC"));
  ASSERT_EQ(block->EndBlock(), S_OK);
  Part(block.Get(), "lines only", false, 0, {}, triangle);
  // A part without triangles adds no entry to either side file, not even its identifier.
  block->AppendBlockAttribute(Bstr("GlobalID"), Bstr("never"));
  ASSERT_EQ(block->EndBlock(), S_OK);
  Part(block.Get(), "Second", false, 0, triangle);
  block->AppendBlockBIMType(7);
  block->AppendBlockAttribute(Bstr("GLOBALID"), Bstr("2\"x"));
  ASSERT_EQ(block->EndBlock(), S_OK);
  ASSERT_EQ(Close(), S_OK);

  const std::string attributes = ReadText(folder_.path() + "/out.json");
  // BlockName comes from the name given to StartBlock and is sorted among the attributes, between
  // Area and GlobalID. KwBimType stands before all of them, outside the name order.
  EXPECT_EQ(attributes,
            "{\n\"BlockAttributes\": [\n"
            "{\n\"Area\": \"12\\u0009m\xc2\xb2\",\n\"BlockName\": \"Pump \\\"P1\\\" C:\\\\x\",\n"
            "\"GlobalID\": \"1AbC\",\n\"Zone\": \"B\"\n},\n"
            "{\n\"KwBimType\": \"7\",\n\"BlockName\": \"Second\",\n\"GLOBALID\": \"2\\\"x\"\n}"
            "\n]\n}\n");
  EXPECT_EQ(ReadText(folder_.path() + "/out.id.json"), "{\n\"ID\": [\n\"1AbC\",\n\"2\\\"x\"\n]\n}\n");
  // Parsing the text shows that it is valid JSON and that the escapes give back the name.
  EXPECT_EQ(nlohmann::json::parse(attributes)["BlockAttributes"][0]["BlockName"], "Pump \"P1\" C:\\x");
  // Mesh 1 is "Second", since the lines-only part made no mesh. The name in the GLB holds a plain
  // quote once parsed.
  EXPECT_EQ(ReadBack().meshes[1].name, "2\"x");
}

TEST_F(GlbSaveTest, AnEmptyDocumentIsAGlbWithoutBufferOrScene) {
  // The block is dropped without StartBlock or EndBlock, so the document closes with no part in
  // it.
  StartBlock3D();
  ASSERT_EQ(Close(), S_OK);
  const tinygltf::Model model = ReadBack();
  EXPECT_THAT(model.buffers, IsEmpty());
  EXPECT_THAT(model.scenes, IsEmpty());
  EXPECT_THAT(model.meshes, IsEmpty());
  // The empty line comes from the newline that ends the opening and the one that begins the
  // closing.
  EXPECT_EQ(ReadText(folder_.path() + "/out.json"), "{\n\"BlockAttributes\": [\n\n]\n}\n");
  EXPECT_EQ(ReadText(folder_.path() + "/out.id.json"), "{\n\"ID\": [\n\n]\n}\n");
}

TEST_F(GlbSaveTest, ASideFileThatCannotBeWrittenDoesNotStopTheSave) {
  // A folder under the side file's name makes the write fail, because a file cannot be renamed
  // over a folder.
  ASSERT_EQ(::mkdir((folder_.path() + "/out.json").c_str(), 0700), 0);
  ComPtr<IKwSaveVectorData3D> block = StartBlock3D();
  Part(block.Get(), "A", false, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0});
  ASSERT_EQ(block->EndBlock(), S_OK);
  ASSERT_EQ(Close(), S_OK);
  EXPECT_EQ(ReadBack().meshes.size(), 1u);
  // The other side file is still written; its list is empty because the part has no identifier.
  EXPECT_EQ(ReadText(folder_.path() + "/out.id.json"), "{\n\"ID\": [\n\n]\n}\n");
}

TEST_F(GlbSaveTest, FailuresAreReported) {
  ComPtr<IUnknown> root;
  EXPECT_EQ(save_.CreateDocument(nullptr, nullptr, &root), E_POINTER);
  EXPECT_EQ(save_.CreateDocument(data_.Get(), nullptr, nullptr), E_POINTER);
  // Neither refused CreateDocument left a document open, so there is nothing to close.
  EXPECT_EQ(save_.CloseDocument(), E_UNEXPECTED);

  ComPtr<IStream> memory;
  ASSERT_EQ(CreateMemoryStream(&memory), S_OK);
  // A memory stream and a missing stream are both refused at the start, and root stays null.
  EXPECT_EQ(save_.CreateDocument(MakeComObject<FakeDataObject>(memory).Get(), nullptr, &root), E_FAIL);
  EXPECT_EQ(save_.CreateDocument(MakeComObject<FakeDataObject>(nullptr).Get(), nullptr, &root), E_FAIL);
  EXPECT_FALSE(root);

  // The failures above leave save_ usable for a new document.
  ComPtr<IKwSaveVectorData3D> block = StartBlock3D();
  // A 3D block is the end of the tree: it does not offer the interface that creates children.
  EXPECT_EQ(block.As<IKwSaveStructure>(), nullptr);
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, 3, nullptr, nullptr), E_POINTER);
  // The data is null here too, so this result shows that the count is checked before the pointer.
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, -3, nullptr, nullptr), E_INVALIDARG);
  // Positions that are not finite have no bounds a GLB could hold.
  const float inf = std::numeric_limits<float>::infinity();
  float infinite[] = {0, 0, 0, 1, 0, 0, 0, inf, 0};
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, 3, infinite, nullptr), E_INVALIDARG);
  // Only the fourth vertex holds the NaN, so the check has to reach the last vertex, and the
  // double variant needs it as well.
  double notANumber[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, std::nan(""), 1, 0};
  EXPECT_EQ(block->AppendPrimitiveD(KW_TRIANGLE_STRIP, 4, notANumber, nullptr), E_INVALIDARG);
  // Closing succeeds although the block was never ended, and the refused primitives leave no mesh
  // behind.
  ASSERT_EQ(Close(), S_OK);
  EXPECT_TRUE(ReadBack().meshes.empty());

  // An output stream that refuses writes fails the save.
  ComPtr<IStream> readOnly;
  ASSERT_EQ(CreateStreamOnFile(output_, STGM_READ, &readOnly), S_OK);
  // Opening the document succeeds on the read-only stream; the failure appears only when
  // CloseDocument writes.
  ASSERT_EQ(save_.CreateDocument(MakeComObject<FakeDataObject>(readOnly).Get(), nullptr, &root), S_OK);
  EXPECT_TRUE(FAILED(save_.CloseDocument()));
}

TEST_F(GlbSaveTest, StructureObjectsCreateOnlyStructureAnd3DObjects) {
  ComPtr<IUnknown> root;
  ASSERT_EQ(save_.CreateDocument(data_.Get(), nullptr, &root), S_OK);
  ComPtr<IKwSaveStructure> document = root.As<IKwSaveStructure>();
  ASSERT_TRUE(document);
  // Attributes on structure objects are accepted.
  EXPECT_EQ(document->PutAttribute(Bstr("Any"), Variant(LONG{1})), S_OK);
  // The refused types must also leave the output pointer null.
  for (const KW_OBJECT_TYPE type : {KW_VECTOR_BLOCK, KW_RASTER_BLOCK, KW_VECTOR_BLOCKD, KW_TEXT_BLOCK}) {
    ComPtr<IUnknown> child;
    EXPECT_EQ(document->CreateObject(type, Variant(), nullptr, &child), E_INVALIDARG) << type;
    EXPECT_FALSE(child);
  }
  EXPECT_EQ(document->CreateObject(KW_CONTAINER, Variant(), nullptr, nullptr), E_POINTER);
  // A document without any 3D block can still be ended and closed.
  EXPECT_EQ(document->EndObject(), S_OK);
  EXPECT_EQ(Close(), S_OK);
}

}  // namespace
}  // namespace kw::gltf
