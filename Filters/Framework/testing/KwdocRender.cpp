/*
 * Runs the kwdoc program as a child process and checks what it reports and draws for a document. A
 * test's document is written to disk, "info" tells which filter was chosen, and "render" makes a
 * PNG that is read back into an RgbImage and compared with expected pixels or a reference picture.
 * Output, messages and pictures go to files named by adding a suffix to the document's path, so
 * tests that run at the same time need different paths. Failures are recorded as gtest failures,
 * and the helpers then return an empty text or picture instead of stopping the test.
 */
#include "Filters/Framework/testing/KwdocRender.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "Filters/Framework/testing/FakeEngine.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::testing {

namespace {

struct KwdocRun {
  bool ok = false;
  std::string out;
};

// args must hold at least the subcommand, because the failure message reads args.front(). Without
// KW_HOME the program is looked for in the current folder.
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
  // result is tested first, since a run that could not be made has no exit state to read.
  run.ok = result && result->exited && result->exitCode == 0;
  EXPECT_TRUE(run.ok) << "kwdoc " << args.front() << ": "
                      << ReadFile(scratch + ".err", 1 << 16).value_or("(no message)");
  return run;
}

}  // namespace

std::string WriteDocument(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
  return path;
}

void RegisterEngineAndFilter(const std::string& filterModule) {
  const char* home = std::getenv("KW_HOME");
  EXPECT_EQ(CallModuleEntry(std::string(home ? home : ".") + "/KwEngine.so", "DllRegisterServer"),
            S_OK);
  EXPECT_EQ(CallModuleEntry(filterModule, "DllRegisterServer"), S_OK);
}

std::string KwdocInfo(const std::string& file) {
  const KwdocRun run = Kwdoc({"info", file}, file + ".info");
  // The empty text of a failed run makes a caller's search for the "Filter: " line fail as well.
  return run.ok ? run.out : std::string();
}

RgbImage ReadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  RgbImage image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Cairo asks for a flush before the pixels of a surface are read directly.
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image = RgbImage(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        // Rows lie stride bytes apart, which may be more than 4 * width. The pixel is copied out
        // as one 32-bit word in the machine's byte order.
        std::memcpy(&pixel, data + std::size_t(y) * stride + 4 * std::size_t(x), 4);
        // 0xFF102030 gives red 0x10, green 0x20 and blue 0x30; the top byte is dropped.
        image.At(x, y) = {std::uint8_t(pixel >> 16), std::uint8_t(pixel >> 8), std::uint8_t(pixel)};
      }
    }
  } else {
    ADD_FAILURE() << "no PNG picture in " << path;
  }
  // Needed on both paths: on failure cairo still returns a surface object, in an error state, not
  // a null pointer.
  cairo_surface_destroy(surface);
  return image;
}

RgbImage KwdocRender(const std::string& file, const std::vector<std::string>& options) {
  const std::string png = file + ".png";
  std::vector<std::string> args = {"render", file};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-o", png});
  // Leaving here keeps a picture from an earlier run at the same path from being taken for this
  // one's.
  if (!Kwdoc(args, png).ok) return {};
  return ReadPng(png);
}

void ExpectKwdocDraws(const std::string& progId, const std::string& path,
                      const std::vector<std::uint8_t>& bytes, const RgbImage& expected) {
  SCOPED_TRACE(path);
  const std::string file = WriteDocument(path, bytes);
  // The line break closes the ProgID, so a longer one that only begins with progId does not match.
  EXPECT_NE(KwdocInfo(file).find("Filter: " + progId + "\n"), std::string::npos);
  EXPECT_EQ(FirstDifference(expected, KwdocRender(file)), "");
}

void ExpectKwdocDrawsLikeReference(const std::string& progId, const std::string& file,
                                   const std::vector<std::string>& options,
                                   const std::string& referencePng) {
  SCOPED_TRACE(file);
  EXPECT_NE(KwdocInfo(file).find("Filter: " + progId + "\n"), std::string::npos);
  EXPECT_EQ(DifferingPixels(ReadPng(referencePng), KwdocRender(file, options)), 0);
}

}  // namespace kw::testing
