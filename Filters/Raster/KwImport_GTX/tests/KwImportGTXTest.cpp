/*
 * Codes generated pictures as GTX files, loads them through the reader's module into a fake engine
 * and compares the rows, attributes and pixels that arrive. GtxFile writes the header and
 * CodedFile chooses the data: run lists from RnlData here, CCITT codes from libtiff, so those
 * decoders are checked against an independent encoder. A header the reader does not accept fails
 * the opening of the document (openResult); sizes or data it cannot use fail the load of the page
 * (nodeResult). The last tests register the module in a temporary registry.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Filters/Raster/Ccitt/testing/FaxData.h"
#include "Filters/Raster/KwImport_GTX/KwImportGTX.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::ComPtr;
using kw::testing::Bilevel;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeRasterBlock;
using kw::testing::FaxCoding;
using kw::testing::OpenedDocument;
using Bytes = std::vector<BYTE>;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_GTX_MODULE, CLSID_KwImportGTX).As<IKwFilter>();
}

// Each file gets a new filter, as the reader keeps the parsed header in a member.
OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

struct GtxFields {
  BYTE compression = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpiX = 300;
  std::uint32_t dpiY = 300;
  BYTE fillOrder = 0;
  std::uint32_t gap = 9;  // bytes between the header and the data
};

// A GTX file: the 55-byte header, a gap, the data.
Bytes GtxFile(const GtxFields& f, const Bytes& data) {
  // With the default gap of 9 the data starts at 64, not right after the 55 header bytes, so a
  // reader that ignored the data offset would decode the wrong bytes.
  Bytes file(55 + f.gap, 0);
  std::memcpy(file.data(), "GTX ", 4);
  file[4] = f.compression;
  kw::StoreU32BE(file.data() + 10, 55 + f.gap);
  kw::StoreU32BE(file.data() + 18, f.dpiX);
  kw::StoreU32BE(file.data() + 22, f.dpiY);
  kw::StoreU32BE(file.data() + 26, f.height);
  kw::StoreU32BE(file.data() + 30, f.width);
  file[54] = f.fillOrder;
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// The end comes before the length, both big-endian, as DecodeRnl reads them.
void PutPair(Bytes& data, std::uint16_t end, std::uint16_t length) {
  data.insert(data.end(), {BYTE(end >> 8), BYTE(end), BYTE(length >> 8), BYTE(length)});
}

// The picture as run lists: per row its black runs as (end, length), the last one marked, runs
// longer than 15 bits of length in pieces; a row without black as the row end (0xFFFF).
Bytes RnlData(const Bilevel& picture) {
  Bytes data;
  for (int y = 0; y < picture.height; ++y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < picture.width;) {
      if (!picture.At(x, y)) {
        ++x;
        continue;
      }
      int start = x;
      while (x < picture.width && picture.At(x, y)) ++x;
      // Takes pieces of 32767 pixels off the front: a run from 5 to 39990 becomes (32772, 32767)
      // and (39990, 7218). Bit 15 of a length is the last-pair mark, so a longer piece would end
      // the row too early.
      for (; x - start > 0x7FFF; start += 0x7FFF) runs.emplace_back(start + 0x7FFF, 0x7FFF);
      runs.emplace_back(x, x - start);
    }
    // A row has to hold at least one pair, or the reader would take the next row's pairs for it.
    if (runs.empty()) PutPair(data, 0xFFFF, 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const bool last = i + 1 == runs.size();
      // Only the last pair gets bit 15; the reader goes on to the next row at the first pair that
      // has it.
      PutPair(data, std::uint16_t(runs[i].first), std::uint16_t(runs[i].second | (last ? 0x8000 : 0)));
    }
  }
  return data;
}

// The picture's file in a coding: RNL by the writer above, Group 3 and 4 by libtiff; header fill
// order 1 reverses the data's bits.
Bytes CodedFile(const Bilevel& picture, FaxCoding coding, bool rnl, BYTE fillOrder) {
  GtxFields fields{
      .width = std::uint32_t(picture.width), .height = std::uint32_t(picture.height), .fillOrder = fillOrder};
  if (rnl) return GtxFile(fields, RnlData(picture));
  // Both Group 3 codings get header value 1: no field the reader parses says that the EOLs are on
  // byte boundaries.
  fields.compression = coding == FaxCoding::kGroup4 ? 2 : 1;
  // Fill order 1 in a GTX header means reversed bits, which is libtiff's fill order 2; other
  // values leave the bits as they are, in libtiff's order 1.
  return GtxFile(fields, kw::testing::LibtiffCode(picture, coding, fillOrder == 1 ? 2 : 1));
}

TEST(GtxReader, EveryCodingGivesThePictureCoded) {
  struct Case {
    const char* name;
    bool rnl;
    FaxCoding coding;
    BYTE fillOrder;
    const char* compression;
    bool everyRow;  // every row goes to the block, also one without black
  };
  const Case cases[] = {
      {"RNL", true, FaxCoding::kGroup4, 0, "RNL", true},
      {"Group 3", false, FaxCoding::kGroup3, 0, "CCITT Group 3", true},
      {"Group 3, EOLs on byte boundaries", false, FaxCoding::kGroup3Aligned, 0, "CCITT Group 3", true},
      {"Group 3, bits reversed", false, FaxCoding::kGroup3, 1, "CCITT Group 3", true},
      {"Group 4", false, FaxCoding::kGroup4, 0, "CCITT Group 4", false},
      {"Group 4, bits reversed", false, FaxCoding::kGroup4, 1, "CCITT Group 4", false},
      {"Group 4, fill order 2 is not reversed", false, FaxCoding::kGroup4, 2, "CCITT Group 4", false},
  };
  Bilevel picture = kw::testing::DrawingPicture(901, 150, 21);
  // Ten white rows: RNL and Group 3 send each of them as an empty list, while Group 4 leaves out
  // those that equal the row above. The everyRow column tells the two apart.
  for (int y = 60; y < 70; ++y) std::fill_n(&picture.At(0, y), 901, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedDocument opened = Load(CodedFile(picture, c.coding, c.rnl, c.fillOrder));
    const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "GTX Raster");
    EXPECT_EQ(kw::GetString(opened.Page()->Attribute("Compression")->value), c.compression);
    EXPECT_EQ(kw::GetI4(opened.Page()->Attribute("BitsPerPixel")->value, 0), 1);
    EXPECT_EQ(kw::GetR8(opened.Page()->Attribute("LpiX")->value, 0), 300.0);
    EXPECT_EQ(block->storage->compression, c.compression);
    EXPECT_EQ(block->storage->bitsPerPixel, 1);
    EXPECT_EQ(block->badRows, 0);
    EXPECT_EQ(block->endObjectCalls, 1);
    EXPECT_EQ(block->EveryLineGiven(), c.everyRow);
    EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture);
  }
}

TEST(GtxReader, RunListPairsEndBeforeTheirEndPosition) {
  // One 200-pixel row of (100, 30), (20, 30), (250, 10): runs 70-100 and 0-20, the third past
  // the width dropped; a second row of only the row end is sent empty; a third row's run ends
  // at the width.
  Bytes data;
  PutPair(data, 100, 30);
  PutPair(data, 20, 30);
  // 250 lies past the width of 200, so no run is added, yet its bit 15 still ends the row.
  PutPair(data, 250, 0x8000 | 10);
  // 0xFFFF ends the row by itself; the length 7 has no bit 15 and is not used.
  PutPair(data, 0xFFFF, 7);
  PutPair(data, 200, 0x8000 | 5);
  const OpenedDocument opened = Load(GtxFile({.width = 200, .height = 3}, data));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->rows.size(), 3u);
  EXPECT_EQ(block->rows[0].dataType, KW_RASTER_RLC_16);
  // Start and end of each run as 16-bit little-endian numbers, in the order of the file and not
  // sorted, closed by 0xFFFF. The second run would start at 20 - 30 = -10 and is held at 0.
  EXPECT_EQ(block->rows[0].bytes, (Bytes{70, 0, 100, 0, 0, 0, 20, 0, 0xFF, 0xFF}));
  EXPECT_EQ(block->rows[1].bytes, (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(block->rows[2].bytes, (Bytes{195, 0, 200, 0, 0xFF, 0xFF}));
}

TEST(GtxReader, ResolutionsGoWhereTheHorizontalOneIsKnown) {
  const Bilevel picture = kw::testing::DrawingPicture(20, 4, 22);
  // Only dpiX is 0; dpiY keeps its default of 300, reaches the storage and still gives no LpiY.
  const OpenedDocument none = Load(GtxFile({.width = 20, .height = 4, .dpiX = 0}, RnlData(picture)));
  ASSERT_NE(none.LoadedBlock<FakeRasterBlock>(), nullptr);
  EXPECT_EQ(none.Page()->Attribute("LpiX"), nullptr);
  EXPECT_EQ(none.Page()->Attribute("LpiY"), nullptr);
  EXPECT_EQ(none.LoadedBlock<FakeRasterBlock>()->storage->dpiX, 0);
  EXPECT_EQ(none.LoadedBlock<FakeRasterBlock>()->storage->dpiY, 300);

  const OpenedDocument both = Load(GtxFile({.width = 20, .height = 4, .dpiX = 400, .dpiY = 200}, RnlData(picture)));
  ASSERT_NE(both.LoadedBlock<FakeRasterBlock>(), nullptr);
  EXPECT_EQ(kw::GetR8(both.Page()->Attribute("LpiX")->value, 0), 400.0);
  EXPECT_EQ(kw::GetR8(both.Page()->Attribute("LpiY")->value, 0), 200.0);
}

TEST(GtxReader, ImagesWiderThanSixteenBitPositionsGetThirtyTwoBitRunLists) {
  Bilevel picture(40000, 3);
  // In the run lists this run of 39985 pixels needs two pairs, which have to meet again without a
  // seam; the next row's run ends at the width.
  picture.Fill(1, 5, 39990);
  picture.Fill(2, 33000, 40000);
  for (bool rnl : {false, true}) {
    const Bytes file = rnl ? GtxFile({.width = 40000, .height = 3}, RnlData(picture))
                           : CodedFile(picture, FaxCoding::kGroup4, false, 0);
    const OpenedDocument opened = Load(file);
    const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    for (const auto& row : block->rows) EXPECT_EQ(row.dataType, KW_RASTER_RLC_32);
    EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture) << (rnl ? "RNL" : "Group 4");
  }
}

TEST(GtxReader, HeadersOfOtherFilesAreRefused) {
  // One row holding only the row-end pair. It has to open, so that each copy below is refused for
  // its one change.
  const Bytes good = GtxFile({.width = 8, .height = 1}, {0xFF, 0xFF, 0, 0});
  ASSERT_EQ(Load(good).openResult, S_OK);
  std::vector<Bytes> refused(5, good);
  refused[0][4] = 3;                          // compression
  refused[1][0] = 'g';                        // magic
  kw::StoreU32BE(refused[2].data() + 30, 0);  // width
  kw::StoreU32BE(refused[3].data() + 26, 0);  // height
  refused[4].resize(30);                      // the height is cut: it reads as 0
  for (const Bytes& file : refused) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

TEST(GtxReader, SizesTheFileCannotHoldFailBeforeTheStorage) {
  const std::vector<GtxFields> fields = {
      {.compression = 0, .width = 8, .height = 2},   // two rows need 8 bytes
      {.compression = 1, .width = 8, .height = 7},   // 7 lines need six EOLs
      {.compression = 2, .width = 8, .height = 33},  // 33 lines need 33 bits
      {.compression = 2, .width = (1u << 20) + 1, .height = 1},
      {.compression = 2, .width = 8, .height = 0x80000000u},
      {.compression = 2, .width = 8, .height = 1, .gap = 100},  // data offset past the end
  };
  for (GtxFields f : fields) {
    const std::uint32_t gap = f.gap;
    f.gap = 0;
    Bytes file = GtxFile(f, {0x80, 0, 0, 0});
    if (gap > 0) kw::StoreU32BE(file.data() + 10, 55 + gap);
    const OpenedDocument opened = Load(file);
    // Parse accepts these headers, so the document opens. The page fails in ReadImage's checks,
    // which come before CreateStorage, so the block has no storage.
    EXPECT_EQ(opened.openResult, S_OK);
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    ASSERT_NE(opened.PageBlock<FakeRasterBlock>(), nullptr);
    EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage);
  }
}

TEST(GtxReader, AStoppedLoadFails) {
  const Bilevel picture = kw::testing::DrawingPicture(50, 100, 23);
  for (bool rnl : {true, false}) {
    const ComPtr<IKwFilter> filter = NewFilter();
    const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
    sink->abortFromCall = 0;
    ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);
    const OpenedDocument opened =
        kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(CodedFile(picture, FaxCoding::kGroup3, rnl, 0)));
    // This reader's AbortResult is E_FAIL, so the result does not tell a stop from damaged data;
    // the ESP reader gives E_ABORT.
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    EXPECT_EQ(sink->progress, std::vector<LONG>{0});  // after row 0
    EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
    EXPECT_EQ(opened.PageBlock<FakeRasterBlock>()->endObjectCalls, 0);
  }
}

TEST(GtxReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  const Bilevel picture = kw::testing::DrawingPicture(37, 12, 24);
  for (bool rnl : {true, false}) {
    for (FaxCoding coding : {FaxCoding::kGroup3, FaxCoding::kGroup4}) {
      // RNL does not use the coding, so a second round would repeat the first.
      if (rnl && coding == FaxCoding::kGroup4) continue;
      // Fill order 1 makes the CCITT decoders take reversed bits; DecodeRnl does not look at it,
      // so the run lists are written the same as with 0.
      const Bytes file = CodedFile(picture, coding, rnl, 1);
      kw::testing::ExpectTruncationsFail(NewFilter, file, !rnl);
      kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 300, false);
    }
  }
  // The loop codes Group 4 with reversed bits only; this adds the plain order.
  kw::testing::ExpectMutationsLoadOrFail(NewFilter, CodedFile(picture, FaxCoding::kGroup4, false, 0), 300, false);
}

using GtxThroughTheEngine = kw::testing::TempRegistry;

TEST_F(GtxThroughTheEngine, KwdocOpensEachCodingThroughTheCatalogAndDrawsThePixelsCoded) {
  kw::testing::RegisterEngineAndFilter(KW_GTX_MODULE);
  const Bilevel picture = kw::testing::DrawingPicture(500, 300, 25);
  // One picture in each of the three compressions, Group 3 with reversed bits, so each branch of
  // ReadImage's switch has to draw the same pixels.
  const std::pair<const char*, Bytes> files[] = {
      {"drawing.rnl", CodedFile(picture, FaxCoding::kGroup4, true, 0)},
      {"drawing.g3", CodedFile(picture, FaxCoding::kGroup3, false, 1)},
      {"drawing.g4", CodedFile(picture, FaxCoding::kGroup4, false, 0)},
  };
  for (const auto& [name, bytes] : files) {
    kw::testing::ExpectKwdocDraws("KwImport_GTX.KwImportGTX", (root_ / name).string(), bytes,
                                  kw::testing::RgbOf(picture));
  }
}

using GtxModule = kw::testing::TempRegistry;

TEST_F(GtxModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_GTX_MODULE, "KwImport_GTX.KwImportGTX");
}

}  // namespace
