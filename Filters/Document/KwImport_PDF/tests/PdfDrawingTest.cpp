// PDFs as users meet them through kwdoc: pages of files made by independent producers drawn by the
// engine the way MuPDF's own `mutool draw` draws them, what `kwdoc info` tells, and layers the
// document hides staying hidden.
#include <cairo.h>
#include <gtest/gtest.h>

#include "Filters/Document/KwImport_PDF/tests/PdfFilterTesting.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::pdffilter::testing {
namespace {

using kw::pdftest::SurfacePtr;

// The engine draws the page over the paper with the PDF layer, mutool draws it onto an opaque
// pixmap with the same rasteriser (and the same one-pixel least line width, -l 1): a channel of a
// pixel may differ by rounding, by at most this.
constexpr int kChannelTolerance = 2;

class KwdocPdf : public PdfEngineTest {
 protected:
  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };

  Run Kwdoc(std::vector<std::string> args) const {
    RunOptions options;
    options.argv = {std::string(std::getenv("KW_HOME")) + "/kwdoc"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.output = StdStream::File(Path("stdout"));
    options.error = StdStream::File(Path("stderr"));
    options.timeoutMs = 120000;
    Result<RunResult> result = RunProgram(options);
    EXPECT_TRUE(result.ok());
    Run run;
    if (result.ok() && result->exited) run.status = result->exitCode;
    run.out = ReadFile(Path("stdout"), 1 << 20).value_or("");
    run.err = ReadFile(Path("stderr"), 1 << 20).value_or("");
    return run;
  }

  // Every page of the file drawn by `kwdoc render` and by `mutool draw` at `dpi`, compared.
  void ExpectPagesMatchMuPdf(const std::string& file, int dpi) {
    if (!kw::pdftest::HaveTool("mutool")) GTEST_SKIP() << "mutool is not installed";
    const int pages = pdfGetPageCount(kw::pdftest::OpenPdf(file).get());
    ASSERT_GT(pages, 0) << file;
    for (int page = 1; page <= pages; ++page) {
      SCOPED_TRACE(std::filesystem::path(file).filename().string() + " page " + std::to_string(page));
      const std::string ours = Path("ours.png"), theirs = Path("theirs.png");
      const Run run = Kwdoc({"render", file, "--page", std::to_string(page), "--dpi", std::to_string(dpi), "-o", ours});
      ASSERT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(kw::pdftest::RunTool(
                    {"mutool", "draw", "-l", "1", "-r", std::to_string(dpi), "-o", theirs, file, std::to_string(page)}),
                "");
      ExpectSameImage(ours, theirs);
    }
  }

  static void ExpectSameImage(const std::string& oursPath, const std::string& theirsPath) {
    SurfacePtr ours(cairo_image_surface_create_from_png(oursPath.c_str()));
    SurfacePtr theirs(cairo_image_surface_create_from_png(theirsPath.c_str()));
    ASSERT_EQ(cairo_surface_status(ours.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_surface_status(theirs.get()), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(ours.get());
    const int height = cairo_image_surface_get_height(ours.get());
    // The page's size in pixels is rounded up by kwdoc and to the nearest pixel by mutool.
    EXPECT_NEAR(width, cairo_image_surface_get_width(theirs.get()), 1);
    EXPECT_NEAR(height, cairo_image_surface_get_height(theirs.get()), 1);
    const int w = std::min(width, cairo_image_surface_get_width(theirs.get()));
    const int h = std::min(height, cairo_image_surface_get_height(theirs.get()));
    long off = 0;
    int largest = 0;
    for (int y = 0; y < h; ++y) {
      const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(ours.get()) +
                                                             y * cairo_image_surface_get_stride(ours.get()));
      const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(theirs.get()) +
                                                             y * cairo_image_surface_get_stride(theirs.get()));
      for (int x = 0; x < w; ++x) {
        int worst = 0;
        for (int shift : {0, 8, 16}) {
          worst = std::max(worst, std::abs(int(a[x] >> shift & 255) - int(b[x] >> shift & 255)));
        }
        largest = std::max(largest, worst);
        off += worst > kChannelTolerance;
      }
    }
    EXPECT_EQ(off, 0) << "largest channel difference " << largest;
  }
};

TEST_F(KwdocPdf, CairoDocumentDrawsAsMuPdfDrawsIt) {
  kw::pdftest::MakeCairoDocument(root_ / "cairo.pdf");
  ExpectPagesMatchMuPdf(Path("cairo.pdf"), 100);
}

TEST_F(KwdocPdf, GhostscriptDocumentDrawsAsMuPdfDrawsIt) {
  if (!kw::pdftest::HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string file = MakeGhostscriptPdf(root_);
  ASSERT_FALSE(file.empty());
  ExpectPagesMatchMuPdf(file, 100);
}

TEST_F(KwdocPdf, LibreOfficeDocumentDrawsAsMuPdfDrawsIt) {
  if (!kw::pdftest::HaveTool("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string file = MakeLibreOfficePdf(root_);
  ASSERT_FALSE(file.empty());
  ExpectPagesMatchMuPdf(file, 100);
}

TEST_F(KwdocPdf, TurnedCroppedAndScaledPagesDrawAsMuPdfDrawsThem) {
  ExpectPagesMatchMuPdf(Write("nav.pdf", NavigationPdf()), 72);
  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  kw::pdftest::MakeCairoDocument(root_ / "cairo.pdf");
  ASSERT_EQ(kw::pdftest::RunTool({"qpdf", "--warning-exit-0", Path("cairo.pdf"), "--rotate=+90:1", "--rotate=+180:2",
                                  "--rotate=+270:3", Path("turned.pdf")}),
            "");
  ExpectPagesMatchMuPdf(Path("turned.pdf"), 50);
}

TEST_F(KwdocPdf, InfoTellsWhatTheFilterHandedOver) {
  const std::string info = kw::testing::KwdocInfo(Write("nav.pdf", NavigationPdf()));
  for (const char* expected : {
           "Filter: KwImport_PDF.KwImportPDF\n",
           "  DocType = 0\n  Format = \"Adobe PDF 1.7\"\n",
           "  TOC = (bookmarks: 2)\n    \"Chapter 1\" page 1\n    \"Section 1.1\" page 2\n",
           "  HyperLink = (links: 7)\n"
           "    on page 1: \"https://example.invalid/sheet?id=7\"\n"
           "    on page 1: page 2\n    on page 1: page 2\n"
           "    on page 1: \"plans/sheet2.pdf\"\n    on page 1: file \"Check this\"\n"
           "    on page 2: page 1\n    on page 3: \"https://example.invalid/three\"\n",
           "  SummaryInformation = (attributes: 2)\n    Author = \"Ann Example\"\n"
           "    Title = \"Navigation\"\n",
           "  CustomProperties = (attributes: 1)\n    Project = \"Serravo\"\n",
           "  DigitallySigned = 1\n",
           "Pages: 3\n",
           "Page 1: 5100 x 6600 units, 600 units per inch, y down, blocks: vector (double)\n"
           "  Layers = (layers: 2)\n    0 \"Visible\" shown\n    1 \"Hidden\" hidden\n",
           "Page 2: 2500 x 4166.67 units",
           "Page 3: 5000 x 3333.33 units",
       }) {
    EXPECT_NE(info.find(expected), std::string::npos) << expected << "\nin:\n" << info;
  }
}

TEST_F(KwdocPdf, DamagedAndLockedFilesFailWithOneLine) {
  const std::string damaged = Write("damaged.pdf", "%PDF-1.4\n" + std::string(200, '@'));
  Run run = Kwdoc({"info", damaged});
  EXPECT_EQ(run.status, 1);
  // The PDF filter's reason is told, not only that no filter reads the file.
  EXPECT_EQ(run.err, "kwdoc: cannot open " + damaged +
                         ": No filter reads damaged.pdf: The PDF document is damaged beyond repair "
                         "or cannot be read (hr = 80004005)\n");
  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string locked = EncryptWithQpdf(Write("nav.pdf", NavigationPdf()));
  ASSERT_FALSE(locked.empty());
  // Without a password kwdoc says that one is needed; --password gives it.
  run = Kwdoc({"render", locked, "-o", Path("locked.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kwdoc: cannot load page 1: The PDF document needs a password and none was given "
            "(hr = 80004005)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("locked.png")));
  run = Kwdoc({"info", locked});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("needs a password and none was given"), std::string::npos) << run.err;
  run = Kwdoc({"info", locked, "--password", "wrong"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the one given is not accepted"), std::string::npos) << run.err;
  run = Kwdoc({"info", locked, "--password", "user"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Pages: 3\n"), std::string::npos) << run.out;
  run = Kwdoc({"render", locked, "--password", "owner", "-o", Path("locked.png")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(Path("locked.png")));
}

// Page 1 has no media box anywhere (Letter, as PDF readers draw it), page 2 lies in a cycle of
// the page tree, page 3's content calls an XObject that does not exist and so draws nothing, and
// page 4 is plain.
std::string DamagedPagesPdf() {
  using kw::pdftest::Stream;
  return kw::pdftest::PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 7 0 R >>",
      Stream{"", "0 0 1 rg 100 100 200 200 re f"},
      Stream{"", "/Missing Do"},
  });
}

TEST_F(KwdocPdf, UnreadablePagesAreToldWhileTheOthersLoadAndDraw) {
  const std::string file = Write("damaged-pages.pdf", DamagedPagesPdf());
  Run run = Kwdoc({"info", file});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string expected : {
           "Pages: 4\n",
           "Page 1: 5100 x 6600 units, 600 units per inch",
           "Page 2: not loaded: The page cannot be read (hr = 80004005)\n",
           "Page 3: 5100 x 6600 units",
           "Page 4: 2500 x 1666.67 units",
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\nin:\n" << run.out;
  }

  // The page without a media box draws as mutool draws it.
  if (kw::pdftest::HaveTool("mutool")) {
    const std::string ours = Path("ours.png"), theirs = Path("theirs.png");
    run = Kwdoc({"render", file, "--page", "1", "--dpi", "36", "-o", ours});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(kw::pdftest::RunTool({"mutool", "draw", "-l", "1", "-r", "36", "-o", theirs, file, "1"}), "");
    ExpectSameImage(ours, theirs);
  }

  // A page whose content cannot be interpreted fails instead of drawing a blank page.
  run = Kwdoc({"render", file, "--page", "3", "-o", Path("blank.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kwdoc: cannot draw page 3: The PDF page's content cannot be drawn (hr = 80004005)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("blank.png")));
  run = Kwdoc({"render", file, "--page", "4", "-o", Path("plain.png")});
  EXPECT_EQ(run.status, 0) << run.err;
}

// The document's hidden layer stays hidden; shown through the page's layer list, it is drawn.
TEST_F(KwdocPdf, HiddenLayersStayHidden) {
  ComPtr<IKwDoc> doc = Open(Write("nav.pdf", NavigationPdf()));
  ASSERT_EQ(doc->SelectPage(0), S_OK);
  constexpr double kScale = 72.0 / 600;  // one pixel a point
  // Blue at (100 600 300 700) on "Visible", red at (100 300 300 400) on "Hidden".
  const auto blueAt = [](const Image& image) { return image.At(200, 792 - 650); };
  const auto redAt = [](const Image& image) { return image.At(200, 792 - 350); };
  Image image = DrawCurrentPage(doc, kScale);
  EXPECT_EQ(blueAt(image), 0x0000FFu);
  EXPECT_EQ(redAt(image), 0xFFFFFFu);

  ComPtr<IKwLayers> layers = AttributeAs<IKwLayers>(CurrentPage(doc).Get(), "Layers");
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->SetLayerVisible(1, 1), S_OK);
  ASSERT_EQ(layers->SetLayerVisible(0, 0), S_OK);
  image = DrawCurrentPage(doc, kScale);
  EXPECT_EQ(blueAt(image), 0xFFFFFFu);
  EXPECT_EQ(redAt(image), 0xFF0000u);

  // Monochrome: what is dark is drawn in the monochrome colour, the rest in the background's.
  ComPtr<IKwDisplay> display = Create<IKwDisplay>("KwViewCom.KwDisplay");
  display->SetMonochrome(1);
  display->SetMonochromeColor(0x00008000);  // green, 0x00BBGGRR
  image = DrawCurrentPage(doc, kScale, display);
  EXPECT_EQ(redAt(image), 0x008000u);
  EXPECT_EQ(image.At(5, 5), 0xFFFFFFu);
}

// A page drawn into a 1-bit bitmap is the page thresholded, inside the rectangle drawn into only,
// whichever colour-table entry is the dark one; monochrome drawing decides by its colour's
// lightness; hidden layers stay hidden.
TEST_F(KwdocPdf, PagesDrawnIntoOneBitBitmapsAreThresholdedInPlace) {
  ComPtr<IKwDoc> doc = Open(Write("nav.pdf", NavigationPdf()));
  ASSERT_EQ(doc->SelectPage(0), S_OK);
  constexpr double kScale = 72.0 / 600;  // one pixel a point
  constexpr int kLeft = 20, kTop = 30, kWidth = 700, kHeight = 850;
  struct Case {
    const char* name;
    bool dibSection;      // else a device bitmap (index 0 black)
    COLORREF monochrome;  // 0xFFFFFFFF: not monochrome
    bool blueDrawnDark;
  } cases[] = {{"device bitmap", false, 0xFFFFFFFF, true},
               {"DIB section, white first", true, 0xFFFFFFFF, true},
               {"monochrome in dark red", false, 0x00000080, true},
               {"monochrome in yellow", true, 0x0000FFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HDC dc = CreateCompatibleDC(nullptr);
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[2];
    } info{{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 1, BI_RGB, 0, 0, 0, 2, 0},
           {{255, 255, 255, 0}, {0, 0, 0, 0}}};
    void* bits = nullptr;
    HBITMAP bitmap = c.dibSection
                         ? CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0)
                         : CreateBitmap(kWidth, kHeight, 1, 1, nullptr);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const RECT page{kLeft, kTop, kLeft + 612, kTop + 792};
    FillRect(dc, &page, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A stripe already on the paper, where the page draws nothing: it stays where it is.
    const RECT stripe{kLeft + 50, kTop + 300, kLeft + 53, kTop + 400};
    FillRect(dc, &stripe, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ComPtr<IKwDisplay> display = Create<IKwDisplay>("KwViewCom.KwDisplay");
    display->SetMonochrome(c.monochrome != 0xFFFFFFFF ? 1 : 0);
    if (c.monochrome != 0xFFFFFFFF) display->SetMonochromeColor(c.monochrome);
    // Only the page's left 200 pixels are drawn into.
    ASSERT_EQ(display->Draw(LONG(reinterpret_cast<std::uintptr_t>(dc)), doc, 0.0, kLeft, kTop, 200, 792, 0.0, 0.0,
                            kScale, kScale),
              S_OK);
    BITMAP described{};
    GetObject(bitmap, sizeof described, &described);
    std::vector<std::uint8_t> rows(std::size_t(described.bmWidthBytes) * kHeight);
    ASSERT_EQ(GetBitmapBits(bitmap, LONG(rows.size()), rows.data()), LONG(rows.size()));
    const std::uint8_t darkIndex = c.dibSection ? 1 : 0;
    const auto dark = [&](int x, int y) {
      const std::uint8_t byte = rows[std::size_t(y) * described.bmWidthBytes + std::size_t(x) / 8];
      return ((byte >> (7 - x % 8)) & 1) == darkIndex;
    };
    // Blue at (100 600 300 700), red on the hidden layer at (100 300 300 400), in points from the
    // bottom left.
    EXPECT_EQ(dark(kLeft + 150, kTop + 792 - 650), c.blueDrawnDark);
    EXPECT_FALSE(dark(kLeft + 250, kTop + 792 - 650));  // beyond the drawn part: as filled
    EXPECT_FALSE(dark(kLeft + 150, kTop + 792 - 350));
    EXPECT_FALSE(dark(kLeft + 50, kTop + 500));  // paper
    // (Monochrome drawing in a light colour makes every dark pixel under the page light.)
    for (int x = kLeft + 48; x < kLeft + 56; ++x) {
      EXPECT_EQ(dark(x, kTop + 350), c.blueDrawnDark && x >= kLeft + 50 && x < kLeft + 53) << x;
    }
    EXPECT_TRUE(dark(kLeft - 5, kTop + 100));  // outside the page: untouched
    EXPECT_TRUE(dark(kLeft + 100, kTop + 800));
    // Edges are not spread: the blue's corner lies within a pixel of where it is.
    EXPECT_EQ(dark(kLeft + 101, kTop + 793 - 700), c.blueDrawnDark);
    EXPECT_FALSE(dark(kLeft + 98, kTop + 792 - 650));
    EXPECT_FALSE(dark(kLeft + 150, kTop + 790 - 700));
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
}

// Link areas lie over what they cover on the page as it is drawn: turned, cropped and scaled.
TEST_F(KwdocPdf, LinkAreasLieOverWhatTheyCover) {
  ComPtr<IKwDoc> doc = Open(Write("nav.pdf", NavigationPdf()));
  constexpr double kScale = 0.25;
  for (LONG index : {1, 2}) {
    SCOPED_TRACE(index + 1);
    ASSERT_EQ(doc->SelectPage(index), S_OK);
    const RECTD dark = DrawCurrentPage(doc, kScale).DarkBounds();
    ComPtr<IKwHyperLink> links = AttributeAs<IKwHyperLink>(DocumentOf(CurrentPage(doc)).Get(), "HyperLink");
    LONG count = 0;
    links->LinkCount(&count);
    bool found = false;
    for (LONG i = 0; i < count; ++i) {
      KW_LINK_KIND kind;
      Bstr target;
      LONG destPage, page;
      RECTD area;
      links->GetLink(i, &kind, &target, &destPage, &page, &area.left, &area.top, &area.right, &area.bottom);
      if (page != index) continue;
      found = true;
      EXPECT_NEAR(area.left * kScale, dark.left, 1.0);
      EXPECT_NEAR(area.top * kScale, dark.top, 1.0);
      EXPECT_NEAR(area.right * kScale, dark.right + 1, 1.0);
      EXPECT_NEAR(area.bottom * kScale, dark.bottom + 1, 1.0);
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace kw::pdffilter::testing
