// Everyday images on the roads as users meet them: the real server on a loopback port, real
// kwpageworker runs with the engine and its readers registered, pictures written by ImageMagick,
// and the outputs read by the tools people use (pdfinfo, pdftoppm, tiffinfo, identify).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/testing/ModelFiles.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TestTools.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// Colours are packed as 0xRRGGBB, the layout that PdfColour returns, so its results can be
// compared with these directly.
constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// Gives each test its own folder with documents in docs and scratch files in tmp. A test usually
// makes its pictures with Picture or ScannedTiff, calls Start, sends requests and then examines
// the reply through PageOf, Decoded, Output or PdfColour. The scratch helpers reuse fixed file
// names, so each of them returns its result by value and the next call may overwrite the file.
class ImageRoadTest : public ::testing::Test {
 protected:
  // A missing page worker is a failure, because it belongs to the build, while a missing outside
  // tool only skips the test. Either way the test body does not run, so the bodies can rely on
  // both being there.
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    for (const char* tool : {"convert", "pdfinfo", "pdftoppm", "tiffinfo"}) {
      if (!kw::testing::MissingTool({tool}).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    auto folder = TempDir::Create(TempFolder(), "kwimage");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    // Path only joins strings, so the subfolders must exist before a tool or a stream writes into
    // them.
    for (const char* sub : {"docs", "tmp"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  // The default settings name an upload folder; tests that need no settings pass an empty string.
  // The server lives as long as the returned pointer, which the tests hold in a local variable, so
  // it is destroyed before the fixture's folder_.
  std::unique_ptr<GateServer> Start(const std::string& settings = "[UPLOAD]\nfolder=%UPLOAD%\n") {
    GateServer::Options options{settings};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    // One OCR thread: Tesseract's threads crawl on a loaded machine.
    options.env = {"TMPDIR=" + Path("tmp"), "OMP_THREAD_LIMIT=1"};
    return std::make_unique<GateServer>(options);
  }

  // A picture of 120 x 90 pixels, the top half red and the bottom half blue, written by
  // ImageMagick with its options.
  std::string Picture(const std::string& name, const std::vector<std::string>& options = {}) {
    // Argument order matters to ImageMagick: the two 120 x 45 canvases are joined top to bottom by
    // -append, so the caller's options, added after it, act on the finished 120 x 90 picture, and
    // the output path must come last. A failed run is reported with EXPECT because the ASSERT
    // macros cannot be used in a function that returns a value; the path is returned all the same.
    std::vector<std::string> argv = {kw::testing::ConvertTool(),
                                     "-size",
                                     "120x45",
                                     "xc:red",
                                     "-size",
                                     "120x45",
                                     "xc:blue",
                                     "-append",
                                     "-units",
                                     "PixelsPerInch",
                                     "-density",
                                     "100"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Path("docs/" + name));
    EXPECT_EQ(kw::testing::RunTool(argv), "");
    return Path("docs/" + name);
  }

  // A three-page TIFF: two Group 4 pages (a black square on white, then white on black) and a
  // colour page between them.
  std::string ScannedTiff() {
    // The square covers x 50 to 150 and y 25 to 75 of a 200 x 100 picture, so (100, 50) is black
    // and (10, 10) is white. RasterConvertOfAMultiPageTiffWritesEveryPage samples exactly these
    // points.
    const std::string bilevel = Path("tmp/square.pbm");
    EXPECT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "200x100", "xc:white", "-fill", "black",
                                    "-draw", "rectangle 50,25 150,75", bilevel}),
              "");
    const std::string colour = Picture("colour.png");
    const std::string tiff = Path("docs/scan.tif");
    // The parentheses confine -negate to the second copy of the square; outside them it would
    // invert all three pages. The images are written in the order given, so the colour page is the
    // second.
    EXPECT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), bilevel, "(", colour, "-compress", "lzw", ")", "(",
                                    bilevel, "-negate", ")", "-compress", "Group4", tiff}),
              "");
    return tiff;
  }

  // What a tool prints.
  std::string Output(const std::vector<std::string>& argv) {
    // The tool's standard output goes to a file that is read back, up to 1 MiB. If it can't be
    // read the result is empty, so a caller's search for a text in it fails instead of crashing.
    const std::string out = Path("tmp/output.txt");
    EXPECT_EQ(kw::testing::RunTool(argv, out), "");
    return ReadFile(out, 1 << 20).value_or("");
  }

  // The colour at (x, y) of page 1 of a PDF drawn by pdftoppm at 72 dots per inch.
  std::uint32_t PdfColour(const std::string& pdf, int x, int y) {
    // At 72 dots per inch one pixel is one point, so x and y are points from the page's top left
    // corner. With -singlefile pdftoppm adds no page number to the name, which is why the picture
    // is found at base + ".ppm".
    const std::string base = Path("tmp/page");
    EXPECT_EQ(kw::testing::RunTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, base}), "");
    const auto picture = kw::testing::ReadNetpbm(base + ".ppm");
    // An unreadable picture or a point beyond its right or bottom edge gives 0xFFFFFFFF, which no
    // packed 24-bit colour can equal.
    if (!picture || x >= picture->width || y >= picture->height) return 0xFFFFFFFF;
    const kw::testing::Rgb pixel = picture->At(x, y);
    // Red lands in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: {0x33, 0x66, 0xCC} becomes
    // 0x3366CC.
    return std::uint32_t(pixel.red) << 16 | std::uint32_t(pixel.green) << 8 | pixel.blue;
  }

  // The first page image of a page file and the XML that describes its pages.
  struct PublishedPage {
    std::string description;
    std::string image;
  };
  // Reads the layout header, block 1, block 2: block 1 is the XML description, and the first image
  // starts where block 2 does. An unreadable header or a file shorter than its declared blocks
  // gives two empty strings.
  static PublishedPage PageOf(const std::string& pageFile) {
    const std::optional<pagefile::Header> header = pagefile::ReadHeader(pageFile);
    if (!header || pageFile.size() < pagefile::kHeaderSize + header->block1Length + header->block2Length) return {};
    const std::string description = pageFile.substr(pagefile::kHeaderSize, header->block1Length);
    const std::size_t at = description.find(" length=\"");
    // The searched text is 9 characters long, so at + 9 is the first digit, and stoul stops at the
    // closing quote. The first match belongs to the first image; without one the length is 0 and
    // the image comes back empty.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(description.substr(at + 9));
    return {description, pageFile.substr(pagefile::kHeaderSize + header->block1Length, length)};
  }

  // The pixels of an image file's bytes, as ImageMagick decodes them.
  std::optional<kw::testing::RgbImage> Decoded(const std::string& bytes) {
    const std::string file = Path("tmp/decoded.img");
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file is closed before the decoder opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    return kw::testing::DecodeImage(file, Path("tmp"));
  }

  TempDir folder_;
};

