/*
 * Lets Cairo draw into the bitmap held by a device context. The constructor finds the bitmap and
 * wraps its memory directly when it is 32-bit and top-down; otherwise it copies the pixels into a
 * scratch RGB24 surface. Finish() flushes Cairo, then zeroes the fourth bytes or writes the
 * scratch pixels back. State's shared pointer keeps the pixel memory alive while a surface points
 * at it. 1-bit bitmaps take separate load and store loops that have to agree with PixelCodec.
 */
#include "Platform/Gdi/CairoTarget.h"

#include "Platform/Gdi/GdiObjects.h"
#include "Platform/Gdi/Pixels.h"

#include <cstring>
#include <optional>

namespace kw::gdi {

using detail::Bitmap;
using detail::Pixel;

struct CairoTarget::State {
  std::shared_ptr<Bitmap> bitmap;
  // Null exactly when bitmap is null once the constructor is done, so Finish() may dereference
  // bitmap after testing only this.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  bool inPlace = false;
  bool finished = false;
  bool result = false;
};

namespace {

constexpr int kCairoMaxSize = 32767;

std::shared_ptr<Bitmap> DrawableBitmap(HDC hdc) {
  const auto dc = detail::LookupDc(hdc);
  if (!dc || !dc->Target()) return nullptr;
  std::shared_ptr<Bitmap> bitmap = dc->bitmap;
  if (bitmap->width > kCairoMaxSize || bitmap->height > kCairoMaxSize) return nullptr;
  return bitmap;
}

std::uint32_t* SurfaceRow(cairo_surface_t* surface, int y) {
  // Both factors are widened first: at the size limit, row 32766 times a stride of 131068 bytes is
  // past the range of int.
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                          std::size_t(y) * std::size_t(cairo_image_surface_get_stride(surface)));
}

// A 1-bit bitmap's two colours, and which is the lighter, as PixelCodec reads and chooses them.
struct BilevelColours {
  Pixel colour[2];
  int light;
  static std::optional<BilevelColours> Of(const Bitmap& bitmap) {
    if (bitmap.bitCount != 1 || bitmap.colors.size() < 2) return std::nullopt;
    const Pixel c0 = detail::PixelFromQuad(bitmap.colors[0]), c1 = detail::PixelFromQuad(bitmap.colors[1]);
    // On equal luminance, entry 1 counts as the lighter.
    return BilevelColours{{c0, c1}, detail::Luminance(c1) >= detail::Luminance(c0) ? 1 : 0};
  }
};

// The same as the codec's reads and writes for 1 bit, without a call a pixel.
void LoadBilevelScratch(const Bitmap& bitmap, const BilevelColours& colours, cairo_surface_t* surface) {
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* in = bitmap.Row(y);
    std::uint32_t* out = SurfaceRow(surface, y);
    // The leftmost pixel is the high bit of its byte: x = 10 takes byte 1 shifted right by 5.
    for (int x = 0; x < bitmap.width; ++x) out[x] = colours.colour[(in[x >> 3] >> (7 - (x & 7))) & 1];
  }
  // The pixels were written behind Cairo's back, so it has to be told to drop whatever it cached
  // of them.
  cairo_surface_mark_dirty(surface);
}

void StoreBilevelScratch(Bitmap& bitmap, const BilevelColours& colours, cairo_surface_t* surface) {
  for (int y = 0; y < bitmap.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    const std::uint32_t* drawn = SurfaceRow(surface, y);
    for (int x = 0; x < bitmap.width; ++x) {
      const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
      const int bit = (row[x >> 3] & mask) != 0 ? 1 : 0;
      const Pixel colour = drawn[x] & 0xFFFFFF;
      // An unchanged pixel keeps its bit. Without this test, a table whose two colours both fall
      // below the threshold would lose each untouched lighter pixel to the darker entry.
      if (colour == colours.colour[bit]) continue;
      const int value = detail::Luminance(colour) >= 128000 ? colours.light : 1 - colours.light;
      row[x >> 3] = value != 0 ? std::uint8_t(row[x >> 3] | mask) : std::uint8_t(row[x >> 3] & ~mask);
    }
  }
}

