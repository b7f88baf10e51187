/*
 * Tests the COM objects a caller fills with pages, vector blocks, raster images and 3D parts, by
 * comparing the calls they make on a RecordingExport. Data enters through the save interfaces, and
 * the objects turn it into writer calls such as BeginBlock, Line or Triangle, whose order and text
 * the tests check. The fixture shares one exporter among a document and its blocks, so block
 * numbers, layers and headers build up across pages. Attributes such as page names, crops and
 * layouts must be set before the block they affect is created, as creating it may write the page
 * header. XdataTest writes a real file instead.
 */
#include <cmath>
#include <cstring>

#include "Filters/Vector/KwSave_WebStream/SaveRasterData.h"
#include "Filters/Vector/KwSave_WebStream/SaveStructure.h"
#include "Filters/Vector/KwSave_WebStream/SaveVectorData.h"
#include "Filters/Vector/KwSave_WebStream/SaveVectorData3D.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"

namespace kw::websave::testing {
namespace {

using Calls = std::vector<std::string>;

// Creates a child object and asks it for interface T. A failed creation is recorded as a test
// failure and returns null; ASSERT cannot be used here because the function returns a value.
template <class T>
ComPtr<T> Create(IKwSaveStructure* parent, KW_OBJECT_TYPE type, const VARIANT& index = Variant(),
                 IKwDescriptorNative* descriptor = nullptr) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(parent->CreateObject(type, index, descriptor, &object), S_OK);
  return object ? object.As<T>() : nullptr;
}

class SaveObjectsTest : public ::testing::Test {
 protected:
  // Copies the fixture's fields into the context as they are now. A test that changes the
  // exporter, the selection or is3D_ must do so before this call, since an existing document keeps
  // the old values.
  ComPtr<IKwSaveStructure> Root() {
    SaveContext context;
    context.exporter = exporter_;
    context.pageToSelect = pageToSelect_;
    context.layoutToSelect = layoutToSelect_;
    context.is3D = is3D_;
    return MakeComObject<CKwSaveStructure>(KW_DOCUMENT, context, nullptr);
  }
  // A page directly under a document object (never skipped), or under contents_ when set.
  ComPtr<IKwSaveStructure> Page(const VARIANT& index = Variant()) {
    if (contents_) return Create<IKwSaveStructure>(contents_, KW_CONTAINER, index);
    // The document is kept for later pages, so a test that swaps exporter_ must also clear root_,
    // or new pages would still write to the old exporter.
    if (!root_) root_ = Root();
    return Create<IKwSaveStructure>(root_, KW_CONTAINER, index);
  }
  ComPtr<IKwSaveVectorData> VectorBlock(IKwSaveStructure* page) {
    return Create<IKwSaveVectorData>(page, KW_VECTOR_BLOCK);
  }
  ComPtr<IKwSaveVectorDataD> VectorBlockD(IKwSaveStructure* page) {
    return Create<IKwSaveVectorDataD>(page, KW_VECTOR_BLOCKD);
  }

