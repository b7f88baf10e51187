/*
 * Checks that drawing through cairo reaches the bitmap selected into a device context, in that
 * bitmap's own format. A CairoTarget wraps the context and supplies the cairo_t to draw with; the
 * drawing is in the bitmap at the latest once the target is finished or destroyed. Tests that look
 * at drawn pixels therefore close a block around the target before reading them. Several share one
 * picture, a red area drawn by FillRed and described by InRedArea.
 */
#include "Platform/Gdi/CairoTarget.h"
#include "Platform/Gdi/tests/GdiTestSupport.h"

#include <gtest/gtest.h>

namespace kw::gdi::test {
namespace {

// Without antialiasing a pixel is either fully red or untouched, so tests can compare exact
// values.
void FillRed(cairo_t* cr, double x, double y, double width, double height) {
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

// Red over columns 1-3 and rows 1-2 of a white 7 x 5 picture.
bool InRedArea(int x, int y) { return x >= 1 && x <= 3 && y >= 1 && y <= 2; }

class CairoTargetAtEachDepth : public ::testing::TestWithParam<Depth> {};

TEST_P(CairoTargetAtEachDepth, DrawsTheRightPixelsInDibLayout) {
  const Depth d = GetParam();
  const std::vector<COLORREF> table = d.bitCount == 1   ? std::vector<COLORREF>{kBlack, kWhite}
                                      : d.bitCount <= 8 ? std::vector<COLORREF>{kBlack, kWhite, kRed, kBlue}
                                                        : std::vector<COLORREF>{};
  DibCanvas canvas(7, 5, d.bitCount, d.topDown, table);
  canvas.Fill(kWhite);
  {
    CairoTarget target(canvas.dc());
    ASSERT_TRUE(target.ok());
    EXPECT_EQ(target.width(), 7);
    EXPECT_EQ(target.height(), 5);
    EXPECT_EQ(target.bitCount(), d.bitCount);
    FillRed(target.get(), 1, 1, 3, 2);
    EXPECT_TRUE(target.Finish());
  }
  const COLORREF red = d.bitCount == 1 ? kBlack : kRed;  // red is dark
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(Hex(canvas.pixels().Color(x, y)), Hex(InRedArea(x, y) ? red : kWhite)) << x << "," << y;
  if (d.bitCount == 32) {
    // Rows of 7 pixels at 32 bits take 28 bytes without padding, so the fourth bytes can be walked
    // as one run of 35 pixels.
    for (int i = 0; i < 7 * 5; ++i) EXPECT_EQ(canvas.bits()[4 * i + 3], 0) << "fourth byte of pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, CairoTargetAtEachDepth, kAllDepths, DepthName);

TEST(CairoTarget, DrawsIntoDeviceBitmaps) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateBitmap(7, 5, 1, 1, nullptr);
  HGDIOBJ original = SelectObject(dc, mono);
  RECT all{0, 0, 7, 5};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  {
    CairoTarget target(dc);
    // There is no Finish call here, so the drawing has to reach the bitmap when the target is
    // destroyed at the end of the block.
    FillRed(target.get(), 1, 1, 3, 2);
  }
  BYTE rows[10] = {};
  ASSERT_EQ(GetBitmapBits(mono, sizeof rows, rows), 10);
  // Seven white pixels set the upper seven bits, 0xFE, and the last bit is padding. Clearing
  // columns 1 to 3 leaves 1000 1110, which is 0x8E.
  EXPECT_EQ(rows[0], 0xFE);
  EXPECT_EQ(rows[2], 0x8E) << "columns 1-3 dark";
  EXPECT_EQ(rows[4], 0x8E);
  EXPECT_EQ(rows[6], 0xFE);

  HBITMAP colour = CreateBitmap(7, 5, 1, 32, nullptr);
  SelectObject(dc, colour);
  {
    CairoTarget target(dc);
    FillRed(target.get(), 1, 1, 3, 2);
  }
  DWORD pixels[35] = {};
  GetBitmapBits(colour, sizeof pixels, pixels);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(pixels[7 * y + x], InRedArea(x, y) ? 0xFF0000u : 0u) << x << "," << y;
  SelectObject(dc, original);
  DeleteObject(mono);
  DeleteObject(colour);
  DeleteDC(dc);
}

TEST(CairoTarget, ThirtyTwoBitTopDownPixelsAreDrawnInPlace) {
  DibCanvas topDown(4, 4, 32, true);
  // Top-down 32-bit rows suit a cairo image surface as they are, so cairo draws straight into the
  // DIB, while bottom-up rows go through a separate buffer. Locals are destroyed in reverse order,
  // so each target goes before its canvas.
  CairoTarget inPlace(topDown.dc());
  EXPECT_EQ(cairo_image_surface_get_data(cairo_get_target(inPlace.get())), topDown.bits());
  DibCanvas bottomUp(4, 4, 32, false);
  CairoTarget copied(bottomUp.dc());
  EXPECT_NE(cairo_image_surface_get_data(cairo_get_target(copied.get())), bottomUp.bits());
}

TEST(CairoTarget, LeavesUntouchedPaletteIndicesAlone) {
  // Index 3 repeats index 0 (black); pixels that the drawing does not reach keep index 3.
  DibCanvas canvas(7, 5, 8, false, {kBlack, kWhite, kRed, kBlack});
  for (int y = 0; y < 5; ++y) std::memset(const_cast<BYTE*>(canvas.pixels().Row(y)), 3, 7);
  {
    CairoTarget target(canvas.dc());
    FillRed(target.get(), 1, 1, 3, 2);
    cairo_set_source_rgb(target.get(), 0, 0, 0);  // black over black changes nothing
    cairo_rectangle(target.get(), 5, 0, 2, 5);
    cairo_fill(target.get());
  }
  // Encoding every pixel anew could turn the black index 3 into its equal, index 0, so only pixels
  // whose colour changed may be stored.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(canvas.pixels().Index(x, y), InRedArea(x, y) ? 2 : 3) << x << "," << y;
}

TEST(CairoTarget, OneBitPixelsTheDrawingDoesNotChangeKeepTheirEntry) {
  // White (0) is the lighter entry, yellow (1) the darker, yet light enough to threshold to white:
  // only what is drawn may change. Columns alternate between the two; red over the red area takes
  // the darker entry, white drawn over a white column changes nothing.
  DibCanvas canvas(11, 5, 1, true, {kWhite, RGB(255, 255, 0)});
  for (int y = 0; y < 5; ++y) {
    BYTE* row = const_cast<BYTE*>(canvas.pixels().Row(y));
    row[0] = 0x55;  // 0 1 0 1 0 1 0 1
    row[1] = 0x40;  // 0 1 0
  }
  {
    CairoTarget target(canvas.dc());
    FillRed(target.get(), 1, 1, 3, 2);
    cairo_set_source_rgb(target.get(), 1, 1, 1);
    cairo_rectangle(target.get(), 8, 0, 1, 5);
    cairo_fill(target.get());
  }
  // Yellow has luminance 225930 of 255000, so encoding it again would pick the lighter entry 0 and
  // wipe out the odd columns.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(canvas.pixels().Index(x, y), InRedArea(x, y) ? 1 : x % 2) << x << "," << y;
}

TEST(CairoTarget, AntialiasedEdgesTakeTheNearestEntry) {
  DibCanvas canvas(9, 9, 8, true, {kBlack, kWhite, RGB(128, 128, 128)});
  canvas.Fill(kWhite);
  {
    CairoTarget target(canvas.dc());
    cairo_set_source_rgb(target.get(), 0, 0, 0);
    // The end angle 6.3 is slightly more than a full turn (about 6.283), so the circle closes. It
    // spans 1.2 to 7.8 both ways, which leaves pixel 0,0 outside and covers pixels along the edge
    // only in part.
    cairo_arc(target.get(), 4.5, 4.5, 3.3, 0, 6.3);
    cairo_fill(target.get());
  }
  EXPECT_EQ(canvas.pixels().Index(4, 4), 0);
  EXPECT_EQ(canvas.pixels().Index(0, 0), 1);
  int greys = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) greys += canvas.pixels().Index(x, y) == 2;
  EXPECT_GT(greys, 0) << "partly covered pixels become grey";
}

TEST(CairoTarget, WithoutADrawableBitmapNothingIsDrawn) {
  HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HDC fresh = CreateCompatibleDC(nullptr);  // holds the stock bitmap
  DibCanvas huge(40000, 1, 8, true, {kBlack, kWhite});
  HBRUSH brush = CreateSolidBrush(kRed);
  // None of these gives cairo a bitmap to draw on; the huge one is wider than the 32767 pixels an
  // image surface can have. The target still hands out a context, so callers may draw without
  // asking ok() first.
  for (HDC dc : {HDC{nullptr}, display, fresh, huge.dc(), reinterpret_cast<HDC>(brush)}) {
    CairoTarget target(dc);
    ASSERT_NE(target.get(), nullptr);
    EXPECT_FALSE(target.ok());
    EXPECT_EQ(target.width(), 0);
    FillRed(target.get(), 0, 0, 10, 10);
    EXPECT_FALSE(target.Finish());
  }
  DeleteObject(brush);
  DeleteDC(display);
  DeleteDC(fresh);
}

TEST(CairoTarget, DrawingAfterFinishHasNoEffect) {
  DibCanvas canvas(4, 4, 24, true);
  canvas.Fill(kWhite);
  CairoTarget target(canvas.dc());
  EXPECT_TRUE(target.Finish());
  EXPECT_FALSE(target.ok());
  FillRed(target.get(), 0, 0, 4, 4);
  EXPECT_EQ(canvas.pixels().Color(0, 0), kWhite);
}

}  // namespace
}  // namespace kw::gdi::test
