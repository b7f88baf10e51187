/*
 * Checks ShareUrl against two tables: paths with the exact URL each must give, and malformed paths
 * that must each be refused with EINVAL. The accepted paths must also satisfy IsShareAddress. Only
 * strings are handled, so no server is needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Shares/Shares.h"
#include "Platform/System/Addresses.h"

namespace kw {
namespace {

TEST(ShareUrlTest, MapsShareComponentsPercentEncoded) {
  struct Case {
    std::string path;
    std::string url;
  };
  // Encoding goes byte by byte: the two UTF-8 bytes C3 9C become %C3%9C, while '-', '_', '.' and
  // '~' stay as they are. That literal is split after \x9C because the 'b' that follows is a hex
  // digit and would extend the escape.
  const Case cases[] = {
      {R"(\\server\docs\plan.pdf)", "smb://server/docs/plan.pdf"},
      {"//server/docs/plan.pdf", "smb://server/docs/plan.pdf"},
      {R"(\\srv-2.corp_x\Docs/a b\v1.2\100% #1;x=@y.dwg)",
       "smb://srv-2.corp_x/Docs/a%20b/v1.2/100%25%20%231%3Bx%3D%40y.dwg"},
      {"\\\\127.0.0.1\\docs\\\xC3\x9C"
       "bersicht.txt",
       "smb://127.0.0.1/docs/%C3%9Cbersicht.txt"},
      {R"(\\server\docs)", "smb://server/docs"},
      {R"(\\server\my share\~plan)", "smb://server/my%20share/~plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(IsShareAddress(c.path));
    auto url = ShareUrl(c.path);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(ShareUrlTest, RefusesMalformedPaths) {
  const std::string malformed[] = {
      R"(C:\docs\plan.pdf)",
      "/srv/docs/plan.pdf",
      R"(\server\docs\plan.pdf)",
      R"(\\)",
      R"(\\server)",
      R"(\\server\)",
      R"(\\\docs\plan.pdf)",
      R"(\\server\docs\)",
      R"(\\server\docs\\plan.pdf)",
      R"(\\server\docs\..\secret)",
      R"(\\server\..\plan.pdf)",
      R"(\\server\docs\.\plan.pdf)",
      R"(\\?\C:\docs\plan.pdf)",
      R"(\\.\pipe\name)",
      R"(\\..\docs\plan.pdf)",
      R"(\\user@server\docs\plan.pdf)",
      R"(\\server:139\docs\plan.pdf)",
      R"(\\ser ver\docs\plan.pdf)",
      R"(\\server\docs\plan.pdf:stream)",
      R"(\\server\docs\*.pdf)",
      R"(\\server\docs\a?b)",
      R"(\\server\docs\a|b)",
      std::string("\\\\server\\docs\\a\nb"),
      std::string("\\\\server\\docs\\a\0b", 18),
  };
  for (const std::string& path : malformed) {
    SCOPED_TRACE(path);
    auto url = ShareUrl(path);
    // The message is evaluated only when the assertion fails, that is, when there is a URL to
    // show.
    ASSERT_FALSE(url) << *url;
    EXPECT_EQ(url.error(), std::errc::invalid_argument);
  }
}

}  // namespace
}  // namespace kw
