#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Filters/Framework/KwColorIndexPalette.h"
#include "Filters/Framework/testing/CatalogValues.h"
#include "Filters/Framework/testing/FakeEngine.h"
#include "Filters/Vector/KwImport_SLD/KwImportSLD.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeNode;
using kw::testing::FakeVectorBlock;
using kw::testing::OpenedDocument;
using Calls = std::vector<std::string>;

// A slide file written record by record, as the format lays it out.
class Slide {
 public:
  explicit Slide(BYTE level = 2) {
    const char text[] = "AutoCAD Slide\r\n\x1a";  // with its terminating zero: 17 bytes
    bytes_.assign(text, text + sizeof text);
    bytes_.insert(bytes_.end(), {0x56, level, 0x00, 0x04, 0x00, 0x03});  // type, level, dots
    bytes_.insert(bytes_.end(), {1, 2, 3, 4, 5, 6, 0x34, 0x12});         // aspect, fill, test
    // Level 1 headers are three bytes longer; these must not be read as records.
    if (level == 1) bytes_.insert(bytes_.end(), {0xFF, 0x01, 0xFC});
  }

  Slide& Bytes(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(BYTE(b));
    return *this;
  }
  Slide& Word(int value) { return Bytes({value & 0xFF, (value >> 8) & 0xFF}); }
  Slide& Vector(int x1, int y1, int x2, int y2) { return Word(x1).Word(y1).Word(x2).Word(y2); }
  Slide& Color(int index) { return Bytes({index, 0xFF}); }
  // A solid fill: its start, one record per vertex and its closing record.
  Slide& Fill(const std::vector<std::pair<int, int>>& vertices) {
    Word(0xFD00).Word(int(vertices.size())).Word(-1);
    for (auto [x, y] : vertices) Word(0xFD00).Word(x).Word(y);
    return Word(0xFD00).Word(0).Word(-1);
  }
  Slide& End() { return Bytes({0x00, 0xFC}); }

  const std::vector<BYTE>& File() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_SLD_MODULE, CLSID_KwImportSLD).As<IKwFilter>();
}

OpenedDocument Load(const std::vector<BYTE>& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// The block's calls of a slide that loads.
Calls Drawn(const Slide& slide) {
  const OpenedDocument opened = Load(slide.File());
  EXPECT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.nodeResult, S_OK);
  const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
  return block ? block->calls : Calls{"(no block)"};
}

TEST(SlideReader, RecordsBecomeLinesColoursAndFills) {
  // The common-endpoint records (dx, 0xFE, dy) show where the last point is.
  const Calls calls = Drawn(Slide()
                                .Bytes({0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00})
                                .Bytes({0x01, 0xFE, 0x02})
                                .Vector(100, 100, 0, 0)
                                .Bytes({0x05, 0xFB, 0xFE, 0x10, 0x03})
                                .Bytes({0xFF, 0xFE, 0x01})
                                .Color(3)
                                .Fill({{0, 0}, {10, 0}, {10, -10}, {0, 10}})
                                .Word(0xFD00).Word(5).Word(7)  // a stray fill vertex
                                .End());
  EXPECT_EQ(calls, (Calls{
                       "AppendLine 16 32 48 64",
                       "AppendLine 16 32 17 34",
                       "AppendLine 100 100 0 0",
                       "AppendLine 105 98 116 103",
                       "AppendLine 105 98 104 99",
                       "AppendDrawColor1 0 255 0",
                       "AppendFillColor1 0 255 0",
                       "AppendPolygon 4 [0 0 10 0 10 -10 0 10] 1",
                       "EndObject",
                   }));
}

TEST(SlideReader, ColoursComeFromTheColourIndexTable) {
  const Calls calls = Drawn(Slide().Color(0).Color(171).Color(255).End());
  for (int index : {0, 171, 255}) {
    const auto& c = kw::filter::ColorIndexPalette[index];
    const std::string rgb =
        std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AppendDrawColor1 " + rgb), calls.end())
        << index;
  }
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2], "AppendDrawColor1 128 128 255");  // index 171
}

TEST(SlideReader, LevelOneRecordsStartThreeBytesLater) {
  EXPECT_EQ(Drawn(Slide(1).Vector(1, 2, 3, 4).End()), (Calls{"AppendLine 1 2 3 4", "EndObject"}));
  EXPECT_EQ(Drawn(Slide(2).Vector(1, 2, 3, 4).End()), (Calls{"AppendLine 1 2 3 4", "EndObject"}));
}

TEST(SlideReader, LargeFillsKeepEveryVertex) {
  std::vector<std::pair<int, int>> vertices;
  for (int i = 0; i < 150; ++i) vertices.emplace_back(i, i % 7);
  const Calls calls = Drawn(Slide().Fill(vertices).End());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("AppendPolygon 150 [0 0 1 1 ", 0), 0u);
  EXPECT_NE(calls[0].find(" 149 2] 1"), std::string::npos);
}

