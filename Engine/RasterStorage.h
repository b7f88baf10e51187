// The pixels of a raster block: rows of 1, 2, 4, 8, 16 (5-5-5), 24 (blue, green, red) or 32 (blue,
// green, red, alpha) bits per pixel, stored top row first and each padded to 4 bytes, as the rows
// of a device-independent bitmap; with a colour table for the indexed depths. Every row format
// that filters hand over (KW_RASTER_TYPE) is decoded into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Engine/Color.h"
#include "Interfaces/KwFilterTypes.h"
#include "Platform/System/FileBackedMemory.h"

namespace kw::engine {

class RasterStorage {
 public:
  // The largest pixel block a raster block may hold.
  static constexpr std::uint64_t kMaxBytes = std::uint64_t(1) << 30;

  // Where the pixels are kept: in the process, or in a temporary file (FileBackedMemory) for
  // pictures that are held long but used one at a time, as the pages of a document built to be
  // saved, so that only the ones in use take memory.
  enum class Keeping { InMemory, InTemporaryFile };

  // Width and height from 1; bitsPerPixel 1, 2, 4, 8, 16, 24 or 32; colorTable: entries of blue,
  // green, red, 0 (at most 2^bitsPerPixel are used). Without a full table the missing entries
  // of a 1-bit image are white (0) and black (1), of 2 to 8 bits a grey ramp. E_INVALIDARG for
  // sizes or depths out of range, E_OUTOFMEMORY beyond kMaxBytes or when memory runs out.
  HRESULT Create(LONG width, LONG height, LONG bitsPerPixel, std::span<const std::uint32_t> colorTable,
                 Keeping keeping = Keeping::InMemory);

  // The image of a packed DIB (BI_RGB, 1 to 32 bits, bottom-up or top-down), replacing this one;
  // its resolution (dots per inch, 0 when not given) goes to dpiX and dpiY. E_INVALIDARG for a DIB
  // that is malformed or does not fit in `dib`. Pixels kept in a file are released once copied.
  HRESULT CreateFromDib(std::span<const std::uint8_t> dib, LONG* dpiX = nullptr, LONG* dpiY = nullptr,
                        Keeping keeping = Keeping::InMemory);

  bool Empty() const { return width_ == 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  std::size_t Stride() const { return stride_; }
  const std::uint8_t* Row(int y) const { return Pixels() + std::size_t(y) * stride_; }
  std::uint8_t* Row(int y) { return Pixels() + std::size_t(y) * stride_; }
  // Lets pixels kept in a file leave memory until they are next read; nothing for pixels in
  // memory.
  void ReleaseResident() const { filePixels_.Release(); }
  const std::vector<Rgb>& Palette() const { return palette_; }
  // True for a 1-bit image whose table is white and black.
  bool IsBilevel() const { return bitsPerPixel_ == 1 && defaultBilevel_; }

  // Stores one row given in `data` (the row's bytes; nothing is read past them) as image row y
  // (rows outside the image are passed over). Plain formats (BW, RGB, RGBA, INDEX_2/4/8) are
  // the storage's own rows (RGBA rows of 32-bit pixels: their fourth byte is alpha); WB is a 1-bit row with its bits
  // inverted; RLE_8 is a row of an 8-bit image coded as in a BI_RLE8 bitmap; RLC_16 and RLC_32 are run lists of a 1-bit
  // image: pairs of (start, end) positions, unsigned 16-bit or signed 32-bit, setting the pixels from start up to end,
  // ended by 0xFFFF or -1 (or by the end of the data). E_INVALIDARG for a type that does not fit the storage's depth.
  HRESULT PutRow(KW_RASTER_TYPE type, long long y, std::span<const std::uint8_t> data);

  // The colour of pixel (x, y).
  Rgb Pixel(int x, int y) const;
  // The value (index or packed colour) of pixel (x, y).
  std::uint32_t Value(int x, int y) const;
  // Whether the fourth byte of 32-bit pixels is their alpha: true when a row came as RGBA (its
  // reader knows the file's alpha is real), else unless it is 0 in every pixel, as in bitmaps that
  // leave it unused.
  bool HasAlpha() const;
  // The alpha of pixel (x, y): its fourth byte where HasAlpha, else 255.
  std::uint8_t Alpha(int x, int y) const { return Row(y)[std::size_t(x) * 4 + 3]; }

 private:
  // Create, the pixels kept in memory left uncleared when `cleared` is false: for a caller that
  // writes every byte of every row.
  HRESULT Allocate(LONG width, LONG height, LONG bitsPerPixel, std::span<const std::uint32_t> colorTable,
                   Keeping keeping, bool cleared);
  void PutRunList(std::uint8_t* row, std::span<const std::uint8_t> data, bool wide);
  void PutRle8(std::uint8_t* row, std::span<const std::uint8_t> data);
  const std::uint8_t* Pixels() const { return filePixels_.data() != nullptr ? filePixels_.data() : pixels_.get(); }
  std::uint8_t* Pixels() { return filePixels_.data() != nullptr ? filePixels_.data() : pixels_.get(); }

  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  std::size_t stride_ = 0;
  bool defaultBilevel_ = false;
  bool alphaGiven_ = false;  // a 32-bit row came as KW_RASTER_RGBA
  std::vector<Rgb> palette_;
  std::unique_ptr<std::uint8_t[]> pixels_;
  FileBackedMemory filePixels_;
};

}  // namespace kw::engine
