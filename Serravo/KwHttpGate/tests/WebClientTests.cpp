// The web client's commands: WebClientPublish bodies read into requests, GetFile's ids, names,
// fetches and runs with the stand-in cache processor (FakePageWorker.cpp), the markup lists and
// the small commands, and the client's files (configuration, calibration values, welcome
// document, saved markups, uploads deleted), all through the real server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Common/Paths.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/KwHttpGate/tests/FakeWorkerTest.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw::test {
namespace {

// Pins down the web client's commands at two levels. The plain tests call the readers directly
// (bodies, colours, stored names, MIME types, calibration lines) and compare results with fixed
// tables. The fixture tests start a server, send it requests over HTTP and then look at the reply,
// the records the worker runs left, the error log and the files on disk. Run records add up over a
// test and come in no promised order, so a test counts them or searches them. A refusal is checked
// by its status or log line together with what must not have happened: no run, no folder, no file
// changed.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// 8-4-4-4-12 upper-case hexadecimal digits, of version 4 and the RFC 4122 variant.
bool IsGuidText(std::string_view text) {
  // The form is matched character by character: x stands for a hexadecimal digit, V for one of 8,
  // 9, A and B, and anything else, the hyphens and the 4 among them, for itself. The size is
  // compared first, so indexing the form with the text's positions stays in range.
  constexpr std::string_view kForm = "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if ((kForm[i] == 'x' && !hex) || (kForm[i] == 'V' && std::string_view("89AB").find(c) == std::string_view::npos) ||
        (kForm[i] != 'x' && kForm[i] != 'V' && c != kForm[i])) {
      return false;
    }
  }
  return true;
}

int CountOf(const std::string& text, std::string_view what) {
  int count = 0;
  // The search goes on one character after the last match, so overlapping matches count: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(WebClientRequestTest, BodiesAreReadIntoTheirFields) {
  // Element names are matched without regard to case, and the lower-case root is accepted. Command
  // comes twice and the later GetFile wins, while the two Markup_Info blocks add up. The URLs are
  // percent-encoded inside the XML, so "%2Fdocs%2Fsite%20plan.pdf" must come out as "/docs/site
  // plan.pdf".
  const std::string body =
      "<?xml version=\"1.0\"?><vistagate><Command>GetMarkup</Command><command>GetFile</command>"
      "<FileURL>%2Fdocs%2Fsite%20plan.pdf</FileURL><FrontURL>http%3A%2F%2Fh%2Fb.pdf</FrontURL>"
      "<cacheid>Abc</cacheid><Password>pw</Password><AutHeader>Bearer x</AutHeader><XREFURL>http://x/</XREFURL>"
      "<Mime>application/pdf</Mime><DisplayName>Plan.pdf</DisplayName><RefreshCache/>"
      "<Markup_Info><MARKUP_URL>a.xml</MARKUP_URL><Other>x</Other></Markup_Info>"
      "<MARKUP_INFO><markup_url>b.xml</markup_url></MARKUP_INFO><EqualColor>7</EqualColor>"
      "<BackColor>#00ff00</BackColor><ReturnData>TEXT/PDF</ReturnData><Unknown>1</Unknown></vistagate>";
  const PublishBody read = ReadPublishRequest(body, 300);
  ASSERT_TRUE(read.request) << read.failure;
  const PublishRequest& r = *read.request;
  EXPECT_EQ(r.command, "GetFile");
  EXPECT_EQ(r.document, "/docs/site plan.pdf");
  EXPECT_EQ(r.secondDocument, "http://h/b.pdf");
  EXPECT_EQ(r.cacheId, "Abc");
  EXPECT_EQ(r.password, "pw");
  EXPECT_EQ(r.authHeader, "Bearer x");
  EXPECT_EQ(r.xrefUrl, "http://x/");
  EXPECT_EQ(r.mime, "application/pdf");
  EXPECT_EQ(r.displayName, "Plan.pdf");
  // The empty RefreshCache element counts by being there; it needs no text to turn reuse off.
  EXPECT_FALSE(r.reuse);
  EXPECT_EQ(r.markupReferences, (std::vector<std::string>{"a.xml", "b.xml"}));
  // The body names no CompareDPI, so the 300 passed in by the caller stands.
  EXPECT_EQ(r.compareDpi, 300);
  EXPECT_EQ(r.equalColor, 7u);
  EXPECT_EQ(r.backColor, 0x00FF00u);
  // No FrontColor was sent, so this is the default. With red in the low byte, as the Colours test
  // shows, 0xFF0000 is blue.
  EXPECT_EQ(r.frontColor, 0xFF0000u);
  // TEXT/PDF is not taken for PDF; the next body, whose value is exactly PDF, does ask for a PDF
  // answer. That body also leaves its root element open and is still read, unlike the mismatched
  // end tag further down.
  EXPECT_FALSE(r.pdfAnswer);
  EXPECT_TRUE(ReadPublishRequest("<Vistagate><ReturnData>PDF</ReturnData><CompareDPI>96x</CompareDPI>", 300)
                  .request->pdfAnswer);
  // Reading a number stops at the first character that is no digit, so "96x" gives 96 and not the
  // default of 300.
  EXPECT_EQ(ReadPublishRequest("<Vistagate><CompareDPI>96x</CompareDPI>", 300).request->compareDpi, 96);

  // Another root is no request and no failure; a body the parser does not read, or a value
  // longer than its field, is a failure.
  const PublishBody other = ReadPublishRequest("<Vista><Command>GetGUID</Command></Vista>", 300);
  EXPECT_FALSE(other.request);
  EXPECT_EQ(other.failure, "");
  EXPECT_EQ(ReadPublishRequest("<Vistagate></Other>", 300).failure, "WebPublish Failed: Invalid XML content");
  EXPECT_EQ(ReadPublishRequest("", 300).failure, "WebPublish Failed: Invalid XML content");
  // 260 characters are one more than the field holds. The value is refused, not cut short, and the
  // message names the element.
  EXPECT_EQ(
      ReadPublishRequest("<Vistagate><Password>" + std::string(260, 'p') + "</Password></Vistagate>", 300).failure,
      "WebPublish Failed: Password is longer than 259 characters");
  // Widths of texts held as UTF-16 count characters, not bytes.
  std::string name;
  // Each é takes two bytes in UTF-8 but one UTF-16 unit, so the name is 518 bytes long and still
  // just fits the 259 characters.
  for (int i = 0; i < 259; ++i) name += "\xC3\xA9";
  EXPECT_TRUE(ReadPublishRequest("<Vistagate><DisplayName>" + name + "</DisplayName></Vistagate>", 300).request);
}

