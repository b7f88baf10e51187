/*
 * Checks how pictures are copied and stretched into memory contexts: which source pixels reach
 * which target pixels, how shrinking combines them, and what is refused. The StretchDIBits tests
 * build a packed picture in a SourceDib, draw it into a DibCanvas and read the section's memory
 * through DibPixels, so the results are not judged by another drawing call. Both sides count y
 * from the top whatever the row order, which lets one expectation serve both orders unless the
 * order itself is tested. The StretchBlt test copies between contexts instead.
 */
#include "Platform/Gdi/tests/GdiTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace kw::gdi::test {
namespace {

// All sixteen colours differ, so when source and target share this table a colour match leads back
// to the same index and tests can compare indices directly.
const std::vector<COLORREF> kStandard16 = {RGB(0, 0, 0),       RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
                                           RGB(0, 0, 128),     RGB(128, 0, 128), RGB(0, 128, 128), RGB(192, 192, 192),
                                           RGB(128, 128, 128), RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(255, 255, 0),
                                           RGB(0, 0, 255),     RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

// A packed bottom-up or top-down DIB built in memory.
struct SourceDib {
  // The view points into the pixel buffer, so pixels must be declared before view. Moving a
  // SourceDib keeps that pointer good because a moved vector hands over its buffer; a copy's view
  // would still read the first object's pixels.
  SourceDib(int width, int height, int bitCount, bool topDown, std::vector<COLORREF> colors = {})
      : info(width, height, bitCount, topDown, colors),
        pixels(kw::DibRowBytes(std::uint64_t(width), std::uint64_t(bitCount)) * std::size_t(height)),
        view{pixels.data(), width, height, bitCount, topDown, {}} {
    for (COLORREF c : colors) view.colors.push_back(Quad(c));
  }
  BYTE* Row(int y) { return const_cast<BYTE*>(view.Row(y)); }
  void SetIndex4(int x, int y, int index) {
    BYTE& b = Row(y)[x / 2];
    // Two pixels share a byte, and the neighbour's half is kept. With 0x3A in the byte, storing 5
    // gives 0x5A for an even x and 0x35 for an odd one.
    b = x % 2 ? BYTE((b & 0xF0) | index) : BYTE((b & 0x0F) | (index << 4));
  }
  void SetRgb24(int x, int y, COLORREF c) {
    BYTE* p = Row(y) + 3 * x;
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
  }
  int Draw(HDC dc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs) {
    // The result is the number of source lines used, or 0 on failure, and the tests rely on both.
    return StretchDIBits(dc, xd, yd, wd, hd, xs, ys, ws, hs, pixels.data(), info.info(), DIB_RGB_COLORS, SRCCOPY);
  }
  DibInfo info;
  std::vector<BYTE> pixels;
  DibPixels view;
};

// An 8 x 6 4-bit picture, pixel (x, y) has index (x + 2y) mod 16.
SourceDib FourBitPicture(bool topDown) {
  SourceDib dib(8, 6, 4, topDown, kStandard16);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) dib.SetIndex4(x, y, (x + 2 * y) % 16);
  return dib;
}

TEST(StretchDIBits, AFourBitPictureKeepsItsColours) {
  for (bool topDown : {false, true}) {
    SourceDib source = FourBitPicture(topDown);
    {  // doubled: every source pixel becomes a 2 x 2 block of the same index
      DibCanvas target(16, 12, 4, false, kStandard16);
      SetStretchBltMode(target.dc(), COLORONCOLOR);
      // Six is the count of source lines, not of the twelve rows painted.
      EXPECT_EQ(source.Draw(target.dc(), 0, 0, 16, 12, 0, 0, 8, 6), 6);
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(target.pixels().Index(x, y), source.view.Index(x / 2, y / 2)) << x << "," << y;
    }
    {  // shrunk to 5 x 4: each pixel is one of the source pixels it covers
      DibCanvas target(5, 4, 4, true, kStandard16);
      SetStretchBltMode(target.dc(), COLORONCOLOR);
      source.Draw(target.dc(), 0, 0, 5, 4, 0, 0, 8, 6);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          std::set<int> covered;
          // The bounds round the start down and the end up, so partly covered pixels count. Target
          // column 1 spans 1.6 to 3.2 and allows source columns 1 to 3; target row 1 spans 1.5 to
          // 3 and allows rows 1 and 2.
          for (int sy = y * 6 / 4; sy < ((y + 1) * 6 + 3) / 4; ++sy)
            for (int sx = x * 8 / 5; sx < ((x + 1) * 8 + 4) / 5; ++sx) covered.insert(source.view.Index(sx, sy));
          EXPECT_TRUE(covered.contains(target.pixels().Index(x, y))) << x << "," << y;
        }
    }
  }
}

