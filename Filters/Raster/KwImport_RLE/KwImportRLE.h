// The Intergraph raster type 9 reader: a bilevel image whose rows are records of run lengths,
// alternately set and clear from a set run.
#pragma once

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Raster/Intergraph/IntergraphHeader.h"

#define CLSID_KWIMPORTRLE_TEXT "{C8E05417-ED67-4831-AC11-42DF07FBA81C}"
inline constexpr CLSID CLSID_KwImportRLE = kw::MakeGuid(CLSID_KWIMPORTRLE_TEXT);

class CKwImportRLE final : public kw::filter::RasterImportFilter<CKwImportRLE> {
 protected:
  std::string_view DocumentFormat() const override { return "Intergraph Raster Type 9"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT PutCreationAttributes(IKwContainer* page) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // Dots per inch: the magnitude of the header's resolution (0: unknown).
  LONG Resolution() const;

  IntergraphHeader header_;
};