TEST(WebClientRequestTest, Colours) {
  // The value holds red in the low byte, green in the next and blue above: "#ff0000" is 255, green
  // is 255 * 256 = 65280 and blue is 255 * 65536 = 16711680. Text of an unknown shape (four
  // digits, two components, a colour's name) gives the caller's fallback, here 42. Text of a known
  // shape with a bad part, such as rgb(256,0,0) or #zz0000, gives 0 instead. The last two of eight
  // digits are dropped.
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"#ff0000", 255},
      {"#FF0000", 255},
      {"rgb(0, 255, 0)", 65280},
      {"rgba(0,0,255,0.5)", 16711680},
      {"RGB(1,2,3)", 0x030201},
      {"rgb(256,0,0)", 0},
      {"#ff00", 42},
      {"rgb(1,2)", 42},
      {"red", 42},
      {"#zz0000", 0},
      {"#0000ffaa", 0xFF0000},
  };
  for (const auto& [text, colour] : cases) EXPECT_EQ(ColourFromText(text, 42), colour) << text;
}

TEST(WebClientRequestTest, StoredNamesFollowTheIdTheClientAndTheMimeType) {
  const std::string url = "http://h/dir/plan.dwg?rev=2";
  struct Case {
    CacheId id;
    std::string reference;
    std::string displayName, mime, stored;
  };
  // A remote id keeps the URL's own file name without its query, and takes an extension from the
  // MIME type when the name has none. A given id names the file itself, unless the client sent a
  // display name; its extension comes from the MIME type before the URL. A file's id ignores the
  // display name. Names such as ".." or "a/b.pdf" would leave the document's folder, so the next
  // choice is used. A dot in a folder, as in /srv/v1.2/plan, starts no extension.
  const Case cases[] = {
      {{"kw_1_2", CacheIdKind::kRemote}, url, "", "", "plan.dwg"},
      {{"abc", CacheIdKind::kGiven}, url, "", "application/pdf", "abc.pdf"},
      {{"abc", CacheIdKind::kGiven}, url, "x.pdf", "application/pdf", "x.pdf"},
      {{"abc", CacheIdKind::kGiven}, url, "", "", "abc.dwg"},
      {{"abc", CacheIdKind::kGiven}, "/docs/readme", "", "", "abc"},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/dir/", "", "image/png", "kw_1_2"},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/dir/scan", "", "image/png", "scan.png"},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/dir/scan", "", "", "scan."},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/dir/plan.dwg", "..", "", "plan.dwg"},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/dir/plan.dwg", "a/b.pdf", "", "plan.dwg"},
      {{"kw_1_2", CacheIdKind::kRemote}, "http://h/..", "", "", "kw_1_2"},
      {{"a-1-2", CacheIdKind::kFile}, "//srv/share/v1.2/a.dwg", "x.pdf", "", "a-1-2.dwg"},
      {{"a-1-2", CacheIdKind::kFile}, "/srv/v1.2/plan", "", "", "a-1-2"},
  };
  for (const Case& c : cases) {
    DocumentReference document = ReadReference(c.reference);
    // The id is replaced after reading, so each row sets its kind of id freely, whatever the
    // reference itself would have led to.
    document.cacheId = c.id;
    EXPECT_EQ(WebClientStoredName(document, c.displayName, c.mime), c.stored)
        << c.reference << " " << c.displayName << " " << c.mime;
  }
  // "application/vnd.visio" is the beginning of "application/vnd.visio2013", so matching by prefix
  // in the wrong order would give vsd for both. Case and parameters after the semicolon do not
  // matter, and an unknown type gives an empty extension.
  const std::pair<std::string, std::string> mimes[] = {
      {"application/vnd.visio2013", "vsdx"}, {"application/vnd.visio", "vsd"}, {"Image/JPEG; q=1", "jpg"},
      {"application/x-step", "ifc"},         {"application/step", "stp"},      {"text/plain", ""},
  };
  for (const auto& [mime, extension] : mimes) EXPECT_EQ(MimeToExtension(mime), extension) << mime;
}

