// kwpageworker as the server runs it: a separate process in an installation folder of its own,
// with the engine and the TGA, slide, web stream and test filters registered in a registry of its
// own, on files made by real tools; the page files checked as the server's reader sees them.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwPageWorker/tests/WorkerProcess.h"
#include "Common/PageFile.h"

namespace kw::pageworker {
namespace {

namespace fs = std::filesystem;

// The size of a PNG image (its IHDR), 0 x 0 when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 | static_cast<unsigned char>(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

// The thumbnail pixel as 0xRRGGBB.
std::uint32_t Pixel(const ThumbnailImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t(y) * image.width + x) * 3;
  return std::uint32_t(static_cast<unsigned char>(image.rgb[at])) << 16 |
         std::uint32_t(static_cast<unsigned char>(image.rgb[at + 1])) << 8 |
         static_cast<unsigned char>(image.rgb[at + 2]);
}

bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) return false;
  }
  return true;
}

// An AutoCAD slide of 1024 x 768 dots: a solid red fill over the left half, and a diagonal that
// spans the whole slide.
std::string Slide() {
  std::string bytes("AutoCAD Slide\r\n\x1a", 17);
  bytes += std::string("\x56\x02\x00\x04\x00\x03", 6);
  bytes += std::string("\x55\x73\xCB\x00\x05\x06\x34\x12", 8);  // aspect 4:3 (times 10^7)
  auto word = [&](int value) {
    bytes += char(value & 0xFF);
    bytes += char((value >> 8) & 0xFF);
  };
  bytes += "\x01\xFF";  // colour 1: red
  const std::pair<int, int> corners[] = {{0, 0}, {511, 0}, {511, 767}, {0, 767}};
  word(0xFD00), word(4), word(-1);
  for (auto [x, y] : corners) word(0xFD00), word(x), word(y);
  word(0xFD00), word(0), word(-1);
  word(0), word(0), word(1023), word(767);
  bytes += std::string("\x00\xFC", 2);
  return bytes;
}

