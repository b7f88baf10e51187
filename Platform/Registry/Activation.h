// Activation: creating COM objects from their registration. These functions complete Platform/Com
// (they live here because they read the registry).
//
// A ProgID leads to a class id through HKCR\<ProgID>\CLSID, following CurVer to the current
// versioned ProgID; a class id leads to its module through HKCR\CLSID\{...}\InprocServer32. The
// per-user classes (HKCU\Software\Classes) come before HKCR, as on Windows. Only in-process servers
// exist: a module is loaded once (RTLD_NOW | RTLD_LOCAL), kept for the life of the process, and
// asked for the class factory through its DllGetClassObject. All functions are thread safe.
#pragma once

#include <string_view>

#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_SERVER = 0x15;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// CO_E_CLASSSTRING when the ProgID is not registered or its CLSID is not a class id.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// The class's ProgID (the ProgID value of its CLSID key), allocated with CoTaskMemAlloc;
// REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);

// The class factory (or another interface of the class object) of a registered in-process class.
// REGDB_E_CLASSNOTREG: no in-process server registered; CO_E_DLLNOTFOUND: its module does not
// load; CO_E_ERRORINDLL: the module has no DllGetClassObject; otherwise DllGetClassObject's result
// (CLASS_E_CLASSNOTAVAILABLE when the module does not serve the class).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, LPVOID serverInfo, REFIID riid, LPVOID* object);
// A new object of the class, queried for riid: the failures of CoGetClassObject, then those of the
// factory's CreateInstance (E_NOINTERFACE, CLASS_E_NOAGGREGATION ...).
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object);
// The same by ProgID (CO_E_CLASSSTRING for an unknown one).
HRESULT CoCreateInstance(LPCOLESTR progId, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object);

namespace kw {

// The UTF-8 forms.
HRESULT CLSIDFromProgID(std::string_view progId, CLSID& clsid);
HRESULT CoCreateInstance(std::string_view progId, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object);

}  // namespace kw
