// Drawing of raster blocks: the part of the image that the clip leaves visible is converted to a
// Cairo image (averaged down first when a pixel device draws it smaller than half its size) and
// painted with nearest-pixel sampling when enlarged, so that an image drawn at its own size keeps
// its pixels. A surface without pixels of its own (a PDF page) takes every pixel of the image.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Engine/RenderContext.h"

namespace kw::engine {

namespace {

constexpr int kMaxCairoSide = 32767;
// At most this many samples per side go into one averaged pixel.
constexpr int kMaxSamples = 4;
// A surface that keeps an image's pixels takes at most this many (1 GiB as Cairo's image); a
// larger image is averaged down to it.
constexpr double kMaxKeptPixels = double(1 << 28);

int Luminance(Rgb c) { return (299 * int((c >> 16) & 0xFF) + 587 * int((c >> 8) & 0xFF) + 114 * int(c & 0xFF)) / 1000; }

}  // namespace

// A surface without pixels of its own: its viewer samples an image at whatever size it shows it.
bool KeepsImagePixels(cairo_t* cr) {
  switch (cairo_surface_get_type(cairo_get_group_target(cr))) {
    case CAIRO_SURFACE_TYPE_PDF:
    case CAIRO_SURFACE_TYPE_PS:
    case CAIRO_SURFACE_TYPE_SVG: return true;
    default: return false;
  }
}

ImageColors::ImageColors(const RenderContext& context, const RasterStorage& storage, std::optional<Rgb> foreColor,
                         bool inkOnly)
    : context_(context), storage_(storage), alpha_(storage.HasAlpha()) {
  if (storage_.BitsPerPixel() > 8) return;
  const std::vector<Rgb>& palette = storage_.Palette();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    Rgb color = palette[i];
    if (storage_.BitsPerPixel() == 1 && i == 1 && color == 0 && foreColor) color = *foreColor;
    const bool transparent = inkOnly && storage_.IsBilevel() && i == 0;
    table_[i] = {Map(color), std::uint8_t(transparent ? 0 : 255)};
  }
}

Rgb ImageColors::Map(Rgb color) const {
  if (!context_.options.monochrome) return color;
  return Luminance(color) < 128 ? context_.options.monochromeColor : context_.options.background;
}

namespace {

// Gives the image surface the JPEG file it shows, for Cairo's PDF, PostScript and SVG surfaces to
// write in place of its pixels; the surface holds a reference to the bytes.
void AttachJpeg(cairo_surface_t* image, std::shared_ptr<const std::vector<std::uint8_t>> jpeg) {
  auto* held = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(jpeg));
  const cairo_status_t status = cairo_surface_set_mime_data(
      image, CAIRO_MIME_TYPE_JPEG, (*held)->data(), (*held)->size(),
      [](void* data) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data); }, held);
  if (status != CAIRO_STATUS_SUCCESS) delete held;
}

}  // namespace

