// Collaboration sessions: the sub-command through which web clients create, list, join and leave
// sessions and share their view and markups.
#include "Serravo/KwHttpGate/Collaboration/Sessions.h"
#include "Serravo/KwHttpGate/Commands.h"

namespace kw {
namespace {

// The client's address as the session keeps it: empty when it does not fit 259 bytes.
constexpr std::size_t kMaxAddressBytes = 259;

Reply Collaboration(Server& server, const Request& request, const FormFields& fields) {
  std::string address = request.Variable("REMOTE_ADDR").value_or("");
  if (address.size() > kMaxAddressBytes) address.clear();
  // The answers carry what any client stored (names, documents, markups) as it came.
  return Reply::PlainText(server.Sessions().Collaborate(fields, address));
}

}  // namespace

CommandFamily CollaborationCommands() {
  CommandFamily family;
  family.subCommands = {{"Collaboration", kAdmittedOrigin, Collaboration}};
  return family;
}

}  // namespace kw
