/*
 * Pins how a posted body is split into named fields, how those fields read back as text, number or
 * decoded text, and how a session id becomes a cookie string.
 */
#include <gtest/gtest.h>

#include "Serravo/KwHttpGate/FormData.h"

namespace kw {
namespace {

TEST(FormDataTest, ParsesBodiesAsTheWebClientsSendThem) {
  struct Case {
    std::string body;
    FormFields expected;
  };
  // Spaces vanish from values, only the first '=' of a field splits it, and a repeated name keeps
  // its last value. An empty field ends the parse, whereas one without a name or without '=' is
  // just skipped.
  const Case cases[] = {
      {"Command=GetVersion", {{"Command", "GetVersion"}}},
      {"Command=File Stream Page&Layout=1", {{"Command", "FileStreamPage"}, {"Layout", "1"}}},
      // ';' after position 0 wins over '&': the first field runs up to the ';'.
      {"Command=FileStream&FileName=a;b.dwg", {{"Command", "FileStream&FileName=a"}}},
      // A ';' only at the start is no separator.
      {";x=1&y=2;z", {{";x", "1"}, {"y", "2;z"}}},
      {"Command=X&&FileName=a", {{"Command", "X"}}},
      {"&Command=X", {}},
      {"Command=X&", {{"Command", "X"}}},
      {"Data=a=b==&Data2=", {{"Data", "a=b=="}, {"Data2", ""}}},
      {"Name=1&Name=2", {{"Name", "2"}}},
      {"novalue&=x&Command=Y", {{"Command", "Y"}}},
      {"=x", {}},
      {"", {}},
      {"justtext", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFormData(c.body), c.expected) << c.body;
}

TEST(FormDataTest, FieldsAsTextNumbersAndDecodedText) {
  // "-12abc" gives -12 because reading stops at the first non-digit; "x7" has no leading digits
  // and gives 0.
  const FormFields fields = ParseFormData("Layout=&Page=x7&Count=-12abc&FileName=a%2Fb+c&SessionID=a$1");
  EXPECT_EQ(FieldNumber(fields, "Layout"), 0);
  EXPECT_EQ(FieldNumber(fields, "Page"), 0);
  EXPECT_EQ(FieldNumber(fields, "Count"), -12);
  EXPECT_EQ(FieldNumber(fields, "Missing"), 0);
  EXPECT_EQ(FieldDecoded(fields, "FileName"), "a/b c");
  EXPECT_EQ(FieldText(fields, "SessionID"), "a$1");
  EXPECT_EQ(FieldText(fields, "fileName"), "");
}

TEST(FormDataTest, SessionIdsBecomeCookies) {
  // The literal is split because "\xA3b" would read 'b' as another hex digit.
  EXPECT_EQ(SessionCookie("a$1\xA3"
                          "b$2"),
            "a=1;b=2");
  EXPECT_EQ(SessionCookie(""), "");
}

}  // namespace
}  // namespace kw
