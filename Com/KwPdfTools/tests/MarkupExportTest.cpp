// The markup exports as the cache processor runs them: the engine opens a PDF made here, its
// markup component loads a .kwml file written here, and the PDF tools component, created by its
// ProgID, writes the annotations, the burnt-in layer or the XFDF file; independent tools read the
// results.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <tuple>

#include "Common/MarkupRecord.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Interfaces/KwPdfTools.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/Base64.h"

namespace {

namespace fs = std::filesystem;
using kw::Bstr;
using kw::ComPtr;
using Json = nlohmann::json;

// Page 1: Letter. Page 2: turned by 90 degrees, its crop box starting at (50, 100).
std::string TwoPagePdf() {
  return kw::pdftest::PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [50 100 550 700] /Rotate 90 /Contents 5 0 R >>",
      kw::pdftest::Stream{"", "0 0 1 RG 2 w 400 400 m 500 500 l S"},
  });
}

// A markup element of a .kwml file.
std::string Markup(int id, const std::string& page, const std::string& attributes, const std::string& children = "") {
  return "<markup id=\"" + std::to_string(id) + "\" page=\"" + page + "\" created=\"2026-01-02T10:00:00Z\" " +
         "modified=\"2026-01-02T10:05:00Z\" modifiedby=\"bob\" extendedstyle=\"1\" " + attributes + ">" + children +
         "</markup>\n";
}

constexpr char kLongText[] =
    "Review \xE4\xBD\xA0\xE5\xA5\xBD alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
    "omicron pi rho sigma tau upsilon phi chi psi omega LASTWORD";

// A PNG of size x size pixels that `draw` paints, base64.
std::string PngBase64(int size, const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
  cairo_t* cr = cairo_create(image);
  draw(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      image,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(image);
  return kw::EncodeBase64(png);
}

// A 4 x 4 green PNG, base64.
std::string GreenPng() {
  return PngBase64(4, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0.8, 0);
    cairo_paint(cr);
  });
}

// Units are 1/600 inch of the page as the engine shows it, y down.
std::string MarkupFile() {
  const std::string red = "linecolor=\"#000000\" fillcolor=\"#FF0000\" fillstyle=\"2\" linewidth=\"10\"";
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n<set name=\"Review\" "
             "author=\"ann\">\n") +
         Markup(1, "Page 1",
                "markuptype=\"3\" subtype=\"0\" x1=\"600\" y1=\"600\" x2=\"1800\" y2=\"1200\" flags=\"2\" " + red,
                "<link>https://example.com/drawing</link>") +
         Markup(
             2, "Page 1",
             "markuptype=\"3\" subtype=\"0\" rotation=\"30\" x1=\"2400\" y1=\"600\" x2=\"3600\" y2=\"1200\" " + red) +
         Markup(3, "Page 1",
                "markuptype=\"4\" subtype=\"0\" fillstyle=\"3\" x1=\"600\" y1=\"1800\" x2=\"3000\" y2=\"1500\" "
                "linewidth=\"20\" linecolor=\"#0000FF\" flags=\"2\"",
                "<link>C:\\tools\\run.exe</link>") +
         Markup(4, "Page 1",
                "markuptype=\"3\" subtype=\"3\" x1=\"600\" y1=\"2400\" x2=\"2400\" y2=\"3600\" fillstyle=\"0\" "
                "linecolor=\"#00AA00\" linewidth=\"15\" flags=\"2\"",
                "<link>details/notes.pdf</link>") +
         Markup(5, "Page 1",
                "markuptype=\"5\" subtype=\"0\" x1=\"3000\" y1=\"2400\" x2=\"4800\" y2=\"2900\" fontheight=\"100\" "
                "fontface=\"Arial\" textcolor=\"#000080\" fillalpha=\"0\"",
                std::string("<text>") + kLongText + "</text>") +
         Markup(6, "Page 1", "markuptype=\"5\" subtype=\"2\" x1=\"600\" y1=\"4200\" x2=\"900\" y2=\"4500\"",
                "<text>A note</text>") +
         Markup(7, "Page 1",
                "markuptype=\"15\" subtype=\"4\" outerradius=\"60\" innerradius=\"25\" fillcolor=\"#FF00FF\"",
                "<points>3000,4200 3300,4200 3600,4200</points>") +
         // An eraser across the page's own blue line at (420, 420).
         Markup(11, "Page 1", "markuptype=\"1\" linewidth=\"100\"", "<points>3300,3100 3700,3100</points>") +
         Markup(10, "Page 1", "markuptype=\"7\" subtype=\"3\" x1=\"3000\" y1=\"4800\" x2=\"3600\" y2=\"5400\"",
                "<image format=\"png\">" + GreenPng() + "</image>") +
         Markup(8, "Page 2", "markuptype=\"3\" subtype=\"0\" x1=\"600\" y1=\"600\" x2=\"1200\" y2=\"1200\" " + red) +
         // A dimension line drawn from right to left.
         Markup(9, "Page 2",
                "markuptype=\"4\" subtype=\"1\" x1=\"3000\" y1=\"2400\" x2=\"1200\" y2=\"2400\" "
                "leaderlength=\"100\" fontheight=\"80\" linewidth=\"5\"",
                "<text>5 m</text>") +
         "</set>\n</markups>\n";
}

// Runs a tool, its standard output into a string; a test failure when it fails.
std::string Output(const std::vector<std::string>& argv, const fs::path& scratch) {
  std::vector<std::string> command = argv;
  command[0] = kw::testing::FindTool({argv[0]});
  if (command[0].empty()) {
    ADD_FAILURE() << argv[0] << " is not installed";
    return {};
  }
  const fs::path out = scratch / "tool-output.txt";
  const std::string failure = kw::testing::RunTool(command, out.string());
  EXPECT_EQ(failure, "") << argv[0];
  return kw::pdftest::ReadFile(out);
}

// The annotation dictionaries of each page, from qpdf's JSON.
std::vector<std::vector<Json>> Annotations(const fs::path& pdf, const fs::path& scratch) {
  const Json json =
      Json::parse(Output({"qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf.string()}, scratch));
  const Json& objects = json["qpdf"][1];
  auto resolve = [&](const Json& value) -> Json {
    if (value.is_string() && value.get<std::string>().ends_with(" R"))
      return objects["obj:" + value.get<std::string>()]["value"];
    return value;
  };
  std::vector<std::vector<Json>> pages;
  for (const Json& page : json["pages"]) {
    std::vector<Json> annots;
    const Json dict = resolve(page["object"]);
    if (dict.contains("/Annots"))
      for (const Json& ref : resolve(dict["/Annots"])) annots.push_back(resolve(ref));
    pages.push_back(annots);
  }
  return pages;
}

// How often `word` stands in the text followed by one of `after` (any character when empty).
long Matches(const std::string& text, const std::string& word, std::string_view after = {}) {
  long count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if (after.empty() ||
        (at + word.size() < text.size() && after.find(text[at + word.size()]) != std::string_view::npos))
      ++count;
  return count;
}

struct Rgb {
  int r, g, b;
};

// The pixel (x, y) of page `page` rendered by pdftoppm at 72 dots per inch (one pixel a point),
// with its annotations or without.
Rgb Pixel(const fs::path& pdf, int page, int x, int y, const fs::path& scratch, bool annotations = true) {
  const fs::path base = scratch / "pixels";
  const std::string number = std::to_string(page);
  std::vector<std::string> argv = {
      kw::testing::FindTool({"pdftoppm"}), "-r", "72", "-f", number, "-l", number, "-png", "-singlefile"};
  if (!annotations) argv.push_back("-hide-annotations");
  argv.insert(argv.end(), {pdf.string(), base.string()});
  EXPECT_EQ(kw::testing::RunTool(argv), "");
  cairo_surface_t* image = cairo_image_surface_create_from_png((base.string() + ".png").c_str());
  Rgb rgb{-1, -1, -1};
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(image) &&
      y < cairo_image_surface_get_height(image)) {
    const uint32_t v = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                         y * cairo_image_surface_get_stride(image))[x];
    rgb = {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
  }
  cairo_surface_destroy(image);
  return rgb;
}

bool IsRed(Rgb c) { return c.r > 200 && c.g < 80 && c.b < 80; }
bool IsWhite(Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; }

std::vector<double> RectOf(const Json& annot) {
  std::vector<double> rect;
  for (const Json& v : annot["/Rect"]) rect.push_back(v.get<double>());
  return rect;
}

void ExpectRect(const Json& annot, std::vector<double> expected) {
  const std::vector<double> rect = RectOf(annot);
  ASSERT_EQ(rect.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rect[i], expected[i], 0.01) << "corner " << i;
}

// Files in the folder other than those named.
std::vector<std::string> OtherFiles(const fs::path& folder, const std::set<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder))
    if (!known.contains(entry.path().filename().string())) others.push_back(entry.path().filename().string());
  return others;
}

