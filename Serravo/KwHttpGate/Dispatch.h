// How a request's command text names a posted command.
#pragma once

#include <string_view>
#include <vector>

namespace kw {

// The tokens of a command text: the texts between '&' and '?' characters, empty ones skipped.
// The first token is the command name.
std::vector<std::string_view> CommandTokens(std::string_view commandText);

// The posted command that a command name is, compared exactly; empty when it is none.
std::string_view PostedCommandName(std::string_view commandName);

}  // namespace kw
