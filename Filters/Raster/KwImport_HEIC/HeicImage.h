// The HEIC reader's use of libheif: the signature test, and the primary image of a HEIF file
// decoded to interleaved RGB and laid out as a packed bottom-up device-independent bitmap.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "Platform/Com/Types.h"

// Bytes the signature test reads from the start of the file.
inline constexpr std::size_t kHeicSignatureBytes = 32;

// Bytes 4 to 12 are "ftyp" and a HEIC brand libheif decodes ("heic", "heix", "heim", "heis") or
// "mif1", followed by a 0 byte (the first byte of the minor version).
bool HasHeicSignature(std::span<const BYTE> start);

struct HeicPicture {
  LONG bitsPerPixel = 0;  // 24, or 32 with alpha
  std::vector<BYTE> dib;  // a 40-byte header, then the rows from the last up; no colour table
  std::string refusal;    // why the picture was refused before it was decoded
};

// Decodes the primary image of the HEIF file at `path` (UTF-8). E_FAIL when libheif cannot read
// or decode it, E_OUTOFMEMORY when the bitmap cannot be made or the picture is refused before
// it is decoded (PictureMemoryRefusal, the reason in `refusal`).
HRESULT DecodeHeicFile(const std::string& path, HeicPicture& picture);

// A packed bottom-up bitmap of `bytesPerPixel` 3 (blue, green, red, rows padded to 4 bytes) or 4
// (blue, green, red, alpha) from interleaved rows of red, green, blue (and alpha) bytes, the top
// row first, `stride` bytes apart. Empty when it would exceed 2 GB.
std::vector<BYTE> PackedDib(int width, int height, int bytesPerPixel, const BYTE* pixels, std::size_t stride);
