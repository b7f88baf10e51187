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

// Registers a filter module (in the registry KW_REGISTRY selects) and checks what a user of the
// catalog meets: each entry of the catalog table with the module's ProgID, written with the
// module's product version, and the class behind the ProgID served by the module. Then
// unregisters it and checks that the entries are gone and the catalog key stays.
void CheckModuleRegistration(const std::string& modulePath, const std::string& progId);

}  // namespace kw::testing
