#include "Serravo/KwHttpGate/ServerContext.h"

#include <array>

#include "Serravo/KwHttpGate/Request.h"

namespace kw {
namespace {

constexpr std::array<const char*, 15> kServerVariables{
    "HTTP_COOKIE", "REQUEST_METHOD",    "QUERY_STRING", "SCRIPT_NAME", "AUTH_TYPE",
    "SERVER_NAME", "HTTP_CONTENT_TYPE", "HTTP_REFERER", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE",
    "PATH_INFO",   "REMOTE_ADDR",       "REMOTE_HOST",  "REMOTE_USER", "CONTENT_LENGTH"};

}  // namespace

ServerContext BuildServerContext(const Request& request, const std::string_view* body) {
  ServerContext context;
  for (const char* name : kServerVariables) {
    std::string value = request.Variable(name).value_or("");
    if (value.size() > kMaxServerVariableBytes) value.resize(kMaxServerVariableBytes);
    context.push_back({name, std::move(value)});
  }
  if (body != nullptr) context.push_back({"DATA", std::string(*body)});
  return context;
}

int FindServerVariable(const ServerContext& context, std::string_view name) {
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (context[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::optional<FormFields> ReadFormFields(RawArgument body) {
  // The context's "DATA" pair is the body as it came: read from it directly, without the
  // variables, which no sub-command reads.
  const std::string_view data(body.pData ? body.pData : "", body.pData ? body.cbData : 0);
  if (data.empty()) return std::nullopt;
  return ParseFormData(data);
}

}  // namespace kw
