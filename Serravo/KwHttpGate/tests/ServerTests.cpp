// The extension in the real kwhttpd, over HTTP: the command table's rules, thumbnails, uploads,
// the form sub-commands, CORS, the start-up and the administration commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "KwVersion.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"

namespace kw::test {
namespace {

// Sets no white list, which the first half of the CORS test relies on to get the answer for any
// origin.
constexpr const char* kSettings = "[UPLOAD]\nfolder=%UPLOAD%\n";
// Only the start of the page, looked up with find, so that the text after it can differ from
// command to command.
constexpr std::string_view kBadRequestText =
    "<BODY><H1>BAD REQUEST</H1><P>Your client sent a request that this server didn't understand.";

// The upload replies name files by their resolved path, so expected paths go through here first. A
// path that does not resolve comes back unchanged. realpath allocates its result with malloc,
// hence the deleter.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? resolved.get() : path;
}

// The size serves as a mark: tests store pictures of different sizes and tell from the width of
// the reply which file it came from.
std::string SamplePageFile(std::uint32_t width = 160, std::uint32_t height = 120) {
  PageFileParts parts;
  parts.SetPicture(SamplePicture(width, height));
  return MakePageFile(parts);
}

// ASSERT_TRUE leaves only this helper when the write fails; the calling test is marked as failed
// but runs on.
void Write(const std::string& path, const std::string& bytes) { ASSERT_TRUE(WriteFileAtomically(path, bytes)) << path; }

// The body is sent as given, so callers must percent-encode blanks and other special characters
// themselves.
HttpReply Form(HttpClient& client, const GateServer& server, const std::string& body,
               const std::vector<std::string>& headers = {}) {
  return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body, headers);
}

