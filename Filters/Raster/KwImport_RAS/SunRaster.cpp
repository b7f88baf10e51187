/*
 * Interprets the Sun raster format without touching a stream: it parses the header, works out row
 * and data sizes, expands byte runs and reorders pixels for storage. Parse has to succeed before
 * the other header methods mean anything, and Drawable bounds the sizes that callers use for their
 * row buffers. A coded row goes through SunRunDecoder first and then, like a plain one, through
 * SunStorageRow.
 */
#include "Filters/Raster/KwImport_RAS/SunRaster.h"

#include <algorithm>
#include <cstring>

#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr BYTE kRunMarker = 0x80;
constexpr std::uint64_t kMaxRowBytes = 0x7FFFFFFF;

std::uint32_t Field(const BYTE* b, bool littleEndian) { return littleEndian ? kw::LoadU32LE(b) : kw::LoadU32BE(b); }

}  // namespace

bool SunRasterHeader::Parse(std::span<const BYTE, kSize> b) {
  // The magic number read in both orders tells the byte order of all the other fields.
  if (Field(b.data(), false) == kMagic) {
    littleEndian = false;
  } else if (Field(b.data(), true) == kMagic) {
    littleEndian = true;
  } else {
    return false;
  }
  width = Field(&b[4], littleEndian);
  height = Field(&b[8], littleEndian);
  depth = Field(&b[12], littleEndian);
  type = Field(&b[20], littleEndian);
  mapType = Field(&b[24], littleEndian);
  mapLength = Field(&b[28], littleEndian);
  return type <= kTypeRgb;
}

// The limit is the largest signed 32-bit value, so width and height survive the casts to LONG, and
// a row size times the height fits in 64 bits.
bool SunRasterHeader::Drawable() const {
  const bool depthKnown = depth == 1 || depth == 8 || depth == 24 || depth == 32;
  return depthKnown && width > 0 && height > 0 && width <= kMaxRowBytes && height <= kMaxRowBytes &&
         StorageRowBytes() <= kMaxRowBytes;
}

std::uint64_t SunRasterHeader::FileRowBytes() const {
  const std::uint64_t bytes = (std::uint64_t{width} * depth + 7) / 8;
  // File rows are padded to an even length: three 24-bit pixels take 9 bytes, stored as 10.
  return (bytes + 1) & ~std::uint64_t{1};
}

std::uint64_t SunRasterHeader::StorageRowBytes() const { return kw::DibRowBytes(width, depth); }

std::uint64_t SunRasterHeader::MinimumDataBytes() const {
  const std::uint64_t bytes = FileRowBytes() * height;
  if (!RunLengthCoded()) return bytes;
  // A run of three bytes stands for at most 256; fewer than three are shortest as they are.
  return bytes / 256 * 3 + std::min<std::uint64_t>(bytes % 256, 3);
}

// Consumes the used part of `in` and returns the bytes written, fewer than asked only when the
// input runs out. State and copies_ outlast the call, so a packet may be split between inputs and
// a run between rows.
std::size_t SunRunDecoder::Decode(std::span<const BYTE>& in, std::span<BYTE> out) {
  std::size_t written = 0;
  std::size_t used = 0;
  while (written < out.size()) {
    if (copies_ > 0) {
      const std::size_t n = std::min(copies_, out.size() - written);
      std::memset(out.data() + written, value_, n);
      written += n;
      copies_ -= n;
      continue;
    }
    if (used == in.size()) break;
    const BYTE byte = in[used++];
    switch (state_) {
      case State::Byte:
        if (byte == kRunMarker) {
          state_ = State::Count;
        } else {
          out[written++] = byte;
        }
        break;
      case State::Count:
        if (byte == 0) {  // an escaped marker byte
          out[written++] = kRunMarker;
          state_ = State::Byte;
        } else {
          // The count byte is one less than the run: 0x80, 4, 7 gives five bytes of 7, and a count
          // of 255 gives 256.
          runLength_ = byte + 1u;
          state_ = State::Value;
        }
        break;
      case State::Value:
        value_ = byte;
        copies_ = runLength_;
        state_ = State::Byte;
        break;
    }
  }
  in = in.subspan(used);
  return written;
}

void SunStorageRow(const SunRasterHeader& header, std::span<const BYTE> fileRow, std::span<BYTE> storageRow) {
  const bool rgbOrder = header.type == SunRasterHeader::kTypeRgb;
  const std::size_t width = header.width;
  if (header.depth == 24) {
    const std::size_t pixels = std::min({width, fileRow.size() / 3, storageRow.size() / 3});
    for (std::size_t x = 0; x < pixels; ++x) {
      const BYTE* in = &fileRow[3 * x];
      BYTE* out = &storageRow[3 * x];
      out[0] = rgbOrder ? in[2] : in[0];
      out[1] = in[1];
      out[2] = rgbOrder ? in[0] : in[2];
    }
  } else if (header.depth == 32) {
    const std::size_t pixels = std::min({width, fileRow.size() / 4, storageRow.size() / 4});
    for (std::size_t x = 0; x < pixels; ++x) {
      const BYTE* in = &fileRow[4 * x];
      BYTE* out = &storageRow[4 * x];
      // The unused byte comes first in the file's pixel and last in storage, so the colours move
      // down one place, and red and blue also swap for the RGB type.
      out[0] = rgbOrder ? in[3] : in[1];
      out[1] = in[2];
      out[2] = rgbOrder ? in[1] : in[3];
      out[3] = in[0];
    }
  } else {
    const std::size_t n = std::min(fileRow.size(), storageRow.size());
    std::memcpy(storageRow.data(), fileRow.data(), n);
  }
}
