#include "Serravo/Shared/FolderPaths.h"

#include <stdlib.h>

#include <memory>
#include <optional>

#include "Platform/System/SafePath.h"

namespace kw {
namespace {

// The text of `path` after `folder` when the folder is a whole-component prefix of it.
std::optional<std::string_view> RestAfter(std::string_view folder, std::string_view path) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || !path.starts_with(folder)) return std::nullopt;
  std::string_view rest = path.substr(folder.size());
  if (folder != "/") {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    rest.remove_prefix(1);
  }
  return rest;
}

std::optional<std::string> RealFolder(std::string_view folder) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(std::string(folder).c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

Result<std::string> ResolveFullPathInside(std::string_view folder, std::string_view path) {
  if (folder.empty() || folder.front() != '/') return PathError::kOutside;
  std::optional<std::string_view> rest = RestAfter(folder, path);
  if (!rest) {
    const std::optional<std::string> real = RealFolder(folder);
    if (real) rest = RestAfter(*real, path);
  }
  if (!rest) return PathError::kOutside;
  return ResolveInside(folder, *rest);
}

std::optional<std::string> PathBelowFolder(std::string_view folder, std::string_view path) {
  std::optional<std::string_view> rest = RestAfter(folder, path);
  if (!rest) {
    if (const std::optional<std::string> real = RealFolder(folder)) rest = RestAfter(*real, path);
  }
  if (!rest || rest->empty()) return std::nullopt;
  return std::string(*rest);
}

}  // namespace kw
