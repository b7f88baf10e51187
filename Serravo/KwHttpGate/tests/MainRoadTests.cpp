// The main road as users meet it: the real server on a loopback port, the real cache processor
// with the engine and the filters registered, and documents made by real tools: published into
// the cache once, served from it afterwards, with thumbnails; from local disk, uploads, a web
// server, a share and office documents; whole documents; and runs that overrun their limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/testing/Tools.h"
#include "OfficeConverters/kwOfficeToPdf/tests/OfficeDocuments.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/Shares/tests/PrivateSmbServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/Time.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Common/PageFile.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::test {
namespace {

constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t Be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The value of an attribute of an XML element's text; empty when it has none.
std::string Attribute(std::string_view element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + name.size() + 3;
  return std::string(element.substr(start, element.find('"', start) - start));
}

// Checks a page file as the engine writes it: the header, block 1 describing each page with the
// place of its image in block 2, the PNG images with the longer side at the large image size.
void ExpectPageFile(const std::string& file, std::string_view magic, std::uint32_t pages, bool thumbnail) {
  ASSERT_GE(file.size(), pagefile::kHeaderSize);
  EXPECT_EQ(file.substr(0, magic.size() + 1), std::string(magic) + '\0');
  EXPECT_EQ(Le32(file, pagefile::kFlagsAt) & pagefile::kFlagThumbnail, thumbnail ? pagefile::kFlagThumbnail : 0u);
  EXPECT_EQ(Le32(file, pagefile::kPageCountAt), pages);
  const std::uint64_t block1 = Le32(file, pagefile::kBlock1LengthAt), block2 = Le32(file, pagefile::kBlock2LengthAt);
  ASSERT_LE(pagefile::kHeaderSize + block1 + block2, file.size());
  const std::string xml = file.substr(pagefile::kHeaderSize, block1);
  const std::string images = file.substr(pagefile::kHeaderSize + block1, block2);
  EXPECT_TRUE(xml.starts_with("<?xml")) << xml;

  std::uint32_t described = 0;
  for (std::size_t at = xml.find("<page "); at != std::string::npos; at = xml.find("<page ", at + 1)) {
    const std::string_view element = std::string_view(xml).substr(at, xml.find('>', at) - at);
    ++described;
    const std::uint64_t offset = std::stoull(Attribute(element, "offset"));
    const std::uint64_t length = std::stoull(Attribute(element, "length"));
    ASSERT_LE(offset + length, images.size()) << element;
    const std::string png = images.substr(offset, length);
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::uint32_t width = Be32(png, 16), height = Be32(png, 20);
    EXPECT_EQ(std::to_string(width), Attribute(element, "pixelwidth"));
    EXPECT_EQ(std::to_string(height), Attribute(element, "pixelheight"));
    // Drawn at the image size, or a picture smaller than that at its own (a unit a pixel).
    const bool ownSize =
        std::to_string(width) == Attribute(element, "width") && std::to_string(height) == Attribute(element, "height");
    EXPECT_TRUE(std::max(width, height) == 2048u || (ownSize && std::max(width, height) < 2048u)) << element;
    EXPECT_FALSE(Attribute(element, "name").empty()) << element;
  }
  EXPECT_EQ(described, pages) << xml;
}

// A TGA image made by ImageMagick: the top half red, the bottom half blue. The origin is set to the
// top left: with its default (bottom left) ImageMagick writes the top row first all the same, so
// that the file, read as the format says, holds the picture upside down.
std::optional<std::string> MakeTga(const std::string& path) {
  const std::string& convert = kw::testing::ConvertTool();
  if (convert.empty()) return std::nullopt;
  if (!kw::testing::RunTool(
           {convert, "-size", "80x30", "xc:red", "-size", "80x30", "xc:blue", "-append", "-orient", "TopLeft", path})
           .empty()) {
    return std::nullopt;
  }
  return path;
}

// An AutoCAD slide file, written record by record: a red square filling the middle of the screen.
std::string MakeSlide(const std::string& path) {
  std::string bytes("AutoCAD Slide\r\n\x1a", 17);
  const auto word = [&](int value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  };
  bytes += std::string("\x56\x02", 2);
  word(1000);                                   // screen width in dots
  word(1000);                                   // and height
  bytes += std::string("\x80\x96\x98\x00", 4);  // aspect ratio 1.0 (times 10,000,000)
  word(2);                                      // fill type
  word(0x1234);                                 // byte-order test word
  word(0xFF01);                                 // colour 1, red
  const int square[4][2] = {{100, 100}, {900, 100}, {900, 900}, {100, 900}};
  word(0xFD00), word(4), word(-1);
  for (const auto& vertex : square) word(0xFD00), word(vertex[0]), word(vertex[1]);
  word(0xFD00), word(0), word(-1);
  word(0xFC00);
  EXPECT_TRUE(WriteFileAtomically(path, bytes));
  return path;
}

// A PDF made by MuPDF's mutool: letter pages, each the top half blue and the bottom half red.
std::optional<std::string> MakePdf(const std::string& path, int pages) {
  return kw::test::MakePdf(path, std::vector<std::string>(static_cast<std::size_t>(pages),
                                                          "1 0 0 rg 0 0 612 396 re f\n0 0 1 rg 0 396 612 396 re f\n"));
}

class MainRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    auto folder = TempDir::Create(TempFolder(), "kwmain");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    for (const char* sub : {"docs", "tmp"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  std::unique_ptr<GateServer> Start(const std::string& settings, bool officeConverter = false) {
    GateServer::Options options{settings};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    options.officeConverter = officeConverter;
    options.env = {"TMPDIR=" + Path("tmp")};
    return std::make_unique<GateServer>(options);
  }

  static int WorkerStarts(const GateServer& server) { return CountOf(server.PageWorkerLog(), "Process Started"); }

  // The thumbnail of a page file in the cache, through GetThumbnail.
  static Picture Thumbnail(HttpClient& client, const GateServer& server, const std::string& pageFile) {
    const HttpReply reply = client.Get(server.Url("/kwhttpgate?GetThumbnail&" + FormValue(pageFile) + "&x"));
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), "image/jpeg") << pageFile;
    return DecodeJpeg(reply.body);
  }

