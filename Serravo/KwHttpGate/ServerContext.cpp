/*
 * Turns a request body into form fields, treating a null pointer as an empty body.
 */
#include "Serravo/KwHttpGate/ServerContext.h"

namespace kw {

std::optional<FormFields> ReadFormFields(RawArgument body) {
  const std::string_view data(body.pData ? body.pData : "", body.pData ? body.cbData : 0);
  if (data.empty()) return std::nullopt;
  return ParseFormData(data);
}

}  // namespace kw
