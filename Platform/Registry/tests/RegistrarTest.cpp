/*
 * Runs registration scripts against a temporary registry and compares the resulting hive text. Run
 * passes a script with the fixture's replacements to RunRegistrationScript, and Dump reads a hive
 * back without comments and blank lines, so a test can state the whole expected content. The tests
 * cover the forms a value can take, what ForceRemove, NoRemove and Delete do in both directions,
 * per-user placement, and the rule that a failing script writes nothing.
 */
#include <gtest/gtest.h>

#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/Registrar.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw {
namespace {

class Registrar : public kw::testing::TempRegistry {
 protected:
  // The hive's sections and values, without the comment and blank lines.
  std::string Dump(const char* hive) const {
    std::string text = HiveText(hive), out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      // The last line may lack a newline; end is then npos, and adding 1 would wrap to 0 and start
      // over, so pos goes to the end of the text instead.
      pos = end == std::string::npos ? text.size() : end + 1;
      if (!line.empty() && line[0] != ';') out += line + "\n";
    }
    return out;
  }

  HRESULT Run(const std::string& script, bool registering, std::string* error = nullptr,
              RegistrarOptions options = {}) {
    return RunRegistrationScript(script, registering, replacements_, error, options);
  }

  // The module path holds an apostrophe, braces, spaces and '=', which are script syntax, so a
  // replacement pasted in before parsing would break the script.
  RegistrarReplacements replacements_{{"MODULE", "/opt/kw/it's {odd} = s.so"}, {"VERSION", "1.2.3.4"}};
};

// Unregistering this removes KwImportTest whole, as ForceRemove marks it, and keeps Software and
// Corvane. KwFilters is unmarked, so it stays only while it holds subkeys of others.
constexpr const char* kCatalog = R"(
HKLM
{
    NoRemove Software
    {
        NoRemove Corvane
        {
            KwFilters = s 'Corvane COM Filters'
            {
                ForceRemove KwImportTest
                {
                    val ProgID = s 'KwTest.Filter'
                    val Version = s '%VERSION%'
                    val Setup = d 1
                }
            }
        }
    }
})";

TEST_F(Registrar, RegistersKeysValuesAndReplacements) {
  // Doubling escapes: '' gives one apostrophe and %% one percent sign. Without val a name is a
  // key, so 'quoted name' = d 7 makes a subkey whose default value is 7, while val 'val' is a
  // value called val. %module% finds MODULE, as replacement names ignore case.
  const char* script = R"(
HKLM
{
    Kw = s 'Default text'
    {
        val Text = s 'it''s here'
        val Module = s '%module%'
        val Percent = s '100%%'
        val Number = d '42'
        val Hex = d 0xFFFFFFFF
        val Bytes = b '00FF10'
        'quoted name' = d 7
        val 'val' = s 'a value named val'
    }
})";
  ASSERT_EQ(Run(script, true), S_OK);
  // 42 is 2a in hex. The subkey comes last although the script names it before the last value,
  // since a key's values are written ahead of its subkeys.
  EXPECT_EQ(Dump("HKEY_LOCAL_MACHINE"),
            "[HKEY_LOCAL_MACHINE\\Kw]\n"
            "@=\"Default text\"\n"
            "\"Text\"=\"it's here\"\n"
            "\"Module\"=\"/opt/kw/it's {odd} = s.so\"\n"
            "\"Percent\"=\"100%\"\n"
            "\"Number\"=dword:0000002a\n"
            "\"Hex\"=dword:ffffffff\n"
            "\"Bytes\"=hex:00,ff,10\n"
            "\"val\"=\"a value named val\"\n"
            "[HKEY_LOCAL_MACHINE\\Kw\\quoted name]\n"
            "@=dword:00000007\n");
}

