/*
 * Reads TGA images into 8-bit, 24-bit or 32-bit rows. ReadHeader and ClaimsFile decide whether a
 * file is taken; ReadImage then looks at the footer for the alpha attributes, reads the header
 * again and walks the stream once: ID field, colour map, pixels. ReadPixel delivers one pixel at a
 * time, unpacking run-length packets and converting through PixelColor, and DestinationRow places
 * the finished row. The members header_, attributes_, colorTable_ and the packet state carry the
 * data between these steps, so attributes and map must be set before the first pixel.
 */
#include "Filters/Raster/KwImport_TGA/KwImportTGA.h"

#include <algorithm>
#include <cstring>

#include "Platform/Com/Variant.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::size_t kInputBufferBytes = 1024;
constexpr LONG kTableEntries8Bit = 256;

// A 5-bit channel over the whole byte: 31 is 255.
BYTE Widened(unsigned five) { return static_cast<BYTE>(five << 3 | five >> 2); }

// Reads a colour of 15 or 16 bits: five bits each of red, green and blue; the top bit unused.
void Decode16(const BYTE* value, BYTE& red, BYTE& green, BYTE& blue) {
  const unsigned pixel = unsigned(value[0]) | unsigned(value[1]) << 8;
  // Red is in the high bits and blue in the low ones: 0x7C00 gives red 31, widened to 255, and no
  // green or blue.
  red = Widened((pixel >> 10) & 0x1F);
  green = Widened((pixel >> 5) & 0x1F);
  blue = Widened(pixel & 0x1F);
}

constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";  // with its NUL, the footer's last 18 bytes
constexpr std::size_t kExtensionAreaSize = 495;
// The attributes type is the last byte of the 495-byte area.
constexpr std::size_t kAttributesTypeOffset = 494;

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && kw::EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// A colour stored multiplied by its alpha, as it was before.
BYTE Unpremultiplied(BYTE value, BYTE alpha) {
  // Value 64 at alpha 128 gives 127. A value above its alpha would pass 255 and is capped, and
  // alpha 0 returns the value as it is, since there is nothing to divide by.
  return alpha == 0 ? value : static_cast<BYTE>(std::min(255, value * 255 / alpha));
}

}  // namespace

std::optional<TgaFooter> TgaFooter::Read(IStream* stream) {
  const std::uint64_t size = kw::filter::StreamSize(stream);
  // Keeps the unsigned size - kSize below from wrapping on a short file.
  if (size < TgaHeader::kSize + kSize) return std::nullopt;
  kw::filter::StreamReader in(stream, kSize);
  BYTE bytes[kSize];
  if (FAILED(in.Seek(size - kSize)) || !in.Read(bytes)) return std::nullopt;
  if (std::memcmp(bytes + 8, kFooterSignature, sizeof kFooterSignature) != 0) return std::nullopt;
  TgaFooter footer;
  footer.extensionOffset = kw::LoadU32LE(bytes);
  return footer;
}

std::optional<TgaAttributes> TgaFooter::ReadAttributes(IStream* stream) const {
  const std::uint64_t size = kw::filter::StreamSize(stream);
  // Meant for a footer that Read found in this same stream, so size - kSize cannot wrap. The area
  // must lie between the header and the footer; an offset of 0 therefore counts as no area. The
  // sum is made in 64 bits, so an offset near the 32-bit limit does not wrap past the test.
  if (extensionOffset < TgaHeader::kSize || extensionOffset + std::uint64_t{kExtensionAreaSize} > size - kSize) {
    return std::nullopt;
  }
  kw::filter::StreamReader in(stream, kExtensionAreaSize);
  std::uint16_t areaSize = 0;
  BYTE type = 0;
  // The two size bytes are already read, so 492 more are skipped to reach offset 494. Types above
  // the last enumerator are refused, which keeps the cast below within the known values.
  if (FAILED(in.Seek(extensionOffset)) || !in.ReadU16LE(areaSize) || areaSize < kExtensionAreaSize ||
      !in.Skip(kAttributesTypeOffset - 2) || !in.ReadByte(type) || type > BYTE(TgaAttributes::kPremultipliedAlpha)) {
    return std::nullopt;
  }
  return static_cast<TgaAttributes>(type);
}

