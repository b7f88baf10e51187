// Percent-encoding of URL parts (RFC 3986), for URLs that this system builds itself.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// Every byte but the unreserved characters (letters, digits, '-', '.', '_', '~') and those in
// `keep` becomes '%' and two upper-case hexadecimal digits: PercentEncode("a b/c", "/") gives
// "a%20b/c".
inline std::string PercentEncode(std::string_view text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || (byte != 0 && keep.find(c) != std::string_view::npos)) {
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
