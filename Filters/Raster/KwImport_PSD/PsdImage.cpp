/*
 * Turns the bytes of a Photoshop image into display rows in two stages, with the caller's buffer
 * of 8-bit planes between them. The parsed header fixes the sizes and the pixel format that both
 * stages work from, so parsing has to succeed first. The decoder then fills the planes one channel
 * after another from data fed in pieces. The row composer picks the samples of a pixel from the
 * same position in each plane, so a row has its full colour only once all used channels are
 * decoded. The test for blending with white scans whole planes, and its answer goes to the row
 * composer.
 */
#include "Filters/Raster/KwImport_PSD/PsdImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Filters/Framework/KwRasterFilter.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::size_t kTableEntries = 256;
// A PackBits run packet of two bytes stands for at most 128 bytes.
constexpr std::uint64_t kLongestRun = 128;

}  // namespace

bool PsdHeader::Parse(std::span<const BYTE, kSize> b) {
  refusal.clear();
  // A wrong signature returns false with an empty refusal, which tells a foreign file from a
  // Photoshop variant that is turned down with a reason.
  if (std::memcmp(b.data(), "8BPS", 4) != 0) return false;
  const auto refuse = [&](const std::string& why) {
    refusal = "The file is a Photoshop image " + why + ", which this reader does not read";
    return false;
  };
  const std::uint16_t version = kw::LoadU16BE(&b[4]);
  if (version == 2) return refuse("in the large document format (PSB)");
  if (version != 1) return refuse("of version " + std::to_string(version));
  channels = kw::LoadU16BE(&b[12]);
  height = kw::LoadU32BE(&b[14]);
  width = kw::LoadU32BE(&b[18]);
  depth = kw::LoadU16BE(&b[22]);
  mode = kw::LoadU16BE(&b[24]);
  colorDataLength = kw::LoadU32BE(&b[26]);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return refuse("of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  if (depth != 8 && depth != 16) return refuse("of " + std::to_string(depth) + " bits per sample");
  // CMYK counts as four colour channels whatever the header says, so fewer must be refused here or
  // the later sizes would include planes the file does not have.
  if (channels == 0 || channels > 5 || (mode == kPsdCmyk && channels < 4)) {
    return refuse("of " + std::to_string(channels) + " channels in colour mode " + std::to_string(mode));
  }
  return true;
}

unsigned PsdHeader::ColorChannels() const {
  if (mode == kPsdCmyk) return 4;
  return channels <= 2 ? 1 : 3;
}

bool PsdHeader::HasAlpha() const {
  switch (mode) {
    case kPsdGrey: return channels == 2;
    case kPsdRgb:
    case kPsdLab: return channels >= 4;
    case kPsdCmyk: return channels == 5;
    // Extra channels of indexed, duotone and multichannel images are not taken as transparency.
    default: return false;
  }
}

std::size_t PsdHeader::RowBytes() const { return static_cast<std::size_t>(kw::DibRowBytes(width, BitsPerPixel())); }

bool PsdColorModeSupported(const PsdHeader& header) {
  switch (header.mode) {
    case kPsdGrey:
    case kPsdRgb:
    case kPsdCmyk:
    case kPsdMultichannel:
    case kPsdLab: return header.colorDataLength == 0;
    case kPsdIndexed: return header.colorDataLength == kPsdPaletteBytes;
    case kPsdDuotone: return true;
    default: return false;
  }
}

std::vector<LONG> PsdColorTable(const PsdHeader& header, std::span<const BYTE> palette) {
  std::vector<LONG> table;
  if (header.BitsPerPixel() != 8) return table;
  if (header.mode == kPsdIndexed) {
    if (palette.size() < kPsdPaletteBytes) return table;
    table.resize(kTableEntries);
    for (std::size_t i = 0; i < kTableEntries; ++i) {
      // The palette is planar: entry 1 takes its red from byte 1, green from byte 257 and blue
      // from byte 513.
      table[i] = kw::filter::ColorTableEntry(palette[i], palette[kTableEntries + i], palette[2 * kTableEntries + i]);
    }
  } else if (header.mode == kPsdGrey || header.mode == kPsdDuotone) {
    table.resize(kTableEntries);
    for (std::size_t i = 0; i < kTableEntries; ++i) {
      const auto level = static_cast<BYTE>(i);
      table[i] = kw::filter::ColorTableEntry(level, level, level);
    }
  }
  return table;
}

std::uint64_t PsdMinimumImageData(const PsdHeader& header, bool packBits) {
  // The 64-bit first factor widens the whole product: 5 channels of 30000 x 30000 16-bit samples
  // are 9,000,000,000 bytes, too many for 32 bits.
  const std::uint64_t bytes =
      std::uint64_t{header.ChannelsUsed()} * header.height * header.width * header.SampleBytes();
  // The best case is all longest runs, rounded up to whole packets: 1000 bytes need 8 packets, so
  // 16 bytes. Being a lower bound, it does not rule out a tightly packed file.
  return packBits ? (bytes + kLongestRun - 1) / kLongestRun * 2 : bytes;
}

std::uint64_t PsdPlaneBytes(const PsdHeader& header) {
  return std::uint64_t{header.ChannelsUsed()} * header.width * header.height;
}

namespace {

// An sRGB byte from a linear value.
BYTE SrgbByte(double linear) {
  // Lab can describe colours outside sRGB, whose linear values fall below 0 or above 1; unclamped
  // they would not fit a byte.
  linear = std::clamp(linear, 0.0, 1.0);
  const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<BYTE>(std::lround(encoded * 255));
}

// CIE L*a*b* (D50, as Photoshop stores it) to sRGB red, green, blue.
void LabToRgb(BYTE l, BYTE a, BYTE b, BYTE rgb[3]) {
  // L byte 255 gives fy = 1 and so y = 1; L byte 0 gives 16/116 = 4/29, which the linear branch
  // below turns into 0. With a and b at 128 all three values are equal, a neutral grey.
  const double fy = (l * 100.0 / 255 + 16) / 116;
  const double fx = fy + (a - 128) / 500.0;
  const double fz = fy - (b - 128) / 200.0;
  const auto inverse = [](double f) {
    constexpr double kEpsilon = 6.0 / 29;
    return f > kEpsilon ? f * f * f : 3 * kEpsilon * kEpsilon * (f - 4.0 / 29);
  };
  // The D50 white point, and XYZ (D50) to linear sRGB with Bradford adaptation.
  const double x = 0.96422 * inverse(fx), y = inverse(fy), z = 0.82521 * inverse(fz);
  rgb[0] = SrgbByte(3.1338561 * x - 1.6168667 * y - 0.4906146 * z);
  rgb[1] = SrgbByte(-0.9787684 * x + 1.9161415 * y + 0.0334540 * z);
  rgb[2] = SrgbByte(0.0719453 * x - 0.2289914 * y + 1.4052427 * z);
}

// A colour and its ink: C, M, Y and K are stored as 255 - ink.
BYTE Inked(BYTE color, BYTE black) { return static_cast<BYTE>((color * black + 127) / 255); }

}  // namespace

bool PsdMattedOnWhite(const PsdHeader& header, std::span<const BYTE> planes) {
  if (!header.HasAlpha() || header.mode == kPsdLab) return false;
  const std::size_t planeBytes = std::size_t{header.width} * header.height;
  const unsigned colors = header.ColorChannels();
  if (planes.size() < planeBytes * (colors + 1)) return false;
  const BYTE* alpha = planes.data() + colors * planeBytes;
  for (unsigned c = 0; c < colors; ++c) {
    const BYTE* color = planes.data() + c * planeBytes;
    for (std::size_t i = 0; i < planeBytes; ++i) {
      // With alpha 100, a colour blended with white is at least 155; 154 still passes as rounding,
      // 153 proves the image unblended. One such sample settles the answer.
      if (color[i] + alpha[i] < 254) return false;
    }
  }
  return true;
}

void PsdComposeRow(const PsdHeader& header, std::span<const BYTE> planes, std::uint32_t y, std::span<BYTE> row,
                   bool mattedOnWhite) {
  const std::size_t width = header.width;
  const std::size_t planeBytes = width * header.height;
  const unsigned used = header.ChannelsUsed();
  // Buffers that are too small leave the row untouched. The row number is not checked here, so the
  // caller must keep it below the height.
  if (planes.size() < planeBytes * used || row.size() < header.RowBytes()) return;
  const auto sample = [&](unsigned channel, std::size_t x) {
    return planes[channel * planeBytes + std::size_t{y} * width + x];
  };
  const unsigned pixelBytes = static_cast<unsigned>(header.BitsPerPixel() / 8);
  const unsigned colors = header.ColorChannels();
  for (std::size_t x = 0; x < width; ++x) {
    BYTE* out = &row[x * pixelBytes];
    if (pixelBytes == 1) {
      out[0] = sample(0, x);
      continue;
    }
    BYTE rgb[3];
    // One colour channel gets this far only with alpha; the grey level is repeated to fill the
    // 32-bit pixel.
    if (colors == 1) {
      rgb[0] = rgb[1] = rgb[2] = sample(0, x);
    } else if (header.mode == kPsdCmyk) {
      const BYTE black = sample(3, x);
      // Full black ink is stored as 0 and makes the product 0; no black ink, 255, leaves the
      // colour as it is.
      for (unsigned c = 0; c < 3; ++c) rgb[c] = Inked(sample(c, x), black);
    } else if (header.mode == kPsdLab) {
      LabToRgb(sample(0, x), sample(1, x), sample(2, x), rgb);
    } else {
      for (unsigned c = 0; c < 3; ++c) rgb[c] = sample(c, x);
    }
    out[0] = rgb[2];
    out[1] = rgb[1];
    out[2] = rgb[0];
    if (pixelBytes == 4) out[3] = mattedOnWhite ? BYTE{255} : sample(colors, x);
  }
}

PsdImageDecoder::PsdImageDecoder(const PsdHeader& header, bool packBits, std::span<BYTE> planes)
    : planes_(planes),
      width_(header.width),
      height_(header.height),
      sampleBytes_(header.SampleBytes()),
      channelsUsed_(header.ChannelsUsed()),
      packBits_(packBits) {
  // The planes are borrowed, not copied, so they must outlive the decoder.
  StartChannel();
}

void PsdImageDecoder::StartChannel() {
  row_ = 0;
  column_ = 0;
  sampleByte_ = 0;
  const std::uint64_t planeBytes = std::uint64_t{width_} * height_;
  // Planes too small for the image put the decoder straight into the complete state, so nothing is
  // ever written through the null target.
  if (Complete() || planes_.size() < planeBytes * channelsUsed_) {
    channel_ = channelsUsed_;
    target_ = nullptr;
    return;
  }
  target_ = planes_.data() + channel_ * planeBytes;
}

void PsdImageDecoder::Put(BYTE value) {
  // Samples are stored high byte first, so 0x1234 leaves 0x12 in the plane and its second byte
  // only advances the count. Callers check Complete before each call, as the target is null after
  // the last sample.
  if (sampleByte_ == 0) *target_ = value;
  if (++sampleByte_ < sampleBytes_) return;
  sampleByte_ = 0;
  ++target_;
  if (++column_ < width_) return;
  column_ = 0;
  if (++row_ < height_) return;
  ++channel_;
  StartChannel();
}

std::size_t PsdImageDecoder::PutRun(BYTE value, std::size_t count) {
  for (; count > 0 && !Complete(); --count) Put(value);
  return count;
}

std::size_t PsdImageDecoder::Feed(std::span<const BYTE> data) {
  std::size_t used = 0;
  if (!packBits_) {
    while (used < data.size() && !Complete()) Put(data[used++]);
    return used;
  }
  // The packet state lives in members, so a piece may end anywhere, even between a run's code and
  // its value. Bytes after the last sample stay unused and are not counted.
  while (!Complete() && used < data.size()) {
    switch (packet_) {
      case Packet::Code: {
        const auto code = static_cast<std::int8_t>(data[used++]);
        if (code == -128) break;  // no packet: writers put it at the end of rows
        packet_ = code >= 0 ? Packet::Literal : Packet::RunValue;
        // Code 2 announces 3 literal bytes; byte 0xFD is -3 and announces 1 + 3 = 4 copies, the
        // unsigned subtraction wrapping round to 4.
        packetLeft_ = code >= 0 ? code + 1u : 1u - code;
        break;
      }
      case Packet::Literal:
        while (packetLeft_ > 0 && used < data.size() && !Complete()) {
          Put(data[used++]);
          --packetLeft_;
        }
        // If the piece ran out first, the state stays Literal and the next call goes on with the
        // bytes still owed.
        if (packetLeft_ == 0) packet_ = Packet::Code;
        break;
      case Packet::RunValue:
        // A run needs just one input byte, so it finishes in this step; copies beyond the end of
        // the image are dropped.
        PutRun(data[used++], packetLeft_);
        packetLeft_ = 0;
        packet_ = Packet::Code;
        break;
    }
  }
  return used;
}