TEST_F(WorkerProcess, PublishesATgaAsAWholeDocumentWithTheThumbnailTheServerReads) {
  const std::string tga = MakeTga("plan.tga");
  if (tga.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const RunResult run =
      Run({"/i", tga, "/o", Cache("plan.tga.kwc"), "/c", WriteSettings("[THUMBNAIL]\nwidth=160\nheight=120\n")});
  EXPECT_TRUE(run.exited && run.exitCode == 0);
  EXPECT_EQ(Log(), "Process Started\nPublish\nProcess Ended\n");

  const PageFileParts parts = Parts(Cache("plan.tga.kwc"));
  EXPECT_EQ(parts.magic, pagefile::kMagicDocument);
  EXPECT_EQ(parts.flags, 1u);
  EXPECT_EQ(parts.pages, 1u);
  EXPECT_NE(parts.xml.find("document=\"plan.tga\" pages=\"1\""), std::string::npos) << parts.xml;
  // A picture's page image is never larger than the picture.
  EXPECT_NE(parts.xml.find("width=\"64\" height=\"32\" unitsperinch=\"200\" pixelwidth=\"64\" pixelheight=\"32\" "
                           "offset=\"0\" length=\"" +
                           std::to_string(parts.images.size()) + "\""),
            std::string::npos)
      << parts.xml;
  EXPECT_EQ(PngSize(parts.images), std::make_pair(64u, 32u));

  const Result<ThumbnailImage> thumbnail = ReadPageFileThumbnail(Cache("plan.tga.kwc"));
  ASSERT_TRUE(thumbnail) << thumbnail.error().message();
  EXPECT_EQ(thumbnail->width, 160u);
  EXPECT_EQ(thumbnail->height, 80u);
  EXPECT_TRUE(Near(Pixel(*thumbnail, 20, 5), 0xFF0000)) << std::hex << Pixel(*thumbnail, 20, 5);
  EXPECT_TRUE(Near(Pixel(*thumbnail, 140, 75), 0x0000FF)) << std::hex << Pixel(*thumbnail, 140, 75);
  EXPECT_TRUE(EncodeJpeg(*thumbnail, 75));
}

TEST_F(WorkerProcess, PublishesOnePageOfASlide) {
  std::ofstream(Cache("site.sld"), std::ios::binary) << Slide();
  const RunResult run = Run({"/i", Cache("site.sld"), "/o", Cache("1_1.kwc"), "/c", WriteSettings(""), "/d", cache_,
                             "/l", "0", "/p", "0", "/r", "site.sld"});
  EXPECT_TRUE(run.exited && run.exitCode == 0);
  const PageFileParts parts = Parts(Cache("1_1.kwc"));
  EXPECT_EQ(parts.magic, pagefile::kMagicPage);
  EXPECT_EQ(parts.flags, 1u);
  EXPECT_EQ(parts.pages, 1u);
  EXPECT_NE(PngSize(parts.images).first, 0u);
  const Result<ThumbnailImage> thumbnail = ReadPageFileThumbnail(Cache("1_1.kwc"));
  ASSERT_TRUE(thumbnail) << thumbnail.error().message();
  EXPECT_LE(thumbnail->width, 160u);
  EXPECT_LE(thumbnail->height, 120u);
  EXPECT_TRUE(Near(Pixel(*thumbnail, thumbnail->width / 4, thumbnail->height / 2), 0xFF0000));
  EXPECT_TRUE(Near(Pixel(*thumbnail, thumbnail->width * 3 / 4, thumbnail->height / 2), 0xFFFFFF));

  // A second page of a one-page document: no page file, nothing logged for it.
  Run({"/i", Cache("site.sld"), "/o", Cache("1_2.kwc"), "/d", cache_, "/l", "0", "/p", "1"});
  EXPECT_FALSE(FileExists(Cache("1_2.kwc")));
}

// A picture whose pixels would pass the run's memory limit is refused before it is decoded, and
// the run says why: a PNG of a few kilobytes and 25 million grey pixels, made by netpbm, under a
// limit of 16 MB; under 64 MB it is published.
TEST_F(WorkerProcess, APictureLargerThanTheRunsMemoryIsRefusedBeforeItIsDecoded) {
  if (!testing::HaveTool("pgmmake") || !testing::HaveTool("pnmtopng")) GTEST_SKIP() << "netpbm is missing";
  const std::string pgm = Cache("scan.pgm"), png = Cache("scan.png");
  ASSERT_EQ(testing::RunTool({"pgmmake", "0.5", "5000", "5000"}, pgm), "");
  ASSERT_EQ(testing::RunTool({"pnmtopng", pgm}, png), "");
  std::filesystem::remove(pgm);
  const std::vector<std::string> page = {
      "/i", png, "/o", Cache("1_1.kwc"), "/c", WriteSettings(""), "/d", cache_, "/l", "0", "/p", "0"};
  environment_ = {{kRunMemoryVariable, "16"}};
  Run(page);
  EXPECT_FALSE(FileExists(Cache("1_1.kwc")));
  EXPECT_NE(Log().find("   Error  - Publish: page 1: The picture of 5000 x 5000 pixels would take "), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("more than the run's memory limit of 16 MB"), std::string::npos) << Log();

  environment_ = {{kRunMemoryVariable, "64"}};
  Run(page);
  EXPECT_TRUE(FileExists(Cache("1_1.kwc"))) << Log();
}

TEST_F(WorkerProcess, PagesOfADocumentWithoutAPageCountGoIntoTheCacheFolder) {
  std::ofstream(Cache("doc.kta")) << "KWTESTDOC alpha\npages 3\nrect 0 0 600 300 00FF00\n";
  Run({"/i", Cache("doc.kta"), "/o", Cache("unused.kwc"), "/d", cache_, "/l", "0", "/p", "2"});
  EXPECT_FALSE(FileExists(Cache("unused.kwc")));
  for (int page = 1; page <= 3; ++page) {
    const std::string path = Cache("1_" + std::to_string(page) + ".kwc");
    EXPECT_EQ(Parts(path).magic, pagefile::kMagicPage) << path;
    const Result<ThumbnailImage> thumbnail = ReadPageFileThumbnail(path);
    EXPECT_EQ(thumbnail.ok(), page == 1) << path;
  }
  EXPECT_EQ(ReadPageFileThumbnail(Cache("1_2.kwc")).error(), make_error_code(PageFileError::kNoThumbnail));
}

// An installation whose program is a link into another installation logs in its own folder.
TEST_F(WorkerProcess, ARunStartedThroughALinkLogsInTheFolderOfTheLink) {
  const std::string linked = root_.path() + "/linked";
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(home_ + "/kwpageworker", linked + "/kwpageworker");
  program_ = linked + "/kwpageworker";
  std::ofstream(Cache("doc.kta")) << "KWTESTDOC alpha\npages 1\nrect 0 0 600 300 00FF00\n";
  Run({"/i", Cache("doc.kta"), "/o", Cache("1_1.kwc"), "/d", cache_, "/l", "0", "/p", "0"});
  EXPECT_EQ(Parts(Cache("1_1.kwc")).magic, pagefile::kMagicPage);
  const std::string log = ReadFile(linked + "/kwpageworker.log", 1 << 20).value_or("");
  EXPECT_NE(log.find("Process Started"), std::string::npos) << log;
  EXPECT_NE(log.find("Process Ended"), std::string::npos) << log;
  EXPECT_EQ(Log(), "");
}

TEST_F(WorkerProcess, PublishesAPdfPage) {
  ASSERT_TRUE(FileExists(std::string(std::getenv("KW_HOME")) + "/KwImport_PDF.so")) << "no PDF filter in this build";
  // A two-page PDF made by Cairo: the first page half green.
  cairo_surface_t* pdf = cairo_pdf_surface_create(Cache("two.pdf").c_str(), 400, 200);
  cairo_t* cr = cairo_create(pdf);
  cairo_set_source_rgb(cr, 0, 0.8, 0);
  cairo_rectangle(cr, 0, 0, 200, 200);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  Run({"/i", Cache("two.pdf"), "/o", Cache("1_1.kwc"), "/d", cache_, "/l", "0", "/p", "0"});
  EXPECT_EQ(Parts(Cache("1_1.kwc")).magic, pagefile::kMagicPage) << Log();
  const Result<ThumbnailImage> thumbnail = ReadPageFileThumbnail(Cache("1_1.kwc"));
  ASSERT_TRUE(thumbnail) << thumbnail.error().message();
  EXPECT_EQ(thumbnail->width, 160u);
  EXPECT_EQ(thumbnail->height, 80u);
  EXPECT_TRUE(Near(Pixel(*thumbnail, 40, 40), 0x00CC00));
}

TEST_F(WorkerProcess, WebPublicationAndPrintImagesOfATgaAndASlide) {
  const std::string tga = MakeTga("picture.tga");
  if (tga.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  std::ofstream(Cache("site.sld"), std::ios::binary) << Slide();
  struct Case {
    std::string input;
    std::pair<std::uint32_t, std::uint32_t> printSize;  // at 200 dots per inch
  };
  // The TGA's pixels are its units at 200 per inch; the slide's dots come at 600 per inch.
  const Case cases[] = {{tga, {64, 32}}, {Cache("site.sld"), {341, 256}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string folder = cache_ + "/" + std::string(FileNameOfPathA(c.input)) + ".d";
    fs::create_directories(folder);
    Run({"/wp", "/i", c.input, "/o", folder + "/data.xml", "/c", WriteSettings("[STREAMING]\nCreatePrintImages=0\n"),
         "/d", folder});
    const std::string xml = ReadFile(folder + "/data.xml", 1 << 20).value_or("");
    EXPECT_NE(xml.find("stream=\"page_1.kw2b\" thumbnail=\"thumb_1.png\"/>"), std::string::npos) << xml << Log();
    EXPECT_GT(FileSize(folder + "/page_1.kw2b").value_or(0), 0u);

    Run({"/wcp", "/i", c.input, "/c", WriteSettings(""), "/d", folder});
    EXPECT_EQ(PngSize(ReadFile(cache_ + "/print_1.png", 16 << 20).value_or("")), c.printSize);
  }
}

// A PDF of pages unlike each other, made by Ghostscript: text on every page, a figure on every
// third, every fourth in landscape.
std::string MakeReportPdf(const std::string& pdf, int pages) {
  const std::string program = pdf + ".ps";
  std::ofstream(program, std::ios::binary) << "%!PS\n"
                                              "/Times-Roman findfont 11 scalefont setfont\n"
                                              "1 1 "
                                           << pages << R"( {
  /p exch def
  p 4 mod 0 eq { << /PageSize [792 612] >> setpagedevice } { << /PageSize [612 792] >> setpagedevice } ifelse
  p 3 mod 0 eq {
    gsave 0.2 0.3 0.6 setrgbcolor 2 setlinewidth 72 300 moveto 400 200 rlineto stroke
    0.8 0.2 0.1 setrgbcolor 250 420 60 0 360 arc fill grestore
  } if
  0 1 30 { /l exch def 72 560 l 14 mul sub moveto (Page ) show p 4 string cvs show ( line ) show l 4 string cvs show } for
  showpage
} for
)";
  const std::string failed = testing::RunTool(
      {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, program});
  EXPECT_EQ(failed, "");
  return pdf;
}

// The files of a folder (not its folders) by name, with their bytes.
std::map<std::string, std::string> FilesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().filename().string()] = ReadFile(entry.path().string(), 64 << 20).value_or("(unreadable)");
  }
  return files;
}

