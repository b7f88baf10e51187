// The parts of the Windows graphics device interface that the system uses: device contexts,
// bitmaps, palettes, pens and brushes, filling and stretching, all over memory bitmaps (there is no
// screen), with the DIB structures of Platform/Image/Dib.h. Names and results are the Windows ones;
// every function checks its handles and sizes and fails with the Windows failure value.
//
// Handles are small integers behind opaque pointer types; their values always fit in 31 bits, so a
// handle survives a round trip through a 32-bit integer. They may be used from any thread, but one
// device context and the bitmap selected into it belong to one thread at a time, as on Windows.
//
// The "display" is a 32-bit device of 1920 x 1080 pixels at 96 dots per inch that shows nothing.
// Colours reaching a 4- or 8-bit bitmap become the nearest entry of its colour table; colours
// reaching a 1-bit bitmap become its lighter entry when their luminance is at least one half, else
// its darker entry. Drawing stores 0 in the fourth byte of 32-bit pixels.
#pragma once

#include "Platform/Com/Types.h"
#include "Platform/Image/Dib.h"

#include <cstddef>
#include <cstdint>

using HANDLE = void*;
using COLORREF = DWORD;

struct HDC__;
struct HBITMAP__;
struct HPALETTE__;
struct HPEN__;
struct HBRUSH__;
using HDC = HDC__*;
using HBITMAP = HBITMAP__*;
using HPALETTE = HPALETTE__*;
using HPEN = HPEN__*;
using HBRUSH = HBRUSH__*;
using HGDIOBJ = void*;

// Device modes are never read; callers pass null.
struct _devicemodeA;
struct _devicemodeW;
using DEVMODEA = _devicemodeA;
using DEVMODEW = _devicemodeW;

// ---- Structures (packed little-endian, as stored in memory blocks) ----

#pragma pack(push, 1)
struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};

struct LOGPALETTE {
  WORD palVersion;
  WORD palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
#pragma pack(pop)

// In-memory descriptions filled by GetObject.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;  // the pixels of a DIB section; null for device bitmaps
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

static_assert(sizeof(PALETTEENTRY) == 4);
static_assert(sizeof(LOGPALETTE) == 8);
static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(SIZE) == 8);

// ---- Colours ----

constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue) {
  return DWORD{red} | (DWORD{green} << 8) | (DWORD{blue} << 16);
}
constexpr BYTE GetRValue(COLORREF color) { return static_cast<BYTE>(color); }
constexpr BYTE GetGValue(COLORREF color) { return static_cast<BYTE>(color >> 8); }
constexpr BYTE GetBValue(COLORREF color) { return static_cast<BYTE>(color >> 16); }

// ---- Constants ----

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;  // not supported: calls given it fail

constexpr DWORD CBM_INIT = 4;

constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int SIZEPALETTE = 104;
constexpr int COLORRES = 108;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_PALETTE = 15;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int STRETCH_ORSCANS = WHITEONBLACK;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int STRETCH_HALFTONE = HALFTONE;

constexpr DWORD SRCCOPY = 0x00CC0020;  // the only raster operation supported

constexpr DWORD GDI_ERROR = 0xFFFFFFFF;
inline const HGDIOBJ HGDI_ERROR = reinterpret_cast<HGDIOBJ>(~std::uintptr_t{0});

// ---- Device contexts ----

// A memory device context compatible with `hdc` (null: the display). It starts with a 1 x 1
// monochrome stock bitmap selected, which nothing draws into.
HDC CreateCompatibleDC(HDC hdc);
// Only the driver "DISPLAY" (any case) is known; it gives a display context, which draws nothing.
HDC CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const DEVMODEW* initData);
HDC CreateDCA(const char* driver, const char* device, const char* port, const DEVMODEA* initData);
BOOL DeleteDC(HDC hdc);
// The display's values for every context: BITSPIXEL 32, PLANES 1, HORZRES 1920, VERTRES 1080,
// LOGPIXELSX/Y 96 ...; 0 for an unknown index or handle.
int GetDeviceCaps(HDC hdc, int index);

// ---- Objects ----

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Stock objects are never deleted; a bitmap selected into a context is not deleted (FALSE).
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
// Fills a BITMAP (any bitmap), a DIBSECTION (DIB sections, when `size` allows) or a WORD entry count
// (palettes). With a null buffer, gives the size it would fill. 0 on failure.
int GetObject(HGDIOBJ object, int size, void* buffer);

HPEN CreatePen(int style, int width, COLORREF color);  // PS_SOLID, PS_INSIDEFRAME or PS_NULL
HBRUSH CreateSolidBrush(COLORREF color);

// ---- Bitmaps ----

// A DIB section of 1, 4, 8, 16 (5-5-5), 24 or 32 bits per pixel, BI_RGB, bottom-up or top-down;
// its pixels (zeroed) are laid out as the DIB describes, rows padded to 4 bytes. Header sizes 40,
// 108 and 124 are accepted; the colour table follows the header. Sections over file mappings and
// DIB_PAL_COLORS are not supported.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// Device bitmaps: 1 bit per pixel (monochrome) or 32 (the display's format), rows top-down and
// padded to 2 bytes. A width or height of 0 gives the 1 x 1 monochrome stock bitmap.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// A device bitmap in the format of `hdc` (monochrome for a memory context that holds a monochrome
// bitmap, otherwise 32-bit), initialised from the DIB when `init` has CBM_INIT.
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage);
// Copies a bitmap's rows in the format `info` asks for (BI_RGB, 1 to 32 bits; scan lines counted
// from the bottom for bottom-up requests). With null `bits`, completes `info` only (biBitCount 0:
// the bitmap's own format). The colour table written for 8 bits or fewer is the bitmap's own when
// it is a DIB section of that depth, else the palette selected into `hdc` (black and white for
// 1 bit, the 16 standard colours for 4 and the default halftone table for 8 with the default
// palette). Returns the number of scan lines copied (non-zero when only `info` was completed), 0 on
// failure.
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT usage);
// Copies the bitmap's rows top row first, each BITMAP::bmWidthBytes long; returns the bytes copied.
LONG GetBitmapBits(HBITMAP bitmap, LONG size, void* bits);

// ---- Palettes ----

HPALETTE CreatePalette(const LOGPALETTE* palette);  // version 0x300, 1 to 1024 entries
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground);
UINT RealizePalette(HDC hdc);  // the display has no system palette: 0, or GDI_ERROR
// With null `entries`, the palette's entry count.
UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries);
// The colour table of the DIB section selected into `hdc` (1, 4 or 8 bits); the entries changed.
UINT SetDIBColorTable(HDC hdc, UINT start, UINT count, const RGBQUAD* colors);
UINT GetDIBColorTable(HDC hdc, UINT start, UINT count, RGBQUAD* colors);

// ---- Drawing ----

// Fills with the selected brush and frames with the selected pen; right and bottom edges excluded.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);

int SetStretchBltMode(HDC hdc, int mode);  // the previous mode, 0 on failure
int GetStretchBltMode(HDC hdc);
// Negative extents mirror. COLORONCOLOR takes the nearest source pixel, HALFTONE averages the source
// pixels under each destination pixel, BLACKONWHITE / WHITEONBLACK combine them with AND / OR.
// StretchDIBits measures the source rectangle of a bottom-up DIB from its bottom row and returns the
// source scan lines used (0 on failure).
int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
BOOL StretchBlt(HDC dest, int xDest, int yDest, int destWidth, int destHeight, HDC src, int xSrc, int ySrc,
                int srcWidth, int srcHeight, DWORD rop);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
