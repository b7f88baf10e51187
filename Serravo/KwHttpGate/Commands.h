// The rows of the server's three command tables, given by the command families: the URL command
// table (positional arguments in the query), the posted commands (named by the first token of the
// command text) and the FormRequest sub-commands (named by the form field Command). The dispatch
// assembles the tables from the families' rows. Every handler returns its reply (Reply.h), which
// the dispatch sends; a row says what the dispatch checks before its handler runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Isapi/HttpServer.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/FormData.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Request.h"

namespace kw {

using Server = CKwHttpGateExtension;

// What the dispatch checks before a command runs; a refused request never reaches the handler.
enum Admission : unsigned {
  kOpen = 0,
  // The host's administration credentials (when it has them configured).
  kAdministrator = 1u << 0,
  // With CORS white listing on, an origin that the CORS white list admits: for the commands that
  // change state (write, delete, fetch into the cache, run). Refused like an answer whose origin
  // is refused.
  kAdmittedOrigin = 1u << 1,
  // Not sent by another site's page (Origin, Sec-Fetch-Site): for the administration's changes.
  // Refused with 403 and a page that says so.
  kOwnSite = 1u << 2,
  // With CORS white listing on, a request whose document would be refused for its origin (one
  // that the list does not admit; without one, another site's page) and that is no program's:
  // for the commands that fetch, convert or run for a document whatever they answer. Refused with
  // 403 and a page that says so, before anything is fetched or run.
  kDocumentReader = 1u << 3,
};

// A posted command: the command text, its tokens and the request body.
struct PostedRequest {
  std::string_view text;
  std::vector<std::string_view> tokens;  // token 0 is the command name
  std::string_view body;
};

// The token at a position counted from 1 (the command name), or empty.
inline std::string_view TokenAt(const PostedRequest& request, std::size_t position) {
  return position >= 1 && position <= request.tokens.size() ? request.tokens[position - 1] : std::string_view{};
}

struct PostedCommand {
  std::string_view name;  // compared exactly
  unsigned admission;
  Reply (*run)(Server& server, const Request& request, const PostedRequest& posted);
};

struct SubCommand {
  std::string_view name;  // compared without case
  unsigned admission;
  Reply (*run)(Server& server, const Request& request, const FormFields& fields);
};

struct CommandFamily {
  std::vector<ParseMapEntry> urlCommands;
  std::vector<PostedCommand> postedCommands;
  std::vector<SubCommand> subCommands;
};

// The tables as the dispatch uses them: IsBusy, FormRequest and every family's rows.
const CommandFamily& CommandTables();

// Runs a URL command's handler after its admission and sends its reply (Dispatch.cpp).
void AnswerUrlCommand(Server& server, CHttpServerContext* pCtxt, std::string_view name, unsigned admission,
                      const std::function<Reply(const Request&)>& handler);

// A row of the URL command table for a handler `Reply Handler(Server&, const Request&, Args...)`;
// the argument types follow from the handler's parameters (as for ParseCommand).
template <class... Args>
ParseMapEntry UrlCommand(std::string name, Reply (*handler)(Server&, const Request&, Args...),
                         unsigned admission = kOpen, std::vector<std::string> defaults = {}) {
  return MakeParseEntry<Server, Args...>(
      name,
      [name, handler, admission](Server& server, CHttpServerContext* pCtxt, Args... args) {
        AnswerUrlCommand(server, pCtxt, name, admission,
                         [&](const Request& request) { return handler(server, request, args...); });
      },
      std::move(defaults));
}

// The families.
CommandFamily DocumentRoadCommands();
CommandFamily UploadCommands();
CommandFamily ConversionCommands();
CommandFamily MarkupAndClientFileCommands();
CommandFamily ListAndArchiveCommands();
CommandFamily AdministrationCommands();
CommandFamily SymbolCommands();
CommandFamily CollaborationCommands();

}  // namespace kw
