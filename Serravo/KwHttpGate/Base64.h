// Base64 decoding as the web clients' uploads need it.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// Decodes Base64 text of the standard alphabet (RFC 4648: A-Z a-z 0-9 + /), skipping every other
// character, '=' padding and line breaks included. Each group of four alphabet characters gives
// three bytes; a last group of three gives two, of two gives one, of one gives none.
std::string DecodeBase64Lenient(std::string_view text);

}  // namespace kw