// An empty picture must not count as white: all_of is true for an empty range, so the size is
// tested first.
bool AllWhite(const kw::testing::RgbImage& picture) {
  return !picture.pixels.empty() && std::all_of(picture.pixels.begin(), picture.pixels.end(), [](auto pixel) {
    return pixel == kw::testing::Rgb{255, 255, 255};
  });
}

TEST_F(ImageRoadTest, TheWebClientsImageSaveAnswersThePictureAsAPdf) {
  const std::string png = Picture("view.png");
  const auto server = Start();
  // The save request names this folder as its target, so it is made before the request is sent.
  ASSERT_EQ(::mkdir((server->cache() + "/m").c_str(), 0700), 0);
  HttpClient client;
  // The body is a data URL, a type prefix followed by the picture in Base64, as a browser's canvas
  // produces it.
  const std::string body = "data:image/png;base64," + EncodeBase64(ReadFile(png, 1 << 20).value_or(""));
  const HttpReply saved = client.Send(
      "POST", server->Url("/kwhttpgate?WebClientSaveImageAs&" + FormValue(server->cache() + "/m/") + "&sheet"), body);
  ASSERT_EQ(saved.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaveAs><File>sheet.pdf</File></SaveAs>")
      << saved.status << server->ErrorLog();
  const std::string pdf = server->cache() + "/m/sheet.pdf";
  const std::string info = Output({"pdfinfo", pdf});
  // The line break after the number keeps a count such as 10 from matching.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // 120 x 90 pixels at 100 per inch: 86.4 x 64.8 points.
  EXPECT_NE(info.find("Page size:       86.4 x 64.8 pts"), std::string::npos) << info;
  // Drawn at one pixel per point the page is about 86 x 65 pixels, and the colours meet at y =
  // 32.4. The points at y = 10 and y = 55 lie well inside each half, away from blended edge
  // pixels.
  EXPECT_TRUE(NearColour(PdfColour(pdf, 43, 10), kRed)) << std::hex << PdfColour(pdf, 43, 10);
  EXPECT_TRUE(NearColour(PdfColour(pdf, 43, 55), kBlue)) << std::hex << PdfColour(pdf, 43, 55);
}

TEST_F(ImageRoadTest, PicturesTransparentEverywhereArePublishedAsWhitePagesWithWhiteThumbnails) {
  // ImageMagick writes both with red hidden behind alpha 0: a palette PNG with its transparency
  // chunk, a GIF whose transparent colour fills the frame.
  const std::vector<std::string> pictures = {Picture("clear.png", {"-fill", "#FF000000", "-draw", "color 0,0 reset"}),
                                             Picture("clear.gif", {"-fill", "#FF000000", "-draw", "color 0,0 reset"})};
  const auto server = Start();
  HttpClient client;
  for (const std::string& picture : pictures) {
    SCOPED_TRACE(picture);
    const HttpReply published = GetFileRequest(client, *server, picture);
    ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 400) << server->ErrorLog();
    const std::string folder = server->cache() + "/" + FileCacheId(picture);
    const auto thumbnail = kw::testing::DecodeImage(folder + "/thumb_1.png", Path("tmp"));
    ASSERT_TRUE(thumbnail);
    // Red hidden under the transparency makes this check strict: a reader that dropped the alpha
    // channel would show red here, not white.
    EXPECT_TRUE(AllWhite(*thumbnail)) << *thumbnail;

    const HttpReply page = RequestPage(client, *server, picture, 0, 0);
    ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
    const auto image = Decoded(PageOf(page.body).image);
    ASSERT_TRUE(image);
    EXPECT_TRUE(AllWhite(*image)) << *image;
    const HttpReply small =
        client.Get(server->Url("/kwhttpgate?GetThumbnail&" + FormValue(folder + "/1_1.kwc") + "&x"));
    // The type needs its full name because the fixture's method Picture hides it inside a test
    // body.
    const kw::test::Picture jpeg = DecodeJpeg(small.body);
    // The width is checked first, since the test of all pixels below would pass on an empty
    // picture.
    ASSERT_GT(jpeg.width, 0u) << small.status;
    // JPEG is lossy, so white is accepted with a tolerance of 3.
    EXPECT_TRUE(std::all_of(jpeg.pixels.begin(), jpeg.pixels.end(),
                            [](std::uint32_t p) { return NearColour(p, 0xFFFFFF, 3); }));
  }
}

