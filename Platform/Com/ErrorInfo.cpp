/*
 * Keeps one error record per thread and provides the object that fills it. A reporter creates an
 * object, sets its fields through ICreateErrorInfo, then stores its IErrorInfo side in the
 * thread's slot; a reader takes it out, which empties the slot. Strings are copied on the way in
 * and out, so neither side shares a buffer with the object.
 */
#include "Platform/Com/ErrorInfo.h"

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"

namespace {

class ErrorInfo final : public kw::ComObject<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* text) override { return CopyOut(source_, text); }
  HRESULT GetDescription(BSTR* text) override { return CopyOut(description_, text); }
  HRESULT GetHelpFile(BSTR* text) override { return CopyOut(helpFile_, text); }
  HRESULT GetHelpContext(DWORD* context) override {
    if (context == nullptr) return E_INVALIDARG;
    *context = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Store(source_, text); }
  HRESULT SetDescription(LPOLESTR text) override { return Store(description_, text); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Store(helpFile_, text); }
  HRESULT SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  static HRESULT CopyOut(const kw::Bstr& value, BSTR* text) {
    if (text == nullptr) return E_INVALIDARG;
    *text = value.Copy();
    // A null result is an error only when there was text to copy; a field never set yields S_OK
    // and null.
    return *text != nullptr || value.Get() == nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Store(kw::Bstr& value, LPOLESTR text) {
    BSTR copy = SysAllocString(text);
    // Null text is accepted and empties the field. A failed allocation returns before Attach, so
    // the old value stays.
    if (copy == nullptr && text != nullptr) return E_OUTOFMEMORY;
    value.Attach(copy);
    return S_OK;
  }

  GUID guid_{};
  kw::Bstr source_;
  kw::Bstr description_;
  kw::Bstr helpFile_;
  DWORD helpContext_ = 0;
};

thread_local kw::ComPtr<IErrorInfo> tCurrentError;

}  // namespace

HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* info) {
  tCurrentError = info;
  return S_OK;
}

// Detach moves the slot's reference to the caller, so a second call in a row returns S_FALSE.
HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = tCurrentError.Detach();
  return *info != nullptr ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  kw::ComPtr<ErrorInfo> object = kw::MakeComObject<ErrorInfo>();
  if (!object) return E_OUTOFMEMORY;
  *info = object.Detach();
  return S_OK;
}

namespace kw {

HRESULT ReportError(std::string_view description, REFIID iid, HRESULT hr, std::string_view source) {
  ComPtr<ICreateErrorInfo> create;
  // Failing to build the record must not hide the caller's error: hr is still returned, and the
  // thread's earlier record stays.
  if (FAILED(CreateErrorInfo(&create))) return hr;
  create->SetGUID(iid);
  Bstr text;
  if (!description.empty()) {
    text.Attach(Utf8ToBstr(description));
    create->SetDescription(text);
  }
  if (!source.empty()) {
    // SetDescription stored its own copy, so text can be reused here.
    text.Attach(Utf8ToBstr(source));
    create->SetSource(text);
  }
  if (ComPtr<IErrorInfo> info = create.As<IErrorInfo>()) SetErrorInfo(0, info);
  return hr;
}

std::string TakeErrorDescription() {
  ComPtr<IErrorInfo> info;
  Bstr description;
  // Compared with S_OK because S_FALSE, meaning no record, is a success code that FAILED would let
  // through.
  if (::GetErrorInfo(0, &info) != S_OK || !info || FAILED(info->GetDescription(&description))) {
    return {};
  }
  return description.ToUtf8();
}

}  // namespace kw
