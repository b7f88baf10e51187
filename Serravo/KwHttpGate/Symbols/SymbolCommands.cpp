// The symbol libraries: the sub-commands that list the libraries of the symbols folder and read
// their symbols' names, scales, previews and data.
#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

CommandFamily SymbolCommands() {
  CommandFamily family;
  family.subCommands = {
      {"Numlibs", false, NotBuiltForm},       {"Selectlib", false, NotBuiltForm},
      {"Libname", false, NotBuiltForm},       {"Numsymbols", false, NotBuiltForm},
      {"symbolname", false, NotBuiltForm},    {"symbolscale", false, NotBuiltForm},
      {"symbolpreview", false, NotBuiltForm}, {"symboldata", false, NotBuiltForm},
      {"symbolpng", false, NotBuiltForm},
  };
  return family;
}

}  // namespace kw
