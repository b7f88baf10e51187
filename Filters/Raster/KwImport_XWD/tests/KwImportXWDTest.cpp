/*
 * Tests the XWD reader with files from two sources: the tools "convert" and "pnmtoxwd", and the
 * Writer struct, which builds a dump field by field for layouts and errors chosen by the test.
 * Most tests load the bytes through the filter into a fake engine and compare the picture with one
 * computed separately. Others check that bad headers are refused, that shortened or altered files
 * are handled, and that the kwdoc helpers and the registration find the filter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/ToolFixture.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Raster/KwImport_XWD/KwImportXWD.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeDataObject;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;

using Bytes = std::vector<BYTE>;

// Also handed as a function to the truncation and mutation helpers, which need a way to make
// filters themselves.
ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_XWD_MODULE, CLSID_KwImportXWD).As<IKwFilter>();
}

OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

// The picture a file loads as; empty when it does not load.
RgbImage Picture(const Bytes& file) {
  const OpenedDocument opened = Load(file);
  // A file that fails to load gives an image without pixels, so a comparison with an expected
  // picture shows the failure.
  if (opened.nodeResult != S_OK) return {};
  const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
  EXPECT_TRUE(block->EveryLineGiven());
  EXPECT_EQ(block->badRows, 0);
  return block->Image();
}

// Calls the function once for each pixel, row by row from y 0, with x and y in the same sense as
// Writer::Write. A test can therefore state the written pixels and the expected colours as two
// matching formulas.
RgbImage Expected(int width, int height, const std::function<Rgb(int, int)>& colour) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.At(x, y) = colour(x, y);
  }
  return image;
}

// A null attribute becomes the text "(none)", so a comparison fails with a readable value instead
// of following a null pointer.
std::string Text(const kw::testing::AttributeValue* attribute) {
  return attribute ? kw::GetString(attribute->value, "?") : "(none)";
}

using Kind = kw::testing::PictureKind;

// The width is no multiple of 8, so 1-bit rows end inside a byte: 37 pixels fill 4 bytes and 5
// bits of the next.
constexpr int kWidth = 37;
constexpr int kHeight = 19;

// Gives both the tool's input and the expected result, so the two sides of a comparison have the
// same kind and size.
RgbImage Picture(Kind kind) { return kw::testing::TestPicture(kind, kWidth, kHeight); }

// Names the two tools its tests run and turns a test picture into a dump, either as a file on disk
// or as its bytes.
class XwdFromTools : public kw::testing::ToolFixture {
 protected:
  XwdFromTools() : ToolFixture({"convert", "pnmtoxwd"}) {}

  // The picture of the kind written as an X Window dump file by "convert" or "pnmtoxwd" with the
  // options; its path.
  std::string WriteFile(const std::string& tool, const std::vector<std::string>& options, Kind kind) const {
    return MakeWithTool(Picture(kind), kind, tool, options, "xwd", "out.xwd");
  }
  Bytes Write(const std::string& tool, const std::vector<std::string>& options, Kind kind) const {
    return kw::testing::ReadBytes(WriteFile(tool, options, kind));
  }
};

// Each case first confirms from the file's own header that the tool wrote the intended layout.
// Without that, a tool that chose another depth would leave the intended path untested while the
// pixels still matched.
TEST_F(XwdFromTools, EveryVariantGivesThePixelsTheToolWrote) {
  struct Case {
    const char* tool;
    std::vector<std::string> options;
    Kind kind;
    // These three are what the file's header must say; the two after them are what the engine must
    // receive. They can differ: 32-bit pixels of depth 24 are stored as 24 bits.
    std::uint32_t depth;
    std::uint32_t bitsPerPixel;
    std::uint32_t visualClass;
    LONG storageBits;
    KW_RASTER_TYPE dataType;
  };
  const Case cases[] = {
      {"convert", {}, Kind::kManyColours, 24, 24, 5, 24, KW_RASTER_RGB},
      {"convert", {"-type", "Palette"}, Kind::kFewColours, 8, 8, 3, 8, KW_RASTER_INDEX_8},
      {"pnmtoxwd", {}, Kind::kManyColours, 24, 32, 5, 24, KW_RASTER_RGB},
      {"pnmtoxwd", {"-directcolor"}, Kind::kFewColours, 24, 32, 5, 24, KW_RASTER_RGB},
      {"pnmtoxwd", {}, Kind::kFewColours, 8, 8, 3, 8, KW_RASTER_INDEX_8},
      {"pnmtoxwd", {}, Kind::kGrey, 8, 8, 0, 8, KW_RASTER_INDEX_8},
      {"pnmtoxwd", {}, Kind::kBilevel, 1, 1, 0, 1, KW_RASTER_BW},
  };
  for (const Case& c : cases) {
    std::string name = c.tool;
    for (const std::string& option : c.options) name += " " + option;
    SCOPED_TRACE(name + ", depth " + std::to_string(c.depth));
    const Bytes file = Write(c.tool, c.options, c.kind);
    // The header fields read next lie within the first 100 bytes, so a shorter file must stop the
    // test here.
    ASSERT_GE(file.size(), 100u);
    // Offsets are four times the field index in XwdHeader::Parse: depth is field 3 at 12, bits per
    // pixel field 11 at 44, and visual class field 13 at 52.
    ASSERT_EQ(kw::LoadU32BE(file.data() + 12), c.depth) << "the tool wrote another depth";
    ASSERT_EQ(kw::LoadU32BE(file.data() + 44), c.bitsPerPixel) << "the tool wrote other pixels";
    ASSERT_EQ(kw::LoadU32BE(file.data() + 52), c.visualClass) << "the tool wrote another visual class";

    const OpenedDocument opened = Load(file);
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    EXPECT_EQ(Text(opened.document->Attribute("Format")), "X-Windows Dump");
    EXPECT_EQ(Text(opened.Page()->Attribute("Compression")), "None");
    EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("DirectionY")->value, true));
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->storage);
    EXPECT_EQ(block->storage->bitsPerPixel, c.storageBits);
    EXPECT_EQ(block->storage->compression, "None");
    // Indexed storage has a full table whatever number of entries the file gives: 2 colours for 1
    // bit and 256 for 8. Storage of 24 bits has none.
    EXPECT_EQ(block->storage->colorTable.size(), c.storageBits <= 8 ? 1u << c.storageBits : 0u);
    EXPECT_TRUE(block->EveryLineGiven());
    EXPECT_EQ(block->badRows, 0);
    for (const FakeRasterBlock::Row& row : block->rows) EXPECT_EQ(row.dataType, c.dataType);
    EXPECT_EQ(block->endObjectCalls, 1);
    // An empty string means that no pixel differs.
    EXPECT_EQ(kw::testing::FirstDifference(Picture(c.kind), block->Image()), "");
  }
}

// Shortens each tool's file to three rows, then tries truncated and altered copies of it. Fewer
// bytes mean fewer lengths to try, while header, colour entries and rows are all still present.
TEST_F(XwdFromTools, TruncatedAndMutatedToolFilesLoadOrFailCleanly) {
  const std::vector<std::pair<const char*, Kind>> writers = {
      {"convert", Kind::kManyColours},
      {"pnmtoxwd", Kind::kBilevel},
      {"convert", Kind::kFewColours},
  };
  for (const auto& [tool, kind] : writers) {
    std::vector<std::string> options;
    // The option gives the 8-bit indexed file of the first test, so colour entries are covered
    // along with direct pixels.
    if (kind == Kind::kFewColours) options = {"-type", "Palette"};
    Bytes file = Write(tool, options, kind);
    // Three rows are enough.
    const std::size_t cut = std::size_t(kHeight - 3) * kw::LoadU32BE(file.data() + 48);
    // The bytes to cut are 16 rows of the line length at offset 48. If that were more than the
    // file holds, the subtraction below would wrap to a huge size.
    ASSERT_LT(cut, file.size());
    file.resize(file.size() - cut);
    // Byte 23 is the lowest byte of the big-endian height at offset 20, so 19 becomes 3. With the
    // old height the whole file would already be too short, and the truncations would prove
    // nothing.
    file[23] = 3;
    kw::testing::ExpectTruncationsFail(NewFilter, file);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 300);
  }
}

// An XWD file from its header fields, its colour entries and rows made by a pixel function.
struct Writer {
  // The defaults describe a valid file: 5 by 3 pixels of 8 bits, most significant first. A test
  // changes just the fields it is about.
  std::uint32_t depth = 8;
  std::uint32_t width = 5;
  std::uint32_t height = 3;
  std::uint32_t format = 2;
  std::uint32_t byteOrder = 1;
  std::uint32_t bitmapUnit = 8;
  std::uint32_t bitOrder = 1;
  std::uint32_t bitsPerPixel = 8;
  std::uint32_t bytesPerLine = 0;  // 0: the pixels' bytes rounded up to 4
  std::uint32_t visualClass = 3;
  std::uint32_t masks[3] = {0, 0, 0};
  std::uint32_t colormapEntries = 0;  // 0: as many as entries
  // Written with a closing zero after the 100 header bytes, so the default header size is 105.
  // That makes the reader skip the name to reach the colour entries.
  std::string name = "dump";
  std::vector<XwdColor> entries;

  // Writes the header, the name, the colour entries and then the rows, asking the function for the
  // pixel value at x and y. Bytes within a bitmap unit are not reversed here, so a test of
  // reversed units has to swap them afterwards.
  Bytes Write(const std::function<std::uint32_t(int, int)>& pixel) const {
    const std::uint32_t lineBytes =
        bytesPerLine ? bytesPerLine : std::uint32_t(kw::PaddedRowBytes(width, bitsPerPixel, 4));
    Bytes b;
    auto be32 = [&](std::uint32_t v) { b.insert(b.end(), {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}); };
    // The order is that of the indexes in XwdHeader::Parse. Fields 6, 10, 17 and 20 to 24 are not
    // used by the reader and just keep the later data in place.
    const std::uint32_t fields[25] = {std::uint32_t(100 + name.size() + 1),
                                      7,
                                      format,
                                      depth,
                                      width,
                                      height,
                                      0,
                                      byteOrder,
                                      bitmapUnit,
                                      bitOrder,
                                      32,
                                      bitsPerPixel,
                                      lineBytes,
                                      visualClass,
                                      masks[0],
                                      masks[1],
                                      masks[2],
                                      8,
                                      colormapEntries ? colormapEntries : std::uint32_t(entries.size()),
                                      std::uint32_t(entries.size()),
                                      width,
                                      height,
                                      0,
                                      0,
                                      0};
    for (std::uint32_t f : fields) be32(f);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    for (const XwdColor& e : entries) {
      be32(e.pixel);
      for (std::uint16_t v : {e.red, e.green, e.blue}) b.insert(b.end(), {BYTE(v >> 8), BYTE(v)});
      // Fills the entry up to 12 bytes: 4 for the pixel value, 6 for the colours and these 2,
      // which the reader ignores.
      b.insert(b.end(), {7, 0});
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      Bytes row(lineBytes, 0);
      // Pixels that do not fit the row (shorter than it should be) are left out.
      for (std::uint32_t x = 0; x < width && (x + 1) * bitsPerPixel <= lineBytes * 8; ++x) {
        const std::uint32_t v = pixel(int(x), int(y));
        if (bitsPerPixel < 8) {
          // As in XwdRowConverter::Pixel, single bits follow the bit order and nibbles the byte
          // order.
          const bool msbFirst = bitsPerPixel == 1 ? bitOrder != 0 : byteOrder != 0;
          const std::uint32_t perByte = 8 / bitsPerPixel;
          // The slot counts from the low end of the byte. With 4-bit pixels, most significant
          // first, pixel 0 has slot 1 and is shifted by 4, and pixel 1 has slot 0.
          const std::uint32_t slot = msbFirst ? perByte - 1 - x % perByte : x % perByte;
          // The value is not masked, so a test that compares pixels must return values that fit
          // bitsPerPixel; a larger one spills into the next slot.
          row[x / perByte] |= BYTE(v << (slot * bitsPerPixel));
        } else {
          const std::uint32_t n = bitsPerPixel / 8;
          for (std::uint32_t i = 0; i < n; ++i) {
            row[x * n + i] = BYTE(v >> (8 * (byteOrder ? n - 1 - i : i)));
          }
        }
      }
      b.insert(b.end(), row.begin(), row.end());
    }
    return b;
  }
};

// Colour entries of pixel values 0..n-1.
std::vector<XwdColor> Entries(int n) {
  std::vector<XwdColor> entries;
  for (int i = 0; i < n; ++i) {
    entries.push_back(
        {std::uint32_t(i), std::uint16_t(i * 4000 + 0x12), std::uint16_t(65535 - i * 3000), std::uint16_t(i * 257)});
  }
  return entries;
}

// Keeps the high byte of each 16-bit channel, as the reader does.
Rgb EntryColour(const XwdColor& e) { return {BYTE(e.red >> 8), BYTE(e.green >> 8), BYTE(e.blue >> 8)}; }

// Writes one small file for each pixel layout and compares every pixel with a computed picture.
// The blocks cover TrueColor masks, DirectColor lookup, and the bit, nibble and byte orders of
// indexed pixels.
TEST(XwdReader, PixelLayoutsOfXServers) {
  // Depth 24 in 32-bit pixels, least significant byte first, as X servers on little-endian
  // machines dump their screens.
  {
    Writer w;
    w.depth = 24;
    w.bitsPerPixel = 32;
    w.byteOrder = 0;
    w.visualClass = 4;
    w.masks[0] = 0xFF0000, w.masks[1] = 0xFF00, w.masks[2] = 0xFF;
    const Bytes file =
        w.Write([](int x, int y) { return 0xAB000000u | std::uint32_t(x * 40) << 16 | y * 60 << 8 | 7; });
    // The 0xAB in the top byte of each pixel lies outside all three masks and must have no effect.
    // The pixel at x 2, y 1 is 0xAB503C07 and must give red 80, green 60 and blue 7.
    EXPECT_EQ(kw::testing::FirstDifference(Expected(5, 3,
                                                    [](int x, int y) {
                                                      return Rgb{BYTE(x * 40), BYTE(y * 60), 7};
                                                    }),
                                           Picture(file)),
              "");
  }
  // Depth 16, five, six and five bits, in both byte orders: the channels scaled to 8 bits.
  for (std::uint32_t order : {0u, 1u}) {
    Writer w;
    w.depth = 16;
    w.bitsPerPixel = 16;
    w.byteOrder = order;
    w.visualClass = 4;
    w.masks[0] = 0xF800, w.masks[1] = 0x07E0, w.masks[2] = 0x001F;
    // The values stay within their channels: x * 7 reaches 28 of 31, y * 21 reaches 42 of 63, and
    // blue is at its maximum.
    const Bytes file = w.Write([](int x, int y) { return std::uint32_t(x * 7) << 11 | (y * 21) << 5 | 31; });
    const RgbImage expected = Expected(5, 3, [](int x, int y) {
      // The same rounding as MakeChannel, adding half the mask before dividing: at x 1, y 1 red is
      // 1800 / 31 = 58 and green 5386 / 63 = 85.
      return Rgb{BYTE((x * 7 * 255 + 15) / 31), BYTE((y * 21 * 255 + 31) / 63), 255};
    });
    EXPECT_EQ(kw::testing::FirstDifference(expected, Picture(file)), "") << "byte order " << order;
  }
  // DirectColor: each channel's value is looked up in the colour entries.
  {
    Writer w;
    w.depth = 24;
    w.bitsPerPixel = 24;
    w.visualClass = 5;
    w.masks[0] = 0xFF0000, w.masks[1] = 0xFF00, w.masks[2] = 0xFF;
    // Eight entries cover the red values 0 to 4 and the green values 0 to 2. Blue is 200 in each
    // pixel, beyond the last entry, so it is scaled instead and stays 200.
    w.entries = Entries(8);
    w.colormapEntries = 256;
    const Bytes file = w.Write([](int x, int y) { return std::uint32_t(x) << 16 | y << 8 | 200; });
    const RgbImage expected = Expected(5, 3, [&](int x, int y) {
      return Rgb{EntryColour(w.entries[x]).red, EntryColour(w.entries[y]).green, 200};
    });
    EXPECT_EQ(kw::testing::FirstDifference(expected, Picture(file)), "");
  }
  // One bit per pixel, least significant bit first, in bytes or in 32-bit units of the other
  // byte order; 4 bits per pixel in both nibble orders; 4-bit values in 8-bit pixels.
  struct Indexed {
    std::uint32_t depth, bitsPerPixel, byteOrder, bitmapUnit, bitOrder;
  };
  // The first layout, the first 4-bit one and the 8-bit one are copied as packed rows; the others
  // go pixel by pixel. Units of 32 bits appear with both combinations of unequal byte and bit
  // order, which are stored reversed, and with an equal one, which is not.
  const Indexed layouts[] = {
      {1, 1, 1, 8, 1}, {1, 1, 0, 8, 0}, {1, 1, 0, 32, 1}, {1, 1, 1, 32, 0}, {1, 1, 0, 32, 0},
      {4, 4, 1, 8, 1}, {4, 4, 0, 8, 0}, {4, 8, 1, 8, 1},  {8, 8, 0, 8, 0},
  };
  for (const Indexed& l : layouts) {
    SCOPED_TRACE(testing::Message() << "depth " << l.depth << ", " << l.bitsPerPixel << " bits, byte order "
                                    << l.byteOrder << ", unit " << l.bitmapUnit << ", bit order " << l.bitOrder);
    Writer w;
    w.depth = l.depth;
    // A row of 45 single bits is padded to 8 bytes, so it has two 32-bit units with the second
    // partly filled. Pixel 44 belongs to byte 5, which in a reversed unit is stored as byte 6.
    w.width = 45;
    w.bitsPerPixel = l.bitsPerPixel;
    w.byteOrder = l.byteOrder;
    w.bitmapUnit = l.bitmapUnit;
    w.bitOrder = l.bitOrder;
    // At most 16 entries, even for depth 8, because the red formula in Entries would wrap with
    // many more.
    w.entries = Entries(1 << std::min(l.depth, 4u));
    const std::uint32_t values = std::uint32_t(w.entries.size());
    // The step of 5 shares no factor with 2 or 16, so a row passes through all the values, and
    // adding y makes neighbouring rows differ.
    auto pixel = [&](int x, int y) { return std::uint32_t(x * 5 + y) % values; };
    Bytes file = w.Write(pixel);
    if (l.bitmapUnit == 32 && l.byteOrder != l.bitOrder) {
      // Units of four bytes stored the other way round.
      const std::size_t start = file.size() - w.height * kw::PaddedRowBytes(w.width, 1, 4);
      // Write put the bytes in plain order, so swapping the outer and the inner pair of each four
      // gives the reversed form. The start is counted back from the file's end, because the rows
      // come last.
      for (std::size_t at = start; at < file.size(); at += 4) {
        std::swap(file[at], file[at + 3]);
        std::swap(file[at + 1], file[at + 2]);
      }
    }
    const RgbImage expected = Expected(45, 3, [&](int x, int y) { return EntryColour(w.entries[pixel(x, y)]); });
    EXPECT_EQ(kw::testing::FirstDifference(expected, Picture(file)), "");
  }
}

TEST(XwdReader, ColourTablesFollowTheEntriesPixelValues) {
  Writer w;
  // The entries are out of order and start at neither 0 nor 1, so placing them by position would
  // fail. The value 300 has no place in a table of 256 and must be skipped.
  w.entries = {{7, 0xFF00, 0, 0}, {2, 0, 0xFF00, 0}, {300, 0, 0, 0xFF00}};
  const OpenedDocument opened = Load(w.Write([](int x, int) { return std::uint32_t(x); }));
  ASSERT_EQ(opened.nodeResult, S_OK);
  const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
  ASSERT_EQ(block->storage->colorTable.size(), 256u);
  // A table entry holds blue in its lowest byte, then green, then red, so pure red is 0x00FF0000.
  EXPECT_EQ(std::uint32_t(block->storage->colorTable[7]), 0x00FF0000u);
  // Entries the file does not give are grey levels.
  const RgbImage image = block->Image();
  EXPECT_EQ(image.At(0, 0), (Rgb{0, 0, 0}));
  // Pixel value 1 has no entry, and step 1 of the 256-step ramp is grey level 1.
  EXPECT_EQ(image.At(1, 0), (Rgb{1, 1, 1}));
  EXPECT_EQ(image.At(2, 0), (Rgb{0, 255, 0}));
  // The pixel rows start after the entries the file holds, not after the colour map's size.
  Writer sparse;
  // With three entries the rows start at 105 + 3 * 12 = 141. Counting 256 entries instead would
  // put them at 3177, far past the end. The pixel checked, at x 4, has the value 4 % 3 = 1.
  sparse.entries = Entries(3);
  sparse.colormapEntries = 256;
  EXPECT_EQ(Picture(sparse.Write([](int x, int) { return std::uint32_t(x % 3); })).At(4, 2),
            EntryColour(sparse.entries[1]));
}

// Bad headers must already fail on opening, since ReadHeader returns the result of Parse. The
// second half checks values at the edge of what is accepted, and sizes that pass Parse but not the
// file length check in ReadImage.
TEST(XwdReader, RefusesWhatItCannotDraw) {
  // Changes to the writer, or to the header fields it wrote (by index).
  struct Case {
    const char* what;
    std::function<void(Writer&)> writer;
    // At -1 just the writer function applies. Otherwise the field is overwritten after the file is
    // made, so its rows and entries keep the default layout.
    int field = -1;
    std::uint32_t value = 0;
  };
  auto masks = [](std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    // The masks are captured by value, because the returned function runs after this call has
    // ended.
    return
        [=](Writer& w) { w.depth = 24, w.bitsPerPixel = 32, w.masks[0] = red, w.masks[1] = green, w.masks[2] = blue; };
  };
  const Case cases[] = {
      {"version 6", nullptr, 1, 6},
      {"header of 63 bytes", nullptr, 0, 63},
      {"width 0", nullptr, 4, 0},
      {"height 0", nullptr, 5, 0},
      {"257 colour entries", nullptr, 19, 257},
      {"depth 32", [](Writer& w) { w.depth = 32, w.bitsPerPixel = 32; }},
      {"depth 12", [](Writer& w) { w.depth = 12, w.bitsPerPixel = 16; }},
      {"257 map entries", [](Writer& w) { w.colormapEntries = 257; }},
      {"XYPixmap of 8 planes", [](Writer& w) { w.format = 1; }},
      {"pixels smaller than the depth", [](Writer& w) { w.bitsPerPixel = 4; }},
      {"rows shorter than their pixels", [](Writer& w) { w.bytesPerLine = 4; }},
      {"12 bits per pixel", [](Writer& w) { w.bitsPerPixel = 12; }},
      {"1-bit rows ending inside a reversed 32-bit unit",
       [](Writer& w) {
         // One pixel needs one bit, so 2 bytes satisfy the row length rule. The row still ends
         // inside its 4-byte unit, which is the rule meant here.
         w.depth = 1, w.bitsPerPixel = 1, w.width = 1, w.bytesPerLine = 2;
         w.bitmapUnit = 32, w.byteOrder = 0, w.bitOrder = 1;
       }},
      {"no red mask", masks(0, 0xFF00, 0xFF)},
      {"a gap in a mask", masks(0xFF0100, 0xFE00, 0xFF)},
      {"a mask of 17 bits", masks(0x1FFFF00, 0xF0, 0xF)},
  };
  for (const Case& c : cases) {
    Writer w;
    if (c.writer) c.writer(w);
    Bytes file = w.Write([](int, int) { return 1u; });
    if (c.field >= 0) {
      // Writes the value most significant byte first at four times the field index: 257 in field
      // 19 puts 0, 0, 1, 1 at offsets 76 to 79.
      for (int i = 0; i < 4; ++i) file[4 * c.field + i] = BYTE(c.value >> (24 - 8 * i));
    }
    const OpenedDocument opened = Load(file);
    EXPECT_EQ(opened.openResult, E_FAIL) << c.what;
    // The refusal must come before anything, such as the format name, is written to the document.
    EXPECT_TRUE(opened.document->Attributes().Items().empty()) << c.what;
  }
  // What is taken: 256 entries, a one-plane XY bitmap, a depth-24 image in 24 bits.
  Writer w;
  // The highest count allowed, next to the 257 refused above.
  w.entries = Entries(256);
  EXPECT_EQ(Load(w.Write([](int, int) { return 1u; })).nodeResult, S_OK);
  // Starts again from the defaults, so the 256 entries do not carry over.
  w = Writer();
  // Format 0 is accepted because the depth is 1; with more planes a format other than ZPixmap is
  // refused.
  w.depth = 1, w.bitsPerPixel = 1, w.format = 0;
  EXPECT_EQ(Load(w.Write([](int, int) { return 1u; })).nodeResult, S_OK);
  // Sizes that do not fit the file fail before memory is taken for them.
  Bytes huge = Writer().Write([](int, int) { return 1u; });
  // A line of 1,000,000 bytes holds a width of 1,000,000 8-bit pixels, so Parse accepts the
  // header. The rows would then need 10^12 bytes, which the file length check refuses.
  for (int field : {4, 5, 12}) {  // width, height, bytes per line
    for (int i = 0; i < 4; ++i) huge[4 * field + i] = BYTE(1'000'000 >> (24 - 8 * i));
  }
  const OpenedDocument tooLarge = Load(huge);
  EXPECT_EQ(tooLarge.nodeResult, E_FAIL);
  // No storage shows that ReadImage stopped before CreateStorage.
  EXPECT_FALSE(tooLarge.PageBlock<FakeRasterBlock>()->storage);
}

// The three files take different ways through the converter: copied 8-bit rows, 16-bit colours
// through the masks, and single bits read one by one.
TEST(XwdReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  Writer indexed;
  indexed.entries = Entries(4);
  Writer direct;
  direct.depth = 16, direct.bitsPerPixel = 16, direct.byteOrder = 0, direct.visualClass = 4;
  // Five bits for each channel; the top bit of the 16 belongs to no mask.
  direct.masks[0] = 0x7C00, direct.masks[1] = 0x03E0, direct.masks[2] = 0x001F;
  Writer bits;
  bits.depth = 1, bits.bitsPerPixel = 1, bits.bitOrder = 0, bits.byteOrder = 0;
  bits.bitmapUnit = 32, bits.entries = Entries(2);
  for (const Writer& w : {indexed, direct, bits}) {
    // No pixels are compared here, so it does not matter that values up to 3 spill over in the
    // 1-bit file.
    const Bytes file = w.Write([](int x, int y) { return std::uint32_t(x + 2 * y) % 4; });
    // Write adds nothing after the last row, so the header's FileBytes() equals the file size, and
    // cutting even one byte makes the file too short.
    kw::testing::ExpectTruncationsFail(NewFilter, file);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 400);
  }
}

// Goes from a file on disk to the drawn picture without naming the class, so the filter has to be
// found through its registration. That is why the engine and the filter are registered before the
// first file is opened.
TEST_F(XwdFromTools, KwdocOpensThemThroughTheCatalogAndDrawsThePixelsWritten) {
  kw::testing::RegisterEngineAndFilter(KW_XWD_MODULE);
  const std::vector<std::tuple<const char*, std::vector<std::string>, Kind>> writers = {
      {"convert", {}, Kind::kManyColours},
      {"pnmtoxwd", {"-directcolor"}, Kind::kManyColours},
      {"pnmtoxwd", {}, Kind::kFewColours},
      {"pnmtoxwd", {}, Kind::kBilevel},
  };
  for (const auto& [tool, options, kind] : writers) {
    SCOPED_TRACE(tool + std::string(options.empty() ? "" : " " + options[0]));
    const std::string file = WriteFile(tool, options, kind);
    EXPECT_NE(kw::testing::KwdocInfo(file).find("Filter: KwImport_XWD.KwImportXWD\n"), std::string::npos);
    EXPECT_EQ(kw::testing::FirstDifference(Picture(kind), kw::testing::KwdocRender(file)), "");
  }
  // A 16-bit dump as an X server writes it.
  Writer w;
  w.depth = 16, w.bitsPerPixel = 16, w.byteOrder = 0, w.visualClass = 4;
  w.masks[0] = 0xF800, w.masks[1] = 0x07E0, w.masks[2] = 0x001F;
  const std::string file = Folder() + "/server.xwd";
  const Bytes bytes = w.Write([](int x, int y) { return std::uint32_t(x * 7) << 11 | y << 5; });
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before KwdocRender reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  const RgbImage drawn = kw::testing::KwdocRender(file);
  ASSERT_EQ(drawn.width, 5);
  // At x 4, y 2 red is 28 of 31 and green 2 of 63, which round to 230 and 8.
  EXPECT_EQ(drawn.At(4, 2), (Rgb{BYTE((28 * 255 + 15) / 31), BYTE((2 * 255 + 31) / 63), 0}));
}

using XwdModule = kw::testing::TempRegistry;

// The alias above gives the registry fixture the name XwdModule, under which this test is listed.
TEST_F(XwdModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_XWD_MODULE, "KwImport_XWD.KwImportXWD");
}

}  // namespace
