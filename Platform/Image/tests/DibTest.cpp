/*
 * Checks the arithmetic that lays out DIB rows and images, and the access to single pixels in
 * them. Tables of widths, heights and depths run through the measuring functions: first one row,
 * then a whole header, then the offset of a picture row. The last test writes pixel values into a
 * zeroed row, compares the bytes and reads the values back from the same row.
 */
#include "Platform/Image/Dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace kw {
namespace {

TEST(DibGeometry, RowsArePaddedToWholeUnits) {
  // Row bits are rounded up to a multiple of `alignment` bytes: 161 pixels of 24 bits are 483
  // bytes, padded to 484. The last case needs more than 32 bits, hence the 64-bit fields.
  const struct {
    std::uint64_t width, bits, alignment, bytes;
  } cases[] = {
      {1, 1, 4, 4},
      {32, 1, 4, 4},
      {33, 1, 4, 8},
      {3, 2, 4, 4},
      {9, 4, 4, 8},
      {161, 24, 4, 484},
      {1, 24, 4, 4},
      {4, 24, 4, 12},
      {5, 16, 4, 12},
      {7, 32, 4, 28},
      {17, 1, 2, 4},
      {16, 1, 2, 2},
      {0x7FFFFFFF, 32, 4, 0x1FFFFFFFCull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaddedRowBytes(c.width, c.bits, c.alignment), c.bytes) << c.width << " x " << c.bits;
    if (c.alignment == 4) {
      EXPECT_EQ(DibRowBytes(c.width, c.bits), c.bytes);
    }
  }
}

TEST(DibGeometry, HeadersOutOfRangeAreRefused) {
  const struct {
    const char* what;
    BITMAPINFOHEADER header;
  } cases[] = {
      {"no width", DibHeader(0, 1, 8)},
      {"negative width", DibHeader(-4, 1, 8)},
      {"no height", DibHeader(1, 0, 8)},
      {"the height that cannot be turned", DibHeader(1, INT32_MIN, 8)},
      {"2 bits", DibHeader(1, 1, 2)},
      {"no depth", DibHeader(1, 1, 0)},
      {"a row beyond 2 GB", DibHeader(0x7FFFFFFF, 1, 32)},
      {"rows beyond 2 GB", DibHeader(46344, 46344, 8)},  // rows of 46344 bytes: 2,147,766,336 bytes
      {"rows beyond 2 GB, top-down", DibHeader(46344, -46344, 8)},
  };
  for (const auto& c : cases) EXPECT_FALSE(MeasureDib(c.header)) << c.what;
  // 46340 is a multiple of 4, so its 8-bit rows carry no padding and the size is the plain square,
  // just under 2^31.
  const auto largest = MeasureDib(DibHeader(46340, 46340, 8));  // 2,147,395,600 bytes
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->imageSize, 46340u * 46340u);
  EXPECT_EQ(ImageBytes(4, 0), 0u);
  EXPECT_FALSE(ImageBytes(kMaxImageBytes + 1, 1));
}

TEST(DibGeometry, PictureRowsLieWhereTheHeightSays) {
  const auto bottomUp = MeasureDib(DibHeader(5, 3, 24));
  const auto topDown = MeasureDib(DibHeader(5, -3, 24));
  ASSERT_TRUE(bottomUp && topDown);
  EXPECT_EQ(bottomUp->stride, 16u);
  EXPECT_EQ(bottomUp->imageSize, 48u);
  EXPECT_FALSE(bottomUp->topDown);
  EXPECT_TRUE(topDown->topDown);
  EXPECT_EQ(topDown->height, 3);
  // Five 24-bit pixels take 15 bytes, padded to 16. Bottom-up, picture row 0 is stored last, at (3
  // - 1 - 0) * 16 = 32.
  EXPECT_EQ(bottomUp->RowOffset(0), 32u);
  EXPECT_EQ(bottomUp->RowOffset(2), 0u);
  EXPECT_EQ(topDown->RowOffset(0), 0u);
  EXPECT_EQ(topDown->RowOffset(2), 32u);
}

TEST(DibGeometry, PixelValuesAreStoredInPlaceOfTheirNeighbours) {
  const struct {
    int bits;
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> row;
  } cases[] = {
      {1, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {0xB0, 0x80}},
      {2, {3, 0, 2, 1, 1}, {0xC9, 0x40}},
      {4, {0xA, 0x5, 0xF}, {0xA5, 0xF0}},
      {8, {7, 200}, {7, 200}},
      {16, {0x7C1F}, {0x1F, 0x7C}},
      {24, {0x030201, 0x060504}, {1, 2, 3, 4, 5, 6}},
      {32, {0x99030201}, {1, 2, 3, 0x99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<std::uint8_t> row(c.row.size(), 0);
    for (std::size_t x = 0; x < c.values.size(); ++x) PutDibPixelValue(row.data(), x, c.bits, c.values[x]);
    EXPECT_EQ(row, c.row);
    for (std::size_t x = 0; x < c.values.size(); ++x) EXPECT_EQ(DibPixelValue(row.data(), x, c.bits), c.values[x]) << x;
  }
  // Rewriting one packed pixel leaves the others of its byte.
  std::vector<std::uint8_t> row = {0xFF};
  // Pixel 1 of 4 bits is the low half, so 0xFF becomes 0xF0; pixel 0 of 1 bit is the top bit,
  // which leaves 0x70.
  PutDibPixelValue(row.data(), 1, 4, 0);
  PutDibPixelValue(row.data(), 0, 1, 0);
  EXPECT_EQ(row[0], 0x70);
}

}  // namespace
}  // namespace kw
