/*
 * Encodes pictures as PNG and checks them by decoding with Cairo and comparing pixel by pixel. The
 * sources are Cairo surfaces, filled directly or drawn, or a PngPicture whose fillRow callback
 * supplies one row at a time. Decoding hides which row filter the encoder chose, so a helper walks
 * the PNG's chunks and inflates the pixel data itself. Code that touches a surface's memory
 * directly has to flush it or mark it dirty around Cairo's own use.
 */
#include "Platform/Image/Png.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kw {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Decodes with Cairo's own PNG reader; every pixel comes back as 0xAARRGGBB.
Surface Decode(const std::string& png) {
  // Cairo's callback is a plain function pointer, so the lambda captures nothing and finds its
  // position through `closure`. The cursor may live on the stack because the stream is read before
  // the call returns.
  struct Reader {
    const std::string* data;
    std::size_t at = 0;
  } reader{&png};
  return Surface(cairo_image_surface_create_from_png_stream(
                     [](void* closure, unsigned char* out, unsigned int length) {
                       auto* r = static_cast<Reader*>(closure);
                       // Cairo asks for exact lengths, so a short remainder is an error; a
                       // truncated PNG ends in a surface with an error status, which the tests
                       // check first.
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
      // Channels stay within a byte: 36 * 7 = 252, 22 * 11 = 242, and x ^ y is below 64. The
      // unused top byte is set to 0xFF, as it comes back from decoding an opaque picture, so whole
      // words can be compared.
      const std::uint32_t pixel = 0xFF000000u | std::uint32_t(x * 7) << 16 | std::uint32_t(y * 11) << 8 | (x ^ y);
      std::memcpy(
          cairo_image_surface_get_data(surface.get()) + cairo_image_surface_get_stride(surface.get()) * y + 4 * x,
          &pixel, sizeof pixel);
    }
  }
  // Cairo must be told of pixels written behind its back before it uses the surface again.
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

// The filter bytes of a PNG's rows, read from its inflated pixel data.
std::vector<int> RowFilters(const std::string& png, std::size_t rowBytes, std::uint32_t height) {
  std::string data;
  // Chunks follow the 8-byte signature, each with 4 bytes of length, 4 of type, its data and 4 of
  // CRC, hence steps of 12 + length. One zlib stream may be split over several IDAT chunks, so
  // their data is joined before inflating.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::size_t length = std::size_t(b[0]) << 24 | std::size_t(b[1]) << 16 | std::size_t(b[2]) << 8 | b[3];
    if (png.compare(at + 4, 4, "IDAT") == 0) data.append(png, at + 8, length);
    at += 12 + length;
  }
  // Each row is led by its filter byte: 600 RGB pixels give 1801 bytes a row, and 400 rows 720,400
  // bytes. If inflating fails, the empty result fails the caller's size check.
  std::vector<unsigned char> rows((rowBytes + 1) * height);
  uLongf size = rows.size();
  if (uncompress(rows.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK) return {};
  std::vector<int> filters;
  for (std::uint32_t y = 0; y < height; ++y) filters.push_back(rows[(rowBytes + 1) * y]);
  return filters;
}

// A page of text as the engine draws it, with Cairo.
Surface DrawnPage() {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 400), cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 15);
  for (int line = 0; line < 18; ++line) {
    cairo_move_to(cr, 20, 30 + line * 20);
    cairo_show_text(cr, "Site notes: the first floor plan, revision 2, dimensions in mm.");
  }
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, 10.5, 10.5, 580, 380);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Drawing still pending must reach the pixels before they are read directly.
  cairo_surface_flush(surface.get());
  return surface;
}

// A photograph's kind of picture: smooth gradients with a little noise.
Surface PhotoLike() {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 400), cairo_surface_destroy);
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      const std::uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 29;  // 0 to 7
      // Going down a column, `level` rises by 1 modulo 256, so under Up the red and green bytes
      // become 1 and the blue byte 255, the same along the whole row, which packs very tightly.
      // Unfiltered, each row would still carry the noise.
      const std::uint32_t level = (y + noise) & 0xFF;
      const std::uint32_t pixel = 0xFF000000u | level << 16 | ((level + x / 4) & 0xFF) << 8 | ((255 - level) & 0xFF);
      std::memcpy(cairo_image_surface_get_data(surface.get()) + cairo_image_surface_get_stride(surface.get()) * y + 4 * x,
                  &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// A drawn page (text, lines) goes unfiltered, as its rows pack tightest so; a photograph-like
// picture filtered with Up. Both come back pixel for pixel, as RGB (a Cairo surface) and as RGBA.
TEST(Png, RowsAreFilteredAsTheyPackTightest) {
  struct Case {
    const char* what;
    Surface surface;
    PngPicture::Kind kind;
    int filter;
  } cases[] = {
      {"drawn RGB", DrawnPage(), PngPicture::Kind::Rgb, 0},
      {"photo RGB", PhotoLike(), PngPicture::Kind::Rgb, 2},
      {"drawn RGBA", DrawnPage(), PngPicture::Kind::RgbAlpha, 0},
      {"photo RGBA", PhotoLike(), PngPicture::Kind::RgbAlpha, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cairo_surface_t* surface = c.surface.get();
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    std::string png;
    PngPicture picture;
    if (c.kind == PngPicture::Kind::Rgb) {
      ASSERT_EQ(EncodeRgb24SurfaceAsPng(surface, png), S_OK);
    } else {
      picture.width = std::uint32_t(width);
      picture.height = std::uint32_t(height);
      picture.kind = c.kind;
      picture.fillRow = [&](std::uint32_t y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x, row += 4) {
          const std::uint32_t p = PixelAt(surface, x, int(y));
          // Turns 0xAARRGGBB into the byte order red, green, blue, alpha. Full alpha matters:
          // Cairo premultiplies colours when it decodes, and 0xFF leaves them unchanged.
          row[0] = std::uint8_t(p >> 16), row[1] = std::uint8_t(p >> 8), row[2] = std::uint8_t(p), row[3] = 0xFF;
        }
      };
      ASSERT_EQ(EncodePng(picture, png), S_OK);
    }
    // The row length must match the kind encoded, 1800 or 2400 bytes here, or filter bytes would
    // be picked from the middle of rows.
    const std::vector<int> filters =
        RowFilters(png, std::size_t(width) * (c.kind == PngPicture::Kind::Rgb ? 3 : 4), std::uint32_t(height));
    ASSERT_EQ(filters.size(), std::size_t(height));
    // The first row has none above it, and may go unfiltered either way.
    EXPECT_EQ(std::count(filters.begin() + 1, filters.end(), c.filter), height - 1);
    const Surface decoded = Decode(png);
    ASSERT_EQ(cairo_surface_status(decoded.get()), CAIRO_STATUS_SUCCESS);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) ASSERT_EQ(PixelAt(decoded.get(), x, y), PixelAt(surface, x, y)) << x << "," << y;
    }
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
  // Pixels fill a byte from its high bit. In row 1, 0xA0 is 1010 0000, so pixels 0 and 2 take
  // colour 1; 0x40 in the second byte sets pixel 9 (8 + 1) in each row.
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
  // One bit can index only two colours, so a palette of three must be refused at that depth.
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
    // Text left in the output beforehand shows that a refusal also clears it.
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