  // Checks a thumbnail fitted into 160 x 120 whose top is `top` and whose bottom is `bottom`.
  static void ExpectThumbnail(const Picture& picture, std::uint32_t top, std::uint32_t bottom) {
    ASSERT_GT(picture.width, 0u);
    EXPECT_LE(picture.width, 160u);
    EXPECT_LE(picture.height, 120u);
    EXPECT_TRUE(picture.width == 160 || picture.height == 120) << picture.width << "x" << picture.height;
    EXPECT_TRUE(NearColour(picture.At(picture.width / 2, picture.height / 4), top))
        << std::hex << picture.At(picture.width / 2, picture.height / 4);
    EXPECT_TRUE(NearColour(picture.At(picture.width / 2, picture.height * 3 / 4), bottom))
        << std::hex << picture.At(picture.width / 2, picture.height * 3 / 4);
  }

  TempDir folder_;
};

TEST_F(MainRoadTest, LocalDocumentsArePublishedOnceAndServedFromTheCacheWithTheirThumbnails) {
  struct Document {
    std::optional<std::string> path;
    std::uint32_t top, bottom;
  };
  const std::vector<Document> documents = {{MakeTga(Path("docs/plan.tga")), kRed, kBlue},
                                           {MakeSlide(Path("docs/site.sld")), kRed, kRed},
                                           {MakePdf(Path("docs/sheet.pdf"), 2), kBlue, kRed}};
  const auto server = Start("");
  HttpClient client;

  int runs = 0;
  for (const Document& document : documents) {
    ASSERT_TRUE(document.path) << "a fixture could not be made (ImageMagick, mutool)";
    SCOPED_TRACE(*document.path);
    const HttpReply page = RequestPage(client, *server, *document.path, 0, 0);
    ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
    ExpectPageFile(page.body, pagefile::kMagicPage, 1, true);
    EXPECT_EQ(WorkerStarts(*server), ++runs);

    // Served from the cache: the same file, and no run of the cache processor.
    EXPECT_EQ(RequestPage(client, *server, *document.path, 0, 0).body, page.body);
    EXPECT_EQ(WorkerStarts(*server), runs);

    const std::string pageFile = server->cache() + "/" + FileCacheId(*document.path) + "/1_1.kwc";
    EXPECT_EQ(ReadFile(pageFile, 64 << 20).value_or(""), page.body);
    ExpectThumbnail(Thumbnail(client, *server, pageFile), document.top, document.bottom);
  }

  // A PDF's page count is known once it is open: its run made the page asked for alone, and the
  // next page is made by a run of its own, without a thumbnail.
  const std::string pdfFolder = server->cache() + "/" + FileCacheId(*documents.back().path);
  EXPECT_FALSE(FileExists(pdfFolder + "/1_2.kwc"));
  const HttpReply second = RequestPage(client, *server, *documents.back().path, 0, 1);
  ASSERT_TRUE(IsPageFileReply(second)) << second.body.substr(0, 400) << server->ErrorLog();
  ExpectPageFile(second.body, pagefile::kMagicPage, 1, false);
  EXPECT_EQ(WorkerStarts(*server), ++runs);

  // A page past the end gets the transmission error page, and the log says which page of how many.
  const HttpReply missing = RequestPage(client, *server, *documents.back().path, 0, 4);
  EXPECT_TRUE(IsErrorPage(missing, "Can&#39;t Transmit : " + pdfFolder + "/1_5.kwc")) << missing.body;
  EXPECT_NE(server->ErrorLog().find("\tkwpageworker: Publish: page 5 of 2 does not exist\n"), std::string::npos)
      << server->ErrorLog();
}

TEST_F(MainRoadTest, UploadedDocumentsArePublishedUnderTheirUploadName) {
  const std::optional<std::string> tga = MakeTga(Path("docs/source.tga"));
  ASSERT_TRUE(tga) << "ImageMagick is needed";
  const auto server = Start("[UPLOAD]\nfolder=%UPLOAD%\n");
  HttpClient client;

  const HttpReply created = FormRequest(client, *server, "Command=CreateUploadFile&FileName=Site%20Plan.tga");
  ASSERT_TRUE(created.body.starts_with("201,")) << created.body;
  const std::string uploaded = created.body.substr(4);
  const HttpReply added = FormRequest(client, *server,
                                      "Command=AddUploadData&UploadFileName=" + FormValue(uploaded) +
                                          "&FileData=" + EncodeBase64(ReadFile(*tga, 1 << 20).value_or("")));
  ASSERT_EQ(added.body, "100");

  const HttpReply page = RequestPage(client, *server, uploaded, 0, 0, "Site Plan.tga");
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400);
  ExpectPageFile(page.body, pagefile::kMagicPage, 1, true);
  EXPECT_TRUE(FileExists(server->cache() + "/Site Plan/1.tga"));
  ExpectThumbnail(Thumbnail(client, *server, server->cache() + "/Site Plan/1_1.kwc"), kRed, kBlue);
}

