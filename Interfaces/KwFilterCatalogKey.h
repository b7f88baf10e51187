// The filter catalog as the registry holds it: the key below HKEY_LOCAL_MACHINE whose subkeys are
// the catalog entries, the names of an entry's values and the save formats the engine names.
// Filter modules write the entries when they are registered; the engine reads them to find import
// and save filters.
#pragma once

namespace kw::filter {

inline constexpr char kFilterCatalogKey[] = "Software\\Corvane\\KwFilters";

// The values of one entry.
namespace catalog {
inline constexpr char kProgId[] = "ProgID";
inline constexpr char kGroup[] = "Group";
inline constexpr char kFormat[] = "Format";
inline constexpr char kExtension[] = "Extension";
inline constexpr char kSetup[] = "Setup";
inline constexpr char kVersion[] = "Version";
inline constexpr char kSaveFormat[] = "SaveFormat";
inline constexpr char kSaveExtension[] = "SaveExtension";
inline constexpr char kStorageType[] = "StorageType";
inline constexpr char kBlockSupport[] = "BlockSupport";
inline constexpr char kMultiPage[] = "MultiPage";
}  // namespace catalog

// The save formats of the web stream filter; the engine's web publication asks for the binary
// ones by name.
inline constexpr char kSaveFormat2DXml[] = "Corvane 2D XML";
inline constexpr char kSaveFormat2DBinary[] = "Corvane 2D Binary";
inline constexpr char kSaveFormat3DXml[] = "Corvane 3D XML";
inline constexpr char kSaveFormat3DBinary[] = "Corvane 3D Binary";

}  // namespace kw::filter
