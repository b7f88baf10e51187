/*
 * Checks the VC5 reader from the outside: drawings are built record by record in memory, loaded
 * through the filter, and compared with the exact list of calls that reached a fake vector block.
 * Expected lists are joined from Attributes(), the calls that a record's tail causes, and the
 * record's own primitives. Damaged and cut drawings go through LoadResult(), which gives just a
 * result code. The end-to-end test works in a temporary registry instead: it runs kwdoc on a
 * checked-in drawing whose bytes must equal what Drawing() writes. The last test covers module
 * registration and the setup page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Vector/KwImport_VC5/tests/Vc5TestSupport.h"
#include "Filters/Vector/KwImport_VC5/tests/Vc5Writer.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Activation.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeNode;
using kw::testing::FakeVectorBlock;
using kw::testing::OpenedDocument;
using kw::vc5::testing::Tail;
using kw::vc5::testing::Vc5File;
using Calls = std::vector<std::string>;

// Given as a record's colour, this value makes the reader take the colour of the record's layer:
// the point on "walls" below comes out as 255 0 0, from the layer's 0x0000FF.
constexpr std::uint32_t kLayerColor = 0x10000000;
// This style bit goes with the kind and fillColor of a tail. With kind 1 the circle below is
// filled, and fillColor sets both its draw and its fill colour.
constexpr std::uint32_t kColorBlock = 0x40;

// Drawings that must load go through Drawn(), which checks both results and returns the block's
// calls. Drawings that may fail go through LoadResult(), and ErrorText() then gives the reason.
class Vc5Reader : public kw::vc5::testing::ReaderTest {
 protected:
  // The block's calls of a drawing that loads.
  Calls Drawn(const Vc5File& file) {
    // The document is kept in the fixture because several tests go on to look at the page's layers
    // and pens after the calls are returned.
    opened_ = Load(file.File());
    EXPECT_EQ(opened_.openResult, S_OK);
    EXPECT_EQ(opened_.nodeResult, S_OK);
    const FakeVectorBlock* block = opened_.PageBlock<FakeVectorBlock>();
    // A page without a block gives a marker instead of a null access, so the caller's comparison
    // fails with readable output.
    return block ? block->calls : Calls{"(no block)"};
  }

  // The result of opening and loading: the first failure.
  static HRESULT LoadResult(const std::vector<BYTE>& file) {
    // Opening reads no further than it must to accept the file, so damage in a record shows up in
    // nodeResult; a bad signature already shows up in openResult.
    const OpenedDocument opened = Load(file);
    return FAILED(opened.openResult) ? opened.openResult : opened.nodeResult;
  }

  // The description of the thread's error information, which the reader leaves on failure.
  static std::string ErrorText() {
    ComPtr<IErrorInfo> info;
    kw::Bstr text;
    // GetErrorInfo answers S_FALSE, a success code, when the thread has no error object, so the
    // result is compared with S_OK. It also clears the object it hands out: a second call finds
    // nothing.
    if (GetErrorInfo(0, &info) != S_OK || FAILED(info->GetDescription(&text))) return {};
    return text.ToUtf8();
  }

  // The height 1000 is what y is flipped against, so a file y of 100 reaches the block as 900.
  // Layer arguments are name, flag (1 hides), line width, colour and line style. "Walls" gets
  // index 0 and "Hidden" index 1.
  static Vc5File WithLayers() {
    return Vc5File(1000).Layer("Walls", 0, 7, 0x0000FF, 8).Layer("Hidden", 1, 3, 0x123456, 16);
  }

  OpenedDocument opened_;
};

// What the attribute tail of a record on layer `layer` with colour `color` sends first.
Calls Attributes(int layer, int lineStyle, const std::string& rgb, std::optional<int> pen) {
  // The order is part of what is checked: layer, line style, draw colour, fill colour, then pen.
  // Colours are 0x00BBGGRR, so 0x123456 is expected as "86 52 18".
  Calls calls{"AppendLayer " + std::to_string(layer), "AppendLineStyle " + std::to_string(lineStyle),
              "AppendDrawColor1 " + rgb, "AppendFillColor1 " + rgb};
  // A pen call follows only for a colour that is one of the pens' own; callers pass nullopt for
  // others, such as 0x123456.
  if (pen) calls.push_back("AppendPen " + std::to_string(*pen));
  return calls;
}

// Joins the parts in order, so that one expected list can mix Attributes() with single calls.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(Vc5Reader, OnlyItsSignatureOpens) {
  const std::vector<BYTE> good = Vc5File().File();
  struct Case {
    std::vector<BYTE> file;
    HRESULT open;
  };
  // Each damaged copy keeps the rest of a good file, so a refusal can only come from the changed
  // leading bytes. The two-byte file ends before the third byte, which the 0xFA case shows is
  // checked.
  std::vector<BYTE> fa = good, swapped = good;
  fa[2] = 0xFA;
  swapped[0] = 0x05;
  swapped[1] = 0x01;
  for (const Case& c : {Case{good, S_OK}, Case{fa, E_FAIL}, Case{swapped, E_FAIL}, Case{{0x01, 0x05}, E_FAIL}}) {
    const OpenedDocument opened = kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(c.file), false);
    EXPECT_EQ(opened.openResult, c.open);
    // A refused file must leave the document as it was, without a contents node.
    if (FAILED(c.open)) {
      EXPECT_TRUE(opened.document->Children().empty());
    }
  }
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeNode> document = kw::MakeComObject<FakeNode>();
  // A null data object is answered with E_POINTER, not with the E_FAIL of a wrong signature.
  EXPECT_EQ(filter->OpenDocument(nullptr, document->AsDocument(), nullptr), E_POINTER);
}

TEST_F(Vc5Reader, RecordsBecomePrimitivesWithTheirLayersColoursAndPens) {
  const Calls calls =
      Drawn(WithLayers()
                // A point on "walls" (found without case) in the layer's colour.
                .Point(10.7, 20.2, {.layer = "walls", .color = kLayerColor})
                // A line in the layer's line style with arrowheads at both ends.
                .Line(0, 0, 100, 0, 5, 0x18 | 3, {.layer = "Hidden", .color = 0x00FF00})
                // An arc from 84 to 97 degrees with an end arrowhead, on no layer that exists, in a
                // colour that is no pen's; its width comes from layer 0.
                .Arc(0, 0, 10.452846326765346, 99.45218953682733, -12.186934340514748, 99.25461516413221, -1, 2,
                     {.layer = "nowhere", .color = 0x123456})
                .Circle(500, 500, 50.9, 2, kColorBlock, {.layer = "Hidden", .kind = 1, .fillColor = 0x0000FF})
                // Hatch parameters of the record itself do not fill it.
                .Polyline(1, kColorBlock | 4, {{0, 0}, {10, 0}, {10, 10}}, {.kind = 2})
                .Polygon(0, kColorBlock | 12, {{0, 0}, {20, 0}, {20, 20}, {0, 0}},
                         {.layer = "Walls", .color = kLayerColor, .kind = 0})
                .Rectangle(100, 100, 50, 20, 0, 3, 8, {.layer = "Hidden", .color = 0xFFFFFF})
                .Raw(8, {1, 2, 3}));
  // Coordinates are truncated before the flip: the point's y of 20.2 becomes 20, then 1000 - 20 =
  // 980; flipping first would give 979. The arc from 84 to 97 degrees gets points at 84, 90 and 96
  // degrees and then its exact end. Style values 4, 8, 12 and 16 come out as line styles 1, 3, 4
  // and 2, while 0x18 takes the layer's 16, hence 2. The type 8 record adds no call.
  EXPECT_EQ(calls,
            Join({Attributes(0, 0, "255 0 0", 1),
                  {"AppendLine 10 980 10 980"},
                  Attributes(1, 2, "0 255 0", 3),
                  {"AppendLineWidth 5", "AppendLine 0 1000 100 1000", "AppendPolygon 3 [72 970 0 1000 72 1030] 1",
                   "AppendPolygon 3 [27 970 100 1000 27 1030] 1"},
                  Attributes(0, 0, "86 52 18", std::nullopt),
                  {"AppendLineWidth 7", "AppendPolygon 4 [10 901 0 900 -10 901 -12 901] 0",
                   "AppendPolygon 3 [60 870 -12 901 60 931] 1"},
                  Attributes(1, 0, "255 0 0", 1),
                  {"AppendLineWidth 2", "AppendCircle 500 500 50 1"},
                  Attributes(0, 1, "0 0 0", 0),
                  {"AppendLineWidth 1", "AppendPolygon 3 [0 1000 10 1000 10 990] 0"},
                  Attributes(0, 4, "255 0 0", 1),
                  {"AppendLineWidth 0", "AppendPolygon 4 [0 1000 20 1000 20 980 0 1000] 1"},
                  Attributes(1, 3, "255 255 255", 7),
                  {"AppendLineWidth 3", "AppendPolygon 5 [100 900 100 880 150 880 150 900 100 900] 0", "EndObject"}}));
  // Each text holds index, name, colour in decimal and visibility; 1193046 is 0x123456. Records on
  // "Hidden" were still sent to the block above: hiding is a property of the page's layer, not a
  // filter on records.
  EXPECT_EQ(Layers(opened_.Page()), (std::vector<std::string>{"0 Walls 255 visible", "1 Hidden 1193046 hidden"}));
  // Pens are listed once each and in ascending order, though pen 1 was used three times. The arc's
  // colour, being no pen's, adds none.
  EXPECT_EQ(Pens(opened_.Page()), (std::vector<LONG>{0, 1, 3, 7}));
}

TEST_F(Vc5Reader, BlocksAreDrawnWhereTheyAreInserted) {
  const Tail base{.layer = "Base"};
  // The line's own colour is 0 by default, so it is drawn with pen 0 and not in the green of
  // "Base".
  const Calls blockLine = Attributes(0, 0, "0 0 0", 0);
  const Calls calls = Drawn(Vc5File(1000)
                                .Layer("Base", 0, 0, 0x00FF00, 0)
                                .Block("BOX")
                                .Line(110.25, 60.5, 120.25, 60.5, 0, 0, base)
                                .Insert("BOX", 0, 0, 1, 1, 0)  // inserts inside are ignored
                                .BlockEnd()
                                .Point(1.5, 1.5)
                                .Insert("box", 100, 50, 2, 1, 0)
                                .Insert("BOX", 100, 50, 1, 1, 3.141592653589793 / 2)
                                .Insert("NONE", 0, 0, 1, 1, 0)
                                .Point(2.5, 2.5));
  // Defining the block draws nothing; the first call belongs to the point behind it. An insert
  // subtracts its insertion point, then scales and turns: x 110.25 gives (110.25 - 100) * 2 =
  // 20.5, so 20, and y 60.5 gives 10.5, so 990. The quarter turn takes (x, y) to (y, -x): (10.25,
  // 10.5) becomes (10.5, -10.25), drawn at 10 1010. The last point shows that reading resumes
  // behind the inserts, even one whose block is unknown.
  EXPECT_EQ(calls, Join({blockLine,
                         {"AppendLine 1 999 1 999"},
                         blockLine,
                         {"AppendLineWidth 0", "AppendLine 20 990 40 990"},
                         blockLine,
                         {"AppendLineWidth 0", "AppendLine 10 1010 10 1020"},
                         blockLine,
                         {"AppendLine 2 998 2 998", "EndObject"}}));
}

TEST_F(Vc5Reader, InsertsHatchTheirPolygons) {
  // The hatching belongs to the insert, not to the rectangle's record, so it also brings its own
  // line width, 2 against the outline's 1.
  const kw::vc5::testing::HatchParameters hatch{.lineWidth = 2, .spacing = 25, .angle = 0};
  const Calls calls = Drawn(Vc5File(1000)
                                .Layer("Plain", 0, 0, 0, 0)
                                .Layer("Base", 0, 0, 0x00FF00, 0)
                                .Block("HATCHED")
                                .Rectangle(0.5, 0.5, 100, 100, 0, 1, 0, {.layer = "Plain"})
                                .BlockEnd()
                                .Insert("HATCHED", 0, 0, 1, 1, 0, "Base", hatch));
  // The outline comes first, with the rectangle's attributes. The hatch lines then take layer and
  // colour from the insert's layer "Base", green and so pen 3. The flipped outline spans y 900 to
  // 1000, and lines start one spacing above the minimum: 925, 950, 975 and 1000.
  EXPECT_EQ(calls, Join({Attributes(0, 0, "0 0 0", 0),
                         {"AppendLineWidth 1", "AppendPolygon 5 [0 1000 0 900 100 900 100 1000 0 1000] 0",
                          "AppendLineWidth 2", "AppendLayer 1", "AppendDrawColor1 0 255 0", "AppendFillColor1 0 255 0",
                          "AppendPen 3", "AppendLine 0 925 100 925", "AppendLine 0 950 100 950",
                          "AppendLine 0 975 100 975", "AppendLine 0 1000 100 1000", "EndObject"}}));
}

TEST_F(Vc5Reader, BuildsTheDocumentAndItsDefaultPage) {
  Drawn(Vc5File().Point(0, 0));
  const auto* docType = opened_.document->Attribute("DocType");
  EXPECT_EQ(kw::GetI4(docType->value, 0), 3);
  EXPECT_EQ(docType->type, 2);
  EXPECT_EQ(kw::GetString(opened_.document->Attribute("Format")->value), "Tessarin Vector");
  EXPECT_EQ(kw::GetI4(opened_.Contents()->Attribute("TotalNodes")->value, 0), 1);
  EXPECT_EQ(opened_.document->Children()[0].typeVartype, VT_I2);

  const FakeNode* page = opened_.Page();
  // The checks below dereference the page, so the test has to stop here without one.
  ASSERT_NE(page, nullptr);
  // The page is filed under its name, which is also a key that GetNode accepts.
  EXPECT_EQ(kw::GetString(opened_.Contents()->Children()[0].index), "Default");
  EXPECT_EQ(kw::GetString(page->Attribute("NodeID")->value), "Default");
  EXPECT_EQ(page->Attribute("NodeID")->type, 2);
  EXPECT_TRUE(kw::GetBool(page->Attribute("Default")->value, false));
  EXPECT_TRUE(kw::GetBool(page->Attribute("DirectionY")->value, false));
  EXPECT_EQ(page->Attribute("DirectionY")->type, 0);
  EXPECT_TRUE(kw::GetBool(page->Attribute("Loaded")->value, false));
  EXPECT_EQ(page->Attribute("Loaded")->type, 2);
  EXPECT_EQ(page->Children()[0].type, KW_VECTOR_BLOCK);
  EXPECT_FALSE(page->Children()[0].isProtected);
}

TEST_F(Vc5Reader, PagesLoadOnce) {
  const ComPtr<IKwFilter> filter = NewFilter();
  const OpenedDocument opened =
      kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(Vc5File().Point(0, 0).File()), false);
  ASSERT_EQ(opened.nodeResult, S_OK);
  // Opening creates the page node but draws nothing into it; the block appears when GetNode asks
  // for the page.
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>(), nullptr);
  ComPtr<IDispatch> node;
  // The key true stands for the default page, the same page that "Default" names below.
  ASSERT_EQ(filter->GetNode(Variant(true), TRUE, &node), S_OK);
  EXPECT_TRUE(node);
  // The second request finds the page already loaded: it succeeds without a result pointer and
  // must not add another page or block, as the two counts check.
  ASSERT_EQ(filter->GetNode(Variant("Default"), TRUE, nullptr), S_OK);
  EXPECT_EQ(opened.Contents()->Children().size(), 1u);
  EXPECT_EQ(opened.Page()->Children().size(), 1u);
  // A floating-point key is neither a page name nor the default flag, so it selects no page.
  EXPECT_EQ(filter->GetNode(Variant(1.5), TRUE, nullptr), E_FAIL);
}

TEST_F(Vc5Reader, ARecordCountOfZeroReadsNothing) {
  // The count in the header decides how far the reader goes, not the end of the file. Even the
  // layer records stay unread, yet the drawing is still completed with EndObject.
  const Calls calls = Drawn(WithLayers().Point(1, 1).RecordCount(0));
  EXPECT_EQ(calls, Calls{"EndObject"});
  EXPECT_EQ(Layers(opened_.Page()), std::vector<std::string>{});
  EXPECT_EQ(Pens(opened_.Page()), std::vector<LONG>{});
}

TEST_F(Vc5Reader, ProgressEvery128RecordsAndAbort) {
  Vc5File file;
  for (int i = 0; i < 300; ++i) file.Point(i, 0);
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();

  const ComPtr<IKwFilter> whole = NewFilter();
  ASSERT_NE(kw::testing::AdviseEvents(whole, sink), 0u);
  ASSERT_EQ(Load(file.File(), whole).nodeResult, S_OK);
  // Progress is sent at records 0, 128 and 256 as a truncated percentage of the 300: 128 * 100 /
  // 300 = 42 and 256 * 100 / 300 = 85. No closing 100 is sent.
  EXPECT_EQ(sink->progress, (std::vector<LONG>{0, 42, 85}));

  const ComPtr<IKwFilter> aborted = NewFilter();
  // The sink now asks to stop from its first call on, which comes with the first record.
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(aborted, sink), 0u);
  const OpenedDocument opened = Load(file.File(), aborted);
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  // Only the first record is drawn; the page stays unloaded, without layers or pens.
  EXPECT_EQ(opened.PageBlock<FakeVectorBlock>()->calls,
            Join({Attributes(0, 0, "0 0 0", 0), {"AppendLine 0 1000 0 1000"}}));
  // The fallback is true so that a value that is not a boolean fails the check too.
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  EXPECT_EQ(opened.Page()->Attribute("Layers"), nullptr);
}

TEST_F(Vc5Reader, LongPolylinesKeepEveryVertex) {
  kw::vc5::testing::Vertices vertices;
  // The y values cycle through 0, 1, 2, which come out as 1000, 999, 998, so a lost or swapped
  // vertex shifts the pattern; vertex 399 ends it on 0 again.
  for (int i = 0; i < 400; ++i) vertices.emplace_back(float(i), float(i % 3));
  const Calls calls = Drawn(Vc5File().Polyline(0, 0, vertices));
  // Five attribute calls, the line width, one polygon and EndObject make eight, which puts the
  // polygon at index 6. A polyline split into several pieces would raise the count.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_TRUE(calls[6].starts_with("AppendPolygon 400 [0 1000 1 999 2 998 3 1000 "));
  EXPECT_TRUE(calls[6].ends_with(" 399 1000] 0"));
}

TEST_F(Vc5Reader, DamagedDrawingsFail) {
  auto withHeaderLength = [](std::uint32_t length) {
    std::vector<BYTE> file = Vc5File().Point(1, 1).File();
    // The header length is a little-endian 32-bit value at bytes 3 to 6: 10000, or 0x2710, is
    // stored as 10 27 00 00.
    for (int i = 0; i < 4; ++i) file[3 + i] = BYTE(length >> (8 * i));
    return file;
  };
  const std::vector<BYTE> point = kw::vc5::testing::Bytes().F64(1).F64(2).Zeros(8).Data();
  // The count claims 1000 vertices while only 200 bytes follow it, so the reader has to check the
  // count against the body before it reads vertices.
  const std::vector<BYTE> tooManyVertices = kw::vc5::testing::Bytes().F64(0).U32(0).U32(1000).Zeros(200).Data();
  // The name's length field says 300, but the body ends after the six letters of "ROMANS".
  const std::vector<BYTE> longFontName =
      kw::vc5::testing::Bytes().F64(0).F64(0).F64(1).F64(0).F64(0).U8(1).Zeros(4).U16(300).Raw("ROMANS").Data();
  struct Case {
    const char* what;
    std::vector<BYTE> file;
  };
  const Case cases[] = {
      {"a header past 4096 bytes", withHeaderLength(10000)},
      {"a header past the end", withHeaderLength(200)},
      {"a record past 4096 bytes", Vc5File().Raw(8, std::vector<BYTE>(5000)).File()},
      {"a point without its tail", Vc5File().Raw(0, point).File()},
      {"more vertices than the record holds", Vc5File().Raw(4, tooManyVertices).File()},
      {"a font name past the record", Vc5File().Raw(6, longFontName).File()},
      {"an insert without its fields", Vc5File().Raw(10, {3, 'B', 'O', 'X'}).File()},
      {"a layer without its fields", Vc5File().Raw(252, {4, 'W'}).File()},
  };
  // Every case expects E_FAIL, whether opening or loading reports it; the text names the case that
  // did not.
  for (const Case& c : cases) EXPECT_EQ(LoadResult(c.file), E_FAIL) << c.what;
}

// A drawing with many record types, for the cut and mutation tests. Its final insert replays block
// "B" mirrored in x, stretched, turned and hatched, so damage in the block's records is also met
// on the way through an insert.
Vc5File EveryKind() {
  return Vc5File(5000)
      .Layer("L", 0, 2, 0x00FF00, 4)
      .Block("B")
      .Circle(5, 5, 3, 1, kColorBlock, {.layer = "L", .kind = 1, .fillColor = 0xFF})
      .Insert("B", 0, 0, 1, 1, 0)
      .BlockEnd()
      .Point(1, 2, {.layer = "L"})
      .Line(0, 0, 10, 10, 1, 3)
      .Arc(0, 0, 10, 0, 0, 10, 1, 3)
      .Polyline(1, 0, {{0, 0}, {5, 5}})
      .Polygon(1, kColorBlock, {{0, 0}, {5, 0}, {5, 5}, {0, 0}}, {.kind = 2})
      .Text(10, 10, 20, 0.5, 1, 1, "NOFONT", 0, "%%u12%%d")
      .ShxText(10, 10, 20, 30, 1, 1, "#66", "NOFONT")
      .Rectangle(0, 0, 10, 10, 0.3, 1, kColorBlock, {.kind = 1})
      .Insert("B", 5, 5, -1, 2, 1, "L", kw::vc5::testing::HatchParameters{1, 2, 0.7});
}

TEST_F(Vc5Reader, CutsInsideARecordFail) {
  const Vc5File file = EveryKind();
  const std::vector<BYTE> whole = file.File();
  // The uncut drawing has to load first; otherwise the failures below would prove nothing about
  // the cuts.
  ASSERT_EQ(LoadResult(whole), S_OK);
  const std::vector<std::size_t> ends = file.RecordEnds();
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // A file that ends exactly behind a record loads, even though later records are gone. Any
    // other length, including one inside the header, must fail.
    const bool atRecordEnd = std::find(ends.begin(), ends.end(), size) != ends.end();
    EXPECT_EQ(LoadResult(std::vector<BYTE>(whole.begin(), whole.begin() + size)), atRecordEnd ? S_OK : E_FAIL)
        << "cut to " << size;
  }
}

TEST_F(Vc5Reader, MutatedDrawingsLoadOrFailCleanly) {
  // Starting from EveryKind() lets changed bytes reach the field reading of many different
  // records, not just one.
  kw::testing::ExpectVectorMutationsLoadOrFail(NewFilter, EveryKind().File(), 1500);
}

TEST_F(Vc5Reader, InsertsThatReferToTheirOwnBlockEnd) {
  // Inserts within blocks are not followed, however the blocks refer to each other.
  Vc5File file;
  file.Block("A").Insert("B", 0, 0, 1, 1, 0).Point(1.5, 1.5).BlockEnd();
  file.Block("B").Insert("A", 0, 0, 1, 1, 0).Insert("B", 0, 0, 1, 1, 0).BlockEnd();
  // Even turns insert "B" and odd turns insert "A", 100 of each. Following the nested inserts
  // would go from A to B and back without end.
  for (int i = 0; i < 200; ++i) file.Insert(i % 2 ? "A" : "B", 0, 0, 1, 1, 0);
  const Calls calls = Drawn(file);
  // Each insert of "A" draws its one point, while "B" holds nothing but inserts and draws nothing,
  // which leaves exactly 100 lines.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "AppendLine 1 999 1 999"), 100);
}

// The drawing a user sees: a frame, a red disc, a green box, a hatched block, an arrow, an arc
// and TrueType text; the disc on the hidden layer stays hidden.
Vc5File Drawing() {
  // This is 45 degrees in radians, the unit of the hatch angle.
  const double quarterTurn = 3.141592653589793 / 4;
  // The frame gives width -1 and kLayerColor, so it takes 8 and 0xFF0000 from its layer. A change
  // to any record here changes the bytes: drawing.vc5 must then be written anew, and drawing.png
  // and the probes must follow what is drawn.
  return Vc5File(2000)
      .Layer("Frame", 0, 8, 0xFF0000, 0)
      .Layer("Hidden", 1, 1, 0, 0)
      .Polyline(-1, 0, {{0, 0}, {3000, 0}, {3000, 2000}, {0, 2000}, {0, 0}}, {.layer = "Frame", .color = kLayerColor})
      .Circle(600, 600, 300, 5, kColorBlock, {.kind = 1, .fillColor = 0x0000FF})
      .Rectangle(1200, 400, 600, 400, 0, 5, kColorBlock, {.kind = 1, .fillColor = 0x00FF00})
      .Block("CELL")
      .Rectangle(2100.5, 300.5, 600, 600, 0, 4, 0)
      .BlockEnd()
      .Insert("CELL", 0, 0, 1, 1, 0, "Frame", kw::vc5::testing::HatchParameters{3, 60, quarterTurn})
      .Line(300, 1500, 2700, 1500, 6, 3)
      .Arc(1500, 1100, 1800, 1100, 1500, 1400, 6, 0, {.color = 0xFF00FF})
      .Text(400, 1900, 250, 0, 0, 0, "Liberation Sans", 0, "VC5")
      .Circle(2400, 1500, 200, 1, kColorBlock, {.layer = "Hidden", .kind = 1});
}

using Vc5EndToEnd = kw::testing::TempRegistry;

TEST_F(Vc5EndToEnd, OpensThroughTheCatalogAndRendersAsTheReference) {
  using kw::testing::RunInstalled;
  const std::string data = KW_TEST_DATA_DIR;
  const std::string scratch = root_.string();

  // The checked-in drawing is the one the writer makes.
  std::ifstream in(data + "/drawing.vc5", std::ios::binary);
  const std::vector<BYTE> checkedIn{std::istreambuf_iterator<char>(in), {}};
  // Everything below relies on the file holding this drawing, so a difference ends the test here.
  ASSERT_EQ(checkedIn, Drawing().File()) << "drawing.vc5 differs from what Drawing() writes";

  // The modules are registered for the scratch directory, where each kwdoc run below also looks
  // them up.
  kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_VC5.so"}, scratch);
  const kw::testing::ProgramRun info = RunInstalled("kwdoc", {"info", data + "/drawing.vc5"}, scratch);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Filter: KwImport_VC5.KwImportVC5\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Format = \"Tessarin Vector\"\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("y up, blocks: vector\n"), std::string::npos) << info.out;

  const std::string png = scratch + "/drawing.png";
  const kw::testing::ProgramRun render =
      RunInstalled("kwdoc", {"render", data + "/drawing.vc5", "--width", "600", "-o", png}, scratch);
  ASSERT_EQ(render.status, 0) << render.err;
  const kw::testing::RgbImage reference = kw::testing::ReadPng(data + "/drawing.png");
  const kw::testing::RgbImage drawn = kw::testing::ReadPng(png);
  // The comparison allows no differing pixel. It uses the same width of 600 on every run, so the
  // reference picture must have been made at that width.
  EXPECT_EQ(kw::testing::DifferingPixels(reference, drawn), 0);
  // What Drawing() draws where: the file's y runs down from the flip height 2000, so a file point
  // (x, y) lies at (x, 2000 - y) on the page that the frame spans. Colours are 0x00BBGGRR; the
  // frame takes its layer's.
  const auto at = [](const char* what, double x, double y, kw::testing::Rgb colour, bool line) {
    return kw::testing::Probe{what, x, 2000 - y, colour, line};
  };
  // The hidden disc is probed 150 above its centre, still within its radius of 200, because the
  // arrow's shaft passes through the centre itself. The arc's probe is its middle at 45 degrees:
  // 1500 + 300 * 0.7071 = 1712.13 and 1100 + 212.13 = 1312.13.
  const std::vector<kw::testing::Probe> probes = {
      at("the disc filled with 0x0000FF", 600, 600, {255, 0, 0}, false),
      at("the box filled with 0x00FF00", 1500, 600, {0, 255, 0}, false),
      at("the disc on the hidden layer, not drawn", 2400, 1650, {255, 255, 255}, false),
      at("the page below the disc", 600, 1100, {255, 255, 255}, false),
      at("the frame in its layer's 0xFF0000", 1500, 0, {0, 0, 255}, true),
      at("the arrow's shaft in 0", 1500, 1500, {0, 0, 0}, true),
      at("the arc in 0xFF00FF, half-way", 1712.13, 1312.13, {255, 0, 255}, true),
  };
  // The reference is probed as well: two pictures that are wrong in the same way would still agree
  // with each other.
  for (const kw::testing::RgbImage* picture : {&reference, &drawn}) {
    SCOPED_TRACE(picture == &reference ? "the reference picture" : "kwdoc's picture");
    kw::testing::ExpectProbes(*picture, {0, 0, 3000, 2000}, probes);
  }

  // A drawing cut inside a record opens and fails to draw, saying why.
  std::vector<BYTE> cut = checkedIn;
  // The last byte belongs to the final circle's record, so the header and all earlier records stay
  // whole and only that record is cut short.
  cut.pop_back();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before kwdoc opens it.
  std::ofstream(scratch + "/cut.vc5", std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
  const kw::testing::ProgramRun failed =
      RunInstalled("kwdoc", {"render", scratch + "/cut.vc5", "-o", scratch + "/cut.png"}, scratch);
  EXPECT_EQ(failed.status, 1);
  // (Sanitizer builds may add their report behind the message.)
  EXPECT_EQ(failed.err.substr(0, failed.err.find('\n') + 1),
            "kwdoc: cannot load page 1: A record is cut short or longer than 4096 bytes "
            "(hr = 80004005)\n");
}

TEST_F(Vc5Reader, InsertsThatWouldReadWithoutEndAreRefused) {
  // A megabyte block inserted again and again: past a gigabyte of records the reading stops.
  Vc5File file;
  file.Block("BIG");
  // Each record stays below the 4096-byte limit, so only the total can be refused. One pass over
  // the block reads 260 * 4000 = 1,040,000 bytes, and 1100 inserts make 1,144,000,000. Type 8
  // records draw nothing, which keeps the block's call list empty.
  for (int i = 0; i < 260; ++i) file.Raw(8, std::vector<BYTE>(4000));
  file.BlockEnd();
  for (int i = 0; i < 1100; ++i) file.Insert("BIG", 0, 0, 1, 1, 0);
  EXPECT_EQ(LoadResult(file.File()), E_FAIL);
  // The text tells this refusal apart from the other causes of E_FAIL. It has to be read on the
  // thread that loaded the drawing, before another call replaces it.
  EXPECT_EQ(ErrorText(), "The drawing's records and inserts are too many to read");
}

using Vc5Module = kw::vc5::testing::ReaderTest;

TEST_F(Vc5Module, RegistersTheReaderWithItsSetupPage) {
  // Registration has to come first: the class created by its id further down and the registry
  // values checked here depend on it.
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_VC5_MODULE, "DllRegisterServer"), S_OK);
  EXPECT_EQ(kw::testing::RegistryDword(HKEY_LOCAL_MACHINE, kw::testing::CatalogEntryKey("KwImportVC5"), "Setup"), 1u);
  // The page that the reader names is created by its class id.
  ComPtr<ISpecifyPropertyPages> pages = NewFilter().As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_EQ(ids.pElems[0], CLSID_KwSetupVC5);
  ComPtr<IUnknown> page;
  EXPECT_EQ(
      CoCreateInstance(ids.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&page)),
      S_OK);
  // GetPages hands the array over to the caller, who frees it with the COM allocator, and only
  // after the last use of pElems.
  CoTaskMemFree(ids.pElems);
  EXPECT_EQ(kw::testing::RegistryText(HKEY_CLASSES_ROOT, "KwImport_VC5.KwSetupVC5\\CLSID", ""), CLSID_KWSETUPVC5_TEXT);

  kw::testing::CheckModuleRegistration(KW_VC5_MODULE, "KwImport_VC5.KwImportVC5");
}

}  // namespace
