// kwregsvr [-u] MODULE...: registers COM modules (or unregisters them with -u) by calling their
// DllRegisterServer (DllUnregisterServer). One line per module; exit code 1 when any failed.
// KW_REGISTRY selects the registry folder.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ErrorInfo.h"

namespace {

using RegistrationEntry = HRESULT (*)();

// Registers or unregisters one module; false (with the message printed) when that fails.
bool RunModule(const std::string& name, bool unregister) {
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::error_code ec;
  // An absolute path: dlopen would search the library path for a bare name, and the module
  // registers the path it was loaded from.
  std::filesystem::path path = std::filesystem::absolute(name, ec).lexically_normal();
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "kwregsvr: %s: no such module file\n", name.c_str());
    return false;
  }
  // Loaded for good: a module is never unloaded while the process runs.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "kwregsvr: %s: cannot load: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto entry = reinterpret_cast<RegistrationEntry>(dlsym(module, entryName));
  if (!entry) {
    std::fprintf(stderr, "kwregsvr: %s: the module has no %s\n", path.c_str(), entryName);
    return false;
  }
  SetErrorInfo(0, nullptr);
  HRESULT hr = entry();
  if (FAILED(hr)) {
    const std::string why = kw::TakeErrorDescription();
    std::fprintf(stderr, "kwregsvr: %s: %s failed, hr = %08x%s%s\n", path.c_str(), entryName, static_cast<unsigned>(hr),
                 why.empty() ? "" : ": ", why.c_str());
    return false;
  }
  std::printf("kwregsvr: %s %s\n", unregister ? "unregistered" : "registered", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::vector<std::string> modules;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "-u") {
      unregister = true;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "kwregsvr: unknown option %s\n", arg.c_str());
      return 2;
    } else {
      modules.push_back(arg);
    }
  }
  if (modules.empty()) {
    std::fprintf(stderr, "usage: kwregsvr [-u] MODULE...\n");
    return 2;
  }
  bool allDone = true;
  for (const std::string& module : modules) allDone &= RunModule(module, unregister);
  std::fflush(stdout);
  return allDone ? 0 : 1;
}
