#include "Com/KwPdfTools/PdfToTiff.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Image/Tiff.h"
#include "Platform/Pdf/Pdf.h"
#include "Platform/System/Files.h"

namespace kw::pdftools {

namespace {

constexpr LONG kDefaultDpi = 300;

// A page's size in pixels at the resolution: its visible box turned by its rotation.
struct PageSize {
  std::uint32_t width = 0, height = 0;
};

bool MeasurePage(PDF* pdf, int page, double dpi, PageSize& size) {
  PdfPage* object = pdfGetPageObject(pdf, page);
  PdfFloatRect box{};
  if (object == nullptr ||
      (pdfGetPageBBox(object, pbCropBox, &box) != 1 && pdfGetPageBBox(object, pbMediaBox, &box) != 1))
    return false;
  double width = std::fabs(double(box.Right) - box.Left), height = std::fabs(double(box.Top) - box.Bottom);
  if (pdfGetPageOrientation(object) % 180 != 0) std::swap(width, height);
  width = std::max(1.0, std::round(width * dpi / 72));
  height = std::max(1.0, std::round(height * dpi / 72));
  if (width * height > kMaxTiffPagePixels) return false;
  size = {std::uint32_t(width), std::uint32_t(height)};
  return true;
}

// Renders the pages one at a time, as the TIFF writer asks for their rows in order: as grey
// levels for a bi-level picture, else as 0x00RRGGBB words.
class PageRenderer {
 public:
  PageRenderer(PDF* pdf, double dpi, bool grey) : pdf_(pdf), dpi_(dpi), bytesPerPixel_(grey ? 1 : 4) {}

  // The pixels of row y of page `page`; white rows after a failure.
  const std::uint8_t* Row(int page, std::uint32_t width, std::uint32_t height, std::uint32_t y) {
    if (page != current_) Render(page, width, height);
    return pixels_.data() + std::size_t(y) * width * bytesPerPixel_;
  }
  bool failed() const { return failed_; }

 private:
  void Render(int page, std::uint32_t width, std::uint32_t height) {
    current_ = page;
    pixels_.assign(std::size_t(width) * height * bytesPerPixel_, 0xFF);
    const double scale = dpi_ / 72;
    const PdfMatrix ctm{scale, 0, 0, scale, 0, 0};
    const int stride = int(width * bytesPerPixel_);
    const int drawn = bytesPerPixel_ == 1
                          ? pdfRenderPageToGray(pdf_, page, &ctm, pixels_.data(), int(width), int(height), stride)
                          : pdfRenderPageToImage(pdf_, page, &ctm, pixels_.data(), int(width), int(height), stride);
    if (drawn != 1) failed_ = true;
  }

  PDF* pdf_;
  double dpi_;
  std::size_t bytesPerPixel_;
  int current_ = 0;
  std::vector<std::uint8_t> pixels_;
  bool failed_ = false;
};

}  // namespace

HRESULT RenderPdfToTiff(const std::string& input, const std::string& output, LONG dpi, LONG bitsPerPixel) {
  if (input.empty() || output.empty() || dpi < 0) return E_INVALIDARG;
  if (dpi == 0) dpi = kDefaultDpi;
  const bool bilevel = bitsPerPixel == 1;
  Result<pdf::Handle> opened = pdf::Open(input);
  if (!opened) return pdf::ResultOf(opened.error()) == PDF_E_OUT_OF_MEMORY ? E_OUTOFMEMORY : E_FAIL;
  const pdf::Handle& pdf = *opened;
  const int pages = pdfGetPageCount(pdf.get());
  if (pages <= 0) return E_FAIL;

  // A bi-level page is drawn as grey levels without anti-aliasing, each pixel the colour that
  // covers it, and thresholded at one half.
  if (bilevel) pdfSetAntialiasing(pdf.get(), 0);
  PageRenderer renderer(pdf.get(), double(dpi), bilevel);
  std::vector<RasterPicture> pictures;
  for (int page = 1; page <= pages; ++page) {
    PageSize size;
    if (!MeasurePage(pdf.get(), page, double(dpi), size)) return E_INVALIDARG;
    RasterPicture picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.dotsPerInch = double(dpi);
    picture.bitsPerPixel = bilevel ? 1 : 24;
    if (bilevel) picture.palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    picture.fillRow = [&renderer, page, size, bilevel](std::uint32_t y, std::uint8_t* row) {
      const std::uint8_t* pixels = renderer.Row(page, size.width, size.height, y);
      for (std::uint32_t x = 0; x < size.width; ++x) {
        if (bilevel) {
          PutDibPixelValue(row, x, 1, pixels[x] >= 128 ? 1 : 0);
        } else {
          std::uint32_t pixel;
          std::memcpy(&pixel, pixels + 4 * std::size_t(x), sizeof pixel);
          PutDibPixelValue(row, x, 24, pixel & 0xFFFFFF);
        }
      }
    };
    pictures.push_back(std::move(picture));
  }
  if (!WriteTiff(output, pictures)) return E_FAIL;
  if (renderer.failed()) {
    (void)RemoveIfExists(output);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace kw::pdftools
