/*
 * Holds an image as rows in DIB layout, top row first, in memory or in a temporary file. Allocate
 * sets up pixels, palette and depth for both Create, whose rows then arrive through PutRow, and
 * CreateFromDib, which copies a whole DIB. PutRow stores plain rows as they come and unpacks run
 * lists and RLE, without converting between depths. Pixel, Value and HasAlpha read the result
 * back, and the palette's size guarantees that a stored index has an entry.
 */
#include "Engine/RasterStorage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Common/Dib.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/TempFile.h"

namespace kw::engine {

namespace {

constexpr Rgb kWhite = 0xFFFFFF;
constexpr Rgb kBlack = 0x000000;

bool ValidDepth(LONG bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Sets bits [start, end) of a 1-bit row, most significant bit first.
void SetBits(std::uint8_t* row, long long start, long long end) {
  for (long long x = start; x < end;) {
    // A whole byte is set at once when x is on a byte boundary and 8 pixels remain; otherwise a
    // single bit is added and its neighbours kept. From 3 to 17 this sets bits 3 to 7, all of byte
    // 1, then bit 16.
    if ((x & 7) == 0 && end - x >= 8) {
      row[x >> 3] = 0xFF;
      x += 8;
    } else {
      row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      ++x;
    }
  }
}

void PutIndex8(std::uint8_t* row, int x, std::uint8_t value) { row[x] = value; }

}  // namespace

HRESULT RasterStorage::Create(LONG width, LONG height, LONG bitsPerPixel, std::span<const std::uint32_t> colorTable,
                              Keeping keeping) {
  // Asks for cleared memory because a filter may leave rows out. They then read as index 0, which
  // is white in the default 1-bit palette.
  return Allocate(width, height, bitsPerPixel, colorTable, keeping, true);
}

HRESULT RasterStorage::Allocate(LONG width, LONG height, LONG bitsPerPixel, std::span<const std::uint32_t> colorTable,
                                Keeping keeping, bool cleared) {
  if (width <= 0 || height <= 0 || !ValidDepth(bitsPerPixel)) return E_INVALIDARG;
  // DIB rows are padded to 4 bytes: 10 pixels of 24 bits take 30 bytes and get a stride of 32.
  const std::uint64_t stride = DibRowBytes(width, bitsPerPixel);
  const std::uint64_t bytes = stride * std::uint64_t(height);
  if (bytes > kMaxBytes) return E_OUTOFMEMORY;
  try {
    std::unique_ptr<std::uint8_t[]> pixels;
    FileBackedMemory filePixels;
    if (keeping == Keeping::InTemporaryFile) {
      Result<FileBackedMemory> made = FileBackedMemory::Create(std::size_t(bytes), TempFolder());
      if (!made) return E_OUTOFMEMORY;
      filePixels = std::move(*made);
    } else {
      pixels = cleared ? std::make_unique<std::uint8_t[]>(std::size_t(bytes))
                       : std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(bytes));
    }
    std::vector<Rgb> palette;
    if (bitsPerPixel <= 8) {
      const std::size_t entries = std::size_t(1) << bitsPerPixel;
      palette.resize(entries);
      for (std::size_t i = 0; i < entries; ++i) {
        // One bit defaults to white for 0 and black for 1; other depths get a grey ramp from black
        // to white. Entry 5 of 16 is 5 * 255 / 15 = 85, hence 0x555555.
        palette[i] = bitsPerPixel == 1 ? (i == 0 ? kWhite : kBlack) : Rgb(i * 255 / (entries - 1)) * 0x010101u;
      }
      const std::size_t given = std::min(entries, colorTable.size());
      // A short table replaces only the first entries and leaves the defaults after it. The top
      // byte is cut off so that colours compare equal by their 24 bits.
      for (std::size_t i = 0; i < given; ++i) palette[i] = colorTable[i] & 0xFFFFFF;
    }
    // The members change only after every allocation has succeeded, so a failure leaves the former
    // image whole. Both holders are assigned, which lets go of the one used before.
    pixels_ = std::move(pixels);
    filePixels_ = std::move(filePixels);
    palette_ = std::move(palette);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  stride_ = std::size_t(stride);
  alphaGiven_ = false;
  // Judged by the final colours, so a table that spells out white and black counts as the default
  // too.
  defaultBilevel_ = bitsPerPixel == 1 && palette_[0] == kWhite && palette_[1] == kBlack;
  return S_OK;
}

HRESULT RasterStorage::CreateFromDib(std::span<const std::uint8_t> dib, LONG* dpiX, LONG* dpiY, Keeping keeping) {
  const std::optional<DibParts> parts = CheckUncompressedDib(dib);
  if (!parts || parts->header.biPlanes > 1) return E_INVALIDARG;
  const BITMAPINFOHEADER& header = parts->header;
  // A negative height marks a top-down DIB; the storage needs the plain row count.
  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  std::vector<std::uint32_t> table(parts->colors.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const RGBQUAD& q = parts->colors[i];
    table[i] = MakeRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  // Filled separately and moved in at the end, so a DIB that is refused leaves this object
  // untouched.
  RasterStorage storage;
  // Every row is copied whole below, its padding included.
  HRESULT hr = storage.Allocate(header.biWidth, height, header.biBitCount, table, keeping, false);
  if (FAILED(hr)) return hr;
  const std::size_t stride = storage.Stride();
  // Checked before the copy, which reads a full stride for every row.
  if (stride * std::size_t(height) > parts->bits.size()) return E_INVALIDARG;
  for (LONG y = 0; y < height; ++y) {
    // In a bottom-up DIB of 3 rows, storage row 0 comes from source row 2.
    const LONG source = header.biHeight < 0 ? y : height - 1 - y;
    std::memcpy(storage.Row(y), parts->bits.data() + std::size_t(source) * stride, stride);
  }
  storage.ReleaseResident();
  *this = std::move(storage);
  // Pixels per metre to dots per inch, rounded: 2835 * 0.0254 is 72.009 and gives 72. Zero means
  // that no resolution is given.
  if (dpiX != nullptr) *dpiX = header.biXPelsPerMeter > 0 ? LONG(header.biXPelsPerMeter * 0.0254 + 0.5) : 0;
  if (dpiY != nullptr) *dpiY = header.biYPelsPerMeter > 0 ? LONG(header.biYPelsPerMeter * 0.0254 + 0.5) : 0;
  return S_OK;
}

HRESULT RasterStorage::PutRow(KW_RASTER_TYPE type, long long y, std::span<const std::uint8_t> data) {
  if (Empty()) return E_UNEXPECTED;
  const bool oneBit = bitsPerPixel_ == 1;
  // The type is checked against the depth before the row number, so an unsuitable type fails even
  // for a row outside the image.
  switch (type) {
    case KW_RASTER_BW:
    case KW_RASTER_RGB:
    case KW_RASTER_RGBA:
    case KW_RASTER_INDEX_2:
    case KW_RASTER_INDEX_4:
    case KW_RASTER_INDEX_8: break;
    case KW_RASTER_WB:
    case KW_RASTER_RLC_16:
    case KW_RASTER_RLC_32:
      if (!oneBit) return E_INVALIDARG;
      break;
    case KW_RASTER_RLE_8:
      if (bitsPerPixel_ != 8) return E_INVALIDARG;
      break;
    default: return E_INVALIDARG;
  }
  if (y < 0 || y >= height_) return S_OK;
  // Records that the fourth byte was meant as alpha, so an image whose alpha is zero throughout
  // counts as transparent rather than as having none.
  if (type == KW_RASTER_RGBA && bitsPerPixel_ == 32) alphaGiven_ = true;
  std::uint8_t* row = Row(int(y));
  // A longer row is cut at the stride; a shorter one leaves the rest of the stored row as it was.
  const std::size_t copied = std::min(data.size(), stride_);
  switch (type) {
    case KW_RASTER_WB:
      // The bits are inverted to give both 1-bit types the same polarity in the storage.
      for (std::size_t i = 0; i < copied; ++i) row[i] = std::uint8_t(~data[i]);
      break;
    case KW_RASTER_RLC_16:
    case KW_RASTER_RLC_32: PutRunList(row, data, type == KW_RASTER_RLC_32); break;
    case KW_RASTER_RLE_8: PutRle8(row, data); break;
    default:
      if (copied > 0) std::memcpy(row, data.data(), copied);
      break;
  }
  return S_OK;
}

void RasterStorage::PutRunList(std::uint8_t* row, std::span<const std::uint8_t> data, bool wide) {
  // Runs only set bits, so whatever the row held before has to go first.
  std::memset(row, 0, stride_);
  const std::size_t size = wide ? 4 : 2;
  auto read = [&](std::size_t at) -> long long {
    if (wide) {
      std::int32_t v;
      std::memcpy(&v, data.data() + at, 4);
      return v;
    }
    std::uint16_t v;
    std::memcpy(&v, data.data() + at, 2);
    // The 16-bit end mark becomes -1, so both widths share the tests below.
    return v == 0xFFFF ? -1 : v;
  };
  for (std::size_t at = 0; at + size <= data.size(); at += 2 * size) {
    const long long start = read(at);
    if (start == -1) break;
    if (at + 2 * size > data.size()) break;
    const long long end = read(at + size);
    if (end == -1) break;
    // A run covers start up to but not including end. At width 100, a run from 90 to 120 sets
    // pixels 90 to 99, and one whose end is not past its start sets nothing.
    const long long from = std::clamp<long long>(start, 0, width_);
    const long long to = std::clamp<long long>(end, 0, width_);
    if (from < to) SetBits(row, from, to);
  }
}

// Unpacks one RLE row; pixels it does not reach keep their old values. The bytes 3 7, 0 3 1 2 9 0,
// 0 0 give 7 7 7 1 2 9: a run of three, an absolute run with one padding byte, then the end.
void RasterStorage::PutRle8(std::uint8_t* row, std::span<const std::uint8_t> data) {
  int x = 0;
  std::size_t at = 0;
  while (at + 2 <= data.size()) {
    const std::uint8_t count = data[at];
    const std::uint8_t value = data[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count && x < width_; ++i) PutIndex8(row, x++, value);
      continue;
    }
    if (value == 0 || value == 1) return;  // end of line, end of bitmap
    if (value == 2) {                      // delta: right by dx; a move down ends the row
      if (at + 2 > data.size() || data[at + 1] != 0) return;
      // May go past the width; the tests on x then skip every later write.
      x += data[at];
      at += 2;
      continue;
    }
    for (int i = 0; i < value && at < data.size(); ++i, ++at) {  // an absolute run
      // Data beyond the width is still read past, so that the next code is found at the right
      // place.
      if (x < width_) PutIndex8(row, x++, data[at]);
    }
    if (value & 1) ++at;  // runs are padded to 16 bits
  }
}

std::uint32_t RasterStorage::Value(int x, int y) const {
  const std::uint32_t value = DibPixelValue(Row(y), std::size_t(x), bitsPerPixel_);
  // The top byte is alpha, not colour, and is read separately.
  return bitsPerPixel_ == 32 ? value & 0xFFFFFF : value;
}

bool RasterStorage::HasAlpha() const {
  if (bitsPerPixel_ != 32) return false;
  if (alphaGiven_) return true;
  // Without RGBA rows, a single nonzero fourth byte makes the image count as having alpha. An
  // image with none is walked to its last pixel, so callers should ask once.
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row = Row(y);
    for (int x = 0; x < width_; ++x) {
      if (row[std::size_t(x) * 4 + 3] != 0) return true;
    }
  }
  return false;
}

Rgb RasterStorage::Pixel(int x, int y) const {
  const std::uint32_t value = Value(x, y);
  if (bitsPerPixel_ <= 8) return palette_[value];
  if (bitsPerPixel_ == 16) {
    // Widens 5 bits to 8 by repeating the top bits at the bottom, so 31 becomes 248 + 7 = 255 and
    // 16 becomes 128 + 4 = 132. A plain shift would leave white at 248.
    auto expand = [](std::uint32_t five) { return (five << 3) | (five >> 2); };
    return (expand((value >> 10) & 31) << 16) | (expand((value >> 5) & 31) << 8) | expand(value & 31);
  }
  return value & 0xFFFFFF;
}

}  // namespace kw::engine
