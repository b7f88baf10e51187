/*
 * Writes Intergraph files from pictures made in memory, loads them through the filter against a
 * fake engine and compares rows, attributes and pixels. Picture draws the image, Type2File and
 * Type27File encode it, the latter through PutPlane, and Load reads it back. Other tests use
 * hand-written codes, an event sink that counts or aborts progress, and sizes or cuts that must
 * fail. The last ones go through the registered module and kwdoc.
 */
#include <gtest/gtest.h>

#include <random>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Filters/Raster/Intergraph/testing/IntergraphFile.h"
#include "Filters/Raster/KwImport_RGB/KwImportRGB.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeRasterBlock;
using kw::testing::IntergraphFields;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;
using Bytes = std::vector<BYTE>;

// The malformed-input helpers take this function itself, so it has to return a new filter at each
// call.
ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_RGB_MODULE, CLSID_KwImportRGB).As<IKwFilter>();
}

OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// A picture with runs of one colour (up to 200 pixels, longer than one run code) and noise.
RgbImage Picture(int width, int height, bool grey) {
  RgbImage image(width, height);
  // The fixed seed gives the same picture on every run, so a failure can be repeated.
  std::mt19937 random(41);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width;) {
      const int run = random() % 3 == 0 ? 1 + int(random() % 200) : 1;
      const Rgb colour{BYTE(random()), BYTE(random()), BYTE(random())};
      // A run is cut at the end of its row.
      for (int i = 0; i < run && x < width; ++i, ++x) {
        // Grey pixels repeat the red value in all three channels, so that Type2File, which stores
        // red alone, loses nothing.
        image.At(x, y) = grey ? Rgb{colour.red, colour.red, colour.red} : colour;
      }
    }
  }
  return image;
}

// One plane coded as runs (three or more equal bytes) and literals, at most 127 bytes a code.
void PutPlane(Bytes& data, const std::vector<BYTE>& plane) {
  std::size_t x = 0;
  while (x < plane.size()) {
    std::size_t run = 1;
    while (x + run < plane.size() && run < 128 && plane[x + run] == plane[x]) ++run;
    // Shorter runs go out as literals. Example: 5 5 5 7 8 becomes FD 05 and then 02 07 08. The
    // longest run, 128, is written as the byte 0x80, which reads back as -128.
    if (run >= 3) {
      data.insert(data.end(), {BYTE(-int(run)), plane[x]});
      x += run;
      continue;
    }
    std::size_t literal = 0;
    // Literals stop at 127, the largest positive signed byte, and before three equal bytes, which
    // the next round codes as a run. At least one byte is taken here, since three equal bytes at x
    // were handled above, so the loop always advances.
    while (x + literal < plane.size() && literal < 127 &&
           !(x + literal + 2 < plane.size() && plane[x + literal] == plane[x + literal + 1] &&
             plane[x + literal] == plane[x + literal + 2])) {
      ++literal;
    }
    data.push_back(BYTE(literal));
    data.insert(data.end(), plane.begin() + x, plane.begin() + x + literal);
    x += literal;
  }
}

Bytes Type27File(const RgbImage& image, std::int16_t resolution = 0) {
  Bytes data;
  for (int y = 0; y < image.height; ++y) {
    // Each row holds its red, green and blue planes in turn, each coded by itself, as the decoder
    // starts every plane with a new code.
    for (BYTE Rgb::*channel : {&Rgb::red, &Rgb::green, &Rgb::blue}) {
      std::vector<BYTE> plane;
      for (int x = 0; x < image.width; ++x) plane.push_back(image.At(x, y).*channel);
      PutPlane(data, plane);
    }
  }
  return kw::testing::IntergraphFile({.dataType = 27,
                                      .width = std::uint32_t(image.width),
                                      .height = std::uint32_t(image.height),
                                      .resolution = resolution},
                                     data);
}

Bytes Type2File(const RgbImage& image, std::int16_t resolution = 0) {
  Bytes data;
  for (const Rgb& pixel : image.pixels) data.push_back(pixel.red);
  return kw::testing::IntergraphFile({.dataType = 2,
                                      .width = std::uint32_t(image.width),
                                      .height = std::uint32_t(image.height),
                                      .resolution = resolution},
                                     data);
}

TEST(IntergraphRgbReader, BothTypesGiveThePictureWritten) {
  struct Case {
    bool colour;
    const char* format;
    const char* compression;
    LONG bits;
    KW_RASTER_TYPE rows;
  };
  const Case cases[] = {
      {false, "Intergraph Raster Type 2", "None", 8, KW_RASTER_INDEX_8},
      {true, "Intergraph Raster Type 27", "RLE", 24, KW_RASTER_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // At 301 pixels a plane needs at least three codes, since one covers at most 128, so the
    // decoder's loop has to join several.
    const RgbImage picture = Picture(301, 40, !c.colour);
    const OpenedDocument opened = Load(c.colour ? Type27File(picture) : Type2File(picture));
    const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), c.format);
    EXPECT_EQ(kw::GetString(opened.Page()->Attribute("Compression")->value), c.compression);
    EXPECT_EQ(kw::GetI4(opened.Page()->Attribute("BitsPerPixel")->value, 0), c.bits);
    EXPECT_EQ(block->storage->compression, c.compression);
    EXPECT_EQ(block->storage->bitsPerPixel, c.bits);
    // Grey images come with the full table of 256 greys, colour images with none.
    EXPECT_EQ(block->storage->colorTable.size(), c.colour ? 0u : 256u);
    EXPECT_TRUE(block->EveryLineGiven());
    EXPECT_EQ(block->badRows, 0);
    EXPECT_EQ(block->endObjectCalls, 1);
    for (const auto& row : block->rows) EXPECT_EQ(row.dataType, c.rows);
    EXPECT_EQ(kw::testing::FirstDifference(picture, block->Image()), "");
  }
}