TEST_F(MainRoadTest, DocumentsBehindUrlsArePublishedAndAMissingOneFailsCleanly) {
  const std::optional<std::string> document = MakePdf(Path("docs/plan.pdf"), 1);
  ASSERT_TRUE(document) << "the fixture could not be made (mutool)";
  const std::string name = "/docs/plan.pdf";
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  const std::string bytes = ReadFile(*document, 1 << 20).value_or("");
  web.On(name, [&](HttpExchange& x) { x.Reply(200, bytes, "application/octet-stream"); });
  const auto server = Start("");
  HttpClient client;

  const HttpReply page = RequestPage(client, *server, web.Url(name), 0, 0);
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
  ExpectPageFile(page.body, pagefile::kMagicPage, 1, true);

  const std::string missing = web.Url("/docs/missing.pdf");
  const HttpReply failed = RequestPage(client, *server, missing, 0, 0);
  EXPECT_TRUE(IsErrorPage(failed, "SendRequest Error: HTTP status code 404")) << failed.body;
  EXPECT_FALSE(DirectoryExists(server->cache() + "/" + ChecksumCacheId(missing)));
  EXPECT_EQ(WorkerStarts(*server), 1);
}

// Under the first settings (CORS white listing on) the page of a URL goes to a program that names
// no origin, without CORS lines, and to the admitted origin with them; a foreign origin, a page
// that rebound its host name to the server and a cross-site fetch are refused (403) before the
// document is fetched.
TEST_F(MainRoadTest, APageOfAUrlIsAnsweredToProgramsAndAdmittedOriginsOnly) {
  const std::optional<std::string> document = MakePdf(Path("docs/plan.pdf"), 1);
  ASSERT_TRUE(document) << "the fixture could not be made (mutool)";
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  const std::string bytes = ReadFile(*document, 1 << 20).value_or("");
  std::atomic<int> fetches{0};
  web.On("/docs/plan.pdf", [&](HttpExchange& x) {
    ++fetches;
    x.Reply(200, bytes, "application/pdf");
  });
  const auto server = Start(GateServer::FirstSettings() + "[WHITELISTURL]\nweb=" + web.Url("/docs/") + "\n");
  HttpClient client;
  const std::string body = "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(web.Url("/docs/plan.pdf"));
  const auto page = [&](const std::vector<std::string>& headers) {
    return client.Send("POST", server->Url("/kwhttpgate?FormRequest"), body, headers);
  };

  const HttpReply program = page({});
  ASSERT_TRUE(IsPageFileReply(program)) << program.body.substr(0, 400) << server->ErrorLog();
  ExpectPageFile(program.body, pagefile::kMagicPage, 1, true);
  EXPECT_EQ(HeaderValue(program.headers, "Access-Control-Allow-Origin"), "");

  const HttpReply admitted = page({"Origin: http://127.0.0.1:8080"});
  ASSERT_TRUE(IsPageFileReply(admitted)) << admitted.body.substr(0, 400);
  EXPECT_EQ(HeaderValue(admitted.headers, "Access-Control-Allow-Origin"), "http://127.0.0.1:8080");
  EXPECT_EQ(admitted.body, program.body);

  const std::string port = std::to_string(server->port());
  const int fetched = fetches.load();
  for (const std::vector<std::string>& foreign : {std::vector<std::string>{"Origin: https://evil.example"},
                                                  std::vector<std::string>{"Host: rebound.example:" + port},
                                                  std::vector<std::string>{"Sec-Fetch-Site: cross-site"}}) {
    const HttpReply refused = page(foreign);
    EXPECT_EQ(refused.status, 403) << foreign[0];
    EXPECT_EQ(refused.body.find("KWCONTENT"), std::string::npos) << foreign[0];
  }
  EXPECT_EQ(fetches.load(), fetched);
}

TEST_F(MainRoadTest, DocumentsOnSharesAreReadUnderTheConfiguredAccount) {
  PrivateSmbServer smb;
  if (std::string why = smb.Start(); !why.empty()) GTEST_SKIP() << "no private Samba server: " << why;
  const std::optional<std::string> document = MakePdf(Path("docs/site.pdf"), 1);
  ASSERT_TRUE(document) << "the fixture could not be made (mutool)";
  const std::string name = "plans/site.pdf";
  smb.AddFile(name, ReadFile(*document, 1 << 20).value_or(""));
  const std::string sharePath = smb.SharePath(name);
  const auto settings = [&](std::string password) {
    ScramblePassword(password, kDefaultPasswordScrambleStart);
    return "[Document Server]\nUser=" + smb.Account().user + "\nPassword=" + password + "\n";
  };
  HttpClient client;
  {
    const auto server = Start(settings(smb.Account().password));
    const HttpReply page = RequestPage(client, *server, sharePath, 0, 0);
    ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400) << server->ErrorLog();
    ExpectPageFile(page.body, pagefile::kMagicPage, 1, true);
    EXPECT_EQ(server->ErrorLog().find(smb.Account().password), std::string::npos);
  }
  const auto refused = Start(settings("not the password"));
  const HttpReply failed = RequestPage(client, *refused, sharePath, 0, 0);
  EXPECT_TRUE(IsErrorPage(failed, "Can&#39;t Copy File " + sharePath)) << failed.body;
  EXPECT_EQ(WorkerStarts(*refused), 0);
}

