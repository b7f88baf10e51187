/*
 * Pins the exact bytes of HTTP reply heads and the verdicts of the white lists on origins, URLs
 * and folders. The functions are called directly, with no server running; only the local folder
 * test sets up files on disk. The verdicts stand in tables whose rows pair an input with the
 * expected answer, and a loop puts each row to the matcher with EXPECT_EQ, so a failing row prints
 * its input and the rows after it still run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {
namespace {

TEST(RepliesTest, HeadsHaveTheirExactBytes) {
  EXPECT_EQ(ResponseHeader("*", true, "Content-Type: text/xml", 10),
            "HTTP/1.0 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n"
            "Content-Type: text/xml\r\nContent-length: 10\r\n\r\n");
  // Without credentials the whole Allow-Credentials line is left out, not sent as false; a length
  // of 0 is still written.
  EXPECT_EQ(ResponseHeader("https://a.example", false, "Content-Type: image/png", 0),
            "HTTP/1.0 200 OK\r\nAccess-Control-Allow-Origin: https://a.example\r\nContent-Type: image/png\r\n"
            "Content-length: 0\r\n\r\n");
  EXPECT_EQ(ContentHeader("Content-Type: text/plain", 2), "Content-Type: text/plain\r\nContent-length: 2\r\n\r\n");
  // The flags are credentials, then status line. Neither result ends in a blank line, so a content
  // header, which brings the closing blank line, can follow.
  EXPECT_EQ(CorsHeader("*", false, true), "HTTP/1.0 200 OK\r\nAccess-Control-Allow-Origin: *\r\n");
  EXPECT_EQ(CorsHeader("*", true, false),
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Credentials: true\r\n");
}

TEST(RepliesTest, OriginsAreAdmittedWhole) {
  const std::vector<std::string> list = {"example.org", "https://app.example.net", "http://localhost:8081"};
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org", true},
      {"http://EXAMPLE.org:8443", true},  // a host entry admits any scheme and port
      {"https://app.example.net", true},
      {"https://App.Example.NET:443", true},
      {"http://app.example.net", false},  // another scheme
      {"https://app.example.net:8443", false},
      {"http://localhost:8081", true},
      {"http://localhost", false},
      {"https://evil.example.org", false},  // a subdomain is another origin
      {"https://example.org.evil.net", false},
      {"https://evilexample.org", false},
      {"https://example.org/", false},
      {"https://example.org@evil.net", false},
      {"null", false},
      {"example.org", false},
      {"", false},
  };
  for (const auto& [origin, admitted] : cases) EXPECT_EQ(OriginListAdmits(list, origin), admitted) << origin;

  // The policy keeps a pointer to the list, which must outlive it. With the first flag off the
  // answer is "*" even when the request names no origin.
  const CorsPolicy off{false, true, &list};
  EXPECT_EQ(AllowedOrigin(off, std::nullopt), "*");
  const CorsPolicy on{true, false, &list};
  // The origin comes back in the request's own spelling, not in the lower case of the list entry.
  EXPECT_EQ(AllowedOrigin(on, "https://App.Example.NET"), "https://App.Example.NET");
  EXPECT_EQ(AllowedOrigin(on, "https://example.net"), std::nullopt);
  EXPECT_EQ(AllowedOrigin(on, std::nullopt), std::nullopt);
}

TEST(WhiteListsTest, UrlsAreAdmittedBySchemeHostAndPathPrefix) {
  const std::vector<std::string> list = {"https://files.example.com/docs/", "downloads.example.org",
                                         "http://intranet:8080/a%20b"};
  // The path prefix ends at a segment border: /docs/ admits /docs but not /docsx. Dot segments are
  // refused, percent-encoded or not. An entry that is only a host admits http and ftp on any port,
  // yet not file.
  const std::pair<const char*, bool> cases[] = {
      {"https://files.example.com/docs/plan.dwg", true},
      {"https://FILES.example.com/docs/sub/plan.dwg?x=1", true},
      {"https://files.example.com:443/docs/plan.dwg", true},
      {"https://files.example.com/docs", true},
      {"http://files.example.com/docs/plan.dwg", false},
      {"https://files.example.com:8443/docs/plan.dwg", false},
      {"https://files.example.com/docsx/plan.dwg", false},
      {"https://files.example.com/Docs/plan.dwg", true},
      {"https://files.example.com/docs/../secret", false},
      {"https://files.example.com/docs/%2e%2e/secret", false},
      {"https://files.example.com/docs/a%2f..%2fb", false},
      {"https://files.example.com/other?u=/docs/", false},
      {"https://evil.net/?https://files.example.com/docs/", false},
      {"https://files.example.com.evil.net/docs/x", false},
      {"https://files.example.com@evil.net/docs/x", false},
      {"http://downloads.example.org/any/file.pdf", true},
      {"ftp://downloads.example.org:2121/file.pdf", true},
      {"file://downloads.example.org/etc/passwd", false},
      {"http://intranet:8080/a b/x.pdf", false},
      {"http://intranet:8080/a%20b/x.pdf", true},
      {"downloads.example.org/file.pdf", false},
  };
  for (const auto& [url, admitted] : cases) EXPECT_EQ(UrlListAdmits(list, url), admitted) << url;
}

class FolderListTest : public TempFolderTest {};

TEST_F(FolderListTest, FoldersAdmitWhatLiesInsideThem) {
  // The order matters: mkdir makes no parents, so docs must come before docs/sub.
  for (const char* folder : {"docs", "docs/sub", "docs2", "secret"}) ASSERT_EQ(::mkdir(Path(folder).c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(Path("docs/plan.dwg"), "x"));
  // By its text docs/out/x lies inside docs, but the link leads to secret, so the verdict must
  // follow links.
  ASSERT_EQ(::symlink(Path("secret").c_str(), Path("docs/out").c_str()), 0);
  const std::vector<std::string> list = {Path("docs") + "/"};
  // The file sub/new.dwg is never created: a path need not exist to be admitted. The listed folder
  // itself is refused, as are docs2, which only shares its first letters, and a relative path.
  const std::pair<std::string, bool> cases[] = {
      {Path("docs/plan.dwg"), true}, {Path("docs/sub/new.dwg"), true}, {Path("docs/sub/../plan.dwg"), true},
      {Path("docs"), false},         {Path("docs2/plan.dwg"), false},  {Path("docs/../secret/x"), false},
      {Path("docs/out/x"), false},   {"docs/plan.dwg", false},         {"", false},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(FolderListAdmits(list, path), admitted) << path;
}

TEST(WhiteListsTest, ShareFoldersAdmitSharePathsBelowThem) {
  const std::vector<std::string> list = {"\\\\FileServer\\Docs\\Plans", "/srv/docs"};
  // Slashes and backslashes count alike and case is ignored, in the folder part as well, so plans
  // matches Plans.
  const std::pair<const char*, bool> cases[] = {
      {"\\\\fileserver\\docs\\Plans\\site.dwg", true},
      {"//FILESERVER/DOCS/Plans/2024/site.dwg", true},
      {"\\\\fileserver\\docs\\plans\\site.dwg", true},
      {"\\\\fileserver\\docs\\Plans", false},
      {"\\\\fileserver\\docs\\PlansX\\site.dwg", false},
      {"\\\\fileserver\\docs\\Plans\\..\\secret.dwg", false},
      {"\\\\fileserver.evil\\docs\\Plans\\site.dwg", false},
      {"\\\\srv\\docs\\x.dwg", false},  // a local folder admits no share
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(FolderListAdmits(list, path), admitted) << path;
}

}  // namespace
}  // namespace kw
