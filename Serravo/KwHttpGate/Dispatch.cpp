#include "Serravo/KwHttpGate/Dispatch.h"

#include <array>

#include "Platform/Isapi/CommandRules.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/Shared/TextUtilities.h"

namespace {

using Request = CKwHttpGateExtension::PostedRequest;
using Branch = void (*)(CKwHttpGateExtension&, CHttpServerContext*, const Request&);

struct PostedCommand {
  std::string_view name;
  Branch run;
};

// Token `index` (0: the command name), or empty.
std::string_view Token(const Request& request, std::size_t index) {
  return index < request.tokens.size() ? request.tokens[index] : std::string_view{};
}

constexpr std::array<PostedCommand, 19> kPostedCommands{{
    {"MarkupSave",
     [](CKwHttpGateExtension& s, CHttpServerContext* c, const Request& r) {
       s.SaveMarkupFile(c, r.body, kw::UrlDecode(Token(r, 1)), kw::UrlDecode(Token(r, 2)));
     }},
    {"WebClientSaveMarkup", [](auto& s, auto* c, const Request& r) { s.WebClientSaveMarkup(c, r); }},
    {"WebClientSaveFile", [](auto& s, auto* c, const Request& r) { s.WebClientSaveFile(c, r); }},
    {"WebClientFileUpload", [](auto& s, auto* c, const Request& r) { s.WebClientFileUpload(c, r); }},
    {"WebClientSaveAs", [](auto& s, auto* c, const Request& r) { s.WebClientSaveAs(c, r); }},
    {"WebClientSavePageAs", [](auto& s, auto* c, const Request& r) { s.WebClientSavePageAs(c, r); }},
    {"WebClientSaveImageAs", [](auto& s, auto* c, const Request& r) { s.WebClientSaveImageAs(c, r); }},
    {"WebClientGetConfig", [](auto& s, auto* c, const Request&) { s.GetConfigLumora(c); }},
    {"WebClientPublish", [](auto& s, auto* c, const Request& r) { s.WebClientPublish(c, r.body); }},
    {"CommandJSON", [](auto& s, auto* c, const Request& r) { s.CommandJSON(c, r.body); }},
    {"PDFFillForm", [](auto& s, auto* c, const Request& r) { s.PDFFillForm(c, r.body); }},
    {"PDFPrintPrepare", [](auto& s, auto* c, const Request& r) { s.PDFPrintPrepare(c, r); }},
    {"PDFPrintCreate", [](auto& s, auto* c, const Request& r) { s.PDFPrintCreate(c, r); }},
    {"WebClientPutSignature", [](auto& s, auto* c, const Request& r) { s.WebClientPutSignature(c, r); }},
    {"WebClientGetSignature", [](auto& s, auto* c, const Request& r) { s.WebClientGetSignature(c, r); }},
    {"WebClientPutInitial", [](auto& s, auto* c, const Request& r) { s.WebClientPutInitial(c, r); }},
    {"WebClientGetInitial", [](auto& s, auto* c, const Request& r) { s.WebClientGetInitial(c, r); }},
    {"WebClientCTBConvertFile", [](auto& s, auto* c, const Request& r) { s.WebClientCTBConvertFile(c, r); }},
    {"WebClientCTBConvert", [](auto& s, auto* c, const Request& r) { s.WebClientCTBConvert(c, r); }},
}};

const PostedCommand* FindPostedCommand(std::string_view name) {
  for (const PostedCommand& command : kPostedCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// A command of the table that only an administrator may run: the host checks the credentials
// before the handler runs.
kw::ParseMapEntry AdminCommand(const kw::ParseMapEntry& entry) {
  return kw::ParseMapEntry(
      entry.Name(), entry.Types(),
      [entry](CHttpServer& server, CHttpServerContext* pCtxt, std::span<const kw::Argument> args) {
        if (kw::RequireAdministrator(*pCtxt)) entry.Invoke(server, pCtxt, args);
      },
      entry.Defaults());
}

}  // namespace

namespace kw {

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
  PostedRequest request;
  request.text = pszCommand ? pszCommand : "";
  request.tokens = kw::CommandTokens(request.text);
  if (method == "POST" && pszQuery != nullptr) request.body = std::string_view(pszQuery, pCtxt->m_dwBytesReceived);

  bool posted = false;
  if (!request.tokens.empty()) {
    if (const PostedCommand* command = FindPostedCommand(request.tokens.front())) {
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

const kw::ParseMap* CKwHttpGateExtension::GetParseMap() const {
  using E = CKwHttpGateExtension;
  static const kw::ParseMap map{
      {
          AdminCommand(kw::ParseCommand("Default", &E::Default)),
          kw::ParseCommand("FileConvert", &E::FileConvert),
          kw::ParseCommand("FileStream", &E::FileStream),
          kw::ParseCommand("FileConvertAndStream", &E::FileConvertAndStream),
          kw::ParseCommand("FileStreamDocushare", &E::FileStreamDocushare),
          kw::ParseCommand("FilterList", &E::FilterList),
          kw::ParseCommand("SaveFilterList", &E::SaveFilterList),
          kw::ParseCommand("GetThumbnail", &E::GetThumbnail),
          AdminCommand(kw::ParseCommand("ShowConfig", &E::ShowConfig)),
          AdminCommand(kw::ParseCommand("ShowLogFile", &E::ShowLogFile)),
          AdminCommand(kw::ParseCommand("SetThumbnail", &E::SetThumbnail)),
          AdminCommand(kw::ParseCommand("SetCache", &E::SetCache)),
          kw::ParseCommand("IsBusy", &E::IsBusy),
          kw::ParseCommand("FormRequest", &E::FormRequest),
          AdminCommand(kw::ParseCommand("Config", &E::Config)),
          AdminCommand(kw::ParseCommand("ShowSessionStatus", &E::ShowSessionStatus)),
          kw::ParseCommand("FileCache", &E::FileCache),
          kw::ParseCommand("xWebClientSaveMarkup", &E::xWebClientSaveMarkup),
          kw::ParseCommand("GetConfigLumora", &E::GetConfigLumora),
          kw::ParseCommand("WebClientPreparePrintImages", &E::WebClientPreparePrintImages),
          kw::ParseCommand("ComparePDF", &E::ComparePDF),
          AdminCommand(kw::ParseCommand("ShowErrorLog", &E::ShowErrorLog)),
      },
      "Default"};
  return &map;
}
