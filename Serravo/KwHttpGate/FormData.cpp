/*
 * Splits a posted form body into a map of names and values, then reads single fields from that map
 * as text, number or decoded text. Blanks go during the parse and decoding waits for FieldDecoded,
 * so an encoded separator cannot split a field.
 */
#include "Serravo/KwHttpGate/FormData.h"

#include <algorithm>
#include <optional>

#include "Platform/System/Numbers.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// The one separator of a body, or nothing when it has no fields.
std::optional<char> ChooseSeparator(std::string_view data) {
  // Position 0 counts as not found, so a body that starts with ';' can still be split at '&'.
  const auto after0 = [&](char c) {
    const std::size_t at = data.find(c);
    return at != std::string_view::npos && at > 0;
  };
  // The ';' wins wherever it stands: "a=1;b=2&c=3" gives a as "1" and b as "2&c=3".
  if (after0(';')) return ';';
  if (after0('&') || after0('=')) return '&';
  return std::nullopt;
}

std::string WithoutBlanks(std::string_view text) {
  std::string kept(text);
  std::erase(kept, ' ');
  return kept;
}

}  // namespace

FormFields ParseFormData(std::string_view data) {
  FormFields fields;
  const std::optional<char> separator = ChooseSeparator(data);
  if (!separator) return fields;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find(*separator, start);
    // Ends the whole parse: "a=1&&b=2" yields only a.
    if (end == start) break;
    if (end == std::string_view::npos) end = data.size();
    const std::string_view field = data.substr(start, end - start);
    const std::size_t equals = field.find('=');
    if (equals != std::string_view::npos && equals > 0) {
      fields.insert_or_assign(WithoutBlanks(field.substr(0, equals)), WithoutBlanks(field.substr(equals + 1)));
    }
    start = end + 1;
  }
  return fields;
}

// The view points into the map, so it must not outlive `fields` or a change of that entry.
std::string_view FieldText(const FormFields& fields, std::string_view name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string_view{} : std::string_view(found->second);
}

std::int32_t FieldNumber(const FormFields& fields, std::string_view name) { return ParseInt(FieldText(fields, name)); }

std::string FieldDecoded(const FormFields& fields, std::string_view name) { return UrlDecode(FieldText(fields, name)); }

std::string SessionCookie(std::string_view sessionId) {
  std::string cookie(sessionId);
  std::replace(cookie.begin(), cookie.end(), '$', '=');
  std::replace(cookie.begin(), cookie.end(), '\xA3', ';');
  return cookie;
}

}  // namespace kw
