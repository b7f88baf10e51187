// The parts of an X Window dump the XWD reader uses: the 100-byte big-endian header, the colour
// entries, and the pixel rows, which become rows of 1-, 4- or 8-bit colour-table indexes (depths
// up to 8) or of 24-bit blue, green, red pixels (depths 16 and 24, through the colour masks).
// Pixels are read as the header describes them: bits per pixel, byte order and bit order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Interfaces/KwFilterTypes.h"
#include "Platform/Com/Types.h"

struct XwdHeader {
  static constexpr std::size_t kSize = 100;
  static constexpr std::size_t kColorEntryBytes = 12;
  static constexpr std::uint32_t kMaxColors = 256;

  std::uint32_t headerSize = 0;  // the header with the window name that follows it
  std::uint32_t version = 0;
  std::uint32_t format = 0;  // 0 XYBitmap, 1 XYPixmap, 2 ZPixmap
  std::uint32_t depth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t byteOrder = 0;   // 0 least significant byte first, 1 most significant first
  std::uint32_t bitmapUnit = 0;  // bits of the units 1-bit pixels are grouped in
  std::uint32_t bitOrder = 0;    // of 1-bit pixels: 0 least significant bit first, 1 most
  std::uint32_t bitsPerPixel = 0;
  std::uint32_t bytesPerLine = 0;
  std::uint32_t visualClass = 0;  // 0-3 grey and colour-mapped, 4 TrueColor, 5 DirectColor
  std::uint32_t redMask = 0;
  std::uint32_t greenMask = 0;
  std::uint32_t blueMask = 0;
  std::uint32_t colormapEntries = 0;
  std::uint32_t colorCount = 0;  // colour entries in the file

  // A header of version 7 of at least 64 bytes, with a depth of 1, 4, 8, 16 or 24, a width and
  // a height, at most 256 colour-map entries and colour entries, whose pixels the reader can
  // draw: rows of whole pixels (ZPixmap, or a single bit plane), bits per pixel that hold the
  // depth and fit the row length, and for depths 16 and 24 a contiguous colour mask of 1 to 16
  // bits for each of red, green and blue; 1-bit rows reversed within units hold whole units.
  bool Parse(std::span<const BYTE, kSize> bytes);

  // Bits per pixel of the rows handed over: the depth up to 8, else 24.
  LONG StorageBits() const { return depth <= 8 ? static_cast<LONG>(depth) : 24; }
  KW_RASTER_TYPE DataType() const;
  std::uint64_t StorageRowBytes() const;
  // Where the pixel rows start: after the header and its colour entries.
  std::uint64_t PixelsOffset() const {
    return std::uint64_t{headerSize} + std::uint64_t{colorCount} * kColorEntryBytes;
  }
  // The bytes of the units 1-bit pixels are grouped in, where the bytes are stored reversed within
  // them (a byte order other than the bit order, in units of 16 or 32 bits); else 1.
  std::size_t ReversedUnitBytes() const {
    const std::size_t unitBytes = bitmapUnit / 8;
    const bool reversed = (byteOrder != 0) != (bitOrder != 0) && (unitBytes == 2 || unitBytes == 4);
    return reversed ? unitBytes : 1;
  }
  // Bytes from the start of the file to the end of the last row.
  std::uint64_t FileBytes() const { return PixelsOffset() + std::uint64_t{bytesPerLine} * height; }
};

// One colour entry: the pixel value it describes and 16-bit red, green, blue.
struct XwdColor {
  std::uint32_t pixel = 0;
  std::uint16_t red = 0;
  std::uint16_t green = 0;
  std::uint16_t blue = 0;

  static XwdColor Parse(std::span<const BYTE, XwdHeader::kColorEntryBytes> bytes);
};

// Turns the file's pixel rows into storage rows.
class XwdRowConverter {
 public:
  // `colors` are the file's colour entries.
  XwdRowConverter(const XwdHeader& header, std::span<const XwdColor> colors);

  // The colour table of depths up to 8 (2^depth entries of blue, green, red, 0): the colour of
  // each entry's pixel value, a grey ramp where no entry gives one. Empty for depths 16 and 24.
  const std::vector<LONG>& ColorTable() const { return colorTable_; }

  // `fileRow` holds the header's bytes per line, `storageRow` StorageRowBytes().
  void Convert(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const;

 private:
  std::uint32_t Pixel(const BYTE* row, std::size_t x) const;
  void ConvertIndexes(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const;
  void ConvertColors(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const;

  // One colour channel of direct-colour pixels: where it is and the 8-bit value of each of its
  // values.
  struct Channel {
    unsigned shift = 0;
    std::uint32_t mask = 0;  // after the shift
    std::vector<BYTE> levels;
  };
  static Channel MakeChannel(std::uint32_t mask, bool directColor, std::span<const XwdColor> colors,
                             std::uint16_t XwdColor::*value);

  XwdHeader header_;
  std::vector<LONG> colorTable_;
  std::array<Channel, 3> channels_;  // red, green, blue
};
