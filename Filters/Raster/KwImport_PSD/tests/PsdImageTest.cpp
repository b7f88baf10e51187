#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Filters/Raster/KwImport_PSD/PsdImage.h"
#include "Filters/Raster/KwImport_PSD/tests/PsdFiles.h"

namespace {

using psd_files::Bytes;
using psd_files::Header;

std::optional<PsdHeader> Parse(const Bytes& bytes) {
  PsdHeader header;
  if (!header.Parse(std::span<const BYTE, PsdHeader::kSize>(bytes.data(), PsdHeader::kSize))) {
    return std::nullopt;
  }
  return header;
}

TEST(PsdHeader, ChannelsDepthsAndModes) {
  struct Case {
    Bytes header;
    bool parsed;
    bool modeSupported;
    LONG bits;
  };
  Bytes version2 = Header(3, 1, 1, 8, kPsdRgb);
  version2[5] = 2;
  Bytes signature = Header(3, 1, 1, 8, kPsdRgb);
  signature[0] = '7';
  const Case cases[] = {
      {Header(1, 5, 7, 8, kPsdGrey), true, true, 8},
      {Header(2, 5, 7, 16, kPsdGrey), true, true, 8},  // grey and alpha
      {Header(3, 5, 7, 8, kPsdRgb), true, true, 24},
      {Header(4, 5, 7, 8, kPsdRgb), true, true, 24},  // with alpha
      {Header(5, 5, 7, 8, kPsdCmyk), true, true, 24},
      {Header(4, 5, 7, 8, kPsdCmyk), true, true, 24},
      {Header(3, 5, 7, 8, kPsdCmyk), false, false, 0},
      {Header(6, 5, 7, 8, kPsdRgb), false, false, 0},
      {Header(0, 5, 7, 8, kPsdGrey), false, false, 0},
      {Header(1, 5, 7, 8, kPsdIndexed, 768), true, true, 8},
      {Header(1, 5, 7, 8, kPsdIndexed, 767), true, false, 8},
      {Header(1, 5, 7, 8, kPsdIndexed, 0), true, false, 8},
      {Header(1, 5, 7, 8, kPsdDuotone, 31), true, true, 8},
      {Header(3, 5, 7, 8, kPsdLab), true, true, 24},
      {Header(3, 5, 7, 8, kPsdMultichannel), true, true, 24},
      {Header(3, 5, 7, 8, kPsdRgb, 4), true, false, 24},
      {Header(1, 5, 7, 8, 0), true, false, 8},  // bitmap
      {Header(1, 5, 7, 8, 6), true, false, 8},
      {Header(1, 5, 7, 1, 0), false, false, 0},
      {Header(3, 5, 7, 32, kPsdRgb), false, false, 0},
      {Header(3, 0, 7, 8, kPsdRgb), false, false, 0},
      {Header(3, 5, 0, 8, kPsdRgb), false, false, 0},
      {Header(3, 30000, 30000, 8, kPsdRgb), true, true, 24},
      {Header(3, 30001, 7, 8, kPsdRgb), false, false, 0},
      {Header(3, 7, 0x80000000u, 8, kPsdRgb), false, false, 0},
      {version2, false, false, 0},
      {signature, false, false, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto header = Parse(c.header);
    EXPECT_EQ(header.has_value(), c.parsed) << "case " << i;
    if (!header) continue;
    EXPECT_EQ(PsdColorModeSupported(*header), c.modeSupported) << "case " << i;
    EXPECT_EQ(header->BitsPerPixel(), c.bits) << "case " << i;
  }
}

TEST(PsdHeader, ColourTables) {
  Bytes palette(768);
  for (int i = 0; i < 256; ++i) {
    palette[i] = BYTE(i);
    palette[256 + i] = BYTE(255 - i);
    palette[512 + i] = BYTE(i / 2);
  }
  const auto indexed = PsdColorTable(*Parse(Header(1, 1, 1, 8, kPsdIndexed, 768)), palette);
  ASSERT_EQ(indexed.size(), 256u);
  EXPECT_EQ(std::uint32_t(indexed[10]), 0x000AF505u);  // blue 5, green 245, red 10
  const auto grey = PsdColorTable(*Parse(Header(2, 1, 1, 8, kPsdGrey)), {});
  ASSERT_EQ(grey.size(), 256u);
  EXPECT_EQ(std::uint32_t(grey[200]), 0x00C8C8C8u);
  EXPECT_EQ(PsdColorTable(*Parse(Header(1, 1, 1, 8, kPsdDuotone, 9)), {}), grey);
  EXPECT_TRUE(PsdColorTable(*Parse(Header(3, 1, 1, 8, kPsdRgb)), {}).empty());
  // Three channels of an indexed image make 24-bit pixels, which have no table.
  EXPECT_TRUE(PsdColorTable(*Parse(Header(3, 1, 1, 8, kPsdIndexed, 768)), palette).empty());
}

// Decodes data fed in one piece; the image's bytes.
Bytes DecodeData(const Bytes& header, bool packBits, const Bytes& data,
                 std::size_t* used = nullptr) {
  const PsdHeader h = *Parse(header);
  Bytes image(h.RowBytes() * h.height, 0xEE);
  PsdImageDecoder decoder(h, packBits, image);
  const std::size_t n = decoder.Feed(data);
  if (used) *used = n;
  EXPECT_TRUE(decoder.Complete());
  return image;
}

TEST(PsdImageDecoder, PackBitsPacketsRunOnAcrossRowsAndChannels) {
  // 3x2 grey, rows padded to 4 bytes: a literal of 4 (a row and one more sample), a code -128
  // (no packet, as writers end rows with it), then a run of 128 that fills the rest and is cut
  // at the end of the image.
  std::size_t used = 0;
  EXPECT_EQ(
      DecodeData(Header(1, 2, 3, 8, kPsdGrey), true, {3, 1, 2, 3, 4, 0x80, 0x81, 7, 99}, &used),
      (Bytes{1, 2, 3, 0xEE, 4, 7, 7, 0xEE}));
  EXPECT_EQ(used, 8u);
  // 2x1 RGB: channel 0 red, 1 green, 2 blue; a run of 3 crosses from red into green and blue.
  EXPECT_EQ(DecodeData(Header(3, 1, 2, 8, kPsdRgb), true, {0xFE, 9, 0x01, 5, 6, 0, 8}),
            (Bytes{6, 9, 9, 8, 5, 9, 0xEE, 0xEE}));
  // 16-bit samples keep their high byte; packets count bytes, not samples.
  EXPECT_EQ(DecodeData(Header(1, 1, 3, 16, kPsdGrey), true, {0x02, 0x12, 0x34, 0x56, 0xFE, 0xAB}),
            (Bytes{0x12, 0x56, 0xAB, 0xEE}));
  EXPECT_EQ(DecodeData(Header(1, 1, 2, 16, kPsdGrey), false, {0x12, 0x34, 0x56, 0x78}),
            (Bytes{0x12, 0x56, 0xEE, 0xEE}));
}

TEST(PsdImageDecoder, DataEndsWhereTheUsedChannelsEnd) {
  // Four channels: the fourth (alpha) is not read.
  const PsdHeader header = *Parse(Header(4, 1, 1, 8, kPsdRgb));
  EXPECT_EQ(PsdMinimumImageData(header, false), 3u);
  Bytes image(header.RowBytes(), 0);
  PsdImageDecoder decoder(header, false, image);
  EXPECT_EQ(decoder.Feed(Bytes{1, 2}), 2u);
  EXPECT_FALSE(decoder.Complete());
  EXPECT_EQ(decoder.Channel(), 2u);
  EXPECT_EQ(decoder.Feed(Bytes{3, 4}), 1u);
  EXPECT_TRUE(decoder.Complete());
  EXPECT_EQ(image, (Bytes{3, 2, 1, 0}));
  // PackBits at its densest: 128 bytes from each two.
  EXPECT_EQ(PsdMinimumImageData(*Parse(Header(3, 10, 100, 16, kPsdRgb)), true),
            (3u * 10 * 100 * 2 + 127) / 128 * 2);
}

}  // namespace
