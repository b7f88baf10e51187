// The Intergraph raster type 2 and 27 reader: 8-bit grey rows (type 2), or 24-bit colour rows
// stored as run-length coded red, green and blue planes (type 27).
#pragma once

#include <span>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/Intergraph/IntergraphHeader.h"

#define CLSID_KWIMPORTRGB_TEXT "{80B680C5-7831-4789-BFB2-4C0A3A7C2758}"
inline constexpr CLSID CLSID_KwImportRGB = kw::MakeGuid(CLSID_KWIMPORTRGB_TEXT);

// Dots per inch from an Intergraph DeviceResolution: a positive value is a pixel size in units
// of 1/100 mm, another one the resolution itself; 0 becomes 200.
LONG IntergraphResolution(std::int16_t deviceResolution);

class CKwImportRGB final : public kw::filter::RasterImportFilter<CKwImportRGB> {
 protected:
  std::string_view DocumentFormat() const override;
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  HRESULT PutLoadAttributes(IKwContainer* page, LONG bits) const;
  HRESULT ReadGreyRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output);
  HRESULT ReadColourRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output);

  IntergraphHeader header_;
};

// Decodes one colour plane of a type 27 row: signed count bytes, c > 0 followed by c literal
// bytes, c <= 0 by one byte standing for -c pixels; what reaches past the plane is dropped.
// False when the data ends first.
bool DecodeIntergraphPlane(kw::filter::StreamReader& in, std::span<BYTE> plane);
