// The file of the loaded module (shared library or program) that holds an address.
#pragma once

#include <filesystem>

namespace kw {

// Absolute path of the module containing address; empty when no module holds it.
std::filesystem::path ModulePathOf(const void* address);

}  // namespace kw
