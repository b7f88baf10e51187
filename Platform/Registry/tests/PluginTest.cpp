// The life of a plug-in: registered by kwregsvr, created by ProgID in another process,
// registered again, unregistered.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "KwVersion.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/tests/ChildProcess.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw {
namespace {

using kw::testing::ChildProcess;

// Registers and creates through child processes, while Value and Exists read the results in the
// test's own process. The children inherit the test's environment, which leads them to the same
// temporary registry.
class Plugin : public kw::testing::TempRegistry {
 protected:
  // Runs kwregsvr with the arguments; its exit code, its output in *output.
  int Regsvr(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), KW_REGSVR);
    const std::string file = (root_ / "regsvr.out").string();
    // The program is started by its path, without a PATH search, and its output file is emptied on
    // each run. Waiting before reading is needed because the output is complete only once the
    // program has ended.
    ChildProcess regsvr(args, file);
    int code = regsvr.Wait();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    if (output) *output = text.str();
    return code;
  }

  // Gives the helper's exit code: 0 is expected while the class is registered and 3 once it is
  // gone. A helper that cannot start or dies from a signal gives -1, so it passes for neither.
  int CreateInOtherProcess() {
    ChildProcess helper({KW_REGISTRY_TEST_HELPER, "create", "KwRegTest.Greeter"}, (root_ / "create.out").string());
    return helper.Wait();
  }

  static std::string Value(HKEY root, const char* path, const char* name) {
    RegKey key;
    std::string value;
    if (key.Open(root, path) != ERROR_SUCCESS || key.QueryString(name, value) != ERROR_SUCCESS) {
      // Stands for a key that does not open as well as a value that cannot be read, and shows up
      // plainly in a failed comparison.
      return "<missing>";
    }
    return value;
  }

  static bool Exists(HKEY root, const char* path) {
    RegKey key;
    return key.Open(root, path) == ERROR_SUCCESS;
  }
};

constexpr const char* kClassKey = "CLSID\\{3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51}";
constexpr const char* kCatalog = "Software\\Corvane\\KwFilters";

TEST_F(Plugin, RegisteredByKwregsvrCreatedElsewhereAndUnregistered) {
  // Someone else's class, which unregistering must leave alone.
  RegKey other;
  ASSERT_EQ(other.Create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"), ERROR_SUCCESS);
  other.Close();

  std::string output;
  ASSERT_EQ(Regsvr({KW_REGISTRY_TEST_PLUGIN}, &output), 0) << output;
  EXPECT_EQ(output, std::string("kwregsvr: registered ") + KW_REGISTRY_TEST_PLUGIN + "\n");

  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "KwRegTest.Greeter", "CurVer"), "<missing>");  // a key
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, "KwRegTest.Greeter\\CurVer", ""), "KwRegTest.Greeter.1");
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\InprocServer32").c_str(), ""),
            KW_REGISTRY_TEST_PLUGIN);
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, (std::string(kClassKey) + "\\InprocServer32").c_str(), "ThreadingModel"),
            "Apartment");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kCatalog, ""), "Corvane COM Filters");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Software\\Corvane\\KwFilters\\KwRegTestGreeter", "Version"), KW_VERSION_TEXT);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Software\\Corvane\\KwFilters\\KwRegTestGreeterSave", "Version"),
            KW_VERSION_TEXT);  // written by the module's hook

  EXPECT_EQ(CreateInOtherProcess(), 0);

  // Both hives are kept as text so that registering again can be compared byte for byte: a
  // repeated run must add, drop and reorder nothing.
  const std::string classesOnce = HiveText("HKEY_CLASSES_ROOT");
  const std::string machineOnce = HiveText("HKEY_LOCAL_MACHINE");
  ASSERT_EQ(Regsvr({KW_REGISTRY_TEST_PLUGIN}), 0);
  EXPECT_EQ(HiveText("HKEY_CLASSES_ROOT"), classesOnce);
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE"), machineOnce);

  // Unregistering removes the entries the plug-in made, but the other class and the shared catalog
  // key with its text must stay.
  ASSERT_EQ(Regsvr({"-u", KW_REGISTRY_TEST_PLUGIN}, &output), 0) << output;
  EXPECT_EQ(output, std::string("kwregsvr: unregistered ") + KW_REGISTRY_TEST_PLUGIN + "\n");
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "KwRegTest.Greeter"));
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "KwRegTest.Greeter.1"));
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Corvane\\KwFilters\\KwRegTestGreeter"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Corvane\\KwFilters\\KwRegTestGreeterSave"));
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kCatalog, ""), "Corvane COM Filters");

  EXPECT_EQ(CreateInOtherProcess(), 3);
}

TEST_F(Plugin, KwregsvrReportsEachFailureOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is searched for inside the output, since it need not be the whole line. All of
  // them end in a newline, so together with the count of one below, the message must close the
  // only line printed.
  const Case cases[] = {
      {{"missing.so"}, "kwregsvr: missing.so: no such module file\n"},
      {{KW_PLATFORM_LIBRARY}, "the module has no DllRegisterServer\n"},
      {{"-u", KW_PLATFORM_LIBRARY}, "the module has no DllUnregisterServer\n"},
      {{"-x", KW_REGISTRY_TEST_PLUGIN}, "kwregsvr: unknown option -x\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_NE(Regsvr(c.args, &output), 0);
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }

  // A registry folder that cannot be made: the module's registration fails and says why.
  std::ofstream(root_ / "file") << "not a folder";
  // The parent is a regular file, so the folder cannot be created. In the expected message,
  // 80070003 is Win32 error 3, path not found, as an HRESULT: 0x80070000 plus 3.
  UseFolder(root_ / "file" / "registry");
  std::string output;
  EXPECT_EQ(Regsvr({KW_REGISTRY_TEST_PLUGIN}, &output), 1);
  EXPECT_NE(output.find("DllRegisterServer failed, hr = 80070003: cannot lock the registry folder"), std::string::npos)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
}  // namespace kw
