/*
 * Tests the DIB helpers: header arithmetic, bounds checks on packed DIBs, palettes, conversion to
 * bitmaps and back, and the colour and point helpers. Header and PackedDib build the inputs,
 * including deliberately wrong ones. FourBitPicture supplies a picture whose colours follow a
 * formula, and ColourAt reads a pixel back at several depths, so the round trip can compare
 * colours whatever the format.
 */
#include "Common/Dib.h"
#include "Platform/Image/Dib.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

namespace kw {
namespace {

BITMAPINFOHEADER Header(int width, int height, int bitCount, DWORD colorsUsed = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bitCount);
  h.biCompression = BI_RGB;
  h.biClrUsed = colorsUsed;
  return h;
}

// A packed DIB: header, the given colours, zeroed pixels (or `pixelBytes` of them).
std::vector<BYTE> PackedDib(const BITMAPINFOHEADER& header, const std::vector<RGBQUAD>& colors,
                            std::optional<std::size_t> pixelBytes = std::nullopt) {
  // A header whose image size cannot be computed gets no pixel bytes unless `pixelBytes` asks for
  // them, which lets tests build DIBs with unusable headers.
  std::vector<BYTE> dib(sizeof header + colors.size() * sizeof(RGBQUAD) +
                        pixelBytes.value_or(DibImageSize(header).value_or(0)));
  std::memcpy(dib.data(), &header, sizeof header);
  if (!colors.empty()) std::memcpy(dib.data() + sizeof header, colors.data(), colors.size() * sizeof(RGBQUAD));
  return dib;
}

TEST(Dib, ColourCountPaletteSizeAndPixelOffset) {
  struct Case {
    int bitCount;
    DWORD colorsUsed;
    WORD count;
  };
  // With no colours stated, depths up to 8 bits have 2^bits of them. A stated count wins, even at
  // 24 bits. The count is a WORD, so 0x10005 comes out as 5.
  for (const Case c : {Case{1, 0, 2}, Case{4, 0, 16}, Case{8, 0, 256}, Case{8, 20, 20}, Case{16, 0, 0}, Case{24, 0, 0},
                       Case{24, 5, 5}, Case{32, 0, 0}, Case{8, 0x10005, 5}}) {
    BITMAPINFOHEADER header = Header(4, 4, c.bitCount, c.colorsUsed);
    EXPECT_EQ(DibColorCount(header), c.count) << c.bitCount << " bits, " << c.colorsUsed << " used";
    EXPECT_EQ(DibPaletteSize(header), DWORD(c.count) * 4);
    EXPECT_EQ(DibBits(&header), reinterpret_cast<const BYTE*>(&header) + 40 + c.count * 4);
  }
  std::vector<BYTE> larger(200);
  BITMAPINFOHEADER v4 = Header(1, 1, 1);
  v4.biSize = 108;
  // The pixels must be found from biSize rather than from the struct's 40 bytes: 108 for the
  // header plus 8 for the two colours of a 1-bit picture.
  std::memcpy(larger.data() + 1, &v4, sizeof v4);  // unaligned on purpose
  EXPECT_EQ(DibBits(larger.data() + 1), larger.data() + 1 + 108 + 8);
}

TEST(Dib, CheckDibRefusesHeadersAndTablesOutsideTheBuffer) {
  const std::vector<RGBQUAD> twenty(20, RGBQUAD{1, 2, 3, 0});
  const std::vector<BYTE> good = PackedDib(Header(4, 2, 8, 20), twenty);
  const auto parts = CheckDib(good);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->colors.size(), 20u);
  // RGBQUAD lists blue, green, red, so the third initializer, 3, is the red one.
  EXPECT_EQ(parts->colors[19].rgbRed, 3);
  EXPECT_EQ(parts->bits.data(), good.data() + 40 + 80);
  // Two rows of four 8-bit pixels, which need no padding.
  EXPECT_EQ(parts->bits.size(), 8u);

  // One byte less than the header.
  EXPECT_FALSE(CheckDib(std::span(good).first(39)));
  EXPECT_FALSE(CheckDib(std::span(good).first(40 + 79))) << "colour table cut short";
  EXPECT_TRUE(CheckDib(std::span(good).first(40 + 80))) << "pixels are the reader's to check";
  // The buffer is 40 + 80 + 8 = 128 bytes. 0 and 39 are too small for a header and 4096 runs past
  // the end; 0xFFFFFFFF would wrap if the table size were added in 32 bits.
  for (DWORD size : {0u, 39u, 4096u, 0xFFFFFFFFu}) {
    std::vector<BYTE> bad = good;
    std::memcpy(bad.data(), &size, sizeof size);
    EXPECT_FALSE(CheckDib(bad)) << "biSize " << size;
  }
  // 65535 colours need 262140 bytes of table, while the buffer ends 4 bytes after the header.
  std::vector<BYTE> manyColours = PackedDib(Header(1, 1, 8, 0xFFFF), {});
  EXPECT_FALSE(CheckDib(manyColours));
}

