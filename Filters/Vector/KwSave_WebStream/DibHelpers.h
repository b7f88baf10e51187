// Pictures of the web streams: packed DIBs (header, colour table, rows bottom-up, each padded to
// 4 bytes) made, scaled and turned, and written as PNG.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "Platform/Gdi/Gdi.h"

namespace kw::websave {

using PackedDib = std::vector<BYTE>;  // empty: no picture

// The header of a DIB the helpers accept: a BITMAPINFOHEADER of at least 40 bytes, uncompressed,
// 1, 4, 8, 16 (5-5-5), 24 or 32 bits per pixel, width above 0, height not 0 (negative: rows
// top-down), with its colour table and every row inside `dib`. Null otherwise.
const BITMAPINFOHEADER* CheckedDibHeader(std::span<const BYTE> dib);

// A zero-filled DIB: black colour table of 2^bits entries for 8 bits or fewer, 2953 pixels per
// metre. Empty for sizes that are not positive or too large.
PackedDib AllocDib(LONG width, LONG height, WORD bitsPerPixel);

// The picture scaled to width x height, same depth and colour table (nearest pixel below 24 bits,
// averaged from 24 bits). Empty for a DIB CheckedDibHeader refuses or a failing GDI call.
PackedDib StretchDib(std::span<const BYTE> dib, LONG width, LONG height);

// The picture made smaller, keeping its shape, where a side is longer than `limit` (0: no limit);
// `dib` then views `scaled`. E_FAIL when the picture cannot be scaled.
HRESULT FitDib(std::span<const BYTE>& dib, LONG limit, PackedDib& scaled);

// The picture turned by 90 (its top edge becomes the left edge), 180 or 270 degrees. Empty for any
// other angle, for a header that is not a 40-byte bottom-up uncompressed one, or a DIB
// CheckedDibHeader refuses.
PackedDib RotateDib(std::span<const BYTE> dib, int angle);

// The picture as PNG: palette images of 1, 4 and 8 bits keep their depth and colour table
// (entries beyond the DIB's own are black), 16 and 24 bits become RGB, 32 bits RGB with the
// fourth byte as alpha. E_INVALIDARG for a DIB CheckedDibHeader refuses, E_FAIL when the PNG
// library fails, E_OUTOFMEMORY.
HRESULT EncodeDibAsPng(std::span<const BYTE> dib, std::string& png);

// EncodeDibAsPng written to `path` (replaced whole, never left half written).
HRESULT WriteDibAsPng(std::span<const BYTE> dib, const std::string& path);

}  // namespace kw::websave
