// The PNG reader, over libpng: palette pictures without transparency become 8-bit rows with
// their colour table, grey ones without transparency 8-bit grey rows, everything else 24-bit
// rows, or 32-bit rows with alpha where the picture has an alpha channel or a transparent
// colour. 16-bit samples are scaled to 8 bits; libpng corrects samples of a file gamma for an
// sRGB display (a palette with a gamma of its own is read as colour rows for it) unless an ICC
// profile, which takes precedence, says the colours are its own. Pictures are read row by row,
// interlaced ones whole, and turned upright as EXIF data before the pixels says (an eXIf chunk,
// or ImageMagick's text chunk "Raw profile type exif").
#pragma once

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTPNG_TEXT "{3B0C2F8E-6A51-4D7B-9C1E-5F2A8D4E7B10}"
inline constexpr CLSID CLSID_KwImportPNG = kw::MakeGuid(CLSID_KWIMPORTPNG_TEXT);

class CKwImportPNG final : public kw::filter::RasterImportFilter<CKwImportPNG> {
 protected:
  std::string_view DocumentFormat() const override { return "PNG Image"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;
};