TEST(Dib, ImageSizeOfUncompressedPictures) {
  // Rows are padded to 4 bytes: 10 pixels of 8 bits take 12 bytes, times 10 rows.
  EXPECT_EQ(DibImageSize(Header(10, 10, 8)), 120u);
  // A negative height marks a top-down picture and counts by its magnitude: 10 bits pad to 4
  // bytes, times 3 rows.
  EXPECT_EQ(DibImageSize(Header(10, -3, 1)), 12u);
  EXPECT_EQ(DibImageSize(Header(3, 2, 24)), 24u);
  EXPECT_FALSE(DibImageSize(Header(0, 2, 24)));
  EXPECT_FALSE(DibImageSize(Header(2, 0, 24)));
  // INT32_MIN has no positive counterpart in 32 bits, so it needs a refusal of its own.
  EXPECT_FALSE(DibImageSize(Header(2, INT32_MIN, 24)));
  EXPECT_FALSE(DibImageSize(Header(2, 2, 3)));
  // 400000 bytes a row times 100000 rows is 4 * 10^10, more than 32 bits can hold.
  EXPECT_FALSE(DibImageSize(Header(100000, 100000, 32)));
  BITMAPINFOHEADER runLength = Header(4, 4, 8);
  runLength.biCompression = BI_RLE8;
  EXPECT_FALSE(DibImageSize(runLength));
}

TEST(Dib, CheckUncompressedDibHoldsExactlyThePixelRows) {
  const std::vector<RGBQUAD> two(2, RGBQUAD{});
  const std::vector<BYTE> padded = PackedDib(Header(9, 3, 1), two, 12 + 5);
  const auto parts = CheckUncompressedDib(padded);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->bits.data(), padded.data() + 40 + 8);
  EXPECT_EQ(parts->bits.size(), 12u) << "three rows of 4 bytes, the trailing bytes left out";
  EXPECT_FALSE(CheckUncompressedDib(std::span(padded).first(40 + 8 + 11))) << "pixels cut short";
  BITMAPINFOHEADER masks = Header(2, 2, 16);
  masks.biCompression = BI_BITFIELDS;
  // A 2 x 2 picture of 16 bits needs only 8 bytes, so with 64 supplied the refusal must come from
  // the compression and not from the length.
  EXPECT_FALSE(CheckUncompressedDib(PackedDib(masks, {}, 64)));
  EXPECT_FALSE(CheckUncompressedDib(PackedDib(Header(2, 2, 3), {}, 64))) << "no DIB depth";
}

std::vector<PALETTEENTRY> Entries(HPALETTE palette) {
  // Without a buffer GetPaletteEntries only returns the number of entries, which sizes the vector
  // for the second call.
  std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, UINT(entries.size()), entries.data());
  return entries;
}

