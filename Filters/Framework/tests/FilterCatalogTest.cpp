/*
 * Checks which registry entries UpdateCatalogEntries writes, replaces and deletes for the classes
 * of a module, measured against the table that kw::filter::FilterCatalog() returns. The fixture
 * builds a module from bare ProgIDs and passes fixed MODULE and VERSION texts; the tests then read
 * back the keys below kFilterCatalogKey. Each test registers first, because the later checks look
 * at what that call left behind.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Filters/Framework/KwFilterCatalog.h"
#include "Filters/Framework/testing/CatalogValues.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::filter::CatalogEntry;
using kw::testing::CatalogEntryKey;
using kw::testing::RegistryDword;
using kw::testing::RegistryText;

// Inside the tests the bare name FilterCatalog means this fixture, so the table function of the
// same name is called with its full namespace.
class FilterCatalog : public kw::testing::TempRegistry {
 protected:
  // A module whose class table names the given ProgIDs.
  HRESULT Update(const std::vector<const char*>& progIds, bool registering) {
    std::vector<kw::ClassEntry> classes;
    // The ProgID is enough to select a module's entries; class ID and the other fields stay empty.
    for (const char* progId : progIds) classes.push_back({CLSID_NULL, nullptr, nullptr, progId, nullptr});
    const kw::ComModule module(classes);
    // The VERSION text comes back as the "Version" value of the entries, which the first test
    // reads as 1.2.3.4.
    return kw::filter::UpdateCatalogEntries(module, registering, {{"MODULE", "/opt/m.so"}, {"VERSION", "1.2.3.4"}});
  }

  static std::vector<const char*> AllProgIds() {
    std::set<std::string> seen;
    std::vector<const char*> progIds;
    for (const CatalogEntry& entry : kw::filter::FilterCatalog()) {
      // Several entries can share a ProgID, as the save filter's do. insert().second is true only
      // for the first of them, so each class is listed once.
      if (seen.insert(entry.progId).second) progIds.push_back(entry.progId);
    }
    return progIds;
  }

  // A null text in the table stands for a value that must be absent from the registry, which is
  // not the same as an empty one. The check also keeps std::string from being built from a null
  // pointer.
  static std::optional<std::string> Text(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
};

TEST_F(FilterCatalog, EveryEntryIsWrittenAsTheTableHasIt) {
  ASSERT_EQ(Update(AllProgIds(), true), S_OK);
  // The empty value name addresses the default value of the key.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kw::filter::kFilterCatalogKey, ""), "Corvane COM Filters");
  for (const CatalogEntry& entry : kw::filter::FilterCatalog()) {
    SCOPED_TRACE(entry.subkey);
    const std::string key = CatalogEntryKey(entry.subkey);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "ProgID"), Text(entry.progId));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Group"), Text(entry.group));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Format"), Text(entry.format));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Extension"), Text(entry.extension));
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "Setup"), entry.setup);
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "Version"), "1.2.3.4");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "SaveFormat"), Text(entry.saveFormat));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, key, "SaveExtension"), Text(entry.saveExtension));
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "StorageType"), entry.storageType);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "BlockSupport"), entry.blockSupport);
    EXPECT_EQ(RegistryDword(HKEY_LOCAL_MACHINE, key, "MultiPage"), entry.multiPage);
  }
  // Texts that are easy to lose on the way.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwImportGLTF"), "Format"),
            "Graphics Library Transmission Format ");
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwImportGTX"), "Extension"), "*.RNL,*.G3,*.G4");
  // The subkey and the ProgID need not match: one save class serves this entry and three others.
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwFilterSaveBinary3D"), "ProgID"),
            "KwSave_WebStream.KwFilterSaveXML");
}

TEST_F(FilterCatalog, AModuleWritesOnlyTheEntriesOfItsClasses) {
  // The second ProgID has no entry in the table. That is no error, and it adds no subkey.
  ASSERT_EQ(Update({"KwImport_TGA.KwImportTGA", "KwImport_TGA.SomethingElse"}, true), S_OK);
  std::vector<std::string> subkeys;
  kw::RegKey catalog;
  ASSERT_EQ(catalog.Open(HKEY_LOCAL_MACHINE, kw::filter::kFilterCatalogKey), ERROR_SUCCESS);
  ASSERT_EQ(catalog.SubKeyNames(subkeys), ERROR_SUCCESS);
  EXPECT_EQ(subkeys, std::vector<std::string>{"KwImportTGA"});
}

TEST_F(FilterCatalog, RegisteringAgainReplacesTheEntryAndUnregisteringKeepsTheCatalog) {
  const std::vector<const char*> saveFilter = {"KwSave_WebStream.KwFilterSaveXML"};
  ASSERT_EQ(Update(saveFilter, true), S_OK);
  kw::RegKey stale;
  ASSERT_EQ(stale.Open(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwFilterSaveXML3D"), KEY_ALL_ACCESS), ERROR_SUCCESS);
  // The table knows no such value, so writing over the entry in place would leave it behind; it
  // goes only if the old entry is removed first.
  ASSERT_EQ(stale.SetString("Stale", "old"), ERROR_SUCCESS);
  // Closed before the next Update, which replaces the key this handle refers to.
  stale.Close();

  ASSERT_EQ(Update(saveFilter, true), S_OK);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwFilterSaveXML3D"), "Stale"), std::nullopt);
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, CatalogEntryKey("KwFilterSaveXML3D"), "SaveFormat"), "Corvane 3D XML");

  // One ProgID takes away all four of its entries, while the catalog key and its default text
  // stay.
  ASSERT_EQ(Update(saveFilter, false), S_OK);
  for (const char* subkey : {"KwFilterSaveXML", "KwFilterSaveBinary2D", "KwFilterSaveXML3D", "KwFilterSaveBinary3D"}) {
    EXPECT_FALSE(kw::testing::RegistryKeyExists(HKEY_LOCAL_MACHINE, CatalogEntryKey(subkey))) << subkey;
  }
  EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, kw::filter::kFilterCatalogKey, ""), "Corvane COM Filters");
}

}  // namespace
