/*
 * Tests how GDI objects are created, described, selected and destroyed, and how pixels and colour
 * tables pass between bitmaps and callers' buffers. The tests share no objects of their own: each
 * makes the contexts, pens, brushes, palettes and bitmaps it needs. A memory context starts with
 * the stock bitmap selected; a test that selects another keeps the handle SelectObject returns and
 * selects it back, because a bitmap still held by a context cannot be deleted. Headers and colour
 * tables come from DibInfo, which the calls both read and fill in.
 */
#include "Platform/Gdi/tests/GdiTestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kw::gdi::test {
namespace {

// DIB headers and palettes are exchanged as raw memory, so padding must not creep in: after the
// 2-byte bfType it would move bfSize from 2 to 4. Red is the lowest byte of a COLORREF but the
// third of an RGBQUAD.
TEST(GdiLayout, StructuresMatchTheWindowsBinaryLayout) {
  EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfSize), 2u);
  EXPECT_EQ(offsetof(BITMAPFILEHEADER, bfOffBits), 10u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrUsed), 32u);
  EXPECT_EQ(offsetof(BITMAPINFO, bmiColors), 40u);
  EXPECT_EQ(offsetof(LOGPALETTE, palPalEntry), 4u);
  EXPECT_EQ(offsetof(RGBQUAD, rgbRed), 2u);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
}

// One picture width and depth with the row length expected for it. A DIB row is rounded up to a
// multiple of 4 bytes: 33 pixels of 1 bit need 5 bytes and take 8, 5 pixels of 24 bits need 15 and
// take 16.
struct SectionCase {
  int width;
  int bitCount;
  bool topDown;
  LONG stride;
};

class DibSectionLayout : public ::testing::TestWithParam<SectionCase> {};

