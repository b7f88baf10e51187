// What a filter module wrote into the registry: catalog entries and class registrations.
#pragma once

#include <optional>
#include <string>

#include "Platform/Registry/Registry.h"

namespace kw::testing {

// A REG_SZ value (an empty name is the key's default value); nullopt when key or value is missing.
std::optional<std::string> RegistryText(HKEY root, const std::string& key, const std::string& name);
std::optional<DWORD> RegistryDword(HKEY root, const std::string& key, const std::string& name);
bool RegistryKeyExists(HKEY root, const std::string& key);

// The key of a catalog entry below HKEY_LOCAL_MACHINE.
std::string CatalogEntryKey(const std::string& subkey);

}  // namespace kw::testing
