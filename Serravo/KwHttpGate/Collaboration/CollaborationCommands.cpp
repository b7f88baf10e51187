// Collaboration sessions: the sub-command through which web clients create, list, join and leave
// sessions and share their view and markups.
#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

CommandFamily CollaborationCommands() {
  CommandFamily family;
  family.subCommands = {{"Collaboration", false, NotBuiltForm}};
  return family;
}

}  // namespace kw
