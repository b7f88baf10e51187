// The local files that no road reads, whatever the white lists say: the installation's own files
// (the settings file, logs, calibration and client configuration, modules and programs, all of
// which lie directly in the installation folder), its registry, the per-run settings copies in the
// temporary folder, and the kernel's files under /proc, /sys and /dev.
#pragma once

#include <string>
#include <string_view>

namespace kw {

struct ModulePaths;

// Whether a local path, resolved as the file system sees it (RealPath: symbolic links, "." and
// ".."), names one of the files above. (A path that does not resolve cannot be read.)
bool IsProtectedFile(const ModulePaths& paths, std::string_view resolvedPath);

}  // namespace kw
