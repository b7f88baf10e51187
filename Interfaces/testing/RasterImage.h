// RGB images for comparing what a raster reader hands over with what a tool decodes, and the
// netpbm files (PPM, PGM, PAM) tools read and write.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kw::testing {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  bool operator==(const Rgb&) const = default;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row from the top

  RgbImage() = default;
  RgbImage(int w, int h, Rgb fill = {}) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}

  Rgb& At(int x, int y) { return pixels[std::size_t(y) * width + x]; }
  const Rgb& At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  bool operator==(const RgbImage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rgb& pixel);
// The size and the first differing pixel, so that a failed comparison says where.
std::ostream& operator<<(std::ostream& out, const RgbImage& image);
// "" when equal, else where the first difference is.
std::string FirstDifference(const RgbImage& expected, const RgbImage& actual);
// Pixels whose colour differs by more than `tolerance` in a component, -1 for pictures of other
// sizes: the smoothing of a drawn edge may change a little, a shape may not.
int DifferingPixels(const RgbImage& expected, const RgbImage& actual, int tolerance = 48);

// Reads a binary netpbm file (P5, P6 or P7 with GRAYSCALE, RGB or RGB_ALPHA tuples, maxval 255;
// alpha is dropped). nullopt when it is not one.
std::optional<RgbImage> ReadNetpbm(const std::string& path);
// Writes a binary PPM (P6).
bool WritePpm(const std::string& path, const RgbImage& image);

// Pictures the reader tests have tools write: black and white, a few colours (which palettes
// keep exact), grey levels, many colours. Their size is free.
enum class PictureKind { kBilevel, kFewColours, kGrey, kManyColours };
RgbImage TestPicture(PictureKind kind, int width, int height);

// Writes a picture of the kind as the netpbm file tools take for it: a PBM (P4, set where the
// pixel is black) for a bilevel picture, a PGM (P5, of the red channel) for a grey one, else a
// PPM.
bool WriteNetpbm(const std::string& path, const RgbImage& image, PictureKind kind);

}  // namespace kw::testing
