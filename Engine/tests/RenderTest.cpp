// The renderer: raster blocks of every row format, each kind of vector primitive at two scales,
// 3D depth order, layers, pens, placement of child nodes, and the display options. Pixels are
// compared exactly where no edge is near, within a tolerance where antialiasing blends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "Engine/Lists.h"
#include "Engine/tests/EngineTestSupport.h"
#include "Platform/Gdi/Gdi.h"

namespace kw::engine {
namespace {

using testing::AddBlock;
using testing::Canvas;

// These constants are 0xRRGGBB, as are the colour table entries below. ForeColor and AddPen take
// the opposite byte order, so 0x0000FF is blue here but red as a ForeColor.
constexpr Rgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF, kBlack = 0;

// The crop starts at the origin, so page units and canvas pixels share their zero and differ only
// by the scale.
void PutCrop(Node& node, double width, double height) {
  node.Attributes().Put(u"CropMinX", Variant(0.0), 2);
  node.Attributes().Put(u"CropMinY", Variant(0.0), 2);
  node.Attributes().Put(u"CropMaxX", Variant(width), 2);
  node.Attributes().Put(u"CropMaxY", Variant(height), 2);
}

// The crop fixes the page's bounds whatever is drawn on it. A probe at unit (x, y) is therefore
// found at pixel (x * scale, y * scale), even if the content fills just part of the page.
ComPtr<ContainerNode> Page(double width = 100, double height = 100) {
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  PutCrop(*page, width, height);
  return page;
}

// ---- raster ----

struct RasterCase {
  const char* name;
  LONG bits;
  KW_RASTER_TYPE type;
  // One encoded row of three pixels. In RLE_8 the bytes are pairs of count and index, ended by 0,
  // 0: {2, 1, 1, 2, 0, 0} is two pixels of index 1 and one of index 2. In the RLC formats the
  // numbers are little-endian positions where the colour changes, starting from white and ended by
  // all ones: 1, 2 sets pixel 1 alone, and 0, 2 sets pixels 0 and 1.
  std::vector<BYTE> row;
  std::vector<LONG> colorTable;  // blue, green, red, 0 as a 32-bit value
  // The sentinel is -1 because 0 is a valid colour, black.
  LONG foreColor;                // -1: none
  std::vector<Rgb> expected;     // the three pixels on white
};

TEST(RenderRasterTest, EveryRowFormatKeepsItsPixels) {
  // Colour bytes run blue, green, red, so {0, 0, 255} is red. The 16-bit pixels are little-endian
  // with five bits a channel: 0x7C00 is red, 0x03E0 green, 0x001F blue. Packed indices start at
  // the high bits: 0x24 is 00 10 01 00, indices 0, 2, 1. A bit of 1 is black in BW and white in
  // WB, unless a table gives both values a colour. Alpha 128 over white leaves 255 - 128 = 127 in
  // green and blue, hence 0xFF7F7F.
  const std::vector<RasterCase> cases = {
      {"RGB 24", 24, KW_RASTER_RGB, {0, 0, 255, 0, 255, 0, 255, 0, 0}, {}, -1, {kRed, kGreen, kBlue}},
      // A fourth byte that is 0 in every pixel is unused, not alpha, unless the rows say it is
      // alpha (RGBA); else alpha over the page.
      {"RGB 32", 32, KW_RASTER_RGB, {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}, {}, -1, {kRed, kGreen, kBlue}},
      {"RGBA 32 transparent",
       32,
       KW_RASTER_RGBA,
       {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0},
       {},
       -1,
       {kWhite, kWhite, kWhite}},
      {"RGBA 32 with alpha",
       32,
       KW_RASTER_RGBA,
       {0, 0, 255, 255, 0, 0, 255, 128, 0, 0, 0, 0},
       {},
       -1,
       {kRed, 0xFF7F7F, kWhite}},
      {"RGB 16", 16, KW_RASTER_RGB, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}, {}, -1, {kRed, kGreen, kBlue}},
      {"INDEX_2", 2, KW_RASTER_INDEX_2, {0x24}, {0xFF0000, 0x00FF00, 0x0000FF}, -1, {kRed, kBlue, kGreen}},
      {"INDEX_4", 4, KW_RASTER_INDEX_4, {0x01, 0x20}, {0xFF0000, 0x00FF00, 0x0000FF}, -1, {kRed, kGreen, kBlue}},
      {"INDEX_8 grey", 8, KW_RASTER_INDEX_8, {0, 128, 255}, {}, -1, {kBlack, 0x808080, kWhite}},
      {"RLE_8", 8, KW_RASTER_RLE_8, {2, 1, 1, 2, 0, 0}, {0, 0xFF0000, 0x0000FF}, -1, {kRed, kRed, kBlue}},
      {"BW", 1, KW_RASTER_BW, {0xA0}, {}, -1, {kBlack, kWhite, kBlack}},
      {"WB", 1, KW_RASTER_WB, {0xA0}, {}, -1, {kWhite, kBlack, kWhite}},
      {"RLC_16 with ForeColor", 1, KW_RASTER_RLC_16, {1, 0, 2, 0, 0xFF, 0xFF}, {}, 0x0000FF, {kWhite, kRed, kWhite}},
      {"RLC_32",
       1,
       KW_RASTER_RLC_32,
       {0, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       {},
       -1,
       {kBlack, kBlack, kWhite}},
      {"1 bit with a table", 1, KW_RASTER_BW, {0x40}, {0x00FF00, 0x0000FF}, -1, {kGreen, kBlue, kGreen}},
  };
  for (const RasterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no crop here, so the page takes its size from the raster and the three pixels fill
    // the 3 by 1 canvas exactly.
    ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
    ComPtr<IKwRasterBlock> block = AddBlock<IKwRasterBlock>(*page, KW_RASTER_BLOCK);
    // The cases are const, so the table and the row are copied to pass pointers to writable
    // storage. An empty table goes in with a count of 0.
    std::vector<LONG> table = c.colorTable;
    ASSERT_EQ(block->CreateRasterStorage(3, 1, c.bits, 0, 0, nullptr, LONG(table.size()), table.data()), S_OK);
    if (c.foreColor >= 0) block->PutAttribute(Bstr("ForeColor"), Variant(c.foreColor), 0);
    std::vector<BYTE> row = c.row;
    ASSERT_EQ(block->AddScanline1(c.type, 0, 1, LONG(row.size()), row.data()), S_OK);
    Canvas canvas(3, 1);
    canvas.Draw(*page, 1.0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(canvas.At(x, 0), c.expected[std::size_t(x)]) << x;
  }
}

// A 4 x 2 image: red, green, blue, white over black, white, red, blue.
ComPtr<ContainerNode> FourByTwo() {
  // No crop is set: callers rely on the page measuring 4 by 2 units from the raster itself.
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  ComPtr<IKwRasterBlock> block = AddBlock<IKwRasterBlock>(*page, KW_RASTER_BLOCK);
  block->CreateRasterStorage(4, 2, 24, 0, 0, nullptr, 0, nullptr);
  BYTE rows[2][12] = {{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255}, {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0}};
  // The second argument is the row's index, so the lower row can go in first and still end up at
  // the bottom.
  block->AddScanline1(KW_RASTER_RGB, 1, 1, 12, rows[1]);  // rows in any order
  block->AddScanline1(KW_RASTER_RGB, 0, 1, 12, rows[0]);
  return page;
}

TEST(RenderRasterTest, EnlargedPixelsStaySharpAndReducedOnesAverage) {
  ComPtr<ContainerNode> page = FourByTwo();
  // At scale 3 a source pixel becomes a 3 by 3 block: the red pixel at (2, 1) covers x 6 to 8 and
  // y 3 to 5, and the blue one beside it starts at x 9. Comparing whole blocks exactly shows that
  // no neighbour bleeds in at their borders.
  Canvas large(12, 6);
  large.Draw(*page, 3.0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(large.At(x, y), kRed);
      EXPECT_EQ(large.At(6 + x, 3 + y), kRed);
      EXPECT_EQ(large.At(9 + x, 3 + y), kBlue);
    }
  }
  Canvas small(2, 1);
  small.Draw(*page, 0.5);
  // Left half: red, green, black, white; right half: blue, white, red, blue.
  EXPECT_TRUE(Canvas::Near(small.At(0, 0), 0x7F7F3F, 8)) << std::hex << small.At(0, 0);
  // Two by two source pixels fall on one canvas pixel. Here red is (0 + 255 + 255 + 0) / 4 = 127,
  // green 255 / 4 = 63 and blue 765 / 4 = 191, which gives 0x7F3FBF. The tolerance of 8 allows for
  // rounding.
  EXPECT_TRUE(Canvas::Near(small.At(1, 0), 0x7F3FBF, 8)) << std::hex << small.At(1, 0);
}

TEST(RenderRasterTest, BilevelImagesLeaveTheirWhiteUnpaintedAndKeepTheirAspect) {
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  // The vector block is added before the raster and so lies under it. Its blue fills the full 2 by
  // 4 area, which makes an unpainted raster pixel show as blue rather than white.
  ComPtr<IKwVectorBlock> under = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
  under->AppendFillColor1(0, 0, 255);
  under->AppendDrawColor1(0, 0, 255);
  under->AppendRectangle(0, 0, 2, 4, TRUE);
  ComPtr<IKwRasterBlock> block = AddBlock<IKwRasterBlock>(*page, KW_RASTER_BLOCK);
  // 200 by 100 dots per inch: each row stands twice as high as a pixel is wide.
  ASSERT_EQ(block->CreateRasterStorage(2, 2, 1, 200, 100, nullptr, 0, nullptr), S_OK);
  // 0x80 sets the left pixel of the upper row and 0x40 the right pixel of the lower one. At double
  // height these cover y 0 to 1 and y 2 to 3.
  BYTE rows[2][4] = {{0x80}, {0x40}};
  // One call adds both rows. The 4 is the byte count of a single row, and the second row is found
  // right behind the first, so the array has to stay contiguous with 4 bytes a row.
  block->AddScanline1(KW_RASTER_BW, 0, 2, 4, rows[0]);
  Canvas canvas(2, 4);
  canvas.Draw(*page, 1.0);
  EXPECT_EQ(canvas.At(0, 0), kBlack);
  EXPECT_EQ(canvas.At(0, 1), kBlack);
  EXPECT_EQ(canvas.At(1, 1), kBlue);  // the unset pixel shows what lies under it
  EXPECT_EQ(canvas.At(1, 3), kBlack);
  EXPECT_EQ(canvas.At(0, 3), kBlue);
}

// ---- vector ----

struct Probe {
  // Page units, not pixels; the test multiplies them by the scale.
  double x, y;
  Rgb color;
};

struct VectorCase {
  const char* name;
  // Runs on a fresh block for each scale, so it has to set whatever pen, fill and modes it needs.
  std::function<void(IKwVectorBlock*)> draw;
  std::vector<Probe> probes;
};

// Strokes are blue and fills red, so the colour found at a probe tells whether an outline or an
// interior was painted there.
void Pen(IKwVectorBlock* b, LONG width) {
  b->AppendDrawColor1(0, 0, 255);
  b->AppendFillColor1(255, 0, 0);
  b->AppendLineWidth(width);
}

// A square inside another, both turning the same way.
void NestedSquares(IKwVectorBlock* b, KW_POLY_FILL_MODE mode) {
  // Width 0 keeps the outlines thin, away from the probes at (20, 20) and (50, 50).
  Pen(b, 0);
  LONG counts[2] = {4, 4};
  LONG points[16] = {10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70};
  // The mode is state that applies to what follows, so it goes in before the polygons. From the
  // centre a ray crosses two edges: an even count, so alternate filling leaves a hole. Both
  // squares turn the same way, so the winding number is 2, not zero, and winding mode fills it.
  b->AppendPolyFillMode(mode);
  b->AppendPolyPolygon(2, counts, 8, points, TRUE);
}

TEST(RenderVectorTest, EveryPrimitiveAtTwoScales) {
  const std::vector<VectorCase> cases = {
      {"filled rectangle",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         b->AppendRectangle(10, 10, 50, 50, TRUE);
       },
       {{30, 30, kRed}, {10, 30, kBlue}, {70, 70, kWhite}}},
      {"rectangle outline",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         // The corners are given in reverse order, and the outline must still come out between 10
         // and 50.
         b->AppendRectangle(50, 50, 10, 10, FALSE);
       },
       {{30, 30, kWhite}, {10, 30, kBlue}, {30, 50, kBlue}}},
      {"rounded rectangle",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         b->AppendRoundedRectangle(10, 10, 90, 90, 30, 30, TRUE);
       },
       {{50, 50, kRed}, {14, 14, kWhite}, {50, 12, kRed}}},
      {"circle",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         // The 20 is a radius: the probe at (50, 36) is 14 units from the centre and has to be
         // filled, which a circle of diameter 20 would miss.
         b->AppendCircle(50, 50, 20, TRUE);
       },
       {{50, 50, kRed}, {50, 36, kRed}, {50, 75, kWhite}, {80, 50, kWhite}}},
      {"turned ellipse",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         // The long half axis of 30 starts out horizontal and the 90 degrees turn it upright, so
         // 25 units below the centre is inside and 25 units to the right is outside.
         b->AppendEllipse(50, 50, 30, 10, 90.0f, TRUE);
       },
       {{50, 75, kRed}, {75, 50, kWhite}}},
      {"open polygon",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         LONG points[6] = {10, 10, 90, 10, 90, 90};
         // FALSE must neither fill nor close the shape. The missing closing edge from (90, 90) to
         // (10, 10) would run through the probe at (50, 50).
         b->AppendPolygon(3, points, FALSE);
       },
       {{50, 10, kBlue}, {90, 50, kBlue}, {50, 50, kWhite}, {70, 30, kWhite}}},
      {"filled polygon",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         LONG points[6] = {10, 10, 90, 10, 90, 90};
         b->AppendPolygon(3, points, TRUE);
       },
       {{70, 30, kRed}, {30, 70, kWhite}}},
      {"polygons with a hole",
       [](IKwVectorBlock* b) { NestedSquares(b, KW_ALTERNATE); },
       {{20, 20, kRed}, {50, 50, kWhite}}},
      {"polygons filled by winding",
       [](IKwVectorBlock* b) { NestedSquares(b, KW_WINDING); },
       {{20, 20, kRed}, {50, 50, kRed}}},
      {"arc by angles",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         // Angles grow from the x axis towards positive y, which points down on this page. The
         // half circle from 0 to 180 degrees therefore passes (50, 80) and leaves (50, 20) empty.
         b->AppendArc3(50, 50, 30, 30, 0.0f, 180.0f, 0.0f);
       },
       {{80, 50, kBlue}, {50, 80, kBlue}, {20, 50, kBlue}, {50, 20, kWhite}}},
      {"arc about a centre",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         // Centre, start and end point, with radius 30. The middle of the quarter lies at 50 + 30
         // * cos 45° = 71.2 on both axes; the mirrored point at x 28.8 would be hit if the arc ran
         // on past its end.
         b->AppendArc1(50, 50, 80, 50, 50, 80);
       },
       {{71.2, 71.2, kBlue}, {50, 20, kWhite}, {28.8, 71.2, kWhite}}},
      {"arc through three points",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         // The start and end points would fit either half of the circle; the middle point (50, 20)
         // selects the upper one.
         b->AppendArc2(80, 50, 50, 20, 20, 50);
       },
       {{50, 20, kBlue}, {50, 80, kWhite}}},
      {"bezier",
       [](IKwVectorBlock* b) {
         Pen(b, 4);
         // Halfway along, the curve is at x = (10 + 3 * 10 + 3 * 90 + 90) / 8 = 50 and y = (50 + 3
         // * 10 + 3 * 10 + 50) / 8 = 20, the first probe. It leaves its start vertically, so (10,
         // 48) is on it too.
         LONG points[8] = {10, 50, 10, 10, 90, 10, 90, 50};
         b->AppendBezier(4, points);
       },
       {{50, 20, kBlue}, {10, 48, kBlue}, {50, 50, kWhite}}},
      {"wide and thin lines",
       [](IKwVectorBlock* b) {
         Pen(b, 10);
         b->AppendLine(10, 50, 90, 50);
         // The first line covers y 45 to 55. Had the width of 10 stayed in force, the next line
         // would reach from y 15 to 25 and colour the probe at (50, 24).
         b->AppendLineWidth(0);
         b->AppendLine(10, 20, 90, 20);
       },
       {{50, 54, kBlue}, {50, 60, kWhite}, {50, 24, kWhite}}},
      {"clip region",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         LONG square[8] = {20, 20, 60, 20, 60, 60, 20, 60};
         b->StartClipRegion(4, square);
         b->AppendRectangle(0, 0, 100, 100, TRUE);
         // Clipping lasts until this call. The rectangle after it lies wholly outside the clip
         // square and would otherwise vanish.
         b->EndClipRegion();
         b->AppendFillColor1(0, 0, 255);
         b->AppendRectangle(70, 70, 90, 90, TRUE);
       },
       {{40, 40, kRed}, {10, 10, kWhite}, {80, 80, kBlue}}},
      {"back colour",
       [](IKwVectorBlock* b) {
         Pen(b, 0);
         b->AppendRectangle(10, 10, 90, 90, TRUE);
         // These two calls take no colour: they switch fill and stroke to the page's background,
         // so the inner square shows white on top of the red one.
         b->AppendFillColor3();
         b->AppendDrawColor3();
         b->AppendRectangle(40, 40, 60, 60, TRUE);
       },
       {{20, 20, kRed}, {50, 50, kWhite}}},
  };
  for (const VectorCase& c : cases) {
    // The second scale is not a whole number, so coordinates multiplied by it can fall between
    // pixels.
    for (double scale : {1.0, 2.5}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      ComPtr<ContainerNode> page = Page();
      ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
      c.draw(block);
      const int side = int(std::ceil(100 * scale));
      Canvas canvas(side, side);
      canvas.Draw(*page, scale);
      for (const Probe& p : c.probes) {
        const std::uint32_t got = canvas.At(int(p.x * scale), int(p.y * scale));
        // The wide tolerance accepts a stroke pixel blended with its surroundings, yet still tells
        // blue, red and white apart.
        EXPECT_TRUE(Canvas::Near(got, p.color, 60)) << p.x << "," << p.y << ": " << std::hex << got;
      }
    }
  }
}