// Fills the fields even when it returns false, so they mean something only after true. Type and
// depth are checked separately, not as a pair, and bytes 8 to 11, the image origin, are passed
// over.
bool TgaHeader::Parse(std::span<const BYTE, kSize> b) {
  idLength = b[0];
  colorMapType = b[1];
  imageType = b[2];
  firstEntry = static_cast<std::uint16_t>(b[3] | (b[4] << 8));
  mapLength = static_cast<std::uint16_t>(b[5] | (b[6] << 8));
  entrySize = b[7];
  width = static_cast<std::uint16_t>(b[12] | (b[13] << 8));
  height = static_cast<std::uint16_t>(b[14] | (b[15] << 8));
  pixelDepth = b[16];
  descriptor = b[17];
  constexpr BYTE kTypes[] = {1, 2, 3, 9, 10, 11};
  constexpr BYTE kDepths[] = {8, 15, 16, 24, 32};
  return std::ranges::find(kTypes, imageType) != std::end(kTypes) &&
         std::ranges::find(kDepths, pixelDepth) != std::end(kDepths) && width > 0 && height > 0;
}

HRESULT CKwImportTGA::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, TgaHeader::kSize);
  BYTE bytes[TgaHeader::kSize];
  if (FAILED(in.Seek(0)) || !in.Read(bytes) || !header_.Parse(bytes)) return E_FAIL;
  return S_OK;
}

// TGA has no signature at its start, and Parse accepts many byte patterns, so the name or a footer
// has to vouch for the file. The footer is read only when the name does not settle it.
bool CKwImportTGA::ClaimsFile(IStream* stream, std::u16string_view fileName) {
  return EndsWithIgnoringCase(fileName, u".tga") || TgaFooter::Read(stream).has_value();
}

// Decides whether ReadPixel writes a fourth byte. Without attributes the fourth byte of a 32-bit
// pixel is taken as alpha; attributes of another type turn it off.
bool CKwImportTGA::HasAlpha() const {
  if (header_.GreyWithAlpha()) return true;
  if (header_.pixelDepth != 32) return false;
  return !attributes_ || *attributes_ == TgaAttributes::kAlpha || *attributes_ == TgaAttributes::kPremultipliedAlpha;
}

// Stricter than HasAlpha: the file's attributes must name an alpha type. ReadImage chooses the row
// type by this, so alpha that is merely assumed goes out in rows marked KW_RASTER_RGB.
bool CKwImportTGA::DeclaresAlpha() const {
  return HasAlpha() && attributes_ &&
         (*attributes_ == TgaAttributes::kAlpha || *attributes_ == TgaAttributes::kPremultipliedAlpha);
}

// A lower bound, tested before storage is created. 1000 run-length pixels of 24 bits need at least
// 8 packets of 4 bytes, 32 in all, against 3000 bytes uncoded. A file that passes may still end
// early, which ReadPixel then reports.
bool CKwImportTGA::LongEnough(IStream* stream) const {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return true;  // unknown: found while reading
  const std::uint64_t pixels = std::uint64_t{header_.width} * header_.height;
  const std::uint64_t pixelBytes = header_.PixelBytes();
  // A run packet of one header byte and one value stands for at most 128 pixels.
  const std::uint64_t imageBytes =
      header_.RunLengthCoded() ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
  const std::uint64_t mapBytes =
      header_.colorMapType ? std::uint64_t{header_.mapLength} * ((header_.entrySize + 7u) / 8u) : 0;
  return stat.cbSize.QuadPart >= TgaHeader::kSize + header_.idLength + mapBytes + imageBytes;
}

// Returns false only when the stream ends. Entries of 24 and 32 bits are stored blue first, and a
// fourth byte is read but dropped.
bool CKwImportTGA::ReadMapEntry(kw::filter::StreamReader& in, unsigned entryBytes, Color& color) {
  BYTE value[4] = {};
  switch (header_.entrySize) {
    case 8:
      if (!in.Read(std::span(value).first(1))) return false;
      color = {value[0], value[0], value[0]};
      return true;
    case 15:
    case 16:
      if (!in.Read(std::span(value).first(2))) return false;
      Decode16(value, color.red, color.green, color.blue);
      return true;
    case 24:
    case 32:
      if (!in.Read(std::span(value).first(entryBytes))) return false;
      color = {value[2], value[1], value[0]};
      return true;
    default:  // a size TGA does not define: the entry is passed over and stays black
      return in.Skip(entryBytes);
  }
}