TEST_F(MainRoadTest, OfficeDocumentsBecomePdfsBeforeTheyArePublished) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  WriteDocx(Path("docs/report.docx"), "Alpha report");
  WriteXlsx(Path("docs/sheet.xlsx"), "Gamma sheet");
  WriteOdp(Path("docs/slides.odp"), "Delta slides");
  const auto server = Start("", true);

  // Two conversions at once, then a third.
  const auto request = [&](const std::string& name) {
    HttpClient client;
    return RequestPage(client, *server, Path("docs/" + name), 0, 0);
  };
  auto report = std::async(std::launch::async, request, "report.docx");
  auto sheet = std::async(std::launch::async, request, "sheet.xlsx");
  std::map<std::string, HttpReply> replies = {{"report.docx", report.get()}, {"sheet.xlsx", sheet.get()}};
  replies["slides.odp"] = request("slides.odp");

  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    const std::string id = FileCacheId(Path("docs/" + name));
    const std::string pdf = server->cache() + "/" + id + "/" + id + name.substr(name.rfind('.')) + ".pdf";
    EXPECT_EQ(ReadFile(pdf, 1 << 24).value_or("").substr(0, 5), "%PDF-");
    ASSERT_TRUE(IsPageFileReply(reply)) << reply.body.substr(0, 400);
    ExpectPageFile(reply.body, pagefile::kMagicPage, 1, true);
  }
  EXPECT_EQ(server->ErrorLog().find("LibreOffice conversion failed"), std::string::npos) << server->ErrorLog();
}

// The roads that convert, compare, recognise and save a document convert an office document as
// the page road does, from the document's copy in the cache: one conversion, which every road after
// it (the page road too) uses, and nothing written beside the user's document.
TEST_F(MainRoadTest, OfficeDocumentsAreConvertedOnEveryRoadThatOpensThem) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  if (!kw::testing::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  const std::string docx = Path("docs/report.docx");
  WriteDocx(docx, "Alpha report");
  GateServer::Options options{""};
  options.pageWorker = GateServer::BuiltPageWorker();
  options.registerModules = true;
  options.officeConverter = true;
  // One OCR thread: Tesseract's threads crawl on a loaded machine.
  options.env = {"TMPDIR=" + Path("tmp"), "OMP_THREAD_LIMIT=1"};
  const GateServer server(options);
  HttpClient client;
  const auto text = [&](const std::string& pdf) {
    EXPECT_EQ(kw::testing::RunTool({"pdftotext", pdf, Path("tmp/text.txt")}), "") << pdf;
    return ReadFile(Path("tmp/text.txt"), 1 << 20).value_or("");
  };

  const HttpReply converted =
      FormRequest(client, server, "Command=FileConvert&FileName=" + FormValue(docx) + "&Format=Acrobat%20PDF&UPI=0");
  ASSERT_TRUE(IsFileReplyOf(converted, "application/pdf")) << converted.body.substr(0, 400) << server.ErrorLog();
  EXPECT_TRUE(converted.body.starts_with("%PDF-"));
  // The conversion lies in the document's place, where the page road keeps it.
  const std::string id = FileCacheId(docx);
  const std::string place = server.cache() + "/" + id + "/";
  const std::string placed = place + id + ".docx.pdf";
  struct stat made {};
  ASSERT_EQ(::stat(placed.c_str(), &made), 0) << server.ErrorLog();

  const HttpReply png = FormRequest(
      client, server,
      "Command=RasterConvert&FileName=" + FormValue(docx) + "&Format=PNG&Width=170&Height=220&BitsPerPixel=24&UPI=20");
  ASSERT_TRUE(IsFileReplyOf(png, "image/png")) << png.body.substr(0, 400) << server.ErrorLog();
  EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

  const HttpReply compared = client.Get(server.Url("/kwhttpgate?ComparePDF&" + FormValue(docx) + "&" + FormValue(docx)),
                                        {server.AdminAuthorization()});
  ASSERT_TRUE(compared.body.starts_with("/cache/")) << compared.body.substr(0, 400) << server.ErrorLog();
  EXPECT_EQ(ReadFile(server.cache() + compared.body.substr(6), 1 << 24).value_or("").substr(0, 5), "%PDF-");

  ASSERT_EQ(::mkdir((server.cache() + "/m").c_str(), 0700), 0);
  const HttpReply recognised = client.Send("POST", server.Url("/kwhttpgate?CommandJSON"),
                                           R"([{"Command":"OCR","File":")" + docx + R"(","DestFolder":")" +
                                               server.cache() + R"(/m/","OutputName":"searchable.pdf"}])");
  ASSERT_EQ(recognised.body, "searchable.pdf") << server.ErrorLog();
  EXPECT_NE(text(server.cache() + "/m/searchable.pdf").find("Alpha"), std::string::npos);

  // The web client's save of the cache's copy uses its PDF, written with the markups beside it.
  const HttpReply saved =
      client.Send("POST", server.Url("/kwhttpgate?WebClientSaveAs&" + FormValue(place) + "&" + id + ".docx"), kMarkups,
                  {"Origin: http://x"});
  EXPECT_NE(saved.body.find("<File>" + id + ".docx.export.pdf</File>"), std::string::npos)
      << saved.body << server.ErrorLog();
  EXPECT_NE(text(place + id + ".docx.export.pdf").find("Alpha"), std::string::npos);

  // The page road finds the conversion made.
  const HttpReply page = RequestPage(client, server, docx, 0, 0);
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 400);

  struct stat after {};
  ASSERT_EQ(::stat(placed.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, made.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, made.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, made.st_mtim.tv_nsec);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(Path("docs"))) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"report.docx"});
  EXPECT_EQ(server.ErrorLog().find("LibreOffice conversion failed"), std::string::npos) << server.ErrorLog();
}