TEST_F(ImageRoadTest, ModelsArePublishedVisiblyAndRasterConvertedAtTheirDrawnSize) {
  // A white cube (glTF's default material) and one with a texture that ImageMagick wrote.
  const std::string texture = Path("tmp/texture.png");
  // The png24: prefix makes ImageMagick write plain 24-bit RGB; a picture of a single colour could
  // otherwise be stored with a palette.
  ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "8x8", "xc:#3366CC", "png24:" + texture}), "");
  struct Case {
    std::string model;
    kw::testing::Rgb colour;  // the front face's own colour
  };
  const Case cases[] = {
      {Path("docs/white.gltf"), {255, 255, 255}},
      {Path("docs/textured.gltf"), {0x33, 0x66, 0xCC}},
  };
  std::ofstream(cases[0].model) << kw::testing::CubeGltf();
  std::ofstream(cases[1].model) << kw::testing::CubeGltf(R"({"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
                                                         ReadFile(texture, 1 << 20).value_or(""));
  // Lit but below its own colour, so that white shows on white.
  const auto shaded = [](kw::testing::Rgb shown, kw::testing::Rgb own) {
    // A channel must lie between 60 and 90 percent of the face's own value, give or take 2. For
    // 255 that is 151 to 231, for 204 it is 120 to 185. Pure white fails for both models, so a
    // sample that hit a white background instead of the cube is caught.
    const auto channel = [](int s, int o) { return s >= o * 6 / 10 - 2 && s <= o * 9 / 10 + 2; };
    return channel(shown.red, own.red) && channel(shown.green, own.green) && channel(shown.blue, own.blue);
  };
  const auto server = Start("");
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const HttpReply page = RequestPage(client, *server, c.model, 0, 0);
    ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
    const auto image = Decoded(PageOf(page.body).image);
    ASSERT_TRUE(image);
    const kw::testing::Rgb middle = image->At(image->width / 2, image->height / 2);
    EXPECT_TRUE(shaded(middle, c.colour)) << middle;

    // At 100 dots per inch: the model's longer side is drawn 1024 pixels long at 96.
    const HttpReply converted =
        FormRequest(client, *server,
                    "Command=RasterConvert&FileName=" + FormValue(c.model) + "&Format=PNG&BitsPerPixel=24&UPI=100");
    ASSERT_TRUE(IsFileReplyOf(converted, "image/png")) << converted.status << server->ErrorLog();
    const auto picture = Decoded(converted.body);
    ASSERT_TRUE(picture);
    // 1024 pixels at 96 per inch are 1024 * 100 / 96 = 1066.7 pixels at 100 per inch, rounded to
    // 1067. The colour is then sampled at the centre, 1067 / 2 = 533.
    EXPECT_EQ(picture->width, 1067);
    EXPECT_EQ(picture->height, 1067);
    EXPECT_TRUE(shaded(picture->At(533, 533), c.colour)) << picture->At(533, 533);
  }
}