// The pages of a whole publication drawn on several threads (the server's share for the run) are
// the pages drawn on one, byte for byte, and data.xml lists them in page order; so are the print
// images of the whole document.
TEST_F(WorkerProcess, AWebPublicationDrawnOnSeveralThreadsIsTheOneDrawnOnOne) {
  ASSERT_TRUE(FileExists(std::string(std::getenv("KW_HOME")) + "/KwImport_PDF.so")) << "no PDF filter in this build";
  if (!testing::HaveTool("gs")) GTEST_SKIP() << "Ghostscript is not installed";
  const std::string pdf = MakeReportPdf(Cache("report.pdf"), 9);
  std::map<std::string, std::string> published[2];
  const char* threads[] = {"1", "4"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(threads[i]);
    const std::string folder = Cache(std::string("threads") + threads[i]);
    fs::create_directories(folder);
    environment_ = {{"KW_RUN_THREADS", threads[i]}};
    Run({"/wp", "/i", pdf, "/o", folder + "/data.xml", "/c", WriteSettings("[STREAMING]\nCreateThumbnails=1\n"), "/d",
         folder});
    // Print images go beside the document they are made of.
    const std::string printed = folder + "/printed";
    fs::create_directories(printed);
    fs::copy_file(pdf, printed + "/report.pdf");
    Run({"/wcp", "/i", printed + "/report.pdf", "/c", WriteSettings(""), "/d", folder});
    fs::remove(printed + "/report.pdf");
    published[i] = FilesOf(folder);
    for (const auto& [name, bytes] : FilesOf(printed)) published[i]["printed/" + name] = bytes;
  }
  const std::string& xml = published[0]["data.xml"];
  ASSERT_NE(xml.find("pages=\"9\""), std::string::npos) << xml << Log();
  for (int page = 1; page <= 9; ++page) {
    const std::string n = std::to_string(page);
    EXPECT_NE(xml.find("<page index=\"" + n + "\" name=\"Page " + n + "\""), std::string::npos) << xml;
    EXPECT_EQ(published[0].count("page_" + n + ".kw2b"), 1u) << n;
    EXPECT_EQ(published[0].count("thumb_" + n + ".png"), 1u) << n;
    EXPECT_EQ(published[0].count("printed/print_" + n + ".png"), 1u) << n;
  }
  EXPECT_LT(xml.find("<page index=\"8\""), xml.find("<page index=\"9\""));
  ASSERT_EQ(published[0].size(), published[1].size());
  for (const auto& [name, bytes] : published[0]) EXPECT_TRUE(published[1][name] == bytes) << name;
}