class MarkupExport : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    scratch_ = fs::path(getenv("KW_REGISTRY")).parent_path();
    kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_PDF.so", "KwPdfTools.so"}, scratch_.string());
    folder_ = scratch_ / "work";
    fs::create_directories(folder_);
    pdf_ = folder_ / "drawing.pdf";
    kw::pdftest::WriteFile(pdf_, TwoPagePdf());
    kwml_ = folder_ / "review.kwml";
    kw::pdftest::WriteFile(kwml_, MarkupFile());
  }

  template <class T>
  ComPtr<T> Create(const char* progId) {
    ComPtr<T> object;
    EXPECT_EQ(kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object)), S_OK)
        << progId;
    return object;
  }

  // The engine's document of `file` and a redline component holding the markup file.
  void OpenEngine(const fs::path& file, const fs::path& markups = {}) {
    engine_ = Create<IKwEngine>(PROGID_KWENGINE);
    ASSERT_TRUE(engine_);
    engine_->SetFilterKey(0, Bstr(kw::filter::kFilterCatalogKey));
    doc_ = Create<IKwDoc>(PROGID_KWDOC);
    ASSERT_TRUE(doc_);
    ASSERT_EQ(doc_->Open(Bstr(file.string())), S_OK);
    redline_ = Create<IKwRedline>(PROGID_KWREDLINE);
    ASSERT_TRUE(redline_);
    ASSERT_EQ(redline_->LoadMarkupXML(Bstr((markups.empty() ? kwml_ : markups).string())), S_OK);
    tools_ = Create<IKwPDF>("KwPdfTools.KwPDF");
    ASSERT_TRUE(tools_);
  }

  fs::path scratch_, folder_, pdf_, kwml_;
  ComPtr<IKwEngine> engine_;
  ComPtr<IKwDoc> doc_;
  ComPtr<IKwRedline> redline_;
  ComPtr<IKwPDF> tools_;
};

TEST_F(MarkupExport, AnnotationsLandOnTheirPagesInUserSpace) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  const fs::path out = folder_ / "annotated.pdf";
  fs::copy_file(pdf_, out);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, redline_, 0.12), S_OK);

  const auto pages = Annotations(out, scratch_);
  ASSERT_EQ(pages.size(), 2u);
  std::vector<std::string> subtypes;
  for (const Json& a : pages[0]) subtypes.push_back(a["/Subtype"].get<std::string>());
  // The run.exe link names no web address and no plain relative file: it writes no link.
  EXPECT_EQ(subtypes, (std::vector<std::string>{"/Square", "/Link", "/Polygon", "/Line", "/Polygon", "/Link",
                                                "/FreeText", "/Text", "/Polygon", "/Polygon", "/Polygon", "/Stamp"}));
  for (const auto& page : pages) {
    for (const Json& a : page) {
      if (a["/Subtype"] == "/Link") continue;
      SCOPED_TRACE(a["/Subtype"].get<std::string>());
      EXPECT_EQ(a["/F"], 132);
      EXPECT_TRUE(a.contains("/CA"));
      EXPECT_TRUE(a.contains("/AP"));
      EXPECT_EQ(a["/T"], "u:ann");
    }
  }
  // 600 units are 72 points; y turns over the page's height.
  ExpectRect(pages[0][0], {72, 648, 216, 720});
  ExpectRect(pages[0][1], {72, 648, 216, 720});
  EXPECT_EQ(pages[0][1]["/A"]["/S"], "/URI");
  EXPECT_EQ(pages[0][1]["/A"]["/URI"], "u:https://example.com/drawing");
  EXPECT_EQ(pages[0][5]["/A"]["/S"], "/Launch");
  EXPECT_EQ(pages[0][5]["/A"]["/F"], "u:details/notes.pdf");
  EXPECT_EQ(pages[0][2]["/Vertices"].size(), 10u);  // the turned rectangle: five corners
  EXPECT_EQ(pages[0][10]["/Contents"], "u:Count 3 of 3");
  EXPECT_EQ(pages[0][8]["/Vertices"].size(), 24u);  // stars of twelve points
  // Page 2 is turned by 90 degrees: the markup is turned back about the page's centres and its
  // crop box origin (50, 100) added.
  ASSERT_EQ(pages[1].size(), 2u);
  ExpectRect(pages[1][0], {122, 172, 194, 244});
  // Written from left to right with the leader length negated.
  EXPECT_EQ(pages[1][1]["/IT"], "/LineDimension");
  EXPECT_NEAR(pages[1][1]["/LL"].get<double>(), -12, 1e-6);
  EXPECT_LT(pages[1][1]["/L"][0].get<double>(), pages[1][1]["/L"][2].get<double>() + 1e-6);

  const std::string fonts = Output({"pdffonts", out.string()}, scratch_);
  std::istringstream lines(fonts);
  std::string line;
  int embedded = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    ASSERT_GE(w.size(), 7u) << line;
    EXPECT_EQ(w[w.size() - 5], "yes") << line;  // emb
    EXPECT_EQ(w[w.size() - 4], "yes") << line;  // sub
    ++embedded;
  }
  // The free text's CJK characters come from a face that has them.
  EXPECT_GE(embedded, 2) << fonts;
  EXPECT_NE(fonts.find("Droid Sans Fallback"), std::string::npos) << fonts;
  EXPECT_TRUE(IsRed(Pixel(out, 1, 144, 792 - 684, scratch_)));
  // The eraser is painted white into the page content, not made an annotation.
  const Rgb own = Pixel(pdf_, 1, 420, 372, scratch_);
  EXPECT_TRUE(own.b > 200 && own.r < 80) << "the page's own line";
  EXPECT_TRUE(IsWhite(Pixel(out, 1, 420, 372, scratch_)));
  const Rgb stamp = Pixel(out, 1, 396, 612, scratch_);  // the picture in the stamp's appearance
  EXPECT_TRUE(stamp.r < 40 && stamp.g > 150 && stamp.b < 40) << stamp.r << " " << stamp.g << " " << stamp.b;
  EXPECT_EQ(kw::pdftest::RunTool({"qpdf", "--check", out.string()}), "");

  // ExportPDFMarkup: the same from the document's own file, copied to the output first.
  const fs::path fromDocument = folder_ / "from-document.pdf";
  ASSERT_EQ(tools_->ExportPDFMarkup(Bstr(fromDocument.string()), doc_, redline_), S_OK);
  EXPECT_EQ(Annotations(fromDocument, scratch_)[0].size(), pages[0].size());
  EXPECT_EQ(kw::pdftest::ReadFile(pdf_), TwoPagePdf());
}

TEST_F(MarkupExport, BurnInDrawsIntoOneSwitchableLayer) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  const fs::path out = folder_ / "burnt.pdf";
  fs::copy_file(pdf_, out);
  ASSERT_EQ(tools_->PDFMarkupBurnIn(Bstr(out.string()), doc_, redline_, 0.12), S_OK);

  const std::string objects = Output({"mutool", "show", out.string(), "grep"}, scratch_);
  EXPECT_EQ(Matches(objects, "/Type/OCG"), 1) << objects;
  EXPECT_NE(objects.find("(Markup)"), std::string::npos);
  EXPECT_TRUE(IsRed(Pixel(out, 1, 144, 108, scratch_)));
  EXPECT_TRUE(IsWhite(Pixel(out, 1, 560, 20, scratch_)));
  // A stamp of subtype 3 is burnt in at opacity 0.7: green over white.
  const Rgb stamp = Pixel(out, 1, 396, 612, scratch_);
  EXPECT_TRUE(stamp.r > 50 && stamp.r < 110 && stamp.g > 200 && stamp.b > 50 && stamp.b < 110)
      << stamp.r << " " << stamp.g << " " << stamp.b;

  // The same pixel with the layer switched off.
  kw::pdftest::PdfPtr pdf = kw::pdftest::OpenPdf(out);
  ASSERT_EQ(pdfGetOCGCount(pdf.get()), 1);
  ASSERT_EQ(pdfSetOCGVisible(pdf.get(), 0, 0), 1);
  kw::pdftest::SurfacePtr hidden = kw::pdftest::RenderPage(pdf.get(), 1, 72, 612, 792);
  const uint32_t pixel = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(hidden.get()) +
                                                           108 * cairo_image_surface_get_stride(hidden.get()))[144];
  EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFFFFu);

  const std::string text = Output({"pdftotext", out.string(), "-"}, scratch_);
  EXPECT_NE(text.find("Review"), std::string::npos) << text;
  EXPECT_EQ(text.find("LASTWORD"), std::string::npos) << "the free text is cut at its rectangle";
  EXPECT_NE(Output({"pdfinfo", out.string()}, scratch_).find("Pages:           2"), std::string::npos);
  EXPECT_EQ(kw::pdftest::RunTool({"qpdf", "--check", out.string()}), "");
  // The note stays an annotation.
  EXPECT_EQ(Annotations(out, scratch_)[0].size(), 3u);  // note, web link, file link
}