TEST(RenderVectorTest, DashesHatchesAndDoubleCoordinates) {
  ComPtr<ContainerNode> page = Page();
  ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
  block->AppendDrawColor1(0, 0, 255);
  block->AppendLineStyle(1);
  block->AppendLineWidth(2);
  block->AppendLine(0, 10, 100, 10);
  // The line style is still in force for the rectangle's outline, so the hatching below is counted
  // 5 units inside it.
  block->AppendLineWidth(0);
  block->AppendFillColor1(255, 0, 0);
  block->AppendFillStyle(2, 4);  // crossed hatching
  block->AppendRectangle(20, 30, 80, 70, TRUE);
  ComPtr<IKwVectorBlockD> doubles = AddBlock<IKwVectorBlockD>(*page, KW_VECTOR_BLOCKD);
  doubles->AppendFillColor(0, 255, 0);
  doubles->AppendDrawColor(0, 255, 0);
  doubles->AppendRectangle(10.5, 80.5, 30.5, 95.5, TRUE);

  Canvas canvas(100, 100);
  canvas.Draw(*page, 1.0);
  // Count takes a box whose right and lower ends are excluded, then a colour and a tolerance. This
  // is the single pixel row y = 10, 100 pixels long: fewer than 95 blue ones prove gaps, more than
  // 40 prove dashes.
  const int dashed = canvas.Count(0, 10, 100, 11, kBlue, 60);
  EXPECT_GT(dashed, 40);
  EXPECT_LT(dashed, 95);
  const int hatched = canvas.Count(25, 35, 75, 65, kRed, 60);
  EXPECT_GT(hatched, 200);
  // Crossed lines must leave more than half of the 50 by 30 box unpainted, or the fill would count
  // as solid.
  EXPECT_LT(hatched, 50 * 30 / 2);
  // The half-unit edges blend with the page, so the box stays more than a unit inside them, where
  // the 17 by 12 pixels must match exactly.
  EXPECT_EQ(canvas.Count(12, 82, 29, 94, kGreen, 0), 17 * 12);
}

