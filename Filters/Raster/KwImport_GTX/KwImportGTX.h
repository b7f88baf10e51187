// The GTX raster reader: a bilevel image behind a 55-byte header, stored as run lists (RNL), as
// CCITT Group 3 (one-dimensional) or as CCITT Group 4.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Filters/Framework/KwRasterFilter.h"

#define CLSID_KWIMPORTGTX_TEXT "{E0326184-229E-4757-B4C0-A86DB2CD766D}"
inline constexpr CLSID CLSID_KwImportGTX = kw::MakeGuid(CLSID_KWIMPORTGTX_TEXT);

// The GTX header; its numbers are 32-bit big-endian.
struct GtxHeader {
  enum Compression : BYTE { kRnl = 0, kGroup3 = 1, kGroup4 = 2 };

  static constexpr std::size_t kSize = 55;

  BYTE compression = kRnl;
  std::uint32_t dataOffset = 0;
  std::uint32_t dpiX = 0;
  std::uint32_t dpiY = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  BYTE fillOrder = 0;  // 1: the bits of every data byte are reversed

  // The header of a GTX image (bytes missing from a short file are 0); false for anything else.
  bool Parse(std::span<const BYTE, kSize> bytes);

  std::string_view CompressionText() const;
  // The fill order the CCITT decoders take.
  int DecoderFillOrder() const;
};

class CKwImportGTX final : public kw::filter::RasterImportFilter<CKwImportGTX> {
 protected:
  std::string_view DocumentFormat() const override { return "GTX Raster"; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;
  // A stopped load fails like any other.
  HRESULT AbortResult() const override { return E_FAIL; }

 private:
  HRESULT PutLoadAttributes(IKwContainer* page) const;
  // Whether the data after the header can hold the header's lines.
  bool LongEnough(IStream* stream) const;
  HRESULT DecodeRnl(IStream* stream, kw::filter::RasterOutput& output);
  HRESULT DecodeG3(IStream* stream, kw::filter::RasterOutput& output);
  HRESULT DecodeG4(IStream* stream, kw::filter::RasterOutput& output);

  GtxHeader header_;
};