TEST(GateServerTest, CommandTableRulesGiveTheHandler400Or501) {
  GateServer server({kSettings});
  // A broken escape becomes a question mark in the file name: the first two files are there for
  // the requests for a%zzb.kwc and a%4zb.kwc below, which would otherwise find nothing and get no
  // JPEG.
  for (const char* name : {"a?zb.kwc", "a?b.kwc", "page.kwc"}) Write(server.cache() + "/" + name, SamplePageFile(8, 6));
  HttpClient client;

  const HttpReply busy = client.Get(server.Url("/kwhttpgate?IsBusy"));
  EXPECT_EQ(busy.status, 200);
  EXPECT_EQ(busy.body, "0");

  struct Case {
    std::string query;
    long status;
    bool thumbnail;  // the handler ran and answered with the JPEG
  };
  // GetThumbnail takes two arguments, and empty ones are not counted: "&&page.kwc&&y" still makes
  // two and is answered, while "a" and "a&b&c" make one and three and give 400. Command names
  // match in any case.
  const Case cases[] = {
      {"IsBusy&x", 400, false},
      {"NoSuchCommand", 501, false},
      {"", 401, false},  // Default, an administration page: the credentials first
      {"GetThumbnail&a", 400, false},
      {"GetThumbnail&a&b&c", 400, false},
      {"GetThumbnail&&" + server.cache() + "/page.kwc&&y", 200, true},
      {"GetThumbnail&" + server.cache() + "%2Fpage.kwc&y", 200, true},
      {"GetThumbnail&" + server.cache() + "/a%zzb.kwc&y", 200, true},
      {"gETtHUMBNAIL&" + server.cache() + "/a%4zb.kwc&y", 200, true},
      {"GetThumbnail&C%3A%5Cx.kwc&y", 200, false},  // no such file: nothing
      {"GetThumbnail&a%00b&y", 400, false},
      // A posted name among the arguments runs no posted command; this table command answers its
      // empty page (its document is outside the cache, so it runs nothing).
      {"WebClientPreparePrintImages&MarkupSave", 200, false},
      {"WebClientGetSignature&someone", 501, false},
      {"xWebClientSaveMarkup&a&b", 403, false},  // the table command, for a place outside the cache
  };
  for (const Case& c : cases) {
    const HttpReply reply = client.Get(server.Url("/kwhttpgate?" + c.query));
    EXPECT_EQ(reply.status, c.status) << c.query;
    // The status alone does not show that a thumbnail was made: a missing file gives 200 as well,
    // but without the JPEG type.
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type") == "image/jpeg", c.thumbnail) << c.query;
    if (c.status == 400) {
      EXPECT_NE(reply.body.find(kBadRequestText), std::string::npos) << c.query;
    }
    // When the first closing tag is also the last, no second page was appended to the first.
    if (c.status == 501) {
      EXPECT_EQ(reply.body.find("</HTML>"), reply.body.rfind("</HTML>")) << "one page: " << c.query;
    }
  }

  // The administration's commands that take arguments say which, when a request gets them wrong.
  for (const std::string query : {"SetCache&x", "SetThumbnail&1&200", "FileConvert", "ComparePDF&a", "SaveFilterList"}) {
    // No credentials are sent, yet the answer is 400 and not 401: the number of arguments is
    // checked before the credentials.
    const HttpReply reply = client.Get(server.Url("/kwhttpgate?" + query));
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_NE(reply.body.find(kBadRequestText), std::string::npos) << query;
    // For a query without "&", such as FileConvert, find gives npos and substr keeps the whole
    // name.
    EXPECT_NE(reply.body.find("<P>" + query.substr(0, query.find('&')) + " takes "), std::string::npos)
        << reply.body;
  }
  // The usage text is part of an HTML page, so its ampersands must arrive escaped.
  EXPECT_NE(client.Get(server.Url("/kwhttpgate?SetCache&x")).body.find("?SetCache&amp;FOLDER&amp;SIZE"),
            std::string::npos);

  // A POST must give the length of its body.
  const std::string noLength =
      RawHttp(server.port(), "POST /kwhttpgate?FormRequest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // The request was written out as raw text so that it carries no Content-Length; just the status
  // line of the reply is compared.
  EXPECT_EQ(noLength.substr(0, noLength.find("\r\n")), "HTTP/1.1 413 Request Entity Too Large");
}

TEST(GateServerTest, GetThumbnailAnswersAJpegOfTheStoredThumbnail) {
  GateServer server({kSettings});
  ASSERT_EQ(::mkdir((server.cache() + "/doc").c_str(), 0700), 0);
  const std::string page = server.cache() + "/doc/1_1.kwc";
  Write(page, SamplePageFile());
  ASSERT_EQ(::mkdir((server.home() + "/docs").c_str(), 0700), 0);
  // The plan lies outside the cache. It can still be shown, because the picture comes from the
  // page file in the cache that is named after its checksum id.
  const std::string plan = server.home() + "/docs/plan.dwg";
  Write(plan, "no page file");
  // The whole-document page file made from it, with the record of what it was made from.
  Write(server.cache() + "/" + ChecksumCacheId(plan) + ".kwc", SamplePageFile(33, 20));
  // The identity is read from the plan on disk, so the plan has to be written before this and left
  // unchanged afterwards.
  const SourceIdentity identity = IdentityOf(ReadReference(plan));
  ASSERT_TRUE(WriteSourceRecord(WholeDocumentRecordPath(server.cache() + "/" + ChecksumCacheId(plan) + ".kwc"),
                                {identity.document, identity.version, {}}));
  // A page file in the cache named after docs/gone.dwg, a document that is never written. If the
  // name alone were enough, the request for that document would return this picture.
  Write(server.cache() + "/gone.dwg.kwc", SamplePageFile(33, 20));
  // An intact page file, so that its place outside the cache is the reason it is not shown. It is
  // asked for below by its path and by a URL that climbs out of /cache.
  Write(server.home() + "/outside.kwc", SamplePageFile());
  PageFileParts damaged;
  damaged.SetPicture(SamplePicture(160, 120));
  // The stated size does not fit the picture, which has 160 x 120 = 19200 pixels.
  damaged.inflatedSize = 1000;
  Write(server.cache() + "/damaged.kwc", MakePageFile(damaged));
  HttpClient client;

  // The same page file, named once by its path on disk and once by its URL on this server.
  for (const std::string& argument : {page, server.Url("/cache/doc/1_1.kwc")}) {
    const HttpReply reply = client.Get(server.Url("/kwhttpgate?GetThumbnail&" + argument + "&x"));
    ASSERT_EQ(reply.status, 200) << argument;
    EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), "image/jpeg");
    const Picture picture = DecodeJpeg(reply.body);
    // The size is asserted before pixels are read, since the points below lie inside a picture of
    // 160 by 120 only.
    ASSERT_EQ(picture.width, 160u) << argument;
    ASSERT_EQ(picture.height, 120u);
    // JPEG loses some accuracy, so colours are compared as near, not equal. Red near the top, blue
    // near the bottom and white at the left edge would show a picture turned upside down or one
    // with swapped colour channels.
    EXPECT_TRUE(NearColour(picture.At(80, 5), 0xFF0000)) << std::hex << picture.At(80, 5);
    EXPECT_TRUE(NearColour(picture.At(80, 115), 0x0000FF)) << std::hex << picture.At(80, 115);
    EXPECT_TRUE(NearColour(picture.At(0, 60), 0xFFFFFF)) << std::hex << picture.At(0, 60);
  }

  // A document that is no page file: the thumbnail of its whole-document page file.
  const HttpReply document = client.Get(server.Url("/kwhttpgate?GetThumbnail&" + plan + "&x"));
  // 33 is the width of the page file stored for the plan, so the reply came from that file.
  EXPECT_EQ(DecodeJpeg(document.body).width, 33u);

  // Nothing to show: an empty reply; a document that does not exist shows no other file's.
  for (const std::string& argument :
       {server.home() + "/docs/gone.dwg", server.cache() + "/damaged.kwc", server.home() + "/outside.kwc",
        server.cache() + "/missing.kwc", server.Url("/cache/../outside.kwc"), server.cache() + "/doc"}) {
    const HttpReply reply = client.Get(server.Url("/kwhttpgate?GetThumbnail&" + argument + "&x"));
    EXPECT_EQ(reply.status, 200) << argument;
    // The status is 200 here too, so the empty body is what tells a client that there is no
    // thumbnail.
    EXPECT_EQ(reply.body, "") << argument;
  }
}

