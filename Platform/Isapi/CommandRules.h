// The text rules of the command table: how a query names its command and how the argument text
// splits and decodes. CHttpServer applies them; they are plain functions so that they can be
// checked on their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Ascii.h"
#include "Platform/System/Escape.h"

namespace kw {

// The command a GET query names, and the text of its arguments.
struct CommandSelection {
  std::string_view command;    // empty when the query selects the default command
  std::string_view arguments;  // everything after the delimiter that ends the command
  bool isDefault = false;
};

// The command of a GET query: the text up to the first delimiter. An empty query, or one with
// '=' before the first delimiter, selects the default command with the whole query as its
// argument text. "MfcISAPICommand=Name" (the name compared without case) names Name.
CommandSelection SelectCommand(std::string_view query, char delimiter);

// The query text of a GET: the query string without trailing blanks, CRs and LFs.
std::string_view TrimQueryText(std::string_view query);

// The arguments of an argument text: the texts between delimiters, empty ones skipped.
std::vector<std::string_view> SplitArguments(std::string_view text, char delimiter);

// The decoding of a string argument: '+' becomes a blank; '%' and two hexadecimal digits (either
// case) become that byte; '%' followed by a character that is no hexadecimal digit becomes '?'
// and that character is consumed; '%', one hexadecimal digit and a character that is none become
// '?' with both characters consumed; a '%' that ends the text, alone or with one digit, becomes
// '?'. Every other character is kept. ("a%zzb" gives "a?zb", "a%4zb" gives "a?b".)
std::string DecodeArgument(std::string_view text);

}  // namespace kw
