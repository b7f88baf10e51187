// Client-named full paths that must lie in one of the server's folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw {

// Resolves the full path `path`, which must begin with `folder` as configured or as resolved, and
// returns it resolved, strictly inside the folder (ResolveInside on the rest). Anything else fails
// with PathError::kOutside (or the error of ResolveInside).
Result<std::string> ResolveFullPathInside(std::string_view folder, std::string_view path);

// The part of `path` below `folder`, as configured or as resolved, compared by whole components:
// for a path that ResolveFullPathInside gave, its components inside the folder joined by '/';
// nothing when the path does not lie strictly inside the folder.
std::optional<std::string> PathBelowFolder(std::string_view folder, std::string_view path);

}  // namespace kw
