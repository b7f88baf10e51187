/*
 * Runs kwdoc as a child process and holds what it prints and draws against what a test expects.
 * The checks write or take a file, match the "Filter:" line of `kwdoc info`, then render to a PNG,
 * read it back and compare pixels. Output lands beside the input under names built from it, so two
 * tests that share a path would overwrite each other's results. RegisterEngineAndFilter has to
 * come first, since kwdoc finds the filter through the registry.
 */
#include "Interfaces/testing/KwdocRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "Interfaces/testing/FakeEngine.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::testing {

namespace {

struct KwdocRun {
  bool ok = false;
  std::string out;
};

// Runs one kwdoc command with its output and error streams sent to scratch.out and scratch.err,
// then reads them back. `args` must not be empty: the failure message names its first element. A
// failure is reported here, so callers need only check `ok`.
KwdocRun Kwdoc(const std::vector<std::string>& args, const std::string& scratch) {
  const char* home = std::getenv("KW_HOME");
  RunOptions options;
  options.argv = {std::string(home ? home : ".") + "/kwdoc"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.output = StdStream::File(scratch + ".out");
  options.error = StdStream::File(scratch + ".err");
  options.timeoutMs = 120000;
  const Result<RunResult> result = RunProgram(options);
  KwdocRun run;
  run.out = ReadFile(scratch + ".out", 1 << 20).value_or("");
  run.ok = result && result->exited && result->exitCode == 0;
  EXPECT_TRUE(run.ok) << "kwdoc " << args.front() << ": "
                      << ReadFile(scratch + ".err", 1 << 16).value_or("(no message)");
  return run;
}

}  // namespace

// The stream closes as the function returns, so a caller that passes the path on to kwdoc hands it
// a finished file.
std::string WriteDocument(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path;
}

void RegisterEngineAndFilter(const std::string& filterModule) {
  const char* home = std::getenv("KW_HOME");
  EXPECT_EQ(CallModuleEntry(std::string(home ? home : ".") + "/KwEngine.so", "DllRegisterServer"), S_OK);
  EXPECT_EQ(CallModuleEntry(filterModule, "DllRegisterServer"), S_OK);
}

std::string KwdocInfo(const std::string& file) {
  const KwdocRun run = Kwdoc({"info", file}, file + ".info");
  // Output of a failed run is dropped, so a partly printed report cannot satisfy a caller's
  // search.
  return run.ok ? run.out : std::string();
}

RgbImage ReadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  RgbImage image;
  // For a missing or damaged file cairo returns a surface with an error status, not null, so the
  // destroy call below serves both branches.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image = RgbImage(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        // Cairo stores a pixel as a 32-bit word in the machine's own byte order, so the shifts
        // find the channels on any host: 0x00FF8000 gives red 255, green 128, blue 0. Rows are
        // `stride` bytes apart, which may be more than 4 * width.
        std::memcpy(&pixel, data + std::size_t(y) * stride + 4 * std::size_t(x), 4);
        image.At(x, y) = {std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)};
      }
    }
  } else {
    ADD_FAILURE() << "no PNG picture in " << path;
  }
  cairo_surface_destroy(surface);
  return image;
}

RgbImage KwdocRender(const std::string& file, const std::vector<std::string>& options) {
  const std::string png = file + ".png";
  std::vector<std::string> args = {"render", file};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", png});
  if (!Kwdoc(args, png).ok) return {};
  return ReadPng(png);
}

void ExpectKwdocDraws(const std::string& progId, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const RgbImage& expected) {
  SCOPED_TRACE(path);
  const std::string file = WriteDocument(path, bytes);
  // The newline in the searched text keeps a progId from matching a longer one that begins with
  // it.
  EXPECT_NE(KwdocInfo(file).find("Filter: " + progId + "\n"), std::string::npos);
  EXPECT_EQ(FirstDifference(expected, KwdocRender(file)), "");
}

namespace {

// How strongly `pixel` shows `colour` laid over white: 1 for the colour itself, less as it is
// blended with the white page, 0 for a pixel of another hue.
double Strength(const Rgb& pixel, const Rgb& colour) {
  const int have[] = {pixel.red, pixel.green, pixel.blue};
  const int reach[] = {255 - colour.red, 255 - colour.green, 255 - colour.blue};
  // The channel in which the colour lies farthest from white measures the blend most finely.
  const int widest = int(std::max_element(reach, reach + 3) - reach);
  // White has no distance to measure and would divide by zero, so only an exactly white pixel
  // counts for it.
  if (reach[widest] == 0) return pixel == Rgb{255, 255, 255} ? 1 : 0;
  // For red (255,0,0) the reach is 0, 255, 255. A pixel (255,153,153) gives 102 / 255 = 0.4, and
  // all three channels agree with that blend. Grey (153,153,153) gives 0.4 too, but its red is 102
  // away from the expected 255, so the result is 0.
  const double strength = double(255 - have[widest]) / reach[widest];
  constexpr double kTolerance = 24;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(have[i] - (255 - strength * reach[i])) > kTolerance) return 0;
  }
  return strength;
}

}  // namespace

void ExpectProbes(const RgbImage& picture, const PageBox& box, const std::vector<Probe>& probes) {
  ASSERT_GT(picture.width, 1);
  ASSERT_GT(picture.height, 1);
  for (const Probe& probe : probes) {
    // The box edges fall on the first and last pixel, hence width - 1. With a box from 0 to 100
    // and 201 pixels, x = 50 lands on pixel 100. Rows count downwards while y points up, so y is
    // measured from the top. The box must have a width and a height, as both are divisors.
    const int x = int(std::lround((probe.x - box.left) * (picture.width - 1) / (box.right - box.left)));
    const int y = int(std::lround((box.top - probe.y) * (picture.height - 1) / (box.top - box.bottom)));
    SCOPED_TRACE(probe.what + " at pixel " + std::to_string(x) + ", " + std::to_string(y));
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
      ADD_FAILURE() << "outside the picture";
      continue;
    }
    if (!probe.onLine) {
      EXPECT_EQ(picture.At(x, y), probe.colour);
      continue;
    }
    // Smoothing and rounding can move a thin line off the computed pixel, so the best match in the
    // 5 x 5 pixels around it counts.
    double strongest = 0;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        if (x + dx < 0 || y + dy < 0 || x + dx >= picture.width || y + dy >= picture.height) continue;
        strongest = std::max(strongest, Strength(picture.At(x + dx, y + dy), probe.colour));
      }
    }
    EXPECT_GE(strongest, 0.4) << "no pixel nearby shows the line's colour " << probe.colour;
  }
}

void ExpectKwdocDrawsLikeReference(const std::string& progId, const std::string& file,
                                   const std::vector<std::string>& options, const std::string& referencePng,
                                   const PageBox& box, const std::vector<Probe>& probes) {
  SCOPED_TRACE(file);
  EXPECT_NE(KwdocInfo(file).find("Filter: " + progId + "\n"), std::string::npos);
  const RgbImage reference = ReadPng(referencePng), drawn = KwdocRender(file, options);
  // Pictures of different sizes give -1, so this comparison fails for them too.
  EXPECT_EQ(DifferingPixels(reference, drawn), 0);
  {
    SCOPED_TRACE("the reference picture");
    ExpectProbes(reference, box, probes);
  }
  SCOPED_TRACE("kwdoc's picture");
  ExpectProbes(drawn, box, probes);
}

}  // namespace kw::testing
