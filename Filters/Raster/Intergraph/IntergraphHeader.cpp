/*
 * Takes the size, the data type and the start of the pixel data from the first header block, and
 * tests whether a stream is long enough for the rows they promise. FitsFile relies on the fields
 * Read has stored, so Read must succeed first.
 */
#include "Filters/Raster/Intergraph/IntergraphHeader.h"

#include <limits>

#include "Filters/Framework/KwStreamReader.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::uint16_t kHeaderTypeCode = 0x0908;
constexpr BYTE kWordsToFollowLow = 0xFE;
constexpr std::uint32_t kMaxWidth = 1u << 20;

}  // namespace

HRESULT IntergraphHeader::Read(IStream* stream) {
  kw::filter::StreamReader in(stream, kBlockBytes);
  BYTE block[kBlockBytes];
  if (FAILED(in.Seek(0)) || !in.Read(block)) return E_FAIL;
  using kw::LoadU16LE;
  using kw::LoadU32LE;
  if (LoadU16LE(block) != kHeaderTypeCode || block[2] != kWordsToFollowLow) return E_FAIL;
  // block[3] counts further header blocks: 0 puts the data after one block, 2 after three. Nothing
  // is stored before the checks above pass.
  dataOffset = (std::uint64_t{block[3]} + 1) * kBlockBytes;
  dataType = LoadU16LE(block + 4);
  width = LoadU32LE(block + 184);
  height = LoadU32LE(block + 188);
  deviceResolution = static_cast<std::int16_t>(LoadU16LE(block + 192));
  scanlineOrientation = block[194];
  return S_OK;
}

bool IntergraphHeader::FitsFile(IStream* stream, std::uint64_t minRowBytes) const {
  if (width == 0 || height == 0 || width > kMaxWidth || height > std::uint32_t(std::numeric_limits<LONG>::max())) {
    return false;
  }
  const std::uint64_t size = kw::filter::StreamSize(stream);
  // The first test keeps the unsigned subtraction from wrapping. Dividing avoids an overflow of
  // height times minRowBytes, which must not be 0.
  return size >= dataOffset && (size - dataOffset) / minRowBytes >= height;
}