TEST_P(DibSectionLayout, DescribesItsPixelsAsThePackedDibDoes) {
  const SectionCase c = GetParam();
  DibInfo info(c.width, 3, c.bitCount, c.topDown,
               c.bitCount <= 8 ? std::vector<COLORREF>{kBlack, kWhite} : std::vector<COLORREF>{});
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, info.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(bits, nullptr);

  DIBSECTION section{};
  ASSERT_EQ(GetObject(bitmap, sizeof section, &section), int(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, c.width);
  EXPECT_EQ(section.dsBm.bmHeight, 3);
  EXPECT_EQ(section.dsBm.bmWidthBytes, c.stride);
  EXPECT_EQ(section.dsBm.bmBitsPixel, c.bitCount);
  EXPECT_EQ(section.dsBm.bmBits, bits);
  EXPECT_EQ(section.dsBmih.biHeight, c.topDown ? -3 : 3);
  EXPECT_EQ(section.dsBmih.biSizeImage, DWORD(c.stride * 3));
  const auto* bytes = static_cast<const BYTE*>(bits);
  for (LONG i = 0; i < c.stride * 3; ++i) ASSERT_EQ(bytes[i], 0) << "pixels start zeroed";

  // The size passed in picks the answer: a BITMAP-sized buffer gets just the BITMAP part, size 0
  // with a null buffer asks for the size needed, and one byte less than a BITMAP fails with 0
  // instead of being filled in part.
  BITMAP plain{};
  EXPECT_EQ(GetObject(bitmap, sizeof plain, &plain), int(sizeof plain));
  EXPECT_EQ(plain.bmBits, bits);
  EXPECT_EQ(GetObject(bitmap, 0, nullptr), int(sizeof(DIBSECTION)));
  EXPECT_EQ(GetObject(bitmap, sizeof plain - 1, &plain), 0);
  EXPECT_TRUE(DeleteObject(bitmap));
}

INSTANTIATE_TEST_SUITE_P(Depths, DibSectionLayout,
                         ::testing::Values(SectionCase{9, 1, false, 4}, SectionCase{33, 1, true, 8},
                                           SectionCase{9, 4, false, 8}, SectionCase{7, 8, true, 8},
                                           SectionCase{3, 16, false, 8}, SectionCase{5, 24, true, 16},
                                           SectionCase{3, 32, false, 12}));

TEST(DibSection, RefusesHeadersItCannotHold) {
  struct Bad {
    const char* what;
    std::function<void(DibInfo&)> change;
    UINT usage = DIB_RGB_COLORS;
    HANDLE section = nullptr;
  };
  const Bad cases[] = {
      {"zero width", [](DibInfo& i) { i.header().biWidth = 0; }},
      {"negative width", [](DibInfo& i) { i.header().biWidth = -4; }},
      {"zero height", [](DibInfo& i) { i.header().biHeight = 0; }},
      {"lowest height", [](DibInfo& i) { i.header().biHeight = INT32_MIN; }},
      {"2 bits", [](DibInfo& i) { i.header().biBitCount = 2; }},
      {"2 planes", [](DibInfo& i) { i.header().biPlanes = 2; }},
      {"run-length", [](DibInfo& i) { i.header().biCompression = BI_RLE8; }},
      {"core header", [](DibInfo& i) { i.header().biSize = 12; }},
      {"odd header size", [](DibInfo& i) { i.header().biSize = 44; }},
      {"more than 2 GB",
       [](DibInfo& i) {
         // A row of 100000 pixels at 32 bits is 400000 bytes, which is fine by itself; 100000 such
         // rows make 40 billion bytes, so the total has to be checked in more than 32 bits.
         i.header().biWidth = 100000;
         i.header().biHeight = 100000;
       }},
      {"row beyond 2 GB", [](DibInfo& i) { i.header().biWidth = INT32_MAX; }},
      {"palette indices", [](DibInfo&) {}, DIB_PAL_COLORS},
      {"file mapping", [](DibInfo&) {}, DIB_RGB_COLORS, reinterpret_cast<HANDLE>(1)},
  };
  for (const Bad& c : cases) {
    DibInfo info(4, 4, 32);
    c.change(info);
    // Starts as a non-null value, so the check below proves that a failed call resets the caller's
    // pointer to null.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, info.info(), c.usage, &bits, c.section, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr) << c.what;
  }
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

// Null, made-up, wrong-kind and deleted handles must each make a call fail with that call's own
// failure value, be it FALSE, null, 0 or GDI_ERROR.
TEST(Handles, BadHandlesFailWithTheWindowsResults) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  HDC deletedDc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(deletedDc));
  HBRUSH deletedBrush = CreateSolidBrush(kRed);
  ASSERT_TRUE(DeleteObject(deletedBrush));
  const auto garbage = reinterpret_cast<HDC>(std::uintptr_t{0x7654321});
  const auto penAsDc = reinterpret_cast<HDC>(pen);
  RECT rect{0, 0, 1, 1};
  BYTE buffer[64] = {};
  DibInfo info(1, 1, 24);

  for (HDC bad : {HDC{nullptr}, garbage, penAsDc, deletedDc}) {
    // Null is left out here because CreateCompatibleDC accepts it and makes a context for the
    // display, as it did for dc above.
    if (bad) {
      EXPECT_EQ(CreateCompatibleDC(bad), nullptr);
    }
    EXPECT_FALSE(DeleteDC(bad));
    EXPECT_EQ(GetDeviceCaps(bad, BITSPIXEL), 0);
    EXPECT_EQ(SelectObject(bad, pen), nullptr);
    EXPECT_EQ(SelectPalette(bad, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0), nullptr);
    EXPECT_EQ(RealizePalette(bad), GDI_ERROR);
    EXPECT_FALSE(Rectangle(bad, 0, 0, 1, 1));
    EXPECT_EQ(FillRect(bad, &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
    EXPECT_EQ(SetStretchBltMode(bad, HALFTONE), 0);
    EXPECT_EQ(StretchDIBits(bad, 0, 0, 1, 1, 0, 0, 1, 1, buffer, info.info(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_FALSE(BitBlt(bad, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, bad, 0, 0, SRCCOPY));
    EXPECT_EQ(SetDIBColorTable(bad, 0, 1, info.table()), 0u);
    EXPECT_EQ(CreateDIBitmap(bad, &info.header(), 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
  }
  // A device context counts as a bad object here, since DeleteObject must leave it to DeleteDC,
  // just as DeleteDC refused the pen above. Both pen and dc are deleted successfully at the end,
  // which shows that the failed calls did not destroy them.
  for (HGDIOBJ bad : {HGDIOBJ{nullptr}, HGDIOBJ(garbage), HGDIOBJ(deletedBrush), HGDIOBJ(dc)}) {
    EXPECT_FALSE(DeleteObject(bad));
    EXPECT_EQ(GetObject(bad, sizeof buffer, buffer), 0);
    EXPECT_EQ(GetBitmapBits(static_cast<HBITMAP>(bad), sizeof buffer, buffer), 0);
    EXPECT_EQ(GetDIBits(dc, static_cast<HBITMAP>(bad), 0, 1, buffer, info.info(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(bad), 0, 1, nullptr), 0u);
    EXPECT_EQ(SelectObject(dc, bad), nullptr);
  }
  EXPECT_EQ(SelectObject(dc, GetStockObject(DEFAULT_PALETTE)), nullptr) << "palettes need SelectPalette";
  EXPECT_EQ(CreatePen(3, 1, kRed), nullptr) << "dashed pens are not supported";
  EXPECT_EQ(GetStockObject(9), nullptr);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(Handles, ValuesSurviveA32BitIntegerAndStockObjectsStay) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(kRed);
  for (HGDIOBJ h : {HGDIOBJ(dc), HGDIOBJ(brush), GetStockObject(WHITE_BRUSH)}) {
    // Code that keeps a handle in a signed 32-bit integer must get the same handle back. The value
    // has to be positive, because a negative one would be sign-extended on its way to a 64-bit
    // pointer and no longer match.
    const auto asInt = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(h));
    EXPECT_GT(asInt, 0);
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(asInt)), h);
  }
  HGDIOBJ stock = GetStockObject(BLACK_PEN);
  EXPECT_TRUE(DeleteObject(stock));
  EXPECT_EQ(GetStockObject(BLACK_PEN), stock);
  EXPECT_NE(SelectObject(dc, stock), nullptr);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(Handles, ABitmapBelongsToOneContextAndIsNotDeletedWhileSelected) {
  HDC first = CreateCompatibleDC(nullptr);
  HDC second = CreateCompatibleDC(first);
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  ASSERT_NE(display, nullptr);
  HBITMAP bitmap = CreateBitmap(4, 4, 1, 32, nullptr);

  // A bitmap can be selected into one memory context at a time. While first holds it, second
  // cannot take it and DeleteObject refuses it; selecting original back into first frees it for
  // second.
  HGDIOBJ original = SelectObject(first, bitmap);
  ASSERT_NE(original, nullptr) << "the stock bitmap comes back";
  EXPECT_EQ(SelectObject(second, bitmap), nullptr);
  EXPECT_EQ(SelectObject(display, bitmap), nullptr) << "only memory contexts hold bitmaps";
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_EQ(SelectObject(first, original), bitmap);
  EXPECT_NE(SelectObject(second, bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(second)) << "deleting the context releases its bitmap";
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(bitmap));

  // A pen deleted while selected stays usable by its context.
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  // The pen is deleted while first still has it selected, so Rectangle relies on the context
  // keeping it alive. The target bitmap gives first something to draw on and, unlike the pen, must
  // be deselected before it is deleted.
  HBITMAP target = CreateBitmap(2, 2, 1, 32, nullptr);
  SelectObject(first, target);
  SelectObject(first, pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(Rectangle(first, 0, 0, 2, 2));
  SelectObject(first, original);
  EXPECT_TRUE(DeleteObject(target));
  EXPECT_TRUE(DeleteDC(first));
  EXPECT_TRUE(DeleteDC(display));
}

TEST(Display, ContextsReportThe32BitDisplay) {
  HDC display = CreateDCA("display", nullptr, nullptr, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  for (HDC dc : {display, memory}) {
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1920);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1080);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  }
  // Device names match without regard to case, as the lower-case name above shows, but only in
  // full: DISPLAYS is not accepted for starting with DISPLAY.
  EXPECT_EQ(CreateDCW(u"WINSPOOL", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCA("DISPLAYS", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateDCA(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_TRUE(DeleteDC(display));
  EXPECT_TRUE(DeleteDC(memory));
}

TEST(DeviceBitmap, MonochromeRowsArePaddedToTwoBytesTopRowFirst) {
  // Ten pixels round up to 2 bytes, so three rows take 6. The first row sets pixels 0, 2 and 9,
  // the last being the second highest bit of its second byte. The six unused bits of each row are
  // 0, so the bytes read back compare exactly.
  const BYTE rows[] = {0b10100000, 0b01000000, 0xFF, 0x00, 0b00000001, 0b11000000};
  HBITMAP bitmap = CreateBitmap(10, 3, 1, 1, rows);
  ASSERT_NE(bitmap, nullptr);
  BITMAP description{};
  ASSERT_EQ(GetObject(bitmap, sizeof description, &description), int(sizeof description));
  EXPECT_EQ(description.bmWidthBytes, 2);
  EXPECT_EQ(description.bmBitsPixel, 1);
  EXPECT_EQ(description.bmBits, nullptr);
  EXPECT_EQ(GetObject(bitmap, 0, nullptr), int(sizeof(BITMAP)));

  BYTE out[8] = {};
  EXPECT_EQ(GetBitmapBits(bitmap, sizeof out, out), 6);
  EXPECT_EQ(std::vector<BYTE>(out, out + 6), std::vector<BYTE>(rows, rows + 6));
  EXPECT_EQ(GetBitmapBits(bitmap, 3, out), 3) << "a short buffer takes what fits";
  EXPECT_EQ(GetBitmapBits(bitmap, 0, out), 0);
  EXPECT_EQ(GetBitmapBits(bitmap, 8, nullptr), 0);

  // Read as a bottom-up 1-bit DIB: rows flipped and padded to 4 bytes, black and white table.
  HDC dc = CreateCompatibleDC(nullptr);
  DibInfo info(10, 3, 1);
  BYTE dib[12] = {};
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, 3, dib, info.info(), DIB_RGB_COLORS), 3);
  // The DIB rows start at bytes 0, 4 and 8. The last device row comes first, so dib[0] and dib[1]
  // equal rows[4] and rows[5], and the top row is found at 8.
  EXPECT_EQ(dib[0], 0b00000001);
  EXPECT_EQ(dib[1], 0b11000000);
  EXPECT_EQ(dib[8], 0b10100000);
  EXPECT_EQ(dib[9], 0b01000000);
  EXPECT_EQ(dib[4], 0xFF);
  EXPECT_EQ(dib[5], 0x00);
  EXPECT_EQ(info.table()[0].rgbRed, 0);
  EXPECT_EQ(info.table()[1].rgbRed, 255);

  // A width or height of 0 yields the shared stock bitmap, so two different calls return the same
  // handle and neither result has to be deleted.
  EXPECT_EQ(CreateBitmap(0, 5, 1, 1, nullptr), CreateBitmap(7, 0, 1, 32, nullptr)) << "the stock bitmap";
  EXPECT_EQ(CreateBitmap(-1, 5, 1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 2, 1, nullptr), nullptr);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(dc));
}

// A 32-bit device bitmap with the columns red, green, blue, mid grey.
HBITMAP FourColumns(int height) {
  // Each value is 0x00RRGGBB, which little-endian memory holds as blue, green, red, 0. The rows
  // are equal, so the expected bytes are the same whichever row comes first. The caller deletes
  // the bitmap.
  std::vector<DWORD> pixels;
  for (int y = 0; y < height; ++y)
    for (DWORD p : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x808080u}) pixels.push_back(p);
  return CreateBitmap(4, height, 1, 32, pixels.data());
}

TEST(GetDIBits, ConvertsToTheRequestedDepth) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = FourColumns(2);

  // A bit count of 0 with a null buffer asks GetDIBits to fill in the header from the bitmap: 4 x
  // 2 pixels of 4 bytes give a biSizeImage of 32.
  DibInfo query(0, 0, 0);
  ASSERT_NE(GetDIBits(dc, bitmap, 0, 0, nullptr, query.info(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(query.header().biWidth, 4);
  EXPECT_EQ(query.header().biHeight, 2);
  EXPECT_EQ(query.header().biBitCount, 32);
  EXPECT_EQ(query.header().biSizeImage, 32u);

  DibInfo rgb(4, 2, 24);
  BYTE pixels24[2 * 12] = {};
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, pixels24, rgb.info(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(rgb.header().biSizeImage, 24u);
  const BYTE expectedRow[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, 128};
  EXPECT_EQ(std::vector<BYTE>(pixels24, pixels24 + 12), std::vector<BYTE>(expectedRow, expectedRow + 12));

  // 1 bit: black and white by luminance; mid grey (128) is light.
  DibInfo mono(4, 2, 1);
  BYTE pixels1[8] = {};
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, pixels1, mono.info(), DIB_RGB_COLORS), 2);
  // In thousandths, red has luminance 299 x 255 = 76245 and blue 29070, both dark; green has
  // 149685 and grey 128000, both light. That gives the bits 0101 from the left, followed by
  // padding.
  EXPECT_EQ(pixels1[0], 0b01010000) << "green and grey are light, red and blue dark";

  // 8 bits with a palette selected: its entries become the table, pixels the nearest entry.
  struct {
    LOGPALETTE head;
    PALETTEENTRY more[3];
  } logical{{0x300, 4, {{0, 0, 0, 0}}}, {{250, 10, 10, 0}, {10, 240, 10, 0}, {120, 120, 120, 0}}};
  HPALETTE palette = CreatePalette(&logical.head);
  ASSERT_NE(palette, nullptr);
  HPALETTE previous = SelectPalette(dc, palette, 0);
  EXPECT_EQ(RealizePalette(dc), 0u);
  DibInfo indexed(4, -2, 8);
  BYTE pixels8[8] = {};
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, 2, pixels8, indexed.info(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(indexed.table()[1].rgbRed, 250);
  EXPECT_EQ(indexed.table()[4].rgbRed, 0) << "entries past the palette are black";
  // Blue has no close entry: in squared channel differences it is 47025 away from the grey entry 3
  // and 65025 from black, so it becomes 3 like the grey column.
  EXPECT_EQ(std::vector<BYTE>(pixels8, pixels8 + 4), (std::vector<BYTE>{1, 2, 3, 3}));
  SelectPalette(dc, previous, 0);

  // Scan lines counted from the bottom: line 1 alone is the top row.
  BYTE oneLine[12] = {};
  EXPECT_EQ(GetDIBits(dc, bitmap, 1, 5, oneLine, rgb.info(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(GetDIBits(dc, bitmap, 2, 1, oneLine, rgb.info(), DIB_RGB_COLORS), 0);

  DibInfo wrongSize(5, 2, 24);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, pixels24, wrongSize.info(), DIB_RGB_COLORS), 0);
  DibInfo compressed(4, 2, 8);
  compressed.header().biCompression = BI_RLE8;
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, 2, nullptr, compressed.info(), DIB_RGB_COLORS), 0);
  EXPECT_TRUE(DeleteObject(palette));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(dc));
}

TEST(CreateDIBitmap, MakesABitmapInTheContextsFormat) {
  // A 2 x 2 bottom-up 4-bit DIB: bottom row indices 1 2, top row 3 0.
  DibInfo info(2, 2, 4, false, {kBlack, kRed, kGreen, kBlue});
  // Each row of two pixels takes one byte plus three of padding, with the left pixel in the high
  // nibble: 0x12 is red then green, 0x30 blue then black.
  const BYTE pixels[8] = {0x12, 0, 0, 0, 0x30, 0, 0, 0};
  HDC display = CreateDCW(u"Display", nullptr, nullptr, nullptr);
  HBITMAP colour = CreateDIBitmap(display, &info.header(), CBM_INIT, pixels, info.info(), DIB_RGB_COLORS);
  ASSERT_NE(colour, nullptr);
  BITMAP description{};
  GetObject(colour, sizeof description, &description);
  EXPECT_EQ(description.bmBitsPixel, 32);
  DWORD out[4] = {};
  ASSERT_EQ(GetBitmapBits(colour, sizeof out, out), 16);
  EXPECT_EQ(out[0] & 0xFFFFFF, 0x0000FFu) << "top left blue";
  EXPECT_EQ(out[1] & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(out[2] & 0xFFFFFF, 0xFF0000u) << "bottom left red";
  EXPECT_EQ(out[3] & 0xFFFFFF, 0x00FF00u);

  HDC memory = CreateCompatibleDC(nullptr);  // holds the monochrome stock bitmap
  // The new bitmap takes its depth from the context passed in, not from the 4-bit DIB: 32 bits for
  // the display, 1 bit for a context whose selected bitmap is monochrome.
  HBITMAP mono = CreateDIBitmap(memory, &info.header(), CBM_INIT, pixels, info.info(), DIB_RGB_COLORS);
  GetObject(mono, sizeof description, &description);
  EXPECT_EQ(description.bmBitsPixel, 1);
  EXPECT_EQ(CreateDIBitmap(display, &info.header(), CBM_INIT, nullptr, info.info(), DIB_RGB_COLORS), nullptr);
  EXPECT_EQ(CreateDIBitmap(display, &info.header(), CBM_INIT, pixels, info.info(), DIB_PAL_COLORS), nullptr);
  EXPECT_EQ(CreateDIBitmap(display, nullptr, 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
  for (HGDIOBJ h : {HGDIOBJ(colour), HGDIOBJ(mono)}) EXPECT_TRUE(DeleteObject(h));
  EXPECT_TRUE(DeleteDC(display));
  EXPECT_TRUE(DeleteDC(memory));
}

TEST(Palettes, EntriesAndDibColourTables) {
  struct {
    LOGPALETTE head;
    PALETTEENTRY more[3];
  } logical{{0x300, 4, {{1, 2, 3, 0}}}, {{4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}}};
  HPALETTE palette = CreatePalette(&logical.head);
  ASSERT_NE(palette, nullptr);
  // A count of 0 with a null buffer asks for the size of the palette. Otherwise the result is the
  // number copied: from entry 2 of 4 that is 2, though 10 were asked for.
  EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 4u);
  PALETTEENTRY entries[4] = {};
  EXPECT_EQ(GetPaletteEntries(palette, 2, 10, entries), 2u);
  EXPECT_EQ(entries[0].peRed, 7);
  EXPECT_EQ(entries[1].peBlue, 12);
  EXPECT_EQ(GetPaletteEntries(palette, 4, 1, entries), 0u);
  WORD count = 0;
  EXPECT_EQ(GetObject(palette, sizeof count, &count), 2);
  EXPECT_EQ(count, 4);

  logical.head.palVersion = 0x200;
  EXPECT_EQ(CreatePalette(&logical.head), nullptr);
  logical.head.palVersion = 0x300;
  logical.head.palNumEntries = 0;
  EXPECT_EQ(CreatePalette(&logical.head), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
  EXPECT_EQ(GetPaletteEntries(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 0, 0, nullptr), 20u);

  // An 8-bit section with 20 colours used has a 20-entry table.
  HDC dc = CreateCompatibleDC(nullptr);
  DibInfo info(4, 4, 8, false, std::vector<COLORREF>(20, kBlack));
  HBITMAP section = CreateDIBSection(dc, info.info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
  HGDIOBJ original = SelectObject(dc, section);
  const RGBQUAD colours[3] = {Quad(kRed), Quad(kGreen), Quad(kBlue)};
  // Entries 18 and 19 exist and 20 does not, so two of the three colours are stored. Reading back
  // from 18 gives red and green, which is why back[1] has full green.
  EXPECT_EQ(SetDIBColorTable(dc, 18, 3, colours), 2u);
  EXPECT_EQ(SetDIBColorTable(dc, 20, 1, colours), 0u);
  RGBQUAD back[2] = {};
  EXPECT_EQ(GetDIBColorTable(dc, 18, 5, back), 2u);
  EXPECT_EQ(back[1].rgbGreen, 255);

  DibInfo rgbInfo(4, 4, 24);
  HBITMAP rgb = CreateDIBSection(dc, rgbInfo.info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
  SelectObject(dc, rgb);
  EXPECT_EQ(SetDIBColorTable(dc, 0, 1, colours), 0u) << "no table at 24 bits";
  // Selecting the stock bitmap releases rgb, and section was released when rgb took its place, so
  // both can be deleted below.
  SelectObject(dc, original);
  EXPECT_EQ(SetDIBColorTable(dc, 0, 1, colours), 0u) << "no DIB section selected";
  for (HGDIOBJ h : {HGDIOBJ(palette), HGDIOBJ(section), HGDIOBJ(rgb)}) EXPECT_TRUE(DeleteObject(h));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
}  // namespace kw::gdi::test
