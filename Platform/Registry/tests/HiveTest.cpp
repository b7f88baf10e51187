/*
 * Checks the text form of a registry hive in both directions: a key tree goes through FormatHive
 * and back through ParseHive, and must come out equal in names, types, bytes and order.
 * Hand-written texts then show what ParseHive tolerates and what it must refuse. The tests work on
 * KeyNode trees in memory.
 */
#include <gtest/gtest.h>

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Registry.h"

namespace kw::registry {
namespace {

constexpr const char* kHive = "HKEY_LOCAL_MACHINE";

TEST(HiveText, EveryValueRoundTrips) {
  KeyNode root;
  root.SetValue("", REG_SZ, "root default");
  KeyNode& key = root.AddSubkey("Software").AddSubkey("Odd [name] ; é");
  // Used as both name and data, it holds characters that the format itself uses or that would
  // break a line: quote, backslash, line ends, a closing bracket, control bytes and multi-byte
  // UTF-8.
  const std::string awkward = "quote\" back\\slash\nnew line\r\ttab \x01\x7f é ✓ ]";
  key.SetValue("", REG_SZ, "default");
  key.SetValue(awkward, REG_SZ, awkward);
  key.SetValue("expand", REG_EXPAND_SZ, "%HOME%\\bin");
  key.SetValue("dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
  // One byte is not a full dword, so an eight-digit number would lose its length; the loop below
  // expects exactly this one byte back.
  key.SetValue("short dword", REG_DWORD, std::string("\x01", 1));
  key.SetValue("binary", REG_BINARY, std::string("\x00\xff\x10", 3));
  key.SetValue("empty binary", REG_BINARY, "");
  // The explicit length keeps the zero bytes: a, 0, b, 0, 0 make five, where a plain literal would
  // stop at the first zero.
  key.SetValue("multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  key.SetValue("empty", REG_SZ, "");
  root.AddSubkey("Empty Key");

  std::string text = FormatHive(kHive, root);
  KeyNode parsed;
  std::string error;
  ASSERT_TRUE(ParseHive(kHive, text, parsed, error)) << error << "\n" << text;
  EXPECT_EQ(FormatHive(kHive, parsed), text);

  const KeyNode* back = parsed.FindSubkey("SOFTWARE")->FindSubkey("odd [NAME] ; é");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->name, "Odd [name] ; é");
  ASSERT_EQ(back->values.size(), key.values.size());
  for (size_t i = 0; i < key.values.size(); ++i) {
    EXPECT_EQ(back->values[i].name, key.values[i].name);
    EXPECT_EQ(back->values[i].type, key.values[i].type) << key.values[i].name;
    EXPECT_EQ(back->values[i].data, key.values[i].data) << key.values[i].name;
  }
  EXPECT_NE(parsed.FindSubkey("empty key"), nullptr);
  EXPECT_EQ(parsed.FindValue("")->data, "root default");
  // The bytes 78 56 34 12 are little-endian for 0x12345678, and the text shows the number, not the
  // byte order.
  EXPECT_NE(text.find("\"dword\"=dword:12345678\n"), std::string::npos) << text;
}

TEST(HiveText, AcceptsCommentsBlankLinesAndCrLf) {
  KeyNode root;
  std::string error;
  ASSERT_TRUE(ParseHive(kHive, "; note\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"x\"\r\n", root, error)) << error;
  EXPECT_EQ(root.FindSubkey("a")->FindValue("V")->data, "x");
}

TEST(HiveText, RefusesDamagedText) {
  struct Case {
    const char* text;
    const char* why;
  };
  // A dword has room for eight hex digits, so the nine in 123456789 are refused. The default value
  // is written as @, so an empty quoted name is refused too.
  const Case cases[] = {
      {"\"v\"=\"x\"\n", "value before any section"},
      {"[HKEY_LOCAL_MACHINE\\A\n", "unterminated section"},
      {"[HKEY_CLASSES_ROOT\\A]\n", "section of another hive"},
      {"[HKEY_LOCAL_MACHINE\\\\A]\n", "empty key name"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\n", "unterminated string"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\" tail\n", "text after a string"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"\\q\"\n", "unknown escape"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"a\\x00b\"\n", "NUL inside a string"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", "dword too long"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:\n", "dword without digits"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:0,1\n", "odd hex digits"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\n", "trailing comma"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(zz):01\n", "bad type"},
      {"[HKEY_LOCAL_MACHINE\\A]\nv=\"x\"\n", "unquoted name"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"\"=\"x\"\n", "empty quoted name"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"\n", "missing '='"},
  };
  for (const Case& c : cases) {
    KeyNode root;
    std::string error;
    EXPECT_FALSE(ParseHive(kHive, c.text, root, error)) << c.why;
    EXPECT_NE(error.find("line "), std::string::npos) << c.why;
  }
}

}  // namespace
}  // namespace kw::registry
