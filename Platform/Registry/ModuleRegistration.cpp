/*
 * Registers or unregisters all classes of a COM module inside one registry transaction.
 * UpdateModuleRegistry finds the module's path and version, runs the script of each class with
 * them, then calls the optional hook, and commits last. Any failure returns before Commit succeeds
 * and goes through Fail, which reports the message.
 */
#include "Platform/Registry/ModuleRegistration.h"

#include <dlfcn.h>

#include <filesystem>

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/ModuleVersion.h"
#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/System/ModulePath.h"

namespace kw {

namespace {

// The product version of the module at path (the main program when it is not a loaded library).
std::optional<ModuleVersion> VersionOf(const std::filesystem::path& path) {
  // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process,
  // otherwise null.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  std::optional<ModuleVersion> version = GetModuleVersion(module);
  // Even with RTLD_NOLOAD a successful dlopen adds a reference, which must be given back once the
  // version is read.
  if (module) dlclose(module);
  return version;
}

HRESULT Fail(HRESULT hr, const std::string& message) { return ReportError(message, IID_NULL, hr, "Registrar"); }

}  // namespace

HRESULT UpdateModuleRegistry(const ComModule& module, bool registering, RegistrationHook hook,
                             RegistrarOptions options) {
  // The address of the module object tells which file it belongs to, so the object must be a
  // static one inside that module.
  const Result<std::string> modulePath = ModulePathOfAddress(&module);
  if (!modulePath) return Fail(E_UNEXPECTED, "cannot tell the module's own path");
  const std::filesystem::path path = *modulePath;
  const RegistrarReplacements replacements{{"MODULE", path.string()},
                                           {"VERSION", FormatModuleVersion(VersionOf(path))}};

  RegistryTransaction transaction;
  if (LSTATUS status = transaction.Status(); status != ERROR_SUCCESS) {
    return Fail(HRESULT_FROM_WIN32(status), "cannot lock the registry folder (error " + std::to_string(status) + ")");
  }
  for (const ClassEntry& entry : module.Classes()) {
    // A class without a script is skipped, not treated as an error.
    if (!entry.registrationScript) continue;
    std::string error;
    HRESULT hr = RunRegistrationScript(entry.registrationScript, registering, replacements, &error, options);
    if (FAILED(hr)) return Fail(hr, FormatGuid(entry.clsid) + ": " + error);
  }
  // Runs after the class scripts and before Commit, with the same replacements.
  if (hook) {
    if (HRESULT hr = hook(registering, replacements); FAILED(hr)) {
      return Fail(hr, "the module's own registration failed");
    }
  }
  if (LSTATUS status = transaction.Commit(); status != ERROR_SUCCESS) {
    return Fail(HRESULT_FROM_WIN32(status), "cannot write the registry (error " + std::to_string(status) + ")");
  }
  return S_OK;
}

}  // namespace kw