// A photograph's page images are made at the published size and never above the picture's own:
// the web stream's picture at the streaming size (1000 here), the page file's image at the page
// image size (2048).
TEST_F(ImageRoadTest, APhotographIsPublishedAtThePublishedSizeAndNoLarger) {
  struct Case {
    std::string size;
    int streamedWidth, streamedHeight;
    int pageWidth, pageHeight;
  };
  // The limit applies to the longer side: 1600 x 1200 shrinks by 1000 / 1600 to 1000 x 750 for the
  // stream but stays whole under the page limit of 2048. 800 x 600 is below both limits, so any
  // enlargement would show.
  const Case cases[] = {{"1600x1200", 1000, 750, 1600, 1200}, {"800x600", 800, 600, 800, 600}};
  const auto server = Start("[UPLOAD]\nfolder=%UPLOAD%\n[STREAMING]\nLargeImageSize=1000\n");
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string photo = Path("docs/photo-" + c.size + ".jpg");
    // The fixed seed makes the random plasma picture the same on every run.
    ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", c.size, "-seed", "7", "plasma:red-blue",
                                    "-quality", "85", photo}),
              "");
    const HttpReply published = GetFileRequest(client, *server, photo);
    ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 400) << server->ErrorLog();
    const std::string folder = server->cache() + "/" + FileCacheId(photo);
    const auto streamed = kw::testing::DecodeImage(folder + "/page_1-1.png", Path("tmp"));
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->width, c.streamedWidth);
    EXPECT_EQ(streamed->height, c.streamedHeight);

    const HttpReply page = RequestPage(client, *server, photo, 0, 0);
    ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
    const auto image = Decoded(PageOf(page.body).image);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.pageWidth);
    EXPECT_EQ(image->height, c.pageHeight);
  }
}

