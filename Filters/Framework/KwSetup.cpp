/*
 * Carries a filter's settings between its member variables and an engine attribute set. The filter
 * declares a table once, in which each name points at the member that holds the value; GetSettings
 * walks the table to fill a new set, and PutSettings walks the names in a set and writes back
 * through the same pointers. SettingValue and TakeValue are the two directions of the conversion
 * and must agree on the type codes. Typed reads for callers without a table go through
 * CSetupSupport, which shares ReadAttribute.
 */
#include "Filters/Framework/KwSetup.h"

#include "Filters/Framework/KwImportFilter.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/EnumVariant.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Ascii.h"

namespace kw::filter {

namespace {

// The attribute value of a setting: flags as VT_BOOL, texts as VT_BSTR, numbers as VT_I4.
bool SettingValue(const FilterSetting& setting, Variant& value) {
  switch (setting.type) {
    case KW_SETTING_CHECK:
    case KW_SETTING_PAGE_FLAG:
      // Only 1 gives TRUE. TakeValue therefore stores flags as 0 or 1 and never as the raw value.
      value = Variant(setting.number != nullptr && *setting.number == 1);
      return setting.number != nullptr;
    case KW_SETTING_TEXT:
    case KW_SETTING_TEXT_EDIT:
    case KW_SETTING_PAGE_TEXT:
      if (setting.text == nullptr) return false;
      value = Variant(setting.text->View());
      return true;
    case KW_SETTING_NUMBER:
    case KW_SETTING_CHOICE:
    case KW_SETTING_PAGE_NUMBER:
      if (setting.number == nullptr) return false;
      value = Variant(*setting.number);
      return true;
    default: return false;
  }
}

// Takes an attribute value into a setting's member; false for a value of an unusable type.
bool TakeValue(const FilterSetting& setting, const VARIANT& value) {
  switch (setting.type) {
    case KW_SETTING_CHECK:
    case KW_SETTING_PAGE_FLAG: {
      LONG flag = 0;
      // Any non-zero value becomes 1: a VT_BOOL of -1 or a VT_I4 of 5 both store 1, which
      // SettingValue reads back as TRUE.
      switch (value.vt) {
        case VT_BOOL: flag = value.boolVal != 0; break;
        case VT_I4: flag = value.lVal != 0; break;
        case VT_I2: flag = value.iVal != 0; break;
        case VT_UI1: flag = value.bVal != 0; break;
        default: return false;
      }
      if (setting.number == nullptr) return false;
      *setting.number = flag;
      return true;
    }
    case KW_SETTING_TEXT:
    case KW_SETTING_TEXT_EDIT:
    case KW_SETTING_PAGE_TEXT:
      // A null BSTR is a valid empty string, for which SysStringLen gives 0. Taking the length
      // from there also keeps null characters inside the text.
      if (value.vt != VT_BSTR || setting.text == nullptr) return false;
      *setting.text = Bstr(std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
      return true;
    case KW_SETTING_NUMBER:
    case KW_SETTING_CHOICE:
    case KW_SETTING_PAGE_NUMBER:
      // Numbers are not parsed from text: a VT_BSTR "42" is refused and the member keeps its
      // value.
      if (setting.number == nullptr || (value.vt != VT_I4 && value.vt != VT_I2 && value.vt != VT_UI1)) {
        return false;
      }
      *setting.number = GetI4(value, 0);
      return true;
    default: return false;
  }
}

// The names of an attribute set, through its IEnumVARIANT.
HRESULT AttributeNames(IKwAttributes* set, std::vector<Variant>& names) {
  ComPtr<IUnknown> unknown;
  if (FAILED(set->get__NewEnum(&unknown))) return E_FAIL;
  ComPtr<IEnumVARIANT> enumerator = unknown.As<IEnumVARIANT>();
  if (!enumerator) return E_FAIL;
  for (;;) {
    Variant name;
    ULONG fetched = 0;
    // Anything but one fetched element ends the list, and the names gathered so far are returned
    // with S_OK.
    if (enumerator->Next(1, &name, &fetched) != S_OK || fetched != 1) return S_OK;
    names.push_back(std::move(name));
  }
}

// The attribute's value when it is there.
bool ReadAttribute(IKwAttributes* set, std::string_view name, Variant& value) {
  if (set == nullptr) return false;
  const Bstr bstrName(name);
  return SUCCEEDED(set->GetAttribute(bstrName, nullptr, value.Out()));
}

}  // namespace

HRESULT CreateAttributeSet(ComPtr<IKwAttributes>& set) {
  // Cleared first, so a set the caller held before cannot be mistaken for the new one.
  set.Reset();
  return kw::CoCreateInstance(PROGID_KWATTRIBUTE, nullptr, CLSCTX_ALL, IID_IKwAttributes,
                              reinterpret_cast<void**>(&set));
}

std::string ClsidText(const CLSID& clsid) {
  const std::string text = FormatGuid(clsid);  // "{...}", upper case
  // Drops the braces: the 38 characters of the registry form become 36.
  return LowerAscii(std::string_view(text).substr(1, text.size() - 2));
}

const FilterSettings& IKwSetupImpl::Settings() {
  // Built on first use, because a constructor of this base could not reach the derived class's
  // BuildSettingsTable. A separate flag is needed since a filter may declare no settings, and it
  // is set last so that a build that throws is tried again.
  if (!built_) {
    BuildSettingsTable(settings_);
    built_ = true;
  }
  return settings_;
}

HRESULT IKwSetupImpl::GetSettings(IUnknown** settings) {
  if (settings == nullptr) return E_POINTER;
  *settings = nullptr;
  return Guarded([&]() -> HRESULT {
    ComPtr<IKwAttributes> set;
    if (HRESULT hr = NewAttributeSet(set); FAILED(hr)) return hr;
    if (!set) return E_FAIL;
    bool failed = false;
    for (const auto& [name, setting] : Settings()) {
      Variant value;
      const Bstr bstrName(name);
      // One failure does not end the loop: if the second of three settings cannot be put, the
      // first and third are still in the set. A setting without a value is not put at all.
      failed |= !SettingValue(setting, value) || FAILED(set->PutAttribute(bstrName, value, 0));
    }
    *settings = ComPtr<IUnknown>(set.Get()).Detach();
    // The set has been handed out by now, so the caller has a reference to release even with
    // E_FAIL.
    return failed ? E_FAIL : S_OK;
  });
}

HRESULT IKwSetupImpl::PutSettings(IUnknown* settings) {
  return Guarded([&]() -> HRESULT {
    const FilterSettings& table = Settings();
    if (settings == nullptr) return table.empty() ? S_OK : S_FALSE;
    ComPtr<IKwAttributes> set = ComPtr<IUnknown>(settings).As<IKwAttributes>();
    if (!set) return E_FAIL;
    HRESULT result = S_OK;
    LONG count = 0;
    // Too few attributes only lower the result, and the ones present are still taken: with five
    // settings and a set of three, three members change and the answer is S_FALSE.
    if (FAILED(set->get_AttributeCount(&count)) || count < LONG(table.size())) result = S_FALSE;

    std::vector<Variant> names;
    if (FAILED(AttributeNames(set.Get(), names))) return E_FAIL;
    bool failed = false;
    for (const Variant& name : names) {
      Variant value;
      const auto found = table.find(GetString(name));
      // The order of the tests matters: bstrVal may be read only once the type is known to be
      // VT_BSTR, and found->second only once the name is in the table. A failed name is skipped
      // and the loop goes on.
      failed |= name.vt != VT_BSTR || found == table.end() ||
                FAILED(set->GetAttribute(name.bstrVal, nullptr, value.Out())) || !TakeValue(found->second, value);
    }
    // A name that failed outranks a short set, so E_FAIL replaces S_FALSE.
    return failed ? E_FAIL : result;
  });
}

HRESULT IKwSetupImpl::GetFilterCLSID(BSTR* clsid) {
  if (clsid == nullptr) return S_OK;
  *clsid = Utf8ToBstr(ClsidText(FilterClsid()));
  return S_OK;
}

HRESULT SpecifyPropertyPagesImpl::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  // The count stays 0 until the array is allocated and filled, so after E_OUTOFMEMORY the caller
  // sees an empty list.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->pElems[0] = SetupPageClsid();
  pages->cElems = 1;
  return S_OK;
}

}  // namespace kw::filter

