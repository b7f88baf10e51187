#include "Filters/Framework/testing/CatalogValues.h"

#include "Filters/Framework/KwFilterCatalog.h"
#include "Platform/Registry/RegKey.h"

namespace kw::testing {

std::optional<std::string> RegistryText(HKEY root, const std::string& key,
                                        const std::string& name) {
  RegKey opened;
  std::string value;
  if (opened.Open(root, key) != ERROR_SUCCESS || opened.QueryString(name, value) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<DWORD> RegistryDword(HKEY root, const std::string& key, const std::string& name) {
  RegKey opened;
  DWORD value = 0;
  if (opened.Open(root, key) != ERROR_SUCCESS || opened.QueryDword(name, value) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool RegistryKeyExists(HKEY root, const std::string& key) {
  RegKey opened;
  return opened.Open(root, key) == ERROR_SUCCESS;
}

std::string CatalogEntryKey(const std::string& subkey) {
  return std::string(filter::kFilterCatalogKey) + "\\" + subkey;
}

}  // namespace kw::testing
