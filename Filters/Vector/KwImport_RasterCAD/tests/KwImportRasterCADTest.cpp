#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Vector/KwImport_FelixCAD/tests/FlxWriter.h"
#include "Filters/Vector/KwImport_RasterCAD/KwImportRasterCAD.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::rastercad::Companions;
using kw::rastercad::Reference;
using kw::testing::FakeDataObject;
using kw::testing::FakeNode;
using kw::testing::OpenedDocument;

TEST(RasterCadReference, TokensAreSeparatedByBlanksAndTabsOnly) {
  struct Case {
    const char* text;
    Reference expected;
  } cases[] = {
      {"REF_v1.1 100 200 2 I\r\n", {100, 200, 2, 'I'}},
      {"GtxRaster(2.5)\t1.5e2\t -3   0.25 metres", {150, -3, 0.25, 'M'}},
      {"REF_v1.1x 1 2 3 i", {1, 2, 3, 'I'}},        // the signature token only starts with it
      {"REF_v1.1 12abc 7,5 0 X", {12, 7, 0, 'X'}},  // numbers as far as they go
      {"REF_v1.1 1\n2 3 I", {1, 3, 0, 0}},          // a line end does not separate
      {"REF_v1.1 100", {100, 0, 0, 0}},
      {"XREF_v1.1 1 2 3 I", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Reference r = kw::rastercad::ParseReference(c.text);
    EXPECT_EQ(r.x, c.expected.x) << c.text;
    EXPECT_EQ(r.y, c.expected.y) << c.text;
    EXPECT_EQ(r.scale, c.expected.scale) << c.text;
    EXPECT_EQ(r.unit, c.expected.unit) << c.text;
  }
}

TEST(RasterCadReference, CompanionsAreNamedAfterTheWorkspace) {
  const std::pair<const char*, Companions> cases[] = {
      {"/work/site.ref", {"/work", "site"}},
      {"/plans.old/a.ref", {"/plans.old", "a"}},  // a dot in a folder is not the name's
      {"/work/site.v2.REF", {"/work", "site"}},
      {"site.ref", {".", "site"}},
      {"/site.ref", {"/", "site"}},
  };
  for (const auto& [path, expected] : cases) {
    const Companions c = kw::rastercad::CompanionsOf(path);
    EXPECT_EQ(c.folder, expected.folder) << path;
    EXPECT_EQ(c.base, expected.base) << path;
  }
}

TEST(RasterCadReference, TheRasterIsPlacedByOriginScaleAndResolution) {
  // X 100, Y 200, S 2 with a drawing scaling by 10 and moving by 5 and 7; 3000 x 2000 pixels at
  // 300 lpi.
  const kw::rastercad::Placement p = kw::rastercad::PlacementOf({100, 200, 2, 'I'}, 10, 5, 7, 3000, 2000, 300, 300);
  EXPECT_EQ(p.x0, 950);
  EXPECT_DOUBLE_EQ(p.y1, 2070 + 2000.0 / 300 * 2 * 10);
  EXPECT_DOUBLE_EQ(p.unitsPerPixel, 1.0 / 15);
  EXPECT_EQ(p.source.left, 0);
  EXPECT_EQ(p.source.right, 2999);
  EXPECT_EQ(p.source.bottom, 1999);
  EXPECT_EQ(p.destination.left, 950);
  EXPECT_EQ(p.destination.top, 2070);
  EXPECT_EQ(p.destination.right, 1150);
  EXPECT_EQ(p.destination.bottom, 2203);
}

// A 24-bit true-colour TGA, top row first: the left two thirds red, the rest blue, a green band
// along the top. It ends with the TGA 2.0 footer, which lets the TGA reader take it under the
// workspace's raster name (.tif).
std::vector<BYTE> Raster(int width = 60, int height = 40) {
  std::vector<BYTE> tga = {
      0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), 24, 0x20};
  const auto pixel = [&tga](BYTE blue, BYTE green, BYTE red) {
    tga.push_back(blue);
    tga.push_back(green);
    tga.push_back(red);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (y < height / 8) {
        pixel(0, 160, 0);
      } else if (x < 2 * width / 3) {
        pixel(0, 0, 220);
      } else {
        pixel(220, 0, 0);
      }
    }
  }
  const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";  // no extension or developer area
  tga.insert(tga.end(), footer, footer + sizeof footer);
  return tga;
}

