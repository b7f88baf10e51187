// FormRequest: the server context of the call and the sub-command that the form names.
#include <array>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/System/Ascii.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/ServerContext.h"

namespace {

constexpr std::array<const char*, 15> kServerVariables{
    "HTTP_COOKIE", "REQUEST_METHOD",    "QUERY_STRING", "SCRIPT_NAME", "AUTH_TYPE",
    "SERVER_NAME", "HTTP_CONTENT_TYPE", "HTTP_REFERER", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE",
    "PATH_INFO",   "REMOTE_ADDR",       "REMOTE_HOST",  "REMOTE_USER", "CONTENT_LENGTH"};

}  // namespace

namespace kw {

ServerContext BuildServerContext(CHttpServerContext* pCtxt, const std::string_view* body) {
  ServerContext context;
  for (const char* name : kServerVariables) {
    std::string value = ReadServerVariable(pCtxt, name).value_or("");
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

void FormRequest(Server& server, CHttpServerContext* pCtxt, RawArgument body) {
  const std::string_view data(body.pData ? body.pData : "", body.pData ? body.cbData : 0);
  const ServerContext context = BuildServerContext(pCtxt, data.empty() ? nullptr : &data);
  const int dataIndex = FindServerVariable(context, "DATA");
  if (dataIndex < 0) return;
  const FormFields fields = ParseFormData(context[static_cast<std::size_t>(dataIndex)].value);
  // The answers are page-style replies: they carry the CORS lines of the request's origin.
  server.AddHeader(pCtxt, server.BuildCorsHeader(pCtxt, false).c_str());
  const std::string_view command = FieldText(fields, "Command");
  // Names compared without case, in the order of the families' rows.
  for (const SubCommand& subCommand : CommandTables().subCommands) {
    if (!EqualsIgnoringCase(subCommand.name, command)) continue;
    if (subCommand.administration && !RequireAdministrator(*pCtxt)) return;
    subCommand.run(server, pCtxt, fields);
    return;
  }
  *pCtxt << "406,Invalid Command";
}

}  // namespace kw
