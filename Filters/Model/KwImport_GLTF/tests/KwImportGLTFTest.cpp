/*
 * Tests a glTF import filter on two levels: the reading and block-writing functions called
 * directly, and the filter object created from its built module. Test scenes are generated in
 * code, written to a temporary folder and handed to the filter as fake data objects. The fakes
 * record what reaches the document, its pages and the vector block, and the tests compare those
 * records with exact values. A model saved through the filter is read back with the direct
 * functions, so both levels meet there. The last test registers and unregisters the module and
 * checks the registry values in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Filters/Model/KwImport_GLTF/GltfModel.h"
#include "Filters/Model/KwImport_GLTF/KwImportGLTF.h"
#include "Filters/Model/KwImport_GLTF/tests/TestScene.h"
#include "Interfaces/testing/FakeAttributes.h"
#include "Interfaces/testing/FakeEngine.h"
#include "KwVersion.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/TempFile.h"

namespace kw::gltf {
namespace {

using kw::testing::FakeDataObject;
using kw::testing::FakeNode;
using kw::testing::FakeVectorBlock3D;
using kw::testing::OpenedDocument;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace kw::gltf::testing;

// Writes the generated scene as scene.glb in the given folder and reads it straight back into
// parts, without the filter. ReadModelParts runs only if LoadModel succeeded, and error explains
// whichever step failed. The check is an EXPECT because a fatal ASSERT can't be used in a function
// that returns a value, so after a failure the caller still gets whatever parts were read.
std::vector<ModelPart> SceneParts(const std::string& folder) {
  const std::string path = folder + "/scene.glb";
  WriteFile(path, MakeGlb(SceneJson(""), SceneBuffer()));
  tinygltf::Model model;
  std::vector<ModelPart> parts;
  std::string error;
  EXPECT_TRUE(LoadModel(path, ModelFormat::kGlb, model, error) && ReadModelParts(model, parts, error)) << error;
  return parts;
}

TEST(BlockParts, EachPartIsABlockNamedByItsPositionWithItsColourAndPrimitive) {
  TempDir folder = std::move(*TempDir::Create());
  std::vector<ModelPart> parts = SceneParts(folder.path());
  const ComPtr<FakeVectorBlock3D> block = MakeComObject<FakeVectorBlock3D>();
  ASSERT_EQ(AppendPartsToBlock(block.Get(), parts), S_OK);
  // A part takes four calls, from StartBlock to EndBlock. The last StartBlock argument packs the
  // colour with red in the low byte: 0x996633 gives red 0x33, green 0x66 and blue 0x99, which
  // AppendDrawColor1 receives as 51 102 153. AppendPrimitiveF gets the primitive mode and then the
  // vertex count, with three numbers per vertex, so 6 vertices carry 18 numbers. The last part
  // passes its 4 vertices on unchanged, though they don't divide into triangles.
  EXPECT_THAT(
      block->calls,
      ElementsAre(
          "StartBlock 0 '' -1 0 0x7fff", "AppendDrawColor1 255 127 0",
          "AppendPrimitiveF 4 6 [10 20 30 12 20 30 12 22 30 10 20 30 12 22 30 10 22 30] null",
          "EndBlock",  //
          "StartBlock 1 '' -1 -1 0x996633", "AppendDrawColor1 51 102 153",
          "AppendPrimitiveF 1 4 [10 20 30 12 20 30 12 20 30 12 22 30] null", "EndBlock",
          "StartBlock 2 '' -1 0 0xff0000", "AppendDrawColor1 0 0 255",
          "AppendPrimitiveF 4 12 [1 2 3 2 2 3 2 3 3 2 2 3 1 2 3 2 3 3 2 3 3 1 2 3 2 3 3 1 2 3 1 3 3 2 3 3] null",
          "EndBlock", "StartBlock 3 '' -1 0 0xffffff", "AppendDrawColor1 255 255 255",
          "AppendPrimitiveF 4 3 [1 3 3 2 3 3 2 2 3] null", "EndBlock", "StartBlock 4 '' -1 0 0xffffff",
          "AppendDrawColor1 255 255 255", "AppendPrimitiveF 4 4 [0 0 0 1 0 0 1 1 0 0 1 0] null", "EndBlock"));

  const ComPtr<FakeVectorBlock3D> failing = MakeComObject<FakeVectorBlock3D>();
  // A complete first part would take four calls, so a record of three shows that
  // AppendPartsToBlock gives up inside that part and doesn't go on to the next.
  failing->failAt = 2;
  EXPECT_EQ(AppendPartsToBlock(failing.Get(), parts), E_FAIL);
  EXPECT_EQ(failing->calls.size(), 3u);
}

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_GLTF_MODULE, CLSID_KwImportGLTF).As<IKwFilter>();
}

// GetErrorInfo hands over the calling thread's error object and clears it, so a second call after
// the same failure gives an empty string. Read it once, on the thread that made the failing call.
std::string ErrorDescription() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return {};
  Bstr description;
  info->GetDescription(&description);
  return description.ToUtf8();
}

class GltfFilter : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, std::string_view bytes) {
    const std::string path = folder_.path() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // Uses whatever filter_ holds at the moment, so a test that opens several files puts a new
  // filter there first. The file stays in folder_ afterwards, next to any buffer file it refers
  // to.
  OpenedDocument OpenFile(const std::string& name, std::string_view bytes, bool load = false) {
    return kw::testing::OpenAndLoad(filter_.Get(), FakeDataObject::FromFile(Write(name, bytes)).Get(), load);
  }

  // Declared before filter_ and so destroyed after it: the fixture releases its filter before the
  // folder goes away.
  TempDir folder_ = std::move(*TempDir::Create());
  ComPtr<IKwFilter> filter_ = NewFilter();
};

TEST_F(GltfFilter, OpensEachFormAsA3DDocumentWithItsDefaultPage) {
  const std::string buffer = SceneBuffer();
  // The external form refers to this file by its relative name, so it has to be in the folder
  // before that form is opened.
  Write("scene.bin", buffer);
  const std::pair<const char*, std::string> forms[] = {
      {"embedded.gltf", SceneJson(EmbeddedUri(buffer))},
      {"external.gltf", SceneJson(R"("uri":"scene.bin",)")},
      {"binary.glb", MakeGlb(SceneJson(""), buffer)},
  };
  for (const auto& [name, bytes] : forms) {
    SCOPED_TRACE(name);
    filter_ = NewFilter();
    const OpenedDocument opened = OpenFile(name, bytes);
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    // In these value checks the second getter argument differs from the expected result, so a
    // getter that merely fell back to it would fail the test.
    EXPECT_EQ(GetI4(opened.document->Attribute("DocType")->value, 0), 4);
    EXPECT_EQ(opened.document->Attribute("DocType")->type, 2);
    EXPECT_EQ(GetString(opened.document->Attribute("Format")->value), "Graphics Library Transmission Format");
    EXPECT_EQ(GetI4(opened.Contents()->Attribute("TotalNodes")->value, 0), 1);
    EXPECT_EQ(opened.document->Children()[0].isProtected, VARIANT_TRUE);

    const FakeNode* page = opened.Page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetString(opened.Contents()->Children()[0].index), "Default");
    EXPECT_EQ(GetString(page->Attribute("NodeID")->value), "Default");
    EXPECT_EQ(page->Attribute("NodeID")->type, 2);
    // The file was opened without asking for a load, so the page exists and describes itself but
    // isn't marked as loaded.
    EXPECT_FALSE(GetBool(page->Attribute("Loaded")->value, true));
    EXPECT_EQ(page->Attribute("Loaded")->type, 0);
    EXPECT_TRUE(GetBool(page->Attribute("DirectionY")->value, false));
    EXPECT_EQ(page->Attribute("DirectionY")->type, 0);
    EXPECT_TRUE(GetBool(page->Attribute("Default")->value, false));
    EXPECT_EQ(page->Attribute("Default")->type, 2);
  }

  // Another name makes another page, whose node id is "Default" all the same.
  ComPtr<IDispatch> other;
  // filter_ is still the instance that opened binary.glb in the last pass of the loop.
  ASSERT_EQ(filter_->GetNode(Variant("Other"), FALSE, &other), S_OK);
  ASSERT_TRUE(other);
  EXPECT_EQ(filter_->GetNode(Variant(LONG{1}), FALSE, nullptr), E_FAIL);
}

TEST_F(GltfFilter, TheSignatureDecidesWhichDataIsAModel) {
  const std::string json = SceneJson(EmbeddedUri(SceneBuffer()));
  // Long enough to push the scenes key far from the asset key: in the fourth head 27 characters
  // and 200 spaces come before it, and the data must still be recognised.
  const std::string padding(200, ' ');
  // The accepted JSON heads have an asset with a version and a scenes key at the top level, in
  // either order. A scenes key nested in extras, an asset without a version, a NUL between the
  // keys, empty data and the upper-case GLTF are refused. The NUL case passes an explicit length
  // because the constructor would otherwise stop at the NUL, after 27 characters.
  const std::pair<std::string, HRESULT> heads[] = {
      {"glTF\x02\x00\x00\x00 anything", S_OK},
      {"{\"asset\":{\"version\":\"2.0\"},\"scenes\":[]}", S_OK},  // shorter than the test
      {"{\"scenes\":[], \"asset\": {\"version\": \"2.0\"}}" + padding, S_OK},
      {"{\"asset\":{\"version\":\"2.0\"}," + padding + "\"scenes\":[]}", S_OK},
      {"{\"asset\":{\"version\":\"2.0\"},\"extras\":{\"scenes\":[]}}", E_FAIL},
      {std::string("{\"asset\":{\"version\":\"2.0\"},\0\"scenes\":[]}", 39), E_FAIL},
      {"{\"asset\":{},\"scenes\":[]}", E_FAIL},
      {"", E_FAIL},
      {"GLTF", E_FAIL},
  };
  const ComPtr<FakeNode> document = MakeComObject<FakeNode>(KW_DOCUMENT);
  EXPECT_EQ(filter_->OpenDocument(nullptr, document->AsDocument(), nullptr), E_POINTER);
  EXPECT_EQ(filter_->OpenDocument(FakeDataObject::FromBytes({}).Get(), nullptr, nullptr), E_POINTER);
  for (const auto& [head, expected] : heads) {
    SCOPED_TRACE(head);
    filter_ = NewFilter();
    const std::span<const BYTE> bytes(reinterpret_cast<const BYTE*>(head.data()), head.size());
    const OpenedDocument opened = kw::testing::OpenAndLoad(filter_.Get(), FakeDataObject::FromBytes(bytes).Get(), true);
    EXPECT_EQ(opened.openResult, expected);
    // Refused data must leave the document untouched, with no attributes and no children.
    if (FAILED(expected)) {
      EXPECT_TRUE(opened.document->Attributes().Items().empty());
      EXPECT_TRUE(opened.document->Children().empty());
    } else {
      // A stream without a file name opens, but there is no model file to load.
      EXPECT_EQ(opened.nodeResult, E_FAIL);
      EXPECT_THAT(ErrorDescription(), HasSubstr("no file name"));
    }
  }
}

TEST_F(GltfFilter, AModelWithAnotherExtensionOpensButDoesNotLoad) {
  // These are the same bytes that open as binary.glb; only the file name differs, here in upper
  // case. Opening goes by the content, while loading fails with an error that names the file.
  const OpenedDocument opened = OpenFile("SCENE.GLB", MakeGlb(SceneJson(""), SceneBuffer()), true);
  EXPECT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.nodeResult, E_FAIL);
  EXPECT_THAT(ErrorDescription(), HasSubstr("SCENE.GLB"));
  ASSERT_NE(opened.Page(), nullptr);
  EXPECT_FALSE(GetBool(opened.Page()->Attribute("Loaded")->value, true));
  EXPECT_TRUE(opened.Page()->Children().empty());
}

// The files are opened without a load, so these errors come from OpenDocument itself: for a named
// model file, a matching signature alone isn't enough.
TEST_F(GltfFilter, InvalidModelsFailToOpenWithTheirReason) {
  const std::string buffer = SceneBuffer();
  std::string outOfRange = SceneJson("");
  // The 10 characters replaced are the exact length of the searched text, and only its first
  // occurrence changes. If the generated scene no longer contains that text, find returns npos and
  // replace throws.
  outOfRange.replace(outOfRange.find(R"("count":6,)"), 10, R"("count":600,)");
  std::string cut = MakeGlb(SceneJson(""), buffer);
  // Dropping the last 9 bytes leaves the GLB shorter than the length given in its header.
  cut.resize(cut.size() - 9);
  const std::pair<const char*, std::string> cases[] = {
      {"json.gltf", "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0]}],\"nodes\":"},
      {"range.glb", MakeGlb(outOfRange, buffer)},
      {"cut.glb", cut},
      {"missing.gltf", SceneJson(R"("uri":"missing.bin",)")},
      {"outside.gltf", SceneJson(R"("uri":"../scene.bin",)")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    filter_ = NewFilter();
    const OpenedDocument opened = OpenFile(name, bytes);
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_THAT(ErrorDescription(), HasSubstr("Invalid glTF model"));
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

// Saves the parts through the filter's save interfaces and reads the result with the direct
// functions. The order matters: create the document, create the block from its root, append the
// parts, then close the document before reading the file.
TEST_F(GltfFilter, AModelOpenedAndSavedAgainKeepsItsTriangles) {
  std::vector<ModelPart> parts = SceneParts(folder_.path());
  const std::string output = folder_.path() + "/again.glb";
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnFile(output, STGM_WRITE | STGM_CREATE, &stream), S_OK);
  const ComPtr<IKwFilterSave> save = filter_.As<IKwFilterSave>();
  ASSERT_TRUE(save);
  ComPtr<IUnknown> root;
  ASSERT_EQ(save->CreateDocument(MakeComObject<FakeDataObject>(stream, output).Get(), nullptr, &root), S_OK);
  ComPtr<IUnknown> block;
  ASSERT_EQ(root.As<IKwSaveStructure>()->CreateObject(KW_VECTOR_BLOCK_3D, Variant(), nullptr, &block), S_OK);
  ASSERT_EQ(AppendPartsToBlock(block.As<IKwSaveVectorData3D>().Get(), parts), S_OK);
  ASSERT_EQ(save->CloseDocument(), S_OK);
  // Gives up the test's own reference before the file is read, since a live one could keep the
  // output open for writing.
  stream.Reset();

  tinygltf::Model model;
  std::vector<ModelPart> again;
  std::string error;
  ASSERT_TRUE(LoadModel(output, ModelFormat::kGlb, model, error) && ReadModelParts(model, again, error)) << error;
  // The parts with triangles (the strip's among them) come back in order with their triangles and
  // colours; the lines part has no triangles and is not written.
  ASSERT_EQ(again.size(), 4u);
  // Each pair holds a part's index before and after saving. Index 1, the lines part, is absent, so
  // later parts move down by one.
  for (const auto& [before, after] : {std::pair{0, 0}, {2, 1}, {3, 2}, {4, 3}}) {
    // A triangle takes 9 numbers, and the integer division drops an incomplete one. The last part
    // has 4 vertices, or 12 numbers, and 12 / 9 * 9 keeps 9 of them: one triangle. The comparison
    // below therefore covers only the start of the original list.
    EXPECT_EQ(again[after].vertices.size(), parts[before].vertices.size() / 9 * 9);
    EXPECT_TRUE(std::equal(again[after].vertices.begin(), again[after].vertices.end(), parts[before].vertices.begin()));
    EXPECT_EQ(again[after].Color(), parts[before].Color());
  }
}

using GltfModule = kw::testing::TempRegistry;

TEST_F(GltfModule, RegistersItsCatalogEntryWithTheModuleVersion) {
  using kw::testing::RegistryDword;
  using kw::testing::RegistryText;
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_GLTF_MODULE, "DllRegisterServer"), S_OK);
  const std::string entry = kw::testing::CatalogEntryKey("KwImportGLTF");
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "ProgID"), "KwImport_GLTF.KwImportGLTF");
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "Group"), "Vector3D");
  // The trailing space belongs to the expected value; SaveFormat below is compared without one.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "Format"), "Graphics Library Transmission Format ");
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "Extension"), "*.gltf;*.glb");
  EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, entry, "Setup"), 0u);
  EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, entry, "BlockSupport"), 32u);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "SaveFormat"), "Graphics Library Transmission Format");
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "SaveExtension"), "glb");
  EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, entry, "StorageType"), 1u);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entry, "Version"), KW_VERSION_TEXT);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "KwImport_GLTF.KwImportGLTF\\CLSID", ""), CLSID_KWIMPORTGLTF_TEXT);
  // Unregistering has to remove the whole catalog key, not just its values.
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_GLTF_MODULE, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(kw::testing::RegistryKeyExists(HKEY_LOCAL_MACHINE, entry));
}

}  // namespace
}  // namespace kw::gltf
