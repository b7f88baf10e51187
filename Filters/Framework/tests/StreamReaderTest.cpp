/*
 * Checks StreamReader against a hand-built byte sequence, using a four-byte buffer so that most
 * fields span a refill. The test first reads every field in order and runs into the truncated last
 * one, then seeks back and reads again, so buffering, end handling and repositioning are covered
 * on one reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"

namespace {

using kw::filter::StreamReader;

kw::ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
  kw::ComPtr<IStream> stream;
  EXPECT_EQ(kw::CreateMemoryStream(bytes, &stream), S_OK);
  return stream;
}

TEST(StreamReader, LittleEndianFieldsAcrossBufferRefills) {
  std::vector<BYTE> bytes = {0x01,                     // one byte first, so fields straddle the 4-byte buffer
                             0x78, 0x56, 0x34, 0x12,   // u32
                             0xFE, 0xFF, 0xFF, 0xFF};  // i32 -2
  const float f = -1.5f;
  const double d = 1234.0625;
  const auto append = [&bytes](const void* value, std::size_t size) {
    const std::size_t at = bytes.size();
    bytes.resize(at + size);
    std::memcpy(bytes.data() + at, value, size);
  };
  append(&f, sizeof f);
  append(&d, sizeof d);
  bytes.push_back(0xAA);  // a 16-bit field cut short

  StreamReader in(StreamOf(bytes).Get(), 4);
  BYTE first = 0;
  std::uint32_t u32 = 0;
  std::int32_t i32 = 0;
  float f32 = 0;
  double f64 = 0;
  std::uint16_t u16 = 0;
  ASSERT_TRUE(in.ReadByte(first));
  ASSERT_TRUE(in.ReadU32LE(u32));
  ASSERT_TRUE(in.ReadI32LE(i32));
  ASSERT_TRUE(in.ReadF32LE(f32));
  // 1 + 4 + 4 + 4 bytes have been read: the position counts consumed bytes, not those already
  // buffered.
  EXPECT_EQ(in.Position(), 13u);
  ASSERT_TRUE(in.ReadF64LE(f64));
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(f32, f);
  EXPECT_EQ(f64, d);
  // One byte is left of the two needed; the failed read still consumes it, so the position ends at
  // 22.
  EXPECT_FALSE(in.ReadU16LE(u16));
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(in.Position(), bytes.size());

  // Positions count from the place the reader was moved to.
  ASSERT_EQ(in.Seek(5), S_OK);
  EXPECT_EQ(in.Position(), 5u);
  ASSERT_TRUE(in.ReadI32LE(i32));
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(in.Position(), 9u);
  ASSERT_TRUE(in.Skip(2));
  EXPECT_EQ(in.Position(), 11u);
}

}  // namespace
