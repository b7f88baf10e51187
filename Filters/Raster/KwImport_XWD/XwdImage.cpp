/*
 * Parses the XWD header and colour entries and converts pixel rows to the engine's layout.
 * XwdHeader::Parse checks the limits that the converter's shifts, table sizes and row indexes
 * depend on, so a converter needs a header that Parse accepted. The constructor prepares either a
 * colour table or three channel tables, and Convert then uses the depth to choose between indexes
 * and colours.
 */
#include "Filters/Raster/KwImport_XWD/XwdImage.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Filters/Framework/KwRasterFilter.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::uint32_t kVersion = 7;
constexpr std::uint32_t kMinHeaderSize = 64;
constexpr std::uint32_t kZPixmap = 2;
constexpr std::uint32_t kDirectColor = 5;
constexpr unsigned kMaxChannelBits = 16;
constexpr std::uint64_t kMaxRowBytes = 0x7FFFFFFF;

// A colour mask of 1 to 16 contiguous bits.
bool UsableMask(std::uint32_t mask) {
  // For 0, countr_zero gives 32, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return false;
  const std::uint32_t bits = mask >> std::countr_zero(mask);
  // Contiguous ones become zero when combined with their successor: 0xF800 shifts down to 0x1F,
  // and 0x1F & 0x20 is 0. With a gap, 0xFF0100 becomes 0xFF01, and 0xFF01 & 0xFF02 leaves 0xFF00.
  return (bits & (bits + 1)) == 0 && std::popcount(bits) <= int(kMaxChannelBits);
}

bool KnownBitsPerPixel(std::uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

bool XwdHeader::Parse(std::span<const BYTE, kSize> b) {
  std::uint32_t field[kSize / 4];
  for (std::size_t i = 0; i < kSize / 4; ++i) field[i] = kw::LoadU32BE(&b[4 * i]);
  headerSize = field[0];
  version = field[1];
  format = field[2];
  depth = field[3];
  width = field[4];
  height = field[5];
  byteOrder = field[7];
  bitmapUnit = field[8];
  bitOrder = field[9];
  bitsPerPixel = field[11];
  bytesPerLine = field[12];
  visualClass = field[13];
  redMask = field[14];
  greenMask = field[15];
  blueMask = field[16];
  colormapEntries = field[18];
  colorCount = field[19];

  const bool depthKnown = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24;
  if (headerSize < kMinHeaderSize || version != kVersion || !depthKnown || width == 0 || height == 0 ||
      colormapEntries > kMaxColors || colorCount > kMaxColors) {
    return false;
  }
  // These limits let ReadImage cast width and height to LONG without a change of sign.
  if (width > kMaxRowBytes || height > kMaxRowBytes || StorageRowBytes() > kMaxRowBytes) {
    return false;
  }
  // Pixels in rows: a ZPixmap, or an image of one bit plane, which is laid out the same way.
  if (format != kZPixmap && depth != 1) return false;
  if (!KnownBitsPerPixel(bitsPerPixel) || bitsPerPixel < depth) return false;
  // The 64-bit products cannot wrap. Five 8-bit pixels need 40 bits, so a 4-byte line is refused.
  if (std::uint64_t{bytesPerLine} * 8 < std::uint64_t{width} * bitsPerPixel) return false;
  // Pixel mirrors the byte position within a unit. In a 2-byte row with 4-byte units, pixel 0
  // would be looked up in byte 3, past the row's end.
  if (bitsPerPixel == 1 && bytesPerLine % ReversedUnitBytes() != 0) return false;
  if (depth > 8) return UsableMask(redMask) && UsableMask(greenMask) && UsableMask(blueMask);
  return true;
}

KW_RASTER_TYPE XwdHeader::DataType() const {
  switch (depth) {
    case 1: return KW_RASTER_BW;
    case 4: return KW_RASTER_INDEX_4;
    case 8: return KW_RASTER_INDEX_8;
    default: return KW_RASTER_RGB;
  }
}

std::uint64_t XwdHeader::StorageRowBytes() const {
  return kw::DibRowBytes(width, static_cast<std::uint64_t>(StorageBits()));
}

// The last two of the 12 bytes are not used.
XwdColor XwdColor::Parse(std::span<const BYTE, XwdHeader::kColorEntryBytes> b) {
  using kw::LoadU16BE;
  return {kw::LoadU32BE(b.data()), LoadU16BE(&b[4]), LoadU16BE(&b[6]), LoadU16BE(&b[8])};
}

XwdRowConverter::XwdRowConverter(const XwdHeader& header, std::span<const XwdColor> colors) : header_(header) {
  if (header.depth <= 8) {
    const std::size_t entries = std::size_t{1} << header.depth;
    colorTable_.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      // The ramp runs from black to white: 0 and 255 for depth 1, steps of 17 for depth 4, and i
      // itself for depth 8.
      const auto level = static_cast<BYTE>(i * 255 / (entries - 1));
      colorTable_[i] = kw::filter::ColorTableEntry(level, level, level);
    }
    for (const XwdColor& color : colors) {
      // An entry is placed by its pixel value, not its position. Values outside the table are
      // skipped, and of two entries with the same value the later one wins.
      if (color.pixel < entries) {
        colorTable_[color.pixel] = kw::filter::ColorTableEntry(
            static_cast<BYTE>(color.red >> 8), static_cast<BYTE>(color.green >> 8), static_cast<BYTE>(color.blue >> 8));
      }
    }
    return;
  }
  const bool direct = header.visualClass == kDirectColor;
  channels_[0] = MakeChannel(header.redMask, direct, colors, &XwdColor::red);
  channels_[1] = MakeChannel(header.greenMask, direct, colors, &XwdColor::green);
  channels_[2] = MakeChannel(header.blueMask, direct, colors, &XwdColor::blue);
}

