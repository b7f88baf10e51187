// The AutoCAD slide reader: one page node with one vector block holding the slide's lines,
// solid fills and colours in its own screen coordinates (slide dots), y pointing up.
#pragma once

#include <cstdint>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Framework/KwVectorFilter.h"

#define CLSID_KWIMPORTSLD_TEXT "{871EDAAF-8D2C-11D3-BFAB-00A0C9442C18}"
inline constexpr CLSID CLSID_KwImportSLD = kw::MakeGuid(CLSID_KWIMPORTSLD_TEXT);

class CKwImportSLD final : public kw::filter::VectorImportFilter<CKwImportSLD> {
 private:
  // How reading the records ended.
  enum class Ending { kEndOfSlide, kAborted, kEndOfData };

  HRESULT OpenDrawing(IKwFilters* filters) override;
  HRESULT LoadDrawing(IKwContainer* page) override;
  // Draws the records into the block; a failing block call ends the reading with its result.
  HRESULT ReadRecords(kw::filter::StreamReader& in, IKwVectorBlock* block, Ending& ending);
  // The vertex records of a fill and its polygon (hr: the block's answer); false when the data
  // ends first.
  bool ReadSolidFill(kw::filter::StreamReader& in, IKwVectorBlock* block, std::int16_t count,
                     HRESULT& hr);

  BYTE level_ = 0;  // records start at 34 in level 1 slides, at 31 otherwise
  std::uint64_t fileSize_ = 0;
};