TEST(RenderVectorTest, TextIsDrawnInItsFontNearItsAnchor) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    ComPtr<ContainerNode> page = Page(200, 100);
    ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
    // The 92 bytes have the layout of a Windows LOGFONTW: the height comes first as a 32-bit
    // number and the face name starts at byte 28. The zeroed array also supplies the name's
    // terminator. A negative height sets the size of the characters rather than of the line cell.
    BYTE font[92] = {};
    const std::int32_t height = -40;
    std::memcpy(font, &height, 4);
    const std::u16string face = u"DejaVu Sans";
    std::memcpy(font + 28, face.data(), face.size() * 2);
    block->AppendLogFont(92, font);
    block->AppendDrawColor1(255, 0, 0);
    block->AppendText(10, 10, Bstr("HHH"));
    // Centred in the box from 10 to 190 on the baseline y = 95, 25 units high.
    block->AppendDrawColor1(0, 0, 255);
    block->AppendTextElement(10, 95, 190, 65, 0.0, 25, 1, Bstr("HH"));
    Canvas canvas(int(200 * scale), int(100 * scale));
    canvas.Draw(*page, scale);
    const auto s = [&](double v) { return int(v * scale); };
    // Thresholds for painted pixels grow with the square of the scale, since ink covers an area.
    // The text hangs down from its anchor at (10, 10), so nothing red may appear below y 60 or
    // right of x 130.
    EXPECT_GT(canvas.Count(s(10), s(10), s(120), s(50), kRed, 80), int(200 * scale * scale));
    EXPECT_EQ(canvas.Count(0, s(60), s(200), s(100), kRed, 80), 0);
    EXPECT_EQ(canvas.Count(s(130), 0, s(200), s(100), kRed, 80), 0);
    EXPECT_GT(canvas.Count(s(80), s(75), s(120), s(95), kBlue, 80), int(50 * scale * scale));
    EXPECT_EQ(canvas.Count(0, s(60), s(70), s(100), kBlue, 80), 0);
    EXPECT_EQ(canvas.Count(s(130), s(60), s(200), s(100), kBlue, 80), 0);
    // An H has no descender, so ink below the baseline at y 95 would mean the text sits too low.
    EXPECT_EQ(canvas.Count(0, s(96), s(200), s(100), kBlue, 80), 0);
  }
}

