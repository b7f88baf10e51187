#include "Platform/Image/Exif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Exif, OrientationAndResolutionAreReadFromEitherByteOrder) {
  const Bytes little = {'E',  'x',  'i',  'f',  0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                        2,    0,    0x0F, 0x01, 2, 0, 1,   0,   0,  0, 0, 0, 0, 0,  // another tag first
                        0x12, 0x01, 3,    0,    1, 0, 0,   0,   6,  0, 0, 0};
  // Orientation 8, 300 / 2 per centimetre across, the rational at offset 50.
  const Bytes big = {'E', 'x', 'i', 'f', 0, 0, 'M',  'M',  0, 42, 0, 0, 0, 8, 0, 3,  0x01, 0x12, 0,    3,    0, 0,
                     0,   1,   0,   8,   0, 0, 0x01, 0x1A, 0, 5,  0, 0, 0, 1, 0, 0,  0,    50,   0x01, 0x28, 0, 3,
                     0,   0,   0,   1,   0, 3, 0,    0,    0, 0,  0, 0, 0, 0, 1, 44, 0,    0,    0,    2};
  EXPECT_EQ(ReadExif(little).orientation, 6);
  EXPECT_EQ(ReadExif(little).resolutionX, 0);
  const ExifFacts facts = ReadExif(big);
  EXPECT_EQ(facts.orientation, 8);
  EXPECT_EQ(facts.resolutionX, 150);
  EXPECT_EQ(facts.unitsPerInch, 2.54);
  // The TIFF structure alone, as a PNG's eXIf chunk holds it.
  EXPECT_EQ(ReadExif(Bytes(little.begin() + 6, little.end())).orientation, 6);
  // Cut short, out of range, or pointing past the end: what is known up to there.
  EXPECT_EQ(ReadExif(std::span(little).first(30)).orientation, 1);
  Bytes wrong = big;
  wrong[25] = 9;
  EXPECT_EQ(ReadExif(wrong).orientation, 1);
  Bytes far = big;
  far[12] = 0x7F;
  EXPECT_EQ(ReadExif(far).orientation, 1);
  Bytes cut(big.begin(), big.end() - 4);
  EXPECT_EQ(ReadExif(cut).resolutionX, 0);
}

TEST(Exif, OrientationOfAnyIntegerTypeIsRead) {
  // Type, count and value of the orientation entry (little-endian).
  struct Case {
    std::uint8_t type;
    std::uint8_t count;
    int orientation;
  };
  const Case cases[] = {{3, 1, 6}, {4, 1, 6}, {9, 1, 6}, {8, 1, 6}, {2, 1, 1}, {5, 1, 1}, {3, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    const Bytes exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, c.type, 0, c.count, 0, 0, 0, 6, 0, 0, 0};
    EXPECT_EQ(ReadExif(exif).orientation, c.orientation);
  }
}

TEST(Exif, ImageMagicksRawProfileTextGivesItsBytes) {
  EXPECT_EQ(RawProfileBytes("\nexif\n       6\n457869660000\n"), (Bytes{'E', 'x', 'i', 'f', 0, 0}));
  // Digits over several lines, in either case.
  EXPECT_EQ(RawProfileBytes("\nexif\n  3\nfF\n0a\n1B\n"), (Bytes{0xFF, 0x0A, 0x1B}));
  // Fewer digits than the length, no length, no text.
  EXPECT_TRUE(RawProfileBytes("\nexif\n  4\nffff\n").empty());
  EXPECT_TRUE(RawProfileBytes("\nexif\nffff\n").empty());
  EXPECT_TRUE(RawProfileBytes("").empty());
}

}  // namespace
}  // namespace kw
