#include "Engine/PageImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Platform/Image/Dib.h"
#include "Platform/Image/Png.h"
#include "Platform/System/ByteFields.h"

namespace kw::engine {
namespace {

// The image size of a page length at a scale: at least one pixel.
double Pixels(double length, double scale) { return std::max(1.0, std::round(length * scale)); }

// kInk: greys, but nearly every pixel black or white, as a black-and-white page (a scan, a
// drawing in black) drawn smaller, whose greys are the edges of its strokes.
enum class Shades { kColour, kGrey, kInk, kBlackAndWhite };

// The least share of black or white pixels of a page taken for ink.
constexpr double kInkShare = 0.8;

// Cairo keeps each pixel as one native-endian 32-bit word 0xXXRRGGBB.
std::uint32_t PixelAt(const unsigned char* row, int x) {
  std::uint32_t pixel;
  std::memcpy(&pixel, row + 4 * x, sizeof pixel);
  return pixel & 0xFFFFFF;
}

Shades ShadesOf(const PageImage& image) {
  cairo_surface_flush(image.surface.get());
  const unsigned char* pixels = cairo_image_surface_get_data(image.surface.get());
  const std::size_t stride = std::size_t(cairo_image_surface_get_stride(image.surface.get()));
  std::uint64_t greys = 0;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = pixels + stride * std::size_t(y);
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = PixelAt(row, x);
      if (pixel == 0 || pixel == 0xFFFFFF) continue;
      const std::uint32_t blue = pixel & 0xFF;
      if (pixel != (blue << 16 | blue << 8 | blue)) return Shades::kColour;
      ++greys;
    }
  }
  if (greys == 0) return Shades::kBlackAndWhite;
  const double all = double(image.width) * double(image.height);
  return double(greys) <= (1 - kInkShare) * all ? Shades::kInk : Shades::kGrey;
}

// A page drawn in greys alone as a PNG of grey palette entries rather than 24-bit colour: 1 bit a
// pixel for black and white; 4 for ink, its greys rounded to the nearest of 16 levels (17 apart,
// which the eye does not tell apart on the edges of strokes, and which take about half the data
// of 8 bits); else 8.
HRESULT EncodeGreyPng(const PageImage& image, Shades shades, std::string& png) {
  std::array<PngPicture::Color, 256> levels{};
  const int bits = shades == Shades::kBlackAndWhite ? 1 : shades == Shades::kInk ? 4 : 8;
  const int count = 1 << bits;
  for (int i = 0; i < count; ++i) {
    const auto level = std::uint8_t(i * 255 / (count - 1));
    levels[std::size_t(i)] = {level, level, level};
  }
  const unsigned char* pixels = cairo_image_surface_get_data(image.surface.get());
  const std::size_t stride = std::size_t(cairo_image_surface_get_stride(image.surface.get()));
  const int width = image.width;
  PngPicture picture;
  picture.width = std::uint32_t(image.width);
  picture.height = std::uint32_t(image.height);
  picture.kind = PngPicture::Kind::Palette;
  picture.bitDepth = bits;
  picture.palette = std::span<const PngPicture::Color>(levels.data(), std::size_t(count));
  const std::size_t rowBytes = PngRowBytes(picture);
  picture.fillRow = [=](std::uint32_t y, std::uint8_t* row) {
    const unsigned char* in = pixels + stride * y;
    if (bits == 8) {
      for (int x = 0; x < width; ++x) row[x] = std::uint8_t(PixelAt(in, x) & 0xFF);
      return;
    }
    std::memset(row, 0, rowBytes);
    const int perByte = 8 / bits;
    for (int x = 0; x < width; ++x) {
      // The nearest level: grey * (count - 1) / 255, rounded.
      const unsigned index = ((PixelAt(in, x) & 0xFF) * unsigned(count - 1) + 127) / 255;
      row[x / perByte] |= std::uint8_t(index << (8 - bits * (x % perByte + 1)));
    }
  };
  return kw::EncodePng(picture, png);
}

}  // namespace

HRESULT MeasureDocumentPage(KwDoc& document, LONG index, MeasuredPage& page) {
  HRESULT hr = document.SetCurrentPage(index);
  if (FAILED(hr)) return hr;
  page.index = index;
  return document.CurrentGeometry(page.geometry);
}

double ScaleForLongerSide(const PageGeometry& geometry, int side) {
  const double longer = std::max(geometry.bounds.Width(), geometry.bounds.Height());
  return longer > 0 ? side / longer : 1.0;
}