bool CSetupSupport::GetAttributeBool(IKwAttributes* set, std::string_view name, LONG& value) {
  kw::Variant read;
  // Numbers are refused here, unlike in GetAttributeInt. On false the caller's value is untouched,
  // so a default put there beforehand stays.
  if (!kw::filter::ReadAttribute(set, name, read) || read.vt != VT_BOOL) return false;
  value = read.boolVal == VARIANT_TRUE ? 1 : 0;
  return true;
}

bool CSetupSupport::GetAttributeInt(IKwAttributes* set, std::string_view name, LONG& value) {
  kw::Variant read;
  if (!kw::filter::ReadAttribute(set, name, read)) return false;
  switch (read.vt) {
    case VT_I2:
    case VT_I4:
    case VT_UI1: value = kw::GetI4(read, 0); return true;
    // Compared with VARIANT_TRUE, which is -1; a VT_BOOL holding any other value gives 0.
    case VT_BOOL: value = read.boolVal == VARIANT_TRUE ? 1 : 0; return true;
    default: return false;
  }
}

bool CSetupSupport::GetAttributeString(IKwAttributes* set, std::string_view name, kw::Bstr& value) {
  kw::Variant read;
  if (!kw::filter::ReadAttribute(set, name, read) || read.vt != VT_BSTR) return false;
  // The variant keeps its own string, so value gets a copy to own. The copy goes by length, which
  // keeps inner null characters and turns a null BSTR into an allocated empty string.
  value.Attach(SysAllocStringLen(read.bstrVal, SysStringLen(read.bstrVal)));
  return true;
}
