// Escaping of dynamic text placed in HTML, XML and JSON output, and of URL parts.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// Text and attribute values in HTML: & < > " ' become &amp; &lt; &gt; &quot; &#39;. Every other
// byte is kept.
std::string HtmlEscape(std::string_view text);

// Character data and attribute values in XML: & < > " ' become &amp; &lt; &gt; &quot; &apos;.
// Every other byte is kept (control characters included; this escapes, it does not filter).
std::string XmlEscapeText(std::string_view text);

// The body of a JSON string (without the surrounding quotes): " and \ are escaped with a
// backslash, control characters below 0x20 become \u00XX. Bytes from 0x80 on are kept, so UTF-8
// text stays UTF-8.
std::string JsonEscape(std::string_view text);

// RFC 3986's unreserved punctuation: kept by PercentEncode in any URL part.
inline constexpr std::string_view kUnreservedPunctuation = "-._~";

enum class HexCase { kUpper, kLower };

// Percent-encoding of URL parts, for URLs that this system builds itself: every byte but ASCII
// letters, digits and the characters in `kept` becomes '%' and two hexadecimal digits (upper case
// unless asked otherwise). PercentEncode("a b/c", "/") gives "a%20b/c".
std::string PercentEncode(std::string_view text, std::string_view kept, HexCase hexCase = HexCase::kUpper);

// Plain percent-decoding: '%' and two hexadecimal digits (either case) become that byte; any
// other '%' stays, and so does '+'.
std::string PercentDecode(std::string_view text);

}  // namespace kw
