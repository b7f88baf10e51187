// Escaping of dynamic text placed in HTML, XML and JSON output.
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

}  // namespace kw
