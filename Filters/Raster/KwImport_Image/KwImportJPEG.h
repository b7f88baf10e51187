// The JPEG reader, over libjpeg-turbo: grey pictures become 8-bit grey rows, colour ones (YCbCr,
// RGB, CMYK and YCCK; CMYK as Adobe writers store it, inverted, when the file has their marker)
// 24-bit rows, read row by row and turned upright as the EXIF orientation says. Units per inch
// come from the JFIF header, else from the EXIF resolution.
#pragma once

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTJPEG_TEXT "{7D4E1A92-0B3C-4F65-8E27-A1C9D05B6F34}"
inline constexpr CLSID CLSID_KwImportJPEG = kw::MakeGuid(CLSID_KWIMPORTJPEG_TEXT);

class CKwImportJPEG final : public kw::filter::RasterImportFilter<CKwImportJPEG> {
 protected:
  std::string_view DocumentFormat() const override { return "JPEG Image"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;
};
