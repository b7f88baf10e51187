/*
 * Checks the text helpers against tables of inputs and expected results: escaping, number parsing
 * and printing, address kinds, ASCII case and character classes, and Base64. Many cases sit just
 * inside and just outside a limit, or hold NUL bytes and non-ASCII text. The tests keep no state
 * between them, so a case can be added to a table without regard to the others.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/System/Addresses.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/Utf.h"

namespace kw {
namespace {

// The HTML and XML forms differ only in the apostrophe, &#39; against &apos;. The control byte
// 0x01 and the two UTF-8 bytes of é must pass through unchanged.
TEST(EscapeTest, MarkupEscapesTheFiveCharacters) {
  const std::string text = "<a href=\"x\">Tom & Jerry's</a>\x01\xC3\xA9";
  EXPECT_EQ(HtmlEscape(text), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;\x01\xC3\xA9");
  EXPECT_EQ(XmlEscapeText(text), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;\x01\xC3\xA9");
  EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");  // escaping is not idempotent, by design
  EXPECT_EQ(HtmlEscape(""), "");
}

TEST(EscapeTest, JsonEscapesQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\file", "C:\\\\dir\\\\file"},
      {"line\nbreak\ttab\r", "line\\u000abreak\\u0009tab\\u000d"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x1f\x7f", "\\u001f\x7f"},
      {"caf\xC3\xA9 </script>", "caf\xC3\xA9 </script>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(JsonEscape(text), expected);
}

// Encoding works byte by byte with upper-case hex digits, so é becomes the two groups %C3%A9, and
// a space becomes %20, not a plus sign. The slash stays only because the test adds it to the kept
// characters.
TEST(EscapeTest, PercentEncodingKeepsOnlyLettersDigitsAndTheNamedCharacters) {
  const std::string kept = "/" + std::string(kUnreservedPunctuation);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a b/c", "a%20b/c"},
      {"x%y?z#&=", "x%25y%3Fz%23%26%3D"},
      {"\xC3\xA9-._~", "%C3%A9-._~"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PercentEncode(text, kept), expected);
  // A NUL byte is encoded even when the kept characters hold one.
  EXPECT_EQ(PercentEncode(std::string_view("a\0b", 3), std::string_view("\0", 1)), "a%00b");
}

// Leading white space and one sign are accepted, then decimal digits up to the first other
// character. So "0x1F" gives 0, as reading stops at the x, and "- 5" gives 0, as no digit follows
// the sign. Values beyond the range stop at its ends: 2147483648 is one too many and gives
// 2147483647.
TEST(NumbersTest, ParseIntFollowsAtoiAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const std::pair<std::string, std::int32_t> cases[] = {
      {"42", 42},
      {"  -17abc", -17},
      {"+5", 5},
      {"\t\n\v\f\r 12", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"12 34", 12},
      {"0x1F", 0},
      {"007", 7},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"99999999999999999999", kMax},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseInt(text), expected) << '"' << text << '"';

  EXPECT_EQ(ParseInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ParseInt64("-99999999999999999999"), std::numeric_limits<std::int64_t>::min());
  // This is 2 to the power 32, which would come out as 0 if the value passed through 32 bits.
  EXPECT_EQ(ParseInt64("4294967296"), 4294967296);
}

// The consumed count includes leading spaces: "  -2e3x" uses two spaces and four characters of
// number, so 6. A comma ends the number whatever the locale, an overflowing "1e400" still counts
// its 5 characters, and text without a number consumes 0.
TEST(NumbersTest, ParseDoubleFollowsStrtodInTheCLocale) {
  struct Case {
    std::string text;
    double value;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"3.5", 3.5, 3},   {"  -2e3x", -2000.0, 6}, {"1,5", 1.0, 1},
      {".25", 0.25, 3},  {"abc", 0.0, 0},         {"", 0.0, 0},
      {"0x10", 16.0, 4}, {"1e400", HUGE_VAL, 5},  {std::string("7\0.5", 4), 7.0, 1},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a count that ParseDouble left unset would show up, also where 0 is
    // expected.
    std::size_t consumed = 99;
    EXPECT_EQ(ParseDouble(c.text, &consumed), c.value) << '"' << c.text << '"';
    EXPECT_EQ(consumed, c.consumed) << '"' << c.text << '"';
  }
  // NaN is unequal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(ParseDouble("nan")));
}

TEST(NumbersTest, FormatFixedWritesAsPrintfInTheCLocale) {
  const std::pair<double, int> cases[] = {{1.0, 12},       {2.5, 4},   {-0.00004, 4}, {0.00005, 4},
                                          {123456.125, 2}, {1e300, 4}, {-7.0, 0},     {0.1, 30}};
  for (const auto& [value, decimals] : cases) {
    // The longest case, 1e300 with 4 decimals, needs 301 digits, a point and 4 more digits: 306
    // characters and the ending NUL.
    char expected[512];
    std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
    EXPECT_EQ(FormatFixed(value, decimals), expected) << value << " " << decimals;
  }
}

// One rule tells every component's addresses apart, in narrow and in wide text.
TEST(AddressTest, UrlsSharesAndLocalPaths) {
  // A URL needs its scheme at the very start, in either case, followed by two slashes;
  // "http:/server" is therefore a local path, and so is a file: address. A share starts with two
  // slashes of the same kind, so the mixed "\/" does not count.
  const std::pair<std::string_view, AddressKind> cases[] = {
      {"HTTPS://server/doc.pdf", AddressKind::kUrl},   {"http://h", AddressKind::kUrl},
      {"Ftp://server/f.dwg", AddressKind::kUrl},       {"http:/server/doc.pdf", AddressKind::kLocalPath},
      {"http:server", AddressKind::kLocalPath},        {"file:///etc/passwd", AddressKind::kLocalPath},
      {"/srv/http://doc.pdf", AddressKind::kLocalPath}, {"https:", AddressKind::kLocalPath},
      {"\\\\host\\share\\x", AddressKind::kSharePath}, {"//host/share/x", AddressKind::kSharePath},
      {"\\/host/share", AddressKind::kLocalPath},     {"/srv/docs", AddressKind::kLocalPath},
      {"", AddressKind::kLocalPath}};
  for (const auto& [address, kind] : cases) {
    EXPECT_EQ(ClassifyAddress(address), kind) << address;
    // The wide overload must give the same answer for the same address.
    EXPECT_EQ(ClassifyAddress(Utf8ToUtf16(address)), kind) << address;
  }
}

// The characters @, [, ` and { lie directly beside the letter ranges, so a range one too wide
// would change them. É and é differ by 0x20 in their last UTF-8 byte, just as ASCII cases do, and
// must still not be folded.
TEST(AsciiTest, OnlyAsciiLettersHaveACase) {
  EXPECT_EQ(LowerAscii("MixedCase@[`{09\xC3\x89"), "mixedcase@[`{09\xC3\x89");  // É stays
  EXPECT_EQ(UpperAscii("mixedcase@[`{09\xC3\xA9"), "MIXEDCASE@[`{09\xC3\xA9");  // é stays
  EXPECT_EQ(LowerAscii(u'Q'), u'q');
  EXPECT_EQ(LowerAscii(u'\u0141'), u'\u0141');  // its low byte is 'A'
  EXPECT_EQ(UpperAscii(u'\u0161'), u'\u0161');  // its low byte is 'a'

  EXPECT_TRUE(EqualsIgnoringCase("Romans.SHX", "ROMANS.shx"));
  EXPECT_FALSE(EqualsIgnoringCase("ROMANS", "ROMANS.SHX"));
  EXPECT_FALSE(EqualsIgnoringCase("\xC3\xA9", "\xC3\x89"));  // é and É: not ASCII
  EXPECT_FALSE(EqualsIgnoringCase("@", "`"));                // 0x40 and 0x60 are no letters
  EXPECT_TRUE(EqualsIgnoringCase(u"Layer.GLB", u"layer.glb"));
  EXPECT_FALSE(EqualsIgnoringCase(u"\u00E9", u"\u00C9"));
  EXPECT_TRUE(StartsWithIgnoringCase("AutoCAD-86 unifont 1.0", "autocad-86 UNIFONT"));
  EXPECT_FALSE(StartsWithIgnoringCase("AutoCAD", "autocad-86"));
  EXPECT_TRUE(StartsWithIgnoringCase(u"HTTPS://host", u"https:"));
}

TEST(AsciiTest, CharacterClassesAndHexDigits) {
  // Covers all 256 byte values; where char is signed, those from 128 up arrive as negative
  // numbers.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool digit = i >= '0' && i <= '9';
    const bool letter = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z');
    EXPECT_EQ(IsAsciiDigit(c), digit) << i;
    EXPECT_EQ(IsAsciiLetter(c), letter) << i;
    EXPECT_EQ(IsAsciiAlphanumeric(c), digit || letter) << i;
    // The position in the digit string is the expected value: 'F' is lowered to 'f', found at 15.
    // Characters not found must give -1.
    const std::size_t hex = std::string_view("0123456789abcdef").find(LowerAscii(c));
    EXPECT_EQ(HexDigitValue(c), hex == std::string_view::npos ? -1 : int(hex)) << i;
  }
  EXPECT_FALSE(IsAsciiLetter(u'\u00C9'));
  EXPECT_FALSE(IsAsciiDigit(u'\u0660'));  // Arabic-Indic zero
  EXPECT_FALSE(IsAsciiLetter(u'\u0141'));
}

}  // namespace
}  // namespace kw

// One byte left over gives two characters and "==", two give three and "=". The bytes FB FF BF
// split into the six-bit values 62, 63, 62, 63, which covers both + and /.
TEST(Base64Test, EncodesWithPaddingAndDecodesStrictly) {
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {{"", ""},        {"A", "QQ=="},         {"AB", "QUI="},
               {"ABC", "QUJD"}, {"Hello", "SGVsbG8="}, {"\xFB\xFF\xBF", "+/+/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kw::EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(kw::DecodeBase64(c.text), std::string(c.bytes));
  }
  // Strict decoding refuses the whole text for a line break or a foreign character, where the
  // lenient decoder below skips them.
  EXPECT_EQ(kw::DecodeBase64("SGVs\nbG8="), std::nullopt);
  EXPECT_EQ(kw::DecodeBase64("SGVs*bG8"), std::nullopt);
}

TEST(Base64Test, LenientDecodingSkipsWhatIsNotInTheAlphabet) {
  EXPECT_EQ(kw::DecodeBase64Lenient("SGVsbG8="), "Hello");
  EXPECT_EQ(kw::DecodeBase64Lenient("SGVs\r\nbG8"), "Hello");
  EXPECT_EQ(kw::DecodeBase64Lenient("S GV*sbG8=="), "Hello");
  EXPECT_EQ(kw::DecodeBase64Lenient("+/+/"), "\xFB\xFF\xBF");
  // Two characters carry 12 bits, enough for one byte with 4 bits dropped. A single character
  // carries 6, so no byte comes out.
  EXPECT_EQ(kw::DecodeBase64Lenient("QQ"), "A");
  EXPECT_EQ(kw::DecodeBase64Lenient("Q"), "");
  EXPECT_EQ(kw::DecodeBase64Lenient(""), "");
}
