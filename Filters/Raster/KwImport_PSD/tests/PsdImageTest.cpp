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
      {Header(2, 5, 7, 16, kPsdGrey), true, true, 32},  // grey and alpha
      {Header(3, 5, 7, 8, kPsdRgb), true, true, 24},
      {Header(4, 5, 7, 8, kPsdRgb), true, true, 32},   // with alpha
      {Header(5, 5, 7, 8, kPsdRgb), true, true, 32},   // with alpha and a selection
      {Header(5, 5, 7, 8, kPsdCmyk), true, true, 32},  // with alpha
      {Header(4, 5, 7, 8, kPsdCmyk), true, true, 24},
      {Header(3, 5, 7, 8, kPsdCmyk), false, false, 0},
      {Header(6, 5, 7, 8, kPsdRgb), false, false, 0},
      {Header(0, 5, 7, 8, kPsdGrey), false, false, 0},
      {Header(1, 5, 7, 8, kPsdIndexed, 768), true, true, 8},
      {Header(1, 5, 7, 8, kPsdIndexed, 767), true, false, 8},
      {Header(1, 5, 7, 8, kPsdIndexed, 0), true, false, 8},
      {Header(1, 5, 7, 8, kPsdDuotone, 31), true, true, 8},
      {Header(3, 5, 7, 8, kPsdLab), true, true, 24},
      {Header(4, 5, 7, 8, kPsdLab), true, true, 32},
      {Header(3, 5, 7, 8, kPsdMultichannel), true, true, 24},
      {Header(4, 5, 7, 8, kPsdMultichannel), true, true, 24},  // no channel is alpha
      {Header(2, 5, 7, 8, kPsdIndexed, 768), true, true, 8},   // nor in indexed images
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
  const auto grey = PsdColorTable(*Parse(Header(1, 1, 1, 8, kPsdGrey)), {});
  ASSERT_EQ(grey.size(), 256u);
  EXPECT_EQ(std::uint32_t(grey[200]), 0x00C8C8C8u);
  EXPECT_EQ(PsdColorTable(*Parse(Header(1, 1, 1, 8, kPsdDuotone, 9)), {}), grey);
  EXPECT_TRUE(PsdColorTable(*Parse(Header(3, 1, 1, 8, kPsdRgb)), {}).empty());
  // Three channels of an indexed image make 24-bit pixels, which have no table.
  EXPECT_TRUE(PsdColorTable(*Parse(Header(3, 1, 1, 8, kPsdIndexed, 768)), palette).empty());
}

// Decodes data fed in one piece; the planes' bytes.
Bytes DecodeData(const Bytes& header, bool packBits, const Bytes& data, std::size_t* used = nullptr) {
  const PsdHeader h = *Parse(header);
  Bytes planes(PsdPlaneBytes(h), 0xEE);
  PsdImageDecoder decoder(h, packBits, planes);
  const std::size_t n = decoder.Feed(data);
  if (used) *used = n;
  EXPECT_TRUE(decoder.Complete());
  return planes;
}

TEST(PsdImageDecoder, PackBitsPacketsRunOnAcrossRowsAndChannels) {
  // 3x2 grey: a literal of 4 (a row and one more sample), a code -128 (no packet, as writers
  // end rows with it), then a run of 128 that fills the rest and is cut at the end of the image.
  std::size_t used = 0;
  EXPECT_EQ(DecodeData(Header(1, 2, 3, 8, kPsdGrey), true, {3, 1, 2, 3, 4, 0x80, 0x81, 7, 99}, &used),
            (Bytes{1, 2, 3, 4, 7, 7}));
  EXPECT_EQ(used, 8u);
  // 2x1 RGB, one plane a channel: a run of 3 crosses from red into green, a literal of two from
  // green into blue.
  EXPECT_EQ(DecodeData(Header(3, 1, 2, 8, kPsdRgb), true, {0xFE, 9, 0x01, 5, 6, 0, 8}), (Bytes{9, 9, 9, 5, 6, 8}));
  // 16-bit samples keep their high byte; packets count bytes, not samples.
  EXPECT_EQ(DecodeData(Header(1, 1, 3, 16, kPsdGrey), true, {0x02, 0x12, 0x34, 0x56, 0xFE, 0xAB}),
            (Bytes{0x12, 0x56, 0xAB}));
  EXPECT_EQ(DecodeData(Header(1, 1, 2, 16, kPsdGrey), false, {0x12, 0x34, 0x56, 0x78}), (Bytes{0x12, 0x56}));
}

TEST(PsdImageDecoder, DataEndsWhereTheUsedChannelsEnd) {
  // Four multichannel channels: the fourth is not read.
  const PsdHeader header = *Parse(Header(4, 1, 1, 8, kPsdMultichannel));
  EXPECT_EQ(PsdMinimumImageData(header, false), 3u);
  Bytes planes(PsdPlaneBytes(header), 0);
  PsdImageDecoder decoder(header, false, planes);
  EXPECT_EQ(decoder.Feed(Bytes{1, 2}), 2u);
  EXPECT_FALSE(decoder.Complete());
  EXPECT_EQ(decoder.Channel(), 2u);
  EXPECT_EQ(decoder.Feed(Bytes{3, 4}), 1u);
  EXPECT_TRUE(decoder.Complete());
  EXPECT_EQ(planes, (Bytes{1, 2, 3}));
  // An RGB image's fourth channel is its alpha, and is read.
  EXPECT_EQ(PsdMinimumImageData(*Parse(Header(4, 1, 1, 8, kPsdRgb)), false), 4u);
  // PackBits at its densest: 128 bytes from each two.
  EXPECT_EQ(PsdMinimumImageData(*Parse(Header(3, 10, 100, 16, kPsdRgb)), true), (3u * 10 * 100 * 2 + 127) / 128 * 2);
}

