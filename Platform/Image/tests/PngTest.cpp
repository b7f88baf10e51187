#include "Platform/Image/Png.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kw {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Decodes with Cairo's own PNG reader; every pixel comes back as 0xAARRGGBB.
Surface Decode(const std::string& png) {
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  return Surface(cairo_image_surface_create_from_png_stream(
                     [](void* closure, unsigned char* out, unsigned int length) {
                       auto* r = static_cast<Reader*>(closure);
                       if (r->data->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
                       std::memcpy(out, r->data->data() + r->at, length);
                       r->at += length;
                       return CAIRO_STATUS_SUCCESS;
                     },
                     &reader),
                 cairo_surface_destroy);
}

std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(surface) + cairo_image_surface_get_stride(surface) * y;
  std::uint32_t pixel;
  std::memcpy(&pixel, row + 4 * x, sizeof pixel);
  return pixel;
}

TEST(Png, AnRgb24SurfaceComesBackPixelForPixel) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 37, 23), cairo_surface_destroy);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      const std::uint32_t pixel = 0xFF000000u | std::uint32_t(x * 7) << 16 | std::uint32_t(y * 11) << 8 | (x ^ y);
      std::memcpy(
          cairo_image_surface_get_data(surface.get()) + cairo_image_surface_get_stride(surface.get()) * y + 4 * x,
          &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::string png;
  ASSERT_EQ(EncodeRgb24SurfaceAsPng(surface.get(), png), S_OK);
  const Surface decoded = Decode(png);
  ASSERT_EQ(cairo_surface_status(decoded.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(decoded.get()), 37);
  ASSERT_EQ(cairo_image_surface_get_height(decoded.get()), 23);
  EXPECT_EQ(cairo_image_surface_get_format(decoded.get()), CAIRO_FORMAT_RGB24);  // no alpha channel written
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) ASSERT_EQ(PixelAt(decoded.get(), x, y), PixelAt(surface.get(), x, y)) << x << "," << y;
  }
}

TEST(Png, APalettePictureKeepsItsIndices) {
  const PngPicture::Color colors[] = {{255, 255, 255}, {200, 0, 0}};
  PngPicture picture;
  picture.width = 10;
  picture.height = 3;
  picture.kind = PngPicture::Kind::Palette;
  picture.bitDepth = 1;
  picture.palette = colors;
  picture.fillRow = [](std::uint32_t y, std::uint8_t* row) { row[0] = y == 1 ? 0xA0 : 0x00, row[1] = 0x40; };
  ASSERT_EQ(PngRowBytes(picture), 2u);
  std::string png;
  ASSERT_EQ(EncodePng(picture, png), S_OK);
  const Surface decoded = Decode(png);
  ASSERT_EQ(cairo_surface_status(decoded.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(PixelAt(decoded.get(), 0, 1), 0xFFC80000u);
  EXPECT_EQ(PixelAt(decoded.get(), 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(decoded.get(), 2, 1), 0xFFC80000u);
  EXPECT_EQ(PixelAt(decoded.get(), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(decoded.get(), 9, 2), 0xFFC80000u);
}

TEST(Png, PicturesThatCannotBeEncodedAreRefused) {
  const PngPicture::Color three[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  const auto fill = [](std::uint32_t, std::uint8_t*) {};
  const struct {
    const char* what;
    PngPicture picture;
  } cases[] = {
      {"no width", {.width = 0, .height = 1, .fillRow = fill}},
      {"no rows", {.width = 1, .height = 0, .fillRow = fill}},
      {"no row filler", {.width = 1, .height = 1}},
      {"16-bit RGB", {.width = 1, .height = 1, .bitDepth = 16, .fillRow = fill}},
      {"no palette", {.width = 1, .height = 1, .kind = PngPicture::Kind::Palette, .bitDepth = 1, .fillRow = fill}},
      {"three colours at 1 bit",
       {.width = 1, .height = 1, .kind = PngPicture::Kind::Palette, .bitDepth = 1, .palette = three, .fillRow = fill}},
  };
  for (const auto& c : cases) {
    std::string png = "stale";
    EXPECT_EQ(EncodePng(c.picture, png), E_INVALIDARG) << c.what;
    EXPECT_TRUE(png.empty()) << c.what;
  }
  Surface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2), cairo_surface_destroy);
  std::string png;
  EXPECT_EQ(EncodeRgb24SurfaceAsPng(argb.get(), png), E_INVALIDARG);
  EXPECT_EQ(EncodeRgb24SurfaceAsPng(nullptr, png), E_INVALIDARG);
}

}  // namespace
}  // namespace kw
