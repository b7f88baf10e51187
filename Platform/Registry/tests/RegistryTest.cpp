/*
 * Exercises the registry API through RegKey, the Reg* functions and RegistryTransaction, against a
 * folder that the fixture creates for each test and removes again. Most tests write keys and
 * values through one handle and then read them back through another handle, another spelling of
 * the name or the hive file's own text. The expected error codes are part of what is tested, so a
 * test often provokes a refusal first and then checks that nothing changed. ASSERT is used for the
 * steps that later lines depend on, EXPECT for the behaviour under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/Registry/Store.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw {
namespace {

using Registry = kw::testing::TempRegistry;

// Gives an empty list both for a key without subkeys and for one that cannot be opened, so a test
// that expects emptiness must check separately that the key exists.
std::vector<std::string> SubKeys(HKEY root, const char* path) {
  RegKey key;
  std::vector<std::string> names;
  if (key.Open(root, path) == ERROR_SUCCESS) key.SubKeyNames(names);
  return names;
}

// Any failure to open counts as absence, including a damaged hive or a refused access.
bool Exists(HKEY root, const char* path) {
  RegKey key;
  return key.Open(root, path) == ERROR_SUCCESS;
}

// Both handles must reach one key and one value although every name is spelled differently the
// second time. The listing then shows which spelling was kept.
TEST_F(Registry, KeysIgnoreCaseAndKeepTheFirstSpelling) {
  RegKey key;
  DWORD disposition = 0;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Software\\Corvane\\KwFilters", KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(key.SetString("Format", "one"), ERROR_SUCCESS);

  RegKey again;
  ASSERT_EQ(again.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\corvane\\KWFILTERS", KEY_ALL_ACCESS, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Replaces the value set as "Format" instead of adding a second one; the single entry in
  // ValueNames below proves it.
  ASSERT_EQ(again.SetString("FORMAT", "two"), ERROR_SUCCESS);

  std::string value;
  EXPECT_EQ(key.QueryString("format", value), ERROR_SUCCESS);
  EXPECT_EQ(value, "two");
  std::vector<std::string> names;
  key.ValueNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Format"});
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE, "software"), std::vector<std::string>{"Corvane"});
  // The hives are apart.
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Software"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software"));
}

// Writes one value of each type, then reads them all through a copy of the folder, so that the
// data must have passed through the text form of the hive.
TEST_F(Registry, ValuesOfEveryTypeSurviveTheFile) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "Types"), ERROR_SUCCESS);
  // Holds the characters that a quoted, line-based text format has to escape (quote, backslash,
  // newline) and some that take several bytes in UTF-8.
  const std::string text = "quote' \" back\\slash\nline é ✓";
  const std::vector<BYTE> bytes{0, 1, 0xfe, 0xff};
  ASSERT_EQ(key.SetString("", text), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("expand", "%PATH%", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("dword", 0xDEADBEEF), ERROR_SUCCESS);
  ASSERT_EQ(key.SetBinary("binary", bytes), ERROR_SUCCESS);
  // Six bytes: 'a', 0, 'b', 'c', 0 and the literal's own terminator, which serves as the empty
  // string that ends a REG_MULTI_SZ.
  const char multi[] = "a\0bc\0";
  ASSERT_EQ(RegSetValueEx(key.Get(), "multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi),
            ERROR_SUCCESS);
  key.Close();

  SwitchToCopy();
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, "types"), ERROR_SUCCESS);
  std::string s;
  DWORD d = 0;
  std::vector<BYTE> b;
  EXPECT_EQ(key.QueryString("", s), ERROR_SUCCESS);
  EXPECT_EQ(s, text);
  EXPECT_EQ(key.QueryString("expand", s), ERROR_SUCCESS);
  EXPECT_EQ(s, "%PATH%");
  EXPECT_EQ(key.QueryDword("dword", d), ERROR_SUCCESS);
  EXPECT_EQ(d, 0xDEADBEEF);
  EXPECT_EQ(key.QueryBinary("binary", b), ERROR_SUCCESS);
  EXPECT_EQ(b, bytes);
  DWORD type = 0;
  BYTE data[16];
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueEx(key.Get(), "multi", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Both strings are built with an explicit length, because a plain conversion from char* would
  // stop at the first zero and compare only "a".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string(multi, sizeof multi));

  // Asking for one type and finding another is an error, not a misread.
  EXPECT_EQ(key.QueryDword("", d), ERROR_INVALID_DATA);
  EXPECT_EQ(key.QueryString("dword", s), ERROR_INVALID_DATA);
  // An absent value has its own error, distinct from a value of the wrong type.
  EXPECT_EQ(key.QueryString("missing", s), ERROR_FILE_NOT_FOUND);
}

// The size argument goes in as the capacity of the buffer and comes out as the size of the data,
// so it is set again before each call that passes a buffer.
TEST_F(Registry, QueryFollowsTheWindowsBufferRules) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Buffers"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("name", "abc"), ERROR_SUCCESS);
  // A string set without its terminator still reads back with one.
  ASSERT_EQ(RegSetValueEx(key.Get(), "bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("xyz"), 3), ERROR_SUCCESS);

  // With no data buffer the call only reports the type and size: "abc" and its terminator make 4
  // bytes.
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(key.Get(), "name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);
  // One byte too few for the 4 needed. The call fails but still reports the full size, which lets
  // a caller allocate and retry.
  char small[3];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key.Get(), "name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // Only 3 bytes were stored for "bare", so the fourth byte here has to be the terminator added by
  // the registry.
  char exact[4];
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueEx(key.Get(), "bare", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, "xyz");
  // A data buffer without a size is refused, since its capacity is unknown.
  EXPECT_EQ(RegQueryValueEx(key.Get(), "name", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueEx(key.Get(), nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);  // no default value set
}

TEST_F(Registry, EnumerationOrder) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Order"), ERROR_SUCCESS);
  for (const char* name : {"beta", "Alpha", "_under", "Zulu", "gamma"}) {
    RegKey sub;
    ASSERT_EQ(sub.Create(key.Get(), name), ERROR_SUCCESS);
  }
  for (const char* name : {"z", "A", "m"}) ASSERT_EQ(key.SetDword(name, 1), ERROR_SUCCESS);

  // Subkeys in upper-case name order, as Windows keeps them; values as created.
  std::vector<std::string> names;
  EXPECT_EQ(key.SubKeyNames(names), ERROR_SUCCESS);
  // The upper-case comparison decides where "_under" goes: '_' is 0x5F, after 'Z' (0x5A) but
  // before 'a' (0x61). Comparing in lower case would put it first.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "gamma", "Zulu", "_under"}));
  EXPECT_EQ(key.ValueNames(names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "m"}));

  char name[5];
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);  // "Alpha" needs 6 bytes
  // The failed call may have changed the length, so the capacity is restored. On success it
  // returns the length without the terminator: 4 for "beta", which fills all 5 bytes of the
  // buffer.
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key.Get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(length, 4u);
  length = sizeof name;
  // The five subkeys have indexes 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(RegEnumKeyEx(key.Get(), 5, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  EXPECT_EQ(RegQueryInfoKey(key.Get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                            &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 5u);
  EXPECT_EQ(maxSubKey, 6u);  // "_under"
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 1u);
  // Every value here is a DWORD. Name lengths are counted without a terminator, data sizes in
  // bytes.
  EXPECT_EQ(maxData, 4u);
}

TEST_F(Registry, Deletion) {
  RegKey top;
  ASSERT_EQ(top.Create(HKEY_LOCAL_MACHINE, "Top\\Middle\\Leaf"), ERROR_SUCCESS);
  ASSERT_EQ(top.Open(HKEY_LOCAL_MACHINE, "Top", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(top.SetString("kept", "x"), ERROR_SUCCESS);
  // Stays open while its key is deleted through `top`, to show below what a stale handle reports.
  RegKey middle;
  ASSERT_EQ(middle.Open(HKEY_LOCAL_MACHINE, "Top\\Middle", KEY_ALL_ACCESS), ERROR_SUCCESS);

  EXPECT_EQ(RegDeleteKey(top.Get(), "Middle"), ERROR_ACCESS_DENIED);  // it has a subkey
  EXPECT_EQ(RegDeleteKey(top.Get(), "Middle\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(top.Get(), "Middle\\Leaf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(top.DeleteValue("kept"), ERROR_SUCCESS);
  EXPECT_EQ(top.DeleteValue("kept"), ERROR_FILE_NOT_FOUND);

  // One call creates both A and B, so that the tree deletion has more than one level to remove
  // below Middle.
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyEx(middle.Get(), "A\\B", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
  EXPECT_EQ(top.DeleteTree("MIDDLE"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Top\\Middle"));
  // A handle of a deleted key reports it.
  std::string value;
  EXPECT_EQ(middle.SetString("x", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(middle.QueryString("x", value), ERROR_KEY_DELETED);

  ASSERT_EQ(top.SetString("v", "1"), ERROR_SUCCESS);
  // This moves `top` to the new child, so it has to be opened on Top again before the tree is
  // emptied.
  ASSERT_EQ(top.Create(HKEY_LOCAL_MACHINE, "Top\\Child"), ERROR_SUCCESS);
  ASSERT_EQ(top.Open(HKEY_LOCAL_MACHINE, "Top", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(top.Get(), nullptr), ERROR_SUCCESS);  // empties the key itself
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Top"));
  EXPECT_TRUE(SubKeys(HKEY_LOCAL_MACHINE, "Top").empty());
  // The values of the key go together with its subkeys; only the key itself remains.
  EXPECT_EQ(top.QueryString("v", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, RefusesBadArgumentsAndRights) {
  HKEY key = nullptr;
  // One character more than the 255 that Windows allows in a key name.
  const std::string longName(256, 'k');
  struct Case {
    const char* subKey;
    LSTATUS expected;
  };
  const Case cases[] = {
      {"\\Leading", ERROR_BAD_PATHNAME},
      {"a\\\\b", ERROR_BAD_PATHNAME},
      {longName.c_str(), ERROR_INVALID_PARAMETER},
      {"tab\there", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.expected)
        << c.subKey;
    // The handle starts as null and no refused call may store anything in it.
    EXPECT_EQ(key, nullptr);
  }
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A number that was not obtained from any open call has to be recognised as no handle, both here
  // and when closing.
  EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x1234), "", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // A null name is an error here, whereas RegDeleteTree takes it to mean the contents of the key
  // itself.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);

  // A key opened for reading cannot be changed through that handle.
  RegKey writable;
  ASSERT_EQ(writable.Create(HKEY_LOCAL_MACHINE, "ReadOnly"), ERROR_SUCCESS);
  RegKey readOnly;
  ASSERT_EQ(readOnly.Open(HKEY_LOCAL_MACHINE, "ReadOnly", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(readOnly.SetDword("v", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(readOnly.Get(), "Sub", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // The reverse case: the right to set values does not include the right to query them, even for
  // the value this handle has just written.
  RegKey writeOnly;
  ASSERT_EQ(writeOnly.Open(HKEY_LOCAL_MACHINE, "ReadOnly", KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(writeOnly.SetDword("v", 1), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(writeOnly.QueryDword("v", value), ERROR_ACCESS_DENIED);
}

// Compares the text of the hive file before, during and after transactions, since the API alone
// cannot show when the file is written.
TEST_F(Registry, TransactionWritesOnceAtCommit) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Before"), ERROR_SUCCESS);
  const std::string before = HiveText("HKEY_LOCAL_MACHINE");
  {
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "During\\One"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "During"), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "During\\One"));  // seen by its own thread
    EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), before);       // not yet in the file
    {
      RegistryTransaction inner;
      ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Undone"), ERROR_SUCCESS);
    }  // not committed: only its own change goes
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Undone"));
    EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
  }
  EXPECT_NE(HiveText("HKEY_LOCAL_MACHINE").find("[HKEY_LOCAL_MACHINE\\During\\One]\n\"v\"=\"1\""), std::string::npos);
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "During"));

  // The baseline for the abandoned transaction, which both creates and deletes, so that undoing
  // has to work in both directions.
  const std::string committed = HiveText("HKEY_LOCAL_MACHINE");
  {
    RegistryTransaction abandoned;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Abandoned"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "During"), ERROR_SUCCESS);
  }
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), committed);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Abandoned"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "During\\One"));
}

TEST_F(Registry, DamagedHiveIsReportedAndNeverOverwritten) {
  RegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Fine"), ERROR_SUCCESS);
  key.Close();
  // The string of "v" has no closing quote, so the hive cannot be parsed although its key line is
  // well formed.
  const std::string damaged = "[HKEY_LOCAL_MACHINE\\Fine]\n\"v\"=\"unterminated\n";
  // The temporary stream is flushed and closed at the end of this statement, so the next open
  // meets the complete damaged file.
  std::ofstream(folder_ / "HKEY_LOCAL_MACHINE.reg", std::ios::trunc) << damaged;

  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Fine"), ERROR_BADDB);
  EXPECT_EQ(key.Create(HKEY_LOCAL_MACHINE, "Other"), ERROR_BADDB);
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), damaged);
  EXPECT_EQ(key.Create(HKEY_CLASSES_ROOT, "Unaffected"), ERROR_SUCCESS);  // other hives work

  // Once the file is valid again it is read without any restart; the earlier error must not stick
  // to the hive.
  std::ofstream(folder_ / "HKEY_LOCAL_MACHINE.reg", std::ios::trunc) << "[HKEY_LOCAL_MACHINE\\Mended]\n";
  EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Mended"), ERROR_SUCCESS);
}

// Needs KW_HOME in the environment of the test run. Without KW_REGISTRY the folder has to come
// from the place of the installed library.
TEST_F(Registry, FolderIsKwRegistryOrBesideThePlatformLibrary) {
  EXPECT_EQ(registry::RegistryFolder(), folder_);
  unsetenv("KW_REGISTRY");
  const char* home = getenv("KW_HOME");  // the installation folder, which holds libKwPlatform.so
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(registry::RegistryFolder(), std::filesystem::weakly_canonical(std::filesystem::path(home) / "registry"));
}

}  // namespace
}  // namespace kw
