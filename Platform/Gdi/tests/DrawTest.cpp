/*
 * Checks which pixels Rectangle and FillRect change and which value they store at each bit depth.
 * A test typically fills a DibCanvas with a background, draws through its device context, and then
 * compares the DIB memory, as colours or indices through pixels() or as raw bytes through bits().
 * At 8 bits and below a colour is matched to the canvas's table when it is drawn, so the expected
 * values depend on that table.
 */
#include "Platform/Gdi/tests/GdiTestSupport.h"

#include <gtest/gtest.h>

namespace kw::gdi::test {
namespace {

// The order matters: tests below expect red at index 2 and yellow at index 5.
const std::vector<COLORREF> kTable = {kBlack, kWhite, kRed, kGreen, kBlue, kYellow};

class RectangleAtEachDepth : public ::testing::TestWithParam<Depth> {};

TEST_P(RectangleAtEachDepth, FillsAndFramesTheRightPixels) {
  const Depth d = GetParam();
  const std::vector<COLORREF> table = d.bitCount == 1   ? std::vector<COLORREF>{kBlack, kWhite}
                                      : d.bitCount <= 8 ? kTable
                                                        : std::vector<COLORREF>{};
  DibCanvas canvas(7, 5, d.bitCount, d.topDown, table);
  canvas.Fill(kWhite);
  HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
  HBRUSH brush = CreateSolidBrush(kYellow);
  // Right and bottom are exclusive, so the frame covers columns 1 to 4 and rows 1 to 3 and leaves
  // two pixels inside.
  canvas.Frame(RECT{1, 1, 5, 4}, pen, brush);

  // 1 bit: blue is dark, yellow light.
  const COLORREF frame = d.bitCount == 1 ? kBlack : kBlue;
  const COLORREF inside = d.bitCount == 1 ? kWhite : kYellow;
  const char* expected[5] = {"WWWWWWW",  //
                             "WFFFFWW",  //
                             "WFIIFWW",  //
                             "WFFFFWW",  //
                             "WWWWWWW"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      const char want = expected[y][x];
      const COLORREF colour = want == 'W' ? kWhite : want == 'F' ? frame : inside;
      EXPECT_EQ(Hex(canvas.pixels().Color(x, y)), Hex(colour)) << "pixel " << x << "," << y;
    }
  DeleteObject(pen);
  DeleteObject(brush);
}

INSTANTIATE_TEST_SUITE_P(Depths, RectangleAtEachDepth, kAllDepths, DepthName);

TEST(Rectangle, PixelBytesFollowTheDibLayout) {
  {  // 1 bit: most significant bit first, bottom row first in memory
    DibCanvas canvas(10, 2, 1, false, {kBlack, kWhite});
    canvas.Fill(kWhite);
    RECT dot{0, 0, 1, 1};
    FillRect(canvas.dc(), &dot, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Ten white pixels are 0xFF 0xC0 in a row of 4 bytes. The dot at the top left clears the
    // highest bit of the second row in memory, giving 0x7F.
    EXPECT_EQ(canvas.bits()[0], 0xFF);
    EXPECT_EQ(canvas.bits()[4], 0x7F) << "top row is the second in memory";
    EXPECT_EQ(canvas.bits()[5], 0xC0);
  }
  {  // 4 bits: high nibble first
    DibCanvas canvas(3, 1, 4, true, kTable);
    RECT second{1, 0, 2, 1};
    HBRUSH red = CreateSolidBrush(kRed);
    FillRect(canvas.dc(), &second, red);
    DeleteObject(red);
    EXPECT_EQ(canvas.bits()[0], 0x02);
    EXPECT_EQ(canvas.bits()[1], 0x00);
  }
  {  // 16 bits: 5-5-5 little-endian; 24 bits: blue, green, red; 32 bits: fourth byte 0
    DibCanvas c16(1, 1, 16, true), c24(1, 1, 24, true), c32(1, 1, 32, true);
    // A nonzero start shows that filling writes the fourth byte rather than skipping it.
    c32.bits()[3] = 0xFF;
    for (DibCanvas* c : {&c16, &c24, &c32}) c->Fill(RGB(255, 128, 8));
    // Each channel keeps its upper five bits: 255, 128 and 8 divided by 8 give 31, 16 and 1.
    EXPECT_EQ(c16.bits()[0] | (c16.bits()[1] << 8), (31 << 10) | (16 << 5) | 1);
    EXPECT_EQ(std::vector<BYTE>(c24.bits(), c24.bits() + 3), (std::vector<BYTE>{8, 128, 255}));
    EXPECT_EQ(std::vector<BYTE>(c32.bits(), c32.bits() + 4), (std::vector<BYTE>{8, 128, 255, 0}));
  }
}

TEST(Rectangle, NullPenNullBrushAndWidePens) {
  DibCanvas canvas(10, 10, 24, true);
  canvas.Fill(kWhite);
  HBRUSH red = CreateSolidBrush(kRed);
  canvas.Frame(RECT{1, 1, 4, 4}, GetStockObject(NULL_PEN), red);
  const DibPixels& p = canvas.pixels();
  EXPECT_EQ(p.Color(2, 2), kRed);
  EXPECT_EQ(p.Color(3, 3), kWhite) << "without a pen the fill stops a pixel short";

  HPEN green = CreatePen(PS_SOLID, 1, kGreen);
  canvas.Frame(RECT{4, 4, 8, 8}, green, GetStockObject(NULL_BRUSH));
  EXPECT_EQ(p.Color(4, 4), kGreen);
  EXPECT_EQ(p.Color(7, 7), kGreen);
  EXPECT_EQ(p.Color(5, 5), kWhite) << "a null brush leaves the inside";

  canvas.Fill(kWhite);
  // The outline runs through pixels 2 and 6. Three pixels centred there cover 1 to 3 and 5 to 7,
  // so only pixel 4,4 shows the brush.
  HPEN wide = CreatePen(PS_SOLID, 3, kBlue);
  canvas.Frame(RECT{2, 2, 7, 7}, wide, red);  // a three-pixel frame centred on the outline
  EXPECT_EQ(p.Color(0, 0), kWhite);
  EXPECT_EQ(p.Color(1, 1), kBlue);
  EXPECT_EQ(p.Color(3, 3), kBlue);
  EXPECT_EQ(p.Color(4, 4), kRed);
  EXPECT_EQ(p.Color(7, 7), kBlue);
  EXPECT_EQ(p.Color(8, 8), kWhite);
  // PS_INSIDEFRAME keeps the whole pen within the rectangle: its two pixels cover 2 to 3 and 5 to
  // 6, and nothing lands on 1 or 7.
  HPEN inside = CreatePen(PS_INSIDEFRAME, 2, kGreen);
  canvas.Fill(kWhite);
  canvas.Frame(RECT{2, 2, 7, 7}, inside, red);
  EXPECT_EQ(p.Color(1, 1), kWhite);
  EXPECT_EQ(p.Color(2, 2), kGreen);
  EXPECT_EQ(p.Color(3, 3), kGreen);
  EXPECT_EQ(p.Color(4, 4), kRed);
  EXPECT_EQ(p.Color(6, 6), kGreen);
  EXPECT_EQ(p.Color(7, 7), kWhite);
  for (HGDIOBJ h : {HGDIOBJ(red), HGDIOBJ(green), HGDIOBJ(wide), HGDIOBJ(inside)}) DeleteObject(h);
}

TEST(Rectangle, ColoursBecomeTheNearestEntryOrTheLuminanceThreshold) {
  struct Case {
    int bitCount;
    std::vector<COLORREF> table;
    COLORREF color;
    int index;
  };
  const Case cases[] = {
      {8, kTable, RGB(200, 20, 30), 2},              // near red
      {8, kTable, RGB(90, 90, 90), 0},               // dark grey: black is nearer than white
      {8, kTable, RGB(160, 160, 160), 1},            // light grey: white
      {4, kTable, RGB(230, 230, 40), 5},             // near yellow
      {1, {kBlack, kWhite}, RGB(128, 128, 128), 1},  // luminance 128: light
      {1, {kBlack, kWhite}, RGB(127, 127, 127), 0},
      {1, {kWhite, kBlack}, RGB(0, 0, 255), 1},     // dark colour takes the darker entry
      {1, {kRed, kYellow}, RGB(250, 250, 250), 1},  // light colour takes the lighter entry
  };
  // At 1 bit the luminance decides first: grey 127 counts as dark and grey 128 as light. The
  // colour then takes the darker or lighter entry, whichever index that has in the table.
  for (const Case& c : cases) {
    DibCanvas canvas(1, 1, c.bitCount, true, c.table);
    canvas.Fill(c.color);
    EXPECT_EQ(canvas.pixels().Index(0, 0), c.index) << c.bitCount << " bits, colour " << Hex(c.color);
  }
}

TEST(Rectangle, OneBitSpansEndWhereTheyEnd) {
  // Spans that start and end inside a byte, on byte edges, and within one byte.
  const struct { LONG left, right; } spans[] = {{3, 29}, {8, 24}, {0, 40}, {9, 14}, {5, 6}, {13, 37}};
  // The span 3..29, for example, changes the last five pixels of byte 0, bytes 1 and 2 whole, and
  // the first five pixels of byte 3; 9..14 stays inside byte 1 with pixels kept on both sides.
  for (const auto& span : spans) {
    DibCanvas canvas(40, 1, 1, true, {kBlack, kWhite});
    canvas.Fill(kWhite);
    RECT r{span.left, 0, span.right, 1};
    HBRUSH black = CreateSolidBrush(kBlack);
    FillRect(canvas.dc(), &r, black);
    DeleteObject(black);
    for (int x = 0; x < 40; ++x) {
      EXPECT_EQ(canvas.pixels().Index(x, 0), x >= span.left && x < span.right ? 0 : 1)
          << "span " << span.left << ".." << span.right << ", x " << x;
    }
  }
}

TEST(Rectangle, ContextsWithoutABitmapDrawNothing) {
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  RECT r{0, 0, 5, 5};
  for (HDC dc : {display, memory}) {
    EXPECT_TRUE(Rectangle(dc, 0, 0, 5, 5));
    EXPECT_TRUE(FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))));
  }
  BYTE stockPixels[2] = {};
  // A size of 0 x 0 returns the shared stock bitmap, the one the memory context holds. The white
  // brush would have set its pixel, so a zero byte shows that the drawing was dropped although the
  // calls reported success.
  EXPECT_EQ(GetBitmapBits(CreateBitmap(0, 0, 1, 1, nullptr), 2, stockPixels), 2);
  EXPECT_EQ(stockPixels[0], 0) << "the shared stock bitmap is never drawn into";
  EXPECT_TRUE(DeleteDC(display));
  EXPECT_TRUE(DeleteDC(memory));
}

TEST(Rectangle, ClipsToTheBitmap) {
  DibCanvas canvas(4, 4, 8, false, kTable);
  HBRUSH red = CreateSolidBrush(kRed);
  // The width of this rectangle, 4294967295, does not fit a signed 32-bit integer, so clipping
  // must not depend on one. Without a pen the fill ends a pixel early, so a bottom of 2 reaches
  // row 0 only.
  canvas.Frame(RECT{INT32_MIN, -5, INT32_MAX, 2}, GetStockObject(NULL_PEN), red);
  RECT huge{-100000, 3, 100000, 100000};
  FillRect(canvas.dc(), &huge, red);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(canvas.pixels().Index(x, 0), 2);
    EXPECT_EQ(canvas.pixels().Index(x, 2), 0);
    EXPECT_EQ(canvas.pixels().Index(x, 3), 2);
  }
  DeleteObject(red);
}

}  // namespace
}  // namespace kw::gdi::test