TEST(StretchDIBits, HalftoneShrinksSolidBlocksToTheirExactColours) {
  // 4-bit picture of 2 x 2 blocks in distinct colours, halved into a 24-bit section.
  SourceDib source(8, 4, 4, false, kStandard16);
  // The blocks get indices 1 to 8, four across and two down. Each target pixel covers exactly one
  // block, so averaging four equal colours must give that colour back.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) source.SetIndex4(x, y, 1 + (x / 2) + 4 * (y / 2));
  DibCanvas target(4, 2, 24, false);
  SetStretchBltMode(target.dc(), HALFTONE);
  source.Draw(target.dc(), 0, 0, 4, 2, 0, 0, 8, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Hex(target.pixels().Color(x, y)), Hex(kStandard16[std::size_t(1 + x + 4 * y)]));
}

TEST(StretchDIBits, ShrinkModesCombineTheCoveredPixels) {
  SourceDib source(4, 1, 24, true);
  // Three white pixels and one black: the average is 765 / 4 = 191 rounded down, combining with
  // AND gives black, and with OR gives white.
  for (int x = 0; x < 4; ++x) source.SetRgb24(x, 0, x == 2 ? kBlack : kWhite);
  struct Case {
    int mode;
    COLORREF expected;
  };
  for (const Case c : {Case{HALFTONE, RGB(191, 191, 191)}, Case{BLACKONWHITE, kBlack}, Case{WHITEONBLACK, kWhite}}) {
    DibCanvas target(1, 1, 24, true);
    EXPECT_EQ(GetStretchBltMode(target.dc()), BLACKONWHITE) << "the default mode";
    SetStretchBltMode(target.dc(), c.mode);
    source.Draw(target.dc(), 0, 0, 1, 1, 0, 0, 4, 1);
    EXPECT_EQ(Hex(target.pixels().Color(0, 0)), Hex(c.expected)) << "mode " << c.mode;
  }
  DibCanvas target(1, 1, 24, true);
  // Modes 0 and 5 lie just outside the valid range of 1 to 4. A refused mode returns 0 and changes
  // nothing, which the last call shows by returning the default as the previous mode.
  EXPECT_EQ(SetStretchBltMode(target.dc(), 0), 0);
  EXPECT_EQ(SetStretchBltMode(target.dc(), 5), 0);
  EXPECT_EQ(SetStretchBltMode(target.dc(), HALFTONE), BLACKONWHITE);
}

