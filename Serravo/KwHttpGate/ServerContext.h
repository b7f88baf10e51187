// The server context of a FormRequest call: the request's server variables and its body as
// name/value pairs, and the form fields read from the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Isapi/HttpServer.h"
#include "Serravo/KwHttpGate/FormData.h"

namespace kw {

class Request;

struct Twin {
  std::string name;
  std::string value;
};

using ServerContext = std::vector<Twin>;

// The longest value a server variable keeps in the context.
inline constexpr std::size_t kMaxServerVariableBytes = 4095;

// The fifteen CGI variables (empty when the host has none, cut at kMaxServerVariableBytes), then
// "DATA" with the body when there is one.
ServerContext BuildServerContext(const Request& request, const std::string_view* body);

// The index of the first pair of that name (compared exactly); -1 for none.
int FindServerVariable(const ServerContext& context, std::string_view name);

// The form fields of a FormRequest body, the "DATA" pair of its server context; nothing when
// there is no body.
std::optional<FormFields> ReadFormFields(RawArgument body);

}  // namespace kw