TEST_F(WorkerProcess, CrossReferenceListAndPrintImages) {
  std::ofstream(Cache("doc.kta"))
      << "KWTESTDOC alpha\ntotal 2\npages 2\nxref /drawings/base_plan.dwg\nrect 0 0 600 300 00FF00\n";
  std::ofstream(Cache("list.txt")) << "";  // the server makes the file empty before the run
  Run({"/x", Cache("list.txt"), "/i", Cache("doc.kta"), "/c", WriteSettings("")});
  EXPECT_EQ(ReadFile(Cache("list.txt"), 4096).value_or(""), "OK:1\r\n/drawings/base_plan.dwg\r\n");

  Run({"/wcp", "/i", Cache("doc.kta"), "/c", WriteSettings(""), "/d", cache_});
  for (const char* name : {"print_1.png", "print_2.png"}) {
    EXPECT_EQ(PngSize(ReadFile(Cache(name), 1 << 20).value_or("")), std::make_pair(200u, 100u)) << name;
  }
  EXPECT_NE(Log().find("Extract Xrefs\nProcess Ended\nProcess Started\nPublish Print Images\nProcess Ended\n"),
            std::string::npos)
      << Log();
}

TEST_F(WorkerProcess, WebPublishWithACrossReferenceFromTheClientsUrl) {
  kw::test::TestHttpServer server;
  server.On("/refs/base+plan.dwg", [](kw::test::HttpExchange& x) { x.Reply(200, "KWTESTDOC alpha\n"); });
  std::ofstream(Cache("doc.kta"))
      << "KWTESTDOC alpha\ntotal 1\nxref C:\\drawings\\base+plan.dwg\nrect 0 0 600 300 00FF00\n";
  Run({"/wp", "/i", Cache("doc.kta"), "/o", Cache("data.xml"), "/c",
       WriteSettings("[Publish]\nxrefurl=" + server.Url("/refs/") + "\n[STREAMING]\nCreatePrintImages=1\n"), "/d",
       cache_, "/r", "doc.kta"});
  const std::string xml = ReadFile(Cache("data.xml"), 1 << 20).value_or("");
  EXPECT_NE(
      xml.find(
          "<page index=\"1\" name=\"Page 1\" width=\"600\" height=\"300\" unitsperinch=\"600\" stream=\"page_1.kw2b\" "
          "thumbnail=\"thumb_1.png\" printimage=\"print_1.png\"/>"),
      std::string::npos)
      << xml << Log();
  for (const char* name : {"page_1.kw2b", "thumb_1.png", "print_1.png"}) EXPECT_TRUE(FileExists(Cache(name))) << name;
  EXPECT_EQ(ReadFile(Cache("base+plan.dwg"), 100).value_or(""), "KWTESTDOC alpha\n");
  EXPECT_EQ(Log(), "Process Started\nWeb Publish Started\nFile opened: " + Cache("doc.kta") + "\nProcess Ended\n");
}