TEST(ClientFilesTest, CalibrationValues) {
  const std::string header = "[Corvane KwView Calibration Version 9]";
  // The text is the number of entries, then a label and a factor for each: "1:50" gives 1:50 and
  // 1/50 = 0.0200, and "2.5" gives 2.50000 and 2.5000. Without the header line the two built-in
  // entries 1:1 and 1:100 are answered. Other text may stand before the header on its line. In the
  // long line the first 79 bytes are 78 blanks and the "1", so "12.5" is read as 1 and 2.5;
  // likewise the 2 after a 79-byte comment becomes an entry.
  const std::pair<std::string, std::string> cases[] = {
      {"", "2;1:1;1.0000;1:100;0.0100;"},
      {"[Other]\n1:50\n", "2;1:1;1.0000;1:100;0.0100;"},
      {header + "\n1:50\n; a comment\n2.5", "2;1:50;0.0200;2.50000;2.5000;"},
      {"scales " + header + "\r\n1:50\r\n", "1;1:50;0.0200;"},
      // Zero and infinite factors and unreadable lines are left out.
      {header + "\n0:5\n1:0\nabc\n\n3 :, 4\n3, 4\n", "2;3:4;0.7500;3.00000;3.0000;"},
      // A long line is read in pieces of 79 bytes.
      {header + "\n" + std::string(78, ' ') + "12.5\n", "2;1.00000;1.0000;2.50000;2.5000;"},
      {header + "\n; " + std::string(77, 'x') + "2\n", "1;2.00000;2.0000;"},
  };
  for (const auto& [file, text] : cases) EXPECT_EQ(CalibrationText(CalibrationEntries(file)), text) << file;
  // A bare line feed gains a carriage return, while one that already has it is not given a second.
  EXPECT_EQ(TextModeBytes("a\nb\r\n\n"), "a\r\nb\r\n\r\n");
}

class WebClientTest : public FakeWorkerTest {
 protected:
  // The shared settings file as it is on disk now. Tests keep this text before their requests and
  // compare it afterwards, which shows that no request wrote its own values there. A file that
  // cannot be read gives an empty text.
  std::string SettingsText(const GateServer& server) const {
    return ReadFile(server.home() + "/kwhttpgate.ini", 1 << 16).value_or("");
  }
};