void PaintImage(RenderContext& context, const RasterStorage& storage, const ImageColors& colors,
                std::shared_ptr<const std::vector<std::uint8_t>> jpeg) {
  cairo_t* cr = context.cr;
  double cx1, cy1, cx2, cy2;
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  const int x0 = int(std::clamp(std::floor(cx1), 0.0, double(storage.Width())));
  const int y0 = int(std::clamp(std::floor(cy1), 0.0, double(storage.Height())));
  const int x1 = int(std::clamp(std::ceil(cx2), 0.0, double(storage.Width())));
  const int y1 = int(std::clamp(std::ceil(cy2), 0.0, double(storage.Height())));
  if (x0 >= x1 || y0 >= y1) return;

  double ux = 1, uy = 0, vx = 0, vy = 1;
  cairo_user_to_device_distance(cr, &ux, &uy);
  cairo_user_to_device_distance(cr, &vx, &vy);
  const bool keepPixels = KeepsImagePixels(cr);
  const double scale = std::min(std::hypot(ux, uy), std::hypot(vx, vy));
  int factor = keepPixels || scale >= 1 || scale <= 0 ? 1 : int(std::floor(1 / scale));
  const int withinMemory = int(std::ceil(std::sqrt(double(x1 - x0) * double(y1 - y0) / kMaxKeptPixels)));
  factor = std::max({factor, withinMemory, (x1 - x0 + kMaxCairoSide - 1) / kMaxCairoSide,
                     (y1 - y0 + kMaxCairoSide - 1) / kMaxCairoSide});
  const int width = (x1 - x0 + factor - 1) / factor;
  const int height = (y1 - y0 + factor - 1) / factor;

  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    unsigned char* pixels = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int step = std::max(1, factor / kMaxSamples);
    for (int oy = 0; oy < height; ++oy) {
      auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(oy) * std::size_t(stride));
      const int sy0 = y0 + oy * factor;
      const int sy1 = std::min(sy0 + factor, y1);
      for (int ox = 0; ox < width; ++ox) {
        const int sx0 = x0 + ox * factor;
        const int sx1 = std::min(sx0 + factor, x1);
        unsigned r = 0, g = 0, b = 0, a = 0, n = 0;
        for (int sy = sy0; sy < sy1; sy += step) {
          for (int sx = sx0; sx < sx1; sx += step) {
            const ImageColors::Rgba c = colors.At(sx, sy);
            r += ((c.rgb >> 16) & 0xFF) * c.alpha;
            g += ((c.rgb >> 8) & 0xFF) * c.alpha;
            b += (c.rgb & 0xFF) * c.alpha;
            a += c.alpha;
            ++n;
          }
        }
        // Premultiplied: each channel is the average of colour times alpha.
        const std::uint32_t pa = n == 0 ? 0 : (a + n / 2) / n;
        const std::uint32_t pr = n == 0 ? 0 : (r / 255 + n / 2) / n;
        const std::uint32_t pg = n == 0 ? 0 : (g / 255 + n / 2) / n;
        const std::uint32_t pb = n == 0 ? 0 : (b / 255 + n / 2) / n;
        row[ox] = (pa << 24) | (std::min(pr, pa) << 16) | (std::min(pg, pa) << 8) | std::min(pb, pa);
      }
    }
    cairo_surface_mark_dirty(image);
    const bool whole = x0 == 0 && y0 == 0 && x1 == storage.Width() && y1 == storage.Height();
    const bool jpegKept = jpeg && keepPixels && factor == 1 && whole && !context.options.monochrome;
    if (jpegKept) AttachJpeg(image, std::move(jpeg));

    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, 1.0 / factor, 1.0 / factor);
    cairo_matrix_translate(&matrix, -x0, -y0);
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_pattern_set_filter(pattern,
                             factor == 1 && (scale >= 1 || keepPixels) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    // Cairo's PDF surface copies a padded image into a new one, without the JPEG, wherever the
    // area drawn rounds out past the image's edges; a surface that keeps the pixels samples
    // nothing beyond them anyway.
    cairo_pattern_set_extend(pattern, jpegKept ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
  }
  cairo_surface_destroy(image);
}

namespace {

double Aspect(const RasterBlockData& block) {
  const double lpiX = block.Attributes().Number(u"LpiX").value_or(block.DpiX());
  const double lpiY = block.Attributes().Number(u"LpiY").value_or(block.DpiY());
  return lpiX > 0 && lpiY > 0 ? lpiX / lpiY : 1.0;
}

}  // namespace

cairo_surface_t* DecodePng(const std::string& bytes) {
  struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  return cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* rd = static_cast<Reader*>(closure);
        if (rd->bytes->size() - rd->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, rd->bytes->data() + rd->at, length);
        rd->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
}

Bounds RasterBlockBounds(const RasterBlockData& block) {
  Bounds b;
  const RasterStorage& storage = block.Storage();
  if (storage.Empty()) return b;
  b.Add(0, 0);
  b.Add(storage.Width(), storage.Height() * Aspect(block));
  return b;
}

void DrawRasterBlock(RenderContext& context, const RasterBlockData& block) {
  const RasterStorage& storage = block.Storage();
  if (storage.Empty()) return;
  cairo_t* cr = context.cr;
  cairo_save(cr);
  cairo_scale(cr, 1, Aspect(block));
  const ClipPolygons& clip = block.Clip();
  if (!clip.Empty()) {
    std::size_t at = 0;
    for (std::size_t count : clip.counts) {
      for (std::size_t i = 0; i < count; ++i, at += 2) {
        (i == 0 ? cairo_move_to : cairo_line_to)(cr, clip.points[at], clip.points[at + 1]);
      }
      cairo_close_path(cr);
    }
    cairo_set_fill_rule(cr, clip.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
  }
  std::optional<Rgb> fore;
  if (std::optional<double> color = block.Attributes().Number(u"ForeColor")) {
    fore = RgbFromColorRef(std::uint32_t(std::int64_t(*color)));
  }
  // A white-and-black image is ink over what lies below it; the first block on a blank paper page
  // (a scanned page saved to PDF) has nothing below, and keeps its white as its own 1-bit pixels.
  const bool onBlankPaper = KeepsImagePixels(cr) && context.pageMarked != nullptr && !*context.pageMarked;
  PaintImage(context, storage, ImageColors(context, storage, fore, !onBlankPaper), block.SourceJpeg());
  cairo_restore(cr);
}

}  // namespace kw::engine
