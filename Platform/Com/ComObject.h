// kw::ComObject: the one base of every COM object, with an atomic reference count and a
// QueryInterface driven by a table built at compile time from the interface list.
//
//   class CKwFilter : public kw::ComObject<CKwFilter, IKwFilter, kw::SupportErrorInfo<IKwFilter>>
//
// QueryInterface answers every listed interface and each interface it derives from (through
// `using Base`), the first listed interface giving the object's IUnknown. List only the most
// derived interfaces (IStream, not also ISequentialStream). Create objects with MakeComObject.
#pragma once

#include <array>
#include <atomic>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ErrorInfo.h"

namespace kw {

// The lock count of the module this code is compiled into: live objects plus LockServer
// locks. Modules are built with hidden visibility, so each module has its own count.
inline std::atomic<long>& ModuleLockCount() {
  static std::atomic<long> count{0};
  return count;
}

namespace detail {

struct InterfaceEntry {
  IID iid;
  void* (*cast)(void* object);
};

template <class I>
constexpr std::size_t ChainLength() {
  if constexpr (std::is_void_v<typename I::Base>) {
    return 1;
  } else {
    return 1 + ChainLength<typename I::Base>();
  }
}

// Casts the object to I through the listed interface Via, which resolves diamonds.
template <class Derived, class Via, class I>
void* CastVia(void* object) {
  return static_cast<I*>(static_cast<Via*>(static_cast<Derived*>(object)));
}

template <class Derived, class Via, class I, std::size_t N>
constexpr void AddChain(std::array<InterfaceEntry, N>& table, std::size_t& next) {
  table[next++] = {I::iid, &CastVia<Derived, Via, I>};
  if constexpr (!std::is_void_v<typename I::Base>) {
    AddChain<Derived, Via, typename I::Base>(table, next);
  }
}

template <class Derived, class... Interfaces>
constexpr auto MakeInterfaceTable() {
  std::array<InterfaceEntry, (ChainLength<Interfaces>() + ...)> table{};
  std::size_t next = 0;
  (AddChain<Derived, Interfaces, Interfaces>(table, next), ...);
  return table;
}

}  // namespace detail

template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    static constexpr auto kTable = detail::MakeInterfaceTable<Derived, Interfaces...>();
    for (const detail::InterfaceEntry& entry : kTable) {
      if (entry.iid == riid) {
        *object = entry.cast(static_cast<Derived*>(this));
        AddRef();
        return S_OK;
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG AddRef() override { return ++references_; }

  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() {
    if constexpr (LocksModule()) ++ModuleLockCount();
  }
  virtual ~ComObject() {
    if constexpr (LocksModule()) --ModuleLockCount();
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Sets the thread's error record and returns hr: `return Error("No stream", IID_IKwFilter);`
  static HRESULT Error(std::string_view description, REFIID iid = GUID_NULL, HRESULT hr = E_FAIL) {
    return ReportError(description, iid, hr);
  }

 private:
  // An object keeps its module loaded unless its class says `static constexpr bool
  // kLocksModule = false;` (class factories, as LockServer exists for them).
  static constexpr bool LocksModule() {
    if constexpr (requires { Derived::kLocksModule; }) {
      return Derived::kLocksModule;
    } else {
      return true;
    }
  }

  std::atomic<ULONG> references_{0};
};

// Creates a T with one reference held by the result; empty when out of memory.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  ComPtr<T> result;
  if (T* object = new (std::nothrow) T(std::forward<Args>(args)...)) {
    object->AddRef();
    result.Attach(object);
  }
  return result;
}

}  // namespace kw