TEST(RenderVectorTest, DibsStandUprightOnPagesWithYUp) {
  // A 1 x 2 DIB: red on top, blue below (bottom-up rows: blue first).
  std::vector<BYTE> dib(40 + 8, 0);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  header->biSize = 40;
  header->biWidth = 1;
  header->biHeight = 2;
  header->biPlanes = 1;
  header->biBitCount = 24;
  dib[40] = 255;      // bottom row: blue
  dib[44 + 2] = 255;  // top row: red
  for (bool yUp : {false, true}) {
    SCOPED_TRACE(yUp);
    ComPtr<ContainerNode> page = Page();
    if (yUp) page->Attributes().Put(u"DirectionY", Variant(true), 0);
    ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
    // The target square spans the whole page, so it is the same place with y up or down and just
    // the picture's orientation can differ. The two pixels meet at y 50, far from both probes.
    ASSERT_EQ(block->AppendDib(0, 0, 100, 100, LONG(dib.size()), dib.data(), 0xCC0020), S_OK);
    Canvas canvas(100, 100);
    canvas.Draw(*page, 1.0);
    EXPECT_EQ(canvas.At(50, 25), kRed);
    EXPECT_EQ(canvas.At(50, 75), kBlue);
  }
}

TEST(RenderVectorTest, HiddenLayersAndPens) {
  ComPtr<ContainerNode> page = Page();
  ComPtr<Layers> layers = MakeComObject<Layers>();
  layers->AddLayer(1, Bstr("Shown"), 0, 1);
  layers->AddLayer(2, Bstr("Hidden"), 0, 0);
  page->Attributes().Put(u"Layers", Variant(static_cast<IDispatch*>(layers.Get())), 2);
  ComPtr<PenTable> pens = MakeComObject<PenTable>();
  pens->AddPen(3, -1, 10.0, 0x00FF00);  // green (0x00BBGGRR), 10 units wide
  page->Attributes().Put(u"PenTable", Variant(static_cast<IDispatch*>(pens.Get())), 2);

  ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
  block->AppendFillColor1(255, 0, 0);
  // A layer applies to the primitives after it until the next AppendLayer, so this one holds back
  // the first rectangle alone.
  block->AppendLayer(2);
  block->AppendRectangle(0, 0, 100, 50, TRUE);
  block->AppendLayer(1);
  // The pen brings its own colour and width. The line at y 75 is 10 wide and covers y 70 to 80, so
  // green at y 79 proves both were taken from the table.
  block->AppendPen(3);
  block->AppendLine(10, 75, 90, 75);
  block->AppendLineWidth(0);
  block->AppendLayer(7);  // not in the table: shown
  block->AppendRectangle(0, 90, 100, 100, TRUE);

  Canvas canvas(100, 100);
  canvas.Draw(*page, 1.0);
  EXPECT_EQ(canvas.Count(0, 0, 100, 50, kRed, 60), 0);
  EXPECT_EQ(canvas.At(50, 79), kGreen);
  EXPECT_EQ(canvas.At(50, 95), kRed);

  // Visibility is looked up while drawing: the block is unchanged, and a second draw of the same
  // page now shows the rectangle.
  layers->SetLayerVisible(2, 1);
  Canvas shown(100, 100);
  shown.Draw(*page, 1.0);
  EXPECT_EQ(shown.At(50, 25), kRed);
}

