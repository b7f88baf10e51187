// Refusals as the administrator meets them: each one the error log names with its own reason, and
// the uploads a browser's form encoding sends arrive whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

bool Logged(const GateServer& server, std::string_view reason) {
  return server.ErrorLog().find(reason) != std::string::npos;
}

TEST(RefusalReasonTest, AdministrationWithoutCredentialsSaysThereAreNone) {
  GateServer::Options options{""};
  options.adminCredentials = false;
  GateServer server(options);
  HttpClient client;
  EXPECT_EQ(client.Get(server.Url("/kwhttpgate?ShowConfig")).status, 403);
  EXPECT_TRUE(Logged(server, "ShowConfig refused: the server has no administration credentials")) << server.ErrorLog();
}

TEST(RefusalReasonTest, EachRefusedRequestIsLoggedWithItsReason) {
  GateServer server({"[SYSTEM]\nEnableWhiteListing=0\nEnableCORSWhiteListing=1\n[WHITELISTCORS]\n1=http://client.test\n"});
  HttpClient client;

  // An origin that WHITELISTCORS lists, while white listing is off and the list is not read.
  const HttpReply origin = client.Send("POST", server.Url("/kwhttpgate?FormRequest"),
                                       "Command=CreateUploadFile&FileName=a.pdf", {"Origin: http://client.test"});
  EXPECT_TRUE(Logged(server,
                     "CreateUploadFile refused: the origin http://client.test is not admitted: the CORS white list is "
                     "not read while white listing is off"))
      << server.ErrorLog();
  EXPECT_FALSE(Logged(server, "is not in the CORS white list")) << server.ErrorLog();

  // No upload folder set: the upload is refused, and the log says why.
  GateServer plain({""});
  EXPECT_EQ(FormRequest(client, plain, "Command=CreateUploadFile&FileName=a.pdf").body, "401");
  EXPECT_TRUE(Logged(plain, "CreateUploadFile refused: no upload folder is set ([UPLOAD] folder)")) << plain.ErrorLog();

  // A page file that exists, outside the cache: its thumbnail is refused for where it lies.
  const std::string outside = server.upload() + "/page.kwc";
  PageFileParts parts;
  parts.SetPicture(SamplePicture(16, 12));
  ASSERT_TRUE(WriteFileAtomically(outside, MakePageFile(parts)));
  client.Get(server.Url("/kwhttpgate?GetThumbnail&" + PercentEncode(outside, "/._-") + "&x"));
  EXPECT_TRUE(Logged(server, "GetThumbnail: " + outside +
                                 " lies outside the cache folder, and no page file of the cache was made from it"))
      << server.ErrorLog();
  EXPECT_FALSE(Logged(server, "No such file or directory")) << server.ErrorLog();
}

// A document's path with doubled slashes names the document the white list admits.
TEST(RefusalReasonTest, DoubledSlashesNameTheWhiteListedDocument) {
  GateServer server({"[SYSTEM]\nEnableWhiteListing=1\n[WHITELISTFOLDER]\n1=%HOME%/documents\n"});
  ASSERT_EQ(::mkdir((server.home() + "/documents").c_str(), 0700), 0);
  const std::string document = server.home() + "/documents/plan.pdf";
  ASSERT_TRUE(WriteFileAtomically(document, "%PDF-1.4\n"));
  HttpClient client;
  for (const std::string& doubled :
       {server.home() + "//documents/plan.pdf", server.home() + "/documents//plan.pdf"}) {
    SCOPED_TRACE(doubled);
    RequestPage(client, server, doubled, 0, 0);
    EXPECT_FALSE(Logged(server, "not whitelisted")) << server.ErrorLog();
  }
  RequestPage(client, server, server.home() + "/other/plan.pdf", 0, 0);
  EXPECT_TRUE(Logged(server, "Folder for given file is not whitelisted")) << server.ErrorLog();
}

// A browser's form encoding sends a chunk's "+", "/" and "=" percent-encoded: the file holds the
// bytes all the same; text that is no Base64 at all is refused, not stored.
TEST(RefusalReasonTest, UploadChunksArriveWholeInEitherEncoding) {
  GateServer server({"[UPLOAD]\nfolder=%UPLOAD%\n"});
  HttpClient client;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);  // Base64 of every byte holds + and /
  const std::string base64 = EncodeBase64(bytes);
  ASSERT_NE(base64.find('+'), std::string::npos);
  const std::string created = FormRequest(client, server, "Command=CreateUploadFile&FileName=all.bin").body;
  ASSERT_TRUE(created.starts_with("201,")) << created;
  const std::string path = created.substr(4);
  const auto add = [&](const std::string& data) {
    return FormRequest(client, server, "Command=AddUploadData&UploadFileName=" + FormValue(path) +
                                           "&UnCompressedSize=0&FileData=" + data)
        .body;
  };
  EXPECT_EQ(add(PercentEncode(base64, "")), "100");  // as a browser sends it
  EXPECT_EQ(add(base64), "100");                      // as curl --data sends it
  EXPECT_EQ(ReadFile(path, 1 << 20).value_or(""), bytes + bytes);
  EXPECT_EQ(add("QUJD%ZZ"), "500");
  EXPECT_EQ(ReadFile(path, 1 << 20).value_or(""), bytes + bytes);
}

}  // namespace
}  // namespace kw::test
