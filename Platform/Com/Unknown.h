// The root interfaces. Interfaces are abstract classes whose virtual functions follow the
// Windows slot order; they have no virtual destructor (objects destroy themselves in Release).
// Each declares its IID as `static constexpr IID iid` and the interface it derives from as
// `using Base = ...` (void for IUnknown), which ComObject's QueryInterface table walks.
#pragma once

#include "Platform/Com/Guid.h"
#include "Platform/Com/Types.h"

struct IUnknown {
  using Base = void;
  static constexpr IID iid = kw::MakeGuid("00000000-0000-0000-C000-000000000046");

  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
using LPUNKNOWN = IUnknown*;
inline constexpr IID IID_IUnknown = IUnknown::iid;

struct IClassFactory : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("00000001-0000-0000-C000-000000000046");

  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// ---- IDispatch ----

struct ITypeInfo;  // type libraries are not part of this layer
struct VARIANT;
using VARIANTARG = VARIANT;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Dual interfaces derive from IDispatch and are called through their function tables; this
// layer has no type libraries, so late binding is not offered: the Invoke family answers
// E_NOTIMPL unless an object overrides it, and GetTypeInfoCount reports no type information.
struct IDispatch : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("00020400-0000-0000-C000-000000000046");

  virtual HRESULT GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  virtual HRESULT GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*names*/, UINT /*count*/, LCID /*lcid*/, DISPID* /*ids*/) {
    return E_NOTIMPL;
  }
  virtual HRESULT Invoke(DISPID /*member*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*flags*/, DISPPARAMS* /*params*/,
                         VARIANT* /*result*/, EXCEPINFO* /*exception*/, UINT* /*argError*/) {
    return E_NOTIMPL;
  }
};
using LPDISPATCH = IDispatch*;
inline constexpr IID IID_IDispatch = IDispatch::iid;
