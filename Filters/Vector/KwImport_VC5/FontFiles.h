// Font files named by a drawing: a name from the file is looked for only inside a given folder,
// never as a path of its own.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw::vc5 {

// The regular file `name` in `folder`: the name as given, else the folder's entry whose name
// differs only in the case of its ASCII letters. A name with a separator, "..", or one that
// resolves outside the folder (a symbolic link) is refused; ENOENT when there is no such file.
Result<std::string> FindFileInFolder(const std::string& folder, std::string_view name);

}  // namespace kw::vc5