TEST_F(MarkupExport, XfdfHoldsTheSetWithTheAnnotationRectangles) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  const std::string before = kw::pdftest::ReadFile(pdf_);
  ASSERT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(pdf_.string()), doc_, redline_, 0.12), S_OK);
  EXPECT_EQ(kw::pdftest::ReadFile(pdf_), before);
  const fs::path xfdf = folder_ / "drawing.xfdf";
  const std::string text = kw::pdftest::ReadFile(xfdf);
  EXPECT_EQ(kw::pdftest::RunTool({"xmllint", "--noout", xfdf.string()}), "");
  auto count = [&](const std::string& element) { return Matches(text, "<" + element, " >/"); };
  EXPECT_EQ(count("square"), 2);
  EXPECT_EQ(count("polygon"), 5);  // the turned rectangle, the cloud (a closed outline) and three count stars
  EXPECT_EQ(count("polyline"), 0);
  EXPECT_EQ(count("line"), 2);
  EXPECT_NE(text.find("leaderLength=\"-12.00000\""), std::string::npos);
  EXPECT_EQ(count("freetext"), 1);
  EXPECT_EQ(count("text"), 1);
  size_t bare = 0;
  for (size_t i = 0; i < text.size(); ++i) bare += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
  EXPECT_EQ(bare, 0u) << "every line ends with CR LF";
  // The same rectangles as the annotation export, page 2's crop box origin included.
  EXPECT_NE(text.find("rect=\"72.00000,648.00000,216.00000,720.00000\""), std::string::npos);
  EXPECT_NE(text.find("page=\"1\" title=\"ann\""), std::string::npos);
  EXPECT_NE(text.find("rect=\"122.00000,172.00000,194.00000,244.00000\""), std::string::npos) << text;
}

// Pages turned by a negative angle (-90 shows as 270, -270 as 90): the burnt-in square, the
// annotation and the XFDF rectangle all land where the page shows the markup.
TEST_F(MarkupExport, NegativePageTurnsPlaceMarkupsAsTheyShow) {
  const fs::path turned = folder_ / "turned.pdf";
  kw::pdftest::WriteFile(turned, kw::pdftest::PdfBytes({
                                     "<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate -90 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate -270 >>",
                                 }));
  const std::string red = "linecolor=\"#000000\" fillcolor=\"#FF0000\" fillstyle=\"2\" linewidth=\"10\" ";
  const fs::path squares = folder_ / "squares.kwml";
  kw::pdftest::WriteFile(
      squares,
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n<set name=\"R\" "
                  "author=\"ann\">\n") +
          Markup(1, "Page 1", red + "markuptype=\"3\" subtype=\"0\" x1=\"600\" y1=\"600\" x2=\"1800\" y2=\"1200\"") +
          Markup(2, "Page 2", red + "markuptype=\"3\" subtype=\"0\" x1=\"600\" y1=\"600\" x2=\"1800\" y2=\"1200\"") +
          "</set>\n</markups>\n");
  ASSERT_NO_FATAL_FAILURE(OpenEngine(turned, squares));
  const fs::path annotated = folder_ / "annotated.pdf", burnt = folder_ / "burnt.pdf";
  fs::copy_file(turned, annotated);
  fs::copy_file(turned, burnt);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(annotated.string()), doc_, redline_, 0.12), S_OK);
  ASSERT_EQ(tools_->PDFMarkupBurnIn(Bstr(burnt.string()), doc_, redline_, 0.12), S_OK);
  ASSERT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(turned.string()), doc_, redline_, 0.12), S_OK);
  const std::string xfdf = kw::pdftest::ReadFile(folder_ / "turned.xfdf");
  std::map<std::string, std::string> xfdfRects;  // page from 0: rectangle
  const std::regex square(R"RE(<square [^>]*page="(\d+)"[^>]*rect="([^"]*)")RE");
  for (auto it = std::sregex_iterator(xfdf.begin(), xfdf.end(), square); it != std::sregex_iterator(); ++it)
    xfdfRects[(*it)[1]] = (*it)[2];
  const auto pages = Annotations(annotated, scratch_);
  ASSERT_EQ(pages.size(), 2u);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    // 600 units are 72 points of the page as shown, 792 wide and 612 high.
    EXPECT_TRUE(IsRed(Pixel(annotated, page, 144, 108, scratch_)));
    EXPECT_TRUE(IsRed(Pixel(burnt, page, 144, 108, scratch_)));
    EXPECT_TRUE(IsWhite(Pixel(burnt, page, 792 - 144, 612 - 108, scratch_)));
    ASSERT_EQ(pages[page - 1].size(), 1u);
    const std::vector<double> r = RectOf(pages[page - 1][0]);
    char rect[128];
    std::snprintf(rect, sizeof rect, "%.5f,%.5f,%.5f,%.5f", r[0], r[1], r[2], r[3]);
    EXPECT_EQ(xfdfRects[std::to_string(page - 1)], rect) << xfdf;
  }
}

// A page whose content array names an object the file does not have (as after an update that
// freed it): what is drawn into the page leaves that part out, and the output reads cleanly.
TEST_F(MarkupExport, DrawingIntoAPageDropsContentPartsThatAreNoStreams) {
  const fs::path dangling = folder_ / "dangling.pdf";
  kw::pdftest::WriteFile(dangling,
                         kw::pdftest::PdfBytes({
                             "<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 9 0 R] >>",
                             kw::pdftest::Stream{"", "0 0 1 RG 2 w 400 400 m 500 500 l S"},
                         }));
  ASSERT_NO_FATAL_FAILURE(OpenEngine(dangling));
  for (const bool burn : {true, false}) {
    SCOPED_TRACE(burn ? "burnt in" : "annotations");
    const fs::path out = folder_ / (burn ? "burnt.pdf" : "annotated.pdf");
    fs::copy_file(dangling, out);
    ASSERT_EQ(burn ? tools_->PDFMarkupBurnIn(Bstr(out.string()), doc_, redline_, 0.12)
                   : tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, redline_, 0.12),
              S_OK);
    EXPECT_EQ(kw::pdftest::RunTool({"qpdf", "--check", out.string()}), "");
    const Rgb own = Pixel(out, 1, 450, 342, scratch_, false);  // the page's own line
    EXPECT_TRUE(own.b > 200 && own.r < 80) << own.r << " " << own.g << " " << own.b;
  }
}

// The annotation export and the XFDF file write one plan: the same annotations in the same order,
// with the same line endings.
TEST_F(MarkupExport, AnnotationsAndXfdfAgreeOnEveryAnnotation) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  const fs::path out = folder_ / "annotated.pdf";
  fs::copy_file(pdf_, out);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, redline_, 0.12), S_OK);
  ASSERT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(pdf_.string()), doc_, redline_, 0.12), S_OK);
  std::vector<std::string> annotations;
  for (const auto& page : Annotations(out, scratch_)) {
    for (const Json& a : page) {
      std::string subtype = a["/Subtype"].get<std::string>().substr(1);
      if (subtype == "Link" || subtype == "Stamp") continue;  // links are no markups, the XFDF has no pictures
      std::transform(subtype.begin(), subtype.end(), subtype.begin(), ::tolower);
      if (subtype == "line") subtype += " " + a["/LE"][0].get<std::string>() + " " + a["/LE"][1].get<std::string>();
      annotations.push_back(subtype);
    }
  }
  const std::string text = kw::pdftest::ReadFile(folder_ / "drawing.xfdf");
  std::vector<std::string> elements;
  const std::regex element(R"(<(square|circle|polygon|polyline|line|ink|freetext|text)[ >/][^>]*)");
  const std::regex ends(R"RE(head="(\w+)" tail="(\w+)")RE");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), element); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    std::smatch e;
    const std::string attributes = it->str();
    if (name == "line" && std::regex_search(attributes, e, ends)) name += " /" + e[1].str() + " /" + e[2].str();
    elements.push_back(name);
  }
  EXPECT_EQ(elements, annotations) << text;
}

// A square 200 units wide (24 points at the scale) and without times: the annotation and the
// XFDF both give it the width 12, and it is dated now, not at the start of 1970.
TEST_F(MarkupExport, WideLinesAreCappedAndMarkupsWithoutTimesAreDatedNow) {
  const fs::path markups = folder_ / "wide.kwml";
  kw::pdftest::WriteFile(markups,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n<set name=\"Review\" "
                         "author=\"ann\">\n<markup id=\"1\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" "
                         "x1=\"600\" y1=\"600\" x2=\"1800\" y2=\"1200\" linecolor=\"#FF0000\" linewidth=\"200\"/>\n"
                         "</set>\n</markups>\n");
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_, markups));
  const fs::path out = folder_ / "wide.pdf";
  fs::copy_file(pdf_, out);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, redline_, 0.12), S_OK);
  const auto pages = Annotations(out, scratch_);
  ASSERT_EQ(pages.at(0).size(), 1u);
  const Json& square = pages[0][0];
  EXPECT_EQ(square["/BS"]["/W"], 12) << square;
  const std::string thisYear = "u:D:" + std::to_string(1900 + [] {
                                 const std::time_t now = std::time(nullptr);
                                 std::tm utc{};
                                 gmtime_r(&now, &utc);
                                 return utc.tm_year;
                               }());
  for (const char* key : {"/CreationDate", "/M"}) {
    ASSERT_TRUE(square.contains(key)) << key;
    EXPECT_EQ(square[key].get<std::string>().substr(0, thisYear.size()), thisYear) << square[key];
  }

  ASSERT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(pdf_.string()), doc_, redline_, 0.12), S_OK);
  const std::string xfdf = kw::pdftest::ReadFile(folder_ / "drawing.xfdf");
  EXPECT_NE(xfdf.find("<square width=\"12.000\""), std::string::npos) << xfdf;
}

