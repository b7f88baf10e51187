// The filter catalog: one registry key below HKEY_LOCAL_MACHINE whose subkeys describe the import
// and save filters (ProgID, Group, Format, Extension, Version and the save values).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces/KwSaveInterfaces.h"

namespace kw::engine {

struct CatalogEntry {
  std::string name;  // the subkey
  std::string progId;
  std::string group;
  std::string format;
  std::string extension;
  std::string version;
  std::string saveFormat;
  std::string saveExtension;
  DWORD setup = 0;
  DWORD storageType = 0;
  DWORD blockSupport = 0;
  DWORD multiPage = 0;

  bool IsImport() const { return !progId.empty() && (!extension.empty() || !format.empty()); }
  bool IsSave() const { return !progId.empty() && !saveFormat.empty(); }
};

// The entries in catalog order (subkey names in registry order); empty when the key is missing.
std::vector<CatalogEntry> ReadCatalog(std::string_view key);

// The save entry whose SaveFormat is `saveFormat` (ASCII case ignored), the first in catalog order.
std::optional<CatalogEntry> FindSaveEntry(std::string_view key, std::string_view saveFormat);

// A new object of the entry's save filter class.
HRESULT CreateSaveFilter(const CatalogEntry& entry, IKwFilterSave** filter);

// Whether a file name matches one of the patterns ("*.TGA", "*.RNL,*.G3", "*.gltf;*.glb"):
// patterns separated by ',' or ';' (blanks around them ignored), '*' and '?' as wildcards, letters
// without regard to ASCII case.
bool MatchesExtension(std::string_view patterns, std::string_view fileName);

}  // namespace kw::engine
