/*
 * Opens the extension's shared library and resolves its entry points into plain function pointers,
 * returning either those or an error text.
 */
#include "Platform/Isapi/Host/ExtensionModule.h"

#include <dlfcn.h>

namespace kw::httpd {

std::variant<ExtensionModule, std::string> LoadExtensionModule(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    return std::string(error ? error : "cannot load " + path);
  }
  ExtensionModule module;
  module.getExtensionVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(dlsym(handle, "GetExtensionVersion"));
  module.httpExtensionProc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(dlsym(handle, "HttpExtensionProc"));
  module.terminateExtension = reinterpret_cast<PFN_TERMINATEEXTENSION>(dlsym(handle, "TerminateExtension"));
  // An export that is not found leaves null, which callers read as absent: every Host is admitted,
  // or the home cache folder is served.
  module.admitHost = reinterpret_cast<PFN_HTTPEXTENSIONADMITHOST>(dlsym(handle, "HttpExtensionAdmitHost"));
  module.cacheFolder = reinterpret_cast<PFN_HTTPEXTENSIONCACHEFOLDER>(dlsym(handle, "HttpExtensionCacheFolder"));
  if (module.getExtensionVersion == nullptr || module.httpExtensionProc == nullptr) {
    dlclose(handle);
    return path + ": not an extension module (GetExtensionVersion and HttpExtensionProc are required)";
  }
  // The handle is dropped without dlclose, which keeps the library mapped and these pointers
  // valid.
  return module;
}

}  // namespace kw::httpd
