/*
 * Reads registry values for tests and runs a filter module through a full registration cycle. The
 * check registers the module, compares its catalog entries and class keys with the catalog table,
 * creates the filter by ProgID, then unregisters it and looks for leftovers. The key names
 * gathered in the first half are what the second half tests.
 */
#include "Filters/Framework/testing/CatalogValues.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Filters/Framework/KwFilterCatalog.h"
#include "Interfaces/testing/FakeEngine.h"
#include "KwVersion.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/RegKey.h"

namespace kw::testing {

// An absent value gives nullopt rather than an empty string, so a comparison with expected text
// fails for a missing key as well.
std::optional<std::string> RegistryText(HKEY root, const std::string& key, const std::string& name) {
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

// The ASSERT_ macros return from this function alone, which is why it returns void; a caller
// carries on after such a failure.
void CheckModuleRegistration(const std::string& modulePath, const std::string& progId) {
  ASSERT_EQ(CallModuleEntry(modulePath, "DllRegisterServer"), S_OK);
  std::vector<std::string> entries;
  for (const filter::CatalogEntry& entry : filter::FilterCatalog()) {
    // Several catalog entries may share a ProgID; each one is checked and remembered.
    if (entry.progId != progId) continue;
    entries.push_back(CatalogEntryKey(entry.subkey));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entries.back(), "ProgID"), progId);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, entries.back(), "Version"), KW_VERSION_TEXT);
  }
  // Without this, a ProgID absent from the table would pass, as the loop would have checked
  // nothing.
  EXPECT_FALSE(entries.empty()) << progId << " has no catalog entry";

  const std::optional<std::string> clsidText = RegistryText(HKEY_CLASSES_ROOT, progId + "\\CLSID", "");
  ASSERT_TRUE(clsidText) << progId << " has no class id";
  // Kept for the check after unregistration, when the ProgID key that leads to the class id should
  // be gone.
  const std::string classKey = "CLSID\\" + *clsidText;
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, progId + "\\CurVer", ""), progId + ".1");
  // The registered path must be the canonical one: absolute, with symbolic links resolved.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", ""),
            std::filesystem::canonical(modulePath).string());
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  // The engine creates the filter by the catalog's ProgID.
  ComPtr<IKwFilter> filter;
  EXPECT_EQ(CoCreateInstance(progId, nullptr, CLSCTX_INPROC_SERVER, IID_IKwFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  EXPECT_TRUE(filter);

  ASSERT_EQ(CallModuleEntry(modulePath, "DllUnregisterServer"), S_OK);
  for (const std::string& entry : entries) {
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, entry)) << entry;
  }
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, progId));
  // Unregistering one module must leave the shared parent key and its default value in place.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, filter::kFilterCatalogKey, ""), "Corvane COM Filters");
}

}  // namespace kw::testing