// Precomputes the 8-bit level of each value a channel can have, so that converting a pixel is a
// shift, a mask and a lookup. The mask must not be 0, because it sets the shift and is also a
// divisor. With at most 16 bits the table has at most 65536 levels.
XwdRowConverter::Channel XwdRowConverter::MakeChannel(std::uint32_t mask, bool directColor,
                                                      std::span<const XwdColor> colors,
                                                      std::uint16_t XwdColor::*value) {
  Channel channel;
  channel.shift = static_cast<unsigned>(std::countr_zero(mask));
  channel.mask = mask >> channel.shift;
  channel.levels.resize(std::size_t{channel.mask} + 1);
  // Scaling rounds to the nearest level: 7 in a 5-bit channel gives (7 * 255 + 15) / 31 = 58.
  // DirectColor values beyond the last colour entry are scaled the same way.
  for (std::uint32_t v = 0; v <= channel.mask; ++v) {
    // A DirectColor image looks each channel's value up in the colour entries; TrueColor values
    // are intensities.
    channel.levels[v] = directColor && v < colors.size()
                            ? static_cast<BYTE>(colors[v].*value >> 8)
                            : static_cast<BYTE>((v * 255u + channel.mask / 2) / channel.mask);
  }
  return channel;
}

std::uint32_t XwdRowConverter::Pixel(const BYTE* row, std::size_t x) const {
  const bool mostSignificantFirst = header_.byteOrder != 0;
  switch (header_.bitsPerPixel) {
    case 1: {
      std::size_t at = x >> 3;
      const std::size_t unitBytes = header_.ReversedUnitBytes();
      // Mirrors the byte within its unit: with 4-byte units, byte 0 becomes 3 and byte 5 becomes
      // 6. Units of 1 byte leave it unchanged.
      at = at / unitBytes * unitBytes + (unitBytes - 1 - at % unitBytes);
      const unsigned bit = header_.bitOrder != 0 ? 7 - (x & 7) : x & 7;
      return (row[at] >> bit) & 1u;
    }
    case 4: {
      // The byte order also decides the nibble order: pixel 0 is the high nibble when the most
      // significant comes first.
      const bool high = (x & 1) == 0 ? mostSignificantFirst : !mostSignificantFirst;
      return high ? row[x >> 1] >> 4 : row[x >> 1] & 0x0Fu;
    }
    case 8: return row[x];
    default: {
      const std::size_t bytes = header_.bitsPerPixel / 8;
      const BYTE* p = row + x * bytes;
      std::uint32_t value = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        value |= std::uint32_t{p[i]} << (8 * (mostSignificantFirst ? bytes - 1 - i : i));
      }
      return value;
    }
  }
}

void XwdRowConverter::Convert(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const {
  // Spans that are too short leave storageRow as it was.
  if (fileRow.size() < header_.bytesPerLine || storageRow.size() < header_.StorageRowBytes()) {
    return;
  }
  if (header_.depth <= 8) {
    ConvertIndexes(fileRow, storageRow);
  } else {
    ConvertColors(fileRow, storageRow);
  }
}

void XwdRowConverter::ConvertIndexes(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const {
  const unsigned depth = header_.depth;
  const std::size_t width = header_.width;
  // Pixels already packed from the most significant bits: the row as it is.
  const bool packed =
      header_.bitsPerPixel == depth &&
      (depth == 8 || (depth == 1 && header_.bitOrder != 0 && (header_.byteOrder != 0 || header_.bitmapUnit == 8)) ||
       (depth == 4 && header_.byteOrder != 0));
  if (packed) {
    // Copies just the bytes that hold pixels, since the file's row padding may differ from the
    // storage row's. For 37 pixels of depth 1 that is 5 bytes.
    std::memcpy(storageRow.data(), fileRow.data(), (width * depth + 7) / 8);
    return;
  }
  // The loop ORs pixels in, and ReadImage passes the same buffer for each row, so bits of the row
  // before would otherwise remain.
  std::memset(storageRow.data(), 0, storageRow.size());
  const std::uint32_t indexMask = (1u << depth) - 1;
  for (std::size_t x = 0; x < width; ++x) {
    // Pixels may be wider than the depth, such as depth 4 in 8 bits. The mask keeps the index
    // within the colour table and out of neighbouring pixels.
    const std::uint32_t index = Pixel(fileRow.data(), x) & indexMask;
    const std::size_t bit = x * depth;
    // The first pixel goes into the highest bits: at depth 4, pixel 0 is shifted by 4 and pixel 1
    // by 0. Depths 1, 4 and 8 divide 8, so no index crosses a byte.
    storageRow[bit / 8] |= static_cast<BYTE>(index << (8 - depth - bit % 8));
  }
}

void XwdRowConverter::ConvertColors(std::span<const BYTE> fileRow, std::span<BYTE> storageRow) const {
  const auto& [red, green, blue] = channels_;
  for (std::size_t x = 0; x < header_.width; ++x) {
    const std::uint32_t pixel = Pixel(fileRow.data(), x);
    BYTE* out = &storageRow[3 * x];
    // Bits outside the masks are dropped, and the masked value is at most the channel's mask,
    // which is the last index of levels.
    out[0] = blue.levels[(pixel >> blue.shift) & blue.mask];
    out[1] = green.levels[(pixel >> green.shift) & green.mask];
    out[2] = red.levels[(pixel >> red.shift) & red.mask];
  }
}
