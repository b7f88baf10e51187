/*
 * Tests a COM module across a real shared-library boundary, then the class table on its own inside
 * the test program. The fixture loads the library and looks up its two entry points; tests get a
 * class factory from one, create objects through it, and ask the other whether the library could
 * be unloaded. Objects from the module must be released before the fixture closes the library,
 * because their code lives there.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Platform/Com/tests/Probe.h"
#include "Platform/Com/tests/TestInterfaces.h"

namespace {

// The test module, loaded by path as COM modules are.
class ModuleTest : public testing::Test {
 protected:
  // A failed assertion here skips the test body but TearDown still runs, which is why it checks
  // the handle for null.
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail at this point instead of at a later call, and
    // RTLD_LOCAL keeps the module's symbols from satisfying those of libraries loaded later.
    handle_ = dlopen(KW_COM_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    getClassObject_ = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle_, "DllCanUnloadNow"));
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
  }
  // Runs after the test body has ended, so the smart pointers declared there have already released
  // their objects while the code was still mapped.
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // Each call asks the module again and returns an owned factory, or an empty pointer with a
  // recorded failure.
  kw::ComPtr<IClassFactory> Factory() {
    kw::ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject_(CLSID_Calc, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  void* handle_ = nullptr;
  LPFNGETCLASSOBJECT getClassObject_ = nullptr;
  LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
};

TEST_F(ModuleTest, ExportsOnlyItsEntryPoints) {
  // An internal C++ function looked up by its mangled name: it has to stay hidden, so that just
  // the C entry points can be found.
  EXPECT_EQ(dlsym(handle_, "_ZN2kw10ThisModuleEv"), nullptr);
  EXPECT_EQ(dlsym(handle_, "DllRegisterServer"), nullptr);
}

TEST_F(ModuleTest, ClassFactoryCreatesObjectsOfItsClass) {
  kw::ComPtr<IClassFactory> factory = Factory();
  ASSERT_TRUE(factory);
  kw::ComPtr<ICalc> calc;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&calc)), S_OK);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(2, 3, &sum), S_OK);
  EXPECT_EQ(sum, 5);
  kw::Variant text;
  EXPECT_EQ(calc->Describe(text.Out()), S_OK);
  EXPECT_EQ(kw::GetString(text), "calc \u2713");

  // Interfaces the class does not offer, aggregation, unknown classes.
  kw::ComPtr<IProbe> probe;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&probe)), E_NOINTERFACE);
  EXPECT_FALSE(probe);
  // Any non-null outer object asks for aggregation, which the factory refuses, leaving the out
  // pointer empty.
  auto outer = kw::MakeComObject<Probe>();
  kw::ComPtr<IUnknown> aggregated;
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(aggregated);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

  kw::ComPtr<IClassFactory> none;
  // An interface ID stands in as a class ID that the module does not know.
  EXPECT_EQ(getClassObject_(IProbe::iid, IID_IClassFactory, reinterpret_cast<void**>(&none)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(none);
}

// Two things hold the module: living objects and server locks. Each is raised and dropped in turn,
// and the answer must return to S_OK in between, which shows that neither leaves a count behind.
TEST_F(ModuleTest, CanUnloadOnlyWithoutObjectsAndLocks) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  kw::ComPtr<IClassFactory> factory = Factory();
  EXPECT_EQ(canUnloadNow_(), S_OK);  // a factory alone does not hold the module

  kw::ComPtr<ICalc> calc;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&calc)), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  calc.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);

  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);

  // Objects made outside the module do not count towards it.
  auto probe = kw::MakeComObject<Probe>();
  // The probe is built from the same templates but in the test program, so the module's object
  // count must not see it.
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleTest, ModuleObjectsReportErrorsAndFireEvents) {
  kw::ComPtr<ICalc> calc;
  // The temporary factory is released at the end of this statement; the created object does not
  // depend on it.
  ASSERT_EQ(Factory()->CreateInstance(nullptr, IID_PPV_ARGS(&calc)), S_OK);

  kw::ComPtr<ISupportErrorInfo> support = calc.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(ICalc::iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  EXPECT_EQ(calc->Fail(), E_INVALIDARG);
  kw::ComPtr<IErrorInfo> info;
  // The error was recorded by code inside the module and is read here by the test program, so both
  // sides have to share one record per thread.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  kw::Bstr description;
  info->GetDescription(&description);
  EXPECT_EQ(description.ToUtf8(), "calc failed");

  class Listener final : public kw::ComObject<Listener, ICalcEvents> {
   public:
    HRESULT Computed(LONG value) override {
      last = value;
      return S_OK;
    }
    LONG last = 0;
  };
  auto listener = kw::MakeComObject<Listener>();
  kw::ComPtr<IConnectionPointContainer> container = calc.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  kw::ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(ICalcEvents::iid, &point), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(listener.Get(), &cookie), S_OK);
  LONG sum = 0;
  // Add fires Computed with the sum before it returns, so the listener already holds 42 on the
  // next line.
  calc->Add(40, 2, &sum);
  EXPECT_EQ(listener->last, 42);
  // Ends the connection's reference to the listener; otherwise it would last until the calc object
  // is destroyed.
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

TEST(ComModuleTest, TableFindsClassesForTheRegistrar) {
  class Thing final : public kw::ComObject<Thing, IProbe> {
   public:
    int Id() override { return 9; }
  };
  static constexpr CLSID kThing = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E20}");
  // Static storage gives the table a constant address, which a constexpr module needs in order to
  // refer to it.
  static constexpr kw::ClassEntry kClasses[] = {
      kw::ClassEntryFor<Thing>(kThing, "Test.Thing", "HKCR { }"),
  };
  constexpr kw::ComModule module{kClasses};
  ASSERT_EQ(module.Classes().size(), 1u);
  const kw::ClassEntry* entry = module.Find(kThing);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->progId, "Test.Thing");
  EXPECT_EQ(module.Find(IProbe::iid), nullptr);

  kw::ComPtr<IProbe> thing;
  // The entry creates an object directly, with no factory in between; the null first argument
  // means no aggregation.
  ASSERT_EQ(entry->createInstance(nullptr, IID_PPV_ARGS(&thing)), S_OK);
  EXPECT_EQ(thing->Id(), 9);
}

}  // namespace
