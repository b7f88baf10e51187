// Packed device-independent bitmaps (DIBs): the structures with their Windows binary layout
// (packed little-endian, as stored in files and memory blocks), the compression codes, and the
// geometry every reader and writer of DIB rows shares: row sizes, checked image sizes, where a
// picture row lies and how a pixel is stored in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Com/Types.h"

#pragma pack(push, 1)
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;
};
#pragma pack(pop)

static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(BITMAPFILEHEADER) == 14);

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_JPEG = 4;
constexpr DWORD BI_PNG = 5;

namespace kw {

// The largest pixel block a DIB or a bitmap may have.
inline constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

// Bytes of a row of `width` pixels of `bitsPerPixel` bits, padded to a whole number of `alignment`
// bytes. Exact for widths below 2^32 and depths below 2^16.
constexpr std::uint64_t PaddedRowBytes(std::uint64_t width, std::uint64_t bitsPerPixel, std::uint64_t alignment) {
  const std::uint64_t unitBits = alignment * 8;
  return (width * bitsPerPixel + unitBits - 1) / unitBits * alignment;
}

// Bytes of a DIB row: padded to 4 bytes.
constexpr std::uint64_t DibRowBytes(std::uint64_t width, std::uint64_t bitsPerPixel) {
  return PaddedRowBytes(width, bitsPerPixel, 4);
}

// Bytes of `rows` rows of `rowBytes` bytes, or nothing when they pass kMaxImageBytes.
constexpr std::optional<std::size_t> ImageBytes(std::uint64_t rowBytes, std::uint64_t rows) {
  if (rowBytes > kMaxImageBytes || (rowBytes != 0 && rows > kMaxImageBytes / rowBytes)) return std::nullopt;
  return std::size_t(rowBytes * rows);
}

// The depths a DIB may have: 1, 4, 8, 16, 24 or 32 bits per pixel.
constexpr bool IsDibBitCount(std::int64_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A 40-byte header of an uncompressed DIB of that size and depth, its other fields 0.
constexpr BITMAPINFOHEADER DibHeader(LONG width, LONG height, WORD bitCount) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bitCount;
  header.biCompression = BI_RGB;
  return header;
}

// Why a picture of `width` x `height` pixels of `bitsPerPixel` bits is refused before it is
// decoded: its pixel rows would pass the memory limit of the run this process is
// (RunMemoryLimitMb), as those of a small file of many pixels would; nothing when they fit or
// the run has no limit.
std::optional<std::string> PictureMemoryRefusal(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel);

// The pixel rows a DIB header describes.
struct DibGeometry {
  int width = 0;
  int height = 0;        // rows, whichever way they run
  bool topDown = false;  // a negative biHeight: the first row stored is the picture's top row
  int bitCount = 0;
  std::size_t stride = 0;     // DibRowBytes
  std::size_t imageSize = 0;  // stride x height

  // Where picture row y (0 the top row) starts in the pixel rows.
  std::size_t RowOffset(int y) const { return std::size_t(topDown ? y : height - 1 - y) * stride; }
};

// The rows of a header with a DIB depth, a width above 0, a height neither 0 nor INT32_MIN and
// pixels within kMaxImageBytes; nothing for any other. Its size, planes and compression are the
// caller's to check.
std::optional<DibGeometry> MeasureDib(const BITMAPINFOHEADER& header);

// The stored value of pixel x of a row: an index for 1, 2, 4 and 8 bits (the first pixel in the
// high bits of its byte), else the little-endian 16-, 24- or 32-bit value.
inline std::uint32_t DibPixelValue(const std::uint8_t* row, std::size_t x, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3u;
    case 4: return (x & 1) ? row[x >> 1] & 0x0Fu : row[x >> 1] >> 4u;
    case 8: return row[x];
    case 16: return std::uint32_t{row[2 * x]} | std::uint32_t{row[2 * x + 1]} << 8;
    case 24:
      return std::uint32_t{row[3 * x]} | std::uint32_t{row[3 * x + 1]} << 8 | std::uint32_t{row[3 * x + 2]} << 16;
    default:
      return std::uint32_t{row[4 * x]} | std::uint32_t{row[4 * x + 1]} << 8 | std::uint32_t{row[4 * x + 2]} << 16 |
             std::uint32_t{row[4 * x + 3]} << 24;
  }
}

// Stores `value` as pixel x of a row, in the layout DibPixelValue reads; the other pixels sharing
// its byte keep theirs.
inline void PutDibPixelValue(std::uint8_t* row, std::size_t x, int bitsPerPixel, std::uint32_t value) {
  const auto putBits = [row](std::size_t at, unsigned shift, unsigned mask, std::uint32_t v) {
    row[at] = std::uint8_t((row[at] & ~(mask << shift)) | ((v & mask) << shift));
  };
  switch (bitsPerPixel) {
    case 1: return putBits(x >> 3, unsigned(7 - (x & 7)), 1u, value);
    case 2: return putBits(x >> 2, unsigned(6 - 2 * (x & 3)), 3u, value);
    case 4: return putBits(x >> 1, (x & 1) ? 0u : 4u, 0x0Fu, value);
    default:
      for (std::size_t i = 0, bytes = std::size_t(bitsPerPixel) / 8; i < bytes; ++i)
        row[bytes * x + i] = std::uint8_t(value >> (8 * i));
  }
}

}  // namespace kw
