// DllRegisterServer and DllUnregisterServer of a COM module, made from its class table
// (Platform/Com/Module.h). This completes Platform/Com's module support:
//
//   KW_COM_MODULE(kClasses)
//   KW_COM_MODULE_REGISTRATION(nullptr)   // or a hook for more registry work
//
// Each class's registration script runs through the registrar with %MODULE% = the module's own
// path and %VERSION% = its product version ("0.0.0.0" when it exports none). All scripts and the
// hook form one registry transaction.
#pragma once

#include "Platform/Com/Module.h"
#include "Platform/Registry/Registrar.h"

namespace kw {

// More registry work of a module, run after its class scripts within the same transaction; it may
// run scripts of its own with the same replacements.
using RegistrationHook = HRESULT (*)(bool registering, const RegistrarReplacements& replacements);

// Registers (or unregisters) the module's classes. A failure is also left as the thread's error
// information (GetErrorInfo), whose description says what failed.
HRESULT UpdateModuleRegistry(const ComModule& module, bool registering, RegistrationHook hook = nullptr,
                             RegistrarOptions options = {});

}  // namespace kw

#define KW_COM_MODULE_REGISTRATION(hook)                                \
  extern "C" KW_EXPORT HRESULT DllRegisterServer() {                    \
    return ::kw::UpdateModuleRegistry(::kw::ThisModule(), true, hook);  \
  }                                                                     \
  extern "C" KW_EXPORT HRESULT DllUnregisterServer() {                  \
    return ::kw::UpdateModuleRegistry(::kw::ThisModule(), false, hook); \
  }