TEST_F(MarkupExport, EngineDrawsAttachedMarkupsAboveThePage) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  ASSERT_EQ(redline_->AttachDocument(doc_), S_OK);
  auto converter = Create<IKwConverter>(PROGID_KWCONVERTER);
  ASSERT_EQ(converter->WebPublishPrintImages(Bstr((folder_ / "data.xml").string()), doc_), S_OK);
  cairo_surface_t* image = cairo_image_surface_create_from_png((folder_ / "print_1.png").c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  // 200 dots per inch: the rectangle (1 to 3 inches across, 1 to 2 down) is red.
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                             y * cairo_image_surface_get_stride(image))[x] &
           0xFFFFFF;
  };
  EXPECT_EQ(at(400, 300), 0xFF0000u);
  EXPECT_EQ(at(700, 300), 0xFFFFFFu);
  cairo_surface_destroy(image);
}

TEST_F(MarkupExport, EngineSavesAPdfPageByPage) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  auto converter = Create<IKwConverter>(PROGID_KWCONVERTER);
  const fs::path out = folder_ / "copy.pdf";
  ASSERT_EQ(converter->SaveAsFormat(Bstr(out.string()), doc_, Bstr("Acrobat PDF"), 0, 0, 0), S_OK);
  std::string info = Output({"pdfinfo", "-f", "1", "-l", "2", out.string()}, scratch_);
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info;
  // A paper size asking for half the size: every page scaled.
  ASSERT_EQ(converter->VectorSaveTransform(Bstr(out.string()), doc_, Bstr("Acrobat PDF"), 600, 0.5, 0), S_OK);
  info = Output({"pdfinfo", "-f", "1", "-l", "2", out.string()}, scratch_);
  EXPECT_NE(info.find("Page    1 size:  306 x 396 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  250 x 300 pts"), std::string::npos) << info;  // its crop box
  EXPECT_EQ(kw::pdftest::RunTool({"qpdf", "--check", out.string()}), "");
}

TEST_F(MarkupExport, SavedMarkupFilesLoadTheSameRecords) {
  ComPtr<IKwRED> first, second;
  ASSERT_EQ(::CoCreateInstance(CLSID_KwRED, nullptr, CLSCTX_ALL, IKwRED::iid, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(::CoCreateInstance(CLSID_KwRED, nullptr, CLSCTX_ALL, IKwRED::iid, reinterpret_cast<void**>(&second)), S_OK);
  ASSERT_EQ(first->LoadFileXML(Bstr(kwml_.string())), S_OK);
  const fs::path saved = folder_ / "saved.kwml";
  ASSERT_EQ(first->SaveMarkupFile(Bstr(saved.string())), S_OK);
  ASSERT_EQ(second->LoadFileXML(Bstr(saved.string())), S_OK);
  LONG count = 0;
  ASSERT_EQ(second->GetMarkupCount(0, &count), S_OK);
  ASSERT_EQ(count, 11);
  for (LONG i = 0; i < count; ++i) {
    LONG id = 0, type = 0, subtype = 0, state = 0, flags = 0, color = 0, layer = 0, version = 0;
    LONGLONG time = 0;
    ASSERT_EQ(
        first->GetMarkupIdAndProperties(0, i, &id, &type, &subtype, &state, &flags, &color, &layer, &time, &version),
        S_OK);
    kw::Variant a, b;
    ASSERT_EQ(first->GetMarkupRecord(id, &a), S_OK);
    ASSERT_EQ(second->GetMarkupRecord(id, &b), S_OK);
    kw::SafeArrayData<uint8_t> da(a.parray), db(b.parray);
    EXPECT_TRUE(std::equal(da.begin(), da.end(), db.begin(), db.end())) << "markup " << id;
  }
}

// A Letter page of markups of every kind, each in a cell of its own: the cell's top-left corner in
// document units (600 to the inch, y down) and the markup's element.
struct Cell {
  int column, row;
};

constexpr int kCellWidth = 1200, kCellHeight = 900;

// The markup element of a cell: `attributes` with x, y placeholders for the cell's corner.
std::string CellMarkup(int id, const Cell& cell, bool extended, std::string attributes, std::string children = "") {
  const int x = 300 + cell.column * kCellWidth, y = 300 + cell.row * kCellHeight;
  auto place = [&](std::string& text) {
    for (size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at)) {
      const size_t end = text.find('}', at);
      const std::string expr = text.substr(at + 1, end - at - 1);  // "x+100" or "y+50"
      const int value = (expr[0] == 'x' ? x : y) + std::stoi(expr.substr(2)) * (expr[1] == '-' ? -1 : 1);
      text.replace(at, end - at + 1, std::to_string(value));
    }
  };
  place(attributes);
  place(children);
  return "<markup id=\"" + std::to_string(id) + "\" page=\"Page 1\" extendedstyle=\"" + (extended ? "1" : "0") + "\" " +
         attributes + ">" + children + "</markup>\n";
}

// An 8 x 8 picture, red above blue, base64.
std::string TwoColourPng() {
  return PngBase64(8, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, 8, 4);
    cairo_fill(cr);
  });
}

struct KindCase {
  Cell cell;
  bool extended;
  std::string attributes;
  std::string children = {};
};