TEST_F(WorkerProcess, AStoppedWorkerLeavesNoOutput) {
  // The cross-reference download never ends; the run is stopped once it has begun.
  std::atomic<bool> asked{false};
  kw::test::TestHttpServer server;
  server.On("/refs/base.dwg", [&](kw::test::HttpExchange& x) {
    asked = true;
    x.WaitUntilServerStops();
  });
  std::ofstream(Cache("doc.kta")) << "KWTESTDOC alpha\ntotal 1\nxref base.dwg\nrect 0 0 600 300 00FF00\n";
  const RunResult run = Run({"/wp", "/i", Cache("doc.kta"), "/o", Cache("data.xml"), "/c",
                             WriteSettings("[Publish]\nxrefurl=" + server.Url("/refs/") + "\n"), "/d", cache_},
                            [&] { return asked.load(); });
  EXPECT_TRUE(run.cancelled);
  EXPECT_FALSE(FileExists(Cache("data.xml")));
  EXPECT_FALSE(FileExists(Cache("base.dwg")));
  EXPECT_FALSE(FileExists(Cache("page_1.kw2b")));
}

// A scanned page: text drawn into a picture by ImageMagick, and the same picture filling a Letter
// page of a PDF.
struct ScannedPage {
  std::string png, pdf;
};
std::optional<ScannedPage> MakeScannedPage(const std::string& folder) {
  const std::string png = folder + "/scan.png", pdf = folder + "/scan.pdf";
  if (testing::ConvertTool().empty() ||
      !testing::RunTool({testing::ConvertTool(), "-size", "1700x2200", "xc:white", "-fill", "black", "-pointsize", "80",
                         "-draw", "text 150,400 'QUARTERLY BRIDGE SURVEY'", "-draw", "text 150,600 'NORTH ABUTMENT'",
                         "-type", "Grayscale", png})
           .empty()) {
    return std::nullopt;
  }
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 612.0 / 1700, 792.0 / 2200);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
  return ScannedPage{png, pdf};
}

