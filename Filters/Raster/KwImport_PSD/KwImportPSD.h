// The Adobe Photoshop reader: the merged image of files of 8 or 16 bits per channel. Grey,
// indexed and duotone images become 8-bit rows with a colour table, the others 24-bit rows
// converted from their colour mode (CMYK and Lab to RGB); images with a transparency channel
// 32-bit rows with alpha. The whole image is decoded before the rows are handed over.
#pragma once

#include <span>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_PSD/PsdImage.h"

#define CLSID_KWIMPORTPSD_TEXT "{91394510-6834-4AA6-8D24-ECA7FF4D2D73}"
inline constexpr CLSID CLSID_KwImportPSD = kw::MakeGuid(CLSID_KWIMPORTPSD_TEXT);

class CKwImportPSD final : public kw::filter::RasterImportFilter<CKwImportPSD> {
 protected:
  std::string_view DocumentFormat() const override { return "Adobe Photoshop"; }
  HRESULT ReadHeader(IStream* stream) override;
  std::string RefusalReason() const override { return header_.refusal; }
  HRESULT PutCreationAttributes(IKwContainer* page) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // Reads the colour mode data and passes the image resources and the layer and mask
  // information, up to the image data.
  HRESULT ReadSections(IStream* stream, kw::filter::StreamReader& in, bool& packBits);
  // Decodes the image data into `planes` while Progress fires; stops early when a sink asks.
  HRESULT Decode(kw::filter::StreamReader& in, bool packBits, std::span<BYTE> planes, kw::filter::RasterOutput& output);
  // How far decoding has got, in percent.
  LONG Percent(const PsdImageDecoder& decoder) const;

  PsdHeader header_;
  std::vector<LONG> colorTable_;
};
