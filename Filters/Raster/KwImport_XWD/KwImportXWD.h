// The X Window dump reader: depths 1, 4 and 8 become rows of colour-table indexes, depths 16
// and 24 rows of 24-bit blue, green, red pixels, whatever the bits per pixel, byte order and
// colour masks the dump was written with.
#pragma once

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_XWD/XwdImage.h"

#define CLSID_KWIMPORTXWD_TEXT "{C534EB9B-CF36-4770-9E66-EFC137CC828E}"
inline constexpr CLSID CLSID_KwImportXWD = kw::MakeGuid(CLSID_KWIMPORTXWD_TEXT);

class CKwImportXWD final : public kw::filter::RasterImportFilter<CKwImportXWD> {
 protected:
  std::string_view DocumentFormat() const override { return "X-Windows Dump"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT PutCreationAttributes(IKwContainer* page) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // The colour entries after the header.
  HRESULT ReadColors(kw::filter::StreamReader& in, std::vector<XwdColor>& colors);

  XwdHeader header_;
};
