// The CadOverlay/ESP IG4 reader: a bilevel image coded by ITU-T T.6 in strips of 512 lines,
// each an independent code stream with its bits reversed, behind a 4-byte size header; a trailer
// (or a directory) at the end of the file describes the image and may list the strips.
#pragma once

#include <cstdint>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTESP_TEXT "{E6F0FC86-8B6A-43DC-95EB-341A40D2DD6C}"
inline constexpr CLSID CLSID_KwImportESP = kw::MakeGuid(CLSID_KWIMPORTESP_TEXT);

// Lines per strip; the first strip starts after the size header.
inline constexpr LONG kEspStripLines = 512;
inline constexpr std::uint32_t kEspFirstStrip = 4;

// What the header and the trailer of an ESP file say.
struct EspLayout {
  LONG width = 0;
  LONG height = 0;
  // Start of every strip from the trailer's image description (entry 0, the first strip, is not
  // used); empty when the file has a directory instead.
  std::vector<std::uint32_t> stripOffsets;
};

// Reads the size header and finds the image description; E_FAIL when the stream holds no ESP
// image (a size out of 2..32767, no trailer or directory entry, a wrong byte-order mark).
HRESULT ReadEspLayout(IStream* stream, EspLayout& layout);

class CKwImportESP final : public kw::filter::RasterImportFilter<CKwImportESP> {
 protected:
  std::string_view DocumentFormat() const override { return "CadOverlay/ESP G4"; }
  HRESULT ReadHeader(IStream* stream) override { return ReadEspLayout(stream, layout_); }
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  EspLayout layout_;
};