TEST_F(WorkerProcess, OcrMakesASearchablePdfOfAPictureAndOfAScannedPdf) {
  if (testing::FindTool({"tesseract"}).empty() || !testing::HaveTool("pdftotext")) {
    GTEST_SKIP() << "Tesseract or pdftotext is not installed";
  }
  const std::optional<ScannedPage> scan = MakeScannedPage(cache_);
  if (!scan) GTEST_SKIP() << "ImageMagick is not installed";
  fs::create_directories(root_.path() + "/tmp");
  environment_ = {{"TMPDIR", root_.path() + "/tmp"}};
  for (const std::string& input : {scan->png, scan->pdf}) {
    SCOPED_TRACE(input);
    const std::string output = Cache("searchable.pdf"), text = Cache("searchable.txt");
    (void)RemoveIfExists(output);
    Run({"/runocr", "/i", input, "/o", output, "/rb", "1"});
    ASSERT_TRUE(FileExists(output)) << Log();
    ASSERT_EQ(testing::RunTool({"pdftotext", output, text}), "");
    const std::string words = ReadFile(text, 1 << 20).value_or("");
    EXPECT_NE(words.find("BRIDGE SURVEY"), std::string::npos) << words;
    EXPECT_NE(words.find("NORTH ABUTMENT"), std::string::npos) << words;
  }
  // The TIFF made of the PDF for Tesseract is gone.
  EXPECT_TRUE(fs::is_empty(root_.path() + "/tmp"));
}

TEST_F(WorkerProcess, OcrWithoutTesseractFailsCleanly) {
  const std::optional<ScannedPage> scan = MakeScannedPage(cache_);
  if (!scan) GTEST_SKIP() << "ImageMagick is not installed";
  fs::create_directories(root_.path() + "/empty");
  environment_ = {{"PATH", root_.path() + "/empty"}};
  Run({"/runocr", "/i", scan->pdf, "/o", Cache("searchable.pdf")});
  EXPECT_FALSE(FileExists(Cache("searchable.pdf")));
  EXPECT_EQ(Log(),
            "Process Started\nOCR\n   Error  - Function : OCR support not installed, hr = 80004005\nProcess Ended\n");
}

