/*
 * Turns the pages of a document into a TIFF, BMP, PNG or JPEG file. CollectPage yields either a
 * reference to a page's own raster storage or a drawn image, and PictureOf wraps both in a
 * RasterPicture, whose fillRow delivers one DIB-style row at a time to the format writers. The
 * picture only refers to the pixels, so its RasterPage and the document must outlive it. TIFF
 * takes all pages in turn, the other formats the first page alone.
 */
#include "Engine/RasterSave.h"

#include <cstring>
#include <vector>

#include "Engine/PageImage.h"
#include "Engine/RasterBlock.h"
#include "Platform/Image/Bmp.h"
#include "Platform/Image/Jpeg.h"
#include "Platform/Image/Png.h"
#include "Platform/Image/Tiff.h"
#include "Platform/System/AtomicFile.h"

namespace kw::engine {

namespace {

constexpr double kDrawnPageDpi = 200;
constexpr int kJpegQuality = 90;

HRESULT Failed(const std::string& what) { return ReportError(what, IKwConverter::iid, E_FAIL); }

// Rgb holds red in bits 16 to 23, while DIB rows store blue first: 0x112233 becomes the bytes 33
// 22 11.
void PutBgr(std::uint8_t* at, Rgb color) {
  at[0] = std::uint8_t(color);
  at[1] = std::uint8_t(color >> 8);
  at[2] = std::uint8_t(color >> 16);
}

// A colour of that alpha over white.
Rgb OnWhite(Rgb color, std::uint8_t alpha) {
  // Adding 127 before the division rounds to the nearest value. Black at alpha 128 gives (0 + 255
  // * 127 + 127) / 255 = 127, alpha 0 gives 255 and alpha 255 returns the channel unchanged.
  auto channel = [&](int shift) { return (((color >> shift) & 0xFF) * alpha + 255u * (255u - alpha) + 127) / 255; };
  return channel(16) << 16 | channel(8) << 8 | channel(0);
}

// A page: the raster block it consists of, or the page drawn.
struct RasterPage {
  // Borrowed from the document's raster block. When it is set, `drawn` stays empty and must not be
  // read.
  const RasterStorage* storage = nullptr;
  PageImage drawn;
  double dotsPerInch = 0;
};

// The page's only child, when it is a raster block with pixels.
const RasterStorage* OnlyRasterBlock(const Node& page) {
  // With a second child the raster alone would no longer be the whole page, so such a page is
  // drawn instead.
  if (page.Children().size() != 1) return nullptr;
  const auto* raster = dynamic_cast<const RasterBlockData*>(page.Children().front().object);
  return raster != nullptr && !raster->Storage().Empty() ? &raster->Storage() : nullptr;
}

HRESULT CollectPage(KwDoc& document, LONG index, RasterPage& page) {
  MeasuredPage measured;
  // This is the call that is given the page index, so the current page node is asked for only
  // after it.
  HRESULT hr = MeasureDocumentPage(document, index, measured);
  if (FAILED(hr)) return hr;
  const Node* node = document.CurrentPageNode();
  if (node == nullptr) return Failed("The document has no page");
  page.storage = OnlyRasterBlock(*node);
  if (page.storage != nullptr) {
    // A raster page is saved one pixel per page unit, so units per inch serve directly as its
    // resolution.
    page.dotsPerInch = measured.geometry.unitsPerInch;
    return S_OK;
  }
  const double scale = ScaleForResolution(measured.geometry, kDrawnPageDpi);
  // The scale is pixels per unit: 72 units per inch at scale 2 make 144 dots per inch.
  page.dotsPerInch = scale * measured.geometry.unitsPerInch;
  return DrawDocumentPage(document, measured, scale, page.drawn);
}

RasterPicture StoragePicture(const RasterStorage& storage, double dotsPerInch) {
  RasterPicture picture;
  picture.width = std::uint32_t(storage.Width());
  picture.height = std::uint32_t(storage.Height());
  picture.dotsPerInch = dotsPerInch;
  const int bits = storage.BitsPerPixel();
  // These depths keep their indices and palette. Depths 2, 16 and 32 go to the last branch and are
  // widened to 24 bits pixel by pixel.
  if (bits == 1 || bits == 4 || bits == 8) {
    picture.bitsPerPixel = bits;
    // The palette gets the full 2^bits entries, with black for those the storage lacks, so no
    // index found in a row can fall outside it.
    picture.palette.resize(std::size_t{1} << bits, RGBQUAD{0, 0, 0, 0});
    const std::vector<Rgb>& colors = storage.Palette();
    for (std::size_t i = 0; i < colors.size() && i < picture.palette.size(); ++i) {
      picture.palette[i] = {BYTE(colors[i]), BYTE(colors[i] >> 8), BYTE(colors[i] >> 16), 0};
    }
    const std::size_t bytes = storage.Stride();
    picture.fillRow = [&storage, bytes](std::uint32_t y, std::uint8_t* row) {
      std::memcpy(row, storage.Row(int(y)), bytes);
    };
  } else if (bits == 24) {
    picture.bitsPerPixel = 24;
    picture.fillRow = [&storage](std::uint32_t y, std::uint8_t* row) {
      // Only the pixel bytes are copied; the padding at the end of the row is not written.
      std::memcpy(row, storage.Row(int(y)), 3 * std::size_t(storage.Width()));
    };
  } else {
    picture.bitsPerPixel = 24;
    // Pixels with alpha as they show on white paper.
    const bool alpha = storage.HasAlpha();
    // Whether there is alpha is settled once, outside the row function, because finding out can
    // mean walking the whole image. Without alpha the fourth byte is ignored; blending a zero
    // there would turn every pixel white.
    picture.fillRow = [&storage, alpha](std::uint32_t y, std::uint8_t* row) {
      for (int x = 0; x < storage.Width(); ++x) {
        const Rgb color = storage.Pixel(x, int(y));
        PutBgr(row + 3 * x, alpha ? OnWhite(color, storage.Alpha(x, int(y))) : color);
      }
    };
  }
  return picture;
}

RasterPicture DrawnPicture(const PageImage& image, double dotsPerInch) {
  RasterPicture picture;
  picture.width = std::uint32_t(image.width);
  picture.height = std::uint32_t(image.height);
  picture.bitsPerPixel = 24;
  picture.dotsPerInch = dotsPerInch;
  cairo_surface_t* surface = image.surface.get();
  // Cairo requires a flush before the surface's memory is read directly, so that pending drawing
  // has reached it.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int width = image.width;
  // Holds a bare pointer into the surface, which the PageImage must keep alive as long as the
  // picture is in use.
  picture.fillRow = [data, stride, width](std::uint32_t y, std::uint8_t* row) {
    // Rows are a stride apart, which may be more than 4 * width bytes.
    const unsigned char* source = data + std::size_t(stride) * y;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      // Each pixel is one 32-bit word in the machine's byte order; the mask below removes its top
      // byte and leaves an Rgb.
      std::memcpy(&pixel, source + 4 * x, sizeof pixel);
      PutBgr(row + 3 * x, pixel & 0xFFFFFF);
    }
  };
  return picture;
}

RasterPicture PictureOf(const RasterPage& page) {
  return page.storage != nullptr ? StoragePicture(*page.storage, page.dotsPerInch)
                                 : DrawnPicture(page.drawn, page.dotsPerInch);
}

// The colour of pixel x of a picture row.
Rgb RowColor(const RasterPicture& picture, const std::uint8_t* row, std::uint32_t x) {
  const std::uint32_t value = DibPixelValue(row, x, picture.bitsPerPixel);
  // At 24 bits the value is the colour itself; at the lower depths it is a palette index.
  if (picture.bitsPerPixel == 24) return value;
  const RGBQUAD& c = picture.palette[value];
  return MakeRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
}

HRESULT WritePng(const std::string& target, const RasterPicture& picture) {
  std::vector<PngPicture::Color> palette;
  for (const RGBQUAD& c : picture.palette) palette.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue});
  // One buffer serves all rows. It has the padded DIB length, which can exceed a PNG row: 10
  // pixels of 1 bit take 4 bytes here and 2 in the PNG.
  std::vector<std::uint8_t> dibRow(std::size_t(DibRowBytes(picture.width, std::uint64_t(picture.bitsPerPixel))));
  PngPicture png;
  png.width = picture.width;
  png.height = picture.height;
  png.kind = picture.bitsPerPixel == 24 ? PngPicture::Kind::Rgb : PngPicture::Kind::Palette;
  // PNG counts bits per sample, so a 24-bit pixel is three samples of 8.
  png.bitDepth = picture.bitsPerPixel == 24 ? 8 : picture.bitsPerPixel;
  png.palette = palette;
  png.fillRow = [&](std::uint32_t y, std::uint8_t* row) {
    picture.fillRow(y, dibRow.data());
    if (picture.bitsPerPixel != 24) {
      // DIB and PNG pack indices alike, leftmost pixel in the high bits, so the row is copied as
      // it is, less the padding.
      std::memcpy(row, dibRow.data(), PngRowBytes(png));
      return;
    }
    // Blue, green, red to red, green, blue.
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      row[3 * x] = dibRow[3 * x + 2];
      row[3 * x + 1] = dibRow[3 * x + 1];
      row[3 * x + 2] = dibRow[3 * x];
    }
  };
  // The file is encoded in memory first, so a failing encoder never touches the target.
  std::string bytes;
  const HRESULT hr = EncodePng(png, bytes);
  if (FAILED(hr)) return hr;
  return WriteFileAtomically(target, bytes) ? S_OK : Failed("\"" + target + "\" cannot be written");
}