// The drawing: 100 x 80 drawing units shown at 10 block units each (the view is 1228.8 high and
// 4:3), a frame and a cross on two layers.
std::vector<BYTE> DrawingFile() {
  flx::Drawing drawing;
  drawing.views = {{"*ACTIVE", {0, 0, 1}, 1228.8, 4.0 / 3}};
  drawing.layers = {{"0", 0, 5}, {"marks", 0, 1, 0, 1}};
  drawing.entities = std::vector<flx::Bytes>{
      flx::Entity::Polyline(1, 0, 0, {{{0, 0, 0}}, {{100, 0, 0}}, {{100, 80, 0}}, {{0, 80, 0}}}),
      flx::Entity::Line({0, 0, 0}, {100, 80, 0}, flx::Head{.layer = 1}),
      flx::Entity::Line({0, 80, 0}, {100, 0, 0}, flx::Head{.layer = 1}),
  };
  return drawing.Write();
}

constexpr const char* kReference = "REF_v1.1 20 10 160 I\r\n";

class RasterCadWorkspace : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    const std::string home = std::getenv("KW_HOME");
    for (const char* module : {"KwEngine.so", "KwImport_RasterCAD.so", "KwImport_FelixCAD.so", "KwImport_TGA.so"}) {
      ASSERT_EQ(kw::testing::CallModuleEntry(home + "/" + module, "DllRegisterServer"), S_OK);
    }
    folder_ = (root_ / "work").string();
    std::filesystem::create_directory(folder_);
  }

  void Write(const std::string& name, const std::vector<BYTE>& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(folder_ + "/" + name).parent_path());
    std::ofstream(folder_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void Write(const std::string& name, const std::string& text) const {
    Write(name, std::vector<BYTE>(text.begin(), text.end()));
  }
  // The three files of a workspace.
  void WriteWorkspace(const std::string& base = "site") const {
    Write(base + ".ref", kReference);
    Write(base + ".dwg", DrawingFile());
    Write(base + ".tif", Raster());
  }

  OpenedDocument Open(const std::string& name, bool load = true) const {
    const ComPtr<IKwFilter> filter =
        kw::testing::CreateFromModule(KW_RASTERCAD_MODULE, CLSID_KwImportRasterCAD).As<IKwFilter>();
    return kw::testing::OpenAndLoad(filter, FakeDataObject::FromFile(folder_ + "/" + name), load);
  }

  // The drawing's page under the workspace's page, or null.
  static ComPtr<IKwContainer> DrawingPage(const OpenedDocument& opened) {
    const FakeNode* page = opened.Page();
    if (page == nullptr || page->Children().empty()) return {};
    return page->Children()[0].object.As<IKwContainer>();
  }

  static ComPtr<IDispatch> Attribute(IKwContainer* node, const char* name) {
    Variant value;
    if (node == nullptr || FAILED(node->GetAttribute(kw::Bstr(name), nullptr, &value))) return {};
    return ComPtr<IDispatch>(kw::GetDispatch(value));
  }

  std::string folder_;
};