TEST_F(WorkerProcess, MarkupConvertWritesTheMarkupsOfTheList) {
  const std::string tga = MakeTga("plan.tga");
  if (tga.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  const std::string markups =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n  <set name=\"Review\" author=\"ann\">\n"
      "    <markup id=\"7\" layer=\"0\" layout=\"\" page=\"Page 1\" markuptype=\"3\" subtype=\"2\" x1=\"2\" y1=\"3\" "
      "x2=\"20\" y2=\"30\" linecolor=\"#FF0000\"/>\n  </set>\n</markups>\n";
  std::ofstream(Cache("review.kwml")) << markups;
  std::ofstream(Cache("list.txt")) << Cache("review.kwml") << "\n";
  Run({"/mcw", "/i", tga, "/o", Cache("out.kwml"), "/red", Cache("list.txt")});
  const std::string written = ReadFile(Cache("out.kwml"), 1 << 20).value_or("");
  EXPECT_NE(written.find("id=\"7\""), std::string::npos) << written << Log();
  EXPECT_NE(written.find("subtype=\"2\""), std::string::npos) << written;
  EXPECT_EQ(Log(), "Process Started\nMarkup Convert\nProcess Ended\n");
}

// A two-page PDF made by Cairo: a first page of 400 x 200 points, half green, and a second page
// too large to draw at 200 dots per inch.
std::string MakePdfWithAnUndrawableSecondPage(const std::string& path) {
  cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), 400, 200);
  cairo_t* cr = cairo_create(pdf);
  cairo_set_source_rgb(cr, 0, 0.8, 0);
  cairo_rectangle(cr, 0, 0, 200, 200);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_pdf_surface_set_size(pdf, 14000, 14000);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  return path;
}

// A one-page format holds the first page only, so no later page is drawn: the second page, which
// no picture can hold, stops a TIFF but not a PNG.
TEST_F(WorkerProcess, RasterConversionDrawsOnlyThePagesTheFormatHolds) {
  ASSERT_TRUE(FileExists(std::string(std::getenv("KW_HOME")) + "/KwImport_PDF.so")) << "no PDF filter in this build";
  const std::string pdf = MakePdfWithAnUndrawableSecondPage(Cache("two.pdf"));
  const struct {
    const char* format;
    bool written;
  } cases[] = {{"PNG", true}, {"TIFF", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string output = Cache(std::string("out.") + c.format);
    fs::remove(home_ + "/kwpageworker.log");
    Run({"/mr", "/i", pdf, "/o", output, "/format", c.format, "/rw", "0", "/rh", "0", "/rd", "200", "/rb", "24"});
    EXPECT_EQ(FileExists(output), c.written) << Log();
    EXPECT_EQ(Log().find("Raster size") == std::string::npos, c.written) << Log();
  }
  EXPECT_EQ(PngSize(ReadFile(Cache("out.PNG"), 1 << 24).value_or("")), std::make_pair(1112u, 556u));
}

// A 1-bit page is the colour page thresholded: wherever the 24-bit page is solidly dark the
// 1-bit page is black, wherever it is solidly light it is white, give or take a pixel along an
// edge (drawn without anti-aliasing, an edge may fall on either side).
TEST_F(WorkerProcess, BilevelRasterPagesAreTheColourPageThresholded) {
  ASSERT_TRUE(FileExists(std::string(std::getenv("KW_HOME")) + "/KwImport_PDF.so")) << "no PDF filter in this build";
  if (testing::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is not installed";
  cairo_surface_t* surface = cairo_pdf_surface_create(Cache("sheet.pdf").c_str(), 300, 200);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 28);
  cairo_move_to(cr, 20, 60);
  cairo_show_text(cr, "Plan 1-bit");
  cairo_set_line_width(cr, 0.6);
  cairo_move_to(cr, 10, 190);
  cairo_line_to(cr, 290, 90);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
  cairo_arc(cr, 220, 140, 35, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const auto convert = [&](const std::string& output, const char* format, const char* bits) {
    Run({"/mr", "/i", Cache("sheet.pdf"), "/o", output, "/format", format, "/rw", "0", "/rh", "0", "/rd", "200", "/rb",
         bits});
    return testing::DecodeImage(output, root_.path());
  };
  const std::optional<testing::RgbImage> bilevel = convert(Cache("sheet.tif"), "TIFF", "1");
  const std::optional<testing::RgbImage> colour = convert(Cache("sheet.png"), "PNG", "24");
  ASSERT_TRUE(bilevel && colour) << Log();
  ASSERT_EQ(bilevel->width, colour->width);
  ASSERT_EQ(bilevel->height, colour->height);
  const auto luminance = [&](int x, int y) {
    const testing::Rgb c = colour->At(x, y);
    return (299 * c.red + 587 * c.green + 114 * c.blue) / 1000;
  };
  // Whether a pixel within one of (x, y) passes the test.
  const auto near = [&](int x, int y, auto test) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < colour->width && ny < colour->height && test(nx, ny)) return true;
      }
    }
    return false;
  };
  const auto black = [&](int x, int y) { return bilevel->At(x, y) == testing::Rgb{0, 0, 0}; };
  int dark = 0, wrong = 0;
  for (int y = 0; y < colour->height; ++y) {
    for (int x = 0; x < colour->width; ++x) {
      if (!black(x, y) && bilevel->At(x, y) != testing::Rgb{255, 255, 255}) ++wrong;
      if (luminance(x, y) < 64) ++dark;
      if (luminance(x, y) < 64 && !near(x, y, black)) ++wrong;
      if (black(x, y) && !near(x, y, [&](int nx, int ny) { return luminance(nx, ny) <= 224; })) ++wrong;
    }
  }
  EXPECT_GT(dark, 5000);
  EXPECT_EQ(wrong, 0) << "of " << dark << " dark pixels";
}

