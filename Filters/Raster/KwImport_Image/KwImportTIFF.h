// The TIFF reader, over libtiff: every directory of the file is a page. Bilevel pages (1 bit,
// min-is-white or min-is-black) become 1-bit rows; every other kind libtiff can turn into colour
// (grey, palette, RGB, CMYK, YCbCr, Lab; 1 to 16 bits; with or without alpha) 24-bit rows, or
// 32-bit rows with alpha; palette pages with alpha, whose alpha libtiff's conversion drops, are
// read by this reader itself. Strips and tiles are read a band of rows at a time; pages are turned
// upright as their orientation says.
#pragma once

#include <tiffio.h>

#include <memory>
#include <string>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Raster/KwImport_Image/PictureSink.h"

#define CLSID_KWIMPORTTIFF_TEXT "{A1F06C3B-5D72-4E98-8B14-6C0D3E9F2A75}"
inline constexpr CLSID CLSID_KwImportTIFF = kw::MakeGuid(CLSID_KWIMPORTTIFF_TEXT);

class CKwImportTIFF final : public kw::filter::RasterImportFilter<CKwImportTIFF> {
 protected:
  std::string_view DocumentFormat() const override { return "TIFF Image"; }
  HRESULT ReadHeader(IStream* stream) override;
  LONG PageCount() const override { return pages_; }
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override {
    return ReadPageImage(stream, 1, page, output);
  }
  HRESULT ReadPageImage(IStream* stream, LONG index, IKwContainer* page, kw::filter::RasterOutput& output) override;

 public:
  // libtiff's view of the input stream, and the last error it reported.
  struct Client {
    kw::ComPtr<IStream> stream;
    std::string error;
  };

 private:
  struct Close {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };

  // The layout of the current directory's page.
  kw::image::PictureLayout PageLayout(bool bilevel) const;
  HRESULT ReadBilevel(kw::image::PictureSink& sink, bool minIsBlack);
  HRESULT ReadColour(kw::image::PictureSink& sink, TIFFRGBAImage& image);
  // A palette page with an alpha sample, its pixels interleaved in strips.
  HRESULT ReadPaletteWithAlpha(kw::image::PictureSink& sink, std::uint16_t bits);
  // The end of a page whose rows were read with `read`.
  HRESULT Finish(LONG index, kw::image::PictureSink& sink, HRESULT read);
  // Fails with the page's reason: libtiff's message when it gave one.
  HRESULT PageFailure(LONG index, const std::string& what);

  Client client_;
  std::unique_ptr<TIFF, Close> tiff_;
  LONG pages_ = 0;
};
