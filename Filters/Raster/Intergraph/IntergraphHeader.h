// The header of an Intergraph raster file: little-endian fields in the first 512-byte block;
// the image data begins at a multiple of 512 bytes. Only the first image of a file is read.
#pragma once

#include <cstdint>

#include "Filters/Framework/KwRasterFilter.h"

struct IntergraphHeader {
  enum DataType : std::uint16_t { kGrey8 = 2, kRunLength = 9, kRgbPlanes = 27 };

  static constexpr std::size_t kBlockBytes = 512;

  std::uint16_t dataType = 0;
  std::uint32_t width = 0;   // PixelsPerLine
  std::uint32_t height = 0;  // NumberOfLines
  std::int16_t deviceResolution = 0;
  BYTE scanlineOrientation = 0;  // kept, not used
  std::uint64_t dataOffset = 0;

  // Reads the first block from the start of the stream: E_FAIL for a short read, a header type
  // other than 0x0908 or a WordsToFollow whose low byte is not 0xFE.
  HRESULT Read(IStream* stream);

  // Whether the image's size is one a reader takes (1 to 2^20 pixels a row, at most 2^31 - 1
  // rows) and the data after the header can hold its rows of at least `minRowBytes` each.
  bool FitsFile(IStream* stream, std::uint64_t minRowBytes) const;
};
