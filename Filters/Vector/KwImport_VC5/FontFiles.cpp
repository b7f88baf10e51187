#include "Filters/Vector/KwImport_VC5/FontFiles.h"

#include <filesystem>

#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"

namespace kw::vc5 {

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<std::string> FindFileInFolder(const std::string& folder, std::string_view name) {
  Result<std::string> exact = ResolveNameInside(folder, name);
  if (!exact) return exact.error();
  if (FileExists(*exact)) return exact;

  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string entryName = entry->path().filename().string();
    if (!EqualIgnoringCase(entryName, name)) continue;
    Result<std::string> found = ResolveNameInside(folder, entryName);
    if (found && FileExists(*found)) return found;
  }
  return ErrnoError(std::errc::no_such_file_or_directory);
}

}  // namespace kw::vc5