TEST(GateServerTest, UploadsInChunksReassembleByteForByte) {
  GateServer server({kSettings});
  HttpClient client;
  // The blank is sent as %20 in the requests and must be a real blank in the stored name.
  const std::string expectedPath = RealPath(server.upload()) + "/My Plan.dwg";

  EXPECT_EQ(Form(client, server, "Command=CreateUploadFile&FileName=My%20Plan.dwg").body, "201," + expectedPath);
  std::string expected;
  for (int chunk = 0; chunk < 6; ++chunk) {
    // Chunks grow from 20000 to 23885 bytes, 131655 in total, so a lost, repeated or swapped chunk
    // changes the result.
    std::string bytes(20000 + chunk * 777, '\0');
    // The pattern depends on the chunk and covers zero bytes and bytes above 127: in chunk 0 the
    // first two are 0 and 131. Text handling along the way would damage them.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + chunk) ^ (i >> 5));
    expected += bytes;
    // Chunks 1, 3 and 5 go deflated and the others plain, so both kinds are joined in one file.
    const bool deflated = chunk % 2 == 1;
    // Blanks are dropped from form fields: the client sends them encoded.
    std::string body = "Command=AddUploadData&UploadFileName=" + RealPath(server.upload()) +
                       "/My%20Plan.dwg&FileData=" + kw::EncodeBase64(deflated ? Deflate(bytes) : bytes);
    // This field marks the data as deflated and gives its size after inflating; plain chunks go
    // without it.
    if (deflated) body += "&UnCompressedSize=" + std::to_string(bytes.size());
    EXPECT_EQ(Form(client, server, body).body, "100") << chunk;
  }
  const std::string uploaded = ReadFile(expectedPath, 1 << 20).value_or("");
  EXPECT_EQ(uploaded.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both binary strings.
  EXPECT_TRUE(uploaded == expected);

  EXPECT_EQ(Form(client, server, "Command=CheckFile&FileName=My%20Plan.dwg").body, "200," + expectedPath);
  EXPECT_EQ(Form(client, server, "Command=CheckFile&FileName=Other.dwg").body, "404");
  // The name decodes to ../cache/x, which would leave the upload folder. The 401 is a code in the
  // body, as are the others here.
  EXPECT_EQ(Form(client, server, "Command=CreateUploadFile&FileName=..%2Fcache%2Fx").body, "401");
  // AddUploadData takes a full path from the client, so it has to check the folder itself. The
  // data is the single letter A, and the next check makes sure it was not written.
  EXPECT_EQ(Form(client, server, "Command=AddUploadData&UploadFileName=" + server.cache() + "/x&FileData=QQ==").body,
            "500");
  EXPECT_FALSE(FileExists(server.cache() + "/x"));

  const std::string version = std::to_string(KW_VERSION_MAJOR) + "." + std::to_string(KW_VERSION_MINOR) + "." +
                              std::to_string(KW_VERSION_BUILD) + "." + std::to_string(KW_VERSION_REVISION);
  // The value of Command matches in any case, but the field name does not: "command" two lines
  // below is an invalid command.
  EXPECT_EQ(Form(client, server, "Command=getversion").body, version + " - 64-bit");
  EXPECT_EQ(Form(client, server, "Command=NoSuchThing").body, "406,Invalid Command");
  EXPECT_EQ(Form(client, server, "command=GetVersion").body, "406,Invalid Command");
  // A form without fields is no invalid command: the reply is empty, not 406.
  const HttpReply empty = Form(client, server, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(Form(client, server, "Command=Collaboration&CommandType=ListSessions").body, "400,No sessions");
}

TEST(GateServerTest, CorsLinesFollowTheWhiteList) {
  {
    GateServer open({kSettings});
    HttpClient client;
    const HttpReply reply = Form(client, open, "Command=GetVersion", {"Origin: https://anyone.example"});
    EXPECT_EQ(HeaderValue(reply.headers, "Access-Control-Allow-Origin"), "*");
  }
  GateServer server(
      {"[SYSTEM]\nEnableWhiteListing=1\nEnableCORSWhiteListing=1\nCORSCredentials=1\n"
       "[WHITELISTCORS]\napp=https://app.example.org\n"});
  HttpClient client;
  // The origin is compared without regard to case and sent back as the client spelt it, not as the
  // settings do.
  const HttpReply allowed = Form(client, server, "Command=GetVersion", {"Origin: https://App.Example.org"});
  EXPECT_EQ(HeaderValue(allowed.headers, "Access-Control-Allow-Origin"), "https://App.Example.org");
  EXPECT_EQ(HeaderValue(allowed.headers, "Access-Control-Allow-Credentials"), "true");

  // In turn: a host that merely begins with the listed one, a listed origin in another header
  // beside a foreign Origin, and a Referer with no Origin at all.
  for (const std::vector<std::string>& headers :
       std::vector<std::vector<std::string>>{{"Origin: https://app.example.org.evil.net"},
                                             {"Origin: https://evil.net", "X-Origin: https://app.example.org"},
                                             {"Referer: https://app.example.org/"}}) {
    const HttpReply refused = Form(client, server, "Command=GetVersion", headers);
    // A refused origin does not stop the command. It runs and answers as usual, and just the CORS
    // line is left out, which makes a browser withhold the reply from the page.
    EXPECT_EQ(refused.status, 200);
    EXPECT_NE(refused.body, "");
    EXPECT_EQ(HeaderValue(refused.headers, "Access-Control-Allow-Origin"), "") << headers.front();
  }
}

TEST(GateServerTest, RacingFirstRequestsRunTheStartUpOnce) {
  GateServer server({kSettings});
  constexpr int kRequests = 8;
  // Counts the threads that have started. They wait until it reaches kRequests, so the first
  // requests arrive as close together as possible.
  std::atomic<int> ready{0};
  std::atomic<int> zeros{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&] {
      // Made in the thread, so that no client is shared between threads.
      HttpClient client;
      ++ready;
      while (ready.load() < kRequests) std::this_thread::yield();
      if (client.Get(server.Url("/kwhttpgate?IsBusy")).body == "0") ++zeros;
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A request that arrives during the start-up must wait for it and get the normal answer, not an
  // error.
  EXPECT_EQ(zeros.load(), kRequests);

  const std::string log = server.ErrorLog();
  for (const char* line : {"\tSerravo started\n", "\tSymbol server started\n", "\tInitialization completed\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
    // Together with the check above, an equal first and last position means that the line stands
    // in the log exactly once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << line << " more than once:\n" << log;
  }
}

TEST(GateServerTest, AdministrationCommandsNeedTheCredentials) {
  // The user name comes from a command line argument and the password from the environment.
  GateServer server({kSettings, {"--admin-user", "admin"}, {"KWHTTPD_ADMIN_PASSWORD=s3cret"}});
  HttpClient client;
  const std::string credentials = "Authorization: Basic YWRtaW46czNjcmV0";  // admin:s3cret
  // These queries carry the number of arguments their commands take; a wrong number would give 400
  // before the credentials are looked at.
  for (const char* query : {"", "Default", "ShowConfig", "Config", "ShowErrorLog", "ShowLogFile", "ShowSessionStatus",
                            "SetThumbnail&1&200&150", "SetCache&x&1", "FilterList", "SaveFilterList&RAW",
                            "FileConvert&x&/nowhere/a.tga", "ComparePDF&/nowhere/a.pdf&/nowhere/b.pdf"}) {
    const HttpReply refused = client.Get(server.Url(std::string("/kwhttpgate?") + query));
    EXPECT_EQ(refused.status, 401) << query;
    EXPECT_NE(HeaderValue(refused.headers, "WWW-Authenticate"), "") << query;
    const long status = client.Get(server.Url(std::string("/kwhttpgate?") + query), {credentials}).status;
    // Some of these commands name files or folders that do not exist, so they may still fail. It
    // is enough that the request got past the credentials to a known command.
    EXPECT_NE(status, 401) << query;
    EXPECT_NE(status, 501) << query;
  }
  // Config can also be posted as a form, and that way needs the same credentials.
  EXPECT_EQ(Form(client, server, "Command=Config&CacheSize=1").status, 401);
  EXPECT_EQ(Form(client, server, "Command=Config&CacheSize=1", {credentials}).status, 200);

  // Everything else is open.
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?IsBusy")).body, "0");
  // The same FormRequest command as Config above, so the credentials depend on the sub-command;
  // 404 shows that CheckFile ran.
  EXPECT_EQ(Form(client, server, "Command=CheckFile&FileName=x").body, "404");
}

}  // namespace
}  // namespace kw::test