TEST_F(RasterCadWorkspace, OpensTheDrawingAndTheRasterThroughTheEngine) {
  WriteWorkspace();
  const OpenedDocument opened = Open("site.ref");
  ASSERT_EQ(opened.openResult, S_OK);
  ASSERT_EQ(opened.nodeResult, S_OK);
  std::vector<std::string> names;
  for (const auto& [name, value] : opened.document->Attributes().Items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Format", "DocType"}));
  EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "GTX RasterCAD");
  EXPECT_EQ(kw::GetI4(opened.document->Attribute("DocType")->value, 0), 5);
  EXPECT_EQ(kw::GetI4(opened.Contents()->Attribute("TotalNodes")->value, 0), 1);

  const FakeNode* page = opened.Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(kw::GetString(page->Attribute("NodeID")->value), "Default");
  EXPECT_TRUE(kw::GetBool(page->Attribute("Loaded")->value, false));
  EXPECT_EQ(page->Attribute("Loaded")->type, 0);
  EXPECT_TRUE(kw::GetBool(page->Attribute("DirectionY")->value, false));
  ASSERT_EQ(page->Children().size(), 1u);
  EXPECT_EQ(kw::GetString(page->Children()[0].index), "");
  EXPECT_FALSE(page->Children()[0].isProtected);

  // The drawing's page holds its vector block and the raster's block, placed: pixel (0, 0) at
  // the raster origin (20, 10) raised by the raster's height (40 pixels at 200 lpi, 160 units an
  // inch: 32 units), all at 10 block units a unit.
  const ComPtr<IKwContainer> drawing = DrawingPage(opened);
  ASSERT_TRUE(drawing);
  ComPtr<IDispatch> raster;
  Variant link;
  ASSERT_EQ(drawing->GetChild(Variant(LONG{0}), &link, nullptr, &raster), S_OK);
  ASSERT_TRUE(raster);
  const ComPtr<IKwRasterBlock> block = raster.As<IKwRasterBlock>();
  ASSERT_TRUE(block);
  const ComPtr<IKwDescriptorNative> place = ComPtr<IDispatch>(kw::GetDispatch(link)).As<IKwDescriptorNative>();
  ASSERT_TRUE(place);
  tagRECT source{}, destination{};
  ASSERT_EQ(place->GetClipRect(KW_RECT_SOURCE, &source), S_OK);
  ASSERT_EQ(place->GetClipRect(KW_RECT_DEST, &destination), S_OK);
  EXPECT_EQ((std::vector<LONG>{source.left, source.top, source.right, source.bottom}),
            (std::vector<LONG>{0, 0, 59, 39}));
  EXPECT_EQ((std::vector<LONG>{destination.left, destination.top, destination.right, destination.bottom}),
            (std::vector<LONG>{200, 100, 680, 420}));
  double corners[4] = {0, 0, 60, 40};
  ASSERT_EQ(place->TransformPoints2D_D(KW_MATRIX_NORMAL, 2, corners), S_OK);
  EXPECT_EQ((std::vector<double>(corners, corners + 4)), (std::vector<double>{200, 420, 680, 100}));

  const ComPtr<IKwAttributes> rasterAttributes = raster.As<IKwAttributes>();
  auto text = [&](const char* name) {
    Variant v;
    rasterAttributes->GetAttribute(kw::Bstr(name), nullptr, &v);
    return v;
  };
  EXPECT_EQ(kw::GetString(text("BlockSource")), folder_ + "/site.tif");
  EXPECT_EQ(kw::GetString(text("BlockName")), "site.tif");
  EXPECT_TRUE(kw::GetBool(text("BlockDefState"), false));

  // The drawing's lists are the workspace's; its block references name the raster.
  for (const char* name : {"Layers", "PenTable", "BlockRefs"}) {
    const ComPtr<IDispatch> own = Attribute(drawing.Get(), name);
    ASSERT_TRUE(own) << name;
    EXPECT_EQ(ComPtr<IDispatch>(kw::GetDispatch(page->Attribute(name)->value)).Get(), own.Get()) << name;
    EXPECT_EQ(page->Attribute(name)->type, 2);
  }
  const ComPtr<IKwBlockRefs> refs = Attribute(drawing.Get(), "BlockRefs").As<IKwBlockRefs>();
  LONG count = 0;
  refs->BlockRefCount(&count);
  ASSERT_EQ(count, 1);
  ComPtr<IDispatch> first;
  refs->GetBlockRef(0, &first);
  EXPECT_EQ(first.Get(), raster.Get());
}

