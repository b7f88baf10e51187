// Pages of a document drawn into images, for the converter's outputs: page files, thumbnails and
// print images. An image is white where the page draws nothing.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "Engine/KwDoc.h"
#include "Engine/Render.h"
#include "Interfaces/KwConvertCom.h"

namespace kw::engine {

// The most pixels an output image may have; larger pictures are drawn smaller to stay within it.
inline constexpr double kMaxImagePixels = double(1 << 26);

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

// A page drawn into a 24-bit image.
struct PageImage {
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  int width = 0;
  int height = 0;
};

// A page's place and size: its geometry and its number (from 0).
struct MeasuredPage {
  LONG index = 0;
  PageGeometry geometry;
};

// Loads page `index` of the document (it becomes the current page) and measures it.
HRESULT MeasureDocumentPage(KwDoc& document, LONG index, MeasuredPage& page);

// The scale (pixels per document unit) that makes the page's longer side `side` pixels.
double ScaleForLongerSide(const PageGeometry& geometry, int side);
// The scale of a page file's image: its longer side `side` pixels, but a picture's page (a raster
// document's, one unit a pixel) never drawn larger than the picture itself.
double ScaleForPageImage(const KwDoc& document, const PageGeometry& geometry, int side);
// The largest scale at which the page fits into width x height pixels.
double ScaleToFit(const PageGeometry& geometry, int width, int height);
// The scale of a resolution in dots per inch, lowered where the image would exceed
// kMaxImagePixels.
double ScaleForResolution(const PageGeometry& geometry, double dotsPerInch);

// Draws the page that `page` measured (it becomes the current page) at `scale` pixels per unit
// into a new image of the page's size at that scale (at least 1 x 1 pixel). E_INVALIDARG for a scale that is not a
// positive number or an image beyond kMaxImagePixels, E_OUTOFMEMORY when it cannot be had.
HRESULT DrawDocumentPage(KwDoc& document, const MeasuredPage& page, double scale, PageImage& image);

// The image as a PNG file's bytes: 24-bit colour, or grey palette entries for a page drawn in
// greys alone: 1 bit for black and white, 4 (16 levels) where nearly every pixel is black or
// white, else 8.
HRESULT EncodePng(const PageImage& image, std::string& png);

// The image as a packed 24-bit bottom-up DIB: a BITMAPINFOHEADER, then the rows from the bottom
// up in blue, green, red order, each padded to a multiple of 4 bytes.
std::string PackedDib24(const PageImage& image);

}  // namespace kw::engine