TEST_F(WebClientTest, GetFileFetchesAUrlPublishesItOnceAndServesItFromTheCache) {
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  // Downloads are counted apart from worker runs, because a repeated request is expected to raise
  // the first number and not the second.
  std::atomic<int> fetches{0};
  std::string authorization;
  web.On("/plans/plan.dwg", [&](HttpExchange& x) {
    ++fetches;
    authorization = x.Header("Authorization");
    x.Reply(200, "page");
  });
  // Each section has an Xrefs value of its own, so the check further down can tell that each
  // XrefsExtra was built from its own section.
  const auto server = Start("[AutoCAD]\nXrefs=/x/acad\n[Microstation]\nXrefs=/x/ms\n");
  const std::string settings = SettingsText(*server);
  const std::string url = web.Url("/plans/plan.dwg") + "?rev=2";
  // The query is part of the text the id is made from, so another revision gets another folder,
  // but it is not part of the stored name plan.dwg.
  const std::string folder = server->cache() + "/" + ChecksumCacheIdW(url);
  HttpClient client;

  const std::vector<std::pair<std::string, std::string>> secrets = {{"Password", "pdf-s3cret"},
                                                                    {"AutHeader", "Bearer t0ken"}};
  const HttpReply first = GetFileRequest(client, *server, url, secrets);
  ASSERT_TRUE(IsXmlReply(first)) << first.status << first.body << server->ErrorLog();
  EXPECT_EQ(first.body, "page of " + folder + "/plan.dwg");
  EXPECT_EQ(authorization, "Bearer t0ken");
  std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The settings file's name cannot be known beforehand, so it is taken from the run. It also
  // serves to tell this run from the refresh later on.
  const std::string settingsFile = runs[0].ValueOf("/c");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{server->home() + "/kwpageworker", "/wp", "/i", folder + "/plan.dwg",
                                                    "/o", folder + "/data.xml", "/c", settingsFile, "/d", folder}));
  // The run's values are in its own settings file; the shared one is never written, and no
  // secret reaches the log.
  EXPECT_EQ(runs[0].settingsMode, "600");
  // The folder of the document's URL is added after the configured Xrefs with a semicolon, so the
  // worker also finds references that lie beside the drawing.
  for (const std::string& expected :
       {"XrefsExtra=/x/acad;" + web.Url("/plans/"), "XrefsExtra=/x/ms;" + web.Url("/plans/"),
        std::string("Password=pdf-s3cret"), std::string("autheader=Bearer t0ken")}) {
    EXPECT_NE(runs[0].settings.find(expected), std::string::npos) << expected << "\n" << runs[0].settings;
  }
  EXPECT_EQ(SettingsText(*server), settings);
  EXPECT_EQ(server->ErrorLog().find("s3cret"), std::string::npos);
  EXPECT_EQ(server->ErrorLog().find("t0ken"), std::string::npos);

  // Again: the URL is fetched again, but its publication is served without a run.
  EXPECT_EQ(GetFileRequest(client, *server, url).body, first.body);
  // Two downloads but one run: the bodies alone could not show this, as both replies are the same
  // page.
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(Runs().size(), 1u);
  // A refresh publishes again; with cross-references from a URL the XrefsExtra keys stay out.
  const HttpReply refreshed =
      GetFileRequest(client, *server, url, {{"RefreshCache", ""}, {"XREFURL", "http://refs.example/x/"}});
  EXPECT_EQ(refreshed.body, first.body);
  runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The records may come in either order. The refresh is the one whose settings file is not that
  // of the first run, which works because each run gets a file of its own.
  const WorkerRecord& refresh = runs[0].ValueOf("/c") == settingsFile ? runs[1] : runs[0];
  EXPECT_EQ(refresh.settings.find("XrefsExtra"), std::string::npos) << refresh.settings;
  EXPECT_NE(refresh.settings.find("xrefurl=http://refs.example/x/"), std::string::npos) << refresh.settings;
  // Nor does a document-management request with its session cookie write the shared file.
  EXPECT_TRUE(IsPageFileReply(FormRequest(
      client, *server,
      "Command=FileStreamDocushare&FileName=" + FormValue(url) + "&Domain=127.0.0.1&SessionID=session$c00kie")));
  EXPECT_EQ(SettingsText(*server), settings);
  EXPECT_EQ(server->ErrorLog().find("c00kie"), std::string::npos);
}

