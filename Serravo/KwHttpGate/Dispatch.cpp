#include "Serravo/KwHttpGate/Dispatch.h"

#include "Platform/Isapi/CommandRules.h"
#include "Platform/System/Ascii.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Extension.h"

namespace kw {
namespace {

// IsBusy: "1" while a worker run of a road is in progress, otherwise "0".
void IsBusy(Server& server, CHttpServerContext* pCtxt) { *pCtxt << (server.BusyRuns().load() > 0 ? "1" : "0"); }

void Append(CommandFamily& tables, CommandFamily family) {
  for (ParseMapEntry& entry : family.urlCommands) tables.urlCommands.push_back(std::move(entry));
  tables.postedCommands.insert(tables.postedCommands.end(), family.postedCommands.begin(), family.postedCommands.end());
  tables.subCommands.insert(tables.subCommands.end(), family.subCommands.begin(), family.subCommands.end());
}

CommandFamily AssembleTables() {
  CommandFamily tables;
  tables.urlCommands = {ParseCommand("IsBusy", &IsBusy), ParseCommand("FormRequest", &FormRequest)};
  for (const auto family : {DocumentRoadCommands, UploadCommands, ConversionCommands, MarkupAndClientFileCommands,
                            ListAndArchiveCommands, AdministrationCommands, SymbolCommands, CollaborationCommands}) {
    Append(tables, family());
  }
  return tables;
}

const PostedCommand* FindPostedCommand(std::string_view name) {
  for (const PostedCommand& command : CommandTables().postedCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

const CommandFamily& CommandTables() {
  static const CommandFamily tables = AssembleTables();
  return tables;
}

ParseMapEntry AdminCommand(const ParseMapEntry& entry) {
  return ParseMapEntry(
      entry.Name(), entry.Types(),
      [entry](CHttpServer& server, CHttpServerContext* pCtxt, std::span<const Argument> args) {
        if (RequireAdministrator(*pCtxt)) entry.Invoke(server, pCtxt, args);
      },
      entry.Defaults());
}

std::vector<std::string_view> CommandTokens(std::string_view commandText) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start < commandText.size()) {
    std::size_t end = commandText.find_first_of("&?", start);
    if (end == std::string_view::npos) end = commandText.size();
    if (end > start) tokens.push_back(commandText.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

std::string_view PostedCommandName(std::string_view commandName) {
  const PostedCommand* command = FindPostedCommand(commandName);
  return command ? command->name : std::string_view{};
}

}  // namespace kw

int CKwHttpGateExtension::CallFunction(CHttpServerContext* pCtxt, LPSTR pszQuery, LPSTR pszCommand) {
  const std::string_view method = pCtxt->m_pECB->lpszMethod ? pCtxt->m_pECB->lpszMethod : "";
  kw::PostedRequest request;
  request.text = pszCommand ? pszCommand : "";
  request.tokens = kw::CommandTokens(request.text);
  if (method == "POST" && pszQuery != nullptr) request.body = std::string_view(pszQuery, pCtxt->m_dwBytesReceived);

  bool posted = false;
  if (!request.tokens.empty()) {
    if (const kw::PostedCommand* command = kw::FindPostedCommand(request.tokens.front())) {
      command->run(*this, pCtxt, request);
      posted = true;
    }
  }
  ++m_requestCount;
  // A posted branch that answered ends the request; one that did not leaves it to the table,
  // which has no command of that name.
  if (posted && !pCtxt->m_bSendHeaders) return callOK;
  return CHttpServer::CallFunction(pCtxt, pszQuery, pszCommand);
}

DWORD CKwHttpGateExtension::MaxBodyBytes(std::string_view commandText) const {
  // Posted commands bring files (markups, documents, signatures): the host's limit holds. A form
  // brings one upload chunk at most; any other command only its arguments.
  constexpr DWORD kFormBytes = 64u << 20;
  constexpr DWORD kArgumentBytes = 64u << 10;
  const std::vector<std::string_view> tokens = kw::CommandTokens(commandText);
  const std::string_view name = tokens.empty() ? std::string_view("Default") : tokens.front();
  if (kw::FindPostedCommand(name) != nullptr) return CHttpServer::MaxBodyBytes(commandText);
  if (kw::EqualsIgnoringCase(name, "FormRequest")) return kFormBytes;
  return kArgumentBytes;
}

const kw::ParseMap* CKwHttpGateExtension::GetParseMap() const {
  static const kw::ParseMap map{kw::CommandTables().urlCommands, "Default"};
  return &map;
}
