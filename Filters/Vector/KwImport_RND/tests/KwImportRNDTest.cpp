/*
 * Writes rendering slides in memory, loads them through a filter made from the built module and
 * compares what the reader drew with the calls it should have made. RenderSlide appends records
 * after a 128-byte header; Drawn and Load hand its bytes to the filter, and a fake block records
 * each Append call as text. Colored supplies the pair of colour calls that the reader makes before
 * a shape. EveryRecord is the shared sample for the drawing, truncation and mutation tests, so a
 * record added there also needs its calls in the expected list. The last tests go through a
 * temporary registry and compare with a stored slide and picture.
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
#include "Filters/Vector/KwImport_RND/KwImportRND.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeVectorBlock;
using kw::testing::OpenedDocument;
using Calls = std::vector<std::string>;
using Points = std::vector<std::pair<int, int>>;

// A rendering slide written record by record, as the format lays it out.
class RenderSlide {
 public:
  // spans: the header word at 116 (0: records of type 14 are skipped); maximum: the colour
  // maximum at 118.
  explicit RenderSlide(bool spans = true, int maximum = 255, const char* signature = "AutoShade Rendering Slide") {
    // The resize fills the header with zeros, so the bytes not set below read as 0, and the first
    // record starts at byte 128, where the reader begins its records.
    bytes_.resize(128);
    std::memcpy(bytes_.data(), signature, std::strlen(signature));
    bytes_[116] = spans ? 1 : 0;
    bytes_[118] = BYTE(maximum & 0xFF);
    // The maximum is stored as a 16-bit two's complement word, so -255 becomes the bytes 01 FF and
    // the reader gets it back as a negative number.
    bytes_[119] = BYTE((maximum >> 8) & 0xFF);
  }

  RenderSlide& Byte(int value) {
    bytes_.push_back(BYTE(value));
    return *this;
  }
  // Low byte first, and the low 16 bits alone: -2 is written as FE FF, which the reader takes as a
  // signed word again.
  RenderSlide& Word(int value) { return Byte(value & 0xFF).Byte((value >> 8) & 0xFF); }
  RenderSlide& Real(double value) {
    BYTE raw[8];
    // Copies the host's own byte order, so the bytes match the reader's little-endian reads on a
    // little-endian host.
    std::memcpy(raw, &value, 8);
    bytes_.insert(bytes_.end(), raw, raw + 8);
    return *this;
  }
  RenderSlide& Zeros(int count) {
    bytes_.insert(bytes_.end(), std::size_t(count), 0);
    return *this;
  }
  RenderSlide& PointList(const Points& points) {
    for (auto [x, y] : points) Word(x).Word(y);
    return *this;
  }

  RenderSlide& Color(int index, int red, int green, int blue) {
    return Byte(8).Word(index).Word(red).Word(green).Word(blue);
  }
  RenderSlide& Polyline(int index, const Points& points) {
    // 0x7777 stands in the words the reader skips. Taken for a colour index it would be outside
    // the table, and taken for a point count it would run past the data, so a misplaced field
    // shows up in the drawn calls.
    return Byte(10).Word(0x7777).Word(index).Word(0x7777).Word(int(points.size())).PointList(points);
  }
  RenderSlide& Shaded(double red, double green, double blue, double factor, const Points& points) {
    // The word and the three leading reals are the 2 + 24 bytes the reader skips; red, green, blue
    // and factor follow. After the points come 8 further bytes for each point, which the reader
    // also skips and which must be present for the record to count as whole.
    Byte(13).Word(0x7777).Real(1).Real(2).Real(3).Real(red).Real(green).Real(blue).Real(factor);
    return Word(int(points.size())).PointList(points).Zeros(8 * int(points.size()));
  }
  RenderSlide& Span(int x, int y, int length, int index) {
    // The index is a single byte here, where the polyline record has a word.
    return Byte(14).Word(x).Word(y).Word(length).Word(0x7777).Byte(index);
  }
  // The form of record 14 that the header's word at 116 = 0 selects: read over.
  RenderSlide& SkippedSpan(const std::vector<int>& carried) {
    // The count tells the reader how many carried bytes to pass over, so it must equal the number
    // written after it.
    Byte(14).Zeros(6).Word(int(carried.size()));
    for (int b : carried) Byte(b);
    return *this;
  }
  RenderSlide& Skipped12() { return Byte(12).Zeros(50); }

  const std::vector<BYTE>& File() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_RND_MODULE, CLSID_KwImportRND).As<IKwFilter>();
}

OpenedDocument Load(const std::vector<BYTE>& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

Calls Drawn(const std::vector<BYTE>& file) { return kw::testing::DrawnCalls(NewFilter(), file); }

Calls Colored(const std::string& rgb, const Calls& drawing) {
  // The reader sets the draw and the fill colour for each shape, even for a point or a line.
  Calls calls = {"AppendDrawColor1 " + rgb, "AppendFillColor1 " + rgb};
  calls.insert(calls.end(), drawing.begin(), drawing.end());
  return calls;
}

// One record of each kind the reader draws or reads over.
RenderSlide EveryRecord() {
  // With a maximum of 1000, colour 3 becomes 255 127 0, since 500 * 255 / 1000 is 127.5 and is cut
  // to 127. Index 300 lies beyond the 256 entries and is read without being stored.
  RenderSlide slide(true, 1000);
  slide.Color(3, 1000, 500, 0).Color(300, 1000, 1000, 1000);  // the second is out of the table
  slide.Polyline(3, {{5, 6}}).Polyline(3, {{1, 2}, {-3, -4}}).Polyline(3, {});
  slide.Polyline(3, {{0, 0}, {10, 0}, {10, 10}}).Polyline(400, {{7, 7}, {8, 8}});
  slide.Skipped12().Byte(99);  // an unknown type is its own byte
  slide.Shaded(1.0, 0.5, 0.25, 0.5, {{1, 1}}).Shaded(1, 1, 1, 1, {{0, 0}, {4, 4}});
  slide.Shaded(0.2, 0.4, 0.6, 1.0, {{0, 0}, {4, 0}, {0, 4}}).Shaded(0, 0, 0, 1, {});
  // 2.0 * 255 is 510, whose low byte is 254; -0.1 * 255 is -25.5, cut to -25, whose low byte is
  // 231. For 1e300 the test expects 255.
  slide.Shaded(2.0, -0.1, 1e300, 1.0, {{9, 9}});  // components past a byte keep their low bits
  // The second span uses index 200, which is inside the table but was not set, so it draws in
  // black.
  return slide.Span(-2, 30, 12, 3).Span(0, 0, 1, 200);
}

TEST(RenderSlideReader, RecordsBecomePointsLinesPolygonsAndSpans) {
  // The empty polyline adds nothing here, not even its colours, while the empty shaded polygon
  // adds its colours and a polygon of no points.
  Calls expected;
  auto add = [&](const Calls& calls) { expected.insert(expected.end(), calls.begin(), calls.end()); };
  add(Colored("255 127 0", {"AppendPoint 5 6"}));
  add(Colored("255 127 0", {"AppendLine 1 2 -3 -4"}));
  add(Colored("255 127 0", {"AppendPolygon 3 [0 0 10 0 10 10] 1"}));
  add(Colored("0 0 0", {"AppendLine 7 7 8 8"}));
  // Each component is multiplied by the factor 0.5 and by 255, then cut: 127.5, 63.75 and 31.875
  // give 127, 63 and 31.
  add(Colored("127 63 31", {"AppendPoint 1 1"}));
  add(Colored("255 255 255", {"AppendLine 0 0 4 4"}));
  add(Colored("51 102 153", {"AppendPolygon 3 [0 0 4 0 0 4] 1"}));
  add(Colored("0 0 0", {"AppendPolygon 0 [] 1"}));
  add(Colored("254 231 255", {"AppendPoint 9 9"}));
  // The span at -2, 30 of length 12 covers x from -2 to 10 and is one unit high, from y 30 to 31.
  add(Colored("255 127 0", {"AppendRectangle -2 30 10 31 1"}));
  add(Colored("0 0 0", {"AppendRectangle 0 0 1 1 1"}));
  expected.push_back("EndObject");
  EXPECT_EQ(Drawn(EveryRecord().File()), expected);
}

TEST(RenderSlideReader, ColourComponentsScaleByTheHeadersMaximum) {
  struct Case {
    int maximum;
    int component;
    std::string rgb;
  } cases[] = {
      {255, 200, "200 200 200"}, {1000, 1000, "255 255 255"}, {1000, 500, "127 127 127"},
      {0, 77, "77 77 77"},       {-255, 1, "255 255 255"},    {255, 300, "44 44 44"},
  };
  // The edge cases are a maximum of 0, which leaves 77 as it is; a maximum of -255, where 1 * 255
  // / -255 is -1 and its low byte 255; and 300 out of 255, whose low byte is 44.
  for (const Case& c : cases) {
    RenderSlide slide(true, c.maximum);
    slide.Color(9, c.component, c.component, c.component).Polyline(9, {{0, 0}});
    EXPECT_EQ(Drawn(slide.File()), Colored(c.rgb, {"AppendPoint 0 0", "EndObject"})) << c.maximum << " " << c.component;
  }
}

TEST(RenderSlideReader, SpanRecordsAreReadOverWhenTheHeaderSaysSo) {
  RenderSlide slide(false);
  // The carried bytes 10 and 8 are also the types of a polyline and a colour record. Were they not
  // skipped, the reader would take them for records and lose its place before the line.
  slide.SkippedSpan({10, 8, 1}).Polyline(0, {{1, 1}, {2, 2}}).SkippedSpan({});
  EXPECT_EQ(Drawn(slide.File()), Colored("0 0 0", {"AppendLine 1 1 2 2", "EndObject"}));
}

TEST(RenderSlideReader, ManyPointsAreKept) {
  Points points;
  // The points of one record take 2000 bytes, so the second record straddles the reader's
  // 2048-byte buffer.
  for (int i = 0; i < 500; ++i) points.emplace_back(i, -i);
  const Calls calls = Drawn(RenderSlide().Polyline(0, points).Shaded(0, 0, 0, 0, points).File());
  // Two shapes of two colour calls and one polygon each, plus EndObject, make 7; the polygons are
  // at 2 and 5.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2].rfind("AppendPolygon 500 [0 0 1 -1 ", 0), 0u);
  EXPECT_EQ(calls[5], calls[2]);
}

TEST(RenderSlideReader, BuildsTheDocumentAndItsDefaultPage) {
  const OpenedDocument opened = Load(RenderSlide().Polyline(0, {{0, 0}}).File());
  ASSERT_EQ(opened.nodeResult, S_OK);
  EXPECT_EQ(kw::GetI4(opened.document->Attribute("DocType")->value, 0), 3);
  EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "AutoShade Render");
  EXPECT_EQ(kw::GetI4(opened.Contents()->Attribute("TotalNodes")->value, 0), 1);
  const kw::testing::FakeNode* page = opened.Page();
  ASSERT_NE(page, nullptr);
  std::vector<std::pair<std::string, LONG>> attributes;
  for (const auto& [name, value] : page->Attributes().Items()) attributes.emplace_back(name, value.type);
  // The attributes are compared as an ordered list, so an extra, missing or moved one fails the
  // test.
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, LONG>>{
                            {"NodeID", 2}, {"Loaded", 2}, {"Default", 0}, {"DirectionY", 0}}));
  EXPECT_EQ(kw::GetString(page->Attribute("NodeID")->value), "Default");
  EXPECT_TRUE(kw::GetBool(page->Attribute("Loaded")->value, false));
  EXPECT_EQ(page->Children()[0].type, KW_VECTOR_BLOCK);
}

TEST(RenderSlideReader, OtherFilesAreRefused) {
  const std::vector<BYTE> capitals = RenderSlide(true, 255, "AUTOSHADE RENDERING SLIDE").File();
  EXPECT_EQ(Load(capitals).openResult, S_OK);
  const std::vector<BYTE> other = RenderSlide(true, 255, "AutoShade Rendering Slida").File();
  // 24 bytes is one short of the 25-byte signature, so the signature cannot be read whole.
  const std::vector<BYTE> shortFile(capitals.begin(), capitals.begin() + 24);
  for (const std::vector<BYTE>& file : {other, shortFile}) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    // The signature is checked before the document is touched, so a refused file leaves no
    // attributes or children behind.
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

TEST(RenderSlideReader, AbortStopsAfterTheRecordInHand) {
  RenderSlide slide;
  // Each record takes 17 bytes, 9 before the points and 8 of points, so the records are 6800 bytes
  // and the file 6928.
  for (int i = 0; i < 400; ++i) slide.Polyline(1, {{i, 0}, {i, 10}});
  const std::vector<BYTE>& file = slide.File();
  ASSERT_GT(file.size(), 128u + 2048u);

  // Progress per buffer read: the records' bytes fetched against the file size.
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  const ComPtr<IKwFilter> whole = NewFilter();
  ASSERT_NE(kw::testing::AdviseEvents(whole, sink), 0u);
  ASSERT_EQ(kw::testing::OpenAndLoad(whole, FakeDataObject::FromBytes(file)).nodeResult, S_OK);
  std::vector<LONG> expected;
  // The buffers end at 2048, 4096, 6144 and 6800 bytes, which gives 29, 59, 88 and 98 percent. The
  // last stays below 100 because the header is part of the file size but is not fetched through
  // the reader's buffer.
  for (std::size_t fetched = 2048; fetched < file.size() - 128 + 2048; fetched += 2048) {
    expected.push_back(LONG(std::min(fetched, file.size() - 128) * 100 / file.size()));
  }
  EXPECT_EQ(sink->progress, expected);

  sink->progress.clear();
  // The sink asks to stop at its first progress event, which comes with the first buffer, while
  // the first record's type byte is being read.
  sink->abortFromCall = 0;
  const ComPtr<IKwFilter> aborted = NewFilter();
  ASSERT_NE(kw::testing::AdviseEvents(aborted, sink), 0u);
  const OpenedDocument opened = kw::testing::OpenAndLoad(aborted, FakeDataObject::FromBytes(file));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  ASSERT_NE(opened.PageBlock<FakeVectorBlock>(), nullptr);
  // The reader looks for an abort between records, so the first line is still drawn whole.
  // EndObject is missing because loading returns before the page is ended.
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>()->calls, Colored("0 0 0", {"AppendLine 0 0 0 10"}));
  // The fallback is true, so a missing attribute would fail here as well.
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
}

// A slide cut anywhere opens and draws the records that are whole, in order, and nothing more.
TEST(RenderSlideReader, TruncatedSlidesDrawTheirWholeRecords) {
  const std::vector<BYTE> whole = EveryRecord().File();
  Calls all = Drawn(whole);
  ASSERT_EQ(all.back(), "EndObject");
  // A cut slide also finishes with EndObject, only earlier, so it is taken off both lists before
  // one is compared as the beginning of the other.
  all.pop_back();
  // 25 bytes are just enough for the signature. Up to 127 the header is incomplete and the slide
  // opens with nothing drawn.
  for (std::size_t size = 25; size < whole.size(); ++size) {
    const OpenedDocument opened = Load(std::vector<BYTE>(whole.begin(), whole.begin() + size));
    ASSERT_EQ(opened.nodeResult, S_OK) << "cut to " << size;
    Calls calls = opened.PageBlock<FakeVectorBlock>()->calls;
    ASSERT_EQ(calls.back(), "EndObject") << "cut to " << size;
    calls.pop_back();
    // Must hold before std::equal below, which reads as many elements from all as calls has.
    ASSERT_LE(calls.size(), all.size());
    EXPECT_TRUE(std::equal(calls.begin(), calls.end(), all.begin())) << "cut to " << size;
  }
}

TEST(RenderSlideReader, MutatedSlidesLoadOrFail) {
  kw::testing::ExpectVectorMutationsLoadOrFail(NewFilter, EveryRecord().File(), 1500);
}

using RenderSlideModule = kw::testing::TempRegistry;

// The slide of the reference picture tests/data/shapes.rnd (see tests/data/README).
RenderSlide Shapes() {
  // These bytes must stay equal to the stored shapes.rnd, so a change here needs a new slide and a
  // new reference picture.
  RenderSlide slide(true, 255);
  slide.Color(1, 200, 30, 30).Color(2, 30, 30, 200).Color(3, 20, 150, 20);
  slide.Polyline(1, {{0, 0}, {400, 0}}).Polyline(1, {{400, 0}, {400, 300}});
  slide.Polyline(1, {{400, 300}, {0, 300}}).Polyline(1, {{0, 300}, {0, 0}});
  slide.Shaded(1.0, 0.8, 0.2, 0.9, {{40, 40}, {180, 40}, {110, 160}});
  slide.Polyline(2, {{220, 40}, {360, 40}, {360, 140}, {220, 140}});
  // 40 spans, one unit high and two apart, each starting one unit further right than the last: x
  // runs from 40 to 79.
  for (int y = 180; y < 260; y += 2) slide.Span(40 + (y - 180) / 2, y, 120, 3);
  return slide.Polyline(2, {{200, 280}, {380, 180}}).Polyline(1, {{390, 290}});
}

TEST_F(RenderSlideModule, OpensThroughTheCatalogAndDrawsLikeTheReference) {
  const std::string data = KW_TEST_DATA_DIR;
  ASSERT_EQ(kw::testing::ReadBytes(data + "/shapes.rnd"), Shapes().File())
      << "tests/data/shapes.rnd is not what Shapes() writes";
  kw::testing::RegisterEngineAndFilter(KW_RND_MODULE);
  const std::string file = kw::testing::WriteDocument((root_ / "shapes.rnd").string(), Shapes().File());
  // What Shapes() draws where (the border spans the page, y up), in the table's colours (colour
  // maximum 255) and the shaded polygon's own: (1.0, 0.8, 0.2) at 0.9, truncated.
  const std::vector<kw::testing::Probe> probes = {
      {"the shaded triangle", 110, 80, {229, 183, 45}},
      {"the box of colour 2", 290, 90, {30, 30, 200}},
      {"the page beside them", 300, 170, {255, 255, 255}},
      {"the first span, colour 3", 100, 180.5, {20, 150, 20}, true},
      {"the border of colour 1", 200, 0, {200, 30, 30}, true},
      {"the line of colour 2", 290, 230, {30, 30, 200}, true},
  };
  // The triangle's expected colour is 229 183 45, from 229.5, 183.6 and 45.9 cut to whole numbers.
  // The probe at y 180.5 lies in the middle of the first span, which covers 180 to 181.
  kw::testing::ExpectKwdocDrawsLikeReference("KwImport_RND.KwImportRND", file, {"--width", "401"}, data + "/shapes.png",
                                             {0, 0, 400, 300}, probes);
}

TEST_F(RenderSlideModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_RND_MODULE, "KwImport_RND.KwImportRND");
}

}  // namespace
