/*
 * Checks the slide reader from the bytes of a file to the calls its vector block receives. A
 * builder appends a header and records to a byte vector; helpers hand those bytes to a new filter
 * and return what the fake block recorded, one string per call, so that many tests compare lists
 * of strings. Others look at node attributes, repeated loading, progress and abort, and at
 * refused, truncated and mutated files. The tests on the temporary registry use the module as
 * installed: they run the kwdoc program on slide files and check its output, exit status and
 * rendered pixels.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Filters/Framework/KwColorIndexPalette.h"
#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/Tools.h"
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
  // A slide of a screen `highX` by `highY` dots whose width over height is `aspect` (by default
  // 1024 by 768 square dots).
  explicit Slide(BYTE level = 2, int highX = 1024, int highY = 768, double aspect = 4.0 / 3) {
    const char text[] = "AutoCAD Slide\r\n\x1a";  // with its terminating zero: 17 bytes
    // sizeof counts the terminating zero, which puts the type at offset 17 and the level at offset
    // 18, where OpenDrawing reads it.
    bytes_.assign(text, text + sizeof text);
    Bytes({0x56, level});  // type, level
    // The highest dot numbers go to offsets 19 and 21, so the ratio that follows starts at offset
    // 23 in both levels.
    Word(highX).Word(highY);
    if (level == 1) {
      // The aspect ratio as a double, the hardware fill word and a filler byte.
      const auto bits = std::bit_cast<std::uint64_t>(aspect);
      // Least significant byte first, the order in which ScreenAspect puts the double together
      // again.
      for (int i = 0; i < 8; ++i) Bytes({int(bits >> (8 * i)) & 0xFF});
      // The last three bytes lie where a level 2 slide's records start: they are no records.
      Bytes({0xFF, 0x01, 0xFC});
    } else {
      // The default 4:3 becomes 13333333, or 0x00CB7355, written as the words 0x7355 and 0x00CB.
      // Divided by ten million again it is a hair under 4/3, which the reader's tolerance for
      // square dots absorbs.
      const auto scaled = static_cast<std::uint32_t>(std::lround(aspect * 1e7));
      Word(int(scaled & 0xFFFF)).Word(int(scaled >> 16));
      // These four bytes fill the header up to 31 bytes, where the records of a level 2 slide
      // start.
      Bytes({5, 6, 0x34, 0x12});  // hardware fill, test number
    }
  }

  // Keeps the low eight bits of each value, so a signed offset can be given either as -2 or as
  // 0xFE. Returning the slide lets records be chained.
  Slide& Bytes(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(BYTE(b));
    return *this;
  }
  // Low byte first; a negative value comes out in two's complement, -1 as FF FF. For a record's
  // first word this puts the kind, its high byte, second in the file.
  Slide& Word(int value) { return Bytes({value & 0xFF, (value >> 8) & 0xFF}); }
  // x1 is also the record's first word, whose high byte the reader takes as the kind: 100 is
  // 0x0064, kind 0, hence a vector. Values from -1280 to -1 have the high bytes 0xFB to 0xFF and
  // select other kinds.
  Slide& Vector(int x1, int y1, int x2, int y2) { return Word(x1).Word(y1).Word(x2).Word(y2); }
  Slide& Color(int index) { return Bytes({index, 0xFF}); }
  // A solid fill: its start, one record per vertex and its closing record.
  Slide& Fill(const std::vector<std::pair<int, int>>& vertices) {
    // The vertex count stands where a vertex has its x, and the negative y marks the start of a
    // fill.
    Word(0xFD00).Word(int(vertices.size())).Word(-1);
    for (auto [x, y] : vertices) Word(0xFD00).Word(x).Word(y);
    // With a count of 0 the reader passes over this record although its y is negative.
    return Word(0xFD00).Word(0).Word(-1);
  }
  Slide& End() { return Bytes({0x00, 0xFC}); }

  // The reference points into the slide, so the slide must outlive its use.
  const std::vector<BYTE>& File() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_SLD_MODULE, CLSID_KwImportSLD).As<IKwFilter>();
}

// Opens the bytes with a new filter and loads the page, so no state carries over from one slide to
// the next.
OpenedDocument Load(const std::vector<BYTE>& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// The block's calls of a slide that loads.
Calls Drawn(const Slide& slide) {
  // The results are checked with EXPECT because a fatal ASSERT cannot be used in a function that
  // returns a value.
  const OpenedDocument opened = Load(slide.File());
  EXPECT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.nodeResult, S_OK);
  const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
  // Without a block a marker is returned, so the caller's comparison fails readably instead of a
  // null pointer being followed.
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
                                .Word(0xFD00)
                                .Word(5)
                                .Word(7)  // a stray fill vertex
                                .End());
  // Each relative record starts from the first point of the record before it, not from its end.
  // After the vector at (100, 100) the offsets 5, -2, 16 and 3 give (105, 98) to (116, 103), both
  // measured from (100, 100); the next record then starts at (105, 98). Nothing between the
  // polygon and EndObject shows that the closing record and the stray vertex draw nothing.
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
  // The expected values come from the reader's own table, so this loop checks the choice of the
  // entry and not the colours in it.
  for (int index : {0, 171, 255}) {
    const auto& c = kw::filter::ColorIndexPalette[index];
    const std::string rgb = std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AppendDrawColor1 " + rgb), calls.end()) << index;
  }
  // Two calls for each of three colours, and EndObject. The draw colour of the second one is
  // therefore at position 2, where a literal value also pins the table.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2], "AppendDrawColor1 128 128 255");  // index 171
}

TEST(SlideReader, LevelOneRecordsStartThreeBytesLater) {
  EXPECT_EQ(Drawn(Slide(1).Vector(1, 2, 3, 4).End()), (Calls{"AppendLine 1 2 3 4", "EndObject"}));
  EXPECT_EQ(Drawn(Slide(2).Vector(1, 2, 3, 4).End()), (Calls{"AppendLine 1 2 3 4", "EndObject"}));
}

TEST(SlideReader, ScreensWithOtherThanSquareDotsKeepTheirProportions) {
  struct Case {
    const char* name;
    Slide slide;
    const char* line;
    const char* polygon;
  };
  // For the tall dots 4/3 * 349 / 639 is 0.728, so y is multiplied by 1.373: 100 becomes 137, 200
  // becomes 275 and 10 becomes 14, each rounded to the nearest. For 640 by 480 the result is
  // 0.9995, within the tolerance, and nothing is stretched. A ratio of 0 or a highest x of 0 also
  // leaves both axes alone.
  const Case cases[] = {
      // 640 by 350 dots on a 4:3 screen: dots 0.728 as wide as high, y stretched by 1.373.
      {"tall dots", Slide(2, 639, 349, 4.0 / 3), "AppendLine 100 137 200 275", "AppendPolygon 3 [0 0 10 0 10 14] 1"},
      {"tall dots, level 1", Slide(1, 639, 349, 4.0 / 3), "AppendLine 100 137 200 275",
       "AppendPolygon 3 [0 0 10 0 10 14] 1"},
      // 320 by 480 dots on a 4:3 screen: dots twice as wide as high, x stretched.
      {"wide dots", Slide(2, 319, 479, 4.0 / 3), "AppendLine 200 100 400 200", "AppendPolygon 3 [0 0 20 0 20 10] 1"},
      {"square dots", Slide(2, 639, 479, 4.0 / 3), "AppendLine 100 100 200 200", "AppendPolygon 3 [0 0 10 0 10 10] 1"},
      {"no ratio", Slide(2, 639, 349, 0), "AppendLine 100 100 200 200", "AppendPolygon 3 [0 0 10 0 10 10] 1"},
      {"no dots", Slide(2, 0, 349, 4.0 / 3), "AppendLine 100 100 200 200", "AppendPolygon 3 [0 0 10 0 10 10] 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases are const and adding records changes a slide, so each one is copied first.
    Slide slide = c.slide;
    EXPECT_EQ(Drawn(slide.Vector(100, 100, 200, 200).Fill({{0, 0}, {10, 0}, {10, 10}}).End()),
              (Calls{c.line, c.polygon, "EndObject"}));
  }
}

// Index 7 is replaced by entry 0, which is black, while 255 keeps its own white: the exchange goes
// by index and not by colour.
TEST(SlideReader, ScreenWhiteIsDrawnBlackOnThePage) {
  EXPECT_EQ(Drawn(Slide().Color(7).Color(255).End()),
            (Calls{"AppendDrawColor1 0 0 0", "AppendFillColor1 0 0 0", "AppendDrawColor1 255 255 255",
                   "AppendFillColor1 255 255 255", "EndObject"}));
}

// 150 does not fit a signed byte, so the count has to be read as a 16-bit word. The two calls
// expected are one undivided polygon and EndObject; the last vertex is 149 with 149 % 7 = 2.
TEST(SlideReader, LargeFillsKeepEveryVertex) {
  std::vector<std::pair<int, int>> vertices;
  for (int i = 0; i < 150; ++i) vertices.emplace_back(i, i % 7);
  const Calls calls = Drawn(Slide().Fill(vertices).End());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rfind("AppendPolygon 150 [0 0 1 1 ", 0), 0u);
  EXPECT_NE(calls[0].find(" 149 2] 1"), std::string::npos);
}

// The Loaded attribute is written by LoadDrawing only after EndObject has succeeded; the number
// checked as its type is the 2 passed to PutAttribute there.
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
  // The last argument leaves the page unloaded, so there is no block until GetNode asks for the
  // page.
  OpenedDocument opened =
      kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(Slide().Vector(0, 0, 1, 1).End().File()), false);
  ASSERT_EQ(opened.nodeResult, S_OK);
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>(), nullptr);
  EXPECT_EQ(filter->GetNode(Variant(LONG{1}), TRUE, nullptr), E_FAIL);
  // Two requests succeed, one by true and one by name, yet one page with one block remains: the
  // second must not draw the slide into the page again.
  ASSERT_EQ(filter->GetNode(Variant(true), TRUE, nullptr), S_OK);
  ASSERT_EQ(filter->GetNode(Variant("Default"), TRUE, nullptr), S_OK);
  EXPECT_EQ(opened.Contents()->Children().size(), 1u);
  EXPECT_EQ(opened.Page()->Children().size(), 1u);
}

// 300 vectors and the end record make 301 records, so progress is due at records 128 and 256. The
// file has 31 + 300 * 8 + 2 = 2433 bytes; the first report counts the whole buffer of 2048 bytes
// as read and gives 84 percent.
TEST(SlideReader, AbortStopsTheRecordsAndLeavesThePageUnloaded) {
  Slide slide;
  for (int i = 0; i < 300; ++i) slide.Vector(i, 0, i, 10);
  slide.End();
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);

  // Progress every 128 records, the bytes read so far against the file size.
  const OpenedDocument whole = kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(slide.File()));
  ASSERT_EQ(whole.nodeResult, S_OK);
  ASSERT_EQ(sink->progress.size(), 2u);
  EXPECT_EQ(sink->progress[0], LONG(2048 * 100 / slide.File().size()));  // one buffer read

  const ComPtr<IKwFilter> aborted = NewFilter();
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(aborted, sink), 0u);
  const OpenedDocument opened = kw::testing::OpenAndLoad(aborted, FakeDataObject::FromBytes(slide.File()));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>();
  ASSERT_NE(block, nullptr);
  // Progress is reported before the record it falls on is read, so an abort at record 128 leaves
  // 127 lines and no EndObject.
  EXPECT_EQ(block->calls.size(), 127u);
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
}

TEST(SlideReader, OtherFilesAreRefused) {
  std::vector<BYTE> other = Slide().End().File();
  // Copied before the signature is spoiled, so this file fails for its length alone: 30 bytes, one
  // short of a header.
  std::vector<BYTE> shortHeader(other.begin(), other.begin() + 30);
  other[8] = 'x';  // "AutoCAD xlide"
  for (const std::vector<BYTE>& file : {other, shortHeader}) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    // OpenDrawing checks the header before it creates any contents, so a refused file leaves the
    // document empty.
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

Slide SmallFixture() {
  return Slide()
      .Color(1)
      .Vector(-5, 7, 300, -200)
      .Bytes({0x05, 0xFB, 0xFE, 0x10, 0x03})
      .Bytes({0x80, 0xFE, 0x7F})
      .Fill({{0, 0}, {4, 0}, {4, 4}})
      .Color(250)
      .End();
}

TEST(SlideReader, TruncatedSlidesFail) {
  const std::vector<BYTE> whole = SmallFixture().File();
  // The uncut slide has to load, or the failures below would prove nothing about the cuts.
  ASSERT_EQ(Load(whole).nodeResult, S_OK);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const OpenedDocument opened = Load(std::vector<BYTE>(whole.begin(), whole.begin() + size));
    // Cuts below 31 bytes fail on opening, longer ones when the page is loaded; either way the
    // result must be E_FAIL.
    const HRESULT hr = FAILED(opened.openResult) ? opened.openResult : opened.nodeResult;
    EXPECT_EQ(hr, E_FAIL) << "cut to " << size;
    // Lines drawn before the cut may stay in the block, but EndObject must be missing because it
    // marks a complete slide.
    if (const FakeVectorBlock* block = opened.PageBlock<FakeVectorBlock>()) {
      EXPECT_TRUE(block->calls.empty() || block->calls.back() != "EndObject");
    }
  }
}

TEST(SlideReader, MutatedSlidesLoadOrFailCleanly) {
  kw::testing::ExpectVectorMutationsLoadOrFail(NewFilter, SmallFixture().File(), 1500);
}

using SlideModule = kw::testing::TempRegistry;

// The slide a user draws: a red frame, filled squares and triangles, a green line.
Slide Drawing() {
  Slide slide;
  slide.Color(1).Vector(0, 0, 400, 0).Vector(400, 0, 400, 300).Vector(400, 300, 0, 300);
  slide.Vector(0, 300, 0, 0);
  slide.Color(5).Fill({{50, 50}, {150, 50}, {150, 150}, {50, 150}});
  slide.Color(171).Fill({{250, 60}, {350, 60}, {300, 160}});
  slide.Color(3).Vector(200, 250, 350, 250);
  return slide.End();
}

TEST_F(SlideModule, OpensThroughTheCatalogAndRendersWithItsColours) {
  using kw::testing::Rgb;
  using kw::testing::RunInstalled;
  const std::string scratch = root_.string();
  kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_SLD.so"}, scratch);
  const std::string file = (root_ / "drawing.sld").string();
  // Kept in a variable because the reference to its bytes, used until the end of the test, would
  // dangle with a temporary.
  const Slide drawing = Drawing();
  const std::vector<BYTE>& bytes = drawing.File();
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // kwdoc opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

  const kw::testing::ProgramRun info = RunInstalled("kwdoc", {"info", file}, scratch);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Filter: KwImport_SLD.KwImportSLD\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Format = \"AutoCAD Slide\"\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("y up, blocks: vector\n"), std::string::npos) << info.out;

  const std::string png = (root_ / "drawing.png").string();
  // The slide spans dots 0 to 400, so a width of 401 gives one pixel per dot and slide coordinates
  // can serve as pixel positions below.
  const kw::testing::ProgramRun render = RunInstalled("kwdoc", {"render", file, "--width", "401", "-o", png}, scratch);
  ASSERT_EQ(render.status, 0) << render.err;
  const kw::testing::RgbImage drawn = kw::testing::ReadPng(png);
  ASSERT_GE(drawn.width, 400);
  ASSERT_GE(drawn.height, 300);
  const int top = drawn.height - 1;  // slide y points up
  // Fills take their colours whole; the slide's y = 100 lies below its y = 200.
  EXPECT_EQ(drawn.At(100, top - 100), (Rgb{0, 0, 255}));
  EXPECT_EQ(drawn.At(300, top - 100), (Rgb{128, 128, 255}));
  // This point is blank, but with y upside down the blue square would lie here.
  EXPECT_EQ(drawn.At(100, top - 200), (Rgb{255, 255, 255}));
  // Lines, thin and smoothed: the strongest pixel across each holds its colour.
  auto strongest = [&](int x, int y, int dx, int dy) {
    // Looks at five pixels around a point, along the given step, and returns the one with the
    // lowest sum of its channels, or white. Pixels outside the image are skipped, as happens for
    // the frame's line at y = 300 on the top edge.
    Rgb best{255, 255, 255};
    for (int i = -2; i <= 2; ++i) {
      const int px = x + i * dx;
      const int py = y + i * dy;
      if (px < 0 || py < 0 || px >= drawn.width || py >= drawn.height) continue;
      const Rgb p = drawn.At(px, py);
      if (p.red + p.green + p.blue < best.red + best.green + best.blue) best = p;
    }
    return best;
  };
  const Rgb green = strongest(275, top - 250, 0, 1);
  // Smoothing against white leaves the line's own channel at 255 and lowers the other two alike;
  // below 200 means the line is there and not just a faint trace.
  EXPECT_TRUE(green.green == 255 && green.red == green.blue && green.red < 200) << green;
  const Rgb red = strongest(200, top - 300, 0, 1);
  EXPECT_TRUE(red.red == 255 && red.green == red.blue && red.green < 200) << red;

  // A slide cut short opens and fails to draw, with one line.
  std::vector<BYTE> cut = bytes;
  cut.pop_back();  // half of the end-of-slide record
  std::ofstream((root_ / "cut.sld").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
  const kw::testing::ProgramRun failed =
      RunInstalled("kwdoc", {"render", (root_ / "cut.sld").string(), "-o", (root_ / "cut.png").string()}, scratch);
  EXPECT_EQ(failed.status, 1);
  // The text is the one LoadDrawing passes to Fail, and 80004005 is E_FAIL in hexadecimal.
  EXPECT_EQ(failed.err,
            "kwdoc: cannot load page 1: The slide ends before its end-of-slide record "
            "(hr = 80004005)\n");
}

TEST_F(SlideModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_SLD_MODULE, "KwImport_SLD.KwImportSLD");
}

}  // namespace