TEST_F(MainRoadTest, WholeDocumentsAreStreamedAndFileCacheFillsTheCache) {
  const std::optional<std::string> tga = MakeTga(Path("docs/plan.tga"));
  ASSERT_TRUE(tga) << "ImageMagick is needed";
  HttpClient client;
  {
    const auto server = Start("");
    const HttpReply whole = client.Get(server->Url("/kwhttpgate?FileStream&x&" + FormValue(*tga)));
    ASSERT_TRUE(IsPageFileReply(whole)) << whole.body.substr(0, 400) << server->ErrorLog();
    ExpectPageFile(whole.body, pagefile::kMagicDocument, 1, true);
    EXPECT_TRUE(ReadFile(server->cache() + "/" + ChecksumCacheId(*tga) + ".kwc", 64 << 20).value_or("") == whole.body);

    const HttpReply source = FormRequest(client, *server, "Command=FileStreamDocument&FileName=" + FormValue(*tga));
    ASSERT_TRUE(IsPageFileReply(source));
    EXPECT_TRUE(source.body == ReadFile(*tga, 1 << 20).value_or(""));
  }
  // FileCache in page mode: the whole document as the page file 0_0.kwc of its cache id.
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  const std::string bytes = ReadFile(*tga, 1 << 20).value_or("");
  web.On("/plan.tga", [&](HttpExchange& x) { x.Reply(200, bytes, "image/x-tga"); });
  const auto pageMode = Start("[STREAMING]\nPageMode=1\n");
  const HttpReply cached =
      client.Get(pageMode->Url("/kwhttpgate?FileCache&" + FormValue(web.Url("/plan.tga")) + "&Plan7"));
  EXPECT_EQ(cached.status, 200);
  EXPECT_EQ(cached.body, "");
  ExpectPageFile(ReadFile(pageMode->cache() + "/plan7/0_0.kwc", 64 << 20).value_or(""), pagefile::kMagicDocument, 1,
                 true);
}

// A run stopped at its time limit is answered with a page that says so, on every road that
// starts runs; one stopped for memory with the error page.
TEST_F(MainRoadTest, ConversionsThatOverrunTheirLimitsAreEndedAndAnsweredForWhatTheyAre) {
  const std::optional<std::string> tga = MakeTga(Path("docs/plan.tga"));
  ASSERT_TRUE(tga) << "ImageMagick is needed";
  const std::optional<std::string> pdf = MakePdf(Path("docs/sheets.pdf"), 3);
  ASSERT_TRUE(pdf) << "mutool is needed";
  HttpClient client;
  {
    const auto server = Start("[STREAMING]\nTimeOut=1\n");
    const std::pair<const char*, std::function<HttpReply()>> roads[] = {
        {"FileStreamPage", [&] { return RequestPage(client, *server, *tga, 0, 0); }},
        {"GetFile", [&] { return GetFileRequest(client, *server, *pdf); }},
        {"RasterConvert",
         [&] {
           return FormRequest(
               client, *server,
               "Command=RasterConvert&FileName=" + FormValue(*pdf) + "&Format=PNG&UPI=100&BitsPerPixel=24");
         }},
    };
    const std::string message = "The conversion took longer than its time limit and was stopped (1 ms)";
    for (const auto& [road, request] : roads) {
      SCOPED_TRACE(road);
      const int logged = CountOf(server->ErrorLog(), "\t" + message + "\n");
      const HttpReply reply = request();
      EXPECT_EQ(reply.status, 504);
      EXPECT_NE(reply.body.find(message), std::string::npos) << reply.body.substr(0, 400);
      // A browser page of any family's command can read why: the page carries the CORS line.
      EXPECT_EQ(HeaderValue(reply.headers, "Access-Control-Allow-Origin"), "*");
      EXPECT_EQ(CountOf(server->ErrorLog(), "\t" + message + "\n"), logged + 1) << server->ErrorLog();
    }
    EXPECT_NE(server->ErrorLog().find("\tProcess was terminated due to time out\n"), std::string::npos);
    EXPECT_FALSE(FileExists(server->cache() + "/" + FileCacheId(*tga) + "/1_1.kwc"));
  }
  {
    const auto server = Start("[STREAMING]\nMaxMemory=1\n");
    const HttpReply reply = RequestPage(client, *server, *tga, 0, 0);
    EXPECT_TRUE(IsErrorPage(reply, "Can&#39;t Transmit : ")) << reply.body.substr(0, 400);
    EXPECT_NE(server->ErrorLog().find("\tProcess was terminated due to memory usage\n"), std::string::npos)
        << server->ErrorLog();
    EXPECT_FALSE(FileExists(server->cache() + "/" + FileCacheId(*tga) + "/1_1.kwc"));
  }
}

