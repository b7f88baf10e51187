// What the everyday image readers share: a picture handed to the engine's raster block row by row,
// turned upright as the file's orientation tag says, with the page attributes every reader puts
// (compression, bits per pixel, units per inch: 200 when the file gives none).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"

namespace kw::image {

// Units per inch of a page whose file gives no resolution.
inline constexpr double kDefaultLinesPerInch = 200;

// The most one axis' resolution may exceed the other's: fax modes differ by two.
inline constexpr double kMaxResolutionAspect = 4;

// The picture as the file stores it.
struct PictureLayout {
  LONG width = 0;
  LONG height = 0;
  LONG bitsPerPixel = 24;        // of the rows handed over: 1 (1 = black), 8 (indexed), 24 or 32
  std::vector<LONG> colorTable;  // for 8 bits (ColorTableEntry); empty: a grey ramp
  double dpiX = kDefaultLinesPerInch;
  double dpiY = kDefaultLinesPerInch;
  std::string compression = "None";
  // The most pixels a byte of the file's coding gives (RasterOutput::SetMostPixelsPerByte); 0 for
  // eight rows a byte.
  double mostPixelsPerByte = 0;
  // The TIFF/EXIF orientation: 1 stored upright, 2 to 4 mirrored, 5 to 8 turned by a quarter.
  int orientation = 1;
  // 32-bit rows carry the file's own alpha (a PNG's or GIF's transparency, a TIFF's declared
  // alpha), so that a picture transparent everywhere shows nothing; without it the engine takes a
  // fourth byte that is 0 everywhere for unused, as bitmaps leave it.
  bool realAlpha = false;
};

// Sets the layout's resolution from the file's horizontal and vertical resolution per unit (the
// vertical one 0: as the horizontal one): both when both give from 1 to a million dots per inch
// and differ by at most kMaxResolutionAspect, else neither, so that a bogus value on one axis
// cannot stretch the picture.
void SetResolution(PictureLayout& layout, double perUnitX, double perUnitY, double unitsPerInch);

class PictureSink {
 public:
  PictureSink(IKwContainer* page, filter::RasterOutput& output) : page_(page), output_(output) {}

  // Puts the page attributes and creates the storage, turned as the orientation says. Fails when
  // the picture is too large for the engine.
  HRESULT Begin(const PictureLayout& layout);
  // Stored row y (from the top of the stored picture), in the storage's row layout: bits high
  // first, indexes, blue-green-red or blue-green-red-alpha. S_FALSE when the load was stopped;
  // the reader ends then.
  HRESULT PutRow(LONG y, std::span<const BYTE> row);
  // Hands over a turned picture, which needs every row first.
  HRESULT End();

  // Bytes of a stored row.
  std::size_t RowBytes() const { return rowBytes_; }

 private:
  bool Turned() const { return layout_.orientation >= 5 && layout_.orientation <= 8; }
  bool MirroredX() const;
  bool MirroredY() const;

  IKwContainer* page_;
  filter::RasterOutput& output_;
  PictureLayout layout_;
  std::size_t rowBytes_ = 0;
  LONG rowsPut_ = 0;
  std::vector<BYTE> row_;     // an upright row
  std::vector<BYTE> stored_;  // every stored row of a turned picture
};

}  // namespace kw::image