// Every kind, its subtypes, fill styles, dash styles and both record styles, one a cell.
std::vector<KindCase> EveryKind() {
  const std::string font = "fontheight=\"90\" fontface=\"DejaVu Sans\" ";
  return {
      // An eraser across a filled rectangle.
      {{0, 0},
       true,
       "markuptype=\"3\" fillstyle=\"2\" fillcolor=\"#2040C0\" linewidth=\"0\" x1=\"{x+50}\" y1=\"{y+100}\" "
       "x2=\"{x+1100}\" y2=\"{y+700}\""},
      {{0, 0}, false, "markuptype=\"1\" linewidth=\"80\"", "<points>{x+50},{y+400} {x+1100},{y+400}</points>"},
      {{1, 0},
       true,
       "markuptype=\"2\" subtype=\"0\" linecolor=\"#C00000\" linewidth=\"20\" flags=\"536870912\"",
       "<points parts=\"3 2\">{x+100},{y+100} {x+500},{y+700} {x+900},{y+100} {x+200},{y+600} "
       "{x+1000},{y+600}</points>"},
      {{2, 0},
       true,
       "markuptype=\"2\" subtype=\"1\" fillstyle=\"0\" dashstyle=\"1\" linecolor=\"#008000\" linewidth=\"15\"",
       "<points>{x+100},{y+700} {x+400},{y+100} {x+800},{y+700} {x+1100},{y+100}</points>"},
      {{3, 0},
       true,
       "markuptype=\"2\" subtype=\"1\" fillstyle=\"2\" fillalpha=\"0.5\" fillcolor=\"#FF8000\" linecolor=\"#000000\" "
       "linewidth=\"10\"",
       "<points>{x+100},{y+700} {x+600},{y+100} {x+1100},{y+700}</points>"},
      {{0, 1},
       true,
       "markuptype=\"2\" subtype=\"3\" fillstyle=\"2\" fillalpha=\"0.3\" fillcolor=\"#00A0FF\" linecolor=\"#0000A0\" "
       "linewidth=\"10\" " +
           font,
       "<text>12 m2</text><points>{x+100},{y+100} {x+1100},{y+100} {x+1100},{y+800} {x+100},{y+800}</points>"},
      {{1, 1},
       true,
       "markuptype=\"2\" subtype=\"4\" linecolor=\"#800080\" linewidth=\"10\" " + font,
       "<text>5.0 m</text><points>{x+100},{y+700} {x+600},{y+200} {x+1100},{y+700}</points>"},
      {{2, 1},
       true,
       "markuptype=\"3\" subtype=\"0\" fillstyle=\"2\" fillcolor=\"#FF0000\" linecolor=\"#000000\" linewidth=\"20\" "
       "x1=\"{x+100}\" y1=\"{y+100}\" x2=\"{x+1100}\" y2=\"{y+800}\""},
      {{3, 1},
       true,
       "markuptype=\"3\" subtype=\"0\" rotation=\"30\" fillstyle=\"4\" hatchstyle=\"4\" linecolor=\"#A00000\" "
       "linewidth=\"10\" x1=\"{x+250}\" y1=\"{y+200}\" x2=\"{x+950}\" y2=\"{y+700}\""},
      {{0, 2},
       true,
       "markuptype=\"3\" subtype=\"1\" fillstyle=\"3\" linecolor=\"#0060C0\" linewidth=\"25\" dashstyle=\"3\" "
       "x1=\"{x+100}\" y1=\"{y+100}\" x2=\"{x+1100}\" y2=\"{y+800}\""},
      {{1, 2},
       false,
       "markuptype=\"3\" subtype=\"2\" fillstyle=\"2\" transparent=\"1\" fillcolor=\"#00C000\" linecolor=\"#004000\" "
       "linewidth=\"10\" x1=\"{x+100}\" y1=\"{y+100}\" x2=\"{x+1100}\" y2=\"{y+800}\""},
      {{2, 2},
       true,
       "markuptype=\"3\" subtype=\"3\" fillstyle=\"0\" linecolor=\"#D00000\" linewidth=\"12\" x1=\"{x+150}\" "
       "y1=\"{y+150}\" x2=\"{x+1050}\" y2=\"{y+750}\""},
      {{3, 2},
       true,
       "markuptype=\"3\" subtype=\"4\" fillstyle=\"2\" fillalpha=\"0.4\" fillcolor=\"#FFD000\" linecolor=\"#806000\" "
       "linewidth=\"12\" x1=\"{x+150}\" y1=\"{y+150}\" x2=\"{x+1050}\" y2=\"{y+750}\""},
      {{0, 3},
       true,
       "markuptype=\"4\" subtype=\"0\" fillstyle=\"3\" arrowsize=\"60\" linecolor=\"#0000FF\" fillcolor=\"#0000FF\" "
       "linewidth=\"12\" x1=\"{x+100}\" y1=\"{y+700}\" x2=\"{x+1100}\" y2=\"{y+200}\""},
      {{1, 3},
       false,
       "markuptype=\"4\" subtype=\"0\" fillstyle=\"0\" linecolor=\"#C00000\" linewidth=\"10\" x1=\"{x+1100}\" "
       "y1=\"{y+450}\" x2=\"{x+100}\" y2=\"{y+450}\""},
      {{2, 3},
       true,
       "markuptype=\"4\" subtype=\"1\" fillstyle=\"3\" leaderlength=\"150\" linecolor=\"#000000\" "
       "fillcolor=\"#000000\" linewidth=\"6\" x1=\"{x+100}\" y1=\"{y+650}\" x2=\"{x+1100}\" y2=\"{y+650}\" " +
           font,
       "<text>2.5 m</text>"},
      {{3, 3},
       true,
       "markuptype=\"4\" subtype=\"2\" fillstyle=\"0\" linecolor=\"#006000\" linewidth=\"6\" x1=\"{x+1000}\" "
       "y1=\"{y+700}\" x2=\"{x+200}\" y2=\"{y+200}\" " +
           font,
       "<text>4 m</text>"},
      {{0, 4},
       true,
       "markuptype=\"5\" subtype=\"0\" fillstyle=\"2\" fillalpha=\"1\" fillcolor=\"#FFFFA0\" linecolor=\"#A00000\" "
       "textcolor=\"#000080\" linewidth=\"10\" x1=\"{x+50}\" y1=\"{y+50}\" x2=\"{x+1150}\" y2=\"{y+850}\" " +
           font,
       "<text>Check the beam at the second floor before the site visit.</text>"},
      {{1, 4},
       false,
       "markuptype=\"5\" subtype=\"1\" linecolor=\"#A00000\" x1=\"{x+50}\" y1=\"{y+50}\" x2=\"{x+1150}\" "
       "y2=\"{y+850}\" fontweight=\"700\" " +
           font,
       "<text>Bold legacy text</text>"},
      {{2, 4},
       true,
       "markuptype=\"5\" subtype=\"2\" x1=\"{x+100}\" y1=\"{y+100}\" x2=\"{x+400}\" y2=\"{y+400}\"",
       "<text>A note</text>"},
      {{3, 4},
       true,
       "markuptype=\"7\" subtype=\"3\" fillalpha=\"1\" x1=\"{x+200}\" y1=\"{y+100}\" x2=\"{x+1000}\" y2=\"{y+800}\"",
       "<image format=\"png\">" + TwoColourPng() + "</image>"},
      {{0, 5},
       true,
       "markuptype=\"13\" subtype=\"0\" fillcolor=\"#008000\" x1=\"{x+200}\" y1=\"{y+100}\" x2=\"{x+900}\" "
       "y2=\"{y+800}\""},
      {{1, 5},
       true,
       "markuptype=\"13\" subtype=\"1\" fillcolor=\"#C00000\" x1=\"{x+200}\" y1=\"{y+100}\" x2=\"{x+900}\" "
       "y2=\"{y+800}\""},
      {{2, 5},
       true,
       "markuptype=\"15\" subtype=\"0\" outerradius=\"120\" fillcolor=\"#FF00FF\"",
       "<points>{x+250},{y+250} {x+800},{y+600}</points>"},
      {{3, 5},
       true,
       "markuptype=\"15\" subtype=\"4\" outerradius=\"150\" innerradius=\"60\" fillcolor=\"#0080FF\"",
       "<points>{x+300},{y+300} {x+850},{y+600}</points>"},
      {{0, 6},
       true,
       "markuptype=\"15\" subtype=\"5\" outerradius=\"150\" fillcolor=\"#000000\" linewidth=\"20\"",
       "<points>{x+300},{y+300} {x+850},{y+600}</points>"},
      {{1, 6},
       true,
       "markuptype=\"15\" subtype=\"2\" outerradius=\"150\" fillcolor=\"#00A000\"",
       "<points>{x+300},{y+300} {x+850},{y+600}</points>"},
      {{2, 6},
       false,
       "markuptype=\"2\" subtype=\"1\" fillstyle=\"1\" dashstyle=\"3\" linecolor=\"#000000\" linewidth=\"10\"",
       "<points>{x+100},{y+100} {x+1100},{y+100} {x+600},{y+800}</points>"},
      {{3, 6},
       true,
       "markuptype=\"15\" subtype=\"7\" outerradius=\"150\" fillcolor=\"#C00000\" linewidth=\"15\"",
       "<points>{x+300},{y+300} {x+850},{y+600}</points>"},
  };
}

// An RGB picture: one plane of bytes a channel.
struct Picture {
  int width = 0, height = 0;
  std::array<std::vector<uint8_t>, 3> planes;  // red, green, blue
  size_t At(int x, int y) const { return static_cast<size_t>(y) * width + x; }
};

Picture LoadPng(const fs::path& file) {
  Picture picture;
  cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    picture.width = cairo_image_surface_get_width(image);
    picture.height = cairo_image_surface_get_height(image);
    for (auto& plane : picture.planes) plane.resize(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image) +
                                                          y * cairo_image_surface_get_stride(image));
      for (int x = 0; x < picture.width; ++x)
        for (int c = 0; c < 3; ++c) picture.planes[c][picture.At(x, y)] = uint8_t(row[x] >> (16 - 8 * c));
    }
  }
  cairo_surface_destroy(image);
  return picture;
}

// Each plane through `each(in, out, step, count)` along its rows, then along its columns.
template <class Each>
Picture Separable(const Picture& a, Each each) {
  Picture out = a;
  for (auto& plane : out.planes) {
    std::vector<uint8_t> in = plane;
    for (int y = 0; y < a.height; ++y) each(in.data() + a.At(0, y), plane.data() + a.At(0, y), 1, a.width);
    in = plane;
    for (int x = 0; x < a.width; ++x) each(in.data() + x, plane.data() + x, a.width, a.height);
  }
  return out;
}

// Each channel's least or greatest value within `reach` pixels.
Picture Extreme(const Picture& a, int reach, bool greatest) {
  return Separable(a, [&](const uint8_t* in, uint8_t* out, int step, int count) {
    for (int i = 0; i < count; ++i) {
      uint8_t v = in[i * step];
      for (int j = std::max(0, i - reach); j <= std::min(count - 1, i + reach); ++j)
        v = greatest ? std::max(v, in[j * step]) : std::min(v, in[j * step]);
      out[i * step] = v;
    }
  });
}

// The picture softened by a 3 x 3 box twice: edges that two renderers place or smooth a pixel
// apart come out alike, a line or a shape that only one has does not.
Picture Softened(const Picture& a) {
  auto box = [](const uint8_t* in, uint8_t* out, int step, int count) {
    for (int i = 0; i < count; ++i) {
      int sum = 0, n = 0;
      for (int j = std::max(0, i - 1); j <= std::min(count - 1, i + 1); ++j, ++n) sum += in[j * step];
      out[i * step] = uint8_t((sum + n / 2) / n);
    }
  };
  return Separable(Separable(a, box), box);
}

// A picture with the colours each of its pixels has around it.
struct Neighbourhood {
  Picture low, high;
  Neighbourhood(const Picture& p, int reach) : low(Extreme(p, reach, false)), high(Extreme(p, reach, true)) {}
};

// Pixels of `a` in the rectangle whose colour lies outside the colours that `b` has around it (each
// channel between their least and greatest, give or take `tolerance`): what only one picture
// shows, the edges that two renderers smooth differently aside.
long Unmatched(const Picture& a, const Neighbourhood& b, int left, int top, int right, int bottom, int tolerance) {
  long count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const size_t at = a.At(x, y);
      bool inside = true;
      for (int c = 0; c < 3; ++c)
        inside = inside && a.planes[c][at] + tolerance >= b.low.planes[c][at] &&
                 a.planes[c][at] <= b.high.planes[c][at] + tolerance;
      count += !inside;
    }
  return count;
}

// Pixels in the rectangle that are not white.
long Inked(const Picture& a, int left, int top, int right, int bottom) {
  long count = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      count += std::min({a.planes[0][a.At(x, y)], a.planes[1][a.At(x, y)], a.planes[2][a.At(x, y)]}) < 215;
  return count;
}

// The page `pdf` drawn by poppler at 200 dots per inch, softened.
Picture RenderedPdf(const fs::path& pdf, const fs::path& scratch) {
  const fs::path base = scratch / (pdf.stem().string() + "-200dpi");
  EXPECT_EQ(kw::testing::RunTool(
                {kw::testing::FindTool({"pdftoppm"}), "-r", "200", "-png", "-singlefile", pdf.string(), base.string()}),
            "");
  return Softened(LoadPng(base.string() + ".png"));
}

