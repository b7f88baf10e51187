/*
 * Splits the query text of an ISAPI request into a command and its arguments, and decodes single
 * arguments. Selecting, trimming and splitting return views into the caller's text, which must
 * outlive them; decoding makes a new string. Decode after splitting, or an encoded delimiter would
 * cut an argument in two.
 */
#include "Platform/Isapi/CommandRules.h"

#include "Platform/System/Ascii.h"

namespace kw {
namespace {

constexpr std::string_view kCommandKey = "MfcISAPICommand=";

}  // namespace

CommandSelection SelectCommand(std::string_view query, char delimiter) {
  // A query that is nothing but the key is not stripped; its own equals sign then selects the
  // default command.
  if (query.size() > kCommandKey.size() && StartsWithIgnoringCase(query, kCommandKey)) {
    query.remove_prefix(kCommandKey.size());
  }
  const std::size_t end = query.find(delimiter);
  const std::string_view first = query.substr(0, end);
  // With `&` as delimiter, `Show&x=1` gives the command Show with `x=1`; `a=1&b=2` has an equals
  // sign in its first part, so it goes whole to the default command.
  if (query.empty() || first.find('=') != std::string_view::npos) {
    return {.command = {}, .arguments = query, .isDefault = true};
  }
  // The rest keeps pointing into the query (at its end when there is none), like the query text.
  const std::string_view rest = end == std::string_view::npos ? query.substr(query.size()) : query.substr(end + 1);
  return {.command = first, .arguments = rest, .isDefault = false};
}

std::string_view TrimQueryText(std::string_view query) {
  while (!query.empty() && (query.back() == ' ' || query.back() == '\r' || query.back() == '\n')) {
    query.remove_suffix(1);
  }
  return query;
}

std::vector<std::string_view> SplitArguments(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  // Empty parts are dropped: `a&&b&` split at `&` gives a and b.
  while (!text.empty()) {
    const std::size_t end = text.find(delimiter);
    const std::string_view part = text.substr(0, end);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

std::string DecodeArgument(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // `%41` gives A, `%4` at the end gives one question mark, and `%zz` gives `?z`.
      const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int low = high >= 0 && i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      out += (high >= 0 && low >= 0) ? static_cast<char>(high * 16 + low) : '?';
      // A non-digit right after '%' is consumed alone; after one digit, the next one goes too.
      i += high >= 0 ? 2 : 1;
    }
  }
  return out;
}

}  // namespace kw
