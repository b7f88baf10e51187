// kwdoc as people run it: a separate process, the registry chosen by --registry or KW_REGISTRY.
#include <cairo.h>
#include <gtest/gtest.h>

#include "Engine/tests/EngineTestSupport.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::engine {
namespace {

// Runs the kwdoc program against the registry folder that the base class prepared and put into
// KW_REGISTRY. Tests judge it by exit status, captured output and the files it writes.
class KwdocTest : public testing::EngineRegistry {
 protected:
  struct Run {
    // Stays -1 when the program could not be run or did not exit by itself, which matches none of
    // the codes 0, 1 and 2 the tests expect.
    int status = -1;
    std::string out;
    std::string err;
  };

  // Puts the program's path in front of the arguments, sends both output streams to files in root_
  // and reads them back once the process has ended. The next call uses the same two files, so the
  // texts are copied into the result.
  Run Kwdoc(std::vector<std::string> args) const {
    RunOptions options;
    options.argv = {std::string(std::getenv("KW_HOME")) + "/kwdoc"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.output = StdStream::File((root_ / "stdout").string());
    options.error = StdStream::File((root_ / "stderr").string());
    // Keeps a hanging program from blocking the test run.
    options.timeoutMs = 60000;
    Result<RunResult> result = RunProgram(options);
    EXPECT_TRUE(result.ok());
    Run run;
    if (result.ok() && result->exited) run.status = result->exitCode;
    run.out = ReadFile((root_ / "stdout").string(), 1 << 20).value_or("");
    run.err = ReadFile((root_ / "stderr").string(), 1 << 20).value_or("");
    return run;
  }

  // A two-page document: a raster page, and a page with a vector, a double and a 3D block.
  std::string TwoPages() const {
    // The rectangle's far corner makes the page 1200 x 600 units. At 300 lines per inch the 30 x
    // 20 raster covers 60 x 40 of these units, 600 to the inch.
    return Write("two.kta",
                 "KWTESTDOC alpha\ntotal 2\npages 2\nlpi 300\nraster 30 20 00FF00\n"
                 "rect 600 0 1200 600 0000FF\nline 0 0 600 600\ntriangle\n");
  }

  // Returns a pixel as 0xRRGGBB, with the alpha byte masked off. An image that cannot be read
  // gives 0xDEADBEEF, which no masked pixel can equal because its top byte is set.
  static std::uint32_t PngPixel(const std::string& path, int x, int y, int* width = nullptr, int* height = nullptr) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
    if (width) *width = cairo_image_surface_get_width(image);
    if (height) *height = cairo_image_surface_get_height(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const std::uint32_t pixel =
        data ? *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(image) + 4 * x) &
                   0xFFFFFF
             : 0xDEADBEEF;
    cairo_surface_destroy(image);
    return pixel;
  }
};

TEST_F(KwdocTest, InfoTellsTheFilterAttributesAndPages) {
  const Run run = Kwdoc({"info", TwoPages()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Searches for fragments rather than comparing the whole text, so further attributes in the
  // output do not break the test.
  EXPECT_NE(run.out.find("Filter: KwEngineTest.Alpha\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  DocType = 3\n  Format = \"Test alpha\"\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Pages: 2\n"), std::string::npos) << run.out;
  // Every page of the test document carries the same content.
  EXPECT_NE(run.out.find(
                "Page 2: 1200 x 600 units, 600 units per inch, y down, blocks: raster, vector, vector (double), 3D\n"),
            std::string::npos)
      << run.out;
}

TEST_F(KwdocTest, RenderDrawsOnePageAtTheAskedSize) {
  const std::string file = TwoPages();
  const std::string png = (root_ / "page.png").string();
  Run run = Kwdoc({"render", file, "--page", "2", "--width", "240", "-o", png});
  ASSERT_EQ(run.status, 0) << run.err;
  int width = 0, height = 0;
  // 1200 units on 240 pixels are 5 units per pixel, so pixel (180, 60) lies at (900, 300), inside
  // the rectangle that starts at x = 600. The height follows from the page's proportions.
  EXPECT_EQ(PngPixel(png, 180, 60, &width, &height), 0x0000FFu);  // inside the blue rectangle
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 120);
  // At this scale the raster is 12 x 8 pixels, so (5, 1) is well inside it.
  EXPECT_EQ(PngPixel(png, 5, 1), 0x00FF00u);  // the raster in the top-left corner

  // 96 dots per inch without a size: 1200 units at 600 per inch are 192 pixels.
  run = Kwdoc({"render", file, "-o", png, "--registry", (root_ / "registry").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The second run wrote to the same file, so the size read here is the new one; the pixel itself
  // is not needed.
  PngPixel(png, 0, 0, &width, &height);
  EXPECT_EQ(width, 192);
  EXPECT_EQ(height, 96);
}

TEST_F(KwdocTest, FailuresExitWithOneLine) {
  const std::string file = TwoPages();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 goes with a command line that cannot be carried out as written, an unknown format
  // name included. Status 1 goes with a failure met later: a file that does not open, a page that
  // does not exist, an engine that cannot be created.
  const std::vector<Case> cases = {
      {{"info", (root_ / "missing.kta").string()},
       1,
       "kwdoc: cannot open " + (root_ / "missing.kta").string() + ": No such file or directory (hr = 80070002)\n"},
      {{"info", Write("other.kta", "nothing for us")},
       1,
       "kwdoc: cannot open " + (root_ / "other.kta").string() + ": No filter reads other.kta (hr = 80004005)\n"},
      {{"render", file, "--page", "3", "-o", (root_ / "x.png").string()},
       1,
       "kwdoc: no page 3 in " + file + " (it has 2)\n"},
      // This registry holds no save filter.
      {{"save", file, "--format", "Corvane 2D Binary", "-o", (root_ / "x.kw2b").string()},
       2,
       "kwdoc: unknown save format \"Corvane 2D Binary\"; the save formats are \"Acrobat PDF\", \"Corvane Content "
       "Format\", \"TIFF\", \"PNG\", \"JPEG\", \"BMP\"\n"},
      {{"info", file, "--registry", (root_ / "empty").string()}, 1, "kwdoc: cannot create KwDocCom.KwEngine"},
      {{"render", file}, 2, "kwdoc: render needs -o OUT"},
      {{"render", file, "--dpi", "0", "-o", "x.png"}, 2, "kwdoc: --dpi needs a resolution above 0"},
      {{"render", file, "--dpi", "72", "--width", "10", "-o", "x.png"},
       2,
       "kwdoc: --dpi and --width exclude each other"},
      {{"convert", file}, 2, "kwdoc: unknown command convert"},
      {{}, 2, "kwdoc: no command"},
  };
  for (const Case& c : cases) {
    const Run run = Kwdoc(c.args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, c.status);
    // rfind with position 0 tests for a prefix, so the table can leave out the end of a message.
    // The newline count then makes sure that nothing follows on a second line.
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
  }
  // The rejected commands named these files as their output, and none of them may leave one
  // behind.
  EXPECT_FALSE(std::filesystem::exists(root_ / "x.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "x.kw2b"));
}

// save takes the names of the engine's save formats in any case, raster formats among them, and
// the usage lists them.
TEST_F(KwdocTest, SaveWritesTheEngineFormatsByTheirNames) {
  const std::string file = TwoPages();
  struct Case {
    const char* format;
    const char* name;
    // The first bytes the written file must have. A std::string, because the TIFF mark contains a
    // zero byte: it is built with an explicit length of 4, where a plain literal would end after
    // three characters.
    std::string magic;
  };
  for (const Case& c : {Case{"Acrobat PDF", "x.pdf", "%PDF-"}, Case{"acrobat pdf", "y.pdf", "%PDF-"},
                        Case{"TIFF", "x.tif", std::string("II*\0", 4)}, Case{"png", "x.png", "\x89PNG"},
                        Case{"Corvane Content Format", "x.kwc", "KWCONTENT"}}) {
    SCOPED_TRACE(c.format);
    const Run run = Kwdoc({"save", file, "--format", c.format, "-o", (root_ / c.name).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // A file that was not written reads as "" and fails the prefix test, so no separate check for
    // its existence is needed.
    EXPECT_TRUE(ReadFile((root_ / c.name).string(), 1 << 24).value_or("").starts_with(c.magic));
  }
  // Without --format and -o the command is incomplete: the usage goes to stderr with status 2,
  // unlike the help below, which goes to stdout with status 0.
  const Run usage = Kwdoc({"save", file});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("; save formats: \"Acrobat PDF\", \"Corvane Content Format\", \"TIFF\", \"PNG\", "
                           "\"JPEG\", \"BMP\")\n"),
            std::string::npos)
      << usage.err;

  // --help is an answer, not a mistake: the commands and the same formats on stdout.
  for (const char* help : {"--help", "-h"}) {
    const Run run = Kwdoc({help});
    EXPECT_EQ(run.status, 0) << help << ": " << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("kwdoc render FILE"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Save formats: \"Acrobat PDF\", \"Corvane Content Format\", \"TIFF\""), std::string::npos)
        << run.out;
  }
}

}  // namespace
}  // namespace kw::engine
