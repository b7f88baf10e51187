// Class factories and the module object of an in-process server. A module lists its classes
// once and gets DllGetClassObject and DllCanUnloadNow from the list:
//
//   constexpr kw::ClassEntry kClasses[] = {
//       kw::ClassEntryFor<CKwImportPDF>(CLSID_KwImportPDF, "KwImport_PDF.KwImportPDF",
//                                       kRegistrationScript),
//   };
//   KW_COM_MODULE(kClasses)
//
// The registrar walks kw::ThisModule().Classes() to register or unregister the module.
#pragma once

#include <span>

#include "Platform/Com/ComObject.h"

namespace kw {

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);
using GetClassObjectFn = HRESULT (*)(REFIID riid, void** object);

// Creates a T and queries it for riid. Aggregation is not supported: CLASS_E_NOAGGREGATION
// when outer is given.
template <class T>
HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ComPtr<T> instance = MakeComObject<T>();
  if (!instance) return E_OUTOFMEMORY;
  return instance->QueryInterface(riid, object);
}

template <class T>
class ClassFactory final : public ComObject<ClassFactory<T>, IClassFactory> {
 public:
  // A factory does not keep its module loaded; LockServer does.
  static constexpr bool kLocksModule = false;

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    return kw::CreateInstance<T>(outer, riid, object);
  }

  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++ModuleLockCount();
    } else {
      --ModuleLockCount();
    }
    return S_OK;
  }

  // A new factory for T, queried for riid.
  static HRESULT GetClassObject(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    ComPtr<ClassFactory> factory = MakeComObject<ClassFactory>();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, object);
  }
};

// One class of a module.
struct ClassEntry {
  CLSID clsid;
  GetClassObjectFn getClassObject;  // the class factory
  CreateInstanceFn createInstance;  // an instance, without a factory
  const char* progId;               // version-independent ProgID, or nullptr
  // Registrar script of the class (with %MODULE% and %VERSION%), or nullptr.
  const char* registrationScript;
};

template <class T>
constexpr ClassEntry ClassEntryFor(const CLSID& clsid, const char* progId, const char* registrationScript) {
  return {clsid, &ClassFactory<T>::GetClassObject, &kw::CreateInstance<T>, progId, registrationScript};
}

// The class table of a module and the entry points made from it.
class ComModule {
 public:
  constexpr explicit ComModule(std::span<const ClassEntry> classes) : classes_(classes) {}

  std::span<const ClassEntry> Classes() const { return classes_; }

  const ClassEntry* Find(REFCLSID clsid) const {
    for (const ClassEntry& entry : classes_)
      if (entry.clsid == clsid) return &entry;
    return nullptr;
  }

  // The class factory of clsid; CLASS_E_CLASSNOTAVAILABLE for a class not in the table.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) const {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const ClassEntry* entry = Find(clsid);
    if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return entry->getClassObject(riid, object);
  }

  // S_OK when no object of the module lives and no lock is held, else S_FALSE.
  HRESULT CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

 private:
  std::span<const ClassEntry> classes_;
};

// The module object of the module (or program) that KW_COM_MODULE is used in.
const ComModule& ThisModule();

}  // namespace kw

// The entry points of an in-process server.
extern "C" {
KW_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
KW_EXPORT HRESULT DllCanUnloadNow();
}
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, void**);
using LPFNCANUNLOADNOW = HRESULT (*)();

// Defines the module object from a class table and the module's entry points.
#define KW_COM_MODULE(classTable)                                                              \
  const ::kw::ComModule& kw::ThisModule() {                                                    \
    static constexpr ::kw::ComModule module{std::span<const ::kw::ClassEntry>(classTable)};    \
    return module;                                                                             \
  }                                                                                            \
  extern "C" KW_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) { \
    return ::kw::ThisModule().GetClassObject(clsid, riid, object);                             \
  }                                                                                            \
  extern "C" KW_EXPORT HRESULT DllCanUnloadNow() { return ::kw::ThisModule().CanUnloadNow(); }
