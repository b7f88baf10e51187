// The Sun raster reader: plain or byte-run coded files of 1, 8, 24 or 32 bits per pixel, in
// either byte order, with an optional colour map. Rows are handed over as the file holds them,
// with 24- and 32-bit pixels in blue, green, red order.
#pragma once

#include <span>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_RAS/SunRaster.h"

#define CLSID_KWIMPORTRAS_TEXT "{C7A17A9D-32C7-46E0-8B60-75DCEB9FA103}"
inline constexpr CLSID CLSID_KwImportRAS = kw::MakeGuid(CLSID_KWIMPORTRAS_TEXT);

class CKwImportRAS final : public kw::filter::RasterImportFilter<CKwImportRAS> {
 protected:
  std::string_view DocumentFormat() const override { return "Sun Raster"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // The colour table of a map of three planes, at most 256 entries; other maps are passed over.
  HRESULT ReadColorMap(kw::filter::StreamReader& in);
  // Reads the rows and hands them over while Progress fires.
  HRESULT ReadRows(kw::filter::StreamReader& in, kw::filter::RasterOutput& output);
  // Fills a file row from the byte-run coded data.
  bool DecodeRow(kw::filter::StreamReader& in, std::span<BYTE> row);

  SunRasterHeader header_;
  std::vector<LONG> colorTable_;
  SunRunDecoder runs_;
  std::vector<BYTE> input_;  // coded data read and not yet decoded
  std::span<const BYTE> pending_;
};
