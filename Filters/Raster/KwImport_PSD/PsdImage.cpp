#include "Filters/Raster/KwImport_PSD/PsdImage.h"

#include <algorithm>
#include <cstring>

#include "Filters/Framework/KwByteFields.h"
#include "Filters/Framework/KwRasterFilter.h"
#include "Platform/Image/Dib.h"

namespace {

constexpr std::size_t kTableEntries = 256;
// A PackBits run packet of two bytes stands for at most 128 bytes.
constexpr std::uint64_t kLongestRun = 128;

}  // namespace

bool PsdHeader::Parse(std::span<const BYTE, kSize> b) {
  if (std::memcmp(b.data(), "8BPS", 4) != 0 || kw::filter::LoadU16BE(&b[4]) != 1) return false;
  channels = kw::filter::LoadU16BE(&b[12]);
  height = kw::filter::LoadU32BE(&b[14]);
  width = kw::filter::LoadU32BE(&b[18]);
  depth = kw::filter::LoadU16BE(&b[22]);
  mode = kw::filter::LoadU16BE(&b[24]);
  colorDataLength = kw::filter::LoadU32BE(&b[26]);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  if (depth != 8 && depth != 16) return false;
  if (channels == 0 || channels > 5) return false;
  return mode != kPsdCmyk || channels >= 4;
}

std::size_t PsdHeader::RowBytes() const {
  return static_cast<std::size_t>(kw::DibRowBytes(width, BitsPerPixel()));
}

bool PsdColorModeSupported(const PsdHeader& header) {
  switch (header.mode) {
    case kPsdGrey:
    case kPsdRgb:
    case kPsdCmyk:
    case kPsdMultichannel:
    case kPsdLab:
      return header.colorDataLength == 0;
    case kPsdIndexed:
      return header.colorDataLength == kPsdPaletteBytes;
    case kPsdDuotone:
      return true;
    default:
      return false;
  }
}

std::vector<LONG> PsdColorTable(const PsdHeader& header, std::span<const BYTE> palette) {
  std::vector<LONG> table;
  if (header.BitsPerPixel() != 8) return table;
  if (header.mode == kPsdIndexed) {
    if (palette.size() < kPsdPaletteBytes) return table;
    table.resize(kTableEntries);
    for (std::size_t i = 0; i < kTableEntries; ++i) {
      table[i] = kw::filter::ColorTableEntry(palette[i], palette[kTableEntries + i],
                                             palette[2 * kTableEntries + i]);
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
  const std::uint64_t bytes =
      std::uint64_t{header.ChannelsUsed()} * header.height * header.width * header.SampleBytes();
  return packBits ? (bytes + kLongestRun - 1) / kLongestRun * 2 : bytes;
}

PsdImageDecoder::PsdImageDecoder(const PsdHeader& header, bool packBits, std::span<BYTE> image)
    : image_(image),
      width_(header.width),
      height_(header.height),
      rowBytes_(header.RowBytes()),
      pixelBytes_(static_cast<unsigned>(header.BitsPerPixel() / 8)),
      sampleBytes_(header.SampleBytes()),
      channelsUsed_(header.ChannelsUsed()),
      packBits_(packBits) {
  StartChannel();
}

void PsdImageDecoder::StartChannel() {
  row_ = 0;
  column_ = 0;
  sampleByte_ = 0;
  if (Complete() || image_.size() < std::uint64_t{rowBytes_} * height_) {
    channel_ = channelsUsed_;
    target_ = nullptr;
    return;
  }
  // Channels 0, 1, 2 are red, green, blue: the third, second and first byte of a pixel.
  target_ = image_.data() + (pixelBytes_ == 1 ? 0 : 2 - channel_);
}

void PsdImageDecoder::Put(BYTE value) {
  if (sampleByte_ == 0) *target_ = value;
  if (++sampleByte_ < sampleBytes_) return;
  sampleByte_ = 0;
  target_ += pixelBytes_;
  if (++column_ < width_) return;
  column_ = 0;
  if (++row_ < height_) {
    target_ += rowBytes_ - std::size_t{width_} * pixelBytes_;
    return;
  }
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
  while (!Complete() && used < data.size()) {
    switch (packet_) {
      case Packet::Code: {
        const auto code = static_cast<std::int8_t>(data[used++]);
        if (code == -128) break;  // no packet: writers put it at the end of rows
        packet_ = code >= 0 ? Packet::Literal : Packet::RunValue;
        packetLeft_ = code >= 0 ? code + 1u : 1u - code;
        break;
      }
      case Packet::Literal:
        while (packetLeft_ > 0 && used < data.size() && !Complete()) {
          Put(data[used++]);
          --packetLeft_;
        }
        if (packetLeft_ == 0) packet_ = Packet::Code;
        break;
      case Packet::RunValue:
        PutRun(data[used++], packetLeft_);
        packetLeft_ = 0;
        packet_ = Packet::Code;
        break;
    }
  }
  return used;
}