// Each cell of the page shows ink in both pictures, and what one shows the other shows too, give or
// take the smoothing of edges, three pixels and a little colour: no more than a spot of a square
// millimetre or so a cell.
void ExpectSameCells(const Picture& engine, const Neighbourhood& aroundEngine, const Picture& other,
                     const std::set<std::pair<int, int>>& cells) {
  ASSERT_EQ(engine.width, other.width);
  ASSERT_EQ(engine.height, other.height);
  const Neighbourhood aroundOther(other, 3);
  const double pixelsPerUnit = 200.0 / 600;
  for (const auto& [column, row] : cells) {
    SCOPED_TRACE("cell " + std::to_string(column) + "," + std::to_string(row));
    const int left = int((300 + column * kCellWidth) * pixelsPerUnit);
    const int top = int((300 + row * kCellHeight) * pixelsPerUnit);
    const int right = left + int(kCellWidth * pixelsPerUnit), bottom = top + int(kCellHeight * pixelsPerUnit);
    const long engineInk = Inked(engine, left, top, right, bottom), otherInk = Inked(other, left, top, right, bottom);
    EXPECT_GT(engineInk, 0) << "the engine painted nothing";
    EXPECT_GT(otherInk, 0) << "the PDF shows nothing";
    const long apart = std::max(Unmatched(engine, aroundOther, left, top, right, bottom, 64),
                                Unmatched(other, aroundEngine, left, top, right, bottom, 64));
    EXPECT_LE(apart, 80) << "pixels of " << std::max(engineInk, otherInk) << " inked ones";
  }
}

// The engine's picture of a page (what the viewer shows) and the PDF outputs as a PDF renderer
// shows them are the same picture: every kind of markup, cell by cell. The annotations differ only
// where their own rules say so.
TEST_F(MarkupExport, EnginePictureAndPdfOutputsAgree) {
  const fs::path blank = folder_ / "blank.pdf";
  kw::pdftest::WriteFile(blank, kw::pdftest::PdfBytes({
                                    "<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                                }));
  std::string markups =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n<set name=\"Kinds\" author=\"ann\">\n";
  const std::vector<KindCase> cases = EveryKind();
  std::set<std::pair<int, int>> cells;
  for (size_t i = 0; i < cases.size(); ++i) {
    markups += CellMarkup(int(i) + 1, cases[i].cell, cases[i].extended, cases[i].attributes, cases[i].children);
    cells.insert({cases[i].cell.column, cases[i].cell.row});
  }
  markups += "</set>\n</markups>\n";
  const fs::path kinds = folder_ / "kinds.kwml";
  kw::pdftest::WriteFile(kinds, markups);
  ASSERT_NO_FATAL_FAILURE(OpenEngine(blank, kinds));

  // The viewer's picture: the engine's page image at 200 dots per inch.
  ASSERT_EQ(redline_->AttachDocument(doc_), S_OK);
  auto converter = Create<IKwConverter>(PROGID_KWCONVERTER);
  ASSERT_EQ(converter->WebPublishPrintImages(Bstr((folder_ / "data.xml").string()), doc_), S_OK);
  ASSERT_EQ(redline_->DetachDocument(doc_), S_OK);
  const Picture engine = Softened(LoadPng(folder_ / "print_1.png"));
  const Neighbourhood aroundEngine(engine, 3);

  const fs::path burnt = folder_ / "burnt-kinds.pdf";
  fs::copy_file(blank, burnt);
  ASSERT_EQ(tools_->PDFMarkupBurnIn(Bstr(burnt.string()), doc_, redline_, 0.12), S_OK);
  {
    SCOPED_TRACE("burnt in");
    ExpectSameCells(engine, aroundEngine, RenderedPdf(burnt, folder_), cells);
  }

  const fs::path annotated = folder_ / "annotated-kinds.pdf";
  fs::copy_file(blank, annotated);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(annotated.string()), doc_, redline_, 0.12), S_OK);
  // Where the annotations look otherwise by their own rules: the eraser lies in the page content,
  // below the rectangle's annotation; an annotation has one opacity for its fill and outline; a
  // count marker's circle annotation is three quarters of the marker; a stamp's opacity is its fill
  // opacity.
  for (const auto& cell : {std::pair{0, 0}, {0, 1}, {3, 2}, {2, 5}, {3, 4}}) cells.erase(cell);
  SCOPED_TRACE("annotations");
  ExpectSameCells(engine, aroundEngine, RenderedPdf(annotated, folder_), cells);
}

// A markup object holding byte records as a client's markup file may make them, each on page 1:
// on layer 0 unless `layers` says otherwise, every layer visible but those in `hiddenLayers`.
class FakeMarkups final : public kw::ComObject<FakeMarkups, IKwRedline> {
 public:
  std::vector<std::vector<uint8_t>> records;
  std::vector<LONG> layers;
  std::set<LONG> hiddenLayers;
  LONG consolidated = 0;

  HRESULT AttachDocument(IKwDoc*) override { return S_OK; }
  HRESULT RenderPageMarkups(LONG, IKwDoc*, DWORD) override { return S_OK; }
  HRESULT DetachDocument(IKwDoc*) override { return S_OK; }
  HRESULT LoadMarkupXML(BSTR) override { return S_OK; }
  HRESULT SelectDocumentPage(IKwDoc*) override { return S_OK; }
  HRESULT IsLayerVisible(LONG layer, LONG* visible) override {
    return *visible = hiddenLayers.contains(layer) ? 0 : 1, S_OK;
  }
  HRESULT GetMarkupSetCount(LONG* count) override { return *count = 1, S_OK; }
  HRESULT GetMarkupCount(LONG, LONG* count) override { return *count = static_cast<LONG>(records.size()), S_OK; }
  HRESULT GetMarkupId(LONG, LONG index, LONG* id) override { return *id = index + 1, S_OK; }
  HRESULT GetMarkupProperties(LONG id, LONG*, LONG*, LONG*, LONG*, LONG*, LONG* layer, LONGLONG*, LONG*) override {
    const size_t index = static_cast<size_t>(id - 1);
    return *layer = index < layers.size() ? layers[index] : 0, S_OK;
  }
  HRESULT IsMarkupSkipped(LONG, LONG* skip) override { return *skip = 0, S_OK; }
  HRESULT GetMarkupCreated(LONG, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupModified(LONG, LONG*, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupPage(LONG, BSTR*, BSTR* page, double*, double*, double*, double*) override {
    *page = kw::Utf8ToBstr("Page 1");
    return S_OK;
  }
  HRESULT GetMarkupRecord(LONG id, VARIANT* record) override {
    const std::vector<uint8_t>& bytes = records.at(static_cast<size_t>(id - 1));
    kw::SafeArray array(VT_UI1, static_cast<ULONG>(bytes.size()));
    kw::SafeArrayData<uint8_t> data(array.Get());
    std::copy(bytes.begin(), bytes.end(), data.begin());
    record->vt = VT_ARRAY | VT_UI1;
    record->parray = array.Detach();
    return S_OK;
  }
  HRESULT GetMarkupImage(LONG, VARIANT*, VARIANT_BOOL, VARIANT_BOOL) override { return E_FAIL; }
  HRESULT GetMarkupLink(LONG, BSTR*) override { return S_FALSE; }
  HRESULT GetConsolidated(LONG* state) override { return *state = consolidated, S_OK; }
  HRESULT GetMarkupText(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupAnnotName(LONG, BSTR*) override { return E_NOTIMPL; }
};

// An extended-style square of 600 x 600 units at (x, 600).
kw::MarkupRecord Square(double x) {
  kw::MarkupRecord r;
  r.extendedStyle = 1;
  r.markupType = static_cast<int32_t>(kw::MarkupType::Shape);
  r.fillStyle = 2;
  r.fillColor = 0x0000FF;
  r.corner1 = {x, 600, 0};
  r.corner2 = {x + 600, 1200, 0};
  return r;
}

// An eraser across the page's own blue line at (420, 420).
kw::MarkupRecord EraserAcrossTheLine() {
  kw::MarkupRecord r;
  r.extendedStyle = 1;
  r.markupType = static_cast<int32_t>(kw::MarkupType::Eraser);
  r.lineWidth = 100;
  r.points = {{3300, 3100, 0}, {3700, 3100, 0}};
  return r;
}

TEST_F(MarkupExport, RecordsWhoseCountsOverrunAreSkipped) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  kw::ComPtr<FakeMarkups> markups(new FakeMarkups);
  std::vector<uint8_t> overrun = kw::SerializeMarkupRecord(Square(600));
  const int32_t huge = 0x10000000;
  std::memcpy(overrun.data() + 488, &huge, 4);  // PointCount far past the record's end
  std::vector<uint8_t> shortRecord = kw::SerializeMarkupRecord(Square(1800));
  shortRecord.resize(300);
  markups->records = {overrun, shortRecord, kw::SerializeMarkupRecord(Square(3000))};
  const fs::path out = folder_ / "skipped.pdf";
  fs::copy_file(pdf_, out);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, markups.Get(), 0.12), S_OK);
  const auto pages = Annotations(out, scratch_);
  ASSERT_EQ(pages[0].size(), 1u);
  ExpectRect(pages[0][0], {360, 648, 432, 720});
  ASSERT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(out.string()), doc_, markups.Get(), 0.12), S_OK);
  EXPECT_EQ(kw::pdftest::RunTool({"xmllint", "--noout", (folder_ / "skipped.xfdf").string()}), "");
}

