/*
 * Exercises the COM object layer from the outside: interface lookup, reference counts, smart
 * pointers, per-thread error records, per-thread initialization and the VARIANT enumerator. Many
 * tests build an object with MakeComObject, hand its interface pointers around and read RefCount,
 * so an expected count stands for the owners alive at that point. The live-object counter, the
 * error record and the initialization depth outlast a single test, so the tests that touch them
 * compare with a starting value or leave the state empty again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Com/tests/Probe.h"

namespace {

TEST(ComObjectTest, QueryInterfaceWalksTheDiamond) {
  auto widget = kw::MakeComObject<Widget>();
  IShape* shape = widget;
  IColor* color = widget;

  // IUnknown and IDispatch come through the first listed interface, from any entry point.
  void* fromShape = nullptr;
  void* fromColor = nullptr;
  // IUnknown is the identity of a COM object: two interface pointers belong to the same object
  // exactly when this query gives the same address for both. Returning each base's own IUnknown
  // would break that comparison.
  ASSERT_EQ(shape->QueryInterface(IID_IUnknown, &fromShape), S_OK);
  ASSERT_EQ(color->QueryInterface(IID_IUnknown, &fromColor), S_OK);
  EXPECT_EQ(fromShape, fromColor);
  EXPECT_EQ(fromShape, static_cast<IUnknown*>(shape));
  void* dispatch = nullptr;
  ASSERT_EQ(color->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  EXPECT_EQ(dispatch, static_cast<IDispatch*>(shape));

  // Each interface answers as itself, usable through its own slots.
  IColor* viaShape = nullptr;
  ASSERT_EQ(shape->QueryInterface(IID_PPV_ARGS(&viaShape)), S_OK);
  EXPECT_EQ(viaShape, color);
  EXPECT_EQ(viaShape->Rgb(), 0xFF0000);
  // One reference from creation plus four from the successful queries: fromShape, fromColor,
  // dispatch and viaShape. The releases below must bring it back to 1.
  EXPECT_EQ(RefCount(widget), 5u);
  for (void* p : {fromShape, fromColor, dispatch}) static_cast<IUnknown*>(p)->Release();
  viaShape->Release();
  EXPECT_EQ(RefCount(widget), 1u);

  // Starts out non-null so that the check below proves a failed query clears the out pointer
  // instead of leaving it untouched.
  void* none = &none;
  EXPECT_EQ(shape->QueryInterface(IProbe::iid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(shape->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // The Invoke family is not offered.
  UINT count = 7;
  // Zero type infos is a successful answer, so the count has to be overwritten (it was 7) while
  // the call still returns S_OK.
  EXPECT_EQ(shape->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(color->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(ComObjectTest, LastReleaseDestroysTheObject) {
  // The counter is static and shared by all Probe objects in the process, so the test measures the
  // change and not an absolute value.
  const int before = Probe::live;
  IProbe* raw = nullptr;
  {
    auto probe = kw::MakeComObject<Probe>(7);
    EXPECT_EQ(Probe::live, before + 1);
    raw = probe;
    // This manual reference outlives the smart pointer. Leaving the block lowers the count from 2
    // to 1, and the Release below takes it to 0 and destroys the object, after which raw must not
    // be used.
    raw->AddRef();
  }
  EXPECT_EQ(Probe::live, before + 1);
  EXPECT_EQ(raw->Id(), 7);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(Probe::live, before);
}

// Four threads make 40000 AddRef/Release pairs in total. A lost update would leave a count other
// than 1 or destroy the object early; the reference held by probe keeps the count above zero
// throughout.
TEST(ComObjectTest, ReferenceCountIsAtomic) {
  auto probe = kw::MakeComObject<Probe>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        probe->AddRef();
        probe->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(RefCount(probe), 1u);
}

TEST(ComPtrTest, CountsReferences) {
  auto probe = kw::MakeComObject<Probe>(3);
  kw::ComPtr<IProbe> a(probe.Get());
  EXPECT_EQ(RefCount(probe), 2u);
  kw::ComPtr<IProbe> b = a;
  EXPECT_EQ(RefCount(probe), 3u);
  // A move hands the reference over without touching the count, so it stays at 3 and b ends up
  // null.
  kw::ComPtr<IProbe> c = std::move(b);
  EXPECT_EQ(b.Get(), nullptr);
  EXPECT_EQ(RefCount(probe), 3u);
  c = nullptr;
  EXPECT_EQ(RefCount(probe), 2u);
  // Releasing the old value before adding the new one would be dangerous here if this were the
  // last reference.
  a = a;  // self-assignment keeps the reference
  EXPECT_EQ(RefCount(probe), 2u);

  kw::ComPtr<IUnknown> unknown = a;  // converting copy
  EXPECT_EQ(RefCount(probe), 3u);
  unknown.Reset();

  // Detach gives up the pointer without a Release, so raw now carries the reference. Attach must
  // mirror it by not calling AddRef, otherwise the count would end at 3 and the object would leak.
  IProbe* raw = a.Detach();
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(RefCount(probe), 2u);
  a.Attach(raw);  // takes the reference over
  EXPECT_EQ(RefCount(probe), 2u);

  IProbe* out = nullptr;
  // CopyTo adds a reference for the receiver, who has to release it; a holds on to its own.
  EXPECT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(RefCount(probe), 3u);
  out->Release();
  EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);
}

TEST(ComPtrTest, AddressOfReleasesTheOldValueForOutParameters) {
  auto first = kw::MakeComObject<Probe>(1);
  auto second = kw::MakeComObject<Probe>(2);
  kw::ComPtr<IProbe> slot(first.Get());
  EXPECT_EQ(RefCount(first), 2u);
  // Taking the slot's address drops the reference to first before the query stores second. Without
  // that, the overwritten pointer would leak and first would stay at 2.
  ASSERT_EQ(second->QueryInterface(IID_PPV_ARGS(&slot)), S_OK);
  EXPECT_EQ(RefCount(first), 1u);
  EXPECT_EQ(slot->Id(), 2);
  EXPECT_EQ(RefCount(second), 2u);
}

TEST(ComPtrTest, AsQueriesForAnotherInterface) {
  auto widget = kw::MakeComObject<Widget>();
  kw::ComPtr<IShape> shape(widget.Get());
  kw::ComPtr<IColor> color = shape.As<IColor>();
  ASSERT_TRUE(color);
  EXPECT_EQ(color->Rgb(), 0xFF0000);
  // A failed query and a query on an empty pointer both give an empty result instead of an error,
  // so callers have to test it before use. Neither adds a reference: the 3 below is widget, shape
  // and color.
  EXPECT_FALSE(shape.As<IProbe>());
  EXPECT_FALSE(kw::ComPtr<IShape>().As<IColor>());
  EXPECT_EQ(RefCount(widget), 3u);
}

TEST(ErrorInfoTest, ErrorSetsTheThreadsRecordOnce) {
  auto widget = kw::MakeComObject<Widget>();
  EXPECT_EQ(widget->Broken(), E_ABORT);

  // Another thread has its own, empty record.
  std::thread([] {
    // A deliberately bogus non-null value: the S_FALSE path must still overwrite it with null.
    IErrorInfo* info = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(info, nullptr);
  }).join();

  kw::ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  kw::Bstr description;
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(description.ToUtf8(), "the widget broke");
  GUID guid{};
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  EXPECT_EQ(guid, IShape::iid);
  kw::Bstr source;
  EXPECT_EQ(info->GetSource(&source), S_OK);
  // A record without a source still answers S_OK and hands out a null BSTR, which counts as the
  // empty string.
  EXPECT_EQ(source.Get(), nullptr);

  // Taking the record clears it.
  kw::ComPtr<IErrorInfo> again;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);

  // SetErrorInfo(null) clears a pending record.
  kw::ReportError("pending", IID_NULL, E_FAIL, "Source");
  EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
}

// The answers come from the interface list in the template arguments, not from what the class
// implements: Reporter has neither IShape nor IColor, yet both are reported as supported.
TEST(ErrorInfoTest, SupportErrorInfoAnswersForTheListedInterfaces) {
  class Reporter final : public kw::ComObject<Reporter, IProbe, kw::SupportErrorInfo<IShape, IColor>> {
   public:
    int Id() override { return 0; }
  };
  // The temporary from MakeComObject ends with this statement; the queried pointer alone keeps the
  // object alive.
  kw::ComPtr<ISupportErrorInfo> support = kw::MakeComObject<Reporter>().As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IShape::iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IColor::iid), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

// Needs a thread with no initialization left over from elsewhere. S_FALSE still counts as a nested
// initialization and needs its own CoUninitialize, while RPC_E_CHANGED_MODE does not count. Two
// calls succeed here, so the second CoUninitialize is the one that ends it.
TEST(RuntimeTest, CoInitializeNestsPerThread) {
  EXPECT_FALSE(kw::IsComInitialized());
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  std::thread([] {
    EXPECT_FALSE(kw::IsComInitialized());
    // The mode belongs to the thread, so multithreaded is accepted here although the outer thread
    // is apartment-threaded.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  EXPECT_TRUE(kw::IsComInitialized());
  CoUninitialize();
  EXPECT_FALSE(kw::IsComInitialized());
  CoUninitialize();  // unbalanced: harmless
  EXPECT_FALSE(kw::IsComInitialized());

  void* block = CoTaskMemAlloc(16);
  ASSERT_NE(block, nullptr);
  block = CoTaskMemRealloc(block, 64);
  ASSERT_NE(block, nullptr);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

// The list is 1, 2, 3, 4, 5, "six". Next takes 1 and 2, Skip passes 3, and the clone is made with
// 4 as its next item.
TEST(EnumVariantTest, FetchesSkipsResetsAndClones) {
  std::vector<kw::Variant> items;
  for (LONG i = 1; i <= 5; ++i) items.emplace_back(i);
  items.emplace_back("six");
  kw::ComPtr<IEnumVARIANT> e;
  ASSERT_EQ(kw::CreateEnumVariant(std::move(items), &e), S_OK);

  VARIANT batch[4];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(kw::GetI4(batch[1], 0), 2);
  EXPECT_EQ(e->Skip(1), S_OK);

  kw::ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(4, batch, &fetched), S_FALSE);  // only 4, 5 and "six" are left
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(kw::GetString(batch[2]), "six");
  // Only the fetched entries were filled in this round. The string among them owns memory, so each
  // has to be cleared by the caller.
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&batch[i]);
  EXPECT_EQ(e->Next(1, batch, nullptr), S_FALSE);
  // The fetched count may be omitted only when asking for a single item; with more, the caller
  // could not tell how many arrived.
  EXPECT_EQ(e->Next(2, batch, nullptr), E_POINTER);

  // The clone kept its own position.
  kw::Variant next;
  EXPECT_EQ(clone->Next(1, next.Out(), nullptr), S_OK);
  EXPECT_EQ(kw::GetI4(next, 0), 4);
  // Two items remain after 4, so skipping ten runs off the end and reports S_FALSE. Reset then
  // makes the enumerator usable again from the first item.
  EXPECT_EQ(clone->Skip(10), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Next(1, next.Out(), nullptr), S_OK);
  EXPECT_EQ(kw::GetI4(next, 0), 1);
}

}  // namespace
