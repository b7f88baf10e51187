// Product versions of modules and programs.
//
// Every deliverable (kw_module, kw_program, kw_shared_library) is linked with ModuleVersionSymbol.cpp,
// which exports its product version, taken from the project version, as the C function
// `uint64_t KwProductVersion()`: major, minor, build and revision in 16 bits each, major highest
// (the two 32-bit product version words of a Windows version resource, side by side).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#define KW_PRODUCT_VERSION_SYMBOL "KwProductVersion"

namespace kw {

struct ModuleVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  bool operator==(const ModuleVersion&) const = default;
};

// The product version a loaded module exports. handle: a dlopen handle, or nullptr for the main
// program. nullopt when the module (with the libraries it loaded) exports none.
std::optional<ModuleVersion> GetModuleVersion(void* handle);

// The product version of the loaded module whose code or data holds address; nullopt when it
// exports none.
std::optional<ModuleVersion> GetModuleVersionOfAddress(const void* address);

// "major.minor.build.revision"; "0.0.0.0" for no version.
std::string FormatModuleVersion(const std::optional<ModuleVersion>& version);

}  // namespace kw