TEST_F(RasterCadWorkspace, MissingCompanionsAreLeftOut) {
  Write("alone.ref", kReference);
  Write("drawing.ref", kReference);
  Write("drawing.dwg", DrawingFile());
  Write("raster.ref", kReference);
  Write("raster.tif", Raster());
  Write("broken.ref", kReference);
  Write("broken.dwg", std::string("not a drawing"));
  Write("broken.tif", Raster());
  Write("unscaled.ref", "REF_v1.1 20 10 0 X\n");
  Write("unscaled.dwg", DrawingFile());
  Write("unscaled.tif", Raster());

  struct Case {
    const char* name;
    std::size_t pageChildren;
    std::size_t drawingChildren;
  } cases[] = {
      {"alone.ref", 0, 0},    {"drawing.ref", 1, 1},  // the drawing alone
      {"raster.ref", 0, 0},                           // without a drawing the raster is not placed
      {"broken.ref", 0, 0},                           // a drawing the engine cannot open
      {"unscaled.ref", 0, 0},                         // scale 0 and a unit other than I or M: nothing composed
  };
  for (const Case& c : cases) {
    for (bool load : {true, false}) {
      const OpenedDocument opened = Open(c.name, load);
      ASSERT_EQ(opened.nodeResult, S_OK) << c.name;
      EXPECT_TRUE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, false)) << c.name;
      ASSERT_EQ(opened.Page()->Children().size(), c.pageChildren) << c.name;
      if (c.pageChildren == 0) continue;
      LONG children = 0;
      DrawingPage(opened)->get_ChildCount(&children);
      EXPECT_EQ(std::size_t(children), c.drawingChildren) << c.name;
    }
  }
}

TEST_F(RasterCadWorkspace, CompanionsAreFoundBesideTheWorkspaceOnly) {
  // Found without regard to case, beside a workspace in a folder with a dot in its name.
  Write("plans.old/Case.ref", kReference);
  Write("plans.old/CASE.DWG", DrawingFile());
  Write("plans.old/case.Tif", Raster());
  const OpenedDocument found = Open("plans.old/Case.ref");
  ASSERT_EQ(found.nodeResult, S_OK);
  ASSERT_EQ(found.Page()->Children().size(), 1u);
  LONG children = 0;
  DrawingPage(found)->get_ChildCount(&children);
  EXPECT_EQ(children, 2);

  // A companion that is a link to a file outside the workspace's folder is not opened.
  const std::string outside = (root_ / "outside.dwg").string();
  const std::vector<BYTE> drawing = DrawingFile();
  std::ofstream(outside, std::ios::binary)
      .write(reinterpret_cast<const char*>(drawing.data()), std::streamsize(drawing.size()));
  Write("linked.ref", kReference);
  ASSERT_EQ(symlink(outside.c_str(), (folder_ + "/linked.dwg").c_str()), 0);
  const OpenedDocument linked = Open("linked.ref");
  ASSERT_EQ(linked.nodeResult, S_OK);
  EXPECT_TRUE(linked.Page()->Children().empty());
}

// A companion that leads back to a workspace being opened (the workspace itself, or a companion
// that is a workspace naming itself in turn) is refused with the reason, at once.
TEST_F(RasterCadWorkspace, CompanionsThatLeadBackAreRefusedWithTheReason) {
  Write("self.tif", kReference);  // its raster companion is the workspace
  Write("loop.ref", kReference);  // its drawing companion is a workspace whose drawing it is
  Write("loop.dwg", kReference);
  Write("pair.ref", kReference);  // its raster companion too
  Write("pair.dwg", DrawingFile());
  Write("pair.tif", kReference);
  Write("linked.ref", kReference);  // the raster companion, by another name (named as it resolves)
  ASSERT_EQ(symlink((folder_ + "/linked.ref").c_str(), (folder_ + "/linked.cal").c_str()), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"self.tif", "self.tif"}, {"loop.ref", "loop.dwg"}, {"pair.ref", "pair.tif"}, {"linked.ref", "linked.ref"}};
  for (const auto& [workspace, companion] : cases) {
    SCOPED_TRACE(workspace);
    const OpenedDocument opened = Open(workspace);
    ASSERT_EQ(opened.openResult, S_OK);
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    ComPtr<IErrorInfo> info;
    kw::Bstr text;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(text.ToUtf8(), "The workspace's companion " + folder_ + "/" + companion +
                                 " leads back to a workspace being opened");
  }
  // The workspace itself opens as ever once its companions are its own.
  WriteWorkspace("pair");
  EXPECT_EQ(Open("pair.ref").nodeResult, S_OK);
}