TEST_F(MainRoadTest, AnOfficeConversionThatOverrunsLeavesNoLibreOfficeBehind) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  WriteDocx(Path("docs/report.docx"), "Alpha report");
  // Well below what LibreOffice needs to start and convert, long enough for it to be running.
  const auto server = Start("[STREAMING]\nTimeOut=600\n", true);
  HttpClient client;
  // The cache processor then fails on the source itself, or is stopped at the same time limit.
  const auto failed = [](const HttpReply& reply) {
    return IsErrorPage(reply, "Can&#39;t Transmit : ") ||
           (reply.status == 504 && reply.body.find("longer than its time limit") != std::string::npos);
  };
  const HttpReply reply = RequestPage(client, *server, Path("docs/report.docx"), 0, 0);
  EXPECT_TRUE(failed(reply)) << reply.body.substr(0, 400);
  EXPECT_EQ(CountOf(server->ErrorLog(), "\tLibreOffice conversion failed - "), 1) << server->ErrorLog();
  EXPECT_TRUE(ProcessesWith(Path("tmp")).empty());

  // The source stays in the cache; a later request tries the conversion again.
  EXPECT_TRUE(failed(RequestPage(client, *server, Path("docs/report.docx"), 0, 0)));
  EXPECT_EQ(CountOf(server->ErrorLog(), "\tLibreOffice conversion failed - "), 2);
}

// The pages of a PDF as pdfinfo counts them; 0 when it cannot tell.
int PdfinfoPages(const std::string& pdf) {
  const std::string report = pdf + ".info";
  EXPECT_EQ(kw::testing::RunTool({"pdfinfo", pdf}, report), "");
  const std::string text = ReadFile(report, 1 << 16).value_or("");
  const std::size_t at = text.find("\nPages:");
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 7);
}

// The pages a web publication (data.xml) describes: its document's page count, checked against
// its page elements.
int PublishedPages(const std::string& publication) {
  const std::size_t document = publication.find("<document ");
  if (document == std::string::npos) return -1;
  const std::string pages =
      Attribute(std::string_view(publication).substr(document, publication.find('>', document) - document), "pages");
  EXPECT_EQ(std::to_string(CountOf(publication, "<page ")), pages) << publication;
  return std::atoi(pages.c_str());
}

TEST_F(MainRoadTest, TheWebClientGetsAPublicationMadeOnceAndAgainWhenItAsks) {
  if (!kw::testing::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  const std::optional<std::string> pdf = MakePdf(Path("docs/sheets.pdf"), 3);
  ASSERT_TRUE(pdf) << "the fixture could not be made (mutool)";
  const auto server = Start("[UPLOAD]\nfolder=%UPLOAD%\n");
  HttpClient client;

  const HttpReply published = GetFileRequest(client, *server, *pdf);
  ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 400) << server->ErrorLog();
  EXPECT_EQ(PublishedPages(published.body), PdfinfoPages(*pdf));
  const std::string folder = server->cache() + "/" + FileCacheId(*pdf);
  EXPECT_TRUE(FileExists(folder + "/page_3.kw2b"));
  EXPECT_EQ(WorkerStarts(*server), 1);

  EXPECT_EQ(GetFileRequest(client, *server, *pdf).body, published.body);
  EXPECT_EQ(WorkerStarts(*server), 1);
  EXPECT_EQ(PublishedPages(GetFileRequest(client, *server, *pdf, {{"RefreshCache", "1"}}).body), 3);
  EXPECT_EQ(WorkerStarts(*server), 2);

  // A document that is not there: the placeholder is published in its place.
  const HttpReply placeholder = GetFileRequest(client, *server, Path("docs/gone.pdf"));
  ASSERT_TRUE(IsXmlReply(placeholder)) << placeholder.body.substr(0, 400) << server->ErrorLog();
  EXPECT_EQ(PublishedPages(placeholder.body), 1);
  // A Letter page, 612 x 792 points, measures whole units.
  EXPECT_NE(placeholder.body.find(" width=\"5100\" height=\"6600\" "), std::string::npos) << placeholder.body;
  EXPECT_EQ(PdfinfoPages(server->upload() + "/fileexisterror.pdf"), 1);
}

// A client publishes its own document under the cache id another document's viewers use: their
// requests still get their document, and the forger's its own.
TEST_F(MainRoadTest, AForgedCacheIdDoesNotChangeWhatAnHonestRequestGets) {
  const std::optional<std::string> honest = MakePdf(Path("docs/honest.pdf"), 1);
  const std::optional<std::string> forged = MakePdf(Path("docs/forged.pdf"), 3);
  ASSERT_TRUE(honest && forged) << "the fixtures could not be made (mutool)";
  const auto server = Start("");
  HttpClient client;
  const std::pair<std::string, std::string> id = {"CacheID", "plan-sheet"};

  const HttpReply first = GetFileRequest(client, *server, *honest, {id});
  ASSERT_TRUE(IsXmlReply(first)) << first.body.substr(0, 400) << server->ErrorLog();
  EXPECT_EQ(PublishedPages(first.body), 1);
  const HttpReply forgery = GetFileRequest(client, *server, *forged, {id});
  EXPECT_EQ(PublishedPages(forgery.body), 3);
  const HttpReply again = GetFileRequest(client, *server, *honest, {id});
  EXPECT_EQ(PublishedPages(again.body), 1) << again.body.substr(0, 400);
  EXPECT_EQ(again.body, first.body);
  // The record of the source is not served.
  EXPECT_EQ(client.Get(server->Url("/cache/plan-sheet/.source")).status, 404);
}

