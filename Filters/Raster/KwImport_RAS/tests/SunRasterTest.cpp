/*
 * Tests the parts of the Sun raster reader one by one, without filter or engine: header fields and
 * row sizes, the run decoder, and the pixel orders. Headers are built by Parse, which the
 * pixel-order test uses too. The decoder is checked both on whole input and on input and output
 * cut into small pieces, since it must keep its state between calls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Filters/Raster/KwImport_RAS/SunRaster.h"
#include "Platform/System/ByteFields.h"

namespace {

using Bytes = std::vector<BYTE>;

// Stores big-endian fields and leaves the data length, map type and map length at 0. An empty
// result means that the header was refused.
std::optional<SunRasterHeader> Parse(std::uint32_t magic, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t depth, std::uint32_t type) {
  Bytes b(SunRasterHeader::kSize, 0);
  kw::StoreU32BE(b.data(), magic);
  kw::StoreU32BE(b.data() + 4, width);
  kw::StoreU32BE(b.data() + 8, height);
  kw::StoreU32BE(b.data() + 12, depth);
  kw::StoreU32BE(b.data() + 20, type);
  SunRasterHeader header;
  if (!header.Parse(std::span<const BYTE, SunRasterHeader::kSize>(b.data(), b.size()))) {
    return std::nullopt;
  }
  return header;
}

// Parsing and drawability are separate answers: a depth of 4 or a width of 0 parses but cannot be
// drawn, while type 4 does not parse at all. In the last case 0x20000000 pixels of 4 bytes make
// 2^31 bytes, one more than a row may have.
TEST(SunRasterHeader, TypesDepthsAndRows) {
  struct Case {
    std::uint32_t magic, width, height, depth, type;
    bool parsed;
    bool drawable;
    std::uint64_t fileRow;
  };
  const Case cases[] = {
      {0x59A66A95, 20, 3, 1, 1, true, true, 4},  // 3 bytes of pixels, rounded to 4
      {0x59A66A95, 16, 3, 1, 0, true, true, 2},
      {0x59A66A95, 5, 3, 8, 2, true, true, 6},
      {0x59A66A95, 5, 3, 24, 3, true, true, 16},
      {0x59A66A95, 5, 3, 32, 1, true, true, 20},
      {0x59A66A95, 5, 3, 8, 4, false, false, 0},  // TIFF data
      {0x59A66A95, 5, 3, 8, 0xFFFF, false, false, 0},
      {0x59A66A96, 5, 3, 8, 1, false, false, 0},
      {0x59A66A95, 5, 3, 4, 1, true, false, 0},
      {0x59A66A95, 5, 3, 16, 1, true, false, 0},
      {0x59A66A95, 5, 3, 0, 1, true, false, 0},
      {0x59A66A95, 0, 3, 8, 1, true, false, 0},
      {0x59A66A95, 5, 0, 8, 1, true, false, 0},
      {0x59A66A95, 0x20000000, 3, 32, 1, true, false, 0},  // a row of 2 GB
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto header = Parse(c.magic, c.width, c.height, c.depth, c.type);
    ASSERT_EQ(header.has_value(), c.parsed) << "case " << i;
    // There is no header to look at after a refusal, and the optional must not be dereferenced.
    if (!header) continue;
    EXPECT_EQ(header->Drawable(), c.drawable) << "case " << i;
    // The row size is compared for drawable headers only; the 0 in the other cases is a filler.
    if (c.drawable) {
      EXPECT_EQ(header->FileRowBytes(), c.fileRow) << "case " << i;
    }
  }
}

TEST(SunRunDecoder, RunsEscapesAndPiecesOfAnySize) {
  // The ten bytes read as 41, then an escaped 80, then 80 03 42 for four times 42, then 80 01 80
  // for two times 80, then 43: nine bytes in all.
  const Bytes coded = {0x41, 0x80, 0x00, 0x80, 0x03, 0x42, 0x80, 0x01, 0x80, 0x43};
  const Bytes plain = {0x41, 0x80, 0x42, 0x42, 0x42, 0x42, 0x80, 0x80, 0x43};
  // In one piece.
  {
    SunRunDecoder decoder;
    std::span<const BYTE> in(coded);
    // Four bytes of spare room make the input run out first, so the count returned is that of the
    // decoded bytes and not the size of the output.
    Bytes out(plain.size() + 4, 0);
    EXPECT_EQ(decoder.Decode(in, out), plain.size());
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + plain.size()), plain);
  }
  // Fed one byte at a time, taken out in pieces of 2: a run is split across outputs, and a run
  // whose count has come waits for its value.
  SunRunDecoder decoder;
  Bytes out;
  for (BYTE byte : coded) {
    std::span<const BYTE> in(&byte, 1);
    // One input byte may take several calls, because copies still owed from a run must come out
    // before it: the four 42 need two pieces of 2.
    while (!in.empty()) {
      BYTE piece[2];
      const std::size_t n = decoder.Decode(in, piece);
      out.insert(out.end(), piece, piece + n);
    }
  }
  BYTE piece[2];
  std::span<const BYTE> none;
  // Without input, Decode can still hand out copies left from the last run; a result of 0 ends the
  // loop.
  for (std::size_t n; (n = decoder.Decode(none, piece)) > 0;) out.insert(out.end(), piece, piece + n);
  EXPECT_EQ(out, plain);
}

TEST(SunStorageRow, PixelOrders) {
  const auto rgb24 = *Parse(0x59A66A95, 2, 1, 24, 3);
  const auto bgr24 = *Parse(0x59A66A95, 2, 1, 24, 1);
  const auto rgb32 = *Parse(0x59A66A95, 2, 1, 32, 3);
  const auto bgr32 = *Parse(0x59A66A95, 2, 1, 32, 1);
  const Bytes file24 = {1, 2, 3, 4, 5, 6};
  const Bytes file32 = {9, 1, 2, 3, 8, 4, 5, 6};
  // The filler 0xEE shows which bytes are written: two 24-bit pixels fill six, and the last two
  // must stay. The 24-bit rows come first because the 32-bit ones overwrite all eight.
  Bytes row(8, 0xEE);
  SunStorageRow(rgb24, file24, row);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 6, 5, 4, 0xEE, 0xEE}));
  SunStorageRow(bgr24, file24, row);
  EXPECT_EQ(row, (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
  SunStorageRow(rgb32, file32, row);
  EXPECT_EQ(row, (Bytes{3, 2, 1, 9, 6, 5, 4, 8}));
  SunStorageRow(bgr32, file32, row);
  EXPECT_EQ(row, (Bytes{1, 2, 3, 9, 4, 5, 6, 8}));
}

}  // namespace