TEST_F(WebClientTest, ConcurrentGetFilesOfOneDocumentShareOnePublishRun) {
  // Places for bodies (a quarter of the threads) and waiting places of one client address (a
  // sixteenth of them) for every client at once.
  const auto server = Start("", {"--threads", "256"});
  const std::string document = Document("plan.fake", "wait");
  const std::string id = FileCacheId(document);
  const std::string stored = server->cache() + "/" + id + "/" + id + ".fake";

  // All twelve come from one address and stay below the 256 / 16 = 16 waiting places it may hold;
  // with more clients than that some would be turned away instead of sharing the run.
  constexpr int kClients = 12;
  // The vector has its full size before the threads start, and each thread writes its own element,
  // so no lock is needed. The replies may be read only after the joins.
  std::vector<HttpReply> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpClient client;
      replies[std::size_t(i)] = GetFileRequest(client, *server, document);
    });
  }
  // The run is held until released: whoever comes meanwhile waits for it.
  EXPECT_TRUE(testing::WaitUntil([&] { return Runs().size() == 1; })) << Runs().size();
  // This lets the held run go on. It is an EXPECT, like the wait above it, because an ASSERT would
  // leave the test while threads are still joinable, and destroying them then ends the whole
  // program.
  EXPECT_TRUE(WriteFileAtomically(stored + ".go", ""));
  for (std::thread& thread : clients) thread.join();
  for (const HttpReply& reply : replies) {
    EXPECT_TRUE(IsXmlReply(reply)) << reply.status << reply.body;
    EXPECT_EQ(reply.body, "page of " + stored);
  }
  // Counted again after all replies are in, since a late client could have started a second run
  // after the first was released.
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(WebClientTest, GetFileForPathsNamesAndFailures) {
  TestHttpServer web;
  ASSERT_TRUE(web.Started());
  web.On("/missing.pdf", [](HttpExchange& x) { x.Reply(404, "not here"); });
  for (const char* folder : {"docs/plans", "docs/gz"}) ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
  const std::string site = Document("site.fake", "page");
  Document("plans/a.fake", "page");
  // With ServerStorage set, paths that are not found can be looked up below docs; with gzip set,
  // each document gets a second output folder.
  const auto server = Start("[UPLOAD]\nfolder=%UPLOAD%\n[SYSTEM]\nServerStorage=%DOCS%\n[CACHE]\ngzip=%DOCS%/gz\n");
  HttpClient client;

  // A client's cache id, with the extension its MIME type names or the name it displays.
  EXPECT_EQ(GetFileRequest(client, *server, site, {{"CacheID", "Abc"}, {"Mime", "application/pdf"}}).body,
            "page of " + server->cache() + "/Abc/Abc.pdf");
  EXPECT_EQ(GetFileRequest(client, *server, site, {{"CacheID", "def"}, {"DisplayName", "x.pdf"}}).body,
            "page of " + server->cache() + "/def/x.pdf");
  // A path with a single leading separator that does not exist lies in the server storage.
  const std::string id = FileCacheId(Path("docs/plans/a.fake"));
  // The id expected here comes from the full path below docs, not from the short path the client
  // sent, so both ways of naming the file lead to one cache folder.
  const HttpReply stored = GetFileRequest(client, *server, "/plans/a.fake");
  EXPECT_EQ(stored.body, "page of " + server->cache() + "/" + id + "/" + id + ".fake") << server->ErrorLog();
  std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  // The three values are joined and searched because the order of the records is not known;
  // exactly one run must have been given this source.
  EXPECT_EQ(CountOf(runs[0].ValueOf("/r") + runs[1].ValueOf("/r") + runs[2].ValueOf("/r"), Path("docs/plans/a.fake")),
            1);
  // The second output folder of each document is made beside the cache and named to the run.
  EXPECT_TRUE(DirectoryExists(Path("docs/gz/Abc")));
  EXPECT_EQ(CountOf(runs[0].ValueOf("/z") + runs[1].ValueOf("/z") + runs[2].ValueOf("/z"), Path("docs/gz/Abc")), 1);
  // Joined to the storage folder, this path would climb above it. It is refused before anything is
  // published, and the log keeps the path as the client wrote it.
  EXPECT_EQ(GetFileRequest(client, *server, "/gone/../../a.fake").status, 501);
  EXPECT_NE(server->ErrorLog().find("outside the server storage: /gone/../../a.fake"), std::string::npos);

  // A missing file: the placeholder document from the upload folder is published in its place.
  const HttpReply missing = GetFileRequest(client, *server, Path("docs/gone.fake"));
  EXPECT_EQ(CountOf(server->ErrorLog(), "\tFile doesn't exist : "), 1) << server->ErrorLog();
  const std::string placeholder = server->upload() + "/fileexisterror.pdf";
  // The test never writes this file, so finding a PDF here shows that the server made it for the
  // request.
  EXPECT_TRUE(ReadFile(placeholder, 1 << 16).value_or("").starts_with("%PDF-"));
  runs = Runs();
  // The fourth run shows that the placeholder really was handed to the worker, although the
  // request ends in a 501.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(CountOf(runs[0].ValueOf("/r") + runs[1].ValueOf("/r") + runs[2].ValueOf("/r") + runs[3].ValueOf("/r"),
                    placeholder),
            1);
  // (The stand-in writes nothing for it: nothing is answered, and that is logged.)
  EXPECT_EQ(missing.status, 501);
  EXPECT_NE(server->ErrorLog().find("Can't Transmit : "), std::string::npos);

  // A download that fails answers its status, starts no run and leaves no folder.
  const std::string url = web.Url("/missing.pdf");
  const HttpReply failed = GetFileRequest(client, *server, url);
  // The failure is told inside an XML reply, not by the status of the reply, so a client has to
  // look for the Error element.
  EXPECT_TRUE(IsXmlReply(failed));
  EXPECT_EQ(failed.body, std::string(kDeclaration) + "<Error>Download failed with HTTP status code 404</Error>");
  EXPECT_FALSE(DirectoryExists(server->cache() + "/" + ChecksumCacheIdW(url)));
  EXPECT_EQ(Runs().size(), 4u);
}

