// The extension module: loaded once, its entry points found by name, never unloaded while the host
// runs.
#pragma once

#include <string>
#include <variant>

#include "Platform/Isapi/HttpExt.h"

namespace kw::httpd {

struct ExtensionModule {
  PFN_GETEXTENSIONVERSION getExtensionVersion = nullptr;
  PFN_HTTPEXTENSIONPROC httpExtensionProc = nullptr;
  PFN_TERMINATEEXTENSION terminateExtension = nullptr;
  PFN_HTTPEXTENSIONADMITHOST admitHost = nullptr;      // optional
  PFN_HTTPEXTENSIONCACHEFOLDER cacheFolder = nullptr;  // optional
};

// Loads the module at `path` (RTLD_NOW | RTLD_LOCAL), or says why it cannot be used.
std::variant<ExtensionModule, std::string> LoadExtensionModule(const std::string& path);

}  // namespace kw::httpd
