// The web client's posted files through the real server: markups and files stored in the cache and
// echoed, uploads, signatures and initials, MarkupSave, the print commands with a stand-in print
// program (FakePrintJob.cpp), and the JSON commands that need no conversion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TestTools.h"
#include "Serravo/KwHttpGate/Conversions/JsonCommands.h"
#include "Serravo/KwHttpGate/Markups/PostedFiles.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// A path or name as a token of a posted command's text.
std::string Token(std::string_view text) { return PercentEncode(text, "/._-"); }

// The bytes of a PNG file of one pixel (its signature, then chunks the tests never read).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 25) + "pixel";

// Runs a real server against fake worker and print programs. Tests post commands over HTTP, then
// compare the reply with the files on disk and with the recorded arguments of the runs.
class PostedFilesTest : public FakeWorkerTest {
 protected:
  // The extra text follows the UPLOAD section, so it must open with a section header of its own or
  // its keys would fall into that section. The stamps folder must not exist yet: a test that calls
  // this twice has to remove it in between. The cache's m folder can only be made after the start,
  // because the server object tells where the cache is.
  std::unique_ptr<GateServer> StartServer(const std::string& extra = {}) {
    EXPECT_EQ(::mkdir(Path("stamps").c_str(), 0700), 0);
    auto server = Start("[STAMPS]\nfolder=" + Path("stamps") + "\n[UPLOAD]\nfolder=%UPLOAD%\n" + extra);
    EXPECT_EQ(::mkdir((server->cache() + "/m").c_str(), 0700), 0);
    return server;
  }

  // The command goes into the URL as it stands, so callers must percent-encode paths and names
  // themselves, mostly through Token.
  HttpReply Post(const GateServer& server, const std::string& command, const std::string& body) {
    return client_.Send("POST", server.Url("/kwhttpgate?" + command), body);
  }

  HttpClient client_;
};

// Only the status is looked at. Commands that refuse with a text of their own, such as uploads,
// need a comparison of the body instead.
bool IsNothingSent(const HttpReply& reply) { return reply.status == 501; }

TEST_F(PostedFilesTest, MarkupsAndFilesAreStoredInTheCacheAndEchoed) {
  const auto server = StartServer();
  const std::string folder = server->cache() + "/m/";
  // The lone line feed becomes CR LF while the existing CR LF is not doubled. The name comes
  // without an extension and the file gets .kwml.
  const HttpReply markup = Post(*server, "WebClientSaveMarkup&" + Token(folder) + "&note", "<a>\n<b/>\r\n</a>");
  EXPECT_EQ(markup.status, 200);
  EXPECT_EQ(HeaderValue(markup.headers, "Content-Type"), "text/xml");
  EXPECT_EQ(markup.body, "<a>\r\n<b/>\r\n</a>");
  EXPECT_EQ(ReadFile(folder + "note.kwml", 1 << 10).value_or(""), markup.body);

  // The length of 5 is given because the body holds a zero byte, which would otherwise end the
  // string. Unlike markups, files keep their line feeds.
  const HttpReply file = Post(*server, "WebClientSaveFile&" + Token(folder + "a.bin"), std::string("x\ny\0z", 5));
  EXPECT_EQ(file.body, std::string("x\ny\0z", 5));
  EXPECT_EQ(FileSize(folder + "a.bin").value_or(0), 5u);

  // Places outside the cache folder write nothing and send nothing.
  const std::string outside[] = {Path("docs/"), server->cache() + "/../", server->cache() + "2/", folder + "../../"};
  // The places are a plain sibling, the cache's parent reached from two depths, and a folder whose
  // name merely begins with the cache's. The last would pass a bare comparison of prefixes.
  for (const std::string& place : outside) {
    EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientSaveMarkup&" + Token(place) + "&evil", "x"))) << place;
    EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientSaveFile&" + Token(place + "evil.kwml"), "x"))) << place;
    EXPECT_TRUE(IsNothingSent(Post(*server, "MarkupSave&" + Token(place) + "&evil.kwml", "x"))) << place;
    // One check serves all three commands, because WebClientSaveMarkup adds .kwml to "evil" and
    // the other two name the file in full.
    EXPECT_FALSE(FileExists(place + "evil.kwml")) << place;
  }

  // MarkupSave stores the body as it came, and an empty body not at all.
  EXPECT_EQ(Post(*server, "MarkupSave&" + Token(folder) + "&saved.kwml", "a\nb").status, 200);
  // The line feed stays single here, in contrast to WebClientSaveMarkup.
  EXPECT_EQ(ReadFile(folder + "saved.kwml", 1 << 10).value_or(""), "a\nb");
  EXPECT_TRUE(IsNothingSent(Post(*server, "MarkupSave&" + Token(folder) + "&empty.kwml", "")));
  EXPECT_FALSE(FileExists(folder + "empty.kwml"));
}

