/*
 * Reads a registry key's unnamed string and a module's version into the caller's variables, which
 * keep their values when nothing could be read.
 */
#include "Common/RegistryValues.h"

#include "Platform/Registry/ModuleVersion.h"
#include "Platform/Registry/RegKey.h"

namespace kw {

namespace {
constexpr std::size_t kMaxValueBytes = 260;  // terminator included
}

LSTATUS ReadRegistryDefaultValue(HKEY root, std::string_view subKey, std::string& value) {
  RegKey key;
  const LSTATUS opened = key.Open(root, subKey, KEY_QUERY_VALUE);
  if (opened != ERROR_SUCCESS) return opened;
  std::string text;
  // 259 characters still fit with the terminator, 260 do not. A failure here stays invisible in
  // the returned status.
  if (key.QueryString("", text) == ERROR_SUCCESS && text.size() < kMaxValueBytes) value = text;
  return opened;
}

HRESULT GetModuleVersionParts(void* module, WORD& major, WORD& minor, WORD& build, WORD& revision) {
  const std::optional<ModuleVersion> version = GetModuleVersion(module);
  if (!version) return E_FAIL;
  major = version->major;
  minor = version->minor;
  build = version->build;
  revision = version->revision;
  return S_OK;
}

}  // namespace kw
