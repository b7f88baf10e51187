// The AutoCAD slide reader: one page node with one vector block holding the slide's lines,
// solid fills and colours in its own screen coordinates (slide dots, one axis stretched so that
// slides of screens with non-square dots keep their proportions), y pointing up. Colour 7, white
// on the dark screen, is drawn black on the white page.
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
  bool ReadSolidFill(kw::filter::StreamReader& in, IKwVectorBlock* block, std::int16_t count, HRESULT& hr);
  // Lines in the block, their points in slide dots.
  HRESULT AppendLine(IKwVectorBlock* block, LONG fromX, LONG fromY, LONG toX, LONG toY) const;
  // A slide dot coordinate stretched by the dot shape.
  LONG ScaledX(LONG x) const;
  LONG ScaledY(LONG y) const;

  BYTE level_ = 0;  // records start at 34 in level 1 slides, at 31 otherwise
  // The stretch of each axis: the dots' width over their height, applied to x where it is above
  // 1 and as its inverse to y where it is below, so that no axis loses precision.
  double scaleX_ = 1;
  double scaleY_ = 1;
  std::uint64_t fileSize_ = 0;
};
