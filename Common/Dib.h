// Packed device-independent bitmaps (header, colour table, pixels in one block), palettes for them,
// and conversion between packed DIBs and GDI bitmaps.
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kw {

// Colour-table entries: biClrUsed (its low 16 bits) when not 0, else 2, 16 or 256 for 1, 4 or 8
// bits per pixel, else 0.
WORD DibColorCount(const BITMAPINFOHEADER& header);
// Bytes of the colour table: DibColorCount x 4.
DWORD DibPaletteSize(const BITMAPINFOHEADER& header);
// The first pixel byte of a packed DIB: its start + biSize + DibPaletteSize. Trusts the header:
// DIBs from outside go through CheckDib first.
const BYTE* DibBits(const void* dib);
BYTE* DibBits(void* dib);

struct DibParts {
  BITMAPINFOHEADER header;
  std::span<const RGBQUAD> colors;  // DibColorCount entries
  std::span<const BYTE> bits;       // everything after the colour table
};
// The parts of the packed DIB in `dib`, or nothing when its header (biSize at least 40) or its
// colour table does not fit in it.
std::optional<DibParts> CheckDib(std::span<const BYTE> dib);
// Bytes of the pixel rows of an uncompressed DIB (BI_RGB or BI_BITFIELDS, 1 to 32 bits, rows padded
// to 4 bytes), or nothing for any other header or beyond 2 GB.
std::optional<std::size_t> DibImageSize(const BITMAPINFOHEADER& header);
// The parts of a BI_RGB packed DIB whose header, colour table and pixel rows (DibImageSize) all lie
// in `dib`, `bits` holding exactly the rows; nothing otherwise.
std::optional<DibParts> CheckUncompressedDib(std::span<const BYTE> dib);

// A palette for showing the DIB: its colour table, or for 24-bit DIBs without one a fixed 256-entry
// palette (red 32 x (i mod 8), green 32 x (i / 8 mod 8), blue 64 x (i / 64)); null for other DIBs
// and for a header or colour table that does not fit in `dib`.
HPALETTE MakeDibPalette(std::span<const BYTE> dib);

// A device bitmap in the display's format made from an uncompressed packed DIB, with the palette
// (may be null) realised in the display context while it is made; null for a DIB that does not fit
// in `dib`.
HBITMAP DibToBitmap(std::span<const BYTE> dib, HPALETTE palette);

// The bitmap as a packed DIB of `bitCount` bits (0: the bitmap's own) rounded up to 1, 4, 8 or 24,
// mapped through the palette (null: the default palette); empty on failure. Only BI_RGB
// (`compression` 0) can be produced.
std::vector<BYTE> BitmapToDib(HBITMAP bitmap, HPALETTE palette, DWORD compression, WORD bitCount);

// True when the device has more than 8 bits per pixel over all its planes.
bool IsHighColorDevice(HDC hdc);

// `wanted` when its red, green and blue differ from the background's by at least 30 in sum;
// otherwise the background's inverse.
COLORREF ContrastColor(COLORREF background, COLORREF wanted);

// Points x the whole part of dotsPerInch / 72.
int PointsToPixels(int points, int dotsPerInch);

}  // namespace kw