TEST(Dib, MakeDibPaletteFromTheColourTableOrTheFixedPalette) {
  HPALETTE fixed = MakeDibPalette(PackedDib(Header(2, 2, 24), {}));
  ASSERT_NE(fixed, nullptr);
  const auto entries = Entries(fixed);
  ASSERT_EQ(entries.size(), 256u);
  // The entries checked here fit an index split into bits: the low three times 32 give red, the
  // next three times 32 green, the top two times 64 blue. So 9 is (32, 32, 0) and 255 is (224,
  // 224, 192).
  EXPECT_EQ((std::array{entries[9].peRed, entries[9].peGreen, entries[9].peBlue}), (std::array<BYTE, 3>{32, 32, 0}));
  EXPECT_EQ((std::array{entries[255].peRed, entries[255].peGreen, entries[255].peBlue}),
            (std::array<BYTE, 3>{224, 224, 192}));
  EXPECT_EQ(entries[64].peBlue, 64);

  // An 8-bit header with 20 colours and no pixels yet, as a drawing palette is made.
  std::vector<RGBQUAD> colours(20);
  // Blue comes first in RGBQUAD, so colour 19 has blue 19 and red 219; a swap of the two channels
  // would show.
  for (int i = 0; i < 20; ++i) colours[std::size_t(i)] = RGBQUAD{BYTE(i), 0, BYTE(200 + i), 0};
  HPALETTE table = MakeDibPalette(PackedDib(Header(640, 480, 8, 20), colours, 0));
  const auto tableEntries = Entries(table);
  ASSERT_EQ(tableEntries.size(), 20u);
  EXPECT_EQ(tableEntries[19].peRed, 219);
  EXPECT_EQ(tableEntries[19].peBlue, 19);
  EXPECT_EQ(tableEntries[19].peFlags, 0);

  // Unlike 24 bits, these depths get no fixed palette.
  EXPECT_EQ(MakeDibPalette(PackedDib(Header(2, 2, 16), {})), nullptr);
  EXPECT_EQ(MakeDibPalette(PackedDib(Header(2, 2, 32), {})), nullptr);
  const std::vector<BYTE> cutShort = PackedDib(Header(2, 2, 8, 20), colours);
  // 60 bytes hold the header and only 5 of the 20 colours.
  EXPECT_EQ(MakeDibPalette(std::span(cutShort).first(60)), nullptr);
  EXPECT_EQ(MakeDibPalette({}), nullptr);
  DeleteObject(fixed);
  DeleteObject(table);
}