// A colour page is MuPDF's picture of it, in a one-page and a multi-page format alike: colours in
// their places, nothing shifted or scaled.
TEST_F(WorkerProcess, ColourRasterPagesAreThePagesAsMutoolDrawsThem) {
  ASSERT_TRUE(FileExists(std::string(std::getenv("KW_HOME")) + "/KwImport_PDF.so")) << "no PDF filter in this build";
  if (testing::ConvertTool().empty() || !testing::HaveTool("mutool")) GTEST_SKIP() << "ImageMagick or mutool missing";
  cairo_surface_t* surface = cairo_pdf_surface_create(Cache("colours.pdf").c_str(), 300, 200);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.9, 0.1, 0.1);
  cairo_rectangle(cr, 20, 20, 120, 80);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.9);
  cairo_arc(cr, 220, 130, 50, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 0.8, 0);
  cairo_rectangle(cr, 40, 140, 100, 40);
  cairo_fill(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  ASSERT_EQ(
      testing::RunTool({"mutool", "draw", "-q", "-r", "100", "-o", Cache("mutool.png"), Cache("colours.pdf"), "1"}),
      "");
  const std::optional<testing::RgbImage> expected = testing::DecodeImage(Cache("mutool.png"), root_.path());
  ASSERT_TRUE(expected);
  for (const char* format : {"PNG", "TIFF", "BMP"}) {
    SCOPED_TRACE(format);
    const std::string output = Cache(std::string("colours.") + format);
    Run({"/mr", "/i", Cache("colours.pdf"), "/o", output, "/format", format, "/rw", "0", "/rh", "0", "/rd", "100",
         "/rb", "24"});
    const std::optional<testing::RgbImage> drawn = testing::DecodeImage(output, root_.path());
    ASSERT_TRUE(drawn) << Log();
    ASSERT_EQ(drawn->width, expected->width);
    ASSERT_EQ(drawn->height, expected->height);
    // Edges may fall a fraction of a pixel apart (the page is fitted to whole pixels); every
    // pixel away from them is compared.
    const auto same = [](testing::Rgb a, testing::Rgb b) {
      return std::abs(a.red - b.red) <= 2 && std::abs(a.green - b.green) <= 2 && std::abs(a.blue - b.blue) <= 2;
    };
    const auto awayFromEdges = [&](int x, int y) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = std::clamp(x + dx, 0, drawn->width - 1), ny = std::clamp(y + dy, 0, drawn->height - 1);
          if (!same(expected->At(nx, ny), expected->At(x, y))) return false;
        }
      }
      return true;
    };
    int compared = 0, different = 0;
    for (int y = 0; y < drawn->height; ++y) {
      for (int x = 0; x < drawn->width; ++x) {
        if (!awayFromEdges(x, y)) continue;
        ++compared;
        if (!same(drawn->At(x, y), expected->At(x, y))) ++different;
      }
    }
    EXPECT_GT(compared, drawn->width * drawn->height * 9 / 10);
    EXPECT_EQ(different, 0);
  }
}

}  // namespace
}  // namespace kw::pageworker
