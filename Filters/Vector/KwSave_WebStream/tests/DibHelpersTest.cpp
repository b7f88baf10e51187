/*
 * Checks packed DIBs, a header, colour table and rows in one byte array, as they are allocated,
 * turned by quarter and half turns, scaled and encoded as PNG. The tests build a small picture
 * from a function of x and y, pass it through one helper and read pixels back, from the DIB
 * directly or from the decoded PNG. Refused input shows up in two ways: helpers that return a DIB
 * give an empty one, and the PNG helpers give a failing HRESULT. The last test also writes to a
 * temporary folder.
 */
#include <png.h>

#include <cstring>

#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/tests/TestSupport.h"

namespace kw::websave::testing {
namespace {

// The header is copied out because the DIB is a plain byte array. Nothing checks the size, so a
// DIB that may be empty has to be tested before it comes here.
BITMAPINFOHEADER HeaderOf(const PackedDib& dib) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  return header;
}

TEST(DibHelpersTest, AllocDibMakesAZeroedDibWithABlackTable) {
  const PackedDib dib = AllocDib(10, 10, 8);
  // 40 bytes of header, 256 table entries of 4 bytes, and 10 rows whose 10 bytes are padded to 12,
  // the next multiple of four.
  ASSERT_EQ(dib.size(), 40u + 1024u + 12u * 10u);
  const BITMAPINFOHEADER header = HeaderOf(dib);
  EXPECT_EQ(header.biClrUsed, 256u);
  // 2953 pixels per metre is 75 dpi: 75 / 0.0254 = 2952.8, rounded up.
  EXPECT_EQ(header.biXPelsPerMeter, 2953);
  EXPECT_EQ(header.biYPelsPerMeter, 2953);
  EXPECT_EQ(header.biSizeImage, 120u);
  EXPECT_TRUE(std::all_of(dib.begin() + 40, dib.end(), [](BYTE b) { return b == 0; }));
  EXPECT_TRUE(AllocDib(0, 10, 8).empty());
  EXPECT_TRUE(AllocDib(10, 10, 2).empty());
}

// Each pixel of a 3 x 2 picture numbered by its position, turned; the numbers show where every
// pixel lands.
TEST(DibHelpersTest, RotateDibMovesEveryPixelAsAQuarterOrHalfTurn) {
  struct Case {
    int angle;
    LONG width, height;
    std::vector<std::uint32_t> rows;  // picture rows top first, as source pixel numbers
  };
  // Source (x, y) holds 10 * y + x + 1:  1  2  3 / 11 12 13.
  const Case cases[] = {
      {90, 2, 3, {3, 13, 2, 12, 1, 11}},   // the top edge becomes the left edge
      {270, 2, 3, {11, 1, 12, 2, 13, 3}},  // the top edge becomes the right edge
      {180, 3, 2, {13, 12, 11, 3, 2, 1}},
  };
  // The largest number, 13 at (2, 1), fits in a byte, so the same numbers serve as 8-bit indexes
  // and as 24-bit and 32-bit colours.
  for (WORD bits : {8, 24, 32}) {
    const PackedDib source = MakeDib(3, 2, bits, {}, [](LONG x, LONG y) { return 10 * y + x + 1; });
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << c.angle << " degrees");
      const PackedDib turned = RotateDib(source, c.angle);
      ASSERT_FALSE(turned.empty());
      ASSERT_EQ(HeaderOf(turned).biWidth, c.width);
      ASSERT_EQ(HeaderOf(turned).biHeight, c.height);
      std::vector<std::uint32_t> rows;
      for (LONG y = 0; y < c.height; ++y)
        for (LONG x = 0; x < c.width; ++x) rows.push_back(DibPixel(turned, x, y));
      EXPECT_EQ(rows, c.rows);
    }
  }
  const PackedDib source = MakeDib(3, 2, 8, {}, [](LONG, LONG) { return 0; });
  EXPECT_TRUE(RotateDib(source, 45).empty());
  EXPECT_TRUE(RotateDib(std::span(source).first(60), 90).empty());  // rows missing
}

TEST(DibHelpersTest, RotateDibMirrorsTheBitsOfAPartialByte) {
  // 10 pixels: the second byte holds only two; pixels 0, 3 and 9 are set.
  const PackedDib source = MakeDib(10, 1, 1, {}, [](LONG x, LONG) { return x == 0 || x == 3 || x == 9 ? 1u : 0u; });
  // A half turn sends pixel x to 9 - x: 0 to 9, 3 to 6 and 9 to 0. Reversing whole bytes would be
  // wrong here, because the six padding bits of the second byte would come out in front.
  const PackedDib turned = RotateDib(source, 180);
  ASSERT_FALSE(turned.empty());
  for (LONG x = 0; x < 10; ++x) EXPECT_EQ(DibPixel(turned, x, 0), (x == 9 || x == 6 || x == 0) ? 1u : 0u) << x;
}

