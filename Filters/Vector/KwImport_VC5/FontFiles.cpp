/*
 * Looks up a name in one folder, first as given and then by comparing it with each entry
 * regardless of case; both ways go through ResolveNameInside.
 */
#include "Filters/Vector/KwImport_VC5/FontFiles.h"

#include <filesystem>

#include "Common/Text.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"

namespace kw::vc5 {

Result<std::string> FindFileInFolder(const std::string& folder, std::string_view name) {
  Result<std::string> exact = ResolveNameInside(folder, name);
  if (!exact) return exact.error();
  if (FileExists(*exact)) return exact;

  std::error_code error;
  // A folder that cannot be read ends the loop, and the caller gets the same error as for a
  // missing file.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string entryName = entry->path().filename().string();
    if (!EqualsIgnoringCase(entryName, name)) continue;
    Result<std::string> found = ResolveNameInside(folder, entryName);
    if (found && FileExists(*found)) return found;
  }
  return ErrnoError(std::errc::no_such_file_or_directory);
}

}  // namespace kw::vc5
