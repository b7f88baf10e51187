// The client-file commands that run the real cache processor and the engine, through the real
// server: ZIP archives made by python's zipfile listed and their entries converted, cross-reference
// lists, plot style tables made by python turned into JSON, exports and save-as of PDFs with their
// markups (checked by qpdf and pdfinfo), and print images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TestTools.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// Python: a ZIP archive argv[1] with the folder entry plans/, the file argv[2] as plans/two.pdf,
// a text entry, and an entry of 40 MB of zeros; times fixed.
constexpr char kMakeZip[] = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('plans/', (2024, 5, 6, 7, 8, 10)), b'')
    z.writestr(zipfile.ZipInfo('plans/two.pdf', (2024, 5, 6, 7, 8, 10)), open(sys.argv[2], 'rb').read(), zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('notes.txt', (2023, 12, 31, 23, 59, 58)), b'hello zip', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('zeros.pdf', (2024, 1, 1, 0, 0, 0)), bytes(40 << 20), zipfile.ZIP_DEFLATED)
for i in z.infolist():
    y, mo, d, h, mi, s = i.date_time
    print(i.filename); print(i.file_size); print(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2))
)";

// Python: a CTB file argv[1] with two styles.
constexpr char kMakeCtb[] = R"(import sys, zlib, struct
text = ('description="Office pens\naci_table_available=TRUE\nscale_factor=1.0\nplot_style{\n'
        ' 0{\n  name="Color_1\n  color=-1006632961\n  screen=100\n  linetype=31\n  lineweight=0\n }\n'
        ' 1{\n  name="Red walls\n  color=-1006698496\n  screen=50\n  linetype=2\n  lineweight=5\n }\n}\n'
        'custom_lineweight_table{\n 0=0.0\n 5=0.25\n}\n').encode()
data = zlib.compress(text)
header = b'PIAFILEVERSION_2.0,CTBVER1,compress\r\npmzlibcodec'
open(sys.argv[1], 'wb').write(header + struct.pack('<III', zlib.adler32(text), len(text), len(data)) + data)
)";

// Python: argv[1] parsed with json.loads; prints each style's index, name, colour and screening.
constexpr char kReadJson[] = R"(import sys, json
table = json.loads(open(sys.argv[1], encoding='utf-8').read())
print(table['description'])
for s in table['styles']:
    print(s['index'], s['name'], s['color'], s['screening'], s['linetype'], s['lineweight'])
)";

class ClientFileRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    for (const char* tool : {"mutool", "python3", "qpdf", "pdfinfo"}) {
      if (!kw::testing::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    auto folder = TempDir::Create(TempFolder(), "kwcfr");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    for (const char* sub : {"docs", "tmp"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
    GateServer::Options options{"[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTFOLDER]\ndocs=" + Path("docs") + "\n"};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    options.env = {"TMPDIR=" + Path("tmp")};
    server_ = std::make_unique<GateServer>(options);
    ASSERT_EQ(::mkdir(Cache("d").c_str(), 0700), 0);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }
  std::string Cache(const std::string& name) const { return server_->cache() + "/" + name; }

  // Writes a script and runs it with python3; its standard output.
  std::string Python(const std::string& script, const std::vector<std::string>& args) {
    EXPECT_TRUE(WriteFileAtomically(Path("script.py"), script));
    std::vector<std::string> argv = {"python3", Path("script.py")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(kw::testing::RunTool(argv, Path("out.txt")), "");
    return ReadFile(Path("out.txt"), 1 << 20).value_or("");
  }

  std::string TwoPagePdf(const std::string& path) {
    const std::optional<std::string> pdf = MakePdf(path, {Square(72, 576), Square(234, 324)});
    EXPECT_TRUE(pdf);
    return pdf.value_or("");
  }

  HttpReply Post(const std::string& command, const std::string& body) {
    return client_.Send("POST", server_->Url("/kwhttpgate?" + command), body, {"Origin: http://x"});
  }

  // What qpdf makes of a PDF in its QDF form, or empty when it fails its check.
  std::string CheckedPdf(const std::string& pdf) {
    EXPECT_EQ(kw::testing::RunTool({"qpdf", "--check", pdf}, Path("check.txt")), "") << pdf;
    EXPECT_EQ(kw::testing::RunTool({"qpdf", "--qdf", "--object-streams=disable", pdf, Path("qdf.pdf")}), "");
    return ReadFile(Path("qdf.pdf"), 1 << 24).value_or("");
  }

  int PageCount(const std::string& pdf) {
    EXPECT_EQ(kw::testing::RunTool({"pdfinfo", pdf}, Path("info.txt")), "");
    const std::string info = ReadFile(Path("info.txt"), 1 << 16).value_or("");
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  }

  TempDir folder_;
  std::unique_ptr<GateServer> server_;
  HttpClient client_;
};

TEST_F(ClientFileRoadTest, ZipArchivesAreListedAndTheirEntriesConverted) {
  const std::string pdf = TwoPagePdf(Path("two.pdf"));
  const std::string zip = Path("docs/plans.zip");
  const std::vector<std::string> listed = Lines(Python(kMakeZip, {zip, pdf}));
  ASSERT_EQ(listed.size(), 12u);
  std::string expected = "OK:4\n";
  for (const std::string& line : listed) expected += line + "\n";
  const HttpReply list = FormRequest(client_, *server_, "Command=FileListZIP&FileName=" + FormValue(zip));
  EXPECT_EQ(list.body, expected);

  // An entry named without regard to case, stored in a folder, comes back as its whole-document
  // page file; nothing of it stays in the cache.
  const HttpReply entry =
      FormRequest(client_, *server_, "Command=FileExtractStream&Archive=" + FormValue(zip) + "&FileName=PLANS/Two.PDF");
  ASSERT_TRUE(IsPageFileReply(entry)) << entry.status << entry.body.substr(0, 300) << server_->ErrorLog();
  EXPECT_TRUE(entry.body.starts_with("KWCONTENTSTREAM"));
  EXPECT_EQ(CountOf(entry.body, "<page "), 2) << entry.body.substr(48, 600);

  // An entry that inflates past the bound, a folder entry and a missing one answer the error.
  for (const std::string name : {"zeros.pdf", "plans/", "missing.pdf"}) {
    EXPECT_EQ(
        FormRequest(client_, *server_, "Command=FileExtractStream&Archive=" + FormValue(zip) + "&FileName=" + name)
            .body,
        "ERROR:0\n")
        << name;
  }
  std::size_t left = 0;
  for (const auto& file : std::filesystem::directory_iterator(server_->cache())) left += file.path().filename() != "d";
  EXPECT_EQ(left, 0u);

  // A file that is no ZIP archive, and an archive the white list does not admit.
  const std::string notZip = Path("docs/two.pdf");
  ASSERT_TRUE(CopyFile(pdf, notZip));
  // The reference comes back as plain text, never as a page of the server's origin.
  const HttpReply refused = FormRequest(client_, *server_, "Command=FileListZIP&FileName=" + FormValue(notZip));
  EXPECT_EQ(refused.body, "ERROR:0;" + notZip + "\n");
  EXPECT_EQ(HeaderValue(refused.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderValue(refused.headers, "X-Content-Type-Options"), "nosniff");
  ASSERT_TRUE(CopyFile(zip, Path("tmp/plans.zip")));
  EXPECT_TRUE(
      IsErrorPage(FormRequest(client_, *server_, "Command=FileListZIP&FileName=" + FormValue(Path("tmp/plans.zip"))),
                  "not whitelisted"));
}

TEST_F(ClientFileRoadTest, CrossReferenceListsAndPlotStyleTables) {
  const std::string pdf = TwoPagePdf(Path("docs/two.pdf"));
  EXPECT_EQ(FormRequest(client_, *server_, "Command=FileListXrefs&FileName=" + FormValue(pdf)).body, "OK:0\n");

  const std::string ctb = Path("pens.ctb");
  Python(kMakeCtb, {ctb});
  const HttpReply converted = Post("WebClientCTBConvert", ReadFile(ctb, 1 << 20).value_or(""));
  ASSERT_EQ(converted.status, 200) << server_->ErrorLog();
  EXPECT_EQ(HeaderValue(converted.headers, "Content-Type"), "application/json");
  ASSERT_TRUE(WriteFileAtomically(Path("pens.json"), converted.body));
  EXPECT_EQ(Python(kReadJson, {Path("pens.json")}),
            "Office pens\n0 Color_1 #FFFFFF 100 31 0\n1 Red walls #FF0000 50 2 5\n");

  // The same table as a file of the cache folder; files elsewhere and bytes that are no table
  // answer nothing. No temporary file stays behind.
  ASSERT_TRUE(CopyFile(ctb, Cache("d/pens.ctb")));
  EXPECT_EQ(Post("WebClientCTBConvertFile&" + FormValue(Cache("d/pens.ctb")), "").body, converted.body);
  EXPECT_EQ(Post("WebClientCTBConvertFile&" + FormValue(ctb), "").status, 501);
  EXPECT_EQ(Post("WebClientCTBConvert", "no table").status, 501);
  std::size_t left = 0;
  for (const auto& file : std::filesystem::directory_iterator(server_->cache())) left += file.path().filename() != "d";
  EXPECT_EQ(left, 0u);
}

TEST_F(ClientFileRoadTest, ExportsKeepTheMarkupsAsAnnotationsOrBurnThemIn) {
  const std::string folder = Cache("d/");
  TwoPagePdf(folder + "two.pdf");
  const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaveAs><File>";

  // Burnt in by default: no annotation in the result.
  const HttpReply burnt = Post("WebClientSaveAs&" + FormValue(folder) + "&two.pdf", kMarkups);
  EXPECT_EQ(burnt.body, start + "two.pdf.pdf</File></SaveAs>") << server_->ErrorLog();
  EXPECT_EQ(ReadFile(folder + "two.pdf.exportxml", 1 << 16).value_or(""), kMarkups);
  std::string qdf = CheckedPdf(folder + "two.pdf.pdf");
  EXPECT_EQ(qdf.find("/Annots"), std::string::npos);
  EXPECT_NE(qdf.find("(Markup)"), std::string::npos);
  EXPECT_EQ(PageCount(folder + "two.pdf.pdf"), 2);

  // Token 7 set keeps them as annotations.
  const HttpReply annotated = Post("WebClientSaveAs&" + FormValue(folder) + "&two.pdf&-&-&A4&1", kMarkups);
  EXPECT_EQ(annotated.body, start + "two.pdf.pdf</File></SaveAs>");
  qdf = CheckedPdf(folder + "two.pdf.pdf");
  EXPECT_NE(qdf.find("/Annots"), std::string::npos);
  EXPECT_NE(qdf.find("/Subtype /Square"), std::string::npos);

  // One page of the result, under a name with a blank, through the JSON command.
  const HttpReply json = Post("CommandJSON", "[{\"Command\":\"Export\",\"File\":\"" + folder +
                                                 "two.pdf\",\"Markup\":1,"
                                                 "\"OutputName\":\"my plan.pdf\",\"MarkupData\":\"" +
                                                 EncodeBase64(kMarkups) + "\"}]");
  EXPECT_EQ(json.body, start + "my%20plan.pdf</File></SaveAs>");
  EXPECT_NE(CheckedPdf(folder + "my plan.pdf").find("/Subtype /Square"), std::string::npos);
  const HttpReply page = Post("WebClientSavePageAs&" + FormValue(folder) + "&two.pdf&1&-&-&A4&1", kMarkups);
  EXPECT_EQ(page.body, start + "two.pdf.pdf</File></SaveAs>");
  EXPECT_EQ(PageCount(folder + "two.pdf.pdf"), 1);
  // A page the result does not have leaves the whole document.
  EXPECT_EQ(Post("WebClientSavePageAs&" + FormValue(folder) + "&two.pdf&7&-&-&A4&1", kMarkups).body, page.body);
  EXPECT_EQ(PageCount(folder + "two.pdf.pdf"), 2);

  // Documents outside the cache folder are not exported, and a run that writes nothing answers
  // nothing.
  ASSERT_TRUE(CopyFile(folder + "two.pdf", Path("docs/two.pdf")));
  EXPECT_EQ(Post("WebClientSaveAs&" + FormValue(Path("docs/")) + "&two.pdf", kMarkups).status, 501);
  EXPECT_FALSE(FileExists(Path("docs/two.pdf.exportxml")));
  ASSERT_TRUE(WriteFileAtomically(folder + "broken.pdf", "no pdf"));
  EXPECT_EQ(Post("WebClientSaveAs&" + FormValue(folder) + "&broken.pdf", kMarkups).status, 501);
  EXPECT_FALSE(FileExists(folder + "broken.pdf.pdf"));
}

TEST_F(ClientFileRoadTest, PrintImagesAreMadeBesideTheDocumentAt200Dpi) {
  const std::string folder = Cache("d/");
  TwoPagePdf(folder + "two.pdf");
  const HttpReply print =
      client_.Get(server_->Url("/kwhttpgate?WebClientPreparePrintImages&" + FormValue(folder + "two.pdf")));
  EXPECT_EQ(print.status, 200);
  // Letter pages at 200 dpi.
  for (const std::string name : {"print_1.png", "print_2.png"}) {
    const std::string png = ReadFile(folder + name, 1 << 24).value_or("");
    ASSERT_GT(png.size(), 24u) << name << server_->ErrorLog();
    const auto number = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(number(16), 1700u) << name;
    EXPECT_EQ(number(20), 2200u) << name;
  }
}

}  // namespace
}  // namespace kw::test
