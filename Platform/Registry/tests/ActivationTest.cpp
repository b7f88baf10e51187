/*
 * Follows a class from its registration to a live object: registration scripts write class and
 * ProgID entries, then the tests create objects through the COM calls and compare the exact
 * HRESULT. The fixture brings up the temporary registry before COM and takes them down in reverse;
 * each test registers the entries it uses. Further tests look up ProgIDs in both directions, let
 * per-user entries win and create from several threads at once. The module version test needs no
 * registry and stands outside the fixture.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KwVersion.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/ModuleVersion.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/Registrar.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/Registry/tests/TestPlugin.h"
#include "Platform/System/Utf.h"

namespace kw {
namespace {

class Activation : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    TempRegistry::TearDown();
  }

  // Returns void because ASSERT_EQ can only be used in such a function; a failure leaves Register,
  // not the calling test. %PLUGIN% in a script becomes the path of the test plug-in.
  static void Register(const std::string& script) {
    std::string error;
    ASSERT_EQ(RunRegistrationScript(script, true, {{"PLUGIN", KW_REGISTRY_TEST_PLUGIN}}, &error), S_OK) << error;
  }

  // A class id registered with the given in-process server (and the ProgID Test.<name>).
  static std::string ClassWithServer(const std::string& clsid, const std::string& server) {
    return "HKCR { NoRemove CLSID { " + clsid + " { InprocServer32 = s '" + server + "' } } }";
  }

  // Checks on the way that the out pointer agrees with the result: set on success, null on
  // failure. The object is released on return, so callers get only the HRESULT to compare.
  static HRESULT Create(REFCLSID clsid, REFIID riid = IKwTestGreeter::iid, DWORD context = CLSCTX_ALL) {
    ComPtr<IUnknown> object;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, context, riid, reinterpret_cast<void**>(&object));
    EXPECT_EQ(SUCCEEDED(hr), object != nullptr);
    return hr;
  }
};

constexpr CLSID kGreeter = kw::testing::kGreeterClsid;
constexpr CLSID kMissingModule = kw::MakeGuid("{10000000-0000-0000-0000-000000000001}");
constexpr CLSID kNoEntryPoint = kw::MakeGuid("{10000000-0000-0000-0000-000000000002}");
constexpr CLSID kNotServed = kw::MakeGuid("{10000000-0000-0000-0000-000000000003}");
constexpr CLSID kUnregistered = kw::MakeGuid("{10000000-0000-0000-0000-000000000004}");
constexpr IID kOtherInterface = kw::MakeGuid("{10000000-0000-0000-0000-000000000005}");

TEST_F(Activation, CreationFailuresHaveTheirOwnResults) {
  Register(ClassWithServer(FormatGuid(kGreeter), "%PLUGIN%"));
  Register(ClassWithServer(FormatGuid(kMissingModule), "/nonexistent/Module.so"));
  Register(ClassWithServer(FormatGuid(kNoEntryPoint), KW_PLATFORM_LIBRARY));
  Register(ClassWithServer(FormatGuid(kNotServed), "%PLUGIN%"));

  EXPECT_EQ(Create(kGreeter), S_OK);
  EXPECT_EQ(Create(kGreeter, IID_IUnknown), S_OK);
  EXPECT_EQ(Create(kGreeter, kOtherInterface), E_NOINTERFACE);
  // Only an in-process server is registered, so asking for a local server alone gives the same
  // result as an unknown class.
  EXPECT_EQ(Create(kGreeter, IKwTestGreeter::iid, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(Create(kUnregistered), REGDB_E_CLASSNOTREG);
  // These three separate the stages of loading: the file does not exist, the library lacks the
  // entry point, and the plug-in does not serve the class id.
  EXPECT_EQ(Create(kMissingModule), CO_E_DLLNOTFOUND);
  EXPECT_EQ(Create(kNoEntryPoint), CO_E_ERRORINDLL);
  EXPECT_EQ(Create(kNotServed), CLASS_E_CLASSNOTAVAILABLE);
  // Called directly because Create passes a valid out pointer each time.
  EXPECT_EQ(::CoCreateInstance(kGreeter, nullptr, CLSCTX_ALL, IKwTestGreeter::iid, nullptr), E_POINTER);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(
      CoGetClassObject(kGreeter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  ComPtr<IKwTestGreeter> greeter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IKwTestGreeter::iid, reinterpret_cast<void**>(&greeter)), S_OK);
  Bstr text;
  EXPECT_EQ(greeter->Greet(&text), S_OK);
  EXPECT_EQ(text.ToUtf8(), kw::testing::kGreeting);
}

TEST_F(Activation, ProgIdsLeadToClassIds) {
  // Test.Versioned carries class 1 itself, but its CurVer names Test.Versioned.2, which carries
  // class 2, so the lookup must give 2. Where CurVer names a missing key, as in Test.StaleCurVer,
  // the key's own CLSID counts. LoopA and LoopB name each other, so following CurVer without a
  // limit would never end.
  Register(R"(HKCR {
    Test.Plain { CLSID = s '{20000000-0000-0000-0000-000000000001}' }
    Test.Versioned = s 'x' {
        CLSID = s '{20000000-0000-0000-0000-000000000001}'
        CurVer = s 'Test.Versioned.2'
    }
    Test.Versioned.2 { CLSID = s '{20000000-0000-0000-0000-000000000002}' }
    Test.StaleCurVer { CLSID = s '{20000000-0000-0000-0000-000000000003}' CurVer = s 'Test.Gone' }
    Test.LoopA { CurVer = s 'Test.LoopB' CLSID = s '{20000000-0000-0000-0000-00000000000A}' }
    Test.LoopB { CurVer = s 'Test.LoopA' CLSID = s '{20000000-0000-0000-0000-00000000000B}' }
    Test.BadClsid { CLSID = s 'not a class id' }
    Test.Unbraced { CLSID = s '20000000-0000-0000-0000-000000000001' }
    Test.NoClsid
    NoRemove CLSID { {20000000-0000-0000-0000-000000000002} { ProgID = s 'Test.Versioned.2' } }
  })");
  struct Case {
    const char* progId;
    HRESULT hr;
    // Null where only the result is compared.
    const char* clsid;
  };
  const Case cases[] = {
      {"Test.Plain", S_OK, "{20000000-0000-0000-0000-000000000001}"},
      {"test.PLAIN", S_OK, "{20000000-0000-0000-0000-000000000001}"},
      {"Test.Versioned", S_OK, "{20000000-0000-0000-0000-000000000002}"},
      {"Test.StaleCurVer", S_OK, "{20000000-0000-0000-0000-000000000003}"},
      {"Test.LoopA", S_OK, nullptr},  // ends, whichever class it settles on
      {"Test.BadClsid", CO_E_CLASSSTRING, nullptr},
      {"Test.Unbraced", CO_E_CLASSSTRING, nullptr},
      {"Test.NoClsid", CO_E_CLASSSTRING, nullptr},
      {"Test.Unknown", CO_E_CLASSSTRING, nullptr},
      {"", CO_E_CLASSSTRING, nullptr},
      {"CLSID\\{20000000-0000-0000-0000-000000000002}", CO_E_CLASSSTRING, nullptr},
  };
  for (const Case& c : cases) {
    CLSID clsid;
    std::u16string wide = Utf8ToUtf16(c.progId);
    EXPECT_EQ(::CLSIDFromProgID(wide.c_str(), &clsid), c.hr) << c.progId;
    if (c.clsid) {
      EXPECT_EQ(FormatGuid(clsid), c.clsid) << c.progId;
    }
  }

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(kw::MakeGuid("{20000000-0000-0000-0000-000000000002}"), &progId), S_OK);
  EXPECT_EQ(Utf16ToUtf8(progId), "Test.Versioned.2");
  CoTaskMemFree(progId);
  // progId still holds the freed address here, so the null check after this call proves that a
  // failed lookup clears the out pointer.
  EXPECT_EQ(ProgIDFromCLSID(kUnregistered, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

TEST_F(Activation, PerUserRegistrationComesFirst) {
  // The machine-wide entry gives class 1 and the per-user one class 2 for the same ProgID; the
  // lookup must return 2.
  Register("HKCR { Test.Shared { CLSID = s '{30000000-0000-0000-0000-000000000001}' } }");
  std::string error;
  ASSERT_EQ(RunRegistrationScript("HKCR { Test.Shared { CLSID = s '{30000000-0000-0000-0000-000000000002}' } }", true,
                                  {}, &error, {.perUser = true}),
            S_OK)
      << error;
  CLSID clsid;
  EXPECT_EQ(kw::CLSIDFromProgID("Test.Shared", clsid), S_OK);
  EXPECT_EQ(FormatGuid(clsid), "{30000000-0000-0000-0000-000000000002}");
}

TEST_F(Activation, ThreadsCreateAtOnce) {
  Register(R"(HKCR {
    KwRegTest.Greeter { CLSID = s '{3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51}' }
    NoRemove CLSID { {3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51} { InprocServer32 = s '%PLUGIN%' } }
  })");
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      for (int i = 0; i < 25; ++i) {
        // Declared inside the loop so that each object is released before the next creation, and
        // the last one before CoUninitialize.
        ComPtr<IKwTestGreeter> greeter;
        if (kw::CoCreateInstance(kw::testing::kGreeterProgId, nullptr, CLSCTX_ALL, IKwTestGreeter::iid,
                                 reinterpret_cast<void**>(&greeter)) == S_OK) {
          ++created;
        }
      }
      CoUninitialize();
    });
  }
  // The threads use created by reference, so they must finish before it is read and goes out of
  // scope. 6 threads with 25 creations each make 150; a single failure leaves the count short.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(created, 6 * 25);
}

TEST(ModuleVersion, ComesFromTheModuleItself) {
  void* plugin = dlopen(KW_REGISTRY_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  EXPECT_EQ(FormatModuleVersion(GetModuleVersion(plugin)), KW_VERSION_TEXT);
  EXPECT_EQ(FormatModuleVersion(GetModuleVersion(nullptr)), KW_VERSION_TEXT);  // via libKwPlatform

  void* foreign = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);  // exports no version
  ASSERT_NE(foreign, nullptr);
  // A module without a version gives an empty optional, which still formats as four zeros rather
  // than as empty text.
  EXPECT_EQ(GetModuleVersion(foreign), std::nullopt);
  EXPECT_EQ(FormatModuleVersion(GetModuleVersion(foreign)), "0.0.0.0");
  dlclose(foreign);
  EXPECT_EQ(FormatModuleVersion(ModuleVersion{12, 0, 65535, 1}), "12.0.65535.1");
}

}  // namespace
}  // namespace kw