TEST(RenderVectorTest, DisplayOptions) {
  ComPtr<ContainerNode> page = Page();
  ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*page, KW_VECTOR_BLOCK);
  block->AppendDrawColor1(255, 255, 255);
  block->AppendLineWidth(6);
  block->AppendLine(10, 20, 90, 20);
  block->AppendFillColor1(0, 255, 0);
  block->AppendRectangle(10, 50, 90, 90, TRUE);

  RenderOptions contrast;
  contrast.keepColors = false;
  Canvas canvas(100, 100);
  canvas.Draw(*page, 1.0, contrast);
  EXPECT_EQ(canvas.At(50, 20), kBlack);  // white on white: drawn in the contrasting colour
  EXPECT_EQ(canvas.At(50, 70), kGreen);

  RenderOptions monochrome;
  monochrome.monochrome = true;
  monochrome.monochromeColor = kBlue;
  Canvas mono(100, 100);
  mono.Draw(*page, 1.0, monochrome);
  // Monochrome replaces the green fill by the single chosen colour, whatever it was before.
  EXPECT_EQ(mono.At(50, 70), kBlue);
  EXPECT_EQ(mono.At(50, 20), kWhite);  // the background colour stays
}

// ---- 3D ----

TEST(Render3DTest, NearerTrianglesCoverFartherOnesWhateverTheirOrder) {
  for (bool nearFirst : {true, false}) {
    SCOPED_TRACE(nearFirst);
    ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
    // With y up and content from 0 to 100 on both axes, canvas row 80 shows the model's y 20.
    page->Attributes().Put(u"DirectionY", Variant(true), 0);
    ComPtr<IKwVectorBlock3D> block = AddBlock<IKwVectorBlock3D>(*page, KW_VECTOR_BLOCK_3D);
    // A larger z is nearer the viewer. Both triangles cover the same area at z 10 and z 0, so the
    // order of drawing and the depth are the sole differences; with nearFirst the far one comes
    // last and must still lose.
    float nearTriangle[9] = {0, 0, 10, 100, 0, 10, 0, 100, 10};
    float farTriangle[9] = {0, 0, 0, 100, 0, 0, 0, 100, 0};
    auto add = [&](float* vertices, LONG r, LONG g, LONG b) {
      block->AppendDrawColor1(r, g, b);
      block->AppendPrimitiveF(KW_TRIANGLES, 3, vertices, nullptr);
    };
    if (nearFirst) {
      add(nearTriangle, 0, 0, 255);
      add(farTriangle, 255, 0, 0);
    } else {
      add(farTriangle, 255, 0, 0);
      add(nearTriangle, 0, 0, 255);
    }
    // A line in front of both, and one behind them.
    block->AppendLineWidth(2);
    block->AppendDrawColor1(0, 255, 0);
    block->AppendLine(0, 30, 20, 100, 30, 20);
    block->AppendDrawColor1(0, 0, 0);
    // At x 30 and z -5 this line runs behind both triangles. If depth were ignored, it would come
    // out black at the probe (30, 80), since it is drawn last.
    block->AppendLine(30, 0, -5, 30, 100, -5);
    Canvas canvas(100, 100);
    canvas.Draw(*page, 1.0);
    // Lit colours keep their hue.
    const auto shadeOf = [](std::uint32_t shown, Rgb colour) {
      for (int shift : {0, 8, 16}) {
        const std::uint32_t s = (shown >> shift) & 0xFF, c = (colour >> shift) & 0xFF;
        // A channel missing from the colour must stay exactly 0, and one that is present must lie
        // between 60 and 240. A shaded blue such as 0x0000B0 passes, while black, white and the
        // raw 0x0000FF fail.
        if (c == 0 ? s != 0 : s < 60 || s > 240) return false;
      }
      return true;
    };
    EXPECT_TRUE(shadeOf(canvas.At(20, 80), kBlue)) << std::hex << canvas.At(20, 80);   // y up: the model's (20, 20)
    EXPECT_TRUE(shadeOf(canvas.At(10, 70), kGreen)) << std::hex << canvas.At(10, 70);  // (10, 30): the nearest line
    EXPECT_TRUE(shadeOf(canvas.At(30, 80), kBlue)) << std::hex << canvas.At(30, 80);   // the hidden line stays behind
    EXPECT_EQ(canvas.At(80, 10), kWhite);
  }
}

