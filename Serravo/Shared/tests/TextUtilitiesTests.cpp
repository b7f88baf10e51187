#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

TEST(TextUtilitiesTest, UrlDecodingInItsTwoForms) {
  const std::pair<std::string, std::string> decode[] = {
      {"a+b%41%zz", std::string("a bA\0", 5)},
      {"%4", "\x04"},
      {"%4z", "\x04"},
      {"%z4x", std::string("\0x", 2)},
      {"100%", std::string("100\0", 4)},
      {"C%3A%5Cx.kwc", "C:\\x.kwc"},
  };
  for (const auto& [text, expected] : decode) EXPECT_EQ(UrlDecode(text), expected) << text;

  const std::pair<std::string, std::string> decodeStd[] = {
      {"a%4", "a%4"}, {"%41%2", "A%2"}, {"a+b", "a+b"}, {"%e9%E9", "\xE9\xE9"}, {"%%41", "%A"},
  };
  for (const auto& [text, expected] : decodeStd) EXPECT_EQ(UrlDecodeStd(text), expected) << text;

  EXPECT_EQ(UrlEncodeStd("a b/%.pdf"), "a%20b/%25.pdf");
  EXPECT_EQ(UrlEncodeStd("x\xE9?&:/.-_=,~"), "x%E9?&:/.-_=,%7E");
}

TEST(TextUtilitiesTest, UrlAndPathParts) {
  EXPECT_EQ(FolderOfUrlPath(u"http://h/a/b.pdf?x=1/2"), u"http://h/a/");
  EXPECT_EQ(FolderOfUrlPath(u"name.pdf?x"), u"name.pdf");
  EXPECT_EQ(JoinPath(u"/up", u"x.dwg"), u"/up/x.dwg");
  EXPECT_EQ(JoinPath(u"/up/", u"x.dwg"), u"/up/x.dwg");
  EXPECT_EQ(JoinPath(u"", u"x.dwg"), u"x.dwg");

  // The extension of the file name decides, not a text anywhere in the path.
  EXPECT_TRUE(IsSuiteDocument(u"/docs/Report.DOCX"));
  EXPECT_TRUE(IsSuiteDocument(u"C:\\docs\\notes.txt"));
  EXPECT_FALSE(IsSuiteDocument(u"C:\\x.doc.bak\\y.dwg"));
  EXPECT_FALSE(IsSuiteDocument(u"/a.pdf"));
  EXPECT_FALSE(IsSuiteDocument(u"/docs/doc"));
}

TEST(TextUtilitiesTest, LogTextLeavesOutTheUserInformationOfUrls) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"GetFile : http://ann:s3cret@host/a.pdf", "GetFile : http://host/a.pdf"},
      {"https://ann@host:8443?x=a@b", "https://host:8443?x=a@b"},
      {"ftp://a:b@c@host/f then http://x:y@other#f@g", "ftp://host/f then http://other#f@g"},
      {"mail to ann@example.org, \\\\srv\\share\\a@b.dwg", "mail to ann@example.org, \\\\srv\\share\\a@b.dwg"},
      {"http://host/path@x", "http://host/path@x"},
      // JSON texts: a quote ends the authority, and slashes may come escaped.
      {R"({"F":"http://h","G":"a@b"})", R"({"F":"http://h","G":"a@b"})"},
      {R"({"F":"https:\/\/ann:pw@h\/a@b.pdf"})", R"({"F":"https:\/\/h\/a@b.pdf"})"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(WithoutUrlUserInfo(text), expected) << text;
}

TEST(TextUtilitiesTest, ComStringHelpers) {
  EXPECT_EQ(BstrFind(u"abcabc", u"ca"), 2);
  EXPECT_EQ(BstrFind(u"abc", u""), 0);
  EXPECT_EQ(BstrFind(u"abc", u"x"), -1);

  EXPECT_EQ(BstrMid(u"abcdef", 2, 3), u"cde");
  EXPECT_EQ(BstrMid(u"abcdef", 4, 5), u"");
  EXPECT_EQ(BstrMid(u"abcdef", 7, 0), u"");
  EXPECT_EQ(BstrMid(u"abcdef", 3, 0), u"def");
  EXPECT_EQ(BstrMid(u"abc", 0, 10), u"abc");
  EXPECT_EQ(BstrLeft(u"abc", 0), u"abc");
  EXPECT_EQ(BstrLeft(u"abc", 2), u"ab");

  std::u16string text = u"aaa";
  EXPECT_EQ(BstrReplaceAll(text, u"aa", u"b"), 1);
  EXPECT_EQ(text, u"ba");
  text = u"a$b$";
  EXPECT_EQ(BstrReplaceAll(text, u"$", u"=="), 2);
  EXPECT_EQ(text, u"a==b==");
  EXPECT_EQ(BstrReplaceAll(text, u"", u"x"), 0);
  EXPECT_EQ(text, u"a==b==");
}

class CopyToTempFileTest : public TempFolderTest {};

TEST_F(CopyToTempFileTest, CopiesWithTheExtensionOfTheFileName) {
  const std::string source = Path("Plan.Final.DWG");
  const std::string content(40000, 'q');
  ASSERT_TRUE(WriteFileAtomically(source, content));
  std::string copyPath;
  {
    auto copy = CopyToTempFile(source);
    ASSERT_TRUE(copy) << copy.error().message();
    copyPath = copy->path();
    EXPECT_TRUE(copyPath.ends_with(".DWG")) << copyPath;
    EXPECT_EQ(ReadFile(copyPath, 1 << 20).value_or(""), content);
  }
  EXPECT_FALSE(FileExists(copyPath));

  ASSERT_EQ(::mkdir(Path("a.b").c_str(), 0700), 0);
  ASSERT_TRUE(WriteFileAtomically(Path("a.b/noext"), "x"));
  auto copy = CopyToTempFile(Path("a.b/noext"));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->path().find(".b"), std::string::npos) << copy->path();
  EXPECT_FALSE(CopyToTempFile(Path("missing.dwg")));
}

}  // namespace
}  // namespace kw
