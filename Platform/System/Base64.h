// Base64 of the standard alphabet (RFC 4648: A-Z a-z 0-9 + /) with '=' padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

// Encodes bytes with padding and without line breaks.
std::string EncodeBase64(std::string_view bytes);

// Decodes text that holds only alphabet characters and trailing '=' padding; nothing for any
// other character.
std::optional<std::string> DecodeBase64(std::string_view text);

// Decodes text as web clients send it: every character outside the alphabet ('=' padding and
// line breaks included) is skipped. Each group of four alphabet characters gives three bytes; a
// last group of three gives two, of two gives one, of one gives none.
std::string DecodeBase64Lenient(std::string_view text);

}  // namespace kw