TEST(IntergraphRgbReader, ResolutionFromTheHeader) {
  const RgbImage picture = Picture(4, 2, true);
  // 0 stands for the default of 200, a negative value is the dpi itself, and a positive one is a
  // pixel size: 85 gives 29.88, cut to 29.
  const std::pair<std::int16_t, double> cases[] = {{0, 200}, {-300, 300}, {85, 29}, {1, 2540}};
  for (auto [resolution, dpi] : cases) {
    const OpenedDocument opened = Load(Type2File(picture, resolution));
    const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kw::GetR8(opened.Page()->Attribute("LpiX")->value, 0), dpi) << resolution;
    EXPECT_EQ(kw::GetR8(opened.Page()->Attribute("LpiY")->value, 0), dpi) << resolution;
    // The resolution goes into the page's attributes only; the storage is created with 0.
    EXPECT_EQ(block->storage->dpiX, 0);
  }
}

TEST(IntergraphRgbReader, PlaneCodesPastThePlaneAreCut) {
  // Four pixels: red a run of 10 (4 kept); green a count of 0 (its byte passed over), then 6
  // literals (4 kept); blue a run of 4.
  const Bytes data = {BYTE(-10), 7, 0, 99, 6, 1, 2, 3, 4, 5, 6, BYTE(-4), 9};
  const OpenedDocument opened = Load(kw::testing::IntergraphFile({.dataType = 27, .width = 4, .height = 1}, data));
  const FakeRasterBlock* block = opened.LoadedBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->rows.size(), 1u);
  // Pixels are blue, green, red, so the first is 9, 1, 7. The surplus literals 5 and 6 must have
  // been read: otherwise 5 would be taken as the count that starts the blue plane.
  EXPECT_EQ(block->rows[0].bytes, (Bytes{9, 1, 7, 9, 2, 7, 9, 3, 7, 9, 4, 7}));
}

TEST(IntergraphRgbReader, GreyImagesFireProgressEvery128Rows) {
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  // The sink has to be connected before loading, as progress is fired while the rows are read.
  ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);
  const OpenedDocument opened =
      kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(Type2File(Picture(3, 129, true))));
  EXPECT_EQ(opened.nodeResult, S_OK);
  // Of 129 rows, only rows 0 and 128 report: 0 percent, and 128 * 100 / 129 = 99.
  EXPECT_EQ(sink->progress, (std::vector<LONG>{0, 99}));
}

TEST(IntergraphRgbReader, AnAbortedLoadLeavesThePageNotLoaded) {
  const ComPtr<IKwFilter> filter = NewFilter();
  const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
  // Aborts at the first progress call, which a colour image makes after its first row.
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);
  const OpenedDocument opened =
      kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(Type27File(Picture(5, 70, false))));
  // The row loop itself returns S_OK when told to stop; the load as a whole must still answer
  // E_ABORT.
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  // The fallback is true, so a missing attribute fails the check too.
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  EXPECT_EQ(opened.PageBlock<FakeRasterBlock>()->endObjectCalls, 0);
}

TEST(IntergraphRgbReader, OtherFilesAndSizesTheFileCannotHoldAreRefused) {
  const Bytes data(64, 0);
  // An unknown type is refused on opening, while the sizes below pass the header check and fail
  // when the page is loaded.
  EXPECT_EQ(Load(kw::testing::IntergraphFile({.dataType = 9, .width = 8, .height = 8}, data)).openResult, E_FAIL);
  // All are measured against 64 bytes of data: 8 * 9 = 72 is too much, and so is 11 * 6 = 66, the
  // least that eleven colour rows can take.
  const IntergraphFields sizes[] = {
      {.dataType = 2, .width = 8, .height = 9},    // 72 bytes of rows
      {.dataType = 27, .width = 8, .height = 11},  // at least 6 bytes a row
      {.dataType = 2, .width = 0, .height = 1},
  };
  for (const IntergraphFields& fields : sizes) {
    const OpenedDocument opened = Load(kw::testing::IntergraphFile(fields, data));
    EXPECT_EQ(opened.openResult, S_OK);
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    // No storage may exist, which shows that the size was checked before any was created.
    EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage);
  }
}

TEST(IntergraphRgbReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  // Both files end with the last byte their rows need, so every cut takes something away that the
  // reader has to have.
  for (const Bytes& file : {Type27File(Picture(21, 6, false)), Type2File(Picture(9, 5, true))}) {
    kw::testing::ExpectTruncationsFail(NewFilter, file);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 400);
  }
}

using RgbThroughTheEngine = kw::testing::TempRegistry;

TEST_F(RgbThroughTheEngine, KwdocOpensBothTypesThroughTheCatalogAndDrawsThePixelsWritten) {
  // Must come before kwdoc is run, which finds the reader through the catalog.
  kw::testing::RegisterEngineAndFilter(KW_RGB_MODULE);
  for (bool colour : {false, true}) {
    const RgbImage picture = Picture(333, 222, !colour);
    // The resolution of -300 is given as dots per inch, and the picture must come out pixel for
    // pixel all the same.
    kw::testing::ExpectKwdocDraws("KwImport_RGB.KwImportRGB", (root_ / (colour ? "colour.rgb" : "grey.rgb")).string(),
                                  colour ? Type27File(picture, -300) : Type2File(picture, -300), picture);
  }
}

using RgbModule = kw::testing::TempRegistry;

TEST_F(RgbModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_RGB_MODULE, "KwImport_RGB.KwImportRGB");
}

}  // namespace