TEST(SlideReader, BuildsTheDocumentAndItsDefaultPage) {
  const OpenedDocument opened = Load(Slide().Vector(0, 0, 1, 1).End().File());
  ASSERT_EQ(opened.nodeResult, S_OK);
  const auto* docType = opened.document->Attribute("DocType");
  EXPECT_EQ(kw::GetI4(docType->value, 0), 3);
  EXPECT_EQ(docType->type, 2);
  EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "AutoCAD Slide");
  EXPECT_EQ(kw::GetI4(opened.Contents()->Attribute("TotalNodes")->value, 0), 1);

  const FakeNode* page = opened.Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(kw::GetString(opened.Contents()->Children()[0].index), "Default");
  EXPECT_EQ(kw::GetString(page->Attribute("NodeID")->value), "Default");
  EXPECT_TRUE(kw::GetBool(page->Attribute("Default")->value, false));
  EXPECT_TRUE(kw::GetBool(page->Attribute("DirectionY")->value, false));
  EXPECT_EQ(page->Attribute("DirectionY")->type, 0);
  EXPECT_TRUE(kw::GetBool(page->Attribute("Loaded")->value, false));
  EXPECT_EQ(page->Attribute("Loaded")->type, 2);
  EXPECT_EQ(page->Children()[0].typeVartype, VT_I2);
  EXPECT_EQ(page->Children()[0].type, KW_VECTOR_BLOCK);
  EXPECT_FALSE(page->Children()[0].isProtected);
}

TEST(SlideReader, NodesAreNamedAndLoadOnce) {
  const ComPtr<IKwFilter> filter = NewFilter();
  OpenedDocument opened = kw::testing::OpenAndLoad(
      filter, FakeDataObject::FromBytes(Slide().Vector(0, 0, 1, 1).End().File()), false);
  ASSERT_EQ(opened.nodeResult, S_OK);
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>(), nullptr);
  EXPECT_EQ(filter->GetNode(Variant(LONG{1}), TRUE, nullptr), E_FAIL);
  ASSERT_EQ(filter->GetNode(Variant(true), TRUE, nullptr), S_OK);
  ASSERT_EQ(filter->GetNode(Variant("Default"), TRUE, nullptr), S_OK);
  EXPECT_EQ(opened.Contents()->Children().size(), 1u);
  EXPECT_EQ(opened.Page()->Children().size(), 1u);
}

TEST(SlideReader, AbortStopsTheRecordsAndLeavesThePageUnloaded) {
  Slide slide;
  for (int i = 0; i < 300; ++i) slide.Vector(i, 0, i, 10);
  slide.End();
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);

  // Progress every 128 records, the bytes read so far against the file size.
  const OpenedDocument whole =
      kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(slide.File()));
  ASSERT_EQ(whole.nodeResult, S_OK);
  ASSERT_EQ(sink->progress.size(), 2u);
  EXPECT_EQ(sink->progress[0], LONG(2048 * 100 / slide.File().size()));  // one buffer read

  const ComPtr<IKwFilter> aborted = NewFilter();
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(aborted, sink), 0u);
  const OpenedDocument opened =
      kw::testing::OpenAndLoad(aborted, FakeDataObject::FromBytes(slide.File()));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->calls.size(), 127u);
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
}

TEST(SlideReader, OtherFilesAreRefused) {
  std::vector<BYTE> other = Slide().End().File();
  std::vector<BYTE> shortHeader(other.begin(), other.begin() + 30);
  other[8] = 'x';  // "AutoCAD xlide"
  for (const std::vector<BYTE>& file : {other, shortHeader}) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

Slide SmallFixture() {
  return Slide().Color(1).Vector(-5, 7, 300, -200).Bytes({0x05, 0xFB, 0xFE, 0x10, 0x03})
      .Bytes({0x80, 0xFE, 0x7F}).Fill({{0, 0}, {4, 0}, {4, 4}}).Color(250).End();
}

TEST(SlideReader, TruncatedSlidesFail) {
  const std::vector<BYTE> whole = SmallFixture().File();
  ASSERT_EQ(Load(whole).nodeResult, S_OK);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const OpenedDocument opened = Load(std::vector<BYTE>(whole.begin(), whole.begin() + size));
    const HRESULT hr = FAILED(opened.openResult) ? opened.openResult : opened.nodeResult;
    EXPECT_EQ(hr, E_FAIL) << "cut to " << size;
    if (const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>()) {
      EXPECT_TRUE(block->calls.empty() || block->calls.back() != "EndObject");
    }
  }
}

TEST(SlideReader, MutatedSlidesLoadOrFailCleanly) {
  std::mt19937 random(7411);
  const std::vector<BYTE> original = SmallFixture().File();
  for (int round = 0; round < 1500; ++round) {
    std::vector<BYTE> file = original;
    const int changes = 1 + int(random() % 4);
    for (int i = 0; i < changes; ++i) file[random() % file.size()] = BYTE(random());
    const OpenedDocument opened = Load(file);
    const HRESULT hr = FAILED(opened.openResult) ? opened.openResult : opened.nodeResult;
    if (FAILED(hr)) {
      EXPECT_EQ(hr, E_FAIL);
    } else {
      ASSERT_NE(opened.PageBlock<FakeVectorBlock>(), nullptr);
      EXPECT_EQ(opened.PageBlock<FakeVectorBlock>()->calls.back(), "EndObject");
    }
  }
}

using SlideModule = kw::testing::TempRegistry;

TEST_F(SlideModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_SLD_MODULE, "KwImport_SLD.KwImportSLD");
}

}  // namespace