// The walk's switches: markups of hidden layers only with ExportAllLayers, only the consolidated
// markups of a consolidated set with ExportConsolidatedOnly, erasers painted into the page with
// EraserBurnin and made white ink annotations without it.
TEST_F(MarkupExport, LayerConsolidationAndEraserSwitches) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  kw::ComPtr<FakeMarkups> markups(new FakeMarkups);
  kw::MarkupRecord consolidated = Square(3000);
  consolidated.stateFlags = kw::kMarkupConsolidated;
  markups->records = {kw::SerializeMarkupRecord(Square(600)), kw::SerializeMarkupRecord(Square(1800)),
                      kw::SerializeMarkupRecord(consolidated)};
  markups->layers = {0, 1, 0};
  markups->hiddenLayers = {1};
  // The left edges of the squares' annotations, in points.
  const auto exported = [&](const std::string& name) {
    const fs::path out = folder_ / name;
    fs::copy_file(pdf_, out);
    EXPECT_EQ(tools_->ExportPDFMarkupEx(Bstr(out.string()), doc_, markups.Get(), 0.12), S_OK);
    const auto pages = Annotations(out, scratch_);
    std::vector<long> lefts;
    for (const Json& annot : pages.at(0)) lefts.push_back(std::lround(RectOf(annot).at(0)));
    return lefts;
  };
  EXPECT_EQ(exported("all.pdf"), (std::vector<long>{72, 216, 360}));
  ASSERT_EQ(tools_->put_ExportAllLayers(VARIANT_FALSE), S_OK);
  EXPECT_EQ(exported("visible.pdf"), (std::vector<long>{72, 360}));
  ASSERT_EQ(tools_->put_ExportAllLayers(VARIANT_TRUE), S_OK);
  ASSERT_EQ(tools_->put_ExportConsolidatedOnly(VARIANT_TRUE), S_OK);
  EXPECT_EQ(exported("unconsolidated-set.pdf"), (std::vector<long>{72, 216, 360}));
  markups->consolidated = 1;
  EXPECT_EQ(exported("consolidated.pdf"), (std::vector<long>{360}));

  markups->records = {kw::SerializeMarkupRecord(EraserAcrossTheLine())};
  markups->layers.clear();
  markups->consolidated = 0;
  const fs::path painted = folder_ / "painted.pdf";
  fs::copy_file(pdf_, painted);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(painted.string()), doc_, markups.Get(), 0.12), S_OK);
  EXPECT_TRUE(Annotations(painted, scratch_)[0].empty());
  EXPECT_TRUE(IsWhite(Pixel(painted, 1, 420, 372, scratch_)));
  ASSERT_EQ(tools_->put_EraserBurnin(VARIANT_FALSE), S_OK);
  const fs::path annotated = folder_ / "annotated.pdf";
  fs::copy_file(pdf_, annotated);
  ASSERT_EQ(tools_->ExportPDFMarkupEx(Bstr(annotated.string()), doc_, markups.Get(), 0.12), S_OK);
  const auto annots = Annotations(annotated, scratch_)[0];
  ASSERT_EQ(annots.size(), 1u);
  EXPECT_EQ(annots[0]["/Subtype"], "/Ink");
  EXPECT_EQ(annots[0]["/C"], Json::parse("[1, 1, 1]"));
  const Rgb kept = Pixel(annotated, 1, 420, 372, scratch_, /*annotations=*/false);
  EXPECT_TRUE(kept.b > 200 && kept.r < 80) << "the page's own line stays in its content";
}

// The export's input as it was, and nothing else left in its folder.
void ExpectUntouched(const fs::path& folder, const fs::path& file, const std::string& bytes) {
  EXPECT_EQ(kw::pdftest::ReadFile(file), bytes);
  EXPECT_EQ(OtherFiles(folder, {file.filename().string()}), std::vector<std::string>{});
}

TEST_F(MarkupExport, FailuresLeaveTheInputAsItWas) {
  ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
  const fs::path lone = scratch_ / "lone";
  fs::create_directories(lone);

  // Not a PDF.
  const fs::path text = lone / "notes.pdf";
  kw::pdftest::WriteFile(text, "plain text, no PDF");
  EXPECT_EQ(tools_->ExportPDFMarkupEx(Bstr(text.string()), doc_, redline_, 0.12), E_FAIL);
  EXPECT_EQ(tools_->PDFMarkupBurnIn(Bstr(text.string()), doc_, redline_, 0.12), E_FAIL);
  EXPECT_EQ(tools_->ExportPDFMarkupXFDF(Bstr(text.string()), doc_, redline_, 0.12), E_FAIL);
  ExpectUntouched(lone, text, "plain text, no PDF");
  fs::remove(text);

  // Objects without the engine's interfaces.
  const fs::path copy = lone / "copy.pdf";
  fs::copy_file(pdf_, copy);
  const std::string bytes = kw::pdftest::ReadFile(copy);
  EXPECT_EQ(tools_->ExportPDFMarkupEx(Bstr(copy.string()), redline_, redline_, 0.12), E_INVALIDARG);
  EXPECT_EQ(tools_->ExportPDFMarkupEx(Bstr(copy.string()), doc_, nullptr, 0.12), E_INVALIDARG);
  EXPECT_EQ(tools_->ExportPDFMarkup(Bstr(copy.string()), doc_, nullptr), E_INVALIDARG);
  ExpectUntouched(lone, copy, bytes);

  // A folder that cannot be written: a read-only mount of the folder, in a child process with a
  // mount namespace of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(lone.c_str(), lone.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, lone.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      _exit(77);
    const HRESULT annotations = tools_->ExportPDFMarkupEx(Bstr(copy.string()), doc_, redline_, 0.12);
    const HRESULT burnIn = tools_->PDFMarkupBurnIn(Bstr(copy.string()), doc_, redline_, 0.12);
    const HRESULT xfdf = tools_->ExportPDFMarkupXFDF(Bstr(copy.string()), doc_, redline_, 0.12);
    _exit(annotations == E_FAIL && burnIn == E_FAIL && xfdf == E_FAIL ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a read-only folder";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectUntouched(lone, copy, bytes);
}

}  // namespace

namespace {

// A job that changes a PDF, run on the file `in`: it changes that file in place, or writes `out`
// (split writes beside it).
struct Job {
  const char* name;
  bool inPlace;
  std::function<HRESULT(const fs::path& in, const fs::path& out)> run;
};

class PdfChanges : public MarkupExport {
 protected:
  void SetUp() override {
    MarkupExport::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenEngine(pdf_));
    const fs::path key = scratch_ / "key.pem", cert = scratch_ / "cert.pem";
    pfx_ = scratch_ / "cert.pfx";
    ASSERT_EQ(kw::testing::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                    key.string(), "-out", cert.string(), "-subj", "/CN=Serravo Test", "-days", "2"}),
              "");
    ASSERT_EQ(kw::testing::RunTool({"openssl", "pkcs12", "-export", "-inkey", key.string(), "-in", cert.string(),
                                    "-out", pfx_.string(), "-passout", "pass:secret"}),
              "");
    squares_->records = {kw::SerializeMarkupRecord(Square(600))};
    eraser_->records = {kw::SerializeMarkupRecord(EraserAcrossTheLine())};
  }

  // The jobs that change the document the file holds (its pages, fields or annotations).
  std::vector<Job> Changes() {
    return {
        {"crop", true, [this](auto& in, auto&) { return tools_->CropPage(Bstr(in.string()), 0, 10, 10, 300, 300); }},
        {"sign", false,
         [this](auto& in, auto& out) {
           return tools_->PDFSign(Bstr(in.string()), Bstr(out.string()), Bstr(pfx_.string()), Bstr("secret"));
         }},
        {"visible signature", false,
         [this](auto& in, auto& out) {
           return tools_->PDFSignField(Bstr(in.string()), Bstr(out.string()), Bstr(pfx_.string()), Bstr("secret"),
                                       Bstr("ok"), Bstr("here"), 10, 10, 200, 80);
         }},
        {"annotations", true,
         [this](auto& in, auto&) { return tools_->ExportPDFMarkupEx(Bstr(in.string()), doc_, squares_.Get(), 0.12); }},
        {"eraser painted in", true,
         [this](auto& in, auto&) { return tools_->ExportPDFMarkupEx(Bstr(in.string()), doc_, eraser_.Get(), 0.12); }},
        {"burn-in", true,
         [this](auto& in, auto&) { return tools_->PDFMarkupBurnIn(Bstr(in.string()), doc_, squares_.Get(), 0.12); }},
        {"optimise", false,
         [this](auto& in, auto& out) {
           return tools_->PDFOptimize(Bstr(in.string()), Bstr(out.string()), 300, 150, 3, 1);
         }},
    };
  }

  fs::path pfx_;
  kw::ComPtr<FakeMarkups> squares_{new FakeMarkups};
  kw::ComPtr<FakeMarkups> eraser_{new FakeMarkups};
};