// Leaves the stream at the first pixel, so a map is read through even if the image does not use
// it. Entries below firstEntry stay 0.
HRESULT CKwImportTGA::ReadColorMap(kw::filter::StreamReader& in) {
  const bool eightBit = header_.pixelDepth == 8;
  colorTable_.clear();
  noColors_ = 0;
  if (header_.colorMapType != 0) {
    const LONG entries = LONG{header_.firstEntry} + header_.mapLength;
    // Tables for other depths have one spare zero entry after the last, which noColors_ does not
    // count.
    const LONG tableSize = eightBit ? kTableEntries8Bit : entries + 1;
    colorTable_.assign(tableSize, 0);
    const unsigned entryBytes = (header_.entrySize + 7u) / 8u;
    // With firstEntry 200 and mapLength 100, an 8-bit image keeps entries 200 to 255; the other 44
    // are still read, or the pixels would start in the wrong place.
    for (LONG e = header_.firstEntry; e < entries; ++e) {
      Color color;
      if (!ReadMapEntry(in, entryBytes, color)) return E_FAIL;
      // An 8-bit image's table holds 256 entries; a map reaching past them is cut.
      if (e < tableSize) {
        colorTable_[e] = kw::filter::ColorTableEntry(color.red, color.green, color.blue);
      }
    }
    noColors_ = std::min(entries, tableSize);
  } else if (eightBit) {
    colorTable_.assign(kTableEntries8Bit, 0);
    if (header_.Grey()) {
      // Grey images without a map get a ramp in which each index is its own level.
      for (LONG i = 0; i < kTableEntries8Bit; ++i) {
        const auto level = static_cast<BYTE>(i);
        colorTable_[i] = kw::filter::ColorTableEntry(level, level, level);
      }
      noColors_ = kTableEntries8Bit;
    }
  }
  return S_OK;
}

bool CKwImportTGA::ReadRawValue(kw::filter::StreamReader& in, BYTE* value) {
  return in.Read(std::span(value, header_.PixelBytes()));
}

CKwImportTGA::Color CKwImportTGA::PixelColor(const BYTE* value) const {
  Color color;
  if (header_.GreyWithAlpha()) return {value[0], value[0], value[0], value[1]};
  switch (header_.pixelDepth) {
    case 15:
    case 16:
      // In a colour-mapped image the 16-bit value is an index into the map.
      if (header_.ColorMapped() && header_.colorMapType != 0) {
        const std::size_t index = value[0] | (value[1] << 8);
        // An index past the table leaves the colour at its default.
        if (index < colorTable_.size()) {
          BYTE bgr0[4];
          std::memcpy(bgr0, &colorTable_[index], sizeof bgr0);
          color = {bgr0[2], bgr0[1], bgr0[0]};
        }
      } else {
        Decode16(value, color.red, color.green, color.blue);
      }
      break;
    default:  // 24 and 32 bits: blue, green, red (and alpha or a skipped fourth byte)
      color = {value[2], value[1], value[0], HasAlpha() ? value[3] : BYTE{255}};
      // Colours are divided by alpha here, so the rows carry plain colours beside their alpha.
      if (attributes_ == TgaAttributes::kPremultipliedAlpha) {
        color = {Unpremultiplied(color.red, color.alpha), Unpremultiplied(color.green, color.alpha),
                 Unpremultiplied(color.blue, color.alpha), color.alpha};
      }
      break;
  }
  return color;
}