HRESULT WriteJpeg(const std::string& target, const RasterPicture& picture) {
  RgbPicture rgb;
  rgb.width = picture.width;
  rgb.height = picture.height;
  // Holds the whole picture uncompressed, 1,500,000 bytes for 1000 by 500 pixels. The first factor
  // is widened so the product is not taken in 32 bits.
  rgb.rgb.resize(std::size_t(picture.width) * 3 * picture.height);
  std::vector<std::uint8_t> dibRow(std::size_t(DibRowBytes(picture.width, std::uint64_t(picture.bitsPerPixel))));
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    picture.fillRow(y, dibRow.data());
    char* out = rgb.rgb.data() + std::size_t(picture.width) * 3 * y;
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      // JPEG has no palette, so each index is resolved to its colour here.
      const Rgb color = RowColor(picture, dibRow.data(), x);
      out[3 * x] = char(color >> 16);
      out[3 * x + 1] = char(color >> 8);
      out[3 * x + 2] = char(color);
    }
  }
  Result<std::string> bytes = EncodeJpeg(rgb, kJpegQuality);
  if (!bytes) return Failed("The JPEG could not be made");
  return WriteFileAtomically(target, *bytes) ? S_OK : Failed("\"" + target + "\" cannot be written");
}

HRESULT CannotWrite(const std::string& target, const std::error_code& error) {
  return Failed("\"" + target + "\" cannot be written: " + error.message());
}

