// The parts of an Adobe Photoshop file the PSD reader uses: the file header, the colour table of
// the colour mode, and the merged image data (raw or PackBits coded, planar channels of 8- or
// 16-bit samples) decoded into planes of 8-bit samples and turned into rows of 8-bit indexes,
// 24-bit blue, green, red pixels, or 32-bit pixels with alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

  // Why a Photoshop file is not read, after Parse refused it; empty when it is none.
  std::string refusal;

  // The header of an image this reader reads: signature "8BPS", version 1, a size of 1 to
  // kMaxSide rows and columns, 8 or 16 bits per sample, 1 to 5 channels (4 or 5 for CMYK).
  bool Parse(std::span<const BYTE, kSize> bytes);

  // The channels that make the colour: 4 for CMYK; else 1 for 1 or 2 channels (an index or grey
  // level), 3 for 3 to 5 (red, green, blue, or L, a, b).
  unsigned ColorChannels() const;
  // Whether the channel after the colour channels is the image's transparency: the second of a
  // grey image, the fourth of RGB and Lab, the fifth of CMYK.
  bool HasAlpha() const;
  unsigned ChannelsUsed() const { return ColorChannels() + (HasAlpha() ? 1u : 0u); }
  // 32 with alpha, else 8 for one colour channel and 24 for more.
  LONG BitsPerPixel() const { return HasAlpha() ? 32 : ColorChannels() == 1 ? 8 : 24; }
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

// Compression methods of the image data past raw (0): PackBits, and the last of ZIP without (2)
// and with prediction (3).
inline constexpr std::uint16_t kPsdPackBits = 1;
inline constexpr std::uint16_t kPsdZipPredicted = 3;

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

// Bytes of the planes PsdImageDecoder fills: ChannelsUsed() planes of width x height samples.
std::uint64_t PsdPlaneBytes(const PsdHeader& header);

// One row of the decoded image (header.RowBytes() bytes) from the planes: the index or grey
// level of 8-bit rows; blue, green, red (and alpha) of 24- and 32-bit rows, converted from the
// colour mode: CMYK as the file stores it (0 is full ink) by multiplying each of C, M, Y with K;
// Lab (L 0..255 for 0..100, a and b offset by 128) through CIE XYZ under D50 into sRGB; RGB and
// the other modes from channels 0, 1, 2.
// With `mattedOnWhite` the alpha of 32-bit rows is 255: the colours already show the image
// on white.
void PsdComposeRow(const PsdHeader& header, std::span<const BYTE> planes, std::uint32_t y, std::span<BYTE> row,
                   bool mattedOnWhite = false);

// Whether the colours of an image with alpha are already blended with white, as Photoshop and
// ImageMagick store the merged image: every stored colour sample (grey, RGB, or CMYK as stored)
// is at least 255 - alpha, allowing one for rounding. Lab images are taken as not blended.
bool PsdMattedOnWhite(const PsdHeader& header, std::span<const BYTE> planes);

// Decodes the merged image data of the used channels into planes of one byte per sample, row
// by row; of a 16-bit sample only the high byte is kept. PackBits packets work on bytes and run
// on across rows and channels; a code c of 0..127 announces c + 1 literal bytes, -127..-1 one
// byte repeated 1 - c times, -128 nothing. The data is fed in pieces as it is read.
class PsdImageDecoder {
 public:
  // `planes` holds PsdPlaneBytes(header).
  PsdImageDecoder(const PsdHeader& header, bool packBits, std::span<BYTE> planes);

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

  std::span<BYTE> planes_;
  std::uint32_t width_;
  std::uint32_t height_;
  unsigned sampleBytes_;
  unsigned channelsUsed_;
  bool packBits_;

  unsigned channel_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  unsigned sampleByte_ = 0;  // byte within the current sample
  BYTE* target_ = nullptr;   // the current sample of the current channel

  Packet packet_ = Packet::Code;
  std::size_t packetLeft_ = 0;
};