// Every road that takes a document and a cache id: a client that names another document's id
// (its file id, its whole-document checksum, or the id its viewers give) with a document of its
// own gets its own, and the honest request that follows gets what it got before.
TEST_F(MainRoadTest, AForgedCacheIdOnEachRoadLeavesTheHonestRequestItsOwnDocument) {
  const std::optional<std::string> honest = MakePdf(Path("docs/honest.pdf"), 1);
  const std::optional<std::string> forged =
      kw::test::MakePdf(Path("docs/forged.pdf"), std::vector<std::string>(3, "0 1 0 rg 0 0 612 792 re f\n"));
  ASSERT_TRUE(honest && forged) << "the fixtures could not be made (mutool)";
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  for (const std::string name : {"honest", "forged"}) {
    const std::string bytes = ReadFile(Path("docs/" + name + ".pdf"), 1 << 20).value_or("");
    web.On("/" + name + ".pdf", [bytes](HttpExchange& x) { x.Reply(200, bytes, "application/pdf"); });
  }
  const auto server = Start("");
  HttpClient client;
  const auto form = [&](const std::string& command, const std::string& reference) {
    return FormRequest(client, *server, "Command=" + command + "&FileName=" + FormValue(reference)).body;
  };
  // FileCache answers nothing: what it put in the cache tells, by its page count (the file names
  // the temporary copy of a URL, different every time): "sheet.kwc" or the second place of
  // another document beside it, "sheet~<digest>.kwc", the one whose record names the document.
  const auto fileCache = [&](const std::string& reference) {
    (void)client.Get(server->Url("/kwhttpgate?FileCache&" + FormValue(reference) + "&Sheet"));
    for (const auto& entry : std::filesystem::directory_iterator(server->cache())) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("sheet") || !name.ends_with(".kwc")) continue;
      const std::string record = ReadFile(server->cache() + "/." + name + ".source", 1 << 16).value_or("");
      if (record.find("\ndocument=" + reference + "\n") == std::string::npos) continue;
      const std::string file = ReadFile(entry.path().string(), 1 << 20).value_or("");
      return file.size() < pagefile::kHeaderSize ? std::string() : std::to_string(Le32(file, pagefile::kPageCountAt));
    }
    return std::string();
  };
  const std::string fileId = FileCacheId(*honest), checksumId = ChecksumCacheId(*honest);

  struct Road {
    std::string name;
    std::function<std::string(const std::string&)> answer;
    std::string honest, forged;
  };
  const std::vector<Road> roads = {
      {"FileStreamPage", [&](const std::string& r) { return RequestPage(client, *server, r, 0, 0).body; }, *honest,
       web.Url("/forged.pdf?cacheid=" + fileId)},
      {"FileStreamDocument", [&](const std::string& r) { return form("FileStreamDocument", r); }, *honest,
       web.Url("/forged.pdf?cacheid=" + fileId)},
      {"FileStream", [&](const std::string& r) { return form("FileStream", r); }, *honest,
       web.Url("/forged.pdf?cacheid=" + checksumId)},
      {"FileCache", fileCache, web.Url("/honest.pdf"), web.Url("/forged.pdf")},
  };
  const std::string markups = server->cache() + "/" + fileId + "/review.kwml";
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string first = road.answer(road.honest);
    ASSERT_FALSE(first.empty()) << server->ErrorLog();
    // The clients' markups of the document survive the forger's and the honest request's remaking.
    if (road.honest == *honest && !FileExists(markups)) {
      ASSERT_TRUE(WriteFileAtomically(markups, "<markups/>"));
    }
    const std::string forgery = road.answer(road.forged);
    EXPECT_FALSE(forgery.empty());
    EXPECT_NE(forgery, first);
    EXPECT_TRUE(road.answer(road.honest) == first);
  }
  EXPECT_TRUE(form("FileStreamDocument", *honest) == ReadFile(*honest, 1 << 20).value_or(""));
  EXPECT_EQ(ReadFile(markups, 100).value_or(""), "<markups/>");

  // The thumbnail of a document is its own: the forger's whole-document file took a place of its
  // own beside the document's.
  const std::string wholeFile = server->cache() + "/" + checksumId + ".kwc";
  const auto thumbnail = [&](const std::string& r) {
    return client.Get(server->Url("/kwhttpgate?GetThumbnail&" + FormValue(r) + "&x")).body;
  };
  const std::string honestThumbnail = thumbnail(*honest);
  ASSERT_FALSE(honestThumbnail.empty());
  ASSERT_NE(form("FileStream", web.Url("/forged.pdf?cacheid=" + checksumId)), "");
  EXPECT_EQ(thumbnail(wholeFile), honestThumbnail);
  EXPECT_EQ(thumbnail(*honest), honestThumbnail);

  // A conversion takes a whole-document file named by the cache id only when it was made from
  // the document: the one made from another is not the input.
  ASSERT_NE(form("FileStream", web.Url("/forged.pdf?cacheid=drawing")), "");
  const HttpReply converted = client.Get(server->Url(
      "/kwhttpgate?FileConvertAndStream&x&" + FormValue(web.Url("/honest.pdf?cacheid=drawing")) + "&Acrobat%20PDF&0"));
  ASSERT_TRUE(IsFileReplyOf(converted, "application/pdf")) << converted.body.substr(0, 400);
  ASSERT_TRUE(WriteFileAtomically(Path("tmp/converted.pdf"), converted.body));
  EXPECT_EQ(PdfinfoPages(Path("tmp/converted.pdf")), 1);
}

