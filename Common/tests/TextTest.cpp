/*
 * Tests whitespace removal, trimming and XML escaping on strings that are changed in place. The
 * whitespace functions run in two forms, on std::string and on a zero-terminated buffer, and must
 * give the same text in both. Bytes above 0x7F count as text throughout, so UTF-8 sequences
 * survive.
 */
#include "Common/Text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kw {
namespace {

struct TrimCase {
  std::string text, removed, left, right;
};

TEST(Text, WhitespaceRemovalAndTrimming) {
  const TrimCase cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {" \t a b \r\n", "ab", "a b \r\n", " \t a b"},
      {"\v\fx\v\f", "x", "x\v\f", "\v\fx"},
      {"\xC3\xA9 \xA0", "\xC3\xA9\xA0", "\xC3\xA9 \xA0", "\xC3\xA9 \xA0"},  // bytes above 0x7F are text
  };
  for (const TrimCase& c : cases) {
    std::string removed = c.text, left = c.text, right = c.text;
    EXPECT_EQ(RemoveWhitespace(removed), c.removed);
    EXPECT_EQ(TrimLeft(left), c.left);
    EXPECT_EQ(TrimRight(right), c.right);

    std::string buffer = c.text;
    EXPECT_EQ(RemoveWhitespace(buffer.data()), buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.removed.c_str());
    // The buffer is refilled before each call, since the previous one may have changed it. For the
    // trimming calls only the returned text is checked, not where the pointer lies.
    buffer = c.text;
    EXPECT_STREQ(TrimLeft(buffer.data()), c.left.c_str());
    buffer = c.text;
    EXPECT_STREQ(TrimRight(buffer.data()), c.right.c_str());
  }
  EXPECT_EQ(RemoveWhitespace(static_cast<char*>(nullptr)), nullptr);
  EXPECT_EQ(TrimLeft(static_cast<char*>(nullptr)), nullptr);
  EXPECT_EQ(TrimRight(static_cast<char*>(nullptr)), nullptr);
}

TEST(Text, XmlEscape) {
  struct Case {
    std::string text, escaped;
  };
  // Characters below 0x20 are dropped, tabs and line ends included, while 0x7F stays. Text that is
  // already escaped is escaped again. The zero byte case needs its explicit length 3 to reach past
  // the zero.
  const Case cases[] = {
      {"\ta<b\xC3\xA9", "a&lt;b\xC3\xA9"},
      {"&<>\"'", "&amp;&lt;&gt;&quot;&apos;"},
      {"line\r\nnext\x01\x1F end\x7F", "linenext end\x7F"},
      {std::string("a\0b", 3), "ab"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    XmlEscape(text);
    EXPECT_EQ(text, c.escaped);
  }
}

}  // namespace
}  // namespace kw
