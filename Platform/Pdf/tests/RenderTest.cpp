// Drawing pages: compared with MuPDF's own `mutool draw`, and from several threads at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Pdf/tests/PdfFiles.h"

namespace kw::pdftest {
namespace {

// Our drawing and `mutool draw` share the rasteriser, but not the way to the pixels (an image with
// alpha over white against an opaque one): a channel may differ by rounding, by at most this much.
constexpr int kChannelTolerance = 2;

struct Difference {
  int largest = 0;
  long pixelsOff = 0;  // pixels with a channel beyond the tolerance
};

Difference Compare(cairo_surface_t* ours, cairo_surface_t* theirs) {
  Difference result;
  const int width = cairo_image_surface_get_width(ours), height = cairo_image_surface_get_height(ours);
  for (int y = 0; y < height; ++y) {
    const auto* a = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(ours) +
                                                      y * cairo_image_surface_get_stride(ours));
    const auto* b = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(theirs) +
                                                      y * cairo_image_surface_get_stride(theirs));
    for (int x = 0; x < width; ++x) {
      int worst = 0;
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(a[x] >> shift & 255) - int(b[x] >> shift & 255)));
      result.largest = std::max(result.largest, worst);
      if (worst > kChannelTolerance) ++result.pixelsOff;
    }
  }
  return result;
}

class PdfRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mutool")) GTEST_SKIP() << "mutool is not installed";
  }

  // Every page of `file` at `dpi` against `mutool draw`.
  void ExpectPagesMatchMuPdf(const std::filesystem::path& file, double dpi) {
    PdfPtr pdf = OpenPdf(file);
    const int pages = pdfGetPageCount(pdf.get());
    ASSERT_GT(pages, 0);
    for (int page = 1; page <= pages; ++page) {
      SCOPED_TRACE(file.filename().string() + " page " + std::to_string(page));
      const auto png = dir_ / ("mutool-" + std::to_string(page) + ".png");
      // -l 1: strokes at least one pixel wide, as the layer draws them.
      ASSERT_EQ(
          RunTool({"mutool", "draw", "-l", "1", "-r", std::to_string(dpi), "-o", png, file, std::to_string(page)}), "");
      SurfacePtr theirs(cairo_image_surface_create_from_png(png.c_str()));
      ASSERT_EQ(cairo_surface_status(theirs.get()), CAIRO_STATUS_SUCCESS);
      const int width = cairo_image_surface_get_width(theirs.get()),
                height = cairo_image_surface_get_height(theirs.get());
      SurfacePtr ours = RenderPage(pdf.get(), page, dpi, width, height);
      const Difference difference = Compare(ours.get(), theirs.get());
      EXPECT_EQ(difference.pixelsOff, 0) << "largest channel difference " << difference.largest;
    }
  }

  TempDir dir_;
};

TEST_F(PdfRender, CairoDocumentMatchesMuPdf) {
  MakeCairoDocument(dir_ / "cairo.pdf");
  ExpectPagesMatchMuPdf(dir_ / "cairo.pdf", 100);
  ExpectPagesMatchMuPdf(dir_ / "cairo.pdf", 37);
}

TEST_F(PdfRender, RotatedCroppedAndScaledPagesMatchMuPdf) {
  const std::string content =
      "0.2 0.4 0.8 rg 30 40 100 80 re f 1 0 0 RG 4 w 40 300 m 150 390 260 200 270 340 c S "
      "BT /F1 24 Tf 50 200 Td (Crop & rotate) Tj ET";
  WriteFile(
      dir_ / "boxes.pdf",
      PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources << /Font << /F1 7 0 R >> >> >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [20 30 280 350] /Rotate 90 "
                "/Contents 6 0 R >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [-50 -50 250 350] /Rotate -90 /UserUnit 1.5 /Contents 6 0 "
                "R >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Rotate 180 /Contents 6 0 R >>",
                Stream{"", content}, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  ExpectPagesMatchMuPdf(dir_ / "boxes.pdf", 100);

  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  MakeCairoDocument(dir_ / "cairo.pdf");
  ASSERT_EQ(RunTool({"qpdf", "--warning-exit-0", dir_ / "cairo.pdf", "--rotate=+90:1-2", dir_ / "rotated.pdf"}), "");
  ExpectPagesMatchMuPdf(dir_ / "rotated.pdf", 100);
}

TEST_F(PdfRender, GhostscriptDocumentMatchesMuPdf) {
  if (!HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  WriteFile(dir_ / "page.ps",
            "%!PS\n<< /PageSize [400 300] >> setpagedevice\n"
            "/Helvetica findfont 20 scalefont setfont 50 250 moveto (Ghostscript page) show\n"
            "0.8 0.2 0.2 setrgbcolor newpath 200 150 80 0 360 arc fill\n"
            "0 0 1 setrgbcolor 3 setlinewidth newpath 20 20 moveto 380 120 lineto 100 280 lineto closepath stroke\n"
            "showpage\n");
  ASSERT_EQ(RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                     "-sOutputFile=" + (dir_ / "gs.pdf").string(), dir_ / "page.ps"}),
            "");
  ExpectPagesMatchMuPdf(dir_ / "gs.pdf", 100);
}