TEST_F(MainRoadTest, AProtectedPdfIsPublishedAndAnsweredOnlyWithItsPassword) {
  if (!kw::testing::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::optional<std::string> plain = MakePdf(Path("docs/plain.pdf"), 2);
  ASSERT_TRUE(plain) << "the fixture could not be made (mutool)";
  const std::string pdf = Path("docs/locked.pdf");
  ASSERT_EQ(kw::testing::RunTool({"qpdf", "--encrypt", "open sesame", "owner-secret", "256", "--", *plain, pdf}), "");
  const auto server = Start("");
  const std::string settings = ReadFile(server->home() + "/kwhttpgate.ini", 1 << 16).value_or("");
  HttpClient client;
  const std::string refusal = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error>Require Password</Error>";

  for (const char* password : {"", "wrong"}) {
    const HttpReply refused = GetFileRequest(client, *server, pdf, {{"Password", password}});
    EXPECT_TRUE(IsXmlReply(refused));
    EXPECT_EQ(refused.body, refusal);
  }
  EXPECT_EQ(WorkerStarts(*server), 0);
  const HttpReply published = GetFileRequest(client, *server, pdf, {{"Password", "open sesame"}});
  ASSERT_TRUE(IsXmlReply(published)) << published.body.substr(0, 400) << server->ErrorLog();
  EXPECT_EQ(PublishedPages(published.body), 2);
  EXPECT_EQ(WorkerStarts(*server), 1);
  // Published once, it is still answered only with the password.
  EXPECT_EQ(GetFileRequest(client, *server, pdf).body, refusal);
  EXPECT_EQ(GetFileRequest(client, *server, pdf, {{"Password", "open sesame"}}).body, published.body);

  // Its pages lie in a folder of a random name inside the document folder, which only the answer
  // names; the document folder itself, whose name anyone can work out, holds none of them.
  const std::string id = FileCacheId(pdf);
  const std::size_t named = published.body.find("<document cachefolder=\"" + id + "/p");
  ASSERT_NE(named, std::string::npos) << published.body.substr(0, 300);
  const std::string folder = published.body.substr(named + 23, id.size() + 34);
  EXPECT_EQ(folder.size(), id.size() + 34);
  EXPECT_TRUE(FileExists(server->cache() + "/" + folder + "/page_2.kw2b")) << folder;
  EXPECT_EQ(client.Get(server->Url("/cache/" + folder + "/page_1.kw2b")).status, 200);
  for (const std::string& guess :
       {"/cache/" + id + "/page_1.kw2b", "/cache/" + id + "/data.xml", "/cache/" + id + "/"}) {
    const HttpReply reply = client.Get(server->Url(guess));
    EXPECT_NE(reply.status, 200) << guess;
    EXPECT_EQ(reply.body.find(folder.substr(id.size() + 1)), std::string::npos) << guess;
  }

  // A client that publishes a protected PDF of its own under this document's id learns no folder
  // the document's pages are in, then or later.
  const std::string mine = Path("docs/mine.pdf");
  ASSERT_EQ(kw::testing::RunTool({"qpdf", "--encrypt", "mine", "mine", "256", "--", *plain, mine}), "");
  // Its publication takes a place of its own beside the document's, which stays as it was.
  const HttpReply forged = GetFileRequest(client, *server, mine, {{"Password", "mine"}, {"CacheID", id}});
  const std::size_t forgedAt = forged.body.find("<document cachefolder=\"" + id + "~");
  ASSERT_NE(forgedAt, std::string::npos) << forged.body.substr(0, 300);
  const std::string forgedFolder = forged.body.substr(forgedAt + 23, forged.body.find('"', forgedAt + 23) - forgedAt - 23);
  EXPECT_NE(forgedFolder.find("/p"), std::string::npos) << forgedFolder;
  EXPECT_EQ(client.Get(server->Url("/cache/" + folder + "/page_1.kw2b")).status, 200);
  const HttpReply again = GetFileRequest(client, *server, pdf, {{"Password", "open sesame"}});
  EXPECT_EQ(PublishedPages(again.body), 2);
  EXPECT_EQ(again.body.find(forgedFolder), std::string::npos) << again.body.substr(0, 300);

  EXPECT_EQ(ReadFile(server->home() + "/kwhttpgate.ini", 1 << 16).value_or(""), settings);
  EXPECT_EQ(server->ErrorLog().find("sesame"), std::string::npos);
}

}  // namespace
}  // namespace kw::test
