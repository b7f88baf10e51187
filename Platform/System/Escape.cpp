/*
 * Escapes text for markup, JSON and URLs, and undoes percent-encoding. Each function makes one
 * pass over its input and appends to a new string, so text already escaped is escaped again if
 * passed in twice. HTML and XML share one routine and differ only in the entity for the
 * apostrophe.
 */
#include "Platform/System/Escape.h"

#include "Platform/System/Ascii.h"

namespace kw {
namespace {

// Replaces the five markup characters; `apostrophe` is the entity for '.
std::string EscapeMarkup(std::string_view text, std::string_view apostrophe) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) { return EscapeMarkup(text, "&#39;"); }

std::string XmlEscapeText(std::string_view text) { return EscapeMarkup(text, "&apos;"); }

std::string JsonEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    // Compared as unsigned, since a signed char from 0x80 on would be negative and pass for a
    // control character.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view kept, HexCase hexCase) {
  const char* const kHex = hexCase == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A zero byte is encoded even when `kept` contains one.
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

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a trailing "%4" is copied as it stands.
    const int high = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      // Only the '%' is copied here and the next character is examined afresh: "%%41" gives "%A".
      out += text[i];
    }
  }
  return out;
}

}  // namespace kw
