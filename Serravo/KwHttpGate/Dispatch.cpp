// The dispatch: the three command tables, what a row admits, and the one place where replies are
// sent (their CORS lines, content type, nosniff and length).
#include "Serravo/KwHttpGate/Dispatch.h"

#include <limits>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/CrossSite.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/ServerContext.h"

namespace kw {
namespace {

// The page of a posted command that answered nothing: it was refused or failed, and the error
// log says why. (A command that is not in the tables gets the platform's not-implemented page.)
constexpr std::string_view kNotAnsweredText =
    "<BODY><H1>NOT ANSWERED</H1><P>The request was refused or failed; the server's error log, "
    "kwhttpgate_error.log, says why.";
constexpr std::string_view kOtherSiteText = "<b>Refused:</b> settings are changed only from this server's own pages.";
constexpr std::string_view kNoCacheText =
    "<b>Refused:</b> the server's cache folder may not be used; the server's error log says why.";
constexpr std::string_view kRefusedReaderText =
    "<b>Refused:</b> documents go only to this server's own pages, pages of the origins it lists, and programs.";

// Whose reply the dispatch sends: a table command's nothing is the platform's empty page, a posted
// command's the page that says that the request was refused or failed.
enum class CommandKind { kTable, kPosted };

// IsBusy: "1" while a worker run of a road is in progress, otherwise "0".
Reply IsBusy(Server& server, const Request&) { return Reply::Page(server.BusyRuns().load() > 0 ? "1" : "0"); }

void Append(CommandFamily& tables, CommandFamily family) {
  for (ParseMapEntry& entry : family.urlCommands) tables.urlCommands.push_back(std::move(entry));
  tables.postedCommands.insert(tables.postedCommands.end(), family.postedCommands.begin(), family.postedCommands.end());
  tables.subCommands.insert(tables.subCommands.end(), family.subCommands.begin(), family.subCommands.end());
}

ParseMapEntry FormRequestCommand();

CommandFamily AssembleTables() {
  CommandFamily tables;
  tables.urlCommands.push_back(UrlCommand("IsBusy", &IsBusy));
  tables.urlCommands.push_back(FormRequestCommand());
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

// Names compared without case, in the order of the families' rows.
const SubCommand* FindSubCommand(std::string_view name) {
  for (const SubCommand& command : CommandTables().subCommands) {
    if (EqualsIgnoringCase(command.name, name)) return &command;
  }
  return nullptr;
}

// ---- admission ----

std::optional<std::string> OriginHeader(CHttpServerContext* pCtxt) { return ReadServerVariable(pCtxt, "HTTP_ORIGIN"); }

// The origin the replies of this request allow, or nothing when it is refused.
std::optional<std::string> AllowedOriginOf(const GateSettings& settings, CHttpServerContext* pCtxt) {
  const CorsPolicy policy{settings.enableCorsWhiteListing != 0, settings.corsCredentials != 0,
                          &settings.whiteLists.origins};
  return AllowedOrigin(policy, policy.whiteListing ? OriginHeader(pCtxt) : std::nullopt);
}

void LogRefusedOrigin(const Server& server, CHttpServerContext* pCtxt, std::string_view command) {
  const std::optional<std::string> origin = OriginHeader(pCtxt);
  std::string why;
  if (origin && server.Settings()->enableWhiteListing == 0) {
    why = "the origin " + *origin +
          " is not admitted: the CORS white list is not read while white listing is off ([SYSTEM] "
          "EnableWhiteListing=0), so no origin is admitted while CORS white listing is on";
  } else if (origin) {
    why = "the origin " + *origin + " is not in the CORS white list";
  } else if (ComesFromAnotherSite(Request(*pCtxt))) {
    why = "another site's page sent it, naming no origin";
  } else {
    why = "the request names no origin and CORS white listing is on";
  }
  server.WriteErrorLog(std::string(command) + " refused: " + why);
}

// Whether a request is a program's rather than a page's: it names no origin, no other site sent
// it, and its host is this server's (a page whose host name was made to lead here names that
// host). Its reply needs no CORS lines, as no page reads it.
bool IsProgramRequest(const Server& server, CHttpServerContext* pCtxt) {
  const Request request(*pCtxt);
  return !OriginHeader(pCtxt) && !ComesFromAnotherSite(request) &&
         NamesThisServer(request, server.Settings()->serverNames);
}

// Whether a document would be refused to this request: its origin is refused and it is no
// program's.
bool DocumentRefused(const Server& server, CHttpServerContext* pCtxt) {
  return !AllowedOriginOf(*server.Settings(), pCtxt) && !IsProgramRequest(server, pCtxt);
}

// The reply of a command: its handler's when its row admits the request, otherwise the refusal's;
// nothing when the host has answered (the administration credentials). The host has admitted the
// request's Host (AdmitHost) before it came here.
std::optional<Reply> AdmittedReply(Server& server, CHttpServerContext* pCtxt, std::string_view command,
                                   unsigned admission, const std::function<Reply(const Request&)>& handler) {
  const Request request(*pCtxt, command);
  if (const std::optional<std::string> refused = server.RecheckFolders()) {
    server.WriteErrorLog(std::string(command) + " refused: " + *refused);
    return Reply::Page(FramedPage(kNoCacheText), HTTP_STATUS_SERVICE_UNAVAILABLE);
  }
  if ((admission & kAdministrator) != 0 && !RequireAdministrator(*pCtxt)) {
    if (GetLastError() == ERROR_NOT_SUPPORTED) {
      server.WriteErrorLog(std::string(command) +
                           " refused: the server has no administration credentials (admin-credentials in the "
                           "installation folder, or kwhttpd --admin-user)");
    }
    return std::nullopt;
  }
  if ((admission & kOwnSite) != 0 && ComesFromAnotherSite(request)) {
    server.WriteErrorLog(std::string(command) + " refused: another site's page sent it");
    return Reply::Page(FramedPage(kOtherSiteText), HTTP_STATUS_FORBIDDEN);
  }
  if ((admission & kAdmittedOrigin) != 0 && !AllowedOriginOf(*server.Settings(), pCtxt)) {
    LogRefusedOrigin(server, pCtxt, command);
    return Reply::Nothing();
  }
  if ((admission & kDocumentReader) != 0 && DocumentRefused(server, pCtxt)) {
    LogRefusedOrigin(server, pCtxt, command);
    return Reply::Page(FramedPage(kRefusedReaderText), HTTP_STATUS_FORBIDDEN);
  }
  return handler(request);
}

// ---- sending ----

std::size_t BodyLength(const Reply& reply) {
  return reply.file ? static_cast<std::size_t>(reply.fileSize) : reply.body.size();
}

// The file's length as the host takes it (0: the host finds it itself).
DWORD FileBytes(const Reply& reply) {
  return reply.fileSize <= std::numeric_limits<DWORD>::max() ? static_cast<DWORD>(reply.fileSize) : 0;
}

bool WriteBody(CHttpServerContext* pCtxt, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD size = static_cast<DWORD>(bytes.size());
    if (!pCtxt->WriteClient(const_cast<char*>(bytes.data()), &size) || size == 0) return false;
    bytes.remove_prefix(size);
  }
  return true;
}

// Sends the head and the body; false when the host could not take them.
bool Transmit(CHttpServerContext* pCtxt, const Reply& reply, const std::optional<std::string>& origin,
              bool credentials) {
  std::string typeLine = "Content-Type: " + reply.contentType;
  if (reply.nosniff) typeLine += "\r\nX-Content-Type-Options: nosniff";
  const std::size_t length = BodyLength(reply);
  pCtxt->m_bSendHeaders = FALSE;
  if (reply.cors == ReplyCors::kRequired) {
    std::string head = ResponseHeader(*origin, credentials, typeLine, length);
    if (reply.file) {
      return pCtxt->TransmitFile(FileHandle(reply.file.get()), HSE_IO_SYNC, head.data(),
                                 static_cast<DWORD>(head.size()), nullptr, 0, FileBytes(reply));
    }
    return WriteBody(pCtxt, head + reply.body);
  }
  std::string headers = reply.cors == ReplyCors::kIfAdmitted && origin ? CorsHeader(*origin, credentials, false) : "";
  // A client turned away for load also gives back its connection and the thread behind it.
  if (reply.retryAfterSeconds > 0) {
    headers += "Retry-After: " + std::to_string(reply.retryAfterSeconds) + "\r\nConnection: close\r\n";
  }
  headers += ContentHeader(typeLine, length);
  std::string status = CHttpServer::StatusText(reply.status);
  if (!pCtxt->ServerSupportFunction(HSE_REQ_SEND_RESPONSE_HEADER, status.data(), nullptr,
                                    reinterpret_cast<LPDWORD>(headers.data()))) {
    return false;
  }
  return reply.file ? pCtxt->TransmitFile(FileHandle(reply.file.get()), 0, nullptr, 0, nullptr, 0, FileBytes(reply))
                    : WriteBody(pCtxt, reply.body);
}

// Sends a command's reply: a reply that needs an admitted origin is dropped for a refused one (and
// the refusal logged) and sent without CORS lines to a program, and a command that answered
// nothing is answered for.
void Send(const Server& server, CHttpServerContext* pCtxt, std::string_view command, Reply reply, CommandKind kind) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const std::optional<std::string> origin =
      reply.cors == ReplyCors::kNone ? std::nullopt : AllowedOriginOf(*settings, pCtxt);
  if (!reply.nothing && reply.cors == ReplyCors::kRequired && !origin) {
    if (!DocumentRefused(server, pCtxt)) {
      reply.cors = ReplyCors::kNone;
    } else {
      LogRefusedOrigin(server, pCtxt, command);
      reply = Reply::Nothing();
    }
  }
  if (reply.nothing) {
    reply = kind == CommandKind::kPosted ? Reply::Page(FramedPage(kNotAnsweredText), HTTP_STATUS_NOT_SUPPORTED)
                                         : Reply::Page({});
  }
  if (!Transmit(pCtxt, reply, origin, settings->corsCredentials != 0) && reply.file) {
    server.WriteErrorLog("TransmitFile failed. URL :  " + reply.filePath +
                         ", Error code : " + std::to_string(GetLastError()));
  }
}

// ---- the three levels ----

// FormRequest: the sub-command that the body's field Command names; "406,Invalid Command" for
// none. Its answers are page-style replies: they carry the CORS lines of an admitted origin.
void AnswerFormRequest(Server& server, CHttpServerContext* pCtxt, RawArgument body) {
  const std::optional<FormFields> fields = ReadFormFields(body);
  const SubCommand* command = fields ? FindSubCommand(FieldText(*fields, "Command")) : nullptr;
  std::optional<Reply> reply;
  if (command != nullptr) {
    reply = AdmittedReply(server, pCtxt, command->name, command->admission,
                          [&](const Request& request) { return command->run(server, request, *fields); });
    if (!reply) return;
  } else {
    reply = fields ? Reply::Page("406,Invalid Command") : Reply::Nothing();
  }
  if (reply->nothing) *reply = Reply::Page({});
  if (reply->cors == ReplyCors::kNone) reply->cors = ReplyCors::kIfAdmitted;
  Send(server, pCtxt, command ? command->name : "FormRequest", std::move(*reply), CommandKind::kTable);
}

ParseMapEntry FormRequestCommand() { return MakeParseEntry<Server, RawArgument>("FormRequest", &AnswerFormRequest); }

void AnswerPostedCommand(Server& server, CHttpServerContext* pCtxt, const PostedCommand& command,
                         const PostedRequest& posted) {
  std::optional<Reply> reply =
      AdmittedReply(server, pCtxt, command.name, command.admission,
                    [&](const Request& request) { return command.run(server, request, posted); });
  if (reply) Send(server, pCtxt, command.name, std::move(*reply), CommandKind::kPosted);
}

}  // namespace

const CommandFamily& CommandTables() {
  static const CommandFamily tables = AssembleTables();
  return tables;
}

void AnswerUrlCommand(Server& server, CHttpServerContext* pCtxt, std::string_view name, unsigned admission,
                      const std::function<Reply(const Request&)>& handler) {
  std::optional<Reply> reply = AdmittedReply(server, pCtxt, name, admission, handler);
  if (reply) Send(server, pCtxt, name, std::move(*reply), CommandKind::kTable);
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

  const kw::PostedCommand* command = request.tokens.empty() ? nullptr : kw::FindPostedCommand(request.tokens.front());
  if (command != nullptr) kw::AnswerPostedCommand(*this, pCtxt, *command, request);
  ++m_requestCount;
  if (command != nullptr) return callOK;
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