TEST(Render3DTest, TrianglesAreShadedByHowTheyFaceTheLightAndWhiteOnesShowOnWhite) {
  ComPtr<ContainerNode> page = MakeComObject<ContainerNode>();
  ComPtr<IKwVectorBlock3D> block = AddBlock<IKwVectorBlock3D>(*page, KW_VECTOR_BLOCK_3D);
  block->AppendDrawColor1(255, 255, 255);
  // White triangles facing the viewer and tilted by 60 degrees about the x axis; a white line.
  double facing[9] = {0, 0, 0, 50, 0, 0, 0, 50, 0};
  const double c = 0.5, s = std::sqrt(3.0) / 2;
  // The third corner is the facing triangle's, turned about the x axis: y is 50 * 0.5 = 25 and z
  // about 43.3. The edge keeps its length of 50 but appears 25 high, so the probe at (70, 5) is
  // inside.
  double tilted[9] = {60, 0, 0, 110, 0, 0, 60, 50 * c, 50 * s};
  block->AppendPrimitiveD(KW_TRIANGLES, 3, facing, nullptr);
  block->AppendPrimitiveD(KW_TRIANGLES, 3, tilted, nullptr);
  block->AppendLineWidth(3);
  block->AppendLine(0, 60, 0, 110, 60, 0);
  // The content ends at y 60, where the line lies; the two extra rows leave room for half of its
  // width.
  Canvas canvas(110, 62);
  canvas.Draw(*page, 1.0);
  const auto grey = [](std::uint32_t pixel) {
    const std::uint32_t level = pixel & 0xFF;
    // Multiplying by 0x010101 repeats the level in all three channels, so the comparison holds for
    // pure greys. The upper limit of 235 keeps the white page itself from passing.
    return pixel == level * 0x010101u && level >= 60 && level <= 235;
  };
  const std::uint32_t front = canvas.At(10, 10), turned = canvas.At(70, 5);
  const std::uint32_t line = canvas.At(80, 60);
  EXPECT_TRUE(grey(front)) << std::hex << front;
  EXPECT_TRUE(grey(turned)) << std::hex << turned;
  EXPECT_TRUE(grey(line)) << std::hex << line;
  // Each facing its own shade.
  EXPECT_GT(std::abs(int(front & 0xFF) - int(turned & 0xFF)), 10);
}

