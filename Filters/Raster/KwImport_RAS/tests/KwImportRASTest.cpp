/*
 * Loads Sun raster files through the filter module against a fake engine and compares the picture
 * that arrives with the one that was drawn. The input comes either from convert and pnmtorast, run
 * by the RasFromTools fixture, or from bytes that File lays out by hand. One tool file is turned
 * into further variants by LittleEndianTwin and RunLengthTwin, so that each is held to the same
 * expected pixels. Load passes the bytes through opening and page loading, whose results are
 * checked apart. The later tests run the kwdoc program on files on disk, down to the image
 * embedded in a saved PDF.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Filters/Raster/KwImport_RAS/KwImportRAS.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/ToolFixture.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeDataObject;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;

using Bytes = std::vector<BYTE>;

// Handed as a function to the malformed-input helpers as well as called by Load, so it must work
// without arguments and return a fresh filter at every call.
ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_RAS_MODULE, CLSID_KwImportRAS).As<IKwFilter>();
}

// The result keeps openResult (the header was accepted) apart from nodeResult (the page's pixels
// were read), because a bad header fails in the first and bad sizes or data in the second.
OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// A missing attribute reads "(none)" and one whose value is not text falls back to "?", so a
// failed comparison shows which of the two happened.
std::string Text(const kw::testing::AttributeValue* attribute) {
  return attribute ? kw::GetString(attribute->value, "?") : "(none)";
}

// A Sun raster file from its header fields, colour map and pixel data.
Bytes File(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t type, std::uint32_t mapType,
           const Bytes& map, const Bytes& data) {
  // Every header byte is one of the eight fields stored below, and the map and then the pixel data
  // follow directly.
  Bytes b(32, 0);
  // Four bytes each: the data length lands at offset 16, the type at 20, the map type at 24 and
  // the map length at 28. The code below reads and patches these offsets by number.
  const std::uint32_t fields[] = {
      0x59A66A95, width, height, depth, std::uint32_t(data.size()), type, mapType, std::uint32_t(map.size())};
  for (int i = 0; i < 8; ++i) kw::StoreU32BE(b.data() + 4 * i, fields[i]);
  for (const Bytes* part : {&map, &data}) {
    for (BYTE v : *part) b.push_back(v);
  }
  return b;
}

using Kind = kw::testing::PictureKind;

// Odd rows at every depth; whole bytes of 1-bit pixels, as netpbm's pnmtorast drops the bits of
// a last partial byte.
int Width(Kind kind) { return kind == Kind::kBilevel ? 40 : 37; }
constexpr int kHeight = 19;

RgbImage Picture(Kind kind) { return kw::testing::TestPicture(kind, Width(kind), kHeight); }

// The file with its header in little-endian order.
Bytes LittleEndianTwin(Bytes file) {
  // Reverses each four-byte field, so the magic number 59 A6 6A 95 becomes 95 6A A6 59. The map
  // and the pixels are single bytes without a byte order and stay as they are.
  for (std::size_t at = 0; at < 32; at += 4) {
    std::swap(file[at], file[at + 3]);
    std::swap(file[at + 1], file[at + 2]);
  }
  return file;
}

// Byte-run coding of data: runs of three or more bytes, and every 0x80, coded.
Bytes RunLengthCode(std::span<const BYTE> data) {
  Bytes out;
  for (std::size_t i = 0; i < data.size();) {
    // The run stops at 256 because the count byte holds the run less one, at most 255.
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i] && run < 256) ++run;
    // A pair of equal bytes is shorter as two literals, except for a pair of 0x80, which would
    // need two escapes: 80 80 becomes 80 01 80, three bytes instead of four.
    if (run >= 3 || (data[i] == 0x80 && run > 1)) {
      out.insert(out.end(), {0x80, BYTE(run - 1), data[i]});
      i += run;
    } else if (data[i] == 0x80) {
      // A lone 0x80 has to be escaped, or the reader would take it for the start of a run.
      out.insert(out.end(), {0x80, 0x00});
      ++i;
    } else {
      // Takes one byte only, even when it begins a pair; the second one is looked at afresh in the
      // next round.
      out.push_back(data[i++]);
    }
  }
  return out;
}

// A standard (type 1) file as a byte-run coded (type 2) one.
Bytes RunLengthTwin(const Bytes& file) {
  // Pixel data starts after the header and the colour map, whose length is at offset 28. The map
  // is copied uncoded; only what follows it is run-length coded.
  const std::size_t data = 32 + kw::LoadU32BE(file.data() + 28);
  Bytes coded(file.begin(), file.begin() + std::ptrdiff_t(data));
  const Bytes runs = RunLengthCode(std::span(file).subspan(data));
  coded.insert(coded.end(), runs.begin(), runs.end());
  // The data length must now be that of the coded bytes, and the type must say that they are
  // coded.
  kw::StoreU32BE(coded.data() + 16, std::uint32_t(runs.size()));
  kw::StoreU32BE(coded.data() + 20, SunRasterHeader::kTypeRunLength);
  return coded;
}

class RasFromTools : public kw::testing::ToolFixture {
 protected:
  RasFromTools() : ToolFixture({"convert", "pnmtorast"}) {}

  // The picture of the kind written as a Sun raster file by "convert" or "pnmtorast" with the
  // options; its path.
  std::string WriteFile(const std::string& tool, const std::vector<std::string>& options, Kind kind) const {
    return MakeWithTool(Picture(kind), kind, tool, options, "sun", "out.ras");
  }
  Bytes Write(const std::string& tool, const std::vector<std::string>& options, Kind kind) const {
    return kw::testing::ReadBytes(WriteFile(tool, options, kind));
  }
};

// Each file is checked in up to three forms against the same picture, so a difference points to
// the byte order or the run coding and not to the tool.
TEST_F(RasFromTools, EveryVariantGivesThePixelsTheToolWrote) {
  struct Case {
    const char* tool;
    std::vector<std::string> options;
    Kind kind;
    std::uint32_t depth;
    std::uint32_t type;
    std::uint32_t mapType;
  };
  const Case cases[] = {
      {"pnmtorast", {}, Kind::kBilevel, 1, 2, 0},
      {"pnmtorast", {"-standard"}, Kind::kBilevel, 1, 1, 0},
      {"pnmtorast", {}, Kind::kFewColours, 8, 2, 1},
      {"pnmtorast", {"-standard"}, Kind::kFewColours, 8, 1, 1},
      {"pnmtorast", {}, Kind::kGrey, 8, 2, 1},
      {"pnmtorast", {}, Kind::kManyColours, 24, 1, 0},
      {"convert", {}, Kind::kManyColours, 24, 3, 0},
      {"convert", {"-type", "TrueColorAlpha"}, Kind::kManyColours, 32, 3, 0},
      {"convert", {"-type", "Palette"}, Kind::kFewColours, 8, 1, 1},
  };
  for (const Case& c : cases) {
    std::string name = c.tool;
    for (const std::string& option : c.options) name += " " + option;
    SCOPED_TRACE(name + ", depth " + std::to_string(c.depth));
    const Bytes file = Write(c.tool, c.options, c.kind);
    ASSERT_GE(file.size(), 32u);
    // These three checks stop the test if the tool chose another format than the row names; the
    // comparison might otherwise pass without covering the intended variant.
    ASSERT_EQ(kw::LoadU32BE(file.data() + 12), c.depth) << "the tool wrote another depth";
    ASSERT_EQ(kw::LoadU32BE(file.data() + 20), c.type) << "the tool wrote another type";
    ASSERT_EQ(kw::LoadU32BE(file.data() + 24), c.mapType) << "the tool wrote another colour map type";

    // The file, its little-endian twin, and a standard file byte-run coded.
    std::vector<std::pair<const char*, Bytes>> variants = {{"as written", file},
                                                           {"little-endian", LittleEndianTwin(file)}};
    // Only type 1 files are recoded. In a type 3 file the type field also says that pixels are
    // red, green, blue, and writing 2 over it would lose that.
    if (c.type == 1) variants.emplace_back("byte-run coded", RunLengthTwin(file));
    for (const auto& [variant, bytes] : variants) {
      SCOPED_TRACE(variant);
      // The field is read as big-endian here, so the type 2 of a little-endian twin (bytes 02 00
      // 00 00) shows up as 0x02000000.
      const bool coded = kw::LoadU32BE(bytes.data() + 20) == 2 || kw::LoadU32BE(bytes.data() + 20) == 0x02000000;
      const OpenedDocument opened = Load(bytes);
      ASSERT_EQ(opened.openResult, S_OK);
      ASSERT_EQ(opened.nodeResult, S_OK);
      EXPECT_EQ(Text(opened.document->Attribute("Format")), "Sun Raster");
      EXPECT_EQ(Text(opened.Page()->Attribute("Compression")), coded ? "RLE" : "NONE");
      const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
      ASSERT_NE(block, nullptr);
      ASSERT_TRUE(block->storage);
      EXPECT_EQ(block->storage->bitsPerPixel, LONG(c.depth));
      EXPECT_EQ(block->storage->compression, coded ? "RLE" : "NONE");
      // The table must be there exactly when the file has a map.
      EXPECT_EQ(block->storage->colorTable.empty(), c.mapType == 0);
      EXPECT_TRUE(block->EveryLineGiven());
      EXPECT_EQ(block->badRows, 0);
      // Rows of every depth, 1-bit ones included, are handed over under this one data type; the
      // storage's depth and colour table tell them apart.
      for (const FakeRasterBlock::Row& row : block->rows) EXPECT_EQ(row.dataType, KW_RASTER_RGB);
      EXPECT_EQ(block->endObjectCalls, 1);
      EXPECT_EQ(kw::testing::FirstDifference(Picture(c.kind), block->Image()), "");
    }
  }
}

TEST_F(RasFromTools, TruncatedAndMutatedToolFilesLoadOrFailCleanly) {
  const std::vector<std::tuple<const char*, std::vector<std::string>, Kind>> writers = {
      {"pnmtorast", {}, Kind::kBilevel},
      {"pnmtorast", {}, Kind::kFewColours},
      {"convert", {"-type", "TrueColorAlpha"}, Kind::kManyColours},
  };
  for (const auto& [tool, options, kind] : writers) {
    // The file is cut down before the helpers run, as they load it again and again.
    Bytes file = Write(tool, options, kind);
    // A few rows are enough.
    const std::size_t rowBytes = (Width(kind) * kw::LoadU32BE(file.data() + 12) / 8 + 1) & ~std::size_t{1};
    // A run-length coded file has no fixed place where the third row ends, so its data is left
    // whole and only the height below is lowered.
    if (kw::LoadU32BE(file.data() + 20) != 2) {
      file.resize(32 + kw::LoadU32BE(file.data() + 28) + 3 * rowBytes);
    }
    // Offset 8 is the height, which has to match the three rows kept.
    kw::StoreU32BE(file.data() + 8, 3);
    kw::testing::ExpectTruncationsFail(NewFilter, file, true);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 300);
  }
}

TEST(RasReader, ColourMaps) {
  // A map of 900 bytes: 300 entries in three planes, of which 256 are kept.
  Bytes map(900);
  // Each plane follows its own formula, so a plane read from the wrong place gives wrong colours.
  // The planes lie 300 bytes apart, a third of the map: with a distance of 256, the green of entry
  // 255 would come from map[511], which is 105 and not 127.
  for (int i = 0; i < 300; ++i) {
    map[i] = BYTE(i);
    map[300 + i] = BYTE(i / 2);
    map[600 + i] = BYTE(255 - i);
  }
  const auto mapped = Load(File(2, 1, 8, 1, 1, map, {255, 3}));
  ASSERT_EQ(mapped.nodeResult, S_OK);
  const FakeRasterBlock* block = mapped.PageBlock<FakeRasterBlock>();
  EXPECT_EQ(block->storage->colorTable.size(), 256u);
  // Entry 255 holds red 255, green 255 / 2 = 127 and blue 255 - 255 = 0.
  EXPECT_EQ(block->Image().At(0, 0), (Rgb{255, 127, 0}));
  EXPECT_EQ(block->Image().At(1, 0), (Rgb{3, 1, 252}));
  // A map of another type is passed over: no table, and not taken for pixels.
  const auto raw = Load(File(2, 1, 8, 1, 2, {1, 2, 3, 4, 5, 6}, {40, 50}));
  ASSERT_EQ(raw.nodeResult, S_OK);
  EXPECT_TRUE(raw.PageBlock<FakeRasterBlock>()->storage->colorTable.empty());
  // Without a table the byte 50 is drawn as grey 50. Had the six map bytes been taken for pixels,
  // this would be 2.
  EXPECT_EQ(raw.PageBlock<FakeRasterBlock>()->Image().At(1, 0), (Rgb{50, 50, 50}));
}

// Headers that cannot be drawn are refused on opening, while sizes that the file cannot hold are
// found on loading the page.
TEST(RasReader, RefusesWhatItCannotDraw) {
  const Bytes refused[] = {
      File(2, 1, 4, 1, 0, {}, {0x12}),     // 4 bits per pixel
      File(2, 1, 16, 1, 0, {}, Bytes(4)),  // 16 bits per pixel
      File(2, 1, 8, 4, 0, {}, Bytes(2)),   // TIFF data
      File(0, 1, 8, 1, 0, {}, {}),        File(2, 0, 8, 1, 0, {}, {}), Bytes(31, 0),
  };
  for (const Bytes& file : refused) {
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL);
    // A refused file must leave nothing behind on the document, not even its format name.
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
  }
  // Sizes that do not fit the file fail before memory is taken for them.
  const Bytes tooLarge[] = {
      File(100000, 100000, 32, 1, 0, {}, Bytes(64)), File(100000, 100000, 32, 2, 0, {}, Bytes(64, 0x41)),
      File(2, 1, 8, 1, 1, Bytes(30), Bytes(2)),  // the map claims more than there is
  };
  // Works on a copy, because the entry with a 30-byte map has its map length raised to 3000 here;
  // File can only write the true length.
  for (Bytes file : tooLarge) {
    if (kw::LoadU32BE(file.data() + 28) == 30) kw::StoreU32BE(file.data() + 28, 3000);
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.nodeResult, E_FAIL);
    EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage);
  }
}

TEST(RasReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  // Each fixture holds exactly the bytes its rows need, so that any cut must fail. In the first, 5
  // pixels take 6 bytes a row, 18 in all: the runs give 9 + 1 + 1 + 7, and the first one fills row
  // 0 and half of row 1. In the second, 9 bytes a row are padded to 10.
  const Bytes fixtures[] = {
      // Runs crossing rows, an escaped 0x80, 8 bits with a map.
      File(5, 3, 8, 2, 1, {0, 80, 160, 255, 1, 2, 3, 4, 9, 8, 7, 6}, {0x80, 0x08, 2, 0x80, 0x00, 1, 0x80, 0x06, 3}),
      File(3, 2, 24, 3, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0}),
      File(2, 2, 32, 1, 0, {}, Bytes(16, 0x44)),
  };
  for (const Bytes& fixture : fixtures) {
    kw::testing::ExpectTruncationsFail(NewFilter, fixture);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, fixture, 400);
  }
}

TEST_F(RasFromTools, KwdocOpensThemThroughTheCatalogAndDrawsThePixelsWritten) {
  // Has to come before the kwdoc calls, which find the reader through the catalog.
  kw::testing::RegisterEngineAndFilter(KW_RAS_MODULE);
  const std::vector<std::tuple<const char*, std::vector<std::string>, Kind>> writers = {
      {"pnmtorast", {}, Kind::kBilevel},
      {"pnmtorast", {}, Kind::kFewColours},
      {"convert", {}, Kind::kManyColours},
      {"convert", {"-type", "TrueColorAlpha"}, Kind::kManyColours},
  };
  for (const auto& [tool, options, kind] : writers) {
    // The option lists here are empty or a pair, and the second of the pair is the telling one.
    SCOPED_TRACE(tool + std::string(options.empty() ? "" : " " + options[1]));
    const std::string file = WriteFile(tool, options, kind);
    // The newline ends the name, so a longer name with the same beginning does not match.
    EXPECT_NE(kw::testing::KwdocInfo(file).find("Filter: KwImport_RAS.KwImportRAS\n"), std::string::npos);
    EXPECT_EQ(kw::testing::FirstDifference(Picture(kind), kw::testing::KwdocRender(file)), "");
  }
}

// A scanned page saved as "Acrobat PDF" is embedded with every pixel at its own resolution: a
// 1-bit page as a 1-bit image, 1-pixel lines and all, a colour page as itself.
TEST_F(RasFromTools, SavedAsAcrobatPdfTheImageKeepsEveryPixel) {
  const std::string missing = kw::testing::MissingTool({"pdfimages", "pdftoppm"});
  // Without the PDF tools the image cannot be taken out again, so the test is skipped and does not
  // fail.
  if (!missing.empty()) GTEST_SKIP() << missing << " is needed (scripts/setup)";
  kw::testing::RegisterEngineAndFilter(KW_RAS_MODULE);
  // Alternate 1-pixel columns on the left, alternate rows on the right.
  RgbImage lines(400, 300, Rgb{255, 255, 255});
  for (int y = 0; y < lines.height; ++y) {
    for (int x = 0; x < lines.width; ++x) {
      // Black on even columns in the left half and on odd rows in the right half. Scaling or
      // smoothing in either direction would merge neighbouring lines and show up as a difference.
      // The width of 400 fills whole bytes at 1 bit a pixel.
      if (x < 200 ? x % 2 == 0 : y % 2 == 1) lines.At(x, y) = Rgb{0, 0, 0};
    }
  }
  struct Case {
    const char* tool;
    Kind kind;
    RgbImage picture;
    const char* bitsPerComponent;
  };
  const Case cases[] = {
      {"pnmtorast", Kind::kBilevel, lines, "1"},
      {"convert", Kind::kManyColours, kw::testing::TestPicture(Kind::kManyColours, 333, 251), "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string file = MakeWithTool(c.picture, c.kind, c.tool, {}, "sun", "page.ras");
    const std::string pdf = Folder() + "/page.pdf";
    const kw::testing::ProgramRun save =
        kw::testing::RunInstalled("kwdoc", {"save", file, "--format", "Acrobat PDF", "-o", pdf}, Folder());
    ASSERT_EQ(save.status, 0) << save.err;

    // One image (no soft mask) of the page's size and depth, whose pixels are the page's.
    ASSERT_EQ(kw::testing::RunTool({"pdfimages", "-list", pdf}, Folder() + "/list.txt"), "");
    // The listing is read back as text and split into words, one vector for each image.
    const std::vector<std::uint8_t> listed = kw::testing::ReadBytes(Folder() + "/list.txt");
    std::istringstream list(std::string(listed.begin(), listed.end()));
    std::string line;
    std::vector<std::vector<std::string>> images;
    for (int skipped = 0; std::getline(list, line);) {
      if (skipped++ < 2) continue;  // the heading and its rule
      std::istringstream words(line);
      images.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    }
    // A soft mask would be listed as a second image.
    ASSERT_EQ(images.size(), 1u) << std::string(listed.begin(), listed.end());
    // Guards the column accesses below, the last of which is column 7, the bits per component.
    ASSERT_GE(images[0].size(), 8u);
    EXPECT_EQ(images[0][2], "image");
    EXPECT_EQ(images[0][3], std::to_string(c.picture.width));
    EXPECT_EQ(images[0][4], std::to_string(c.picture.height));
    EXPECT_EQ(images[0][7], c.bitsPerComponent);
    ASSERT_EQ(kw::testing::RunTool({"pdfimages", "-png", pdf, Folder() + "/embedded"}), "");
    // The first image that pdfimages takes out gets the number 000.
    EXPECT_EQ(kw::testing::FirstDifference(c.picture, kw::testing::ReadPng(Folder() + "/embedded-000.png")), "");
  }
}

using RasModule = kw::testing::TempRegistry;

TEST_F(RasModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_RAS_MODULE, "KwImport_RAS.KwImportRAS");
}

}  // namespace