TEST(StretchDIBits, TheSourceRectangleOfABottomUpDibStartsAtItsBottomRow) {
  // Rows from the top: red, green, blue, yellow.
  const COLORREF rows[4] = {kRed, kGreen, kBlue, kYellow};
  for (bool topDown : {false, true}) {
    SourceDib source(1, 4, 24, topDown);
    for (int y = 0; y < 4; ++y) source.SetRgb24(0, y, rows[y]);
    DibCanvas target(1, 2, 24, true);
    // Rows 1 and 2 are the middle pair from either end, so both orders give green over blue.
    EXPECT_EQ(source.Draw(target.dc(), 0, 0, 1, 2, 0, 1, 1, 2), 2);
    // Top-down: rows 1 and 2 from the top; bottom-up: lines 1 and 2 from the bottom, upright.
    EXPECT_EQ(target.pixels().Color(0, 0), kGreen);
    EXPECT_EQ(target.pixels().Color(0, 1), kBlue);
    // A single line at source y 0 tells the orders apart: it is the top row, red, when top-down
    // and the bottom row, yellow, when bottom-up.
    source.Draw(target.dc(), 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(target.pixels().Color(0, 0), topDown ? kRed : kYellow);
    source.Draw(target.dc(), 0, 0, 1, 2, 0, 2, 1, -2);  // lines 0 and 1, mirrored
    EXPECT_EQ(target.pixels().Color(0, 0), topDown ? kGreen : kYellow);
    EXPECT_EQ(target.pixels().Color(0, 1), topDown ? kRed : kBlue);
  }
}

TEST(StretchDIBits, NegativeExtentsMirrorAndDrawingIsClipped) {
  SourceDib source(3, 1, 24, true);
  const COLORREF colours[3] = {kRed, kGreen, kBlue};
  for (int x = 0; x < 3; ++x) source.SetRgb24(x, 0, colours[x]);
  DibCanvas target(3, 1, 24, true);
  // From x = 3 with width -3 the target still covers columns 0 to 2, but the first source pixel
  // lands in column 2.
  source.Draw(target.dc(), 3, 0, -3, 1, 0, 0, 3, 1);
  EXPECT_EQ(target.pixels().Color(0, 0), kBlue);
  EXPECT_EQ(target.pixels().Color(2, 0), kRed);

  target.Fill(kWhite);
  // Source column 0 falls at x = -1 and is cut off; the others keep their places instead of being
  // squeezed in. Column 2 stays white because nothing reaches it.
  source.Draw(target.dc(), -1, 0, 3, 1, 0, 0, 3, 1);  // partly left of the target
  EXPECT_EQ(target.pixels().Color(0, 0), kGreen);
  EXPECT_EQ(target.pixels().Color(1, 0), kBlue);
  EXPECT_EQ(target.pixels().Color(2, 0), kWhite);

  target.Fill(kWhite);
  // Columns 1 to 3 are asked for and column 3 does not exist, so its target pixel keeps the white
  // fill.
  source.Draw(target.dc(), 0, 0, 3, 1, 1, 0, 3, 1);  // source rectangle past the picture's edge
  EXPECT_EQ(target.pixels().Color(0, 0), kGreen);
  EXPECT_EQ(target.pixels().Color(1, 0), kBlue);
  EXPECT_EQ(target.pixels().Color(2, 0), kWhite);

  // Coordinates at the ends of the int range must not upset the arithmetic. The target ends at
  // INT32_MIN + INT32_MAX = -1, left of the canvas, yet the call still reports its one line.
  EXPECT_EQ(source.Draw(target.dc(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, -5, -5, INT32_MAX, 1), 1);
}

TEST(StretchDIBits, RefusesBadArguments) {
  DibCanvas target(2, 2, 24, true);
  SourceDib source(2, 2, 24, false);
  // Each call changes one argument of an otherwise valid 2 x 2 copy, so the 0 can be put down to
  // that argument.
  EXPECT_EQ(StretchDIBits(target.dc(), 0, 0, 2, 2, 0, 0, 2, 2, source.pixels.data(), source.info.info(), DIB_RGB_COLORS,
                          0x00EE0086 /* SRCPAINT */),
            0);
  EXPECT_EQ(StretchDIBits(target.dc(), 0, 0, 2, 2, 0, 0, 2, 2, source.pixels.data(), source.info.info(), DIB_PAL_COLORS,
                          SRCCOPY),
            0);
  EXPECT_EQ(StretchDIBits(target.dc(), 0, 0, 2, 2, 0, 0, 2, 2, nullptr, source.info.info(), DIB_RGB_COLORS, SRCCOPY),
            0);
  EXPECT_EQ(StretchDIBits(target.dc(), 0, 0, 2, 2, 0, 0, 2, 2, source.pixels.data(), nullptr, DIB_RGB_COLORS, SRCCOPY),
            0);
  // No DIB has 3 bits per pixel. This comes last because it alters the shared header.
  source.info.header().biBitCount = 3;
  EXPECT_EQ(source.Draw(target.dc(), 0, 0, 2, 2, 0, 0, 2, 2), 0);
}

TEST(StretchBlt, CopiesBetweenMemoryContexts) {
  DibCanvas palette(4, 1, 8, false, {kBlack, kRed, kGreen, kBlue});
  // Four 8-bit pixels fill a row of exactly 4 bytes, so the bits can be indexed without regard to
  // padding.
  for (int x = 0; x < 4; ++x) palette.bits()[x] = BYTE(x);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP device = CreateBitmap(4, 2, 1, 32, nullptr);
  HGDIOBJ original = SelectObject(dc, device);
  EXPECT_TRUE(BitBlt(dc, 0, 1, 4, 1, palette.dc(), 0, 0, SRCCOPY));
  DWORD pixels[8] = {};
  GetBitmapBits(device, sizeof pixels, pixels);
  // Element 5 is row 1, column 1, the red pixel. A 32-bit pixel has red in bits 16 to 23, unlike a
  // COLORREF, and the mask drops the unused top byte.
  EXPECT_EQ(pixels[5] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(pixels[7] & 0xFFFFFF, 0x0000FFu);

  // An overlapping copy inside one bitmap reads the pixels as they were.
  EXPECT_TRUE(BitBlt(dc, 1, 1, 3, 1, dc, 0, 1, SRCCOPY));
  GetBitmapBits(device, sizeof pixels, pixels);
  EXPECT_EQ(pixels[4] & 0xFFFFFF, 0u);
  EXPECT_EQ(pixels[5] & 0xFFFFFF, 0u);
  EXPECT_EQ(pixels[6] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(pixels[7] & 0xFFFFFF, 0x00FF00u);

  // Stretched back into the palette section: the nearest entries.
  SetStretchBltMode(palette.dc(), COLORONCOLOR);
  EXPECT_TRUE(StretchBlt(palette.dc(), 0, 0, 4, 1, dc, 0, 1, 2, 1, SRCCOPY));
  EXPECT_EQ(std::vector<BYTE>(palette.bits(), palette.bits() + 4), (std::vector<BYTE>{0, 0, 0, 0}));
  // Columns 2 and 3 are now red and green, and each is doubled into entries 1 and 2.
  EXPECT_TRUE(StretchBlt(palette.dc(), 0, 0, 4, 1, dc, 2, 1, 2, 1, SRCCOPY));
  EXPECT_EQ(std::vector<BYTE>(palette.bits(), palette.bits() + 4), (std::vector<BYTE>{1, 1, 2, 2}));

  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, display, 0, 0, SRCCOPY)) << "the display has no pixels to read";
  EXPECT_TRUE(BitBlt(display, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
  EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, palette.dc(), 0, 0, 0x00EE0086));
  SelectObject(dc, original);
  DeleteObject(device);
  DeleteDC(dc);
  DeleteDC(display);
}

}  // namespace
}  // namespace kw::gdi::test