// Packet state lives in members because a packet may run on from one row into the next. The header
// byte 0x83 stands for four pixels of one value, 0x02 for three values stored one by one.
bool CKwImportTGA::ReadPixel(kw::filter::StreamReader& in, BYTE* out) {
  BYTE raw[4] = {};
  const BYTE* value = raw;
  if (header_.RunLengthCoded()) {
    if (packetLeft_ == 0) {
      BYTE packet = 0;
      if (!in.ReadByte(packet)) return false;
      packetLeft_ = (packet & 0x7Fu) + 1;
      packetIsRun_ = (packet & 0x80) != 0;
      // A run's value is stored once, so it is read with the packet header and kept for all its
      // pixels.
      if (packetIsRun_ && !ReadRawValue(in, packetValue_)) return false;
    }
    --packetLeft_;
    if (packetIsRun_) {
      value = packetValue_;
    } else if (!ReadRawValue(in, raw)) {
      return false;
    }
  } else if (!ReadRawValue(in, raw)) {
    return false;
  }
  if (header_.pixelDepth == 8) {
    // Depth 8 passes the byte on as an index into the colour table.
    out[0] = value[0];
  } else {
    const Color color = PixelColor(value);
    out[0] = color.blue;
    out[1] = color.green;
    out[2] = color.red;
    if (HasAlpha()) out[3] = color.alpha;
  }
  return true;
}

// Takes rows 0 to height - 1 in stored order. Two-way interleaving stores the even rows first:
// with height 5, stored rows 0 to 4 go to 0, 2, 4, 1, 3. Files that start at the bottom are then
// mirrored, so stored row 0 goes to 4.
LONG CKwImportTGA::DestinationRow(LONG stored) const {
  const LONG height = header_.height;
  LONG row = stored;
  if (header_.TwoWayInterleaved()) {
    const LONG evenRows = (height + 1) / 2;
    row = 2 * stored < height ? 2 * stored : 2 * (stored - evenRows) + 1;
  }
  return header_.TopRowFirst() ? row : height - 1 - row;
}

HRESULT CKwImportTGA::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  // Read first: the reader below takes the stream from its start on.
  const std::optional<TgaFooter> footer = TgaFooter::Read(stream);
  attributes_ = footer ? footer->ReadAttributes(stream) : std::nullopt;
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  BYTE bytes[TgaHeader::kSize];
  if (FAILED(in.Seek(0)) || !in.Read(bytes) || !header_.Parse(bytes)) {
    return Fail(E_FAIL, "The TGA header cannot be read again");
  }
  // Needs attributes_ and header_ as set above, since the output depth has to agree with what
  // ReadPixel writes.
  const LONG bits = OutputBits();
  const std::string_view compression = header_.RunLengthCoded() ? "RLE" : "None";
  if (HRESULT hr = kw::filter::PutAttribute(page, "Compression", kw::Variant(compression), 2); FAILED(hr)) {
    return hr;
  }
  if (!LongEnough(stream)) return Fail(E_FAIL, "The TGA file is shorter than its image");

  std::vector<BYTE> row(kw::filter::RasterRowBytes(header_.width, bits));
  // The map has to be read before CreateStorage, which is given the colour table and its count.
  if (!in.Skip(header_.idLength) || FAILED(ReadColorMap(in))) {
    return Fail(E_FAIL, "The TGA file ends in its colour map");
  }
  if (FAILED(output.CreateStorage(header_.width, header_.height, bits, 0, 0, compression, noColors_,
                                  colorTable_.empty() ? nullptr : colorTable_.data()))) {
    return Fail(E_FAIL, "The engine refused the TGA image's raster storage");
  }

  // Clears what an earlier load may have left, so that the first pixel starts a new packet.
  packetLeft_ = 0;
  // Has to equal the bytes ReadPixel writes per pixel: one at depth 8, four with HasAlpha,
  // otherwise three.
  const std::size_t outBytes = bits / 8;
  const KW_RASTER_TYPE type = DeclaresAlpha() ? KW_RASTER_RGBA : KW_RASTER_RGB;
  for (LONG stored = 0; stored < header_.height; ++stored) {
    // Asked before the row is read; a stop returns S_OK and keeps the rows added so far.
    if (!output.Progress(stored, header_.height)) return S_OK;
    for (std::size_t x = 0; x < header_.width; ++x) {
      // Right-to-left files store a row's last column first.
      const std::size_t column = header_.RightColumnFirst() ? header_.width - 1 - x : x;
      if (!ReadPixel(in, row.data() + column * outBytes)) {
        return Fail(E_FAIL, "The TGA file ends before its last row");
      }
    }
    // The row buffer is filled anew for each stored row, and a refused row ends the load.
    if (HRESULT hr = output.AddRow(type, DestinationRow(stored), row); FAILED(hr)) {
      return hr;
    }
  }
  return S_OK;
}
