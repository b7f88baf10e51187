// Rich error information: IErrorInfo, ICreateErrorInfo, ISupportErrorInfo and the per-thread
// error record of SetErrorInfo/GetErrorInfo.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/Unknown.h"

struct IErrorInfo : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("1CF2B120-547D-101B-8E65-08002B2BD119");

  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;
};
inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;

struct ICreateErrorInfo : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("22F03340-547D-101B-8E65-08002B2BD119");

  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;
};
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::iid;

struct ISupportErrorInfo : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");

  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;

// Replaces the calling thread's error record (null clears it).
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands the thread's error record to the caller and clears it; S_FALSE and null when none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// A new, empty error object (it offers IErrorInfo too).
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

namespace kw {

// Sets the thread's error record to description (UTF-8), the interface's IID and source, and
// returns hr, so that a method can end with `return ReportError(...)`.
HRESULT ReportError(std::string_view description, REFIID iid, HRESULT hr, std::string_view source = {});

// The description (UTF-8) of the thread's error record, which is taken and cleared; empty when
// there is none.
std::string TakeErrorDescription();

// ISupportErrorInfo for the listed interfaces: list it among a ComObject's interfaces,
// e.g. ComObject<CFilter, IKwFilter, kw::SupportErrorInfo<IKwFilter>>.
template <class... Supported>
class SupportErrorInfo : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return ((riid == Supported::iid) || ...) ? S_OK : S_FALSE;
  }
};

}  // namespace kw
