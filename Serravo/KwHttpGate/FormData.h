// The form fields of a FormRequest body.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kw {

// Field names compared exactly; one value per name.
using FormFields = std::map<std::string, std::string, std::less<>>;

// Parses a form body:
// - One separator serves the whole body: ';' when its first occurrence is after position 0,
//   otherwise '&' when its first occurrence is after position 0, otherwise '&' when the first '='
//   is after position 0; otherwise the body has no fields.
// - Each field is "name=value" (the first '=' splits; a field without one, or with it first, is
//   skipped); every blank is removed from name and value; a later field replaces an earlier one.
// - An empty field (two separators in a row, or one at the start) ends the parse.
// Nothing is decoded.
FormFields ParseFormData(std::string_view data);

// The field's value; empty when absent.
std::string_view FieldText(const FormFields& fields, std::string_view name);

// The field as a decimal integer (atoi rules); 0 when absent or without digits.
std::int32_t FieldNumber(const FormFields& fields, std::string_view name);

// The field through UrlDecode.
std::string FieldDecoded(const FormFields& fields, std::string_view name);

// The cookie text of a document-management session id: every "$" becomes "=", then every byte
// 0xA3 becomes ";".
std::string SessionCookie(std::string_view sessionId);

}  // namespace kw