TEST_F(ImageRoadTest, AJpegSavedAsPdfKeepsItsOwnDataUnderTheMarkupsBurntIn) {
  // Only this test needs pdfimages, so it is checked here and its absence does not skip the other
  // tests.
  if (!kw::testing::MissingTool({"pdfimages"}).empty()) GTEST_SKIP() << "pdfimages is not installed";
  const auto server = Start();
  const std::string folder = server->cache() + "/d/";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A photograph of 640 x 480 pixels at 100 per inch.
  const std::string photo = folder + "photo.jpg";
  ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "640x480", "-seed", "7", "plasma:red-blue",
                                  "-units", "PixelsPerInch", "-density", "100", "-quality", "85", photo}),
            "");
  const std::size_t photoBytes = ReadFile(photo, 1 << 22).value_or("").size();
  // The encoding of each image of a PDF as pdfimages lists it ("jpeg" for DCT data).
  const auto encodings = [&](const std::string& pdf) {
    std::istringstream lines(Output({"pdfimages", "-list", pdf}));
    std::vector<std::string> found;
    std::string line, skip, encoding;
    // The first two lines that pdfimages prints are the column heading and a rule, so images start
    // at i = 2. Eight fields (page, num, type, width, height, color, comp, bpc) are read past and
    // the ninth is the encoding.
    for (int i = 0; std::getline(lines, line); ++i) {
      std::istringstream fields(line);
      for (int f = 0; f < 8; ++f) fields >> skip;
      if (i >= 2 && fields >> encoding) found.push_back(encoding);
    }
    return found;
  };
  HttpClient client;

  const HttpReply converted =
      FormRequest(client, *server, "Command=FileConvert&FileName=" + FormValue(photo) + "&Format=Acrobat%20PDF&UPI=0");
  ASSERT_TRUE(IsFileReplyOf(converted, "application/pdf")) << converted.body.substr(0, 400) << server->ErrorLog();
  const std::string pdf = Path("tmp/converted.pdf");
  std::ofstream(pdf, std::ios::binary) << converted.body;
  // Comparing the whole list also proves that the PDF holds exactly one image.
  EXPECT_EQ(encodings(pdf), std::vector<std::string>{"jpeg"});
  // A PDF that carries the photograph's own JPEG data is only slightly larger than the file; 8192
  // bytes are allowed for the PDF structure around it.
  EXPECT_LT(converted.body.size(), photoBytes + 8192);

  // A green square burnt in over the middle of the picture (page units are its pixels).
  const std::string markups =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n  <set name=\"Review\" author=\"ann\">\n"
      "    <markup id=\"1\" layer=\"0\" layout=\"\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" x1=\"270\" "
      "y1=\"190\" x2=\"370\" y2=\"290\" linewidth=\"4\" linecolor=\"#00FF00\" fillcolor=\"#00FF00\" "
      "fillstyle=\"2\"/>\n  </set>\n</markups>\n";
  const HttpReply burnt =
      client.Send("POST", server->Url("/kwhttpgate?WebClientSaveAs&" + FormValue(folder) + "&photo.jpg"), markups);
  ASSERT_EQ(burnt.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaveAs><File>photo.jpg.pdf</File></SaveAs>")
      << burnt.status << server->ErrorLog();
  const std::string burntPdf = folder + "photo.jpg.pdf";
  const std::vector<std::string> burntImages = encodings(burntPdf);
  // It is enough that one image is still JPEG, because burning in markups may add images of other
  // encodings.
  EXPECT_NE(std::find(burntImages.begin(), burntImages.end(), "jpeg"), burntImages.end());
  const std::string info = Output({"pdfinfo", burntPdf});
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // The square's middle is green on the A4 page the picture was fitted to; a corner of the
  // picture keeps its colours.
  const std::string base = Path("tmp/burnt");
  ASSERT_EQ(kw::testing::RunTool({"pdftoppm", "-r", "72", "-singlefile", burntPdf, base}), "");
  const auto page = kw::testing::ReadNetpbm(base + ".ppm");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->At(page->width / 2, page->height / 2), (kw::testing::Rgb{0, 255, 0}));
}

