// ASCII character classes, case folding and comparisons without case, the same in every locale.
// Only the 26 ASCII letters have a case: every other byte or code unit (UTF-8 sequences and
// UTF-16 units beyond ASCII included) stays as it is and equals only itself.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kw {

// The code units of text: UTF-8 bytes and UTF-16 units.
template <typename Char>
concept TextUnit = std::same_as<Char, char> || std::same_as<Char, char16_t>;

template <TextUnit Char>
constexpr bool IsAsciiDigit(Char c) {
  return c >= '0' && c <= '9';
}

template <TextUnit Char>
constexpr bool IsAsciiLetter(Char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <TextUnit Char>
constexpr bool IsAsciiAlphanumeric(Char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c);
}

template <TextUnit Char>
constexpr Char LowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <TextUnit Char>
constexpr Char UpperAscii(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

// The text with its ASCII letters in lower or upper case.
inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

inline std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  const char lower = LowerAscii(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

namespace detail {

template <TextUnit Char>
constexpr bool StartsWithIgnoringCase(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace detail

// Comparisons that ignore the case of ASCII letters; every other unit must be equal.
constexpr bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return detail::StartsWithIgnoringCase(text, prefix);
}
constexpr bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return detail::StartsWithIgnoringCase(text, prefix);
}
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}
constexpr bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

}  // namespace kw
