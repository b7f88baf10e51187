/*
 * Tests the run-length reader through its built module, with files made in memory. RowRecords
 * encodes a picture the way the reader expects it, PictureFile puts an Intergraph header in front,
 * and Load opens the bytes through a new filter; the tests then compare what the fake raster block
 * received with the picture. Hand-written records cover the edge cases that RowRecords does not
 * produce, and two fixtures with a temporary registry cover registration and a run through the
 * engine.
 */
#include <gtest/gtest.h>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Filters/Raster/Ccitt/testing/FaxData.h"
#include "Filters/Raster/Intergraph/testing/IntergraphFile.h"
#include "Filters/Raster/KwImport_RLE/KwImportRLE.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::testing::Bilevel;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeRasterBlock;
using kw::testing::IntergraphFields;
using kw::testing::OpenedDocument;
using Bytes = std::vector<BYTE>;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_RLE_MODULE, CLSID_KwImportRLE).As<IKwFilter>();
}

// With load false the document is opened and its page created, but the image is not read, which
// lets a test look at the creation attributes alone.
OpenedDocument Load(const Bytes& file, bool load = true) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file), load);
}

void PutWords(Bytes& data, std::initializer_list<std::uint16_t> words) {
  // Low byte first, as the reader's ReadU16LE expects: 0x1234 is written as 34 12.
  for (std::uint16_t w : words) data.insert(data.end(), {BYTE(w), BYTE(w >> 8)});
}

// A row record: a word not used, N, a word not used, the N - 1 runs.
void PutRow(Bytes& data, const std::vector<std::uint16_t>& runs) {
  // N is one more than the number of runs, so four runs give 5. The words around it are filled
  // with patterns that would upset the result if the reader took either of them for N.
  PutWords(data, {0x5555, std::uint16_t(runs.size() + 1), 0xAAAA});
  for (std::uint16_t run : runs) PutWords(data, {run});
}

// The picture's rows as alternating set and clear runs from a set run.
Bytes RowRecords(const Bilevel& picture) {
  Bytes data;
  for (int y = 0; y < picture.height; ++y) {
    std::vector<std::uint16_t> runs;
    int x = 0;
    while (x < picture.width) {
      // Each pass writes a set run and then a clear one, either of which may be 0 long. The pixels
      // 0, 0, 1 give the runs 0, 2, 1, 0. Pixel values must be 0 or 1, or x would never advance
      // and the outer loop would not end.
      for (std::uint8_t value : {1, 0}) {
        const int start = x;
        while (x < picture.width && picture.At(x, y) == value) ++x;
        runs.push_back(std::uint16_t(x - start));
      }
    }
    PutRow(data, runs);
  }
  return data;
}

Bytes PictureFile(const Bilevel& picture, std::int16_t resolution = 0) {
  return kw::testing::IntergraphFile(
      {.width = std::uint32_t(picture.width), .height = std::uint32_t(picture.height), .resolution = resolution},
      RowRecords(picture));
}

TEST(IntergraphType9Reader, GivesThePictureWritten) {
  Bilevel picture = kw::testing::DrawingPicture(777, 90, 31);
  // Blanks ten of the 90 rows. The reader adds no run list for a row without set pixels, which is
  // why 80 rows are expected below, while the whole image must still equal the picture.
  for (int y = 40; y < 50; ++y) std::fill_n(&picture.At(0, y), 777, 0);
  const OpenedDocument opened = Load(PictureFile(picture, 400));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "Intergraph Raster Type 9");
  EXPECT_EQ(block->storage->compression, "RLE");
  EXPECT_EQ(block->storage->bitsPerPixel, 1);
  EXPECT_EQ(block->storage->dpiX, 400);
  EXPECT_EQ(block->badRows, 0);
  EXPECT_EQ(block->endObjectCalls, 1);
  EXPECT_EQ(block->rows.size(), 80u);  // rows without set pixels are left out
  EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture);
}

TEST(IntergraphType9Reader, RunsAlternateFromASetRun) {
  Bytes data;
  PutRow(data, {0, 10, 20, 0});  // set 0, clear 10, set 20, clear 0
  PutRow(data, {0, 50});         // all clear
  PutRow(data, {5, 0, 3, 90});   // set runs side by side, then one past the row's end
  PutWords(data, {0, 0, 0});     // N = 0: no runs
  const OpenedDocument opened = Load(kw::testing::IntergraphFile({.width = 60, .height = 4}, data));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  // Only rows 0 and 2 hold set pixels; the other two records are read and add nothing.
  ASSERT_EQ(block->rows.size(), 2u);
  EXPECT_EQ(block->rows[0].line, 0);
  // The run of 20 starts after the 10 clear pixels, so it covers 10 up to but not including 30.
  // Positions are 16-bit words, low byte first, and 0xFFFF closes the list.
  EXPECT_EQ(block->rows[0].bytes, (Bytes{10, 0, 30, 0, 0xFF, 0xFF}));
  EXPECT_EQ(block->rows[1].line, 2);
  // A clear run of 0 does not merge its neighbours: 0 to 5 and 5 to 8 stay two pairs.
  EXPECT_EQ(block->rows[1].bytes, (Bytes{0, 0, 5, 0, 5, 0, 8, 0, 0xFF, 0xFF}));
}

