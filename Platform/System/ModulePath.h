// Where the running program and its loaded modules lie.
#pragma once

#include <string>

#include "Platform/System/Result.h"

namespace kw {

// The full path of the running program (/proc/self/exe).
Result<std::string> ProgramPath();

// The full path of the module (shared library, plug-in or the program itself) that contains
// `address`, a function or object of that module. ENOENT when no module holds the address.
Result<std::string> ModulePathOfAddress(const void* address);

// The full path of a module from its dlopen handle; the program itself for dlopen(nullptr).
Result<std::string> ModulePathOfHandle(void* handle);

// The folder of the module that contains `address`, without a trailing separator: the
// installation folder when asked with an address of one of the installation's modules.
Result<std::string> ModuleFolderOfAddress(const void* address);

}  // namespace kw
