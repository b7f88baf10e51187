// A request as a command's handler sees it: what it may read of the request (server variables,
// the body, the host's URL-to-path mapping). Handlers answer with a reply value (Reply.h); only
// the dispatch writes to the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CHttpServerContext;

namespace kw {

class Request {
 public:
  // `command`: the name of the command the dispatch runs for the request (a FormRequest's
  // sub-command, a posted command, a URL command).
  explicit Request(CHttpServerContext& context, std::string_view command = {})
      : context_(context), command_(command) {}

  std::string_view Command() const { return command_; }

  // A server variable read whole; nothing when the host does not know it.
  std::optional<std::string> Variable(const char* name) const;
  // The body of a POST as read in full (empty for a GET).
  std::string_view Body() const;
  // The port of the request's connection on this server (SERVER_PORT); 0 when unknown.
  int ServerPort() const;
  // Whether the client is still there to take the reply (the host says no too once it is
  // stopping); true when the host cannot tell.
  bool ClientConnected() const;
  // The file a URL path of the server's web site names, through the host's mapping; nothing when
  // the host maps it to none.
  std::optional<std::string> MapUrlToPath(std::string_view urlPath) const;

 private:
  CHttpServerContext& context_;
  std::string_view command_;
};

// A server variable read whole with the buffer protocol; nothing when the host does not know it.
std::optional<std::string> ReadServerVariable(CHttpServerContext* pCtxt, const char* name);

}  // namespace kw