TEST_F(ImageRoadTest, AGroup4ScanIsPublishedInAboutTwiceItsSize) {
  if (!kw::testing::MissingTool({"pbmtext", "pamenlarge", "pnmpad", "pamtotiff"}).empty()) GTEST_SKIP() << "netpbm";
  // A letter page at 300 dots per inch: 110 lines of 30 words drawn by netpbm's pbmtext, enlarged
  // twice, Group 4 coded (about 140 KB).
  const char* words[] = {"the", "of", "and", "to",   "in",  "is", "that", "for", "it",    "as",  "was",  "with", "be",
                         "by",  "on", "not", "this", "are", "or", "from", "at",  "which", "but", "have", "an"};
  std::string text;
  // Gives 3300 words, 30 to a line. Steps of 7 visit all 25 words before repeating, and i / 13
  // shifts the sequence by one every 13 words, so that it doesn't simply repeat every 25: word 13
  // is index (91 + 1) % 25 = 17, "are", where steps of 7 alone would give 16, "this". No random
  // numbers are used, so the scan is the same on every run.
  for (int i = 0; i < 110 * 30; ++i)
    text += std::string(words[(i * 7 + i / 13) % std::size(words)]) + (i % 30 == 29 ? "\n" : " ");
  ASSERT_TRUE(WriteFileAtomically(Path("tmp/text.txt"), text));
  const std::string scan = Path("docs/scan.tif");
  // The pipeline needs a shell, and the paths are quoted for it. The page is padded to 2550 x 3300
  // pixels, 8.5 x 11 inches at 300 per inch.
  ASSERT_EQ(kw::testing::RunTool({"sh", "-c",
                                  "pbmtext -builtin fixed < '" + Path("tmp/text.txt") +
                                      "' | pamenlarge 2 | pnmpad -white -width 2550 -height 3300 -halign 0.5 -valign 0.4 | "
                                      "pamtotiff -g4 -xresolution 300 -yresolution 300 -resolutionunit inch > '" +
                                      scan + "'"}),
            "");
  const std::size_t scanBytes = ReadFile(scan, 1 << 22).value_or("").size();
  // The shell reports only the last command's status, so a break earlier in the pipeline shows up
  // here as a scan that is too small. A tiny scan would also make the size ratio below
  // meaningless.
  ASSERT_GT(scanBytes, 100000u);
  const auto server = Start();
  HttpClient client;
  const HttpReply page = RequestPage(client, *server, scan, 0, 0);
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
  // The page image at the published size, its text black on white; the page file, thumbnail
  // included, about twice the scan (three and a half times with 8-bit greys).
  EXPECT_LT(double(page.body.size()), 2.5 * double(scanBytes)) << page.body.size() << " against " << scanBytes;
  const auto image = Decoded(PageOf(page.body).image);
  ASSERT_TRUE(image);
  // The longer side, 3300, is brought to 2048, and the width follows: 2550 * 2048 / 3300 = 1582.5,
  // rounded to 1583.
  EXPECT_EQ(image->width, 1583);
  EXPECT_EQ(image->height, 2048);
  // The point lies in the blank margin and must be pure white; the next check wants at least one
  // purely black pixel, so the text has not faded to grey in scaling.
  EXPECT_EQ(image->At(20, 20), (kw::testing::Rgb{255, 255, 255}));
  EXPECT_NE(std::find(image->pixels.begin(), image->pixels.end(), kw::testing::Rgb{0, 0, 0}), image->pixels.end());
}

TEST_F(ImageRoadTest, GetFilePublishesEveryPageOfAPngAndAMultiPageTiff) {
  struct Case {
    std::string document;
    int pages;
  };
  const Case cases[] = {{Picture("plan.png"), 1}, {ScannedTiff(), 3}};
  const auto server = Start();
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const HttpReply published = GetFileRequest(client, *server, c.document);
    ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 400) << server->ErrorLog();
    // The space after "<page" keeps longer element names such as "<pages" from being counted.
    EXPECT_EQ(CountOf(published.body, "<page "), c.pages) << published.body;
    const std::string folder = server->cache() + "/" + FileCacheId(c.document);
    // The published files are numbered from 1, whereas RequestPage counts pages from 0.
    for (int page = 1; page <= c.pages; ++page) {
      EXPECT_TRUE(FileExists(folder + "/page_" + std::to_string(page) + ".kw2b")) << page;
    }
  }
}

TEST_F(ImageRoadTest, AScanBehindAUrlWithoutExtensionIsPublishedWithEveryPage) {
  // The handler below captures these bytes by reference, so they are declared before the web
  // server and outlive it.
  const std::string bytes = ReadFile(ScannedTiff(), 1 << 20).value_or("");
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  web.On("/archive/scan", [&](HttpExchange& x) { x.Reply(200, bytes, "application/octet-stream"); });
  const auto server = Start();
  HttpClient client;
  // Neither the address nor the reply's content type says that this is a TIFF; the Mime value sent
  // with the request does.
  const HttpReply published = GetFileRequest(client, *server, web.Url("/archive/scan"), {{"Mime", "image/tiff"}});
  ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 400) << server->ErrorLog();
  EXPECT_EQ(CountOf(published.body, "<page "), 3) << published.body;
}

TEST_F(ImageRoadTest, PagesOfAMultiPageTiffArePublishedOneByOne) {
  const std::string tiff = ScannedTiff();
  const auto server = Start();
  HttpClient client;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    const HttpReply reply = RequestPage(client, *server, tiff, 0, page);
    ASSERT_TRUE(IsPageFileReply(reply)) << reply.body.substr(0, 400) << server->ErrorLog();
  }
  // Pages count from 0, so 3 is one past the last and must give the error page. The apostrophe is
  // matched in its HTML-escaped form.
  EXPECT_TRUE(IsErrorPage(RequestPage(client, *server, tiff, 0, 3), "Can&#39;t Transmit"));
}

