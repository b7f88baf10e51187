/*
 * Builds the byte strings and texts the stream writers put into their output. The Append functions
 * add to the end of the caller's string and build on one another, down to AppendI32 for counts and
 * floats, so a record is made by calling them in field order. The text helpers change their
 * argument in place.
 */
#include "Filters/Vector/KwSave_WebStream/Encoding.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "Platform/System/Base64.h"

namespace kw::websave {

void AppendI32(std::string& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  // Shifting the unsigned value makes the byte order independent of the machine: 0x12345678 is
  // appended as 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(bits >> shift));
}

void AppendF32(std::string& out, float value) {
  AppendI32(out, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value)));
}

void AppendF64(std::string& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>(bits >> shift));
}

void AppendUtf16(std::string& out, std::u16string_view text) {
  AppendI32(out, static_cast<std::int32_t>(text.size()));
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
}

void AppendAttributeRecords(std::string& out, const AttributeList& attributes) {
  for (const auto& [name, value] : attributes) {
    AppendI32(out, 10);
    AppendUtf16(out, name);
    AppendUtf16(out, value);
  }
}

std::string FormatFixed(double value, int decimals) {
  // 309 digits, a sign and a point leave room for 89 decimals.
  char buffer[400];  // the largest double in fixed notation has 309 digits
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string& EraseAll(std::string& text, std::string_view what) {
  ReplaceAll(text, what, {});
  return text;
}

int ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  int count = 0;
  // The search goes on behind the inserted text, so a replacement that contains `what` is not
  // replaced again, and a match formed by joining is left: erasing "ab" from "aabb" leaves "ab".
  // `what` must not be empty.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
    ++count;
  }
  return count;
}

std::string Base64Encode(std::span<const std::uint8_t> data, unsigned flags) {
  constexpr std::size_t kLineLength = 76;  // 19 whole three-byte groups
  std::string text = EncodeBase64({reinterpret_cast<const char*>(data.data()), data.size()});
  if (flags & kBase64NoPadding) text.erase(text.find_last_not_of('=') + 1);
  if (flags & kBase64NoLineFeeds) return text;
  // Counts only lines filled by whole groups: 57 bytes give one line, while 56 bytes also give 76
  // characters but no line feed, as their last group is partial.
  const std::size_t lines = data.size() / 3 * 4 / kLineLength;
  std::string out;
  out.reserve(text.size() + lines);
  for (std::size_t line = 0; line < lines; ++line) {
    out.append(text, line * kLineLength, kLineLength);
    out.push_back('\n');
  }
  out.append(text, lines * kLineLength);
  return out;
}

}  // namespace kw::websave
