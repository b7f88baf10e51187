#include <gtest/gtest.h>

#include "Platform/Com/Bstr.h"
#include "Platform/System/Utf.h"

namespace {

TEST(UtfTest, RoundTripsEveryPlane) {
  const std::string text = "A\u00e9\u20ac\U0001F600z";  // 1-, 2-, 3- and 4-byte forms
  const std::u16string wide = kw::Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"A\u00e9\u20ac\U0001F600z");
  EXPECT_EQ(wide.size(), 6u);  // the emoji is a surrogate pair
  EXPECT_EQ(kw::Utf16ToUtf8(wide), text);
  EXPECT_EQ(kw::Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(UtfTest, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\x80", u"\uFFFD"},                                // lone continuation byte
      {"a\xC0\x80z", u"a\uFFFD\uFFFDz"},                  // overlong NUL: C0 is never valid
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                          // truncated, then ASCII survives
      {"\xF0\x9F\x98", u"\uFFFD"},                        // truncated four-byte form
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(kw::Utf8ToUtf16(c.input), c.expected) << c.input;

  EXPECT_EQ(kw::Utf16ToUtf8(u"a\xD800z"), "a\uFFFDz");  // unpaired high surrogate
  EXPECT_EQ(kw::Utf16ToUtf8(u"\xDC00"), "\uFFFD");      // lone low surrogate
  EXPECT_EQ(kw::Utf16ToUtf8(u"\xD83D"), "\uFFFD");      // high surrogate at the end
}

TEST(BstrTest, KeepsLengthsAndEmbeddedZeros) {
  BSTR text = SysAllocStringLen(u"a\0b", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[1], 0);
  EXPECT_EQ(text[3], 0);  // terminated
  SysFreeString(text);

  text = SysAllocString(u"abc");
  EXPECT_EQ(SysStringLen(text), 3u);
  SysFreeString(text);

  text = SysAllocStringByteLen("xyz", 3);  // odd byte length
  EXPECT_EQ(SysStringByteLen(text), 3u);
  EXPECT_EQ(SysStringLen(text), 1u);
  EXPECT_EQ(reinterpret_cast<const char*>(text)[2], 'z');
  EXPECT_EQ(reinterpret_cast<const char*>(text)[3], 0);
  SysFreeString(text);

  text = SysAllocStringLen(nullptr, 4);  // room for an out parameter, zeroed
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_EQ(text[0], 0);
  SysFreeString(text);
}

TEST(BstrTest, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(kw::BstrToUtf8(nullptr), "");
  kw::Bstr empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.ToUtf8(), "");
  EXPECT_EQ(empty.Copy(), nullptr);
}

TEST(BstrTest, ReallocatesInPlace) {
  BSTR text = SysAllocString(u"old");
  EXPECT_TRUE(SysReAllocString(&text, u"newer"));
  EXPECT_EQ(std::u16string_view(text, SysStringLen(text)), u"newer");
  EXPECT_TRUE(SysReAllocStringLen(&text, u"ab\0c", 4));
  EXPECT_EQ(SysStringLen(text), 4u);
  EXPECT_TRUE(SysReAllocString(&text, nullptr));
  EXPECT_EQ(text, nullptr);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(BstrTest, WrapperOwnsCopiesAndHandsOverItsString) {
  kw::Bstr text("Stra\u00dfe \U0001F600");
  EXPECT_EQ(text.Length(), 9u);
  EXPECT_EQ(text.ToUtf8(), "Stra\u00dfe \U0001F600");

  kw::Bstr copy = text;
  EXPECT_NE(copy.Get(), text.Get());
  EXPECT_EQ(copy, text);
  kw::Bstr moved = std::move(copy);
  EXPECT_EQ(copy.Get(), nullptr);
  EXPECT_EQ(moved, text);

  BSTR raw = moved.Detach();
  EXPECT_EQ(moved.Get(), nullptr);
  moved.Attach(raw);
  EXPECT_EQ(moved.Get(), raw);

  // & frees the old value and hands the slot to an out parameter.
  const auto produce = [](BSTR* out) { *out = SysAllocString(u"out"); };
  produce(&moved);
  EXPECT_EQ(moved.View(), u"out");

  kw::Bstr wide(std::u16string_view(u"x\0y", 3));
  EXPECT_EQ(wide.Length(), 3u);
  BSTR duplicate = wide.Copy();
  EXPECT_EQ(SysStringLen(duplicate), 3u);
  SysFreeString(duplicate);

  // Invalid UTF-8 does not stop the conversion.
  EXPECT_EQ(kw::Bstr("a\xFFz").View(), u"a\uFFFDz");
}

}  // namespace