TEST_F(Registrar, RegisterAndUnregisterFollowTheMarks) {
  struct Case {
    const char* name;
    const char* before;  // registered first
    const char* script;
    bool registering;
    const char* expected;  // HKLM afterwards
  };
  // When Keep is unregistered, Drop and Go disappear while Keep and its value Stay remain. An
  // unmarked key survives through subkeys the script does not name: Shared stays because of
  // Theirs, but Own goes even though Extra was not set by the script. NoRemove has no effect
  // inside a ForceRemove key, which goes whole.
  const Case cases[] = {
      {"ForceRemove replaces the key's old contents", "HKLM { Kw { val Old = s 'x' Sub } }",
       "HKLM { ForceRemove Kw { val New = s 'y' } }", true, "[HKEY_LOCAL_MACHINE\\Kw]\n\"New\"=\"y\"\n"},
      {"a plain key keeps what it had", "HKLM { Kw { val Old = s 'x' } }", "HKLM { Kw { val New = s 'y' } }", true,
       "[HKEY_LOCAL_MACHINE\\Kw]\n\"Old\"=\"x\"\n\"New\"=\"y\"\n"},
      {"Delete removes the key with its subkeys and creates nothing", "HKLM { Gone { Sub { val V = s 'x' } } Kept }",
       "HKLM { Delete Gone { Ignored } Delete Missing }", true, "[HKEY_LOCAL_MACHINE\\Kept]\n"},
      {"unregistering removes keys and values but keeps NoRemove ones",
       "HKLM { NoRemove Keep { Drop = s 'd' { val V = s 'x' } NoRemove val Stay = s 'y' val Go = s 'z' } }",
       "HKLM { NoRemove Keep { Drop = s 'd' { val V = s 'x' } NoRemove val Stay = s 'y' val Go = s 'z' } }", false,
       "[HKEY_LOCAL_MACHINE\\Keep]\n\"Stay\"=\"y\"\n"},
      {"a plain key with others' subkeys stays, with its values", "HKLM { Shared { Theirs } }",
       "HKLM { Shared = s 'mine' { Mine } }", false,
       "[HKEY_LOCAL_MACHINE\\Shared]\n[HKEY_LOCAL_MACHINE\\Shared\\Theirs]\n"},
      {"a plain key goes with values the script did not set", "HKLM { Own { val Extra = s 'x' } }",
       "HKLM { Own { val Mine = s 'y' } }", false, ""},
      {"ForceRemove goes whole, NoRemove inside it or not", "HKLM { Whole { NoRemove Inner { Deeper } Other } }",
       "HKLM { ForceRemove Whole { NoRemove Inner } }", false, ""},
      {"Delete does nothing when unregistering", "HKLM { Kept }", "HKLM { Delete Kept }", false,
       "[HKEY_LOCAL_MACHINE\\Kept]\n"},
      {"missing keys are no error", "", "HKLM { NoRemove A { B { C { val V = s 'x' } } } }", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the hive, because the cases share one registry and each expected text is the whole
    // of it.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
    std::string error;
    if (*c.before) {
      ASSERT_EQ(Run(c.before, true, &error), S_OK) << error;
    }
    ASSERT_EQ(Run(c.script, c.registering, &error), S_OK) << error;
    EXPECT_EQ(Dump("HKEY_LOCAL_MACHINE"), c.expected);
  }
}

TEST_F(Registrar, CatalogEntryRegistersOnceAndUnregistersToItsParents) {
  // Another module's entry, which keeps KwFilters and its text in place when the catalog script is
  // unregistered below.
  ASSERT_EQ(Run("HKLM { Software { Corvane { KwFilters { KwImportOther { val ProgID = s 'O' } } } } }", true), S_OK);
  ASSERT_EQ(Run(kCatalog, true), S_OK);
  const std::string once = Dump("HKEY_LOCAL_MACHINE");
  ASSERT_EQ(Run(kCatalog, true), S_OK);
  EXPECT_EQ(Dump("HKEY_LOCAL_MACHINE"), once);
  EXPECT_NE(once.find("[HKEY_LOCAL_MACHINE\\Software\\Corvane\\KwFilters\\KwImportTest]\n"
                      "\"ProgID\"=\"KwTest.Filter\"\n\"Version\"=\"1.2.3.4\"\n\"Setup\"=dword:00000001\n"),
            std::string::npos)
      << once;

  ASSERT_EQ(Run(kCatalog, false), S_OK);
  EXPECT_EQ(Dump("HKEY_LOCAL_MACHINE"),
            "[HKEY_LOCAL_MACHINE\\Software]\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Corvane]\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\KwFilters]\n"
            "@=\"Corvane COM Filters\"\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Corvane\\KwFilters\\KwImportOther]\n"
            "\"ProgID\"=\"O\"\n");
}

TEST_F(Registrar, PerUserRegistrationGoesBelowTheUsersClasses) {
  // Written without spaces, {1} is read as a key name and not as a block.
  const char* script = "HKCR { NoRemove CLSID { ForceRemove {1} = s 'Class' } }";
  ASSERT_EQ(Run(script, true, nullptr, {.perUser = true}), S_OK);
  RegKey key;
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{1}"), ERROR_SUCCESS);
  // The entry does not show under HKEY_CLASSES_ROOT, so opening a key there does not merge in the
  // user's classes.
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Run(script, false, nullptr, {.perUser = true}), S_OK);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{1}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registrar, MalformedScriptsChangeNothing) {
  // Valid as script text but too long for a value name, so the failure comes from the registry
  // after First has been handled, and First must not remain.
  const std::string longName(20000, 'n');
  struct Case {
    std::string script;
    const char* error;
  };
  const Case cases[] = {
      {"HKXX { }", "line 1: unknown root key 'HKXX'"},
      {"HKLM Key", "line 1: expected '{' after the root key HKLM"},
      {"HKLM {\n Key {\n", "end of script: missing '}' for the block opened on line 2"},
      {"HKLM { val = s 'x' }", "line 1: expected a value name, found '='"},
      {"HKLM {\n val X s 'x' }", "line 2: expected '=' after the value name 'X'"},
      {"HKLM { K = q 'x' }", "unknown value type 'q'"},
      {"HKLM { K = s }", "expected the value's data, found '}'"},
      {"HKLM { K = d 'abc' }", "'abc' is not a 32-bit number"},
      {"HKLM { K = d 4294967296 }", "'4294967296' is not a 32-bit number"},
      {"HKLM { K = d -1 }", "'-1' is not a 32-bit number"},
      {"HKLM { K = b 'abc' }", "'abc' is not an even number of hex digits"},
      {"HKLM { 'a\\b' }", "holds a backslash"},
      {"HKLM { '' }", "a key name must have 1 to 255 bytes"},
      {"HKLM { K = s '%UNKNOWN%' }", "no value for %UNKNOWN%"},
      {"HKLM { K = s '100%' }", "a '%' without its closing '%'"},
      {"HKLM {\n\n K = s 'unterminated }", "line 3: quoted text without its closing quote"},
      {"HKLM { ForceRemove val X = s 'y' }", "ForceRemove and Delete apply to keys"},
      // A registry error halfway: what came before it is not written either.
      {"HKLM { First { val V = s 'x' } Second { val " + longName + " = s 'y' } }", "cannot register value"},
  };
  for (const Case& c : cases) {
    std::string error;
    HRESULT hr = Run(c.script, true, &error);
    EXPECT_TRUE(hr == DISP_E_EXCEPTION || hr == HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)) << c.script.substr(0, 60);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.error << " / " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  // Checked once after the loop: no case clears the hive, so anything one of them left behind
  // would show here.
  EXPECT_EQ(Dump("HKEY_LOCAL_MACHINE"), "");
}

}  // namespace
}  // namespace kw
