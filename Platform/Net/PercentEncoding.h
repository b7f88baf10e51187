// Percent-encoding of URL parts, for URLs that this system builds itself.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Ascii.h"

namespace kw {

// RFC 3986's unreserved punctuation: kept by PercentEncode in any URL part.
inline constexpr std::string_view kUnreservedPunctuation = "-._~";

// Every byte but ASCII letters, digits and the characters in `kept` becomes '%' and two
// upper-case hexadecimal digits: PercentEncode("a b/c", "/") gives "a%20b/c".
inline std::string PercentEncode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsAsciiAlphanumeric(c) || (byte != 0 && kept.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace kw