// Files encrypted by qpdf with an owner password and the permissions named, opened as the jobs
// open them (without the owner password). Each job either runs and keeps the file's protection,
// or is refused with E_ACCESSDENIED and writes nothing.
TEST_F(PdfChanges, EveryJobHonoursThePermissionsOfARestrictedFile) {
  const Bstr none;
  std::vector<Job> jobs = Changes();
  jobs.insert(
      jobs.end(),
      {
          {"merge", false,
           [&](auto& in, auto& out) {
             tools_->PDFMergeStart();
             tools_->PDFMergeAdd(Bstr(pdf_.string() + ";" + in.string()));
             return tools_->PDFMergeClose(Bstr(out.string()));
           }},
          {"split", false,
           [&](auto& in, auto& out) {
             return tools_->PDFSplit(Bstr(in.string()), Bstr(out.parent_path().string()), none, 1);
           }},
          {"extract", false,
           [&](auto& in, auto& out) { return tools_->PDFExtractSinglePage(Bstr(in.string()), Bstr(out.string()), 1); }},
          {"PDF/A-1b", false,
           [&](auto& in, auto& out) {
             return tools_->PDFConform(Bstr(in.string()), KW_PDF_PDFA1B, Bstr(out.string()));
           }},
          {"PDF/A-2b", false,
           [&](auto& in, auto& out) {
             return tools_->PDFConform(Bstr(in.string()), KW_PDF_PDFA2B, Bstr(out.string()));
           }},
          {"protect", false,
           [&](auto& in, auto& out) {
             return tools_->PDFProtect(Bstr(in.string()), Bstr(out.string()), Bstr("u"), Bstr("o"), 4, 0);
           }},
      });
  // The qpdf permissions and the jobs they allow; the others must be refused.
  struct Restriction {
    std::vector<std::string> qpdf;
    std::set<std::string> allowed;
  };
  const std::set<std::string> changes = {"crop",    "sign",     "visible signature", "annotations",
                                         "burn-in", "optimise", "eraser painted in"};
  std::set<std::string> everything = changes;
  for (const char* job : {"merge", "split", "extract", "PDF/A-1b", "PDF/A-2b", "protect"}) everything.insert(job);
  const Restriction restrictions[] = {
      {{"--modify=none"}, {}},
      {{"--modify=annotate"}, {"annotations"}},
      {{"--modify=form"}, {}},
      {{"--modify=assembly"}, {}},
      {{"--print=none"}, changes},
      {{"--extract=n"}, changes},
      {{}, everything},  // encrypted, restricting nothing
  };
  const fs::path work = scratch_ / "restricted";
  for (const Restriction& restriction : restrictions) {
    const std::string named = restriction.qpdf.empty() ? "nothing" : restriction.qpdf[0];
    std::vector<std::string> argv = {"qpdf", "--encrypt", "", "owner", "256"};
    argv.insert(argv.end(), restriction.qpdf.begin(), restriction.qpdf.end());
    argv.insert(argv.end(), {"--", pdf_.string(), (scratch_ / "restricted.pdf").string()});
    ASSERT_EQ(kw::testing::RunTool(argv), "") << named;
    const std::string protection =
        Output({"qpdf", "--show-encryption", (scratch_ / "restricted.pdf").string()}, scratch_);
    for (const Job& job : jobs) {
      SCOPED_TRACE(named + ": " + job.name);
      fs::remove_all(work);
      fs::create_directories(work);
      const fs::path in = work / "in.pdf", out = work / "out.pdf";
      fs::copy_file(scratch_ / "restricted.pdf", in);
      const std::string before = kw::pdftest::ReadFile(in);
      const bool allowed = restriction.allowed.contains(job.name);
      const HRESULT hr = job.run(in, out);
      if (!allowed) {
        EXPECT_EQ(hr, E_ACCESSDENIED);
        EXPECT_EQ(kw::pdftest::ReadFile(in), before);
        EXPECT_EQ(OtherFiles(work, {"in.pdf"}), std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(hr, S_OK);
      const fs::path written = job.inPlace ? in : std::string(job.name) == "split" ? work / "in_1.pdf" : out;
      ASSERT_TRUE(fs::exists(written));
      // A change made to the file keeps its permissions, and the protection with them.
      if (changes.contains(job.name)) {
        EXPECT_EQ(Output({"qpdf", "--show-encryption", written.string()}, scratch_), protection);
      }
    }
  }
}

}  // namespace

namespace {

// The number of signatures pdfsig finds valid, and whether it finds any other.
struct SignatureReport {
  int valid = 0;
  int other = 0;
};
SignatureReport Signatures(const fs::path& file, const fs::path& scratch) {
  const std::string report = Output({"pdfsig", "-nocert", file.string()}, scratch);
  SignatureReport counts;
  for (size_t at = report.find("Signature Validation: "); at != std::string::npos;
       at = report.find("Signature Validation: ", at + 1))
    ++(report.compare(at + 22, 18, "Signature is Valid") == 0 ? counts.valid : counts.other);
  return counts;
}

// `signedFile` (read from `file`) followed by an update that adds long-term validation data (a DSS
// dictionary) in a cross-reference stream, as PAdES signers append it after a signature written
// with a table; without `keepForm` the update also takes the form out of the catalog.
std::string WithValidationDataUpdate(const std::string& signedFile, const fs::path& file, const fs::path& scratch,
                                     bool keepForm) {
  const size_t trailer = signedFile.rfind("trailer");
  const size_t startxref = signedFile.rfind("startxref");
  if (trailer == std::string::npos || startxref == std::string::npos) return {};
  const long previous = std::stol(signedFile.substr(startxref + 9));
  const int size = std::stoi(signedFile.substr(signedFile.find("/Size", trailer) + 5));
  const int root = std::stoi(signedFile.substr(signedFile.find("/Root", trailer) + 5));
  std::string catalog = Output({"qpdf", "--show-object=" + std::to_string(root), file.string()}, scratch);
  const size_t pages = catalog.find("/Pages");
  if (!keepForm && pages != std::string::npos)
    catalog = "<< /Type /Catalog /Pages " + std::to_string(std::stoi(catalog.substr(pages + 6))) + " 0 R >>";
  catalog = catalog.substr(0, catalog.rfind(">>")) + " /DSS " + std::to_string(size) + " 0 R >>";

  std::string update = signedFile + "\n";
  std::vector<std::pair<int, size_t>> offsets;
  auto add = [&](int number, const std::string& body) {
    offsets.emplace_back(number, update.size());
    update += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(root, catalog);
  add(size, "<< /Type /DSS /Certs [] /OCSPs [] /CRLs [] >>");
  offsets.emplace_back(size + 1, update.size());
  std::string rows;
  for (const auto& [number, offset] : offsets) {
    rows += '\1';
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((offset >> shift) & 0xFF);
    rows += std::string(2, '\0');
  }
  const size_t xref = offsets.back().second;
  update += std::to_string(size + 1) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size + 2) + " /W [1 4 2] /Index [" +
            std::to_string(root) + " 1 " + std::to_string(size) + " 2] /Root " + std::to_string(root) +
            " 0 R /Prev " + std::to_string(previous) + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
            rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return update;
}

// A signed file changed by signing, annotating, burning in or cropping keeps every signature: the
// change is appended to its bytes, also after an update in a cross-reference stream of a file
// written with a table, and after one that took the signed field out of the form. A signed file whose tables MuPDF must rebuild cannot be appended to: the
// job is refused (E_FAIL) and nothing is written, never a rewrite that breaks the signature.
TEST_F(PdfChanges, ASignedFileIsAppendedToOrLeftAsItWas) {
  const fs::path signedFile = scratch_ / "signed.pdf";
  ASSERT_EQ(tools_->PDFSign(Bstr(pdf_.string()), Bstr(signedFile.string()), Bstr(pfx_.string()), Bstr("secret")), S_OK);
  const std::string once = kw::pdftest::ReadFile(signedFile);
  const std::string withUpdate = WithValidationDataUpdate(once, signedFile, scratch_, true);
  const std::string withoutForm = WithValidationDataUpdate(once, signedFile, scratch_, false);
  ASSERT_FALSE(withUpdate.empty() || withoutForm.empty());
  // An update whose cross-reference section MuPDF cannot find.
  const std::string damaged = once + "\n9 0 obj\n<< /Type /DSS >>\nendobj\nstartxref\n999999\n%%EOF\n";

  std::vector<Job> jobs = Changes();
  std::erase_if(jobs, [](const Job& job) { return std::string(job.name) == "optimise"; });
  const fs::path work = scratch_ / "signed";
  for (const auto& [name, bytes, appendable] : {std::tuple{"signed", once, true},
                                                std::tuple{"validation data appended", withUpdate, true},
                                                std::tuple{"form taken out", withoutForm, true},
                                                std::tuple{"damaged update", damaged, false}}) {
    for (const Job& job : jobs) {
      SCOPED_TRACE(std::string(name) + ": " + job.name);
      fs::remove_all(work);
      fs::create_directories(work);
      const fs::path in = work / "in.pdf", out = work / "out.pdf";
      kw::pdftest::WriteFile(in, bytes);
      const SignatureReport before = Signatures(in, scratch_);
      ASSERT_EQ(before.valid, 1);
      const HRESULT hr = job.run(in, out);
      if (!appendable) {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_TRUE(kw::pdftest::ReadFile(in) == bytes) << "the signed file was changed";
        EXPECT_EQ(OtherFiles(work, {"in.pdf"}), std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(hr, S_OK);
      const fs::path written = job.inPlace ? in : out;
      const std::string after = kw::pdftest::ReadFile(written);
      EXPECT_TRUE(after.size() > bytes.size() && after.starts_with(bytes)) << "the signed bytes were rewritten";
      const SignatureReport report = Signatures(written, scratch_);
      EXPECT_EQ(report.valid, job.inPlace ? 1 : 2);
      EXPECT_EQ(report.other, 0);
    }
  }
}

}  // namespace
