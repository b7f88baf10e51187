// The rows of the server's three command tables, given by the command families: the URL command
// table (positional arguments in the query), the posted commands (named by the first token of the
// command text) and the FormRequest sub-commands (named by the form field Command). The dispatch
// assembles the tables from the families' rows.
#pragma once

#include <string_view>
#include <vector>

#include "Platform/Isapi/HttpServer.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/FormData.h"

namespace kw {

using Server = CKwHttpGateExtension;

// A posted command: the command text, its tokens and the request body.
struct PostedRequest {
  std::string_view text;
  std::vector<std::string_view> tokens;  // token 0 is the command name
  std::string_view body;
};

struct PostedCommand {
  std::string_view name;  // compared exactly
  void (*run)(Server& server, CHttpServerContext* pCtxt, const PostedRequest& request);
};

struct SubCommand {
  std::string_view name;  // compared without case
  bool administration;    // only with the administration credentials
  void (*run)(Server& server, CHttpServerContext* pCtxt, const FormFields& fields);
};

struct CommandFamily {
  std::vector<ParseMapEntry> urlCommands;
  std::vector<PostedCommand> postedCommands;
  std::vector<SubCommand> subCommands;
};

// The tables as the dispatch uses them: IsBusy, FormRequest and every family's rows.
const CommandFamily& CommandTables();

// The URL command FormRequest: runs the sub-command that the body's field Command names.
void FormRequest(Server& server, CHttpServerContext* pCtxt, RawArgument body);

// A URL command that only an administrator may run: the host checks the credentials before the
// handler runs.
ParseMapEntry AdminCommand(const ParseMapEntry& entry);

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
