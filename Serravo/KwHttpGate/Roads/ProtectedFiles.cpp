#include "Serravo/KwHttpGate/Roads/ProtectedFiles.h"


#include <map>
#include <mutex>
#include <optional>

#include "Platform/Registry/Store.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {
namespace {

// The prefix of the per-run settings folders (RunSettingsFile).
constexpr std::string_view kRunFolderPrefix = "kwr";

// A folder of the installation resolved, remembered once it resolves: these folders do not move
// while the server runs, and resolving them costs a system call per path component.
std::optional<std::string> ResolvedFolder(const std::string& folder) {
  static std::mutex mutex;
  static std::map<std::string, std::string> resolved;
  {
    const std::lock_guard lock(mutex);
    if (auto it = resolved.find(folder); it != resolved.end()) return it->second;
  }
  Result<std::string> result = RealPath(folder);
  if (!result) return std::nullopt;
  const std::lock_guard lock(mutex);
  resolved.emplace(folder, *result);
  return std::move(*result);
}

// The rest of `path` below `folder` (both resolved), without its leading '/'; nothing when the
// path is not strictly inside.
std::optional<std::string_view> Below(std::string_view path, std::string_view folder) {
  if (folder.empty() || folder == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/') return std::nullopt;
  return path.substr(folder.size() + 1);
}

bool Inside(std::string_view path, const std::optional<std::string>& folder) {
  return folder && Below(path, *folder).has_value();
}

}  // namespace

bool IsProtectedFile(const ModulePaths& paths, std::string_view file) {
  for (const char* kernel : {"/proc", "/sys", "/dev"}) {
    if (file == kernel || Below(file, kernel)) return true;
  }
  const std::optional<std::string> home = ResolvedFolder(paths.moduleFolder);
  if (const std::optional<std::string_view> rest = home ? Below(file, *home) : std::nullopt;
      rest && rest->find('/') == std::string_view::npos) {
    return true;
  }
  if (Inside(file, ResolvedFolder(registry::RegistryFolder().string()))) return true;
  const std::optional<std::string> temp = ResolvedFolder(TempFolder());
  const std::optional<std::string_view> inTemp = temp ? Below(file, *temp) : std::nullopt;
  return inTemp && inTemp->starts_with(kRunFolderPrefix) && inTemp->find('/') != std::string_view::npos;
}

}  // namespace kw