  std::shared_ptr<RecordingExport> exporter_ = std::make_shared<RecordingExport>();
  ComPtr<IKwSaveStructure> root_;
  ComPtr<IKwSaveStructure> contents_;
  std::string pageToSelect_, layoutToSelect_;
  bool is3D_ = false;
};

// ---- structure ----

TEST_F(SaveObjectsTest, EachPageWritesOneHeaderBeforeItsFirstBlock) {
  ComPtr<IKwSaveStructure> page = Page();
  page->PutAttribute(Bstr("NodeID"), Variant(LONG{70000}));
  // The two crops lie on either side of a limit at 2^24, up to which a float holds every whole
  // number. 16777216 gives a plain header, while -16777216.5 on the second page gives one marked
  // "double". Text that is no number counts as 0.
  page->PutAttribute(Bstr("CropMaxX"), Variant(16777216.0));
  page->PutAttribute(Bstr("CropMaxY"), Variant("not a number"));
  page->PutAttribute(Bstr("layers"),
                     Variant(static_cast<IDispatch*>(
                         MakeComObject<FakeLayers>(std::vector<FakeLayers::Layer>{{1, u"A", 0, true, false}}).Get())));
  VectorBlock(page);
  // A second block on the same page must not write another header.
  VectorBlock(page);
  ComPtr<IKwSaveStructure> second = Page();
  // Only layers carry over: the second header has CropMaxX back at 0. The attribute name works as
  // "layers" and as "Layers".
  second->PutAttribute(Bstr("NodeID"), Variant("Second"));
  second->PutAttribute(Bstr("CropMinY"), Variant(-16777216.5));
  second->PutAttribute(Bstr("Layers"),
                       Variant(static_cast<IDispatch*>(
                           MakeComObject<FakeLayers>(std::vector<FakeLayers::Layer>{{2, u"B", 0, true, true}}).Get())));
  VectorBlock(second);
  // The second header holds the first page's layers, then its own.
  EXPECT_EQ(exporter_->calls, (Calls{"WriteHeader 0,0,1.67772e+07,0 name=70000 layers=1",
                                     "WriteHeader 0,-1.67772e+07,0,0 name=Second layers=2 double"}));
  // Layer B, whose last field is true, ends up with flags 1.
  EXPECT_EQ(exporter_->Layers()[1].flags, 1);
}

TEST_F(SaveObjectsTest, PageModeWritesOnlyTheSelectedPageAndLayout) {
  pageToSelect_ = "Page 2";
  layoutToSelect_ = "Sheet";
  struct Case {
    const char* layout;
    bool is3D;
    Calls headers;
  };
  // "SHEET" matches the selected "Sheet", so the comparison ignores case. In the 3D row the wrong
  // layout does not matter, but the page selection still holds: three pages give one header.
  const Case cases[] = {
      {"SHEET", false, {"WriteHeader 0,0,0,0 name=2 layers=0"}},
      {"Other", false, {}},
      {"Other", true, {"WriteHeader3D 0,0,0,0,0,0"}},  // 3D pages ignore the layout
  };
  for (const Case& c : cases) {
    // The exporter, the 3D flag and the new document are set in this order because Root copies the
    // first two. With contents_ set, Page creates its pages there and not under the document.
    exporter_ = std::make_shared<RecordingExport>();
    is3D_ = c.is3D;
    contents_ = Create<IKwSaveStructure>(Root(), KW_CONTENTS);
    contents_->PutAttribute(Bstr("LayoutName"), Variant(c.layout));
    for (LONG number = 1; number <= 3; ++number) {
      ComPtr<IKwSaveStructure> page = Page(Variant(number));
      page->PutAttribute(Bstr("NodeID"), Variant(number));
      ComPtr<IKwSaveVectorData> block = VectorBlock(page);
      block->AppendLine(0, 0, 1, 1);
    }
    Calls headers;
    // The selected page also records its block and line, so only header calls are kept for the
    // comparison.
    for (const std::string& call : exporter_->calls)
      if (call.starts_with("WriteHeader")) headers.push_back(call);
    EXPECT_EQ(headers, c.headers) << c.layout;
  }
}

TEST_F(SaveObjectsTest, OutsidePageModeOnlyUnnamedPagesOfContentsAreWritten) {
  contents_ = Create<IKwSaveStructure>(Root(), KW_CONTENTS);
  VectorBlock(Page())->AppendLine(0, 0, 1, 1);  // the layout "Default" is not the empty one
  // With the layout name cleared, the page index decides: a text or a number makes the page a
  // named one, which is skipped. The last page has no index and is written.
  contents_->PutAttribute(Bstr("LayoutName"), Variant(""));
  VectorBlock(Page(Variant("Page 1")))->AppendLine(0, 0, 1, 1);
  VectorBlock(Page(Variant(LONG{2})))->AppendLine(0, 0, 1, 1);
  EXPECT_TRUE(exporter_->calls.empty());
  VectorBlock(Page())->AppendLine(0, 0, 1, 1);
  EXPECT_EQ(exporter_->calls.size(), 3u);  // header, block, line
}

TEST_F(SaveObjectsTest, CreateObjectRefusesOtherTypes) {
  ComPtr<IKwSaveStructure> page = Page();
  ComPtr<IUnknown> object;
  // A refused type must also leave the output pointer null, and a missing output pointer is an
  // error of its own.
  EXPECT_EQ(page->CreateObject(KW_TEXT_BLOCK, Variant(), nullptr, &object), E_INVALIDARG);
  EXPECT_EQ(object.Get(), nullptr);
  EXPECT_EQ(page->CreateObject(KW_VECTOR_BLOCK, Variant(), nullptr, nullptr), E_POINTER);
}

// ---- 2D vector blocks ----

TEST_F(SaveObjectsTest, VectorBlocksOpenTheirBlockOnTheFirstCall) {
  ComPtr<IKwSaveStructure> page = Page();
  ComPtr<IKwSaveVectorData> first = VectorBlock(page);
  first->AppendLine(1, 2, 3, 4);
  first->EndObject();
  ComPtr<IKwSaveVectorData> titled = VectorBlock(page);
  titled->PutAttribute(Bstr("BlockName"), Variant("Title"));
  titled->AppendPoint(5, 6);
  titled->EndObject();
  ComPtr<IKwSaveVectorDataD> named = VectorBlockD(page);
  // In a double block the name itself opens the block, and with 0 where the integer block passes
  // 128.
  named->PutAttribute(Bstr("BlockName"), Variant("Title"));
  named->EndObject();
  ComPtr<IKwSaveVectorDataD> empty = VectorBlockD(page);
  // Only unnamed blocks use up a number, so after two blocks called "Title" this one is "Block 1".
  // It holds no data but still gives a begin and an end.
  empty->EndObject();
  EXPECT_EQ(exporter_->calls, (Calls{"WriteHeader 0,0,0,0 name= layers=0", "BeginBlock Block 0 128", "Line 1,2,3,4",
                                     "EndBlock", "BeginBlock Title 128", "Line 5,6,5.01,6", "EndBlock",
                                     "BeginBlock Title 0", "EndBlock", "BeginBlock Block 1 128", "EndBlock"}));
}

TEST_F(SaveObjectsTest, ArcsAreFlattenedUnlessCircular) {
  ComPtr<IKwSaveVectorData> arcs = VectorBlock(Page());
  // Equal radii keep the arc as one call, with its 90 degrees passed on in radians as 1.5708.
  // Unequal radii are broken into lines here and never reach Arc.
  arcs->AppendArc3(0, 0, 10, 10, 0, 90, 0);
  EXPECT_EQ(exporter_->calls.back(), "Arc 0,0,10,0,1.5708");
  exporter_->calls.clear();
  arcs->AppendArc3(0, 0, 10, 5, 0, 90, 0);
  arcs->AppendArc3(0, 0, 10, 5, 0, 3, 0);
  arcs->AppendArc3(0, 0, 10, 5, 0, 90, 90);
  // An ellipse gets coarser steps than FlattenArc: 19 points over 90 degrees are 18 segments of
  // five degrees. Three degrees still give one whole segment.
  EXPECT_EQ(exporter_->calls, (Calls{"Polyline 19", "Polyline 2", "Polyline 19"}));
  // Turned by 90 degrees, the ellipse's start (10, 0) lies at (0, 10).
  EXPECT_NEAR(exporter_->lastPoints[0].x, 0, 1e-9);
  EXPECT_NEAR(exporter_->lastPoints[0].y, 10, 1e-9);
  ComPtr<IKwSaveVectorDataD> d = VectorBlockD(Page());
  exporter_->calls.clear();
  d->AppendArc(0, 0, 2, 2, 90, -180, 0);
  EXPECT_EQ(exporter_->calls, (Calls{"BeginBlock Block 1 128", "Arc 0,0,2,1.5708,-3.14159"}));
  // An endless span is refused before a number of segments is worked out from it.
  EXPECT_EQ(d->AppendArc(0, 0, 2, 1, 0, INFINITY, 0), E_INVALIDARG);
}

TEST_F(SaveObjectsTest, FillStyleAndFillFlagChooseTheOutline) {
  ComPtr<IKwSaveVectorData> block = VectorBlock(Page());
  LONG square[] = {0, 0, 1, 0, 1, 1, 0, 1};
  // The second polygon is empty, which is allowed. The counts may add up to no more than the
  // number of points passed: 4 + 0 fits four points, while 4 + 1 below does not.
  LONG counts[] = {4, 0};
  exporter_->calls.clear();
  block->AppendPolygon(4, square, TRUE);
  // Fill style 2 turns a polygon into an outline even though its fill flag is set. Style 3
  // restores filling, as the PolyPolygon call shows, so the Polyline just before it comes from the
  // flag 0x10000, whose low 16 bits are zero.
  block->AppendFillStyle(2, 7);
  block->AppendPolygon(4, square, TRUE);
  block->AppendFillStyle(3, 7);
  block->AppendPolygon(4, square, 0x10000);  // only the low 16 bits count
  block->AppendPolyPolygon(2, counts, 4, square, TRUE);
  block->AppendPolyPolygon(2, counts, 4, square, FALSE);
  EXPECT_EQ(exporter_->calls, (Calls{"BeginBlock Block 0 128", "Polygon 4", "Polyline 4", "Polyline 4",
                                     "PolyPolygon 4/2", "PolyPolyline 4/2"}));
  LONG tooMany[] = {4, 1};
  EXPECT_EQ(block->AppendPolyPolygon(2, tooMany, 4, square, TRUE), E_INVALIDARG);
  EXPECT_EQ(block->AppendPolygon(-1, square, TRUE), E_INVALIDARG);
  // The point count is positive here, so the missing array gives E_POINTER and not E_INVALIDARG.
  EXPECT_EQ(block->AppendPolygon(2, nullptr, TRUE), E_POINTER);
}

TEST_F(SaveObjectsTest, VectorCopiesOfTrueTypeTextAreLeftOutWhenAsked) {
  LONG square[] = {0, 0, 1, 0, 1, 1};
  ComPtr<IKwSaveVectorData> block = VectorBlock(Page());
  // The integer block drops polygons between the start and end marks but keeps lines, and it needs
  // no font for that. The polygon after the end mark is written again.
  block->PutAttribute(Bstr("TrueTypeAndVectorText"), Variant(true));
  block->AppendVectorTextStart();
  block->AppendPolygon(3, square, FALSE);
  block->AppendLine(0, 0, 1, 1);
  block->AppendVectorTextEnd();
  block->AppendPolygon(3, square, FALSE);

  ComPtr<IKwSaveVectorDataD> d = VectorBlockD(Page());
  d->PutAttribute(Bstr("TrueTypeAndVectorText"), Variant(true));
  double points[] = {0, 0, 1, 0, 1, 1};
  LOGFONTW font{};
  font.lfHeight = 12;
  // Ten bytes are the five UTF-16 characters of "Arial" without a terminator; the zeroed structure
  // supplies it.
  std::memcpy(font.lfFaceName, u"Arial", 10);
  // Text sent before a font is known is not written at all.
  d->AppendText(1, 1, Bstr("no font yet"));
  d->AppendVectorTextStart();
  d->AppendLine(0, 0, 1, 1);  // no font given since the start: kept
  d->AppendLogFont(sizeof font, reinterpret_cast<BYTE*>(&font));
  d->AppendText(1, 1, Bstr("text"));
  // The double block is stricter once a font has arrived after the start mark: lines and polygons
  // are both dropped, since the text itself was written. Drawing resumes after the end mark.
  d->AppendLine(0, 0, 2, 2);
  d->AppendPolygon(3, points, FALSE);
  d->AppendVectorTextEnd();
  d->AppendLine(0, 0, 3, 3);
  EXPECT_EQ(exporter_->calls, (Calls{"WriteHeader 0,0,0,0 name= layers=0", "BeginBlock Block 0 128", "Line 0,0,1,1",
                                     "Polyline 3", "WriteHeader 0,0,0,0 name= layers=0", "BeginBlock Block 1 128",
                                     "Line 0,0,1,1", "LogFont 12 Arial", "Text 1,1 text", "Line 0,0,3,3"}));
}

TEST_F(SaveObjectsTest, NarrowFontsAreWidenedAndOtherSizesRefused) {
  LOGFONTA narrow{};
  narrow.lfHeight = -9;
  std::strcpy(narrow.lfFaceName, "Helvetica");
  ComPtr<IKwSaveVectorData> block = VectorBlock(Page());
  // The byte count tells the two font structures apart: 60 means the narrow one, whose face name
  // is widened before it reaches the writer. 61 fits neither structure and is refused, so the
  // bytes are never read under a wrong layout.
  EXPECT_EQ(block->AppendLogFont(sizeof narrow, reinterpret_cast<BYTE*>(&narrow)), S_OK);
  EXPECT_EQ(exporter_->calls.back(), "LogFont -9 Helvetica");
  EXPECT_EQ(block->AppendLogFont(61, reinterpret_cast<BYTE*>(&narrow)), E_INVALIDARG);
  EXPECT_EQ(block->AppendLogFont(60, nullptr), E_POINTER);
}

TEST_F(SaveObjectsTest, SkippedBlocksWriteNothing) {
  // Page 9 is selected but only page 1 exists, so its blocks are skipped. Callers still get usable
  // objects, and each interface still reports its version, 255 for the integer block and 294 for
  // the double one.
  pageToSelect_ = "Page 9";
  contents_ = Create<IKwSaveStructure>(Root(), KW_CONTENTS);
  ComPtr<IKwSaveStructure> page = Page(Variant(LONG{1}));
  ComPtr<IKwSaveVectorData> block = VectorBlock(page);
  block->AppendLine(0, 0, 1, 1);
  block->AppendFillColor1(1, 2, 3);
  block->EndObject();
  LONG version = 0;
  block->GetInterfaceVersion(&version);
  EXPECT_EQ(version, 255);
  ComPtr<IKwSaveVectorDataD> d = VectorBlockD(page);
  d->AppendLine(0, 0, 1, 1);
  d->PutAttribute(Bstr("BlockName"), Variant("x"));
  d->EndObject();
  d->GetInterfaceVersion(&version);
  EXPECT_EQ(version, 294);
  ComPtr<IKwSaveRasterData> raster = Create<IKwSaveRasterData>(page, KW_RASTER_BLOCK);
  raster->CreateRasterStorage(2, 2, 8, 0, 0, nullptr, 0, nullptr);
  raster->EndObject();
  EXPECT_EQ(exporter_->calls, (Calls{"EndBlock"}));  // the integer block's EndObject
}

TEST_F(SaveObjectsTest, SubBlocksOfDoubleBlocksEndTheOpenBlock) {
  ComPtr<IKwSaveVectorDataD> d = VectorBlockD(Page());
  exporter_->calls.clear();
  d->AppendLine(0, 0, 1, 1);
  // Sub-blocks do not nest: the open "Block 0" is ended before "Door" begins, and the attribute
  // and the entity then belong to "Door". The first end mark closes it, and the second finds no
  // open block and writes nothing.
  d->AppendSubBlock(Bstr("Door"), Bstr("lib"), 0, 4);
  d->AppendSubBlockAttribute(Bstr("Width"), Bstr("90"));
  d->AppendEntity(5, 6, 7);
  d->AppendSubBlockEnd();
  d->AppendSubBlockEnd();
  EXPECT_EQ(exporter_->calls, (Calls{"BeginBlock Block 0 128", "Line 0,0,1,1", "EndBlock", "BeginBlock Door 4",
                                     "AddAttribute Width=90", "SetEntity 5,6,7", "EndBlock"}));
}

TEST_F(SaveObjectsTest, BlockAttributesOfDoubleBlocksReachTheBlock) {
  ComPtr<IKwSaveVectorDataD> d = VectorBlockD(Page());
  // The name comes first, because it opens the block the attributes are added to. The number 90 is
  // turned into text, and the attribute with an empty value is left out.
  d->PutAttribute(Bstr("BlockName"), Variant("Door"));
  ComPtr<kw::testing::FakeAttributeSet> attributes = MakeComObject<kw::testing::FakeAttributeSet>();
  attributes->PutAttribute(Bstr("Width"), Variant(LONG{90}), 0);
  attributes->PutAttribute(Bstr("Empty"), Variant(""), 0);
  attributes->PutAttribute(Bstr("Maker"), Variant("ACME"), 0);
  d->PutAttribute(Bstr("BlockAttributes"), Variant(static_cast<IDispatch*>(attributes.Get())));
  d->PutAttribute(Bstr("BlockAttributes"), Variant(LONG{12345}));  // not an object: ignored
  d->EndObject();
  EXPECT_EQ(exporter_->calls, (Calls{"WriteHeader 0,0,0,0 name= layers=0", "BeginBlock Door 0", "AddAttribute Width=90",
                                     "AddAttribute Maker=ACME", "EndBlock"}));
}

// Uses a real file, so it needs the temporary folder and not the recording fixture.
class XdataTest : public TempFolderTest {};

TEST_F(XdataTest, EntriesOfAllBlocksShareOneJsonList) {
  auto xdata = std::make_shared<XdataFile>();
  ASSERT_EQ(xdata->Create(Path("out.json")), S_OK);
  auto exporter = std::make_shared<RecordingExport>();
  ComPtr<CKwSaveVectorDataD> first = MakeComObject<CKwSaveVectorDataD>(exporter, false, xdata);
  ComPtr<CKwSaveVectorDataD> second = MakeComObject<CKwSaveVectorDataD>(exporter, true, xdata);
  // The handle comes in two halves, the low one first: 1 * 4294967296 + 2147483648 = 6442450944.
  // The low half has its top bit set and must be taken as unsigned, or the sum would come out
  // wrong.
  first->AppendEntityXDATA(static_cast<LONG>(0x80000000u), 1, Bstr("ACAD"), 1000, Bstr("say \"hi\"\\\n"));
  second->AppendEntityXDATA(5, 0, Bstr("App"), -3, Bstr("x"));
  // Close writes the end of the list, so the file is complete only after it. The expected text
  // also fixes the separators: entries after the first begin with a comma and have no line break
  // after the brace.
  ASSERT_EQ(xdata->Close(), S_OK);
  EXPECT_EQ(ReadWholeFile(Path("out.json")),
            "{\n\"xdata\": [\n"
            "{\n\"handle\":6442450944, \"app\":\"ACAD\", \"dxf\": 1000, "
            "\"data\":\"say \\\"hi\\\"\\\\\\u000a\"\n}"
            ",\n{\"handle\":5, \"app\":\"App\", \"dxf\": -3, \"data\":\"x\"\n}"
            "\n]\n}\n");
}

// ---- raster blocks ----

TEST_F(SaveObjectsTest, RasterBlocksCollectRowsBottomUp) {
  ComPtr<IKwSaveRasterData> raster = Create<IKwSaveRasterData>(Page(), KW_RASTER_BLOCK);
  // Two bits per pixel are not supported, and after this failure there is no storage, so a scan
  // line is refused as well.
  EXPECT_EQ(raster->CreateRasterStorage(16, 4, 2, 0, 0, nullptr, 0, nullptr), E_FAIL);
  EXPECT_EQ(raster->AddScanline1(KW_RASTER_RLC_16, 0, 1, 4, nullptr), E_FAIL);
  LONG table[] = {0x00FF00, 0x0000FF};
  ASSERT_EQ(raster->CreateRasterStorage(16, 4, 1, 300, 300, nullptr, 2, table), S_OK);
  // A one-bit image ignores the color table passed above: index 0 becomes white and index 1 the
  // fore color. The color has red in its low byte, so 0x0000FF is red.
  raster->PutAttribute(Bstr("forecolor"), Variant(LONG{0x0000FF}));  // red
  // The runs are pairs of a start and an end that is not included, closed by 0xFFFF. 0 to 3 sets
  // pixels 0, 1 and 2, 5 to 5 sets none, and 14 to 99 is cut at the width of 16, setting 14 and
  // 15.
  const std::uint16_t runs[] = {0, 3, 5, 5, 14, 99, 0xFFFF};
  raster->AddScanline1(KW_RASTER_RLC_16, 0, 1, sizeof runs, reinterpret_cast<BYTE*>(const_cast<std::uint16_t*>(runs)));
  // Without the closing 0xFFFF, the byte count ends the list, and the pair 1 to 2 sets pixel 1
  // only.
  const std::uint16_t unterminated[] = {1, 2};
  raster->AddScanline1(KW_RASTER_RLC_16, 1, 1, sizeof unterminated,
                       reinterpret_cast<BYTE*>(const_cast<std::uint16_t*>(unterminated)));
  BYTE plain[] = {0x80, 0x01, 0xAA, 0xAA};
  // Two bytes cover 16 pixels: 0x80 sets the first and 0x01 the last. The 0xAA bytes lie past the
  // given size, so any trace of them in the rows would mean an overread.
  raster->AddScanline1(KW_RASTER_BW, 2, 1, 2, plain);
  raster->AddScanline1(KW_RASTER_RGB, 7, 1, 2, plain);  // outside the image
  ASSERT_EQ(raster->EndObject(), S_OK);
  EXPECT_EQ(exporter_->calls.back(), "EndBlock");
  EXPECT_EQ(exporter_->calls[exporter_->calls.size() - 2], "Image 0,0,16,4");
  const PackedDib& dib = exporter_->lastImage;
  // The color table follows the 40-byte bitmap header.
  const auto* colors = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
  EXPECT_EQ(std::make_tuple(colors[0].rgbRed, colors[0].rgbGreen, colors[0].rgbBlue), std::make_tuple(255, 255, 255));
  EXPECT_EQ(std::make_tuple(colors[1].rgbRed, colors[1].rgbGreen, colors[1].rgbBlue), std::make_tuple(255, 0, 0));
  std::string rows;
  for (LONG y = 0; y < 4; ++y) {
    for (LONG x = 0; x < 16; ++x) rows += DibPixel(dib, x, y) ? '#' : '.';
    rows += '/';
  }
  // Row 3 got no scan line and stays white, and the line sent for row 7 has left no trace.
  EXPECT_EQ(rows, "###...........##/.#............../#..............#/................/");
}

TEST_F(SaveObjectsTest, RasterBlocksArePlacedThroughTheDescriptor) {
  struct Case {
    bool directionY;
    double a, b, c, d, e, f;
    bool rotated;
    std::string image;
    LONG width;
  };
  // The far corner is the transform applied to 100 by 50 pixels. In the first row x runs from 10
  // to 10 + 100 and y from 100 to 100 + 50 * 2 = 200. DirectionY moves the second image up by its
  // height of 100. In the quarter turn x ends at -1 * 50 and y at 1 * 100, and the pixels are
  // turned too, so the bitmap is 50 wide.
  const Case cases[] = {
      {false, 1, 0, 0, 2, 10, 100, false, "Image 10,100,110,200", 100},
      {true, 1, 0, 0, 2, 10, 100, false, "Image 10,200,110,300", 100},
      {false, 0, 1, -1, 0, 0, 0, true, "Image 0,0,-50,100", 50},  // a quarter turn
  };
  for (const Case& c : cases) {
    exporter_ = std::make_shared<RecordingExport>();
    // Page would otherwise reuse the document that holds the previous exporter.
    root_ = nullptr;
    contents_ = nullptr;
    ComPtr<IKwSaveStructure> page = Page();
    if (c.directionY) {
      page->PutAttribute(Bstr("DirectionY"), Variant(true));
      // Setting the value to false afterwards does not undo it: this case still expects the
      // shifted image.
      page->PutAttribute(Bstr("DirectionY"), Variant(false));
    }
    ComPtr<FakeDescriptor> descriptor = MakeComObject<FakeDescriptor>();
    descriptor->SetTransform(c.a, c.b, c.c, c.d, c.e, c.f, c.rotated);
    ComPtr<IKwSaveRasterData> raster = Create<IKwSaveRasterData>(page, KW_RASTER_BLOCK, Variant(), descriptor);
    ASSERT_EQ(raster->CreateRasterStorage(100, 50, 24, 0, 0, nullptr, 0, nullptr), S_OK);
    ASSERT_EQ(raster->EndObject(), S_OK);
    EXPECT_EQ(exporter_->calls[exporter_->calls.size() - 2], c.image);
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(exporter_->lastImage.data())->biWidth, c.width);
  }
}