// A 5 x 3 bottom-up 4-bit DIB; pixel (x, y) from the top has standard colour (x + 5y) mod 16.
const std::vector<RGBQUAD> kStandard16 = {{0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
                                          {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
                                          {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
                                          {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0}};

std::vector<BYTE> FourBitPicture() {
  std::vector<BYTE> dib = PackedDib(Header(5, 3, 4), kStandard16);
  BYTE* bits = DibBits(dib.data());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Rows are stored bottom-up, so row y from the top is stored row 2 - y. Five 4-bit pixels
      // take 3 bytes, padded to 4.
      BYTE& b = bits[std::size_t(2 - y) * 4 + std::size_t(x / 2)];
      const int index = (x + 5 * y) % 16;
      // Even pixels take the high half of the byte and odd ones the low half. OR is enough because
      // PackedDib zeroes the pixels.
      b = x % 2 ? BYTE(b | index) : BYTE(b | (index << 4));
    }
  return dib;
}

// Expects a bottom-up DIB that CheckDib accepts, as the result is used untested. Depths other than
// 24, 8 and 4 are read as 1 bit, with the leftmost pixel in the highest bit.
RGBQUAD ColourAt(const std::vector<BYTE>& dib, int x, int y) {
  const auto parts = CheckDib(dib);
  const BITMAPINFOHEADER& h = parts->header;
  const std::size_t stride = DibRowBytes(std::uint64_t(h.biWidth), h.biBitCount);
  const BYTE* row = parts->bits.data() + std::size_t(h.biHeight - 1 - y) * stride;
  switch (h.biBitCount) {
    case 24: return RGBQUAD{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    case 8: return parts->colors[row[x]];
    case 4: return parts->colors[x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4];
    default: return parts->colors[(row[x / 8] >> (7 - x % 8)) & 1];
  }
}

bool Same(RGBQUAD a, RGBQUAD b) { return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue; }

TEST(Dib, BitmapRoundTripKeepsTheColours) {
  const std::vector<BYTE> source = FourBitPicture();
  HBITMAP bitmap = DibToBitmap(source, nullptr);
  ASSERT_NE(bitmap, nullptr);
  BITMAP description{};
  GetObject(bitmap, sizeof description, &description);
  EXPECT_EQ(description.bmBitsPixel, 32) << "the display's format";

  struct Case {
    WORD asked;
    WORD made;
  };
  // Depths that are asked for but not made become another one: 0 and 16 give 24, and 2 gives 4.
  // The picture has 15 distinct colours, so even 4 bits can hold them exactly.
  for (const Case c : {Case{0, 24}, Case{16, 24}, Case{8, 8}, Case{2, 4}, Case{4, 4}}) {
    const std::vector<BYTE> dib = BitmapToDib(bitmap, nullptr, BI_RGB, c.asked);
    ASSERT_FALSE(dib.empty()) << c.asked;
    const auto parts = CheckDib(dib);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->header.biBitCount, c.made) << c.asked;
    EXPECT_EQ(parts->header.biWidth, 5);
    EXPECT_EQ(parts->header.biHeight, 3);
    ASSERT_EQ(parts->bits.size(), *DibImageSize(parts->header));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_TRUE(Same(ColourAt(dib, x, y), kStandard16[std::size_t((x + 5 * y) % 16)]))
            << c.asked << " bits asked, pixel " << x << "," << y;
  }

  // 1 bit: black and white by luminance.
  const std::vector<BYTE> mono = BitmapToDib(bitmap, nullptr, BI_RGB, 1);
  ASSERT_EQ(CheckDib(mono)->header.biBitCount, 1);
  EXPECT_EQ(ColourAt(mono, 0, 0).rgbRed, 0);    // black
  // Pixel (4, 2) is 4 + 5 * 2 = 14, whose bytes 255, 255, 0 are blue, green, red.
  EXPECT_EQ(ColourAt(mono, 4, 2).rgbRed, 255);  // index 14: cyan
  EXPECT_EQ(ColourAt(mono, 2, 1).rgbRed, 255);  // index 7: light grey

  // 8 bits through a given palette: its entries are the table.
  HPALETTE palette = MakeDibPalette(source);
  const std::vector<BYTE> indexed = BitmapToDib(bitmap, palette, BI_RGB, 8);
  const auto parts = CheckDib(indexed);
  EXPECT_TRUE(Same(parts->colors[12], kStandard16[12]));
  // The first stored byte is the bottom row's left pixel, (0, 2), and 0 + 5 * 2 = 10.
  EXPECT_EQ(parts->bits[0], 10) << "bottom-left pixel has index 10";

  EXPECT_TRUE(BitmapToDib(bitmap, nullptr, BI_RLE8, 8).empty()) << "compressed output is not made";
  EXPECT_TRUE(BitmapToDib(nullptr, nullptr, BI_RGB, 0).empty());
  DeleteObject(palette);
  DeleteObject(bitmap);
}

TEST(Dib, DibToBitmapRefusesDibsThatDoNotFit) {
  const std::vector<BYTE> source = FourBitPicture();
  EXPECT_EQ(DibToBitmap(std::span(source).first(source.size() - 1), nullptr), nullptr) << "pixels cut short";
  // 50 bytes end inside the colour table, after two and a half colours.
  EXPECT_EQ(DibToBitmap(std::span(source).first(50), nullptr), nullptr);
  // The low 16 bits of 0x10000 are 0, so the colour count comes out as none although the field is
  // not zero.
  std::vector<BYTE> noTable = PackedDib(Header(2, 2, 8, 0x10000), {});
  EXPECT_EQ(DibToBitmap(noTable, nullptr), nullptr) << "a palette picture without a table";
  std::vector<BYTE> rle = source;
  const DWORD compression = BI_RLE4;
  // Only the compression field changes, so the refusal cannot be due to sizes.
  std::memcpy(rle.data() + offsetof(BITMAPINFOHEADER, biCompression), &compression, sizeof compression);
  EXPECT_EQ(DibToBitmap(rle, nullptr), nullptr);
}

TEST(Dib, DeviceAndColourTests) {
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsHighColorDevice(display));
  EXPECT_FALSE(IsHighColorDevice(nullptr));
  DeleteDC(display);

  // Channel differences of 10, 10 and 9 count as too close and give the first colour inverted; 10,
  // 10 and 10 keep the second colour. In the third case the inverse of (200, 100, 50) is (55, 155,
  // 205).
  EXPECT_EQ(ContrastColor(RGB(0, 0, 0), RGB(10, 10, 9)), RGB(255, 255, 255));
  EXPECT_EQ(ContrastColor(RGB(0, 0, 0), RGB(10, 10, 10)), RGB(10, 10, 10));
  EXPECT_EQ(ContrastColor(RGB(200, 100, 50), RGB(190, 110, 59)), RGB(55, 155, 205));
  // The top byte must not count as a difference.
  EXPECT_EQ(ContrastColor(0xFF000000 | RGB(0, 0, 0), RGB(0, 0, 0)), RGB(255, 255, 255)) << "24 bits";

  EXPECT_EQ(PointsToPixels(12, 96), 12);
  // 24 rather than 25, because the expected values fit a whole-number division by 72 before
  // multiplying: 150 / 72 is 2, times 12. For the same reason 71 gives 0.
  EXPECT_EQ(PointsToPixels(12, 150), 24);
  EXPECT_EQ(PointsToPixels(12, 144), 24);
  EXPECT_EQ(PointsToPixels(12, 71), 0);
  // A factor of 100 would overflow, so the result stops at the largest int.
  EXPECT_EQ(PointsToPixels(INT32_MAX, 7200), INT32_MAX);
}

}  // namespace
}  // namespace kw
