// Lists and archives: a drawing's cross-reference list, the entries of a ZIP archive and one entry
// extracted, the markup store of MarkupSave, and the lists of the engine's save formats.
#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

CommandFamily ListAndArchiveCommands() {
  CommandFamily family;
  family.postedCommands = {{"MarkupSave", NotBuiltPosted}};
  family.subCommands = {
      {"ListExportFormats", false, ListExportFormats},
      {"ListRasterFormats", false, ListRasterFormats},
      {"FileListXrefs", false, NotBuiltForm},
      {"FileListZIP", false, NotBuiltForm},
      {"FileExtractStream", false, NotBuiltForm},
  };
  return family;
}

}  // namespace kw
