/*
 * Checks the VEC reader by writing small drawings in memory and comparing the calls that reach a
 * recording vector block. VecDrawing builds the bytes, NewFilter makes a reader from its module,
 * and Load and Drawn run it and return the opened document or the block's calls. The cases cover
 * recognition of the header, the effect of the record codes, page attributes, progress and abort,
 * and cut or altered input. The last two tests work in a temporary registry, where the module is
 * registered and a drawing is rendered against a stored picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Vector/KwImport_VEC/KwImportVEC.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeVectorBlock;
using kw::testing::OpenedDocument;
using Calls = std::vector<std::string>;

// A VEC drawing written record by record: x, y, f as 32-bit reals and a 16-bit code.
class VecDrawing {
 public:
  // Starts with the header record, so every drawing has one; the default x lies within the
  // accepted range.
  explicit VecDrawing(float headerX = 300) { Add(headerX, 0, 0, -32000); }

  // The reals are copied in the host's byte order, which must be little-endian to match what the
  // reader expects. The code goes low byte first: -32000 is 0x8300 and becomes 00 83.
  VecDrawing& Add(float x, float y, float f, int code) {
    for (float value : {x, y, f}) {
      BYTE raw[4];
      std::memcpy(raw, &value, 4);
      bytes_.insert(bytes_.end(), raw, raw + 4);
    }
    bytes_.push_back(BYTE(code & 0xFF));
    bytes_.push_back(BYTE((code >> 8) & 0xFF));
    return *this;
  }
  VecDrawing& DefineColor(float index, float red, float green, float blue) {
    return Add(index, 0, 0, -15).Add(red, green, blue, -16);
  }
  VecDrawing& EndColors() { return Add(0, 0, 0, -32766); }
  VecDrawing& Select(float index) { return Add(index, 0, 0, -11); }
  VecDrawing& Move(float x, float y) { return Add(x, y, 0, 0); }
  VecDrawing& Line(float x, float y) { return Add(x, y, 0, 1); }
  // A polyline announcing `announced` points, the point records given, and its end record.
  VecDrawing& Polyline(float announced, const std::vector<std::pair<float, float>>& points) {
    // The closing -52 has no meaning of its own to the reader. It ends the polyline because it is
    // neither a point nor a continuation, and it is consumed in doing so.
    Add(0, 0, announced, -50);
    for (auto [x, y] : points) Move(x, y);
    return Add(0, 0, 0, -52);
  }
  VecDrawing& End() { return Add(0, 0, 0, -32767); }

  const std::vector<BYTE>& File() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// Each call makes a new reader, so colours defined by one drawing cannot reach the next through
// the filter's table.
ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_VEC_MODULE, CLSID_KwImportVEC).As<IKwFilter>();
}

OpenedDocument Load(const std::vector<BYTE>& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// The list ends with "EndObject" when the load completes.
Calls Drawn(const std::vector<BYTE>& file) { return kw::testing::DrawnCalls(NewFilter(), file); }

TEST(VecReader, TheHeaderRecordIdentifiesTheFile) {
  struct Case {
    float x;
    int code;
    HRESULT expected;
  } cases[] = {
      {100.0f, -32000, S_OK},   {519.9f, -32000, S_OK},   {519.95f, -32000, E_FAIL},
      {99.99f, -32000, E_FAIL}, {300.0f, -32001, E_FAIL},
  };
  for (const Case& c : cases) {
    VecDrawing drawing(c.x);
    std::vector<BYTE> file = drawing.End().File();
    // The code is in bytes 12 and 13, after the three reals of the first record. It is patched
    // here because VecDrawing writes -32000 itself.
    file[12] = BYTE(c.code & 0xFF);
    file[13] = BYTE((c.code >> 8) & 0xFF);
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, c.expected) << c.x << " " << c.code;
    if (FAILED(c.expected)) {
      EXPECT_TRUE(opened.document->Children().empty());
    }
  }
  // A header one byte short, 13 bytes, is refused.
  std::vector<BYTE> shortFile = VecDrawing().File();
  shortFile.pop_back();
  EXPECT_EQ(Load(shortFile).openResult, E_FAIL);
}

TEST(VecReader, RecordsBecomeColouredLinesAndPolygons) {
  VecDrawing drawing;
  // 30.9 is truncated to 30. Index 300 is outside the table, so its definition is dropped, and the
  // unknown code -17 does not end the definitions.
  drawing.DefineColor(20, 10, 20, 30.9f).DefineColor(300, 1, 2, 3).Add(7, 0, 0, -17);
  drawing.DefineColor(21, 1, 2, 3).EndColors();  // ends the definitions: the next -15 is not one
  // As drawing records these two have no effect, so entry 22 stays at zero; Select(22) below shows
  // that as 0 0 0.
  drawing.Add(22, 0, 0, -15).Add(9, 9, 9, -16);
  // The second line starts where the first ended, at 325 400.
  drawing.Select(3).Move(1.5f, -2).Line(3.25f, 4).Line(0, 0);
  // 300 and -1 are outside the table and produce no calls.
  drawing.Select(20).Select(21).Select(300).Select(-1).Select(22);
  // The first becomes a polygon of four points. The second has two points and draws nothing.
  drawing.Polyline(4, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}).Polyline(2, {{5, 5}, {6, 6}});
  drawing.Add(0, 0, 3, -50).Move(0, 0).Move(2, 0).Move(1, 1).Select(2);  // the -11 ends it
  // With no points announced, the polyline does not consume the record after it. The line starts
  // at 0 0, where the last line ended, because polyline points do not move the current point. The
  // reader scales in single precision, where 0.29f x 100 rounds to 29; in double precision it
  // would be just under 29 and truncate to 28.
  drawing.Add(0, 0, 0, -50).Add(0, 0, 0, -12).Add(0, 0, 0, -32100).Line(0.01f, 0.29f);
  // Records after the end record are not drawn.
  drawing.End().Line(9, 9);
  EXPECT_EQ(Drawn(drawing.File()), (Calls{
                                       "AppendDrawColor1 0 255 64",
                                       "AppendFillColor1 0 255 64",
                                       "AppendLine 150 -200 325 400",
                                       "AppendLine 325 400 0 0",
                                       "AppendDrawColor1 10 20 30",
                                       "AppendFillColor1 10 20 30",
                                       "AppendDrawColor1 1 2 3",
                                       "AppendFillColor1 1 2 3",
                                       "AppendDrawColor1 0 0 0",
                                       "AppendFillColor1 0 0 0",
                                       "AppendPolygon 4 [0 0 100 0 100 100 0 100] 1",
                                       "AppendPolygon 3 [0 0 200 0 100 100] 1",
                                       "AppendLine 0 0 1 29",
                                       "EndObject",
                                   }));
}

// 200 point records take 2800 bytes, more than the reader's window of 2048, so the points must
// survive a refill. The second polyline announces far more points than follow, and its end record
// must stop it at the same 200.
TEST(VecReader, LongPolylinesKeepEveryPoint) {
  std::vector<std::pair<float, float>> points;
  for (int i = 0; i < 200; ++i) points.emplace_back(float(i), float(i % 3));
  const Calls calls = Drawn(VecDrawing().EndColors().Polyline(200, points).Polyline(1e30f, points).File());
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].rfind("AppendPolygon 200 [0 0 100 100 200 200 300 0 ", 0), 0u);
  // The last point is i = 199: x is 199 x 100, and y is 199 % 3 = 1, scaled to 100.
  EXPECT_NE(calls[0].find(" 19900 100] 1"), std::string::npos);
  EXPECT_EQ(calls[1], calls[0]);
}

TEST(VecReader, BuildsTheDocumentAndMarksTheScale) {
  const OpenedDocument opened = Load(VecDrawing().Move(0, 0).Line(1, 1).End().File());
  ASSERT_EQ(opened.nodeResult, S_OK);
  EXPECT_EQ(kw::GetI4(opened.document->Attribute("DocType")->value, 0), 3);
  EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "Data Design Systems VEC");
  const kw::testing::FakeNode* page = opened.Page();
  ASSERT_NE(page, nullptr);
  // Names and types are compared in the order they were stored; OriginalScaling comes last because
  // it is written after the drawing has been read.
  std::vector<std::pair<std::string, LONG>> attributes;
  for (const auto& [name, value] : page->Attributes().Items()) attributes.emplace_back(name, value.type);
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, LONG>>{
                            {"NodeID", 2}, {"Loaded", 2}, {"Default", 0}, {"DirectionY", 0}, {"OriginalScaling", 2}}));
  EXPECT_EQ(page->Attribute("OriginalScaling")->value.vt, VT_R8);
  EXPECT_EQ(page->Attribute("OriginalScaling")->value.dblVal, 100.0);
  EXPECT_TRUE(kw::GetBool(page->Attribute("Loaded")->value, false));
}

TEST(VecReader, ProgressFiresWhenThePercentageChangesAndCanStopTheLoad) {
  VecDrawing drawing;
  drawing.Move(0, 0);  // a move ends the colour definitions, which pass over other records
  // The header, the move, 297 lines and the end record make 300, so three records go to one
  // percent and no percentage is skipped.
  for (int i = 0; i < 297; ++i) drawing.Line(float(i), 1);
  const std::vector<BYTE> file = drawing.End().File();  // 300 records
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  const ComPtr<IKwFilter> whole = NewFilter();
  ASSERT_NE(kw::testing::AdviseEvents(whole, sink), 0u);
  ASSERT_EQ(kw::testing::OpenAndLoad(whole, FakeDataObject::FromBytes(file)).nodeResult, S_OK);
  // Records read against the records the file holds: from 2 (the move) to 300.
  ASSERT_EQ(sink->progress.size(), 101u);
  for (LONG i = 0; i <= 100; ++i) EXPECT_EQ(sink->progress[std::size_t(i)], i);

  sink->progress.clear();
  // Firings are counted from 0 here, so 2 is the third one.
  sink->abortFromCall = 2;
  const ComPtr<IKwFilter> aborted = NewFilter();
  ASSERT_NE(kw::testing::AdviseEvents(aborted, sink), 0u);
  const OpenedDocument opened = kw::testing::OpenAndLoad(aborted, FakeDataObject::FromBytes(file));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  ASSERT_NE(opened.PageBlock<FakeVectorBlock>(), nullptr);
  // The third firing (2 %) comes after the sixth record: lines 3 to 6 are drawn.
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>()->calls.size(), 4u);
  // The load returns before it sets the scale or completes the page, but what was drawn up to then
  // stays in the block.
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  EXPECT_EQ(opened.Page()->Attribute("OriginalScaling"), nullptr);
}

// A drawing of 14 records, 196 bytes, with a colour definition, two selections, lines and a
// polygon. The polygon has exactly three points on purpose for the truncation test: a cut among
// them draws no polygon, whereas with four points a cut after the third would draw a triangle that
// the whole drawing does not contain.
VecDrawing SmallFixture() {
  VecDrawing drawing;
  drawing.DefineColor(40, 1, 2, 3).Select(40).Move(1, 1).Line(2, 2).Select(4);
  return drawing.Polyline(3, {{0, 0}, {3, 0}, {0, 3}}).Line(5, 5).End();
}

// A drawing cut anywhere draws its whole records in order; a record cut short is not read.
TEST(VecReader, TruncatedDrawingsDrawTheirWholeRecords) {
  const std::vector<BYTE> whole = SmallFixture().File();
  Calls all = Drawn(whole);
  ASSERT_EQ(all.back(), "EndObject");
  // A cut drawing still completes its page and so ends with "EndObject" too. The call is taken off
  // both lists, or the shorter one would not be a prefix of the longer.
  all.pop_back();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const OpenedDocument opened = Load(std::vector<BYTE>(whole.begin(), whole.begin() + size));
    // Below 14 bytes the header record is not whole, so the file is refused on opening. From 14
    // on, even a header alone loads.
    if (size < 14) {
      EXPECT_EQ(opened.openResult, E_FAIL);
      continue;
    }
    ASSERT_EQ(opened.nodeResult, S_OK) << "cut to " << size;
    Calls calls = opened.PageBlock<FakeVectorBlock>()->calls;
    ASSERT_EQ(calls.back(), "EndObject");
    calls.pop_back();
    ASSERT_LE(calls.size(), all.size());
    EXPECT_TRUE(std::equal(calls.begin(), calls.end(), all.begin())) << "cut to " << size;
  }
}

TEST(VecReader, MutatedDrawingsLoadOrFail) {
  kw::testing::ExpectVectorMutationsLoadOrFail(NewFilter, SmallFixture().File(), 1500);
}

using VecModule = kw::testing::TempRegistry;

// The drawing of the reference picture tests/data/plan.vec (see tests/data/README).
VecDrawing Plan() {
  // The border runs from 0 0 to 4 3, the same extent that the reference test passes on with its
  // probes; moving it means changing both.
  VecDrawing drawing;
  // Index 30 lies beyond the 16 default colours, so the probe for it depends on this definition
  // being read.
  drawing.DefineColor(30, 230, 120, 20).EndColors();
  drawing.Select(4).Move(0, 0).Line(4, 0).Line(4, 3).Line(0, 3).Line(0, 0);
  // A rectangle whose middle is at 1.15 1.05, where the probe for colour 30 looks.
  drawing.Select(30).Polyline(4, {{0.5f, 0.5f}, {1.8f, 0.5f}, {1.8f, 1.6f}, {0.5f, 1.6f}});
  drawing.Select(2).Polyline(3, {{2.2f, 0.5f}, {3.6f, 0.5f}, {2.9f, 1.7f}});
  drawing.Select(11).Move(0.5f, 2.5f).Line(3.5f, 2.5f).Move(2, 2).Line(2, 2.9f);
  return drawing.End();
}

TEST_F(VecModule, OpensThroughTheCatalogAndDrawsLikeTheReference) {
  const std::string data = KW_TEST_DATA_DIR;
  // Ties the stored file to Plan(), so that the probes below and the reference picture speak of
  // the same drawing.
  ASSERT_EQ(kw::testing::ReadBytes(data + "/plan.vec"), Plan().File())
      << "tests/data/plan.vec is not what Plan() writes";
  kw::testing::RegisterEngineAndFilter(KW_VEC_MODULE);
  // The reader is given a fresh copy in the temporary folder, not the stored file.
  const std::string file = kw::testing::WriteDocument((root_ / "plan.vec").string(), Plan().File());
  // What Plan() draws where, in its units (the border spans the page, y up), in the colours the
  // file defines (30) or the format's default table gives (2 red, 4 blue, 11 dark green).
  const std::vector<kw::testing::Probe> probes = {
      {"the polygon of colour 30", 1.15, 1.05, {230, 120, 20}},
      {"the triangle of colour 2", 2.9, 0.9, {255, 0, 0}},
      {"the page beside them", 3.5, 2.0, {255, 255, 255}},
      {"the line of colour 11", 1.0, 2.5, {0, 128, 0}, true},
      {"the upright of colour 11", 2.0, 2.7, {0, 128, 0}, true},
      {"the border of colour 4", 2.0, 0.0, {0, 0, 255}, true},
  };
  kw::testing::ExpectKwdocDrawsLikeReference("KwImport_VEC.KwImportVEC", file, {"--width", "401"}, data + "/plan.png",
                                             {0, 0, 4, 3}, probes);
}

TEST_F(VecModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_VEC_MODULE, "KwImport_VEC.KwImportVEC");
}

}  // namespace