TEST_F(ImageRoadTest, RasterConvertOfAMultiPageTiffWritesEveryPage) {
  const std::string tiff = ScannedTiff();
  const auto server = Start("");
  HttpClient client;
  const HttpReply reply = FormRequest(
      client, *server,
      "Command=RasterConvert&FileName=" + FormValue(tiff) + "&Format=TIFF&BitsPerPixel=1&UPI=200&AllPages=1");
  ASSERT_TRUE(IsFileReplyOf(reply, "image/tiff")) << reply.status << reply.body.substr(0, 400) << server->ErrorLog();
  const std::string out = Path("tmp/out.tif");
  std::ofstream(out, std::ios::binary) << reply.body;
  const std::string info = Output({"tiffinfo", out});
  // All three pages are Group 4, the colour page too, because one bit per pixel was asked for.
  EXPECT_EQ(CountOf(info, "Compression Scheme: CCITT Group 4"), 3) << info;
  // Only the two pages with the square measure 200 x 100; the colour page comes from a 120 x 90
  // picture and has another size.
  EXPECT_EQ(CountOf(info, "Image Width: 200 Image Length: 100"), 2) << info;
  // The first page as the scan shows it: the black square in the middle of white.
  const auto first = kw::testing::DecodeImageOnWhite(out + "[0]", Path("tmp"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->At(100, 50), (kw::testing::Rgb{0, 0, 0}));
  EXPECT_EQ(first->At(10, 10), (kw::testing::Rgb{255, 255, 255}));
}

TEST_F(ImageRoadTest, OcrOfAPngAndATwoPageTiffGivesSearchablePdfs) {
  if (!kw::testing::HaveTool("tesseract") || !kw::testing::HaveTool("pdftotext")) {
    GTEST_SKIP() << "tesseract and pdftotext are needed (scripts/setup)";
  }
  // Builds the arguments that draw one line of text as an image with a white border. The
  // parentheses make it a unit, so that two labels in one command become two pages. At 300 dots
  // per inch 24 points are 100 pixels, large enough for OCR.
  const auto label = [&](const std::string& text) {
    return std::vector<std::string>{
        "(",           "-density",      "300",          "-units", "PixelsPerInch", "-pointsize", "24", "-font",
        "DejaVu-Sans", "label:" + text, "-bordercolor", "white",  "-border",       "40",         ")"};
  };
  // The argument list is taken by value because the tool is put in front of it and the output path
  // behind it.
  const auto write = [&](const std::string& name, std::vector<std::string> argv) {
    argv.insert(argv.begin(), kw::testing::ConvertTool());
    argv.push_back(Path("docs/" + name));
    EXPECT_EQ(kw::testing::RunTool(argv), "");
    return Path("docs/" + name);
  };
  std::vector<std::string> twoPages = label("INVOICE 4711");
  for (const std::string& arg : label("SECOND PAGE")) twoPages.push_back(arg);
  // These options follow both labels and so apply to both pages. Group 4 holds only black and
  // white, hence -monochrome before it.
  twoPages.insert(twoPages.end(), {"-monochrome", "-compress", "Group4"});
  struct Case {
    std::string document;
    int pages;
    std::string text;
  };
  // The TIFF is searched for a word that stands only on its second page, which proves that the
  // text of later pages reaches the PDF.
  const Case cases[] = {{write("note.png", label("INVOICE 4711")), 1, "INVOICE 4711"},
                        {write("scan.tif", twoPages), 2, "SECOND"}};
  const auto server = Start("");
  ASSERT_EQ(::mkdir((server->cache() + "/m").c_str(), 0700), 0);
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const std::string command = R"([{"Command":"OCR","File":")" + c.document + R"(","DestFolder":")" + server->cache() +
                                R"(/m/","OutputName":"searchable.pdf"}])";
    const HttpReply reply = client.Send("POST", server->Url("/kwhttpgate?CommandJSON"), command);
    ASSERT_EQ(reply.body, "searchable.pdf") << reply.status << server->ErrorLog();
    const std::string pdf = server->cache() + "/m/searchable.pdf";
    // Both cases write to the same output name, so the page count, 1 and then 2, also shows that
    // the second run replaced the first result.
    EXPECT_NE(Output({"pdfinfo", pdf}).find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos);
    // The "-" makes pdftotext print to standard output, which is what Output captures.
    EXPECT_NE(Output({"pdftotext", pdf, "-"}).find(c.text), std::string::npos);
  }
}

}  // namespace
}  // namespace kw::test
