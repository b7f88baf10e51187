// The parts of a Sun raster file the reader uses: the 32-byte header (big-endian, or
// little-endian when the magic number is swapped), the byte-run coding of type 2 files, and the
// pixel rows, which become the rows of a device-independent bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Com/Types.h"

struct SunRasterHeader {
  static constexpr std::size_t kSize = 32;
  static constexpr std::uint32_t kMagic = 0x59A66A95;

  // File types: 0 old, 1 standard, 2 byte-run coded, 3 pixels in red, green, blue order.
  static constexpr std::uint32_t kTypeRunLength = 2;
  static constexpr std::uint32_t kTypeRgb = 3;
  // Colour map types: 1 three planes of red, green and blue bytes.
  static constexpr std::uint32_t kMapRgb = 1;

  bool littleEndian = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
  std::uint32_t type = 0;
  std::uint32_t mapType = 0;
  std::uint32_t mapLength = 0;  // bytes

  // A header with the magic number in either byte order and a type of 0 to 3.
  bool Parse(std::span<const BYTE, kSize> bytes);

  // Whether the pixels can be drawn: 1, 8, 24 or 32 bits deep, a width and a height of 1 to
  // 2^31 - 1 (a row of at most 2^31 - 1 bytes).
  bool Drawable() const;

  bool RunLengthCoded() const { return type == kTypeRunLength; }
  // Bytes of a row in the file: the pixels' bytes rounded up to an even count.
  std::uint64_t FileRowBytes() const;
  // Bytes of a row handed to the engine: the 4-byte aligned bitmap row.
  std::uint64_t StorageRowBytes() const;
  // Bytes of pixel data (after the colour map) that a file must hold at least for its rows.
  std::uint64_t MinimumDataBytes() const;
};

// Undoes the byte-run coding of type 2 files: 0x80 n v stands for n + 1 bytes v (n > 0), 0x80 0
// for one byte 0x80, any other byte for itself. Runs may cross rows.
class SunRunDecoder {
 public:
  // Decodes from the front of `in` into `out` until `out` is full or `in` is used up; `in` is
  // left holding what was not used. Returns the number of bytes written.
  std::size_t Decode(std::span<const BYTE>& in, std::span<BYTE> out);

 private:
  enum class State { Byte, Count, Value };
  State state_ = State::Byte;
  std::size_t runLength_ = 0;  // of the run whose value comes next
  std::size_t copies_ = 0;     // copies of value_ still to write
  BYTE value_ = 0;
};

// Turns a file row into a storage row: 1- and 8-bit rows are copied; 24-bit pixels become blue,
// green, red (type 3 files hold red, green, blue); 32-bit pixels (a pad or alpha byte, then blue,
// green, red, or red, green, blue in type 3) become blue, green, red, pad.
void SunStorageRow(const SunRasterHeader& header, std::span<const BYTE> fileRow, std::span<BYTE> storageRow);
