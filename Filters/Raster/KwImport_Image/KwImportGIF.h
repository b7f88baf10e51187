// The GIF reader, over giflib: the first picture of the file on its logical screen. A picture
// that fills the screen and has no transparent colour becomes 8-bit rows with its colour table;
// any other 32-bit rows, transparent where the transparent colour or no picture is.
#pragma once

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTGIF_TEXT "{5E9B3D61-2C84-4A1F-B7D0-8F63E12A9C47}"
inline constexpr CLSID CLSID_KwImportGIF = kw::MakeGuid(CLSID_KWIMPORTGIF_TEXT);

class CKwImportGIF final : public kw::filter::RasterImportFilter<CKwImportGIF> {
 protected:
  std::string_view DocumentFormat() const override { return "GIF Image"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;
};