// Ink of a grey level: 0 for white, 255 for black.
int Ink(cairo_surface_t* image, int x, int y) {
  const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return 255 - row[4 * x + 1];
}

// Zero-width lines are the thinnest lines a device shows: every one of them comes out about as dark
// as one pixel of poppler's drawing, wherever it falls between pixels.
TEST(PdfRenderHairlines, ZeroWidthLinesAreAsDarkAsPopplerDrawsThem) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  TempDir dir;
  // Vertical lines at whole and fractional points, a horizontal one and a diagonal.
  std::string grid = "0 w 0 G";
  for (const char* x : {"20", "40.25", "60.5", "80.75"}) grid += std::string(" ") + x + " 10 m " + x + " 190 l S";
  grid += " 10 100 m 190 100 l S 10 10 m 190 190 l S";
  std::vector<std::filesystem::path> files = {dir / "written.pdf"};
  WriteFile(files[0],
            PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", Stream{"", grid}}));
  if (HaveTool("gs")) {
    WriteFile(dir / "grid.ps", "%!PS\n<< /PageSize [200 200] >> setpagedevice 0 setlinewidth " +
                                   std::string("20 10 moveto 20 190 lineto stroke 40.25 10 moveto 40.25 190 lineto "
                                               "stroke 60.5 10 moveto 60.5 190 lineto stroke 80.75 10 moveto 80.75 "
                                               "190 lineto stroke 10 100 moveto 190 100 lineto stroke 10 10 moveto "
                                               "190 190 lineto stroke showpage\n"));
    ASSERT_EQ(RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + (dir / "gs.pdf").string(), dir / "grid.ps"}),
              "");
    files.push_back(dir / "gs.pdf");
  }
  for (const auto& file : files) {
    for (const int dpi : {72, 150}) {
      SCOPED_TRACE(file.filename().string() + " at " + std::to_string(dpi) + " dpi");
      ASSERT_EQ(RunTool({"pdftoppm", "-r", std::to_string(dpi), "-png", "-singlefile", file, dir / "poppler"}), "");
      SurfacePtr theirs(cairo_image_surface_create_from_png((dir / "poppler.png").c_str()));
      ASSERT_EQ(cairo_surface_status(theirs.get()), CAIRO_STATUS_SUCCESS);
      const int size = cairo_image_surface_get_width(theirs.get());
      PdfPtr pdf = OpenPdf(file);
      SurfacePtr ours = RenderPage(pdf.get(), 1, dpi, size, size);
      // Across each line, on a row and a column clear of the others: where poppler puts one dark
      // pixel, the layer puts as much ink within a pixel of it.
      const int across[] = {size * 3 / 10, size * 7 / 10};
      int lines = 0;
      for (const bool rows : {false, true}) {
        for (int i = 1; i + 1 < size; ++i) {
          const int x = rows ? across[0] : i, y = rows ? i : across[1];
          if (Ink(theirs.get(), x, y) < 200) continue;
          ++lines;
          int ink = 0, darkest = 0;
          for (int d = -1; d <= 1; ++d) {
            const int value = rows ? Ink(ours.get(), x, y + d) : Ink(ours.get(), x + d, y);
            ink += value;
            darkest = std::max(darkest, value);
          }
          EXPECT_GE(ink, 220) << "line at " << i;
          EXPECT_GE(darkest, 110) << "line at " << i;
        }
      }
      EXPECT_GE(lines, 6);
    }
  }
}

TEST(PdfRenderThreads, InstancesOnSeveralThreadsDrawTheSame) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  constexpr int kWidth = 400, kHeight = 560;
  PdfPtr reference = OpenPdf(dir / "cairo.pdf");
  SurfacePtr expected = RenderPage(reference.get(), 1, 48, kWidth, kHeight);
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(expected.get())) * kHeight;

  std::vector<std::thread> threads;
  std::vector<int> same(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        PdfPtr pdf = OpenPdf(dir / "cairo.pdf");
        SurfacePtr image = RenderPage(pdf.get(), 1, 48, kWidth, kHeight);
        same[t] += !std::memcmp(cairo_image_surface_get_data(image.get()), cairo_image_surface_get_data(expected.get()),
                                bytes);
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(same[t], 3) << "thread " << t;
}

// Two documents whose pages name the same standard font in a dictionary of their own, as
// hand-written files do: MuPDF's resource store finds such fonts by comparing the dictionaries, and
// one store shared by both documents looked up the second one's object in the first one's cross
// reference table, which the shorter first document had to grow while the store held its lock.
TEST(PdfRenderStores, DocumentsWithEqualFontDictionariesDrawOneAfterTheOther) {
  const std::string font = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  auto page = [&](int content) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources " + font + " /Contents " +
           std::to_string(content) + " 0 R >>";
  };
  const Stream text{"", "BT /F1 30 Tf 20 40 Td (Page) Tj ET"};
  TempDir dir;
  WriteFile(dir / "one.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       page(4), text}));
  WriteFile(dir / "two.pdf",
            PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>", page(4),
                      text, page(6), text}));
  PdfPtr one = OpenPdf(dir / "one.pdf"), two = OpenPdf(dir / "two.pdf");
  ASSERT_TRUE(one && two);
  // Each document's page is drawn with the other's font dictionary already in a store.
  for (auto [pdf, number] : {std::pair{one.get(), 1}, {two.get(), 2}, {two.get(), 1}, {one.get(), 1}}) {
    SurfacePtr image = RenderPage(pdf, number, 72, 200, 100);
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    int inked = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) inked += data[y * stride + 4 * x + 1] < 128;
    EXPECT_GT(inked, 100) << "page " << number;
  }
}

