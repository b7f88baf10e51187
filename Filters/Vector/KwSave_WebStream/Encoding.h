// Small encoders the web stream writers share: little-endian records, fixed-point numbers, base64
// and BSTR views.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Com/Bstr.h"

namespace kw::websave {

// The text of a BSTR without copying it (a null BSTR is empty).
inline std::u16string_view BstrView(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// Little-endian fields appended to a record.
void AppendI32(std::string& out, std::int32_t value);
void AppendF32(std::string& out, float value);
void AppendF64(std::string& out, double value);
// An int32 count of UTF-16 code units, then the units (no NUL).
void AppendUtf16(std::string& out, std::u16string_view text);

// The attributes of a block or part: ordered by name (code unit by code unit); a name given twice
// keeps its first value.
using AttributeList = std::map<std::u16string, std::u16string>;
// One record 10 (int32 10, name, value) per attribute, in name order.
void AppendAttributeRecords(std::string& out, const AttributeList& attributes);

// printf("%.*f") in the "C" locale, whatever the process locale is.
std::string FormatFixed(double value, int decimals);
// Removes every occurrence of `what` from `text`.
std::string& EraseAll(std::string& text, std::string_view what);
// Replaces every occurrence of `what` in `text`; the number of replacements.
int ReplaceAll(std::string& text, std::string_view what, std::string_view with);

// Flags of Base64Encode.
inline constexpr unsigned kBase64NoPadding = 1;
inline constexpr unsigned kBase64NoLineFeeds = 2;
// Base64 (Platform/System) in the lines of the web streams: every line of 19 whole three-byte
// groups (76 characters) is followed by a line feed; the characters of a last partial group
// continue the last line. "=" pads the last group.
std::string Base64Encode(std::span<const std::uint8_t> data, unsigned flags = 0);

}  // namespace kw::websave