TEST(DibHelpersTest, PngKeepsPaletteDepthsAndTurnsColourOrder) {
  // RGBQUAD lists blue, green, red, so 255 in the third place is red.
  const RGBQUAD white{255, 255, 255, 0}, red{0, 0, 255, 0};
  std::string png;

  ASSERT_EQ(EncodeDibAsPng(MakeDib(3, 2, 1, {white, red}, [](LONG x, LONG) { return x & 1; }), png), S_OK);
  PngInfo info = ReadPng(png);
  EXPECT_EQ(info.bitDepth, 1);
  EXPECT_EQ(info.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(info.paletteEntries, 2);
  EXPECT_EQ(info.Pixel(1, 0), 0xFF0000FFu);

  // A 4-bit DIB whose table holds 3 colours: the other 13 entries are black.
  PackedDib four = MakeDib(2, 2, 4, {white, red, white}, [](LONG x, LONG y) { return y == 0 ? x : 5; });
  reinterpret_cast<BITMAPINFOHEADER*>(four.data())->biClrUsed = 3;
  // The table shrinks from 16 entries (64 bytes) to 3 (12 bytes), so the rows start right after
  // the third colour. Index 5 in the lower row then lies past the stored table and has to read as
  // black.
  four.erase(four.begin() + 40 + 12, four.begin() + 40 + 64);
  ASSERT_EQ(EncodeDibAsPng(four, png), S_OK);
  info = ReadPng(png);
  EXPECT_EQ(info.bitDepth, 4);
  EXPECT_EQ(info.paletteEntries, 16);
  EXPECT_EQ(info.Pixel(1, 0), 0xFF0000FFu);
  EXPECT_EQ(info.Pixel(0, 1), 0x000000FFu);

  // 24 bits: blue, green, red in the DIB become red, green, blue; the top row comes first.
  ASSERT_EQ(EncodeDibAsPng(MakeDib(1, 2, 24, {}, [](LONG, LONG y) { return y == 0 ? 0x123456u : 0u; }), png), S_OK);
  info = ReadPng(png);
  EXPECT_EQ(info.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(info.Pixel(0, 0), 0x123456FFu);
  EXPECT_EQ(info.Pixel(0, 1), 0x000000FFu);

  // 32 bits: the fourth byte is the alpha.
  ASSERT_EQ(EncodeDibAsPng(MakeDib(2, 1, 32, {}, [](LONG, LONG) { return 0x00ABCDEFu; }), png), S_OK);
  info = ReadPng(png);
  EXPECT_EQ(info.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(info.Pixel(0, 0) & 0xFF, 0u);

  // 16 bits (5-5-5) become 24-bit RGB.
  ASSERT_EQ(EncodeDibAsPng(MakeDib(1, 1, 16, {}, [](LONG, LONG) { return 0x7C00u; }), png), S_OK);
  info = ReadPng(png);
  EXPECT_EQ(info.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(info.Pixel(0, 0), 0xFF0000FFu);
}

TEST(DibHelpersTest, PngRefusesDibsThatDoNotHoldTheirPixels) {
  std::string png;
  const PackedDib dib = MakeDib(4, 4, 24, {}, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(EncodeDibAsPng(std::span(dib).first(dib.size() - 1), png), E_INVALIDARG);
  PackedDib compressed = dib;
  // Only the compression field changes here. The byte count is still right, so a size check alone
  // would accept this DIB.
  reinterpret_cast<BITMAPINFOHEADER*>(compressed.data())->biCompression = BI_RLE8;
  EXPECT_EQ(EncodeDibAsPng(compressed, png), E_INVALIDARG);
  EXPECT_EQ(EncodeDibAsPng({}, png), E_INVALIDARG);
}

TEST(DibHelpersTest, StretchKeepsThePaletteAndColours) {
  const RGBQUAD blue{200, 0, 0, 0}, green{0, 180, 0, 0};
  // The colours split at column 2, so each pixel of the 2 x 2 result covers source pixels of one
  // index, and no mixed colour can arise.
  const PackedDib source = MakeDib(4, 4, 4, {blue, green}, [](LONG x, LONG) { return x < 2 ? 0 : 1; });
  const PackedDib half = StretchDib(source, 2, 2);
  ASSERT_FALSE(half.empty());
  EXPECT_EQ(HeaderOf(half).biWidth, 2);
  EXPECT_EQ(HeaderOf(half).biBitCount, 4);
  // 8 bytes are the two table entries given to the source.
  EXPECT_EQ(std::memcmp(half.data() + 40, source.data() + 40, 8), 0);
  EXPECT_EQ(DibPixel(half, 0, 0), 0u);
  EXPECT_EQ(DibPixel(half, 1, 1), 1u);

  const PackedDib solid = MakeDib(2, 2, 24, {}, [](LONG, LONG) { return 0x336699u; });
  const PackedDib one = StretchDib(solid, 1, 1);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(DibPixel(one, 0, 0), 0x336699u);
}

TEST_F(TempFolderTest, WriteDibAsPngPutsTheFileInPlaceOrReportsWhy) {
  const PackedDib dib = MakeDib(2, 2, 8, {}, [](LONG, LONG) { return 0u; });
  EXPECT_EQ(WriteDibAsPng(dib, Path("a.png")), S_OK);
  EXPECT_EQ(ReadPng(ReadWholeFile(Path("a.png"))).width, 2u);
  EXPECT_TRUE(FAILED(WriteDibAsPng(dib, Path("missing/a.png"))));
  // The failed write must leave nothing behind, so the folder still lists just the first file.
  EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"a.png"});
}

}  // namespace
}  // namespace kw::websave::testing