TEST_F(WebClientTest, WhiteListsRefuseDocumentsOutsideThem) {
  // The refused file has the same content as the listed one, so nothing but its folder can be the
  // reason for the refusal.
  ASSERT_EQ(::mkdir(Path("elsewhere").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(Path("elsewhere/x.fake"), "page"));
  const std::string listed = Document("x.fake", "page");
  const auto server = Start("[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTFOLDER]\ndocs=%DOCS%\n");
  HttpClient client;
  const HttpReply refused = GetFileRequest(client, *server, Path("elsewhere/x.fake"));
  EXPECT_EQ(refused.status, 501);
  EXPECT_NE(server->ErrorLog().find("Folder for given file is not whitelisted: "), std::string::npos);
  // The list names folders but no URLs, so this URL is outside it. The log line shows that the
  // list refused it, not a failed connection.
  EXPECT_EQ(GetFileRequest(client, *server, "http://127.0.0.1:1/x.fake").status, 501);
  EXPECT_NE(server->ErrorLog().find("URL for given file is not whitelisted: "), std::string::npos);
  EXPECT_TRUE(Runs().empty());
  // The same server still publishes a listed file, so the refusals above do not come from a list
  // that refuses everything.
  EXPECT_TRUE(IsXmlReply(GetFileRequest(client, *server, listed)));
}

TEST_F(WebClientTest, CompareRunsTheComparisonWithItsValuesInTheRunsOwnSettings) {
  const std::string back = Document("back.fake", "page"), front = Document("front.fake", "page");
  const auto server = Start("");
  const std::string settings = SettingsText(*server);
  HttpClient client;
  // The paths are percent-encoded because the body's reader decodes both URL elements.
  const HttpReply compared = SendPublish(client, *server,
                                         VistagateBody({{"Command", "Compare"},
                                                        {"BackURL", PercentEncode(back, "/._-:")},
                                                        {"FrontURL", PercentEncode(front, "/._-:")},
                                                        {"CompareDPI", "96"},
                                                        {"XREFURL", "http://refs.example/x/"},
                                                        {"AutHeader", "Bearer t0ken"}}));
  ASSERT_EQ(compared.status, 200) << compared.body << server->ErrorLog();
  // Unlike GetFile, Compare answers with the path of its result below /cache and not with the page
  // itself.
  EXPECT_TRUE(compared.body.starts_with("/cache/") && compared.body.ends_with(".pdf")) << compared.body;
  const std::vector<WorkerRecord> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The back document is the run's main input and the front one its second; exchanging them would
  // swap their roles in the comparison. The resolution goes on the command line, while the
  // reference URL and the header go into the run's settings file.
  EXPECT_EQ(runs[0].ValueOf("/i"), back);
  EXPECT_EQ(runs[0].ValueOf("/fi"), front);
  EXPECT_EQ(runs[0].ValueOf("/rd"), "96");
  EXPECT_NE(runs[0].settings.find("xrefurl=http://refs.example/x/"), std::string::npos) << runs[0].settings;
  EXPECT_NE(runs[0].settings.find("autheader=Bearer t0ken"), std::string::npos) << runs[0].settings;
  EXPECT_EQ(SettingsText(*server), settings);
  EXPECT_EQ(server->ErrorLog().find("t0ken"), std::string::npos);
}

TEST_F(WebClientTest, MarkupListsGuidsConfigurationAndBadBodies) {
  // With this key at 0 a markup file that is already there is kept, on which the count of runs
  // below rests.
  const auto server = Start("[CACHE]\nalwaysoverwritekwml=0\n");
  const std::string folder = server->cache() + "/doc1";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (const char* name : {"a.kwml", "B.KWML", "c.txt", "doc.pdf"})
    ASSERT_TRUE(WriteFileAtomically(folder + "/" + name, "page"));
  HttpClient client;
  const auto publish = [&](std::vector<std::pair<std::string, std::string>> elements) {
    return SendPublish(client, *server, VistagateBody(elements));
  };

  const HttpReply markups = publish({{"Command", "GetMarkup"}, {"FileURL", folder + "/doc.pdf"}});
  ASSERT_TRUE(IsXmlReply(markups));
  // The extension is matched in either case, so B.KWML is listed and c.txt and doc.pdf are not.
  // Upper case sorts before lower case. The files are named by their path below /cache, not by
  // their place on disk.
  const std::string list = std::string(kDeclaration) + "<MarkupFiles><File>/cache/doc1/B.KWML</File>" +
                           "<File>/cache/doc1/a.kwml</File></MarkupFiles>";
  EXPECT_EQ(markups.body, list);
  EXPECT_EQ(HeaderValue(markups.headers, "Content-Length"), std::to_string(list.size()));
  // The command's name may be written in any case, and a document outside the cache gives an empty
  // list rather than a failure.
  EXPECT_EQ(publish({{"Command", "getmarkup"}, {"FileURL", Path("docs/doc.pdf")}}).body,
            std::string(kDeclaration) + "<MarkupFiles></MarkupFiles>");

  // Each reference becomes a markup file made by a run, once (alwaysoverwritekwml is 0).
  const std::string refs =
      "<Markup_Info><MARKUP_URL>http://h/r/a.xml</MARKUP_URL><MARKUP_URL>b.xml</MARKUP_URL>"
      "<MARKUP_URL>bad\"quote.xml</MARKUP_URL></Markup_Info>";
  const std::string body =
      "<Vistagate><Command>GetMarkupByRef</Command><FileURL>" + folder + "/doc.pdf</FileURL>" + refs + "</Vistagate>";
  const std::string byRefList = std::string(kDeclaration) + "<MarkupFiles><File>/cache/doc1/a.xml.kwml</File>" +
                                "<File>/cache/doc1/b.xml.kwml</File></MarkupFiles>";
  for (int request = 0; request < 2; ++request) {
    const HttpReply reply = SendPublish(client, *server, body);
    EXPECT_TRUE(IsXmlReply(reply));
    EXPECT_EQ(reply.body, byRefList);
  }
  const std::vector<WorkerRecord> runs = Runs();
  // Two usable references asked for twice make two runs, not four: the second request finds the
  // files of the first.
  ASSERT_EQ(runs.size(), 2u);
  for (const WorkerRecord& run : runs) {
    EXPECT_EQ(run.args.at(1), "/mcw");
    EXPECT_EQ(run.ValueOf("/i"), folder + "/doc.pdf");
    EXPECT_EQ(run.ValueOf("/o"), folder + "/" + std::string(FileNameOfPathA(run.ValueOf("/red"))) + ".kwml");
  }
  EXPECT_EQ(SendPublish(client, *server, VistagateBody({{"Command", "GetMarkupByRef"}})).status, 501);

  const HttpReply guid = publish({{"Command", "GetGUID"}});
  EXPECT_TRUE(IsXmlReply(guid));
  EXPECT_TRUE(IsGuidText(guid.body)) << guid.body;
  EXPECT_NE(publish({{"Command", "GetGUID"}}).body, guid.body);

  // The configuration by its four roads; without its file nothing is sent and that is logged.
  EXPECT_EQ(publish({{"Command", "GetConfig"}}).status, 501);
  EXPECT_NE(server->ErrorLog().find("\tCan't Transmit : " + server->home() + "/defaultconfig.xml, Error code : 2\n"),
            std::string::npos);
  const std::string configuration = "<config><a>1</a></config>\n";
  // The file is written while the server runs and the next request finds it, so the earlier
  // failure must not be remembered.
  ASSERT_TRUE(WriteFileAtomically(server->home() + "/defaultconfig.xml", configuration));
  for (const HttpReply& reply :
       {publish({{"Command", "GetConfig"}}), client.Send("POST", server->Url("/kwhttpgate?WebClientGetConfig"), ""),
        client.Get(server->Url("/kwhttpgate?GetConfigLumora")),
        FormRequest(client, *server, "Command=GetConfigLumora")}) {
    EXPECT_TRUE(IsXmlReply(reply));
    EXPECT_EQ(reply.body, configuration);
    EXPECT_EQ(HeaderValue(reply.headers, "Access-Control-Allow-Origin"), "*");
  }

  // Bodies that are no request are answered with nothing; those that are no XML are logged.
  std::string deep;
  // 100000 nested elements must be refused like other bad XML; a reader that called itself for
  // each level without a bound could run out of stack and take the server down.
  for (int i = 0; i < 100000; ++i) deep += "<Vistagate>";
  for (const std::string& bad : {std::string("not xml"), std::string("<Vistagate></Other>"), deep,
                                 std::string("<Other><Command>GetGUID</Command></Other>"),
                                 VistagateBody({{"Command", "PutMarkup"}}), VistagateBody({{"Command", "Nothing"}})}) {
    EXPECT_EQ(SendPublish(client, *server, bad).status, 501) << bad.substr(0, 60);
  }
  // The three are the plain text, the mismatched end tag and the deep nesting. The other root and
  // the two unknown commands are well-formed and add no such line.
  EXPECT_EQ(CountOf(server->ErrorLog(), "\tWebPublish Failed: Invalid XML content\n"), 3);
  EXPECT_TRUE(IsGuidText(publish({{"Command", "GetGUID"}}).body));

  // A long blank run before many children is read in one pass, not once per child.
  std::string blankThenMany = "<Vistagate>" + std::string(1 << 22, ' ');
  // Going over the 4194304 blanks again for each of the 50000 children would take about 2 * 10^11
  // steps. The command stands last, so it is reached only after all of them.
  for (int i = 0; i < 50000; ++i) blankThenMany += "<b/>";
  EXPECT_TRUE(IsGuidText(SendPublish(client, *server, blankThenMany + "<Command>GetGUID</Command></Vistagate>").body));
}

TEST_F(WebClientTest, CalibrationWelcomeSavedMarkupsAndUploadDeletion) {
  const auto server = Start("[UPLOAD]\nfolder=%UPLOAD%\n");
  HttpClient client;
  const auto form = [&](const std::string& command) { return FormRequest(client, *server, "Command=" + command); };

  EXPECT_EQ(form("GetCalibrationValues").body, "2;1:1;1.0000;1:100;0.0100;");
  ASSERT_TRUE(WriteFileAtomically(server->home() + "/KwCalibrate.ini",
                                  "[Corvane KwView Calibration Version 9]\n1:50\n; a comment\n2.5\n"));
  // The second call must give the same entries, neither added to nor used up by the first.
  for (int call = 0; call < 2; ++call) EXPECT_EQ(form("GetCalibrationValues").body, "2;1:50;0.0200;2.50000;2.5000;");

  const std::string welcome = server->home() + "/welcome.kwc";
  // Without the file the failure is answered as plain text, as it is: no markup, no escaping.
  const HttpReply noWelcome = form("GetWelcomeDocument");
  EXPECT_EQ(noWelcome.body, "Can't Transmit : " + welcome + ", Error code : 2");
  EXPECT_EQ(HeaderValue(noWelcome.headers, "Content-Type"), "text/plain");
  EXPECT_NE(server->ErrorLog().find("\tCan't Transmit : " + welcome + ", Error code : 2\n"), std::string::npos);
  ASSERT_TRUE(WriteFileAtomically(welcome, "KWC welcome page"));
  const HttpReply welcomed = form("GetWelcomeDocument");
  EXPECT_TRUE(IsPageFileReply(welcomed));
  EXPECT_EQ(welcomed.body, "KWC welcome page");

  // Markups saved only inside the cache folder, into folders that are there.
  ASSERT_EQ(::mkdir((server->cache() + "/abc").c_str(), 0700), 0);
  const std::string abc = FormValue(server->cache() + "/abc/");
  const HttpReply saved = client.Get(server->Url("/kwhttpgate?xWebClientSaveMarkup&" + abc + "&plan"));
  EXPECT_EQ(saved.status, 200);
  EXPECT_TRUE(saved.body.starts_with("<HTML>")) << saved.body;
  // A GET brings no content, so the saved file is empty. The 99 makes a missing file fail the
  // check instead of passing for an empty one.
  EXPECT_EQ(FileSize(server->cache() + "/abc/plan.kwml").value_or(99), 0u);
  const std::string posted = abc + "&posted";
  EXPECT_EQ(client.Send("POST", server->Url("/kwhttpgate?xWebClientSaveMarkup"), posted).status, 200);
  // The whole body is saved as it came, with the folder and the name at its start and still in
  // their encoded form.
  EXPECT_EQ(ReadFile(server->cache() + "/abc/posted.kwml", 1 << 10).value_or(""), posted);
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?xWebClientSaveMarkup&" + FormValue(Path("docs/")) + "&evil")).status,
            403);
  // From abc the two steps up lead out of the cache, so the path must be judged after it is
  // resolved, not by how it begins.
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?xWebClientSaveMarkup&" + abc + "..%2F..%2Fevil&x")).status, 403);
  // A client's file lies at the top of the cache or directly in a folder of it.
  EXPECT_EQ(client.Get(server->Url("/kwhttpgate?xWebClientSaveMarkup&" + abc + "none%2F&plan")).status, 403);
  EXPECT_FALSE(FileExists(Path("docs/evil.kwml")));

  // Uploads are deleted only inside the upload folder; the mapped path is answered in any case.
  const std::string upload = server->upload();
  ASSERT_TRUE(WriteFileAtomically(upload + "/a b.pdf", "x"));
  ASSERT_TRUE(WriteFileAtomically(server->cache() + "/abc/c.pdf", "x"));
  const std::string outside = Document("kept.pdf", "x");
  // The link lies in the upload folder but points outside it. The test asks that its target
  // survives and leaves open what becomes of the link itself.
  ASSERT_EQ(::symlink(outside.c_str(), (upload + "/link.pdf").c_str()), 0);
  const auto deleteUpload = [&](const std::string& url) {
    return form("DeleteUploadedFile&FileName=" + FormValue(url)).body;
  };
  EXPECT_EQ(deleteUpload("http://127.0.0.1/upload/a b.pdf"), upload + "/a b.pdf");
  EXPECT_FALSE(FileExists(upload + "/a b.pdf"));
  // The answer is the mapped path even when nothing is deleted, so it does not tell whether the
  // file went. The existence checks at the end of the test do.
  EXPECT_EQ(deleteUpload("http://127.0.0.1/upload/../kwhttpgate.ini"), upload + "/../kwhttpgate.ini");
  EXPECT_EQ(deleteUpload("http://127.0.0.1/upload/link.pdf"), upload + "/link.pdf");
  // A cache URL is mapped too, without its query, but lies outside the upload folder, so its file
  // stays.
  EXPECT_EQ(deleteUpload("http://127.0.0.1/cache/abc/c.pdf?x=1"), server->cache() + "/abc/c.pdf");
  EXPECT_EQ(deleteUpload("no url"), "");
  const HttpReply echoed =
      form("DeleteUploadedFile&FileName=" + FormValue("http://127.0.0.1/upload/<script>x</script>"));
  // The answer repeats text the client sent. As plain text, with the browser told not to guess
  // another type, the script element in it is shown and not run.
  EXPECT_EQ(HeaderValue(echoed.headers, "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderValue(echoed.headers, "X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(FileExists(server->home() + "/kwhttpgate.ini"));
  EXPECT_TRUE(FileExists(outside));
  EXPECT_TRUE(FileExists(server->cache() + "/abc/c.pdf"));
}

}  // namespace
}  // namespace kw::test