TEST_F(PostedFilesTest, SignaturesAndInitialsArePutAndGotBackByBareNames) {
  const auto server = StartServer();
  const std::string dataUrl = "<![CDATA[data:image/png;base64," + EncodeBase64(kPng) + "]]>";
  // Both kinds use the same name, so each must have a folder of its own.
  for (const std::string kind : {"Signature", "Initial"}) {
    const HttpReply put = Post(*server, "WebClientPut" + kind + "&ann%20lee", dataUrl);
    EXPECT_EQ(put.body, "OK") << kind;
    const HttpReply got = Post(*server, "WebClientGet" + kind + "&ann%20lee", "");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(HeaderValue(got.headers, "Content-Type"), "image/png");
    EXPECT_EQ(got.body, kPng) << kind;
  }
  // The space shows that the name is decoded before it becomes a file name, and the content that
  // the data URL was stored as image bytes, not as text.
  EXPECT_EQ(ReadFile(Path("stamps/signatures/ann lee.png"), 1 << 10).value_or(""), kPng);
  EXPECT_EQ(ReadFile(Path("stamps/initials/ann lee.png"), 1 << 10).value_or(""), kPng);

  // A body without CDATA is stored as it came.
  EXPECT_EQ(Post(*server, "WebClientPutSignature&raw", kPng).body, "OK");
  EXPECT_EQ(Post(*server, "WebClientGetSignature&raw", "").body, kPng);

  // Names with a path in them, empty images and unknown names send nothing.
  for (const std::string name : {"..%2Fann", "a%2Fb", "a%5Cb", "c%3Aann", "..", ""}) {
    // The names are already percent-encoded, so these cases hold only if the check looks at the
    // decoded name: %2F is a slash, %5C a backslash and %3A a colon.
    EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientPutSignature&" + name, kPng))) << name;
    EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientGetSignature&" + name, ""))) << name;
  }
  // This is where "..%2Fann" would land if it were resolved from the signatures folder.
  EXPECT_FALSE(FileExists(Path("stamps/ann.png")));
  // The CDATA mark without any data gives no image, so nothing is stored and the Get that follows
  // finds nothing.
  EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientPutInitial&short", "[CDATA")));
  EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientGetInitial&short", "")));
  EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientGetInitial&never", "")));
}

// The base64 may be broken over lines: "aGVs" and "bG8=" give "hel" and "lo". Text before and
// after the CDATA section is ignored, and a body without the mark comes back unchanged. A mark
// with no data after it gives no value at all, which callers can tell from an empty image.
TEST(SignatureImageTest, CdataBodiesAreDecodedWithinTheirBounds) {
  EXPECT_EQ(SignatureImage("<![CDATA[data:image/png;base64,aGVs\nbG8=]]>"), "hello");
  EXPECT_EQ(SignatureImage("junk <![CDATA[data:image/png;base64,aGk=]]> tail"), "hi");
  EXPECT_EQ(SignatureImage("plain"), "plain");
  EXPECT_EQ(SignatureImage("[CDATA"), std::nullopt);
}

TEST_F(PostedFilesTest, UploadsLandInTheUploadFolderUnderBareNames) {
  const auto server = StartServer();
  // The 70007 bytes include a zero and a 0xFF near the start, so a body treated as text or cut at
  // a zero would differ from the stored file.
  const std::string bytes = std::string("PK\3\4\0\x01\xff", 7) + std::string(70000, 'u');
  const HttpReply ok = Post(*server, "WebClientFileUpload&x&plan%20A.dwg", bytes);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(HeaderValue(ok.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(ReadFile(server->upload() + "/plan A.dwg", 1 << 20).value_or(""), bytes);

  // A refused upload answers a text, not the 501 of the other commands. The text is compared
  // letter by letter, so its spelling here must match the server's.
  for (const std::string name : {"..%2Fx.dwg", "..%5Cx.dwg", "%2Fetc%2Fx", "a%2F..%2F..%2Fx", ""}) {
    EXPECT_EQ(Post(*server, "WebClientFileUpload&x&" + name, "evil").body, "Uknown error") << name;
  }
  EXPECT_FALSE(FileExists(server->home() + "/x.dwg"));
  // The existing file is read-only (0444). It gets a reply of its own and keeps its content; the
  // case of a writable file with the same name is not covered here.
  ASSERT_TRUE(WriteFileAtomically(server->upload() + "/locked.dwg", "old", 0444));
  EXPECT_EQ(Post(*server, "WebClientFileUpload&x&locked.dwg", "new").body, "File already exists");
  EXPECT_EQ(ReadFile(server->upload() + "/locked.dwg", 16).value_or(""), "old");
}

// Prepare stores the settings and hands out a reference, and Create uses that reference to name
// the markups, the settings and the PDF of one job. The two must therefore run in this order with
// the same folder.
TEST_F(PostedFilesTest, PrintJobsRunThePrintProgramAndAnswerThePdfItMade) {
  const auto server = StartServer("[PRINT]\nProgram=" + std::string(KW_FAKE_PRINT_JOB) + "\n");
  const std::string folder = server->cache() + "/m/";
  const HttpReply prepared = Post(*server, "PDFPrintPrepare&" + Token(folder) + "&plan.pdf", "{\"copies\":1}");
  ASSERT_EQ(prepared.status, 200) << server->ErrorLog();
  const std::string start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reference>";
  ASSERT_TRUE(prepared.body.starts_with(start) && prepared.body.ends_with("</reference>")) << prepared.body;
  // A reference has 36 characters: 32 hexadecimal digits and 4 hyphens. It is cut out by length,
  // right after the opening tag.
  const std::string reference = prepared.body.substr(start.size(), 36);
  EXPECT_TRUE(IsPrintReference(reference)) << reference;
  EXPECT_EQ(ReadFile(folder + reference + ".json", 1 << 10).value_or(""), "{\"copies\":1}");

  const std::string create = "PDFPrintCreate&" + Token(folder) + "&plan.pdf&" + reference;
  const HttpReply created = Post(*server, create + "&Letter", "<markups/>");
  EXPECT_EQ(created.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PDF>" + reference + ".pdf</PDF>");
  EXPECT_EQ(ReadFile(folder + reference + ".exportxml", 1 << 10).value_or(""), "<markups/>");
  // The fake print program writes the arguments it received, one per line, into the file that
  // should be the PDF. Reading that file back shows how the server called it.
  const std::vector<std::string> lines = Lines(ReadFile(folder + reference + ".pdf", 1 << 20).value_or(""));
  // Must stop the test when it fails, since the lines are indexed below.
  ASSERT_GE(lines.size(), 9u);
  const std::vector<std::string> expected = {folder + "plan.pdf", folder + reference + ".pdf", "Letter",
                                             folder + reference + ".exportxml", folder + reference + ".json"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7), expected);
  // The program got a private copy of the settings, gone after the run.
  EXPECT_NE(lines[1], server->home() + "/kwhttpgate.ini");
  // The fake program copies the configuration it read after a "--" line, so this shows that the
  // private copy held the server's sections while the program ran.
  EXPECT_NE(ReadFile(folder + reference + ".pdf", 1 << 20).value_or("").find("--\n[STAMPS]"), std::string::npos);
  EXPECT_FALSE(FileExists(lines[1]));

  // A program that makes no PDF, a reference that is none and a document outside the cache
  // answer nothing.
  EXPECT_TRUE(IsNothingSent(Post(*server, create + "&none", "<markups/>")));
  // The successful run above left a PDF under this very name. It has to be gone, or a failed run
  // would answer the old one.
  EXPECT_FALSE(FileExists(folder + reference + ".pdf"));
  // The reference becomes part of file names, so one with a path in it must be refused before it
  // is used.
  EXPECT_TRUE(IsNothingSent(Post(*server, "PDFPrintCreate&" + Token(folder) + "&plan.pdf&..%2F..%2Fx&A4", "x")));
  EXPECT_TRUE(IsNothingSent(Post(*server, "PDFPrintPrepare&" + Token(Path("docs/")) + "&plan.pdf", "x")));
  EXPECT_TRUE(IsNothingSent(Post(*server, "PDFPrintCreate&" + Token(Path("docs/")) + "&plan.pdf&" + reference, "x")));
  // The refusal comes before the posted markups are written, so no trace is left in the foreign
  // folder.
  EXPECT_FALSE(FileExists(Path("docs/" + reference + ".exportxml")));
}

TEST_F(PostedFilesTest, AMissingOrOverrunningPrintProgramAnswersNothingAndIsLogged) {
  // No Prepare has issued this reference. Create goes by its form alone, so the request still gets
  // as far as starting the program.
  const std::string reference = "0A1B2C3D-0000-4000-8000-00000000000F";
  {
    // The block ends this server before the second one starts.
    const auto server = StartServer("[PRINT]\nProgram=" + Path("no-such-program") + "\n");
    const std::string folder = server->cache() + "/m/";
    EXPECT_TRUE(IsNothingSent(Post(*server, "PDFPrintCreate&" + Token(folder) + "&plan.pdf&" + reference, "x")));
    EXPECT_NE(server->ErrorLog().find("Cant't create process!"), std::string::npos) << server->ErrorLog();
    EXPECT_NE(server->ErrorLog().find(Path("no-such-program")), std::string::npos);
  }
  // StartServer expects to create this folder itself. Removing it works because no signature was
  // stored, as rmdir takes only empty folders.
  ASSERT_EQ(::rmdir(Path("stamps").c_str()), 0);
  // STREAMING TimeOut (milliseconds) ends a program that never finishes.
  const auto server =
      StartServer("[PRINT]\nProgram=" + std::string(KW_FAKE_PRINT_JOB) + "\n[STREAMING]\nTimeOut=200\n");
  const std::string folder = server->cache() + "/m/";
  // The last argument is the paper, and the fake program takes "sleep" there as an order to
  // outlast the 200 milliseconds.
  EXPECT_TRUE(
      IsNothingSent(Post(*server, "PDFPrintCreate&" + Token(folder) + "&plan.pdf&" + reference + "&sleep", "x")));
  EXPECT_NE(server->ErrorLog().find("Process was terminated due to time out"), std::string::npos) << server->ErrorLog();
}

TEST_F(PostedFilesTest, ImageSavesStoreThePictureAndAnswerThePdfTheRunMade) {
  const auto server = StartServer();
  const std::string folder = server->cache() + "/m/";
  // The stand-in cache processor turns a picture whose bytes begin with "page" into its output.
  const std::string body = "data:image/png;base64," + EncodeBase64("page one").insert(4, "\r\n");
  // The line break inserted after the fourth base64 character must be skipped in decoding, as the
  // stored picture shows.
  const HttpReply saved = Post(*server, "WebClientSaveImageAs&" + Token(folder) + "&sheet%201", body);
  // The reply carries the name percent-encoded, while the files on disk have the decoded space.
  EXPECT_EQ(saved.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaveAs><File>sheet%201.pdf</File></SaveAs>");
  EXPECT_EQ(HeaderValue(saved.headers, "Content-Type"), "text/xml");
  EXPECT_EQ(ReadFile(folder + "sheet 1.png", 1 << 10).value_or(""), "page one");
  // The fake worker writes "page of " and the input's path, so only the fixed 8 characters are
  // compared.
  EXPECT_EQ(ReadFile(folder + "sheet 1.pdf", 1 << 10).value_or("").substr(0, 8), "page of ");
  const std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args[1], "/mc");
  EXPECT_EQ(runs[0].ValueOf("/i"), folder + "sheet 1.png");
  EXPECT_EQ(runs[0].ValueOf("/format"), "Acrobat PDF");
  // The job gets the root of the cache here, not the m folder that the picture lies in.
  EXPECT_EQ(runs[0].ValueOf("/d"), server->cache());

  // A run that makes nothing answers nothing, and the PDF of an earlier run is not answered.
  const std::string nothing = "data:image/png;base64," + EncodeBase64("none");
  // The name is the same as before on purpose: sheet 1.pdf from the first run would be there to
  // answer if it were not dealt with.
  EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientSaveImageAs&" + Token(folder) + "&sheet%201", nothing)));
  EXPECT_TRUE(IsNothingSent(Post(*server, "WebClientSaveImageAs&" + Token(Path("docs/")) + "&sheet", body)));
  EXPECT_FALSE(FileExists(Path("docs/sheet.png")));
}

TEST_F(PostedFilesTest, ExportsChooseTheirJobByDocumentAnnotationsAndSigning) {
  const auto server = StartServer();
  const std::string folder = server->cache() + "/m/";
  for (const char* name : {"plan.dwg", "two.pdf"}) ASSERT_TRUE(WriteFileAtomically(folder + name, "page"));
  // The one run of the last request; its record is then removed.
  const auto onlyRun = [&] {
    const std::vector<WorkerRecord> runs = Runs();
    for (const auto& record : std::filesystem::directory_iterator(Path("records")))
      std::filesystem::remove(record.path());
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? WorkerRecord{} : runs[0];
  };
  // Ends inside the File value. Each case adds the document's name, closes the quote and appends
  // its own members.
  const std::string markups =
      "[{\"Command\":\"Export\",\"MarkupData\":\"" + EncodeBase64("<m/>") + "\",\"File\":\"" + folder;
  // The first two members make the request, the other four are what is expected of the run.
  struct Case {
    std::string command, body;
    std::string document, job, paper, sign;
  };
  // The job's name starts with /mtpdf for a drawing and /mpdf for a PDF. It ends in a when
  // annotations are asked for with 1, otherwise in b: "abc" counts as not asked. The paper reaches
  // drawings only, and is A4 when the request gives none.
  const Case cases[] = {
      {"WebClientSaveAs&" + Token(folder) + "&plan.dwg", "<m/>", "plan.dwg", "/mtpdfb", "A4", "(none)"},
      {"WebClientSaveAs&" + Token(folder) + "&plan.dwg&-&-&Letter&1", "<m/>", "plan.dwg", "/mtpdfa", "Letter",
       "(none)"},
      {"WebClientSaveAs&" + Token(folder) + "&plan.dwg&-&-&A3&abc", "<m/>", "plan.dwg", "/mtpdfb", "A3", "(none)"},
      {"WebClientSaveAs&" + Token(folder) + "&two.pdf&-&-&A3&1", "<m/>", "two.pdf", "/mpdfa", "(none)", "(none)"},
      {"WebClientSavePageAs&" + Token(folder) + "&two.pdf&0&-&-&A3", "<m/>", "two.pdf", "/mpdfb", "(none)", "(none)"},
      // Signing applies to PDFs only.
      {"CommandJSON", markups + "two.pdf\",\"Sign\":1,\"Reason\":\"ok\",\"Location\":\"here\"}]", "two.pdf", "/mpdfb",
       "(none)", "1"},
      {"CommandJSON", markups + "plan.dwg\",\"Sign\":1,\"Paper\":\"A2\",\"Markup\":1}]", "plan.dwg", "/mtpdfa", "A2",
       "(none)"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = Post(*server, c.command, c.body);
    EXPECT_EQ(reply.body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SaveAs><File>" + c.document + ".pdf</File></SaveAs>")
        << c.command << server->ErrorLog();
    // The web commands post the markups as the plain body and CommandJSON carries them in base64,
    // yet both must end in the same file.
    EXPECT_EQ(ReadFile(folder + c.document + ".exportxml", 1 << 10).value_or(""), "<m/>") << c.command;
    const WorkerRecord run = onlyRun();
    // The size is tested first because onlyRun may have returned an empty record.
    EXPECT_EQ(run.args.size() > 1 ? run.args[1] : "", c.job) << c.command;
    EXPECT_EQ(run.ValueOf("/redxml"), folder + c.document + ".exportxml");
    EXPECT_EQ(run.ValueOf("/format"), "Acrobat PDF");
    EXPECT_EQ(run.ValueOf("/paper"), c.paper) << c.command;
    // This argument goes with the paper: it is 0 when a paper is passed and absent otherwise.
    EXPECT_EQ(run.ValueOf("/upi"), c.paper == "(none)" ? "(none)" : "0") << c.command;
    EXPECT_EQ(run.ValueOf("/sign"), c.sign) << c.command;
    if (c.sign == "1") {
      EXPECT_EQ(run.ValueOf("/Reason") + " " + run.ValueOf("/Location"), "ok here");
    }
  }
}

TEST(JsonCommandValuesTest, ColoursCalibrationsAndPaths) {
  // Only the low byte is compared. It holds the first pair of digits, 0x10.
  EXPECT_EQ(JsonColour("#102030", 0, true) & 0xFF, 0x10u);
  // With true as the last argument a bare number is taken as the colour; the same text with false
  // gives the fallback, 255 below.
  EXPECT_EQ(JsonColour("200", 0, true), 200u);
  // Green sits in the second byte: 255 * 256 = 65280.
  EXPECT_EQ(JsonColour("rgb(0,255,0)", 255, false), 65280u);
  EXPECT_EQ(JsonColour("200", 255, false), 255u);
  // Four digits are no full colour, so the fallback 7 is returned.
  EXPECT_EQ(JsonColour("#1020", 7, false), 7u);

  // The scale is the ratio of the distances, 10 / 5 = 2. The offsets agree with 8 / 2 - 1 = 3 and
  // 4 / 2 - 1 = 1.
  const CompareGeometry scaled = CompareGeometryOf({8, 4, 10}, {1, 1, 5});
  EXPECT_EQ(scaled.scale, 2);
  EXPECT_EQ(scaled.xOffset, 3);
  EXPECT_EQ(scaled.yOffset, 1);
  EXPECT_EQ(CompareGeometryOf({8, 4, 10}, {1, 1, 10}).scale, 1);
  // A second distance of 0 would give no finite scale.
  EXPECT_EQ(CompareGeometryOf({8, 4, 10}, {1, 1, 0}).scale, 1);

  // After C++ unescaping the input has runs of four backslashes, and each four become one. The run
  // of two in the next case is left alone.
  EXPECT_EQ(ReducedBackslashes("C:\\\\\\\\docs\\\\\\\\a.pdf"), "C:\\docs\\a.pdf");
  EXPECT_EQ(ReducedBackslashes("a\\\\b"), "a\\\\b");
  EXPECT_EQ(ReducedBackslashes(std::string(9, '\\')), std::string(3, '\\'));  // 4 + 4 + 1

  // Covers an element with old text, a self-closing one and an empty pair. The empty display name
  // leaves its element as it was.
  const std::string config = "<c><CurrentUserName>old</CurrentUserName><DisplayName/><MarkupColor></MarkupColor></c>";
  EXPECT_EQ(
      FillUserConfiguration(config, "a&b<c>", "", "#FF0000"),
      "<c><CurrentUserName>a&amp;b&lt;c&gt;</CurrentUserName><DisplayName/><MarkupColor>#FF0000</MarkupColor></c>");
  // Elements that the configuration lacks are not added.
  EXPECT_EQ(FillUserConfiguration("<c/>", "ann", "Ann", "red"), "<c/>");
}

// A body's values are counted whatever they are: strings and members' names weigh as numbers do,
// so a body of strings or of many members is refused exactly where one of numbers is.
TEST(JsonCommandValuesTest, StringsAndNamesCountAsValues) {
  const auto list = [](std::string_view item, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += std::string(i ? "," : "") + std::string(item);
    return text + "]";
  };
  // The names k0, k1 and so on differ, so no member repeats another.
  const auto members = [](std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  constexpr std::size_t kLimit = 40;
  // The range lies on both sides of the limit. Strings and literals are compared with numbers at
  // each count, so the exact turning point is not fixed here.
  for (std::size_t count = 30; count <= 45; ++count) {
    SCOPED_TRACE(count);
    const bool numbers = JsonValuesWithin(list("0", count), kLimit);
    EXPECT_EQ(JsonValuesWithin(list("\"s\"", count), kLimit), numbers);
    EXPECT_EQ(JsonValuesWithin(list("true", count), kLimit), numbers);
    // Each member is its name and its value.
    if (count % 2 == 0) {
      EXPECT_EQ(JsonValuesWithin(members(count / 2), kLimit), numbers);
    }
  }
  // Without these two checks a function that gives one answer for everything would pass the loop.
  EXPECT_TRUE(JsonValuesWithin(list("0", 30), kLimit));
  EXPECT_FALSE(JsonValuesWithin(list("0", 45), kLimit));
  // The commands' own limit, for a body of names and strings alone.
  EXPECT_FALSE(JsonValuesWithin(list("\"s\"", kMaxJsonValues), kMaxJsonValues));
  EXPECT_FALSE(JsonValuesWithin(members(kMaxJsonValues / 2), kMaxJsonValues));
}

TEST_F(PostedFilesTest, JsonCommandsSaveAndGetMarkupsAndFillTheConfiguration) {
  const auto server = StartServer("[SYSTEM]\nLogAllFileRequests=0\n");
  // No slash at the end, unlike the other tests: the command has to join folder and name itself.
  const std::string folder = server->cache() + "/m";
  const auto json = [&](const std::string& body) { return Post(*server, "CommandJSON", body); };
  const std::string markups = "<markups version=\"1\"/>";
  const std::string save = "[{\"Command\":\"SaveMarkup\",\"DestFolder\":\"" + folder +
                           "\",\"OutputName\":\"note\",\"MarkupData\":\"" + EncodeBase64(markups) + "\"}]";
  const HttpReply saved = json(save);
  EXPECT_EQ(saved.body, "OK");
  EXPECT_EQ(ReadFile(folder + "/note.kwml", 1 << 10).value_or(""), markups);
  // Saved and fetched by the bare name; the .kwml is added both times.
  const HttpReply got = json("[{\"Command\":\"GetMarkup\",\"DestFolder\":\"" + folder + "\",\"OutputName\":\"note\"}]");
  EXPECT_EQ(HeaderValue(got.headers, "Content-Type"), "text/xml");
  EXPECT_EQ(got.body, markups);

  // Outside the cache folder nothing is written or read.
  ASSERT_TRUE(WriteFileAtomically(Path("docs/secret.kwml"), "secret"));
  EXPECT_TRUE(IsNothingSent(json("[{\"Command\":\"SaveMarkup\",\"DestFolder\":\"" + Path("docs") +
                                 "\",\"OutputName\":\"note\",\"MarkupData\":\"eA==\"}]")));
  EXPECT_FALSE(FileExists(Path("docs/note.kwml")));
  EXPECT_TRUE(IsNothingSent(
      json("[{\"Command\":\"GetMarkup\",\"DestFolder\":\"" + Path("docs") + "\",\"OutputName\":\"secret.kwml\"}]")));

  // The configuration with the user's values escaped, whichever order the members come in.
  ASSERT_TRUE(WriteFileAtomically(server->home() + "/defaultconfig.xml",
                                  "<?xml version=\"1.0\"?>\n<config><CurrentUserName>x</CurrentUserName>"
                                  "<DisplayName></DisplayName></config>\n"));
  const HttpReply config =
      json("[{\"Command\":\"GetConfig\",\"UserName\":\"ann & <bob>\",\"DisplayName\":\"A\\\"nn\"}]");
  EXPECT_NE(config.body.find("<CurrentUserName>ann &amp; &lt;bob&gt;</CurrentUserName>"), std::string::npos)
      << config.body;
  // Same values with the command last: the members must be gathered before the command is carried
  // out.
  EXPECT_EQ(json("[{\"DisplayName\":\"A\\\"nn\",\"UserName\":\"ann & <bob>\",\"Command\":\"GetConfig\"}]").body,
            config.body);
  if (testing::HaveTool("xmllint")) {
    ASSERT_TRUE(WriteFileAtomically(Path("config.xml"), config.body));
    // With --noout the tool prints nothing but errors, so an empty result means well-formed XML.
    // The check is left out where the tool is not installed.
    EXPECT_EQ(testing::RunTool({"xmllint", "--noout", Path("config.xml")}), "");
  }

  // Bodies that are no command array answer nothing and are logged as such; an unknown command is
  // logged as invalid content.
  // Deep nesting is parsed without recursion, so it cannot exhaust the request's stack, and a body
  // of more values than any command needs is not parsed into memory eight times its size.
  std::string manyValues = "[{\"Command\":\"GetConfig\"}";
  // With 200000 zeros the body is well past the 100000 values named in the log message.
  for (int i = 0; i < 200'000; ++i) manyValues += ",0";
  manyValues += "]";
  // In order: an object without an array, text after the array, an array without an object, an
  // unclosed array, an empty body, 500000 open brackets, and too many values.
  for (const std::string& body :
       {std::string("{\"Command\":\"GetConfig\"}"), std::string("[{\"Command\":\"GetConfig\"}] x"), std::string("[1]"),
        std::string("["), std::string(), std::string(500'000, '['), manyValues}) {
    EXPECT_TRUE(IsNothingSent(json(body))) << body.substr(0, 40);
  }
  // Must come before the unknown command below, which adds exactly this message to the same log.
  EXPECT_EQ(server->ErrorLog().find("CommandJSON Failed: Invalid JSON content"), std::string::npos);
  EXPECT_NE(server->ErrorLog().find("CommandJSON Failed: no JSON array with a command object"), std::string::npos);
  EXPECT_NE(server->ErrorLog().find("CommandJSON Failed: more than 100000 values"), std::string::npos);
  // Command names are case-sensitive: "Export" is known, "export" is not.
  EXPECT_TRUE(IsNothingSent(json("[{\"Command\":\"export\"}]")));
  EXPECT_NE(server->ErrorLog().find("CommandJSON Failed: Invalid JSON content"), std::string::npos);
}

TEST_F(PostedFilesTest, JsonCompareAndOcrRunTheirJobsAndAnswerWhatTheRunMade) {
  // Turns on the request log that the password check near the end reads.
  const auto server = StartServer("[SYSTEM]\nLogAllFileRequests=1\n");
  const std::string folder = server->cache() + "/m/";
  for (const char* name : {"back.pdf", "front.pdf", "scan.tif"})
    ASSERT_TRUE(WriteFileAtomically(folder + name, "page"));
  const auto json = [&](const std::string& body) { return Post(*server, "CommandJSON", body); };

  // The calibrations (distances 10 and 5) and the colours reach the compare job.
  const HttpReply compared =
      json("[{\"Command\":\"Compare\",\"BackURL\":\"" + folder + "back.pdf\",\"FrontURL\":\"" + folder +
           "front.pdf\",\"EqualColor\":\"#102030\",\"BackColor\":\"rgb(0,255,0)\",\"DestFolder\":\"" + folder +
           "\",\"OutputName\":\"diff.pdf\"},"
           "{\"offset\":{\"x\":8,\"y\":4},\"scaleinfo\":{\"scaledDistance\":10}},"
           "{\"offset\":{\"x\":1,\"y\":1},\"scaleinfo\":{\"scaledDistance\":5}}]");
  EXPECT_EQ(compared.body, "diff.pdf") << server->ErrorLog();
  std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args[1], "/cpdf");
  // The first colour arrives as 16, which is 0x10, and the green as 65280. No front colour was
  // sent, so 16711680 (255 * 65536) is a default.
  const std::pair<const char*, const char*> values[] = {{"/cec", "16"}, {"/cbc", "65280"}, {"/cfc", "16711680"},
                                                        {"/scx", "2"},  {"/scy", "2"},     {"/xoff", "3"},
                                                        {"/yoff", "1"}, {"/o", "diff.pdf"}};
  for (const auto& [name, value] : values) {
    const std::string given = runs[0].ValueOf(name);
    // A value may be given bare or below the folder, which lets the output's name match in either
    // form.
    EXPECT_TRUE(given == value || given == folder + value) << name << " " << given;
  }

  // OCR beside its document: the web path of the output, or the PDF itself.
  const std::string ocr =
      "[{\"Command\":\"OCR\",\"File\":\"" + folder + "scan.tif\",\"OutputName\":\"out.pdf\",\"DPI\":150";
  EXPECT_EQ(json(ocr + "}]").body, "/cache/m/out.pdf") << server->ErrorLog();
  runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The compare run's record is still there, and no order of the records is assumed.
  const WorkerRecord& run = runs[0].args[1] == "/runocr" ? runs[0] : runs[1];
  EXPECT_EQ(run.ValueOf("/o"), folder + "out.pdf");
  EXPECT_EQ(run.ValueOf("/rd"), "150");
  // The request does not set this value, so 24 comes from the server.
  EXPECT_EQ(run.ValueOf("/rb"), "24");
  const HttpReply pdf = json(ocr + ",\"ReturnData\":\"pdf\"}]");
  EXPECT_EQ(HeaderValue(pdf.headers, "Content-Type"), "application/pdf");
  // The whole reply is the fake worker's output, which names the scan as its input.
  EXPECT_EQ(pdf.body, "page of " + folder + "scan.tif");

  // A run that makes nothing answers nothing, not the output of the run before.
  ASSERT_TRUE(WriteFileAtomically(folder + "scan.tif", "none"));
  EXPECT_TRUE(IsNothingSent(json(ocr + ",\"ReturnData\":\"pdf\"}]")));
  EXPECT_TRUE(IsNothingSent(json(ocr + "}]")));

  // The logged start of a body (in the request log, kwhttpgate.log) leaves out a password, even
  // one that the cut ends inside.
  json("[{\"BackURL\":\"https:\\/\\/ann:" + std::string(60, 'p') + "@127.0.0.1:1/a.pdf\",\"Command\":\"none\"}]");
  const std::string requests = ReadFile(server->home() + "/kwhttpgate.log", 1 << 20).value_or("");
  EXPECT_NE(requests.find("CommandJSON : [{\"BackURL\":\"https:\\/\\/127.0.0.1:1/a.pdf"), std::string::npos) << requests;
  // Three letters are enough to catch a remainder of the password, in this log and in the error
  // log.
  EXPECT_EQ(requests.find("ppp"), std::string::npos);
  EXPECT_EQ(server->ErrorLog().find("ppp"), std::string::npos);

  // The web path is the output's place below the cache folder, whatever lies above that folder.
  ASSERT_EQ(::mkdir(Path("var-cache").c_str(), 0700), 0);
  const std::string cache = Path("var-cache/store");
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(cache + "/scan.tif", "page"));
  // Uses Start directly, because StartServer would try to create the stamps folder a second time.
  const auto other = Start("[CACHE]\nfolder=" + cache + "\n");
  EXPECT_EQ(Post(*other, "CommandJSON",
                 "[{\"Command\":\"OCR\",\"File\":\"" + cache + "/scan.tif\",\"OutputName\":\"o.pdf\"}]")
                .body,
            "/cache/o.pdf")
      << other->ErrorLog();
}

TEST_F(PostedFilesTest, OcrIntoAFolderOutsideTheCacheSendsNothingOfIt) {
  const auto server = StartServer();
  const std::string input = server->cache() + "/m/scan.tif";
  ASSERT_TRUE(WriteFileAtomically(input, "page"));
  // A file already lies where the output would go. Had the server read that path after a refused
  // or failed job, its content would show up in the reply.
  ASSERT_TRUE(WriteFileAtomically(Path("docs/out.pdf"), "private"));
  for (const std::string answer : {"pdf", "text"}) {
    const HttpReply reply = Post(*server, "CommandJSON",
                                 "[{\"Command\":\"OCR\",\"File\":\"" + input + "\",\"DestFolder\":\"" + Path("docs/") +
                                     "\",\"OutputName\":\"out.pdf\",\"ReturnData\":\"" + answer + "\"}]");
    EXPECT_TRUE(IsNothingSent(reply)) << answer;
    EXPECT_EQ(reply.body.find("private"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(Path("docs/out.pdf"), 16).value_or(""), "private");
  // The folder is checked before the job starts, so no worker ran for either form of answer.
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace kw::test