// One pixel of each colour mode's planes composed into a row.
Bytes Composed(const Bytes& header, const Bytes& planes) {
  const PsdHeader h = *Parse(header);
  Bytes row(h.RowBytes(), 0xEE);
  PsdComposeRow(h, planes, 0, row);
  return row;
}

TEST(PsdComposeRow, ColourModesBecomeBlueGreenRedAndAlpha) {
  struct Case {
    const char* name;
    Bytes header;
    Bytes planes;
    Bytes row;
  };
  const Case cases[] = {
      {"grey", Header(1, 1, 1, 8, kPsdGrey), {77}, {77, 0xEE, 0xEE, 0xEE}},
      {"grey and alpha", Header(2, 1, 1, 8, kPsdGrey), {77, 128}, {77, 77, 77, 128}},
      {"RGB", Header(3, 1, 1, 8, kPsdRgb), {10, 20, 30}, {30, 20, 10, 0xEE}},
      {"RGB and alpha", Header(4, 1, 1, 8, kPsdRgb), {10, 20, 30, 40}, {30, 20, 10, 40}},
      // CMYK is stored as 255 - ink: no cyan, half magenta, full yellow, no black.
      {"CMYK", Header(4, 1, 1, 8, kPsdCmyk), {255, 128, 0, 255}, {0, 128, 255, 0xEE}},
      // Half black darkens every colour; black alone is grey, not blank.
      {"CMYK with black", Header(4, 1, 1, 8, kPsdCmyk), {255, 128, 0, 128}, {0, 64, 128, 0xEE}},
      {"black only", Header(4, 1, 1, 8, kPsdCmyk), {255, 255, 255, 0}, {0, 0, 0, 0xEE}},
      {"CMYK and alpha", Header(5, 1, 1, 8, kPsdCmyk), {255, 255, 255, 255, 9}, {255, 255, 255, 9}},
      // L 100 and 0 with neutral a and b are white and black; sRGB red is L 54.29, a 80.80, b
      // 69.89 under D50.
      {"Lab white", Header(3, 1, 1, 8, kPsdLab), {255, 128, 128}, {255, 255, 255, 0xEE}},
      {"Lab black", Header(3, 1, 1, 8, kPsdLab), {0, 128, 128}, {0, 0, 0, 0xEE}},
      {"Lab red", Header(3, 1, 1, 8, kPsdLab), {138, 209, 198}, {0, 0, 255, 0xEE}},
      {"Lab and alpha", Header(4, 1, 1, 8, kPsdLab), {255, 128, 128, 3}, {255, 255, 255, 3}},
      {"multichannel", Header(3, 1, 1, 8, kPsdMultichannel), {10, 20, 30}, {30, 20, 10, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Composed(c.header, c.planes), c.row);
  }
}

TEST(PsdMattedOnWhite, ColoursBlendedWithWhiteAreToldFromColoursAsTheyAre) {
  struct Case {
    const char* name;
    Bytes header;
    Bytes planes;  // two pixels
    bool matted;
  };
  const Case cases[] = {
      // Blended with white: each sample at least 255 - alpha (one less for rounding).
      {"grey blended", Header(2, 1, 2, 8, kPsdGrey), {255, 180, 0, 75}, true},
      {"RGB blended", Header(4, 1, 2, 8, kPsdRgb), {255, 128, 254, 200, 255, 200, 0, 127}, true},
      // Black where it is clear: colours as they are.
      {"grey as it is", Header(2, 1, 2, 8, kPsdGrey), {0, 180, 0, 75}, false},
      {"RGB as it is", Header(4, 1, 2, 8, kPsdRgb), {255, 128, 254, 100, 255, 200, 0, 127}, false},
      // CMYK as stored: 255 is no ink, which blending with white leaves.
      {"CMYK blended", Header(5, 1, 2, 8, kPsdCmyk), {255, 200, 255, 200, 255, 200, 255, 200, 0, 60}, true},
      {"Lab", Header(4, 1, 2, 8, kPsdLab), {255, 255, 128, 128, 128, 128, 0, 0}, false},
      {"no alpha", Header(3, 1, 2, 8, kPsdRgb), {255, 255, 255, 255, 255, 255}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PsdMattedOnWhite(*Parse(c.header), c.planes), c.matted);
  }
  // Blended colours are drawn as stored, opaque.
  EXPECT_EQ(Composed(Header(2, 1, 1, 8, kPsdGrey), {200, 60}), (Bytes{200, 200, 200, 60}));
  const PsdHeader h = *Parse(Header(2, 1, 1, 8, kPsdGrey));
  Bytes row(h.RowBytes(), 0);
  PsdComposeRow(h, Bytes{200, 60}, 0, row, true);
  EXPECT_EQ(row, (Bytes{200, 200, 200, 255}));
}

}  // namespace
