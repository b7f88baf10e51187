// The filter catalog: the registry key below HKEY_LOCAL_MACHINE through which the engine finds
// import and save filters, with one entry per format. Each filter module writes the entries of
// its classes when it is registered (KwFilterModule.h) and removes them when it is unregistered.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Module.h"
#include "Platform/Registry/Registrar.h"

namespace kw::filter {

// One catalog entry; a null text or an empty number is a value the entry does not have. Every
// entry also has "Version", the product version of the module that writes it.
struct CatalogEntry {
  const char* subkey;
  const char* progId;  // version-independent ProgID of the filter class
  const char* group;   // "Raster", "Vector", "Vector3D", "Text" or "Workspace"
  const char* format = nullptr;
  const char* extension = nullptr;  // file-name patterns
  std::optional<DWORD> setup{};     // 1: the filter has a setup page
  const char* saveFormat = nullptr;
  const char* saveExtension = nullptr;  // without a point
  std::optional<DWORD> storageType{};   // KW_STORAGE_TYPE written to
  std::optional<DWORD> blockSupport{};  // 16: 2D blocks, 32: 3D blocks
  std::optional<DWORD> multiPage{};     // 1: several pages per file
};

// Every entry of the system's filter modules.
std::span<const CatalogEntry> FilterCatalog();

// The registration script of one entry (the catalog key is kept when entries are removed).
std::string CatalogScript(const CatalogEntry& entry);

// Writes (or removes) the catalog entries of the module's classes: those whose ProgID is the
// ProgID of a class in its table. Returns the registrar's result.
HRESULT UpdateCatalogEntries(const ComModule& module, bool registering, const RegistrarReplacements& replacements);

}  // namespace kw::filter
