/*
 * Tests which UTF-16 paths count as web or FTP addresses, judged by the scheme at their start
 * without regard to case.
 */
#include "Common/UrlPaths.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "Platform/Com/Bstr.h"

namespace {

TEST(UrlPaths, UrlPathsAreWebAndFtpAddresses) {
  const std::pair<std::u16string_view, bool> cases[] = {{u"HTTPS://server/doc.pdf", true},
                                                        {u"ftp:/server/doc.pdf", true},
                                                        {u"http://server", true},
                                                        {u"Http:/x", true},
                                                        {u"file://server/doc.pdf", false},
                                                        {u"http:server/doc.pdf", false},
                                                        {u"https:", false},
                                                        {u"/srv/http://doc.pdf", false},
                                                        {u"", false}};
  for (const auto& [path, url] : cases) {
    EXPECT_EQ(kw::IsUrlPath(path), url) << kw::Bstr(path).ToUtf8();
  }
}

}  // namespace