double ScaleForPageImage(const KwDoc& document, const PageGeometry& geometry, int side) {
  const double scale = ScaleForLongerSide(geometry, side);
  return document.DocType() == KW_DOC_RASTER ? std::min(scale, 1.0) : scale;
}

double ScaleToFit(const PageGeometry& geometry, int width, int height) {
  const double w = geometry.bounds.Width(), h = geometry.bounds.Height();
  if (w <= 0 && h <= 0) return 1.0;
  if (w <= 0) return height / h;
  if (h <= 0) return width / w;
  return std::min(width / w, height / h);
}

double ScaleForResolution(const PageGeometry& geometry, double dotsPerInch) {
  double scale = dotsPerInch / geometry.unitsPerInch;
  const double pixels = Pixels(geometry.bounds.Width(), scale) * Pixels(geometry.bounds.Height(), scale);
  if (pixels > kMaxImagePixels) scale *= std::sqrt(kMaxImagePixels / pixels) * 0.999;
  return scale;
}

HRESULT DrawDocumentPage(KwDoc& document, const MeasuredPage& page, double scale, PageImage& image) {
  if (!(scale > 0) || !std::isfinite(scale)) return E_INVALIDARG;
  const double width = Pixels(page.geometry.bounds.Width(), scale);
  const double height = Pixels(page.geometry.bounds.Height(), scale);
  if (width * height > kMaxImagePixels) {
    return ReportError("The page image would be too large", IKwConverter::iid, E_INVALIDARG);
  }
  HRESULT hr = document.SetCurrentPage(page.index);
  if (FAILED(hr)) return hr;
  Node* node = document.CurrentPageNode();
  if (node == nullptr) return ReportError("The document has no page", IKwConverter::iid, E_FAIL);

  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  if (cairo_surface_status(image.surface.get()) != CAIRO_STATUS_SUCCESS) {
    image.surface.reset();
    return E_OUTOFMEMORY;
  }
  cairo_t* cr = cairo_create(image.surface.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const cairo_matrix_t matrix = PageToDevice(page.geometry, 0, 0, scale, scale);
  cairo_set_matrix(cr, &matrix);
  const Outcome drawn = RenderPage(cr, *node, RenderOptions{});
  if (drawn) document.DrawAttachedMarkups(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.surface.get());
  if (!drawn) return ReportError(drawn.message(), IKwConverter::iid, E_FAIL);
  if (status != CAIRO_STATUS_SUCCESS) {
    return ReportError(std::string("Drawing the page failed: ") + cairo_status_to_string(status), IKwConverter::iid,
                       E_FAIL);
  }
  return S_OK;
}

HRESULT EncodePng(const PageImage& image, std::string& png) {
  const Shades shades = ShadesOf(image);
  const HRESULT hr =
      shades == Shades::kColour ? EncodeRgb24SurfaceAsPng(image.surface.get(), png) : EncodeGreyPng(image, shades, png);
  if (hr == E_FAIL) return ReportError("The PNG image could not be made", IKwConverter::iid, E_FAIL);
  return hr;
}

std::string PackedDib24(const PageImage& image) {
  constexpr std::size_t kHeaderSize = 40;
  const std::size_t stride = DibRowBytes(image.width, 24);
  std::string dib(kHeaderSize + stride * std::size_t(image.height), '\0');
  kw::StoreU32LE(&dib[0], kHeaderSize);
  kw::StoreU32LE(&dib[4], std::uint32_t(image.width));
  kw::StoreU32LE(&dib[8], std::uint32_t(image.height));
  kw::StoreU16LE(&dib[12], 1);   // planes
  kw::StoreU16LE(&dib[14], 24);  // bits per pixel
  kw::StoreU32LE(&dib[20], std::uint32_t(stride * std::size_t(image.height)));
  const unsigned char* pixels = cairo_image_surface_get_data(image.surface.get());
  const int sourceStride = cairo_image_surface_get_stride(image.surface.get());
  for (int y = 0; y < image.height; ++y) {
    // The DIB's first row is the image's bottom row.
    const unsigned char* source = pixels + std::size_t(image.height - 1 - y) * std::size_t(sourceStride);
    char* target = dib.data() + kHeaderSize + stride * std::size_t(y);
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, source + 4 * x, 4);  // 0x00RRGGBB in native order
      target[3 * x] = static_cast<char>(pixel & 0xFF);
      target[3 * x + 1] = static_cast<char>((pixel >> 8) & 0xFF);
      target[3 * x + 2] = static_cast<char>((pixel >> 16) & 0xFF);
    }
  }
  return dib;
}

}  // namespace kw::engine
