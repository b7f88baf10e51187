// The Windows bitmap reader: core (OS/2 1.x), OS/2 2.x and Windows 3 to 5 headers; 1, 2, 4 and 8
// bits with their colour table (plain, or run-length coded at 4 and 8 bits) become 8-bit rows,
// 16, 24 and 32 bits (plain or with colour masks) 24-bit rows, or 32-bit rows where a mask
// gives alpha. Rows bottom-up or top-down as the height's sign says.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"

#define CLSID_KWIMPORTBMP_TEXT "{C2A85F17-93D4-4B0E-A6F1-2E7B94C03D58}"
inline constexpr CLSID CLSID_KwImportBMP = kw::MakeGuid(CLSID_KWIMPORTBMP_TEXT);

// The headers of a bitmap file, as far as this reader uses them.
struct BmpHeader {
  std::uint32_t dataOffset = 0;
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // positive: bottom row first
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::int32_t pixelsPerMetreX = 0;
  std::int32_t pixelsPerMetreY = 0;
  std::uint32_t colorsUsed = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha

  static constexpr std::size_t kFileHeaderSize = 14;

  // Why a bitmap file is not read, after Read refused it; empty when it is no bitmap.
  std::string refusal;

  // Reads the file and info headers and the masks; false for anything this reader does not read.
  bool Read(kw::filter::StreamReader& in);
  bool Core() const { return headerSize == 12; }
  bool Indexed() const { return bits <= 8; }
  bool RunLengthCoded() const { return compression == 1 || compression == 2; }
  bool HasAlpha() const { return bits >= 16 && masks[3] != 0; }
  std::uint64_t Rows() const { return std::uint64_t(height < 0 ? -height : height); }
};

class CKwImportBMP final : public kw::filter::RasterImportFilter<CKwImportBMP> {
 protected:
  std::string_view DocumentFormat() const override { return "Windows Bitmap"; }
  HRESULT ReadHeader(IStream* stream) override;
  std::string RefusalReason() const override { return header_.refusal; }
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  BmpHeader header_;
};