TEST_F(RasterCadWorkspace, OtherAndDamagedReferenceFiles) {
  WriteWorkspace();
  for (const char* text :
       {"REF_v1.2 20 10 160 I", "GtxRaster(2.5)\t20 10 160 I", "REF_v1.1", "ref_v1.1 20 10 160 I", ""}) {
    Write("other.ref", text);
    const OpenedDocument opened = Open("other.ref");
    EXPECT_EQ(opened.openResult, E_FAIL) << text;
    EXPECT_TRUE(opened.document->Attributes().Items().empty()) << text;
  }
  Write("tab.ref", std::string("GtxRaster(2.5) 20\t10\t160\tm"));
  EXPECT_EQ(Open("tab.ref").openResult, S_OK);

  // Cut or changed, a reference file opens or is refused, and its page loads either way.
  const std::string whole = kReference;
  std::mt19937 random(1112);
  for (int round = 0; round < 120; ++round) {
    std::string text = whole.substr(0, std::size_t(round) % (whole.size() + 1));
    if (round >= int(whole.size())) {
      text = whole;
      for (int i = 0; i < 3; ++i) text[random() % text.size()] = char(random());
    }
    Write("site.ref", text);
    const OpenedDocument opened = Open("site.ref");
    if (FAILED(opened.openResult)) {
      EXPECT_EQ(opened.openResult, E_FAIL);
      continue;
    }
    EXPECT_EQ(opened.nodeResult, S_OK) << text;
    EXPECT_TRUE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, false)) << text;
  }
}

using RasterCadModule = kw::testing::TempRegistry;

TEST_F(RasterCadModule, OpensThroughTheCatalogAndDrawsLikeTheReference) {
  const std::string data = KW_TEST_DATA_DIR;
  const std::string reference = kReference;
  const std::vector<BYTE> workspace(reference.begin(), reference.end());
  ASSERT_EQ(kw::testing::ReadBytes(data + "/site.ref"), workspace);
  ASSERT_EQ(kw::testing::ReadBytes(data + "/site.dwg"), DrawingFile())
      << "tests/data/site.dwg is not what DrawingFile() writes";
  ASSERT_EQ(kw::testing::ReadBytes(data + "/site.tif"), Raster()) << "tests/data/site.tif is not what Raster() writes";

  const std::string home = std::getenv("KW_HOME");
  kw::testing::RegisterEngineAndFilter(KW_RASTERCAD_MODULE);
  for (const char* module : {"KwImport_FelixCAD.so", "KwImport_TGA.so"}) {
    ASSERT_EQ(kw::testing::CallModuleEntry(home + "/" + module, "DllRegisterServer"), S_OK);
  }
  const std::string folder = root_.string();
  kw::testing::WriteDocument(folder + "/site.dwg", DrawingFile());
  kw::testing::WriteDocument(folder + "/site.tif", Raster());
  const std::string file = kw::testing::WriteDocument(folder + "/site.ref", workspace);
  EXPECT_NE(kw::testing::KwdocInfo(file).find("DocType = 5\n"), std::string::npos);
  // Where the workspace puts things, in drawing units (the frame spans the page, y up): the
  // 60 x 40 raster at 200 pixels per inch, 160 units an inch, from (20, 10): 48 x 32 units, its
  // top five rows green, then red over its left two thirds and blue over the rest. The cross
  // takes its layer's colour (1 red).
  const std::vector<kw::testing::Probe> probes = {
      {"the raster's red part", 30, 20, {220, 0, 0}},  {"the raster's blue part", 60, 20, {0, 0, 220}},
      {"the raster's green top", 40, 40, {0, 160, 0}}, {"the page beside it", 15, 40, {255, 255, 255}},
      {"the cross", 10, 8, {255, 0, 0}, true},
  };
  kw::testing::ExpectKwdocDrawsLikeReference("KwImport_RasterCAD.KwImportRasterCAD", file, {"--width", "400"},
                                             data + "/site.png", {0, 0, 100, 80}, probes);
}

TEST_F(RasterCadModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_RASTERCAD_MODULE, "KwImport_RasterCAD.KwImportRasterCAD");
}

}  // namespace
