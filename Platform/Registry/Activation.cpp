/*
 * Turns a ProgID or a class id into a COM object, using the class registration in the registry.
 * The UTF-16 ProgID functions convert their text and hand over to the forms in kw, which resolve a
 * ProgID to a CLSID. Creation then goes by class id: CoCreateInstance asks CoGetClassObject for
 * the class factory, and that reads the module path and gets the entry point from ModuleCache. The
 * cache is the one piece of state shared between calls, and its mutex guards the map.
 */
#include "Platform/Registry/Activation.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Hive.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace {

// How many CurVer links a ProgID may follow: guards against a loop of them.
constexpr int kMaxCurVerLinks = 8;

// A null pointer becomes an empty view, because building a string_view from null is undefined.
std::u16string_view View(LPCOLESTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// The default value of a key of the classes: the user's own registration first, as on Windows.
std::optional<std::string> ClassesValue(const std::string& subKey) {
  const std::string userKey = "Software\\Classes\\" + subKey;
  const std::pair<HKEY, const std::string*> places[] = {{HKEY_CURRENT_USER, &userKey}, {HKEY_CLASSES_ROOT, &subKey}};
  for (const auto& [root, path] : places) {
    kw::RegKey key;
    std::string value;
    // A missing key and a missing default value both lead on to the next root. An empty value
    // counts as found, so an empty per-user value hides the one in HKCR; callers test for empty
    // themselves.
    if (key.Open(root, *path, KEY_QUERY_VALUE) == ERROR_SUCCESS && key.QueryString("", value) == ERROR_SUCCESS) {
      return value;
    }
  }
  return std::nullopt;
}

std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + kw::FormatGuid(clsid); }

// Loaded modules by path. A module stays loaded for the life of the process.
class ModuleCache {
 public:
  static ModuleCache& Instance() {
    static ModuleCache cache;
    return cache;
  }

  // Two threads may both miss in Find and load the same path. That is harmless: dlopen gives the
  // same handle for a library already loaded, and emplace keeps the entry that came first.
  HRESULT GetClassObjectEntry(const std::string& path, LPFNGETCLASSOBJECT& entry) {
    void* module = Find(path);
    if (!module) {
      // Loaded without holding the lock: the module's initialisers may create objects themselves.
      module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) return CO_E_DLLNOTFOUND;
      std::lock_guard guard(mutex_);
      modules_.emplace(path, module);
    }
    // Only the handle is cached, so the symbol is looked up on each call. A module without the
    // entry point stays in the map and fails the same way next time.
    entry = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    return entry ? S_OK : CO_E_ERRORINDLL;
  }

 private:
  // Null can only mean "not loaded yet", since failed loads are not stored.
  void* Find(const std::string& path) {
    std::lock_guard guard(mutex_);
    auto it = modules_.find(path);
    return it == modules_.end() ? nullptr : it->second;
  }

  std::mutex mutex_;
  std::map<std::string, void*> modules_;
};

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  return kw::CLSIDFromProgID(kw::Utf16ToUtf8(View(progId)), *clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::optional<std::string> name = ClassesValue(ClassKey(clsid) + "\\ProgID");
  // An empty ProgID value is treated like a missing one.
  if (!name || name->empty()) return REGDB_E_CLASSNOTREG;
  std::u16string wide = kw::Utf8ToUtf16(*name);
  // The extra element holds the terminating NUL: a name of 4 units takes 5 * 2 = 10 bytes. The
  // caller owns the block.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID, REFIID riid, LPVOID* object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  // Only this one bit matters: CLSCTX_ALL (0x17) contains it and passes, CLSCTX_LOCAL_SERVER (0x4)
  // does not and is refused.
  if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::optional<std::string> path = ClassesValue(ClassKey(clsid) + "\\InprocServer32");
  if (!path) return REGDB_E_CLASSNOTREG;
  // The server is registered here but names no module, hence a different error from the one above.
  if (path->empty()) return CO_E_DLLNOTFOUND;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  HRESULT hr = ModuleCache::Instance().GetClassObjectEntry(*path, getClassObject);
  if (FAILED(hr)) return hr;
  return getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  kw::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, object);
}

HRESULT CoCreateInstance(LPCOLESTR progId, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!progId) return E_INVALIDARG;
  return kw::CoCreateInstance(kw::Utf16ToUtf8(View(progId)), outer, clsContext, riid, object);
}

namespace kw {

HRESULT CLSIDFromProgID(std::string_view progId, CLSID& clsid) {
  // Set first, so that every failure below leaves the caller with CLSID_NULL.
  clsid = CLSID_NULL;
  std::string name(progId);
  // A ProgID is one key name: a backslash would lead elsewhere in the registry.
  if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
  // The version-independent ProgID names the current versioned one in CurVer.
  for (int link = 0; link < kMaxCurVerLinks; ++link) {
    std::optional<std::string> current = ClassesValue(name + "\\CurVer");
    // A link is followed only if its target has a CLSID of its own, so a dangling CurVer leaves
    // the last usable name in place. With App.Doc pointing to App.Doc.2, name becomes App.Doc.2,
    // and the next pass stops there if that key has no CurVer. A key naming itself stops at once;
    // longer loops run into the link limit.
    if (!current || current->empty() || current->find('\\') != std::string::npos ||
        EqualsIgnoringCase(*current, name) || !ClassesValue(*current + "\\CLSID")) {
      break;
    }
    name = *current;
  }
  std::optional<std::string> text = ClassesValue(name + "\\CLSID");
  // The braced form has 32 digits, 4 hyphens and 2 braces, 38 characters in all; other lengths are
  // refused before parsing.
  std::optional<GUID> parsed = text && text->size() == 38 ? ParseGuid(*text) : std::nullopt;
  if (!parsed) return CO_E_CLASSSTRING;
  clsid = *parsed;
  return S_OK;
}

HRESULT CoCreateInstance(std::string_view progId, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, clsid);
  if (FAILED(hr)) return hr;
  return ::CoCreateInstance(clsid, outer, clsContext, riid, object);
}

}  // namespace kw
