/*
 * Builds ESP files in memory from generated pictures, loads them through the reader's module into
 * a fake engine and compares the pixels and attributes that arrive with what was coded. EspFile
 * writes a file and EspOptions varies its locator, mark, strip table, gap and size header; Load
 * opens the bytes with a new filter. A fault in the header or the image description shows when the
 * document is opened (openResult), one in the image's size or data when the page is loaded
 * (nodeResult).
 */
#include <gtest/gtest.h>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Filters/Raster/Ccitt/testing/FaxData.h"
#include "Filters/Raster/KwImport_ESP/KwImportESP.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::ComPtr;
using kw::testing::Bilevel;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using Bytes = std::vector<BYTE>;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_ESP_MODULE, CLSID_KwImportESP).As<IKwFilter>();
}

OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// How a file says where its image lies.
enum class Locator { kTrailer, kDirectory };

struct EspOptions {
  Locator locator = Locator::kDirectory;
  const char* mark = "MM";        // byte-order mark of the image description
  int tableEntries = 0;           // strip offsets listed in the trailer's description
  std::size_t gapAfterFirst = 0;  // bytes between the first and the second strip
  std::uint16_t width = 0;        // the header's sizes when not 0
  std::uint16_t height = 0;
};

// An ESP file of the picture: Group 4 strips of 512 lines with reversed bits (coded by libtiff),
// each padded to an even length, the image description, and the trailer or directory.
Bytes EspFile(const Bilevel& picture, const EspOptions& options = {}) {
  const auto strips = kw::testing::LibtiffStrips(picture, kw::testing::FaxCoding::kGroup4, 2, kEspStripLines);
  const std::uint16_t height = options.height ? options.height : std::uint16_t(picture.height);
  const std::uint16_t width = options.width ? options.width : std::uint16_t(picture.width);
  // The header holds the height before the width, both big-endian; an override changes only these
  // bytes, not the coded strips.
  Bytes file = {BYTE(height >> 8), BYTE(height), BYTE(width >> 8), BYTE(width)};
  std::vector<std::uint32_t> starts;
  for (std::size_t s = 0; s < strips.size(); ++s) {
    starts.push_back(std::uint32_t(file.size()));
    file.insert(file.end(), strips[s].begin(), strips[s].end());
    // The header is 4 bytes, so an even file size means an even strip length, the same rounding as
    // in EspDecoder::LineDone. Without it a strip of odd length would leave the next one a byte
    // off.
    if (file.size() % 2) file.push_back(0);
    // A gap puts the second strip where the first one's length does not lead, so such a file
    // decodes only through its table.
    if (s == 0) file.insert(file.end(), options.gapAfterFirst, 0x5A);
  }
  const std::size_t description = file.size();
  // Zeros for the 216 bytes before the table, for the entries and for one more entry: the reader
  // takes an offset of 0 as the table's end.
  file.insert(file.end(), 216 + 4 * (options.tableEntries + 1), 0);
  file[description] = BYTE(options.mark[0]);
  file[description + 1] = BYTE(options.mark[1]);
  for (int i = 0; i < options.tableEntries; ++i) {
    kw::StoreU32LE(file.data() + description + 216 + 4 * i, starts.at(i));
  }
  const std::size_t end = file.size();
  // The last 336 bytes serve both locators: the trailer is at their start, the directory of 8
  // entries of 12 bytes in their last 96, which is offset 240.
  file.insert(file.end(), 336, 0);
  if (options.locator == Locator::kTrailer) {
    const BYTE signature[] = {0x1A, 0x1A, 0x55, 0x64, 0x73, 0x82, 0x43, 0x4A, 0x49};
    std::copy(std::begin(signature), std::end(signature), file.begin() + end);
    kw::StoreU32LE(file.data() + end + 28, std::uint32_t(description));
  } else {
    // The last directory entry, so that no byte of the file is spare.
    kw::StoreU32LE(file.data() + end + 240 + 7 * 12, 14);
    kw::StoreU32LE(file.data() + end + 240 + 7 * 12 + 8, std::uint32_t(description));
  }
  return file;
}

