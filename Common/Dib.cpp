/*
 * Takes packed DIBs apart, checks that their parts fit, and turns them into palettes and device
 * bitmaps and back. CheckDib is the base: it bounds the header and colour table,
 * CheckUncompressedDib adds the pixel rows, and the conversions from a DIB start from one of the
 * two. The size of the colour table comes from DibColorCount throughout, so the reading and
 * writing sides agree on where the pixels begin. Conversions that need a device go through a
 * DisplayContext, which holds the palette selected meanwhile.
 */
#include "Common/Dib.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kw {
namespace {

// Copies the header out, as the block may not be aligned for it. The caller must have at least
// sizeof(BITMAPINFOHEADER) bytes there.
BITMAPINFOHEADER HeaderOf(const void* dib) {
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  return header;
}

HPALETTE CreatePaletteFrom(const std::vector<PALETTEENTRY>& entries) {
  // LOGPALETTE ends in a variable array, so it is built as raw bytes: two entries take 4 + 8 = 12.
  // The count is a WORD, which limits the entries to 65535.
  std::vector<BYTE> record(offsetof(LOGPALETTE, palPalEntry) + entries.size() * sizeof(PALETTEENTRY));
  const WORD version = 0x300;
  const WORD count = WORD(entries.size());
  std::memcpy(record.data(), &version, sizeof version);
  std::memcpy(record.data() + sizeof version, &count, sizeof count);
  std::memcpy(record.data() + offsetof(LOGPALETTE, palPalEntry), entries.data(), entries.size() * sizeof(PALETTEENTRY));
  return CreatePalette(reinterpret_cast<const LOGPALETTE*>(record.data()));
}

// The display context, with a palette selected and realised for its lifetime.
class DisplayContext {
 public:
  explicit DisplayContext(HPALETTE palette) : dc_(CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {
    if (dc_ && palette) {
      previous_ = SelectPalette(dc_, palette, 0);
      RealizePalette(dc_);
    }
  }
  ~DisplayContext() {
    // The former palette goes back before the context is deleted, so the caller's palette is no
    // longer selected anywhere here and can be deleted by its owner.
    if (previous_) SelectPalette(dc_, previous_, 0);
    if (dc_) DeleteDC(dc_);
  }
  // A copy would delete the same context twice.
  DisplayContext(const DisplayContext&) = delete;
  DisplayContext& operator=(const DisplayContext&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
  HPALETTE previous_ = nullptr;
};

// Rounds up to a depth with a known table: 2 becomes 4 and 5 becomes 8, while 16 and 32 both
// become 24.
WORD RoundedDepth(int bits) { return bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24; }

}  // namespace

WORD DibColorCount(const BITMAPINFOHEADER& header) {
  if (header.biClrUsed != 0) return WORD(header.biClrUsed);
  switch (header.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// At most 65535 x 4 bytes, so the product fits a DWORD.
DWORD DibPaletteSize(const BITMAPINFOHEADER& header) { return DWORD{DibColorCount(header)} * 4; }

const BYTE* DibBits(const void* dib) {
  const BITMAPINFOHEADER header = HeaderOf(dib);
  // For an 8-bit DIB with a 40-byte header and a full table the pixels start at 40 + 1024 = 1064.
  return static_cast<const BYTE*>(dib) + header.biSize + DibPaletteSize(header);
}

BYTE* DibBits(void* dib) { return const_cast<BYTE*>(DibBits(static_cast<const void*>(dib))); }

// The returned spans point into `dib`, which must outlive them. `bits` may be empty or too short
// for the image; CheckUncompressedDib tests that.
std::optional<DibParts> CheckDib(std::span<const BYTE> dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  const BITMAPINFOHEADER header = HeaderOf(dib.data());
  // Must come before the table check, whose subtraction would wrap round if biSize were larger
  // than the block.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > dib.size()) return std::nullopt;
  const std::size_t tableBytes = DibPaletteSize(header);
  if (tableBytes > dib.size() - header.biSize) return std::nullopt;
  const BYTE* table = dib.data() + header.biSize;
  return DibParts{header, std::span<const RGBQUAD>(reinterpret_cast<const RGBQUAD*>(table), tableBytes / 4),
                  dib.subspan(header.biSize + tableBytes)};
}

std::optional<std::size_t> DibImageSize(const BITMAPINFOHEADER& header) {
  // Size by rows holds for uncompressed pixels, so run-length and other formats stop here.
  if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) return std::nullopt;
  const std::optional<DibGeometry> geometry = MeasureDib(header);
  if (!geometry) return std::nullopt;
  return geometry->imageSize;
}

std::optional<DibParts> CheckUncompressedDib(std::span<const BYTE> dib) {
  std::optional<DibParts> parts = CheckDib(dib);
  if (!parts || parts->header.biCompression != BI_RGB) return std::nullopt;
  const std::optional<std::size_t> imageSize = DibImageSize(parts->header);
  if (!imageSize || parts->bits.size() < *imageSize) return std::nullopt;
  // Drops anything after the last row.
  parts->bits = parts->bits.first(*imageSize);
  return parts;
}

HPALETTE MakeDibPalette(std::span<const BYTE> dib) {
  const auto parts = CheckDib(dib);
  if (!parts) return nullptr;
  std::vector<PALETTEENTRY> entries;
  // A colour table is used at any depth, including 24 bits. The fields go over by name because
  // RGBQUAD starts with blue and PALETTEENTRY with red.
  if (!parts->colors.empty()) {
    for (const RGBQUAD& c : parts->colors) entries.push_back(PALETTEENTRY{c.rgbRed, c.rgbGreen, c.rgbBlue, 0});
  } else if (parts->header.biBitCount == 24) {
    // Entry 77, for example, is red 5 x 32 = 160, green 1 x 32 = 32 and blue 1 x 64 = 64.
    for (int i = 0; i < 256; ++i)
      entries.push_back(PALETTEENTRY{BYTE(32 * (i % 8)), BYTE(32 * (i / 8 % 8)), BYTE(64 * (i / 64)), 0});
  } else {
    return nullptr;
  }
  // The caller owns the palette and deletes it.
  return CreatePaletteFrom(entries);
}

HBITMAP DibToBitmap(std::span<const BYTE> dib, HPALETTE palette) {
  const auto parts = CheckUncompressedDib(dib);
  if (!parts) return nullptr;

  // A plain 40-byte header followed by exactly the colours that were checked.
  BITMAPINFOHEADER header = parts->header;
  // The source header may be a longer kind; GDI looks for the colours biSize bytes in, and here
  // they follow directly after 40.
  header.biSize = sizeof header;
  const std::size_t full = header.biBitCount <= 8 ? std::size_t{1} << header.biBitCount : 0;
  // Cuts a table longer than the depth can index: a 4-bit DIB that claims 300 colours keeps 16,
  // one with 5 keeps 5.
  const std::size_t colorCount = std::min(parts->colors.size(), full);
  // Indexed pixels without colours cannot be shown, as with 2 bits per pixel and biClrUsed 0.
  if (full != 0 && colorCount == 0) return nullptr;
  // GDI reads this many entries from `info`, so it has to match what is copied there, and be set
  // before the header is.
  if (full != 0) header.biClrUsed = DWORD(colorCount);
  std::vector<BYTE> info(sizeof header + colorCount * sizeof(RGBQUAD));
  std::memcpy(info.data(), &header, sizeof header);
  if (colorCount != 0) std::memcpy(info.data() + sizeof header, parts->colors.data(), colorCount * sizeof(RGBQUAD));

  const DisplayContext display(palette);
  return CreateDIBitmap(display.get(), &header, CBM_INIT, parts->bits.data(),
                        reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
}

std::vector<BYTE> BitmapToDib(HBITMAP bitmap, HPALETTE palette, DWORD compression, WORD bitCount) {
  BITMAP description{};
  if (!bitmap || GetObject(bitmap, sizeof description, &description) == 0) return {};
  if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));

  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = description.bmWidth;
  header.biHeight = description.bmHeight;
  header.biPlanes = 1;
  header.biBitCount = RoundedDepth(bitCount != 0 ? bitCount : description.bmPlanes * description.bmBitsPixel);
  header.biCompression = compression;
  const std::size_t tableBytes = DibPaletteSize(header);
  std::vector<BYTE> dib(sizeof header + tableBytes);
  std::memcpy(dib.data(), &header, sizeof header);

  const DisplayContext display(palette);
  // The first pass has no pixel buffer, so GetDIBits completes the header, biSizeImage included,
  // in the block itself; it is then copied back.
  GetDIBits(display.get(), bitmap, 0, UINT(header.biHeight), nullptr, reinterpret_cast<BITMAPINFO*>(dib.data()),
            DIB_RGB_COLORS);
  std::memcpy(&header, dib.data(), sizeof header);
  std::uint64_t imageSize = header.biSizeImage;
  // A driver may leave the size at 0; it is then worked out from the rows.
  if (imageSize == 0) {
    imageSize = DibRowBytes(std::uint64_t(header.biWidth), header.biBitCount) * std::uint64_t(header.biHeight);
    if (compression != BI_RGB) imageSize = imageSize * 3 / 2;
  }
  // Compared while still 64 bits wide, before the size is narrowed for the allocation.
  if (imageSize > kMaxImageBytes) return {};
  std::vector<BYTE> packed(dib.size() + std::size_t(imageSize));
  std::memcpy(packed.data(), dib.data(), dib.size());
  // The second pass writes the colour table in place and the pixels right after it; no rows copied
  // means failure.
  if (GetDIBits(display.get(), bitmap, 0, UINT(header.biHeight), packed.data() + dib.size(),
                reinterpret_cast<BITMAPINFO*>(packed.data()), DIB_RGB_COLORS) == 0)
    return {};
  return packed;
}

// One plane of 16 bits counts as high colour; 8 bits, or four planes of 1 bit, do not.
bool IsHighColorDevice(HDC hdc) { return GetDeviceCaps(hdc, BITSPIXEL) * GetDeviceCaps(hdc, PLANES) > 8; }

COLORREF ContrastColor(COLORREF background, COLORREF wanted) {
  const int difference = std::abs(GetRValue(wanted) - GetRValue(background)) +
                         std::abs(GetGValue(wanted) - GetGValue(background)) +
                         std::abs(GetBValue(wanted) - GetBValue(background));
  // On white, 0xFAFAFA differs by 5 + 5 + 5 = 15 and black is returned; a sum of exactly 30 keeps
  // `wanted`. The mask clears the top byte that the inversion sets.
  return difference >= 30 ? wanted : ~background & 0xFFFFFF;
}

int PointsToPixels(int points, int dotsPerInch) {
  // The ratio is cut to a whole number before multiplying: 12 points give 12 pixels at 96 dots per
  // inch and 24 at 144, and anything below 72 gives 0. The product is 64 bits wide, so it can be
  // clamped to int afterwards.
  const long long pixels = (long long)points * (long long)(dotsPerInch / 72.0);
  return int(std::clamp<long long>(pixels, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace kw