// ---- pages ----

TEST(RenderPageTest, ChildrenArePlacedAndClippedByTheirLinks) {
  // A page with y up and a child node placed 100 units to the right, clipped to a strip.
  ComPtr<ContainerNode> page = Page(200, 100);
  page->Attributes().Put(u"DirectionY", Variant(true), 0);
  ComPtr<ContainerNode> drawing = MakeComObject<ContainerNode>();
  ComPtr<IKwVectorBlock> block = AddBlock<IKwVectorBlock>(*drawing, KW_VECTOR_BLOCK);
  block->AppendFillColor1(255, 0, 0);
  block->AppendDrawColor1(255, 0, 0);
  block->AppendRectangle(0, 0, 50, 50, TRUE);
  Variant link;
  ASSERT_EQ(
      ComPtr<IDispatch>(page->Dispatch()).As<IKwDocument>()->AddChild(Variant(""), drawing->Dispatch(), FALSE, &link),
      S_OK);
  // The placement is set on the link that AddChild returned, not on the child, whose own square
  // stays at 0 to 50.
  ComPtr<IKwDescriptorNative> place = ComPtr<IDispatch>(link.pdispVal).As<IKwDescriptorNative>();
  place->Translate(KW_PRE_MULTIPLY, 100, 0, 0);
  // Left, top, right and bottom in the page's units, after the translation. The square lands at x
  // 100 to 150 and the strip keeps x 100 to 125, so x 110 is painted and x 140 is cut off.
  // Measured in the child's units, the strip would miss the square altogether.
  tagRECT clip{100, 0, 125, 100};
  place->SetClipRect(KW_RECT_DEST, &clip);

  Canvas canvas(200, 100);
  canvas.Draw(*page, 1.0);
  EXPECT_EQ(canvas.At(110, 80), kRed);    // page (110, 20): inside the placed square
  EXPECT_EQ(canvas.At(140, 80), kWhite);  // clipped away
  EXPECT_EQ(canvas.At(20, 80), kWhite);   // where the square was before it was placed
  EXPECT_EQ(canvas.At(110, 30), kWhite);  // above it (page y 70)
}