TEST(EspReader, EveryLayoutGivesThePictureCoded) {
  struct Case {
    const char* name;
    int height;
    EspOptions options;
  };
  // With 1300 lines there are strips of 512, 512 and 276 lines, so 1300 / 512 = 2 entries are
  // enough for ReadImage to use the table; the third strip is then found from the second one's
  // length. One entry is too few, and that file has no gap, so the lengths lead to every strip.
  // The table's offsets are little-endian under either mark.
  const Case cases[] = {
      {"one strip, directory", 300, {}},
      {"strips found from their lengths", 1000, {}},
      {"strips of exactly 512 lines", 1024, {}},
      {"strip table", 1024, {Locator::kTrailer, "MM", 2, 6}},
      {"little-endian description", 1300, {Locator::kTrailer, "II", 3, 10}},
      {"table without the last strip", 1300, {Locator::kTrailer, "MM", 2, 4}},
      {"table too short, not used", 1300, {Locator::kTrailer, "MM", 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bilevel picture = kw::testing::DrawingPicture(700, c.height, unsigned(c.height));
    // Rows 100 to 139 become white; the first may differ from the row above, the other 39 cannot,
    // which gives the height - 39 in the check of the row count.
    for (int y = 100; y < 140; ++y) std::fill_n(&picture.At(0, y), 700, 0);  // white rows

    const OpenedDocument opened = Load(EspFile(picture, c.options));
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    EXPECT_EQ(kw::GetString(opened.document->Attribute("Format")->value), "CadOverlay/ESP G4");
    EXPECT_EQ(kw::GetString(opened.Page()->Attribute("Compression")->value), "CCITT G4");
    EXPECT_EQ(opened.Page()->Attribute("LpiX"), nullptr);
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->storage);
    EXPECT_EQ(block->storage->bitsPerPixel, 1);
    EXPECT_EQ(block->storage->dpiX, 0);
    EXPECT_EQ(block->storage->compression, "CCITT Group 4");
    EXPECT_EQ(block->endObjectCalls, 1);
    EXPECT_EQ(block->badRows, 0);
    // Lines without changes (white under white) are left out.
    EXPECT_LE(int(block->rows.size()), c.height - 39);
    EXPECT_TRUE(kw::testing::BilevelOf(block->Image()) == picture);
  }
}

TEST(EspReader, FilesOfOtherImagesAreRefused) {
  const Bilevel picture = kw::testing::DrawingPicture(40, 20, 1);
  // Both sizes must be in 2..32767, so 1 and 32768 are the nearest values refused. The last file
  // is a valid size header alone, too short for the 96 bytes of a directory.
  const Bytes refused[] = {
      EspFile(picture, {.width = 1}),
      EspFile(picture, {.height = 1}),
      EspFile(picture, {.width = 32768}),
      EspFile(picture, {.height = 32768}),
      EspFile(picture, {.mark = "II"}),  // a directory's image is always "MM"
      EspFile(picture, {.locator = Locator::kTrailer, .mark = "XX"}),
      Bytes(EspFile(picture).size(), 0),  // no directory entry of the image
      Bytes{0, 20, 0, 40},
  };
  for (const Bytes& file : refused) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

TEST(EspReader, AbortOnTheFirstProgressLeavesThePageNotLoaded) {
  const Bytes file = EspFile(kw::testing::DrawingPicture(100, 1000, 2));
  for (int abortFrom : {-1, 0}) {
    const ComPtr<IKwFilter> filter = NewFilter();
    const ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
    sink->abortFromCall = abortFrom;
    ASSERT_NE(kw::testing::AdviseEvents(filter, sink), 0u);
    const OpenedDocument opened = kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(file));
    if (abortFrom < 0) {
      EXPECT_EQ(opened.nodeResult, S_OK);
      // Every 64 lines: 64 * 100 / 1000 ... 960 * 100 / 1000.
      EXPECT_EQ(sink->progress.size(), 15u);
      EXPECT_EQ(sink->progress.front(), 6);
      EXPECT_EQ(sink->progress.back(), 96);
    } else {
      // ReadImage returns S_OK for a stopped decoder, so the E_ABORT is the framework's; this
      // reader does not override AbortResult.
      EXPECT_EQ(opened.nodeResult, E_ABORT);
      EXPECT_EQ(sink->progress, std::vector<LONG>{6});
      EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
      EXPECT_EQ(opened.PageBlock<FakeRasterBlock>()->endObjectCalls, 0);
    }
  }
}

TEST(EspReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  const Bytes small = EspFile(kw::testing::DrawingPicture(40, 30, 3));
  kw::testing::ExpectTruncationsFail(NewFilter, small);
  kw::testing::ExpectMutationsLoadOrFail(NewFilter, small, 400, false);
  const Bytes strips = EspFile(kw::testing::DrawingPicture(16, 1030, 4), {Locator::kTrailer, "MM", 3, 2});
  kw::testing::ExpectMutationsLoadOrFail(NewFilter, strips, 200, false);
}

TEST(EspReader, AFileTooShortForItsLinesIsRefusedBeforeTheStorage) {
  Bytes file = EspFile(kw::testing::DrawingPicture(40, 30, 5));
  file[0] = 0x7F;  // 32512 lines cannot fit the file's bits
  // The new height is still within 32767 and the directory is untouched, so the document opens; it
  // is ReadImage's count of one bit a line that refuses the image.
  const OpenedDocument opened = Load(file);
  EXPECT_EQ(opened.nodeResult, E_FAIL);
  EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage);
}

using EspThroughTheEngine = kw::testing::TempRegistry;

TEST_F(EspThroughTheEngine, KwdocOpensItThroughTheCatalogAndDrawsThePixelsCoded) {
  kw::testing::RegisterEngineAndFilter(KW_ESP_MODULE);
  // Three strips without a table, so the drawing is right only if both later strips are found from
  // the lengths.
  const Bilevel picture = kw::testing::DrawingPicture(600, 1100, 6);
  kw::testing::ExpectKwdocDraws("KwImport_ESP.KwImportESP", (root_ / "drawing.ig4").string(), EspFile(picture),
                                kw::testing::RgbOf(picture));
}

using EspModule = kw::testing::TempRegistry;

TEST_F(EspModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_ESP_MODULE, "KwImport_ESP.KwImportESP");
}

}  // namespace