// ---- 3D blocks ----

TEST(SaveVectorData3DTest, StripsAndListsBecomeTrianglesWithFaceNormals) {
  auto exporter = std::make_shared<RecordingExport>();
  ComPtr<CKwSaveVectorData3D> block = MakeComObject<CKwSaveVectorData3D>(exporter);
  // Seven vertices, of which the strip uses five. As a list they make two triangles, and the
  // leftover seventh, 9,9,9, must not appear.
  float strip[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 2, 0, 0, 0, 0, 9, 9, 9};
  // The part is recorded with its two flags side by side: TRUE gives 1, and 0x10000 gives 0
  // because its low 16 bits are zero. The color is 1 + 2 * 256 + 3 * 65536 = 197121.
  block->StartBlock(Bstr("Body"), Bstr("src"), TRUE, 0x10000, RGB(1, 2, 3));
  block->AppendDrawColor1(0x1FF, 2, 3);
  // Five strip vertices give three triangles. The first and third have their last two vertices
  // swapped, so that all three wind the same way and share the normal 0,0,-1; without the swap the
  // middle one would face the other way.
  block->AppendPrimitiveF(KW_TRIANGLE_STRIP, 5, strip, nullptr);
  block->AppendPrimitiveF(KW_TRIANGLES, 7, strip, nullptr);
  block->AppendPrimitiveF(KW_LINES, 4, strip, nullptr);
  double stripD[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  block->AppendPrimitiveD(KW_TRIANGLES, 3, stripD, nullptr);
  // Normals passed by the caller are used in place of computed ones. The same array serves as both
  // here, so each vertex shows its own position as its normal, which proves that the two are
  // reordered together.
  block->AppendPrimitiveD(KW_TRIANGLE_STRIP, 3, stripD, stripD);
  block->AppendBlockAttribute(Bstr("k"), Bstr("v"));
  block->AppendBlockBIMType(12);
  block->EndBlock();
  EXPECT_EQ(exporter->calls,
            (Calls{"BeginPart Body 10 197121", "SetDrawColor 255,2,3",
                   "Triangle 0,0,0/0,0,-1 0,1,0/0,0,-1 1,0,0/0,0,-1", "Triangle 1,0,0/0,0,-1 0,1,0/0,0,-1 1,1,0/0,0,-1",
                   "Triangle 0,1,0/0,0,-1 0,2,0/0,0,-1 1,1,0/0,0,-1", "Triangle 0,0,0/0,0,1 1,0,0/0,0,1 0,1,0/0,0,1",
                   "Triangle 1,1,0/0,0,1 0,2,0/0,0,1 0,0,0/0,0,1", "Line3D 0,0,0,1,0,0",
                   "Triangle 0,0,0/0,0,0 0,1,0/0,1,0 1,0,0/1,0,0", "AddAttribute k=v", "SetBIMType 12", "EndPart"}));
  exporter->calls.clear();
  // A writer that asks for batches gets the vertices in one call, uncut: the list arrives with all
  // seven and not as two triangles.
  exporter->wantsTriangleBatches = exporter->wantsStripBatches = true;
  block->AppendPrimitiveF(KW_TRIANGLES, 7, strip, nullptr);
  block->AppendPrimitiveF(KW_TRIANGLE_STRIP, 5, strip, nullptr);
  EXPECT_EQ(exporter->calls, (Calls{"TriangleBatch 7", "TriangleStripBatch 5"}));
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, -1, strip, nullptr), E_INVALIDARG);
}

TEST(SaveVectorData3DTest, FaceNormalIsRightHanded) {
  // The normal is the cross product of the edges from the first corner to the second and third, so
  // x by y gives z. Swapping two corners turns it around, which is why the order of the strip's
  // vertices matters.
  const Vector3 n = FaceNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(std::make_tuple(n.x, n.y, n.z), std::make_tuple(0.0, 0.0, 1.0));
  // Two equal corners span no area, and the result is a zero vector and not a division by a zero
  // length.
  const Vector3 zero = FaceNormal({1, 1, 1}, {1, 1, 1}, {2, 2, 2});
  EXPECT_EQ(std::make_tuple(zero.x, zero.y, zero.z), std::make_tuple(0.0, 0.0, 0.0));
}

}  // namespace
}  // namespace kw::websave::testing
