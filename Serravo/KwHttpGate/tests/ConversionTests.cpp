// The conversion commands as users meet them: the real server on a loopback port, real
// kwpageworker runs with the engine and the PDF filter registered, documents made by mutool, and
// the outputs read by the tools people use (tiffinfo, identify, pdfinfo, pdftoppm).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TestTools.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// A picture as pdftoppm writes it (P6).
struct Pixmap {
  int width = 0, height = 0;
  std::string rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t at = (std::size_t(y) * width + x) * 3;
    return std::uint32_t(std::uint8_t(rgb[at])) << 16 | std::uint32_t(std::uint8_t(rgb[at + 1])) << 8 |
           std::uint8_t(rgb[at + 2]);
  }
};

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    for (const char* tool : {"mutool", "pdfinfo", "pdftoppm"}) {
      if (!kw::testing::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    auto folder = TempDir::Create(TempFolder(), "kwconv");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    for (const char* sub : {"docs", "tmp"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  std::unique_ptr<GateServer> Start(const std::string& settings) {
    GateServer::Options options{settings};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    options.env = {"TMPDIR=" + Path("tmp")};
    return std::make_unique<GateServer>(options);
  }

  // A two-page Letter PDF: a square near the top left of page 1 and near the middle of page 2.
  std::string TwoPagePdf() {
    const std::optional<std::string> pdf = MakePdf(Path("docs/two.pdf"), {Square(72, 576), Square(234, 324)});
    EXPECT_TRUE(pdf);
    return pdf.value_or("");
  }

  // Writes the reply's body to a file of the test's folder.
  std::string Keep(const HttpReply& reply, const std::string& name) {
    std::ofstream(Path(name), std::ios::binary) << reply.body;
    return Path(name);
  }

  // What a tool prints.
  std::string Output(const std::vector<std::string>& argv) {
    const std::string out = Path("tmp/output.txt");
    EXPECT_EQ(kw::testing::RunTool(argv, out), "");
    return ReadFile(out, 1 << 20).value_or("");
  }

  // Page `page` (from 1) of a PDF drawn by pdftoppm at 72 dots per inch: one pixel a point.
  Pixmap PdfPage(const std::string& pdf, int page) {
    const std::string base = Path("tmp/page");
    EXPECT_EQ(kw::testing::RunTool({"pdftoppm", "-r", "72", "-f", std::to_string(page), "-l", std::to_string(page),
                                    "-singlefile", pdf, base}),
              "");
    const std::string bytes = ReadFile(base + ".ppm", 64 << 20).value_or("");
    Pixmap pixmap;
    int consumed = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d 255%n", &pixmap.width, &pixmap.height, &consumed) == 2) {
      pixmap.rgb = bytes.substr(std::size_t(consumed) + 1);
    }
    return pixmap;
  }

  TempDir folder_;
};

TEST_F(ConversionTest, RasterConvertWritesTheFormatsAtTheAskedSizeAndDepth) {
  for (const char* tool : {"tiffinfo", "identify"}) {
    if (!kw::testing::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const std::string pdf = TwoPagePdf();
  const auto server = Start("");
  HttpClient client;
  const auto convert = [&](const std::string& format, int width, int height, int bits) {
    return FormRequest(client, *server,
                       "Command=RasterConvert&FileName=" + FormValue(pdf) + "&Format=" + format +
                           "&Width=" + std::to_string(width) + "&Height=" + std::to_string(height) +
                           "&BitsPerPixel=" + std::to_string(bits) + "&UPI=100&AllPages=1");
  };

  // TIFF: every page, its size from the page at 100 dpi; Group 4 at 1 bit, LZW at 24.
  struct TiffCase {
    int bits;
    const char* compression;
  };
  for (const TiffCase& c : {TiffCase{1, "CCITT Group 4"}, TiffCase{24, "LZW"}}) {
    const HttpReply reply = convert("TIFF", 0, 0, c.bits);
    ASSERT_TRUE(IsFileReplyOf(reply, "image/tiff")) << reply.status << reply.body;
    const std::string info = Output({"tiffinfo", Keep(reply, "out.tif")});
    EXPECT_EQ(CountOf(info, "Image Width: 850 Image Length: 1100"), 2) << info;
    EXPECT_EQ(CountOf(info, std::string("Compression Scheme: ") + c.compression), 2) << info;
  }
  // The single-page formats: the first page at the asked size, sent with the format's type.
  struct ImageCase {
    std::string format, contentType, magick;
  };
  for (const ImageCase& c : {ImageCase{"PNG", "image/png", "PNG"}, ImageCase{"JPEG", "image/jpeg", "JPEG"},
                             ImageCase{"BMP", "image/bmp", "BMP3"}}) {
    const HttpReply reply = convert(c.format, 300, 200, 8);
    ASSERT_TRUE(IsFileReplyOf(reply, c.contentType)) << c.format << HeaderValue(reply.headers, "Content-Type");
    EXPECT_EQ(Output({"identify", "-format", "%w %h %m\n", Keep(reply, "out." + c.format)}),
              "300 200 " + c.magick + "\n");
  }
  // The outputs go once they are sent (the request ends after the client has the reply).
  const auto outputsLeft = [&] {
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(server->cache())) {
      left += entry.path().filename().string().starts_with("kwr");
    }
    return left;
  };
  EXPECT_TRUE(kw::testing::WaitUntil([&] { return outputsLeft() == 0; }));
}

TEST_F(ConversionTest, ConversionsToPdfCarryTheMarkupsAndExportMarkupAnswersThemAlone) {
  const std::string pdf = TwoPagePdf();
  ASSERT_TRUE(WriteFileAtomically(Path("docs/review.kwml"), kMarkups));
  const auto server = Start("[STREAMING]\nPageMode=1\n");
  HttpClient client;

  // Page mode: the markups drawn over the PDF's own pages.
  const HttpReply converted =
      FormRequest(client, *server,
                  "Command=FileConvert&FileName=" + FormValue(pdf) +
                      "&Format=Acrobat%20PDF&UPI=0&MarkupFile=" + FormValue(Path("docs/review.kwml")));
  ASSERT_TRUE(IsFileReplyOf(converted, "application/pdf")) << converted.body;
  const std::string out = Keep(converted, "converted.pdf");
  const std::string info = Output({"pdfinfo", out});
  EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  Pixmap page = PdfPage(out, 1);
  ASSERT_EQ(page.width, 612);
  EXPECT_TRUE(NearColour(page.At(432, 432), 0x00FF00)) << std::hex << page.At(432, 432);  // the markup
  EXPECT_TRUE(NearColour(page.At(144, 144), 0x000000)) << std::hex << page.At(144, 144);  // the page's square

  // The markups alone, on a page of the document's size.
  const HttpReply exported =
      FormRequest(client, *server,
                  "Command=ExportMarkup&FileName=" + FormValue(pdf) +
                      "&ExportFormat=Acrobat%20PDF&UPI=0&MarkupFile=" + FormValue(Path("docs/review.kwml")));
  EXPECT_EQ(HeaderValue(exported.headers, "Content-Type"), "application/pdf");
  page = PdfPage(Keep(exported, "exported.pdf"), 1);
  ASSERT_EQ(page.width, 612);
  EXPECT_TRUE(NearColour(page.At(432, 432), 0x00FF00)) << std::hex << page.At(432, 432);
  EXPECT_TRUE(NearColour(page.At(144, 144), 0xFFFFFF)) << std::hex << page.At(144, 144);
}

TEST_F(ConversionTest, AWholeDocumentPageFileInTheCacheIsTheInputOfACacheIdReference) {
  const std::string bytes = ReadFile(TwoPagePdf(), 1 << 20).value_or("");
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  std::atomic<bool> serving{true};
  web.On("/gone.pdf", [&](HttpExchange& x) { x.Reply(serving ? 200 : 404, serving ? bytes : "gone"); });
  const auto server = Start("");
  HttpClient client;
  // The whole-document road writes the page file "abc" of the document.
  const std::string url = web.Url("/gone.pdf?cacheid=abc&v=2");
  const HttpReply whole = FormRequest(client, *server, "Command=FileStream&FileName=" + FormValue(url));
  ASSERT_TRUE(IsPageFileReply(whole)) << whole.body;
  ASSERT_TRUE(FileExists(server->cache() + "/abc.kwc"));
  serving = false;
  const int runs = CountOf(server->PageWorkerLog(), "Process Started");

  // Nothing answers at this URL now: only the page file in the cache can be the input.
  const HttpReply reply =
      client.Get(server->Url("/kwhttpgate?FileConvertAndStream&x&" + FormValue(url) + "&Acrobat%20PDF&0"));
  ASSERT_TRUE(IsFileReplyOf(reply, "application/pdf")) << reply.body;
  const std::string out = Keep(reply, "cached.pdf");
  EXPECT_NE(Output({"pdfinfo", out}).find("Pages:           2"), std::string::npos);
  const Pixmap page = PdfPage(out, 2);
  ASSERT_EQ(page.width, 612);
  EXPECT_TRUE(NearColour(page.At(306, 396), 0x000000)) << std::hex << page.At(306, 396);
  EXPECT_EQ(CountOf(server->PageWorkerLog(), "Process Started"), runs + 1);
}

TEST_F(ConversionTest, ComparePdfAnswersTheResultByItsChecksumNameWithTheColoursWhereTheDocumentsDiffer) {
  // Both have the square at the top left; the back has one in the middle, the front one lower.
  const std::optional<std::string> back = MakePdf(Path("docs/back.pdf"), {Square(72, 576) + Square(234, 324)});
  const std::optional<std::string> front = MakePdf(Path("docs/front.pdf"), {Square(72, 576) + Square(234, 72)});
  ASSERT_TRUE(back && front);
  const auto server = Start("[COMPARE]\nDPI=150\nPAPERFORMAT=Letter\n");
  HttpClient client;

  const HttpReply reply =
      client.Get(server->Url("/kwhttpgate?ComparePDF&" + FormValue(*back) + "&" + FormValue(*front)),
                 {server->AdminAuthorization()});
  char name[16];
  std::snprintf(name, sizeof name, "%08X.pdf",
                UrlCrc32(0, std::string_view("back.pdf-front.pdf-150-24-255-16711680-0")));
  ASSERT_EQ(reply.body, std::string("/cache/") + name);
  const std::string result = server->cache() + "/" + name;
  EXPECT_NE(Output({"pdfinfo", result}).find("Pages:           1"), std::string::npos);
  const Pixmap page = PdfPage(result, 1);
  ASSERT_EQ(page.width, 612);
  EXPECT_TRUE(NearColour(page.At(144, 144), 0x000000)) << std::hex << page.At(144, 144);  // equal
  EXPECT_TRUE(NearColour(page.At(306, 396), 0xFF0000)) << std::hex << page.At(306, 396);  // back only: 255 is red
  EXPECT_TRUE(NearColour(page.At(306, 648), 0x0000FF)) << std::hex << page.At(306, 648);  // front only
  EXPECT_TRUE(NearColour(page.At(500, 100), 0xFFFFFF)) << std::hex << page.At(500, 100);
}

// An export to be signed while no certificate is set: no PDF, and the log says why.
TEST_F(ConversionTest, AnExportToSignWithoutACertificateIsRefusedForIt) {
  const auto server = Start("");
  const std::string folder = server->cache() + "/m";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(CopyFile(TwoPagePdf(), folder + "/two.pdf"));
  HttpClient client;
  const HttpReply reply = client.Send("POST", server->Url("/kwhttpgate?CommandJSON"),
                                      "[{\"Command\":\"Export\",\"File\":\"" + folder + "/two.pdf\",\"Sign\":1}]");
  EXPECT_EQ(reply.body.find("<SaveAs>"), std::string::npos) << reply.body;
  EXPECT_FALSE(FileExists(folder + "/two.pdf.pdf"));
  EXPECT_NE(server->ErrorLog().find("\tkwpageworker: The PDF cannot be signed: no certificate is set ([PDF] PFXFile)\n"),
            std::string::npos)
      << server->ErrorLog();
}

// A compare one of whose documents cannot be opened (a PDF encrypted by qpdf, no password given)
// makes no comparison: it answers the error page, and the error log says which document and why.
TEST_F(ConversionTest, ACompareWithADocumentThatCannotBeOpenedFailsAndSaysWhy) {
  if (!testing::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  const std::optional<std::string> plain = MakePdf(Path("docs/plain.pdf"), {Square(72, 576)});
  ASSERT_TRUE(plain);
  const std::string locked = Path("docs/locked.pdf");
  ASSERT_EQ(testing::RunTool({"qpdf", "--encrypt", "secret", "secret", "256", "--", *plain, locked}), "");
  const auto server = Start("");
  HttpClient client;
  for (const auto& [back, front, role] : {std::tuple{*plain, locked, "front"}, std::tuple{locked, *plain, "back"}}) {
    SCOPED_TRACE(role);
    const std::string output = "changes-" + std::string(role) + ".pdf";
    const HttpReply reply = client.Send("POST", server->Url("/kwhttpgate?CommandJSON"),
                                        "[{\"Command\":\"Compare\",\"BackURL\":\"" + back + "\",\"FrontURL\":\"" +
                                            front + "\",\"OutputName\":\"" + output + "\"}]");
    EXPECT_TRUE(IsErrorPage(reply, "Transmit : " + server->cache() + "/" + output)) << reply.body;
    EXPECT_FALSE(FileExists(server->cache() + "/" + output));
    EXPECT_NE(
        server->ErrorLog().find("kwpageworker: SaveCompareResult: The " + std::string(role) + " document \"" + locked +
                                "\" cannot be opened: The PDF document needs a password and none was given"),
        std::string::npos)
        << server->ErrorLog();
  }
}

TEST_F(ConversionTest, FailuresAnswerTheErrorPageAndSendNoOutput) {
  const std::string pdf = TwoPagePdf();
  HttpClient client;
  {
    // A source that cannot be fetched starts no run.
    const auto server = Start("");
    const HttpReply reply = FormRequest(client, *server,
                                        "Command=RasterConvert&FileName=" + FormValue("http://127.0.0.1:1/gone.pdf") +
                                            "&Format=TIFF&UPI=100&BitsPerPixel=1");
    EXPECT_TRUE(IsErrorPage(reply, "SendRequest Failed")) << reply.body;
    EXPECT_EQ(server->PageWorkerLog().find("Process Started"), std::string::npos);

    // An absurd size is refused by the run before it allocates anything.
    const HttpReply absurd = FormRequest(client, *server,
                                         "Command=RasterConvert&FileName=" + FormValue(pdf) +
                                             "&Format=TIFF&Width=2000000000&Height=2000000000&UPI=100&BitsPerPixel=24");
    EXPECT_TRUE(IsErrorPage(absurd, "Can&#39;t Transmit") || IsErrorPage(absurd, "Can't Transmit")) << absurd.body;
    EXPECT_NE(server->PageWorkerLog().find("Function : Raster size, hr = 80070057"), std::string::npos)
        << server->PageWorkerLog();
    // The run's reasons reach the server's log.
    EXPECT_NE(server->ErrorLog().find("\tkwpageworker: Function : Raster size, hr = 80070057\n"), std::string::npos)
        << server->ErrorLog();

    // A depth the raster formats do not have: the run says so.
    const HttpReply depth = FormRequest(
        client, *server, "Command=RasterConvert&FileName=" + FormValue(pdf) + "&Format=TIFF&UPI=100&BitsPerPixel=7");
    EXPECT_TRUE(IsErrorPage(depth, "Can&#39;t Transmit")) << depth.body;
    EXPECT_NE(server->ErrorLog().find("\tkwpageworker: Convert to Raster: 7 bits per pixel (1, 4, 8 or 24)\n"),
              std::string::npos)
        << server->ErrorLog();

    // No depth at all: refused before any run, with the field named.
    const std::string before = server->PageWorkerLog();
    const HttpReply noDepth =
        FormRequest(client, *server, "Command=RasterConvert&FileName=" + FormValue(pdf) + "&Format=TIFF&UPI=100");
    EXPECT_TRUE(IsErrorPage(noDepth, "RasterConvert: the field BitsPerPixel is missing")) << noDepth.body;
    EXPECT_NE(server->ErrorLog().find("\tRasterConvert: the field BitsPerPixel is missing\n"), std::string::npos);
    EXPECT_EQ(server->PageWorkerLog(), before);
  }
  {
    // A run that overruns its time-out sends nothing of what it made.
    const auto server = Start("[STREAMING]\nTimeOut=1\n");
    const HttpReply reply = FormRequest(
        client, *server, "Command=RasterConvert&FileName=" + FormValue(pdf) + "&Format=TIFF&UPI=600&BitsPerPixel=24");
    EXPECT_TRUE(reply.body.starts_with("<HTML>")) << reply.body.substr(0, 200);
    EXPECT_NE(server->ErrorLog().find("Process was terminated due to time out"), std::string::npos)
        << server->ErrorLog();
  }
}

}  // namespace
}  // namespace kw::test
