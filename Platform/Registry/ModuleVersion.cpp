/*
 * Finds the packed 64-bit version number that a loaded module exports and unpacks or prints it.
 * The lookup by address turns the address into a module path, borrows a handle for that path and
 * passes it to the lookup by handle.
 */
#include "Platform/Registry/ModuleVersion.h"

#include <dlfcn.h>

#include "Platform/System/ModulePath.h"

namespace kw {

std::optional<ModuleVersion> GetModuleVersion(void* handle) {
  void* module = handle ? handle : dlopen(nullptr, RTLD_NOW);
  if (!module) return std::nullopt;
  auto exported = reinterpret_cast<std::uint64_t (*)()>(dlsym(module, KW_PRODUCT_VERSION_SYMBOL));
  std::optional<ModuleVersion> version;
  if (exported) {
    std::uint64_t v = exported();
    version = ModuleVersion{static_cast<std::uint16_t>(v >> 48), static_cast<std::uint16_t>(v >> 32),
                            static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v)};
  }
  // A handle passed in stays the caller's; just the one opened here is given back.
  if (!handle) dlclose(module);
  return version;
}

std::optional<ModuleVersion> GetModuleVersionOfAddress(const void* address) {
  const Result<std::string> path = ModulePathOfAddress(address);
  if (!path) return std::nullopt;
  // RTLD_NOLOAD gives a handle only if the module is already in the process. That handle counts as
  // a reference too, so it needs its dlclose.
  void* module = dlopen(path->c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!module) return std::nullopt;
  std::optional<ModuleVersion> version = GetModuleVersion(module);
  dlclose(module);
  return version;
}

std::string FormatModuleVersion(const std::optional<ModuleVersion>& version) {
  ModuleVersion v = version.value_or(ModuleVersion{});
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

}  // namespace kw
