// The AutoShade rendering slide reader: one page node with one vector block holding the slide's
// shaded polygons, polylines and spans in slide coordinates, y pointing up.
#pragma once

#include <array>
#include <cstdint>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Framework/KwVectorFilter.h"

#define CLSID_KWIMPORTRND_TEXT "{EF3AEA0E-0ACF-11D3-BFA9-00A0C9442C18}"
inline constexpr CLSID CLSID_KwImportRND = kw::MakeGuid(CLSID_KWIMPORTRND_TEXT);

class CKwImportRND final : public kw::filter::VectorImportFilter<CKwImportRND> {
 private:
  struct Rgb {
    BYTE red = 0, green = 0, blue = 0;
  };
  class Records;

  HRESULT OpenDrawing(IKwFilters* filters) override;
  HRESULT LoadDrawing(IKwContainer* page) override;

  std::uint64_t fileSize_ = 0;
  std::array<Rgb, 256> colors_{};
};