TEST(IntergraphType9Reader, ResolutionIsTheMagnitudeOfTheHeaders) {
  const Bilevel picture = kw::testing::DrawingPicture(30, 5, 32);
  // Covers an unknown resolution, a negative one whose sign is dropped, and a positive one taken
  // as it is.
  for (auto [resolution, dpi] : {std::pair<std::int16_t, LONG>{0, 0}, {-300, 300}, {85, 85}}) {
    const OpenedDocument created = Load(PictureFile(picture, resolution), false);
    ASSERT_EQ(created.nodeResult, S_OK);
    // Set when the page is made, before loading.
    EXPECT_EQ(kw::GetString(created.Page()->Attribute("Compression")->value), "RLE");
    if (dpi == 0) {
      // An unknown resolution must leave the attribute out altogether, not store it as 0.
      EXPECT_EQ(created.Page()->Attribute("LpiX"), nullptr);
    } else {
      EXPECT_EQ(kw::GetR8(created.Page()->Attribute("LpiX")->value, 0), double(dpi));
      EXPECT_EQ(kw::GetR8(created.Page()->Attribute("LpiY")->value, 0), double(dpi));
    }
    const OpenedDocument loaded = Load(PictureFile(picture, resolution));
    ASSERT_NE(loaded.LoadedBlock<FakeRasterBlock>(), nullptr);
    EXPECT_EQ(loaded.LoadedBlock<FakeRasterBlock>()->storage->dpiX, dpi);
  }
}

TEST(IntergraphType9Reader, ImagesWiderThanSixteenBitPositionsGetThirtyTwoBitRunLists) {
  // 50000 is above 32767, the largest signed 16-bit position, yet each run length still fits the
  // record's unsigned 16-bit word.
  Bilevel picture(50000, 2);
  picture.Fill(0, 40000, 50000);
  picture.Fill(1, 3, 49999);
  const OpenedDocument opened = Load(PictureFile(picture));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  for (const auto& row : block->rows) EXPECT_EQ(row.dataType, KW_RASTER_RLC_32);
  EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture);
}

TEST(IntergraphType9Reader, HeadersOfOtherFilesAreRefused) {
  const Bytes rows = RowRecords(kw::testing::DrawingPicture(8, 2, 33));
  // Each case changes a single header field of a file that would otherwise load, so the refusal
  // can only come from that field.
  const IntergraphFields refused[] = {
      {.dataType = 2, .width = 8, .height = 2},
      {.dataType = 27, .width = 8, .height = 2},
      {.width = 8, .height = 2, .headerType = 0x0809},
      {.width = 8, .height = 2, .wordsToFollow = 0x00FF},
  };
  for (const IntergraphFields& fields : refused) {
    const OpenedDocument opened = Load(kw::testing::IntergraphFile(fields, rows));
    EXPECT_EQ(opened.openResult, E_FAIL);
    // The refusal comes at opening, before a page exists.
    EXPECT_TRUE(opened.document->Children().empty());
  }
  EXPECT_EQ(Load(Bytes(511, 0)).openResult, E_FAIL);
}

TEST(IntergraphType9Reader, DataFollowsTheHeaderBlocks) {
  // ReadImage seeks to header_.dataOffset instead of a fixed place, so a header with another
  // wordsToFollow must still lead to the first row record.
  const Bilevel picture = kw::testing::DrawingPicture(20, 6, 34);
  const OpenedDocument opened =
      Load(kw::testing::IntergraphFile({.width = 20, .height = 6, .wordsToFollow = 0x02FE}, RowRecords(picture)));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture);
}

TEST(IntergraphType9Reader, SizesTheFileCannotHoldFailBeforeTheStorage) {
  // The two 8-pixel records take at most 52 bytes: six for the head and up to ten runs of two
  // bytes each, twice. That is short of the 60 that ten rows need. The last size asks for one row
  // only, so it must be refused for its width.
  const Bytes rows = RowRecords(kw::testing::DrawingPicture(8, 2, 35));
  const IntergraphFields sizes[] = {
      {.width = 8, .height = 10},  // ten row records need 60 bytes
      {.width = 0, .height = 2},
      {.width = 8, .height = 0},
      {.width = (1u << 20) + 1, .height = 1},
  };
  for (const IntergraphFields& fields : sizes) {
    const OpenedDocument opened = Load(kw::testing::IntergraphFile(fields, rows));
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    // The header itself is accepted, so the page and its block exist; the failure has to come
    // before CreateStorage.
    EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage);
  }
}

TEST(IntergraphType9Reader, AnAbortedLoadLeavesThePageNotLoaded) {
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  // Aborts from the first progress call on.
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);
  const OpenedDocument opened = kw::testing::OpenAndLoad(
      filter, FakeDataObject::FromBytes(PictureFile(kw::testing::DrawingPicture(30, 200, 36))));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  EXPECT_EQ(sink->progress, std::vector<LONG>{0});
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  // ReadImage adds a row before it reports progress, so row 0 is already in the block when the
  // abort arrives. ReadImage itself returns S_OK then; the E_ABORT above is set by its caller.
  EXPECT_EQ(opened.PageBlock<FakeRasterBlock>()->rows.size(), 1u);
}

TEST(IntergraphType9Reader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  const Bytes file = PictureFile(kw::testing::DrawingPicture(23, 9, 37));
  kw::testing::ExpectTruncationsFail(NewFilter, file);
  kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 400, false);
}

using RleThroughTheEngine = kw::testing::TempRegistry;

TEST_F(RleThroughTheEngine, KwdocOpensItThroughTheCatalogAndDrawsThePixelsWritten) {
  // Registration has to come first, because the file is opened through the catalog rather than by
  // a filter created here.
  kw::testing::RegisterEngineAndFilter(KW_RLE_MODULE);
  const Bilevel picture = kw::testing::DrawingPicture(640, 480, 38);
  kw::testing::ExpectKwdocDraws("KwImport_RLE.KwImportRLE", (root_ / "drawing.rle").string(), PictureFile(picture, 300),
                                kw::testing::RgbOf(picture));
}

using RleModule = kw::testing::TempRegistry;

TEST_F(RleModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_RLE_MODULE, "KwImport_RLE.KwImportRLE");
}

}  // namespace
