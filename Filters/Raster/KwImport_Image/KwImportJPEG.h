// The JPEG reader, over libjpeg-turbo: grey pictures become 8-bit grey rows, colour ones (YCbCr,
// RGB, CMYK and YCCK; CMYK as Adobe writers store it, inverted, when the file has their marker)
// 24-bit rows, read row by row and turned upright as the EXIF orientation says. Units per inch
// come from the JFIF header, else from the EXIF resolution.
#pragma once

#include <cstddef>
#include <span>

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTJPEG_TEXT "{7D4E1A92-0B3C-4F65-8E27-A1C9D05B6F34}"
inline constexpr CLSID CLSID_KwImportJPEG = kw::MakeGuid(CLSID_KWIMPORTJPEG_TEXT);

// What the first directory of the EXIF data of an APP1 segment ("Exif\0\0" and a TIFF
// structure) says of the picture; defaults for what it does not say or cannot be read.
struct ExifFacts {
  int orientation = 1;     // 1 to 8
  double resolutionX = 0;  // per unit; 0: none
  double resolutionY = 0;
  double unitsPerInch = 1;  // 1 for inches, 2.54 for centimetres
};
ExifFacts ReadExif(std::span<const BYTE> app1);

class CKwImportJPEG final : public kw::filter::RasterImportFilter<CKwImportJPEG> {
 protected:
  std::string_view DocumentFormat() const override { return "JPEG Image"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;
};
