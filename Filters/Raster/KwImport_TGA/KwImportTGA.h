// The Truevision TGA reader: colour-mapped, true-colour and grey images, plain or run-length
// coded, of 8, 15, 16, 24 or 32 bits per pixel. 8-bit images become 8-bit rows with a colour
// table; images with an alpha channel (32-bit colour unless the TGA 2.0 extension area says its
// fourth byte is none, 16-bit grey with alpha) 32-bit rows (blue, green, red, alpha); all others
// 24-bit rows (blue, green, red).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"

#define CLSID_KWIMPORTTGA_TEXT "{95F8E5A5-1181-48F9-9598-56843995DCF8}"
inline constexpr CLSID CLSID_KwImportTGA = kw::MakeGuid(CLSID_KWIMPORTTGA_TEXT);

// The TGA file header.
struct TgaHeader {
  BYTE idLength = 0;
  BYTE colorMapType = 0;  // non-zero: a colour map follows the image id
  BYTE imageType = 0;     // 1, 2, 3 plain; 9, 10, 11 run-length coded
  std::uint16_t firstEntry = 0;
  std::uint16_t mapLength = 0;
  BYTE entrySize = 0;  // bits per colour map entry
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  BYTE pixelDepth = 0;
  // bits 0-3: alpha bits per pixel; bit 4: first stored column is the right one; bit 5: top row
  // first; bits 6-7 == 01: two-way interleaved rows
  BYTE descriptor = 0;

  static constexpr std::size_t kSize = 18;

  // The header of a TGA image this reader reads; false for anything else.
  bool Parse(std::span<const BYTE, kSize> bytes);

  bool RunLengthCoded() const { return imageType >= 9; }
  bool ColorMapped() const { return imageType == 1 || imageType == 9; }
  bool Grey() const { return imageType == 3 || imageType == 11; }
  bool TopRowFirst() const { return (descriptor & 0x20) != 0; }
  bool RightColumnFirst() const { return (descriptor & 0x10) != 0; }
  // Grey level and alpha in two bytes per pixel.
  bool GreyWithAlpha() const { return Grey() && pixelDepth == 16; }
  bool TwoWayInterleaved() const { return ((descriptor >> 6) & 3) == 1; }
  std::size_t PixelBytes() const { return (pixelDepth + 7u) / 8u; }
};

// The TGA 2.0 extension area's attributes type: what the fourth byte of 32-bit pixels holds.
enum class TgaAttributes : BYTE {
  kNoAlpha = 0,
  kUndefinedIgnore = 1,
  kUndefinedRetain = 2,
  kAlpha = 3,
  kPremultipliedAlpha = 4,
};

// The end of a TGA 2.0 file: the offsets of its extension and developer areas, then the signature
// "TRUEVISION-XFILE.\0".
struct TgaFooter {
  std::uint32_t extensionOffset = 0;  // 0: no extension area

  static constexpr std::size_t kSize = 26;
  // The footer at the end of the stream; nullopt when the stream does not end with one.
  static std::optional<TgaFooter> Read(IStream* stream);
  // The attributes type in the extension area; nullopt without one that holds it.
  std::optional<TgaAttributes> ReadAttributes(IStream* stream) const;
};

class CKwImportTGA final : public kw::filter::RasterImportFilter<CKwImportTGA> {
 protected:
  std::string_view DocumentFormat() const override { return "Targa"; }
  HRESULT ReadHeader(IStream* stream) override;
  // The header has no signature: a file is claimed when its name ends in ".tga" or it ends with
  // the TGA 2.0 footer.
  bool ClaimsFile(IStream* stream, std::u16string_view fileName) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // A colour value of `bits` bits (a pixel or a colour map entry) as red, green, blue and
  // alpha (opaque where the value has none).
  struct Color {
    BYTE red = 0;
    BYTE green = 0;
    BYTE blue = 0;
    BYTE alpha = 255;
  };

  // The colour table handed to the raster storage, and the map pixels are looked up in.
  HRESULT ReadColorMap(kw::filter::StreamReader& in);
  bool ReadMapEntry(kw::filter::StreamReader& in, unsigned entryBytes, Color& color);
  // One pixel into out (1 byte for 8-bit rows, else blue, green, red, and alpha for 32-bit
  // rows).
  bool ReadPixel(kw::filter::StreamReader& in, BYTE* out);
  bool ReadRawValue(kw::filter::StreamReader& in, BYTE* value);
  Color PixelColor(const BYTE* value) const;
  // Whether pixels carry alpha: grey with alpha, or 32-bit colour unless the extension area says
  // the fourth byte is no alpha. A fourth byte that is 0 everywhere is none either: the engine
  // draws such rows opaque, as most writers leave it so when they do not use it.
  bool HasAlpha() const;
  // Whether the extension area says the fourth byte is alpha: only then is a picture transparent
  // everywhere drawn so.
  bool DeclaresAlpha() const;
  // Bits per pixel of the rows handed over: 8, 24, or 32 with alpha.
  LONG OutputBits() const { return header_.pixelDepth == 8 ? 8 : HasAlpha() ? 32 : 24; }
  // The row a stored row goes to, counted from the top.
  LONG DestinationRow(LONG stored) const;
  // Whether the stream can hold the image the header describes.
  bool LongEnough(IStream* stream) const;

  TgaHeader header_;
  std::optional<TgaAttributes> attributes_;
  std::vector<LONG> colorTable_;
  LONG noColors_ = 0;
  // Run-length packet state; packets run on from row to row.
  unsigned packetLeft_ = 0;
  bool packetIsRun_ = false;
  BYTE packetValue_[4] = {};
};
