// Client-named full paths that must lie in one of the server's folders.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw {

// Resolves the full path `path`, which must begin with `folder` as configured or as resolved, and
// returns it resolved, strictly inside the folder (ResolveInside on the rest). Anything else fails
// with PathError::kOutside (or the error of ResolveInside).
Result<std::string> ResolveFullPathInside(std::string_view folder, std::string_view path);

}  // namespace kw
