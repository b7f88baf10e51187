// The parts of an Adobe Photoshop file the PSD reader uses: the file header, the colour table of
// the colour mode, and the merged image data (raw or PackBits coded, planar channels of 8- or
// 16-bit samples) decoded into rows of 8-bit indexes or 24-bit blue, green, red pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Com/Types.h"

// The 30-byte file header, up to and including the length of the colour mode data.
struct PsdHeader {
  static constexpr std::size_t kSize = 30;
  // Photoshop files of version 1 are at most this many rows and columns.
  static constexpr std::uint32_t kMaxSide = 30000;

  std::uint16_t channels = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint16_t depth = 0;  // bits per sample: 8 or 16
  std::uint16_t mode = 0;   // colour mode
  std::uint32_t colorDataLength = 0;

  // The header of an image this reader reads: signature "8BPS", version 1, a size of 1 to
  // kMaxSide rows and columns, 8 or 16 bits per sample, 1 to 5 channels (4 or 5 for CMYK).
  bool Parse(std::span<const BYTE, kSize> bytes);

  // 8 for 1 or 2 channels (channel 0 as an index or grey level), 24 for 3 to 5 (channels 0 to 2
  // as red, green, blue).
  LONG BitsPerPixel() const { return channels <= 2 ? 8 : 24; }
  unsigned ChannelsUsed() const { return channels <= 2 ? 1 : 3; }
  unsigned SampleBytes() const { return depth / 8u; }
  // Bytes of one row of the decoded image (4-byte aligned).
  std::size_t RowBytes() const;
};

// Colour modes.
inline constexpr std::uint16_t kPsdGrey = 1;
inline constexpr std::uint16_t kPsdIndexed = 2;
inline constexpr std::uint16_t kPsdRgb = 3;
inline constexpr std::uint16_t kPsdCmyk = 4;
inline constexpr std::uint16_t kPsdMultichannel = 7;
inline constexpr std::uint16_t kPsdDuotone = 8;
inline constexpr std::uint16_t kPsdLab = 9;

// Length of the colour mode data of an indexed image: 256 red, 256 green, 256 blue bytes.
inline constexpr std::uint32_t kPsdPaletteBytes = 768;

// Whether the reader draws the header's colour mode with its colour mode data: grey, RGB, CMYK,
// multichannel and Lab without colour data, indexed with a palette, duotone with any.
bool PsdColorModeSupported(const PsdHeader& header);

// The colour table of an 8-bit result (blue, green, red, 0 entries): the palette of an indexed
// image (`palette` holds its kPsdPaletteBytes), a grey ramp for grey and duotone images. Empty for
// 24-bit results.
std::vector<LONG> PsdColorTable(const PsdHeader& header, std::span<const BYTE> palette);

// Bytes of image data (after the compression word and the PackBits row byte counts) that a file
// must hold at least to fill the image's channels.
std::uint64_t PsdMinimumImageData(const PsdHeader& header, bool packBits);

// Decodes the merged image data into rows of header.RowBytes() bytes: channel 0 into every
// 8-bit pixel, or channels 0, 1, 2 into the red, green, blue bytes of 24-bit pixels; of a 16-bit
// sample only the high byte is kept. PackBits packets work on bytes and run on across rows and
// channels; a code c of 0..127 announces c + 1 literal bytes, -127..-1 one byte repeated 1 - c
// times, -128 nothing. The data is fed in pieces as it is read.
class PsdImageDecoder {
 public:
  // `image` holds header.height rows of header.RowBytes().
  PsdImageDecoder(const PsdHeader& header, bool packBits, std::span<BYTE> image);

  // Decodes bytes that follow those fed before; returns how many were used, which is all of them
  // until the image is complete.
  std::size_t Feed(std::span<const BYTE> data);

  bool Complete() const { return channel_ == channelsUsed_; }
  // The channel and the row being filled.
  unsigned Channel() const { return channel_; }
  std::uint32_t Row() const { return row_; }

 private:
  // Stores one byte of channel data.
  void Put(BYTE value);
  // Stores `count` copies of a byte; the count left over when the image is complete.
  std::size_t PutRun(BYTE value, std::size_t count);
  void StartChannel();

  enum class Packet { Code, Literal, RunValue };

  std::span<BYTE> image_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t rowBytes_;
  unsigned pixelBytes_;
  unsigned sampleBytes_;
  unsigned channelsUsed_;
  bool packBits_;

  unsigned channel_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  unsigned sampleByte_ = 0;  // byte within the current sample
  BYTE* target_ = nullptr;   // the current pixel's byte of the current channel

  Packet packet_ = Packet::Code;
  std::size_t packetLeft_ = 0;
};
