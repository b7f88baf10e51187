// PNG encoding for pictures handed over row by row, and for Cairo image surfaces. The rows of an
// RGB (or RGBA) picture are all unfiltered or all filtered with Up, whichever packs a sample of
// them tighter: drawn pages (text, lines, flat colours) repeat their rows and pack tightest
// unfiltered, as mutool writes them; pictures with gradients and noise tightest with Up. Either
// takes a fraction of the time of libpng's per-row filter search.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "Platform/Com/Types.h"

namespace kw {

struct PngPicture {
  enum class Kind { Palette, Rgb, RgbAlpha };
  struct Color {
    std::uint8_t red, green, blue;
  };

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Kind kind = Kind::Rgb;
  int bitDepth = 8;                  // 1, 2, 4 or 8 for a palette; 8 otherwise
  std::span<const Color> palette{};  // at most 256 entries, for Kind::Palette
  // Fills row y (from the top) of the PNG's pixel layout: palette indices packed high bit first,
  // or red, green, blue (and alpha) bytes.
  std::function<void(std::uint32_t y, std::uint8_t* row)> fillRow{};
};

// The bytes of a row of the picture in the PNG's pixel layout.
std::size_t PngRowBytes(const PngPicture& picture);

// Replaces `png` with the encoded picture. E_INVALIDARG for an empty picture or a bad palette,
// E_OUTOFMEMORY, or E_FAIL when libpng fails; `png` is empty after a failure.
HRESULT EncodePng(const PngPicture& picture, std::string& png);

// The pixels of a CAIRO_FORMAT_RGB24 image surface as an 8-bit RGB PNG (the unused byte dropped).
HRESULT EncodeRgb24SurfaceAsPng(cairo_surface_t* surface, std::string& png);

}  // namespace kw