// The scratch surface starts as the bitmap's colours.
void LoadScratch(const Bitmap& bitmap, cairo_surface_t* surface) {
  if (const std::optional<BilevelColours> colours = BilevelColours::Of(bitmap)) {
    return LoadBilevelScratch(bitmap, *colours, surface);
  }
  const detail::PixelCodec codec = bitmap.Codec();
  for (int y = 0; y < bitmap.height; ++y) {
    const std::uint8_t* in = bitmap.Row(y);
    std::uint32_t* out = SurfaceRow(surface, y);
    for (int x = 0; x < bitmap.width; ++x) out[x] = codec.Read(in, x) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(surface);
}

void StoreScratch(Bitmap& bitmap, cairo_surface_t* surface) {
  if (const std::optional<BilevelColours> colours = BilevelColours::Of(bitmap)) {
    return StoreBilevelScratch(bitmap, *colours, surface);
  }
  detail::PixelCodec codec = bitmap.Codec();
  // 32-bit bitmaps get here only when bottom-up, since top-down ones are drawn in place.
  const bool everyPixel = bitmap.bitCount == 32;  // also clears the fourth byte everywhere
  for (int y = 0; y < bitmap.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    const std::uint32_t* drawn = SurfaceRow(surface, y);
    for (int x = 0; x < bitmap.width; ++x) {
      const Pixel colour = drawn[x] & 0xFFFFFF;
      // Comparing colours before writing keeps the index of an untouched pixel even when the table
      // holds the same colour twice.
      if (everyPixel || colour != (codec.Read(row, x) & 0xFFFFFF)) codec.Put(row, x, colour);
    }
  }
}

void ClearFourthBytes(const Bitmap& bitmap) {
  for (int y = 0; y < bitmap.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.width; ++x) row[4 * std::size_t(x) + 3] = 0;
  }
}

// A 1-bit bitmap takes the colour that covers each pixel: edges drawn partly covered would only be
// thresholded away.
void DrawWithoutAntialiasing(cairo_t* cr) {
  // Cairo keeps separate settings for shapes and for text, so both are changed. It copies the font
  // options, which is why they can be destroyed at once.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_t* font = cairo_font_options_create();
  cairo_font_options_set_antialias(font, CAIRO_ANTIALIAS_NONE);
  cairo_set_font_options(cr, font);
  cairo_font_options_destroy(font);
}

}  // namespace

CairoTarget::CairoTarget(HDC hdc) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.bitmap = DrawableBitmap(hdc);
  if (s.bitmap) {
    Bitmap& bitmap = *s.bitmap;
    s.inPlace = bitmap.bitCount == 32 && bitmap.topDown;
    if (s.inPlace) {
      s.surface = cairo_image_surface_create_for_data(bitmap.bits.get(), CAIRO_FORMAT_RGB24, bitmap.width,
                                                      bitmap.height, int(bitmap.stride));
    } else {
      s.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width, bitmap.height);
      if (cairo_surface_status(s.surface) == CAIRO_STATUS_SUCCESS) LoadScratch(bitmap, s.surface);
    }
    // Cairo reports a failed creation through the status, not by returning null. Dropping the
    // bitmap too makes the size getters return 0 and Finish() return false.
    if (cairo_surface_status(s.surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s.surface);
      s.surface = nullptr;
      s.bitmap.reset();
    }
  }
  s.cr = cairo_create(s.surface);  // a null surface gives a context in an error state
  if (s.bitmap && s.bitmap->bitCount == 1) DrawWithoutAntialiasing(s.cr);
}

CairoTarget::~CairoTarget() {
  Finish();
  cairo_destroy(state_->cr);
  if (state_->surface) cairo_surface_destroy(state_->surface);
}

cairo_t* CairoTarget::get() const noexcept { return state_->cr; }

bool CairoTarget::ok() const noexcept {
  return state_->surface && !state_->finished && cairo_status(state_->cr) == CAIRO_STATUS_SUCCESS;
}

int CairoTarget::width() const noexcept { return state_->bitmap ? state_->bitmap->width : 0; }
int CairoTarget::height() const noexcept { return state_->bitmap ? state_->bitmap->height : 0; }
int CairoTarget::bitCount() const noexcept { return state_->bitmap ? state_->bitmap->bitCount : 0; }

bool CairoTarget::Finish() {
  State& s = *state_;
  if (s.finished) return s.result;
  // Set before the work, so a second call, such as the destructor's after an explicit one, returns
  // the stored result and converts nothing.
  s.finished = true;
  if (!s.surface) return false;
  s.result = cairo_status(s.cr) == CAIRO_STATUS_SUCCESS;
  // Pending drawing has to reach the pixel memory before the code below reads or edits it. This
  // happens even after a Cairo error, so what was drawn until then is kept.
  cairo_surface_flush(s.surface);
  if (s.inPlace) ClearFourthBytes(*s.bitmap);
  else StoreScratch(*s.bitmap, s.surface);
  // Detaches the surface from the pixel memory, so later drawing on the context cannot touch the
  // bitmap.
  cairo_surface_finish(s.surface);
  return s.result;
}

}  // namespace kw::gdi
