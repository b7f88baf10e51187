/*
 * Drives the save filter from outside, as an engine would: CreateDocument with an output stream
 * and a descriptor, then pages and blocks made through CreateObject, then CloseDocument. The
 * descriptor's values choose the writer, the pages and the side files, and the tests read the
 * results back from a temporary folder. Other tests give the filter streams that fail or block a
 * side file, to see which call reports the error. The module tests load the built module, register
 * it in a private registry and create the filter by its ProgID.
 */
#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Filters/Vector/KwSave_WebStream/FilterSaveXML.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"
#include "Filters/Vector/KwSave_WebStream/tests/XmlTest.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "KwVersion.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Activation.h"

namespace kw::websave::testing {
namespace {

using kw::testing::CallModuleEntry;
using kw::testing::CatalogEntryKey;
using kw::testing::FakeDataObject;
using kw::testing::RegistryDword;
using kw::testing::RegistryKeyExists;
using kw::testing::RegistryText;

class FilterSaveTest : public TempFolderTest {
 protected:
  // Saves a one-page document through the filter: a 2D block with a line, or a 3D part.
  HRESULT Save(IStream* output, ComPtr<FakeDescriptor> descriptor, bool threeD = false) {
    // A new filter serves each call, so no state passes from one case to the next. The result is
    // that of CreateDocument if it fails, otherwise that of CloseDocument, and write errors may
    // come from either. The steps between use EXPECT, since the ASSERT macros work only in
    // functions that return void.
    ComPtr<CKwFilterSaveXML> filter = MakeComObject<CKwFilterSaveXML>();
    ComPtr<IUnknown> root;
    const HRESULT created = filter->CreateDocument(MakeComObject<FakeDataObject>(output), descriptor, &root);
    if (FAILED(created)) {
      // A failed CreateDocument must leave the root pointer null, so that a caller has nothing to
      // release.
      EXPECT_EQ(root.Get(), nullptr);
      return created;
    }
    ComPtr<IKwSaveStructure> document = root.As<IKwSaveStructure>();
    ComPtr<IUnknown> page;
    EXPECT_EQ(document->CreateObject(KW_CONTAINER, Variant(), descriptor, &page), S_OK);
    ComPtr<IKwSaveStructure> pageObject = page.As<IKwSaveStructure>();
    // The crop must be set before the block is created, because creating a page's first block
    // writes the page header.
    pageObject->PutAttribute(Bstr("CropMaxX"), Variant(100.0));
    ComPtr<IUnknown> block;
    if (threeD) {
      EXPECT_EQ(pageObject->CreateObject(KW_VECTOR_BLOCK_3D, Variant(), descriptor, &block), S_OK);
      ComPtr<IKwSaveVectorData3D> part = block.As<IKwSaveVectorData3D>();
      float triangle[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
      part->StartBlock(Bstr("Part"), Bstr(""), TRUE, FALSE, 0);
      part->AppendPrimitiveF(KW_TRIANGLES, 3, triangle, nullptr);
      part->EndBlock();
      part->EndObject();
    } else {
      EXPECT_EQ(pageObject->CreateObject(KW_VECTOR_BLOCKD, Variant(), descriptor, &block), S_OK);
      ComPtr<IKwSaveVectorDataD> lines = block.As<IKwSaveVectorDataD>();
      lines->AppendLine(0, 0, 10, 10);
      // Each 2D save adds one xdata entry, with or without HaveXDATA in the descriptor;
      // XdataEntriesGoToTheJsonSideFile looks for it in the side file.
      lines->AppendEntityXDATA(1, 0, Bstr("App"), 1000, Bstr("value"));
      lines->EndObject();
    }
    return filter->CloseDocument();
  }

  static ComPtr<FakeDescriptor> Descriptor(Variant saveFormat) {
    ComPtr<FakeDescriptor> descriptor = MakeComObject<FakeDescriptor>();
    descriptor->Set("SaveFormat", std::move(saveFormat));
    return descriptor;
  }
};

TEST_F(FilterSaveTest, TheSaveFormatChoosesTheWriter) {
  struct Case {
    Variant format;
    bool threeD;
    std::string_view start;
  };
  // Only the full format names select a writer. Another text, a number or an empty value falls
  // back to 2D XML, as the last three rows show. The binary signatures are given with a length of
  // 16 because they end in a zero byte, at which a view made from the plain literal would stop.
  const Case cases[] = {
      {Variant("Corvane 2D XML"), false, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d"},
      {Variant("Corvane 2D Binary"), false, std::string_view("KWWEB.STREAM.2D\0", 16)},
      {Variant("Corvane 3D XML"), true, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw3d"},
      {Variant("Corvane 3D Binary"), true, std::string_view("KWWEB.STREAM.3D\0", 16)},
      {Variant("Binary"), false, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d"},
      {Variant(LONG{3}), false, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d"},
      {Variant(), false, "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw2d"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Path("out" + std::to_string(++n));
    ASSERT_EQ(Save(OutputStream(path), Descriptor(c.format), c.threeD), S_OK) << n;
    const std::string output = ReadWholeFile(path);
    EXPECT_TRUE(output.starts_with(c.start)) << n;
    if (output.starts_with("<?xml")) {
      EXPECT_FALSE(ParsedRootName(output).empty()) << n;
    }
  }
  // This looks once after all the cases, so it shows that the side file lies beside the outputs
  // but not which save wrote it.
  EXPECT_TRUE(FileExists(Path("navigator.xml")));
}

TEST_F(FilterSaveTest, XdataEntriesGoToTheJsonSideFile) {
  for (const char* format : {"Corvane 2D Binary", "Corvane 2D XML"}) {
    // Character 11 is the first letter after "Corvane 2D ", so it tells Binary from XML. The JSON
    // file takes the output's name with its capitals, Bin.kw2b giving Bin.json, unlike the names
    // SideFilePath builds.
    const std::string path = Path(format[11] == 'B' ? "Bin.kw2b" : "Xml.kw2d");
    ComPtr<FakeDescriptor> descriptor = Descriptor(Variant(format));
    descriptor->Set("HaveXDATA", Variant(SHORT{1}));
    ASSERT_EQ(Save(OutputStream(path), descriptor), S_OK);
  }
  EXPECT_EQ(ReadWholeFile(Path("Bin.json")),
            "{\n\"xdata\": [\n{\n\"handle\":1, \"app\":\"App\", \"dxf\": 1000, "
            "\"data\":\"value\"\n}\n]\n}\n");
  // Only the 2D binary stream has xdata entries; the other formats keep an empty list.
  EXPECT_EQ(ReadWholeFile(Path("Xml.json")), "{\n\"xdata\": [\n\n]\n}\n");
}

TEST_F(FilterSaveTest, PageModeSelectsByPageAndLayoutName) {
  for (const bool pageMode : {false, true}) {
    ComPtr<FakeDescriptor> descriptor = Descriptor(Variant("Corvane 2D XML"));
    descriptor->Set("PageMode", Variant(LONG{pageMode ? 1 : 0}));
    // The selection is compared without regard to case: "page 2" finds the page with number 2, and
    // "default" finds the layout name that contents have when none is set. With PageMode 0 both
    // values are ignored, and numbered pages under contents are left out, so page 2 appears only
    // when the mode is on.
    descriptor->Set("PageNo", Variant("page 2"));
    descriptor->Set("LayoutNo", Variant("default"));
    // A negative Pages value must not stop the document from being created and closed in either
    // mode.
    descriptor->Set("Pages", Variant(LONG{-5}));
    ComPtr<CKwFilterSaveXML> filter = MakeComObject<CKwFilterSaveXML>();
    const std::string path = Path(pageMode ? "on.kw2d" : "off.kw2d");
    ComPtr<IUnknown> root;
    ASSERT_EQ(filter->CreateDocument(MakeComObject<FakeDataObject>(OutputStream(path)), descriptor, &root), S_OK);
    ComPtr<IUnknown> contents;
    root.As<IKwSaveStructure>()->CreateObject(KW_CONTENTS, Variant(), descriptor, &contents);
    for (LONG number = 1; number <= 3; ++number) {
      ComPtr<IUnknown> page, block;
      contents.As<IKwSaveStructure>()->CreateObject(KW_CONTAINER, Variant(number), descriptor, &page);
      // The NodeID becomes the page name in the output, which is what the searches for <name>
      // below rely on.
      page.As<IKwSaveStructure>()->PutAttribute(Bstr("NodeID"), Variant(number));
      page.As<IKwSaveStructure>()->CreateObject(KW_VECTOR_BLOCK, Variant(), descriptor, &block);
      block.As<IKwSaveVectorData>()->AppendLine(0, 0, number, number);
      block.As<IKwSaveVectorData>()->EndObject();
    }
    ASSERT_EQ(filter->CloseDocument(), S_OK);
    const std::string text = ReadWholeFile(path);
    EXPECT_EQ(text.find("<name>2</name>") != std::string::npos, pageMode);
    EXPECT_EQ(text.find("<name>1</name>"), std::string::npos);
  }
}

TEST_F(FilterSaveTest, FailuresAreReported) {
  // Closing a filter that never created a document counts as success.
  EXPECT_EQ(MakeComObject<CKwFilterSaveXML>()->CloseDocument(), S_OK);
  // A stream that cannot tell its file name is refused just like a missing stream, with E_FAIL.
  EXPECT_EQ(Save(NamelessStream(), Descriptor(Variant("Corvane 2D XML"))), E_FAIL);
  EXPECT_EQ(Save(nullptr, Descriptor(Variant("Corvane 2D XML"))), E_FAIL);
  for (const char* format : {"Corvane 2D XML", "Corvane 2D Binary", "Corvane 3D XML", "Corvane 3D Binary"}) {
    // The third argument picks a 3D part for the 3D formats, so each writer gets a block it can
    // write. Each must pass on the stream's own error code and not a general E_FAIL.
    EXPECT_EQ(Save(FullDiskStream(Path("full.out")), Descriptor(Variant(format)),
                   std::string_view(format).find("3D") != std::string_view::npos),
              STG_E_MEDIUMFULL)
        << format;
  }
}

TEST_F(FilterSaveTest, AMissingNavigatorFileFailsThe3DBlock) {
  std::filesystem::create_directory(Path("navigator.xml"));  // in the way of the side file
  ComPtr<CKwFilterSaveXML> filter = MakeComObject<CKwFilterSaveXML>();
  ComPtr<FakeDescriptor> descriptor = Descriptor(Variant("Corvane 3D Binary"));
  ComPtr<IUnknown> root, page, block;
  ASSERT_EQ(filter->CreateDocument(MakeComObject<FakeDataObject>(OutputStream(Path("m.kw3b"))), descriptor, &root),
            S_OK);
  root.As<IKwSaveStructure>()->CreateObject(KW_CONTAINER, Variant(), descriptor, &page);
  // The document opens normally, and the blocked side file is noticed only when the 3D block is
  // created. The caller then gets a failure and a null block, yet closing the document still
  // succeeds.
  EXPECT_TRUE(FAILED(page.As<IKwSaveStructure>()->CreateObject(KW_VECTOR_BLOCK_3D, Variant(), descriptor, &block)));
  EXPECT_EQ(block.Get(), nullptr);
  EXPECT_EQ(filter->CloseDocument(), S_OK);
}

// Points the registry at a file path in the test's temporary folder, so registration never touches
// the real one. The variable is set after the base SetUp, which prepares the folder, and cleared
// before the base TearDown.
class ModuleTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    setenv("KW_REGISTRY", Path("registry").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KW_REGISTRY");
    TempFolderTest::TearDown();
  }
};

TEST_F(ModuleTest, RegistersTheFourSaveFormatsOfOneClass) {
  ASSERT_EQ(CallModuleEntry(KW_WEBSTREAM_MODULE, "DllRegisterServer"), S_OK);
  struct Entry {
    const char* key;
    const char* format;
    const char* extension;
    DWORD blocks;
    DWORD multiPage;
  };
  // The four entries share one ProgID and differ in format name and extension. The 2D formats
  // register block support 16 and allow several pages, the 3D formats register 32 and a single
  // page.
  const Entry entries[] = {{"KwFilterSaveXML", "Corvane 2D XML", "kw2d", 16, 1},
                           {"KwFilterSaveBinary2D", "Corvane 2D Binary", "kw2b", 16, 1},
                           {"KwFilterSaveXML3D", "Corvane 3D XML", "kw3d", 32, 0},
                           {"KwFilterSaveBinary3D", "Corvane 3D Binary", "kw3b", 32, 0}};
  for (const Entry& e : entries) {
    const std::string key = CatalogEntryKey(e.key);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "ProgID"), "KwSave_WebStream.KwFilterSaveXML");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Group"), "Vector");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "SaveFormat"), e.format);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "SaveExtension"), e.extension);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Version"), KW_VERSION_TEXT);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "StorageType"), 1u);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "BlockSupport"), e.blocks);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "MultiPage"), e.multiPage);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "Setup"), 0u);
    // No "Format" value may exist; the format is stored only under "SaveFormat".
    EXPECT_FALSE(RegistryText(HKEY_LOCAL_MACHINE, key, "Format"));
  }

  // The engine creates the filter by the catalog's ProgID.
  ComPtr<IKwFilterSave> filter;
  ASSERT_EQ(CoCreateInstance("KwSave_WebStream.KwFilterSaveXML", nullptr, CLSCTX_INPROC_SERVER, IID_IKwFilterSave,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  ComPtr<ISupportErrorInfo> errorInfo = filter.As<ISupportErrorInfo>();
  ASSERT_TRUE(errorInfo);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IKwFilterSave), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  // Both pointers refer to an object whose code lives in the module, so they are released before
  // the module is asked to unregister.
  filter = nullptr;
  errorInfo = nullptr;

  ASSERT_EQ(CallModuleEntry(KW_WEBSTREAM_MODULE, "DllUnregisterServer"), S_OK);
  for (const Entry& e : entries) EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, CatalogEntryKey(e.key))) << e.key;
  // Unregistering removes the four entries but leaves the catalog key above them, with its text,
  // in place.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kw::filter::kFilterCatalogKey, ""), "Corvane COM Filters");
}

}  // namespace
}  // namespace kw::websave::testing