// A page whose content cannot be read at all fails, whatever else it draws; an image MuPDF cannot
// load or decode leaves the rest of the page drawn.
TEST(PdfRenderDamage, UnreadableContentFailsAndBrokenImagesLeaveTheRestDrawn) {
  const std::string square = "0 0 1 rg 72 72 200 200 re f ";  // blue
  const std::string image = "q 200 0 0 200 300 400 cm /Im1 Do Q";
  const std::string imageDict =
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 ";
  const Stream garbledJpx{imageDict + "/Filter /JPXDecode", "this is no JPEG 2000 file"};
  const Stream garbledJpeg{imageDict + "/Filter /DCTDecode", "this is no JPEG file"};
  const Stream plainImage{imageDict, std::string(12, '\x40')};
  struct Case {
    const char* name;
    std::string contents;  // the page's /Contents entry
    Object contentStream;  // object 4
    Object imageStream;    // object 5
    int result;
  };
  const Case cases[] = {
      {"content its filter cannot decode", "4 0 R", Stream{"/Filter /FlateDecode", "no deflate data"}, plainImage,
       PDF_E_CONTENT},
      {"content of hexadecimal digits that are none", "4 0 R", Stream{"/Filter /ASCIIHexDecode", "zz>"}, plainImage,
       PDF_E_CONTENT},
      {"content in an object that is missing", "99 0 R", Stream{"", square}, plainImage, PDF_E_CONTENT},
      {"content of one good and one missing stream", "[4 0 R 99 0 R]", Stream{"", square}, plainImage, 1},
      {"a JPEG 2000 image that cannot be loaded", "4 0 R", Stream{"", square + image}, garbledJpx, 1},
      {"a JPEG image that cannot be decoded", "4 0 R", Stream{"", square + image}, garbledJpeg, 1},
      {"no content", "4 0 R", "<< >>", plainImage, 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "page.pdf",
              PdfBytes({
                  "<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
                  "/Annots [6 0 R] /Contents " +
                      c.contents + " >>",
                  c.contentStream,
                  c.imageStream,
                  "<< /Type /Annot /Subtype /Square /Rect [400 50 500 100] /AP << /N 7 0 R >> >>",
                  Stream{"/Type /XObject /Subtype /Form /BBox [0 0 100 50]", "1 0 0 rg 0 0 100 50 re f"},
              }));
    PdfPtr pdf = OpenPdf(dir / "page.pdf");
    ASSERT_TRUE(pdf);
    // Drawn twice: the second drawing meets the broken image as the first did.
    for (int round = 0; round < 2; ++round) {
      std::vector<uint32_t> pixels(612 * 792, 0xFFFFFFFF);
      const PdfMatrix points{1, 0, 0, 1, 0, 0};
      ASSERT_EQ(pdfRenderPageToImage(pdf.get(), 1, &points, reinterpret_cast<unsigned char*>(pixels.data()), 612, 792,
                                     4 * 612),
                c.result);
      if (c.result != 1) continue;
      const auto at = [&](int x, int y) { return pixels[y * 612 + x] & 0xFFFFFF; };
      EXPECT_EQ(at(450, 792 - 75), 0xFF0000u);  // the annotation
      if (c.contentStream.text.empty()) {
        EXPECT_EQ(at(172, 792 - 172), 0x0000FFu);  // the square
      }
      if (c.imageStream.data == garbledJpx.data) {
        EXPECT_EQ(at(400, 792 - 500), 0xFFFFFFu);  // the image left out
      }
    }
  }
}

TEST(PdfRenderArguments, Refused) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  PdfPtr pdf = OpenPdf(dir / "cairo.pdf");
  std::vector<unsigned char> pixels(4 * 10 * 10);
  const PdfMatrix identity{1, 0, 0, 1, 0, 0};
  EXPECT_EQ(pdfRenderPageToImage(pdf.get(), 0, &identity, pixels.data(), 10, 10, 40), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfRenderPageToImage(pdf.get(), 4, &identity, pixels.data(), 10, 10, 40), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfRenderPageToImage(pdf.get(), 1, &identity, pixels.data(), 10, 10, 36), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfRenderPageToImage(pdf.get(), 1, nullptr, pixels.data(), 10, 10, 40), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfRenderPageToImage(pdf.get(), 1, &identity, pixels.data(), 10, 10, 40), 1);
}

}  // namespace
}  // namespace kw::pdftest
