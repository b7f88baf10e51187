// The Data Design Systems VEC reader: one page node with one vector block holding the drawing's
// lines and filled polylines in its colours, at 100 block units per drawing unit, y pointing up.
#pragma once

#include <array>
#include <cstdint>

#include "Filters/Framework/KwVectorFilter.h"

#define CLSID_KWIMPORTVEC_TEXT "{AFBF6C8E-E445-11D2-BFA7-00A0C9442C18}"
inline constexpr CLSID CLSID_KwImportVEC = kw::MakeGuid(CLSID_KWIMPORTVEC_TEXT);

class CKwImportVEC final : public kw::filter::VectorImportFilter<CKwImportVEC> {
 private:
  struct Rgb {
    LONG red = 0, green = 0, blue = 0;
  };
  class Drawing;

  HRESULT OpenDrawing(IKwFilters* filters) override;
  HRESULT LoadDrawing(IKwContainer* page) override;

  std::uint64_t fileSize_ = 0;
  // Entries 0 to 15 are set at the start of each load; the others keep their definitions from one
  // load to the next.
  std::array<Rgb, 256> colors_{};
};