// Every page into the TIFF writer in turn, each let go before the next is collected.
HRESULT SaveTiff(const std::string& target, KwDoc& document, LONG count) {
  Result<TiffWriter> writer = TiffWriter::Create(target, std::size_t(count));
  if (!writer) return CannotWrite(target, writer.error());
  for (LONG index = 0; index < count; ++index) {
    RasterPage page;
    const HRESULT hr = CollectPage(document, index, page);
    if (FAILED(hr)) return hr;
    const Result<void> added = writer->AddPage(PictureOf(page));
    // Comes before the result is checked, so a page that could not be added passes through it too.
    // The picture that read from this storage was a temporary of the AddPage call and is already
    // gone.
    if (page.storage != nullptr) page.storage->ReleaseResident();
    if (!added) return CannotWrite(target, added.error());
  }
  // Reached only when every page was added; each error above returns without committing.
  const Result<void> committed = writer->Commit();
  return committed ? S_OK : CannotWrite(target, committed.error());
}

}  // namespace

HRESULT SaveRaster(const std::string& target, KwDoc& document, const RasterSaveFormat& format) {
  HRESULT hr = document.LoadAllPages();
  if (FAILED(hr)) return hr;
  LONG count = 0;
  // The count stays 0 if the call fails, which then ends as a document without pages.
  document.GetPageCount(&count);
  if (count <= 0) return Failed("The document has no page");
  try {
    if (format.name == "TIFF") return SaveTiff(target, document, count);
    RasterPage page;
    hr = CollectPage(document, 0, page);
    if (FAILED(hr)) return hr;
    const RasterPicture picture = PictureOf(page);
    if (format.name == "BMP") {
      const Result<void> written = WriteBmp(target, picture);
      return written ? S_OK : CannotWrite(target, written.error());
    }
    if (format.name == "PNG") return WritePng(target, picture);
    // Any name other than the three tested above ends up here, so a further format needs its own
    // branch before this line.
    return WriteJpeg(target, picture);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kw::engine