TEST(RenderPageTest, PagesMeasureTheirCropOrTheirContent) {
  ComPtr<ContainerNode> vector = MakeComObject<ContainerNode>();
  ComPtr<IKwVectorBlockD> block = AddBlock<IKwVectorBlockD>(*vector, KW_VECTOR_BLOCKD);
  block->AppendLine(-10, 5, 30, 25);
  block->AppendCircle(0, 0, 2, FALSE);
  // Without a crop the bounds are the union of the content: the line gives x -10 to 30 and the
  // upper y of 25, the circle of radius 2 the lower y of -2.
  PageGeometry g = MeasurePage(*vector, 3);
  EXPECT_EQ(g.bounds.xMin, -10);
  EXPECT_EQ(g.bounds.yMin, -2);
  EXPECT_EQ(g.bounds.xMax, 30);
  EXPECT_EQ(g.bounds.yMax, 25);
  EXPECT_EQ(g.unitsPerInch, 600);

  ComPtr<ContainerNode> raster = FourByTwo();
  raster->Attributes().Put(u"LpiX", Variant(300.0), 0);
  g = MeasurePage(*raster, 2);
  EXPECT_EQ(g.bounds.Width(), 4);
  EXPECT_EQ(g.bounds.Height(), 2);
  EXPECT_EQ(g.unitsPerInch, 300);
  raster->Attributes().Remove(u"LpiX");
  // LpiX takes precedence while it is set. Without it the units per inch follow from the second
  // argument: 2 gives 200 here, 3 gave 600 above.
  EXPECT_EQ(MeasurePage(*raster, 2).unitsPerInch, 200);

  // The crop replaces the content's bounds rather than joining them: the drawing measured 40 by 27
  // before and now measures 600 by 300.
  PutCrop(*vector, 600, 300);
  g = MeasurePage(*vector, 0);
  EXPECT_EQ(g.bounds.Width(), 600);
  EXPECT_EQ(g.bounds.Height(), 300);
}

}  // namespace
}  // namespace kw::engine
