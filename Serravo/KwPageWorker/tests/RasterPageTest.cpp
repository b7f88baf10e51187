// The sizes, headers, colour tables and placement of raster pages, and the paper table.
#include <gtest/gtest.h>

#include "Interfaces/KwPaperSizes.h"
#include "Serravo/KwPageWorker/Jobs/RasterPage.h"

namespace kw::pageworker {
namespace {

// Checks the page rasteriser's arithmetic and the paper table against values worked out by hand.
// Each test calls free functions directly and keeps no state, so the tests can run in any order.
// Sizes and paper names go through tables of cases in which nullopt marks input that must be
// refused. Colours are compared as 0xRRGGBB numbers, since RGBQUAD has no comparison of its own
// and stores blue first.
std::uint32_t Rgb(const RGBQUAD& q) {
  return std::uint32_t(q.rgbRed) << 16 | std::uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
}

TEST(RasterPage, SizesComeFromTheRequestOrThePageAtTheResolutionAndAreBounded) {
  struct Case {
    std::int32_t width, height, resolution, bits;
    double pageWidth, pageHeight;
    double unitsPerInch;
    std::optional<std::pair<std::int32_t, std::int32_t>> size;
  };
  // A size taken from the page is page / unitsPerInch x resolution + 0.9, truncated, so nearly
  // every fraction rounds up: 1 / 0.09375 x 100 = 1066.67 gives 1067. With both sizes given, the
  // resolution and units may be 0.
  const Case cases[] = {
      {0, 0, 100, 1, 8.5, 11, 1, std::pair{850, 1100}},  // 8.5 x 100 + 0.9 truncated
      {0, 0, 100, 24, 5100, 6600, 600, std::pair{850, 1100}},
      {0, 300, 100, 8, 5100, 6600, 600, std::pair{850, 1100}},  // either 0: both from the page
      {800, 800, 0, 4, 1000, 500, 0, std::pair{800, 800}},
      {0, 0, 100, 24, 1, 0.5, 0.09375, std::pair{1067, 534}},  // a model's units: below 1 per inch
      {0, 0, 100, 1, 8.5, 11, 0, std::nullopt},                // no units per inch
      {850, 1100, 100, 16, 1, 1, 1, std::nullopt},             // not a depth of ours
      {850, 1100, 100, 32, 1, 1, 1, std::nullopt},
      {-850, 1100, 100, 1, 1, 1, 1, std::nullopt},
      {2000000000, 2000000000, 100, 1, 1, 1, 1, std::nullopt},  // beyond the pixel count
      {20000, 12000, 100, 24, 1, 1, 1, std::nullopt},           // beyond the DIB's bytes
      {0, 0, 2000000000, 24, 8.5, 11, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto size =
        RasterPictureSize(c.width, c.height, c.resolution, c.bits, c.pageWidth, c.pageHeight, c.unitsPerInch);
    // The assertion ends the test on a mismatch, so c.size is known to hold a value when it is
    // dereferenced below.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.width << "x" << c.height << " " << c.bits;
    if (size) {
      EXPECT_EQ(std::pair(size->width, size->height), *c.size);
    }
  }
}

TEST(RasterPage, HeaderAndPlacement) {
  const BITMAPINFOHEADER header = RasterPageHeader({850, 1100}, 1, 300);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biHeight, 1100);
  EXPECT_EQ(header.biBitCount, 1);
  // 300 dots per inch / 0.0254 metres per inch = 11811.02, stored as a whole number.
  EXPECT_EQ(header.biXPelsPerMeter, 11811);
  EXPECT_EQ(header.biYPelsPerMeter, 11811);
  // Header, two palette entries of 4 bytes, then the rows: 850 bits need 107 bytes, padded to 108
  // because DIB rows end on a 4-byte boundary.
  EXPECT_EQ(RasterDibBytes({850, 1100}, 1), 40u + 8 + 108 * 1100);

  // The smaller ratio wins, 800 / 1000 = 0.8 against 800 / 500 = 1.6, so the whole page fits. It
  // is then 400 pixels high, and half of the 400 left over gives y = 200.
  const RasterPlacement place = PlacePage({800, 800}, 1000, 500);
  EXPECT_DOUBLE_EQ(place.scale, 0.8);
  EXPECT_EQ(place.x, 0);
  EXPECT_EQ(place.y, 200);
}

TEST(RasterPage, ColourTablesByDepth) {
  const std::vector<RGBQUAD> none;
  EXPECT_EQ(RasterColorTable(24, none).size(), 0u);
  const std::vector<RGBQUAD> bilevel = RasterColorTable(1, none);
  ASSERT_EQ(bilevel.size(), 2u);
  EXPECT_EQ(Rgb(bilevel[0]), 0x000000u);
  EXPECT_EQ(Rgb(bilevel[1]), 0xFFFFFFu);

  const std::vector<RGBQUAD> sixteen = RasterColorTable(4, none);
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(Rgb(sixteen[7]), 0xC0C0C0u);
  EXPECT_EQ(Rgb(sixteen[9]), 0xFF0000u);

  const std::vector<RGBQUAD> table = RasterColorTable(8, none);
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(Rgb(table[1]), 0xFF0000u);
  EXPECT_EQ(Rgb(table[7]), 0xFFFFFFu);
  // From entry 10 on, colours come in pairs: the even entry is the full colour, the odd one lies
  // halfway to its brightest channel, as 0xA60000 and 0xA65353 (166 / 2 = 83). Brightness falls
  // with each pair.
  const std::uint32_t hueZero[] = {0xFF0000, 0xFF8080, 0xA60000, 0xA65353, 0x800000,
                                   0x804040, 0x4C0000, 0x4C2626, 0x260000, 0x261313};
  // The + binds tighter than <<, so a failure prints the table index.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Rgb(table[10 + i]), hueZero[i]) << 10 + i;
  EXPECT_EQ(Rgb(table[20]), 0xFF4000u);
  EXPECT_EQ(Rgb(table[21]), 0xFF9F80u);
  EXPECT_EQ(Rgb(table[250]), 0x545454u);
  EXPECT_EQ(Rgb(table[255]), 0xFFFFFFu);

  // A page palette takes the table's place; what it lacks stays black.
  const std::vector<RGBQUAD> page = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  const std::vector<RGBQUAD> fromPage = RasterColorTable(4, page);
  ASSERT_EQ(fromPage.size(), 16u);
  // RGBQUAD lists blue first, so {0, 0, 255, 0} is red.
  EXPECT_EQ(Rgb(fromPage[0]), 0xFF0000u);
  EXPECT_EQ(Rgb(fromPage[1]), 0x0000FFu);
  EXPECT_EQ(Rgb(fromPage[2]), 0x000000u);
}

TEST(PaperSizes, LookedUpByTheirExactShortNamesInMillimetres) {
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> size;
  };
  const Case cases[] = {
      {"A4", std::pair{210.0, 297.0}},
      {"a4", std::nullopt},
      {"Letter", std::pair{215.9, 279.4}},
      {"Slide", std::pair{279.4, 186.182}},
      {"Arch E1", std::pair{762.0, 1066.8}},
      {"Arch E 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<PaperMillimetres> size = LookupPaperSize(c.name);
    // Names must match in case and spacing; a near miss gives no size, not a closest one.
    ASSERT_EQ(size.has_value(), c.size.has_value()) << c.name;
    if (!size) continue;
    EXPECT_NEAR(size->width, c.size->first, 1e-9) << c.name;
    EXPECT_NEAR(size->height, c.size->second, 1e-9) << c.name;
  }
  // Pins the number of entries, so adding or dropping a paper size means changing this count too.
  EXPECT_EQ(std::size(kPaperSizes), 45u);
}

}  // namespace
}  // namespace kw::pageworker
