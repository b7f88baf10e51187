// What blocks take from filters: every raster row format decoded into the storage, and calls
// whose counts and sizes do not fit together refused without reading past what they describe.
#include <gtest/gtest.h>

#include <vector>

#include "Engine/Block3D.h"
#include "Engine/RasterBlock.h"
#include "Engine/VectorBlock.h"
#include "Platform/Gdi/Gdi.h"

namespace kw::engine {
namespace {

// One encoded row and the values expected from it. The list of values may be shorter than the row
// is wide; pixels beyond it are not checked.
struct RowCase {
  const char* name;
  // Depth of the storage that receives the row, which can differ from the encoding: the run lists
  // of positions go into 1-bit storage.
  LONG bits;
  KW_RASTER_TYPE type;
  std::vector<BYTE> row;
  std::vector<std::uint32_t> values;  // of the first pixels
};

// Rows are read high bit first: 0xA0 is 1010 0000, kept as 1, 0, 1, 0 by BW and inverted by WB,
// and 0x1B is 00 01 10 11, giving 0 to 3. Wider pixels are little-endian, so bytes 1, 2, 3 become
// 0x030201, and the fourth byte of a 32-bit pixel is dropped. In the unended list, 1 and 2 set
// only pixel 1, and the lone byte 4 is half a position and sets nothing.
TEST(RasterStorageTest, DecodesEveryRowFormat) {
  const std::vector<RowCase> cases = {
      {"BW", 1, KW_RASTER_BW, {0xA0}, {1, 0, 1, 0}},
      {"WB", 1, KW_RASTER_WB, {0xA0}, {0, 1, 0, 1}},
      {"RGB as 1 bit", 1, KW_RASTER_RGB, {0x60}, {0, 1, 1, 0}},
      {"INDEX_2", 2, KW_RASTER_INDEX_2, {0x1B}, {0, 1, 2, 3}},
      {"INDEX_4", 4, KW_RASTER_INDEX_4, {0x12, 0xF0}, {1, 2, 15, 0}},
      {"INDEX_8", 8, KW_RASTER_INDEX_8, {7, 200, 0, 255}, {7, 200, 0, 255}},
      {"RGB 16", 16, KW_RASTER_RGB, {0x1F, 0x7C, 0xE0, 0x03}, {0x7C1F, 0x03E0}},
      {"RGB 24", 24, KW_RASTER_RGB, {1, 2, 3, 4, 5, 6}, {0x030201, 0x060504}},
      {"RGBA 32", 32, KW_RASTER_RGBA, {1, 2, 3, 99, 4, 5, 6, 99}, {0x030201, 0x060504}},
      // Runs of 16-bit positions: [0, 3) and [5, 5), then the end.
      {"RLC_16", 1, KW_RASTER_RLC_16, {0, 0, 3, 0, 5, 0, 5, 0, 0xFF, 0xFF}, {1, 1, 1, 0, 0, 0}},
      // A run list without its end mark stops at the end of the row's bytes.
      {"RLC_16 unended", 1, KW_RASTER_RLC_16, {1, 0, 2, 0, 4}, {0, 1, 0, 0}},
      {"RLC_32", 1, KW_RASTER_RLC_32, {2, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 1, 1, 0}},
      // Coded runs: three 9s, an absolute run 1 2 3 (padded), a move right by 1, two 7s.
      {"RLE_8", 8, KW_RASTER_RLE_8, {3, 9, 0, 3, 1, 2, 3, 0, 0, 2, 1, 0, 2, 7, 0, 0}, {9, 9, 9, 1, 2, 3, 0, 7, 7, 0}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    RasterStorage storage;
    // Ten pixels wide, although several rows hold fewer: the 24-bit case brings 6 bytes, two
    // pixels, and must still be accepted.
    ASSERT_EQ(storage.Create(10, 2, c.bits, {}), S_OK);
    ASSERT_EQ(storage.PutRow(c.type, 1, c.row), S_OK);
    for (std::size_t x = 0; x < c.values.size(); ++x) EXPECT_EQ(storage.Value(int(x), 1), c.values[x]) << x;
    EXPECT_EQ(storage.Value(0, 0), 0u);  // the other row untouched
  }
}

TEST(RasterStorageTest, ColorTablesAndTheirDefaults) {
  RasterStorage bilevel;
  ASSERT_EQ(bilevel.Create(1, 1, 1, {}), S_OK);
  // Index 0 is white and 1 black by default, so a set bit is ink.
  EXPECT_EQ(bilevel.Palette(), (std::vector<Rgb>{0xFFFFFF, 0x000000}));
  EXPECT_TRUE(bilevel.IsBilevel());

  RasterStorage grey;
  // One entry is given for 256 indices, which shows that a short table is completed rather than
  // refused.
  ASSERT_EQ(grey.Create(1, 1, 8, std::vector<std::uint32_t>{0x00FF0000}), S_OK);
  EXPECT_EQ(grey.Palette()[0], 0xFF0000u);    // given (blue, green, red, 0 as a 32-bit value)
  EXPECT_EQ(grey.Palette()[128], 0x808080u);  // the rest a grey ramp
  EXPECT_EQ(grey.Palette()[255], 0xFFFFFFu);

  RasterStorage rows;
  ASSERT_EQ(rows.Create(4, 1, 1, {}), S_OK);
  // The end mark alone is a valid list of no runs. The same bytes are refused below for 24-bit
  // storage, so the depth is what decides there.
  EXPECT_EQ(rows.PutRow(KW_RASTER_RLC_16, 0, std::vector<BYTE>{0xFF, 0xFF}), S_OK);
  RasterStorage colour;
  ASSERT_EQ(colour.Create(4, 1, 24, {}), S_OK);
  EXPECT_EQ(colour.PutRow(KW_RASTER_RLC_16, 0, std::vector<BYTE>{0xFF, 0xFF}), E_INVALIDARG);
  // A zero pair is a valid end of line in RLE_8, so this refusal too comes from the depth and not
  // from the data.
  EXPECT_EQ(colour.PutRow(KW_RASTER_RLE_8, 0, std::vector<BYTE>{0, 0}), E_INVALIDARG);
  EXPECT_EQ(colour.PutRow(KW_RASTER_TYPE(42), 0, std::vector<BYTE>{0}), E_INVALIDARG);
}

TEST(RasterBlockTest, RefusesCallsThatDoNotFit) {
  ComPtr<RasterBlock> block = MakeComObject<RasterBlock>();
  BYTE row[8] = {};
  // Scanlines need storage, so CreateRasterStorage has to come first.
  EXPECT_EQ(block->AddScanline1(KW_RASTER_RGB, 0, 1, 8, row), E_UNEXPECTED);
  EXPECT_EQ(block->CreateRasterStorage(0, 10, 24, 0, 0, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(block->CreateRasterStorage(10, -1, 24, 0, 0, nullptr, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(block->CreateRasterStorage(10, 10, 3, 0, 0, nullptr, 0, nullptr), E_INVALIDARG);
  // Four palette entries announced without a table: the count is valid, so the pointer is at
  // fault. The negative count below is an argument error instead.
  EXPECT_EQ(block->CreateRasterStorage(10, 10, 8, 0, 0, nullptr, 4, nullptr), E_POINTER);
  EXPECT_EQ(block->CreateRasterStorage(10, 10, 8, 0, 0, nullptr, -1, nullptr), E_INVALIDARG);
  // More than a gigabyte of pixels is refused before anything is allocated.
  EXPECT_EQ(block->CreateRasterStorage(100000, 100000, 24, 0, 0, nullptr, 0, nullptr), E_OUTOFMEMORY);

  ASSERT_EQ(block->CreateRasterStorage(2, 2, 24, 300, 150, Bstr("None"), 0, nullptr), S_OK);
  // Storage can be created only once for a block; a second call does not replace it.
  EXPECT_EQ(block->CreateRasterStorage(2, 2, 24, 0, 0, nullptr, 0, nullptr), E_UNEXPECTED);
  Variant crop;
  ASSERT_EQ(block->GetAttribute(Bstr("CropMaxY"), nullptr, &crop), S_OK);
  EXPECT_EQ(GetR8(crop, 0), 1.0);
  EXPECT_EQ(block->AddScanline1(KW_RASTER_RGB, 0, -1, 8, row), E_INVALIDARG);
  EXPECT_EQ(block->AddScanline1(KW_RASTER_RGB, 0, 1, -8, row), E_INVALIDARG);
  EXPECT_EQ(block->AddScanline1(KW_RASTER_RGB, 0, 1, 8, nullptr), E_POINTER);
  // Rows outside the image are passed over.
  std::vector<BYTE> rows(6 * 8, 0);
  // Six rows from -5 reach row 0, so only the last of them falls inside the image. The buffer
  // still has to hold all 6 x 8 bytes.
  EXPECT_EQ(block->AddScanline1(KW_RASTER_RGB, -5, 6, 8, rows.data()), S_OK);

  LONG lengths[2] = {8, 8};
  // The lengths add up to 16 but the buffer is given as 15. The array behind it has only 8 bytes,
  // so the call must be refused before the rows are read.
  EXPECT_EQ(block->AddScanline2(KW_RASTER_RGB, 0, 2, lengths, 15, row), E_INVALIDARG);
  LONG negative[2] = {8, -1};
  // 8 and -1 add up to 7, which fits in 16, so checking the sum alone would let this through; each
  // length has to be checked.
  EXPECT_EQ(block->AddScanline2(KW_RASTER_RGB, 0, 2, negative, 16, row), E_INVALIDARG);
  LONG fits[1] = {8};
  EXPECT_EQ(block->AddScanline2(KW_RASTER_RGB, 1, 1, fits, 8, row), S_OK);

  LONG region[6] = {0, 0, 2, 0, 2, 2};
  LONG counts[2] = {3, 3};
  // Two polygons of 3 points need 6, and the region has 3. With one polygon only the first count
  // is used, and it matches.
  EXPECT_EQ(block->StartPolyClipRegion(3, region, 2, counts, 0), E_INVALIDARG);
  EXPECT_EQ(block->StartPolyClipRegion(3, region, 1, counts, 1), S_OK);
  // One entry shows that the refused call left nothing behind.
  EXPECT_EQ(block->Clip().counts.size(), 1u);
}

TEST(RasterBlockTest, TakesAWholeImageAsAPackedDib) {
  // A 2 x 2 bottom-up 8-bit DIB with a two-colour table: the bottom row first.
  std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 2 * 4 + 2 * 4, 0);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = 2;
  header->biHeight = 2;
  header->biPlanes = 1;
  header->biBitCount = 8;
  header->biClrUsed = 2;
  BYTE* table = dib.data() + sizeof(BITMAPINFOHEADER);
  // Colour table entries are four bytes in the order blue, green, red, reserved: byte 2 is the red
  // of entry 0 and byte 4 the blue of entry 1.
  table[2] = 0xFF;  // entry 0 red
  table[4] = 0xFF;  // entry 1 blue
  BYTE* bits = table + 8;
  // Rows of 2 bytes are padded to 4, so the second stored row starts at bits[4]. Bytes left at
  // zero select entry 0, red.
  bits[0] = 1;  // bottom row: blue, red
  bits[4] = 0;  // top row: red, blue
  bits[5] = 1;

  ComPtr<RasterBlock> block = MakeComObject<RasterBlock>();
  ASSERT_EQ(block->SetDibSize(LONG(dib.size())), S_OK);
  // One byte short is refused, and the block can still take the full image afterwards.
  EXPECT_EQ(block->PutDib(LONG(dib.size()) - 1, dib.data()), E_INVALIDARG);
  ASSERT_EQ(block->PutDib(LONG(dib.size()), dib.data()), S_OK);
  const RasterStorage& storage = block->Storage();
  // The storage counts rows from the top, so the row stored last comes first: bits[4] is 0 and
  // gives red. Pixel (0, 1) comes from bits[0], which is 1 and gives blue.
  EXPECT_EQ(storage.Pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(storage.Pixel(1, 0), 0x0000FFu);
  EXPECT_EQ(storage.Pixel(0, 1), 0x0000FFu);

  ComPtr<RasterBlock> other = MakeComObject<RasterBlock>();
  header->biHeight = 3;  // more rows than the buffer holds
  // Three rows need 40 + 8 + 12 = 60 bytes, and the buffer has 56.
  EXPECT_EQ(other->PutDib(LONG(dib.size()), dib.data()), E_INVALIDARG);
  // Shorter than the 40-byte header itself, so the size must be checked before the header's fields
  // can be relied on.
  EXPECT_EQ(other->PutDib(20, dib.data()), E_INVALIDARG);
}

TEST(VectorBlockTest, RefusesCountsLargerThanTheirBuffers) {
  ComPtr<VectorBlock> block = MakeComObject<VectorBlock>();
  LONG points[4] = {0, 0, 10, 10};
  LONG counts[2] = {2, 1};
  EXPECT_EQ(block->AppendPolygon(-1, points, TRUE), E_INVALIDARG);
  EXPECT_EQ(block->AppendPolygon(2, nullptr, TRUE), E_POINTER);
  // Counts of 2 and 1 ask for 3 points where 2 are announced. The accepted call below passes the
  // same array but uses only its first count.
  EXPECT_EQ(block->AppendPolyPolygon(2, counts, 2, points, TRUE), E_INVALIDARG);
  EXPECT_EQ(block->AppendPolyPolygon(2, nullptr, 2, points, TRUE), E_POINTER);
  EXPECT_EQ(block->AppendPolyPolygon(1, counts, 2, points, TRUE), S_OK);
  EXPECT_EQ(block->AppendLineDash(5000, points), E_INVALIDARG);
  BYTE pattern[8] = {};
  EXPECT_EQ(block->DefineFillPattern(0, 16, 8, 8, pattern), E_INVALIDARG);
  EXPECT_EQ(block->DefineFillPattern(0, 8, 8, 8, pattern), S_OK);
  BYTE font[92] = {};
  EXPECT_EQ(block->AppendLogFont(40, font), E_INVALIDARG);
  EXPECT_EQ(block->AppendLogFont(92, font), S_OK);
  BYTE dib[48] = {};
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib);
  header->biSize = 40;
  header->biWidth = 2;
  header->biHeight = 2;
  header->biPlanes = 1;
  header->biBitCount = 24;
  EXPECT_EQ(block->AppendDib(0, 0, 1, 1, 48, dib, 0xCC0020), E_INVALIDARG);  // 16 pixel bytes needed
  LONG version = 0;
  // A query adds no record: the three counted below are the polygon set, the fill pattern and the
  // font.
  block->GetInterfaceVersion(&version);
  EXPECT_EQ(version, 255);
  // Only the accepted calls were recorded.
  EXPECT_EQ(block->List().Records().size(), 3u);

  ComPtr<VectorBlockD> doubles = MakeComObject<VectorBlockD>();
  double dpoints[4] = {0, 0, 1, 1};
  EXPECT_EQ(doubles->AppendPolyPolygon(1, counts, 1, dpoints, FALSE), E_INVALIDARG);
  EXPECT_EQ(doubles->AppendMeta(0, 0, 1, 1, -1, nullptr, FALSE), E_INVALIDARG);
  doubles->GetInterfaceVersion(&version);
  EXPECT_EQ(version, 294);
}

TEST(Block3DTest, UnfoldsPrimitivesAndRefusesBadCalls) {
  ComPtr<Block3D> block = MakeComObject<Block3D>();
  // Four points of x, y and z, shared by the calls below, which read as many as their count says.
  float strip[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  // Strips and loops are stored as separate primitives. Each strip point after the second adds a
  // triangle, so 4 points give 2 triangles and 6 vertices; a loop of 3 points gives 3 segments,
  // also 6 vertices.
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLE_STRIP, 4, strip, nullptr), S_OK);
  EXPECT_EQ(block->AppendPrimitiveF(KW_LINE_LOOP, 3, strip, nullptr), S_OK);
  EXPECT_EQ(block->AppendPrimitiveF(KW_VECTOR_3D(12), 3, strip, nullptr), E_INVALIDARG);
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, -3, strip, nullptr), E_INVALIDARG);
  EXPECT_EQ(block->AppendPrimitiveD(KW_TRIANGLES, 3, nullptr, nullptr), E_POINTER);
  // The three refused calls added no primitive.
  ASSERT_EQ(block->Primitives().size(), 2u);
  EXPECT_EQ(block->Primitives()[0].count, 6u);  // two triangles
  EXPECT_EQ(block->Primitives()[1].count, 6u);  // three segments, the loop closed

  float knots[4] = {0, 0, 1, 1};
  // A NURBS curve needs as many knots as control points plus its order, here 3 + 2.
  EXPECT_EQ(block->AppendNurbsCurve(4, knots, 3, 3, strip, 2, FALSE), E_INVALIDARG);  // needs 5 knots
  // No block is open yet, so there is nothing to end.
  EXPECT_EQ(block->EndBlock(), E_UNEXPECTED);
  // The colour has red in its low byte, while primitives keep red in the high one, so 0x0000FF is
  // read back as 0xFF0000.
  EXPECT_EQ(block->StartBlock(Bstr("Hidden"), Bstr(""), FALSE, FALSE, 0x0000FF), S_OK);
  EXPECT_EQ(block->AppendPrimitiveF(KW_TRIANGLES, 3, strip, nullptr), S_OK);
  EXPECT_EQ(block->EndBlock(), S_OK);
  // A primitive in a hidden block is still recorded, only marked as not visible.
  EXPECT_FALSE(block->Primitives().back().visible);
  EXPECT_EQ(block->Primitives().back().color, 0xFF0000u);  // the block's default colour
}

}  // namespace
}  // namespace kw::engine
