// Settings of filters that have them: IKwSetupImpl implements IKwSetup from a table of settings
// the filter declares, SpecifyPropertyPagesImpl names the filter's setup page, and
// CSetupSupport reads typed values from an attribute set.
//
//   class CKwImportPDF final
//       : public kw::filter::ImportFilter<CKwImportPDF, kw::filter::IKwSetupImpl,
//                                         kw::filter::SpecifyPropertyPagesImpl> {
//     void BuildSettingsTable(kw::filter::FilterSettings& table) override {
//       table["Password"] = kw::filter::FilterSetting::Text(KW_SETTING_TEXT, password_);
//       table["Layers"] = kw::filter::FilterSetting::Number(KW_SETTING_PAGE_NUMBER, layers_);
//     }
//     ...
//   };
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

// Type codes of a setting, shared by a filter's settings table and its page's control table:
// the member that holds it, its value in an attribute set and the control of the page.
enum KW_SETTING_TYPE : int {
  KW_SETTING_CHECK = 0,        // 32-bit flag, VT_BOOL, check box
  KW_SETTING_NUMBER = 1,       // 32-bit integer, VT_I4, edit box holding a signed number
  KW_SETTING_TEXT = 2,         // BSTR, VT_BSTR, edit box
  KW_SETTING_CHOICE = 3,       // 32-bit integer, VT_I4, combo box (the selected index)
  KW_SETTING_TEXT_EDIT = 4,    // BSTR, VT_BSTR, edit box
  KW_SETTING_PAGE_FLAG = 5,    // 32-bit flag, VT_BOOL; a value the page holds (written as VT_I4)
  KW_SETTING_PAGE_NUMBER = 6,  // 32-bit integer, VT_I4; a value the page holds
  KW_SETTING_PAGE_TEXT = 7,    // BSTR, VT_BSTR; a text the page holds
};

struct CAUUID {
  ULONG cElems;
  GUID* pElems;  // allocated with CoTaskMemAlloc; the caller frees it
};

struct ISpecifyPropertyPages : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B28B-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT GetPages(CAUUID* pages) = 0;
};
inline constexpr IID IID_ISpecifyPropertyPages = ISpecifyPropertyPages::iid;

namespace kw::filter {

// A setting of a filter and the member that holds it: `number` for the flag and integer codes,
// `text` for the text codes.
struct FilterSetting {
  static FilterSetting Number(int type, LONG& member) { return {type, &member, nullptr}; }
  static FilterSetting Text(int type, Bstr& member) { return {type, nullptr, std::addressof(member)}; }

  int type = KW_SETTING_CHECK;
  LONG* number = nullptr;
  Bstr* text = nullptr;
};

// The settings of a filter by name, in name order.
using FilterSettings = std::map<std::string, FilterSetting, std::less<>>;

// A new, empty "NelEngine.KwAttribute" set of the engine.
HRESULT CreateAttributeSet(ComPtr<IKwAttributes>& set);

// "28f4cda5-9f20-4294-8adf-22c44b08a904": the form of a class id that IKwSetup hands out.
std::string ClsidText(const CLSID& clsid);

// IKwSetup over the filter's settings table.
class IKwSetupImpl : public IKwSetup {
 public:
  // A new attribute set holding every setting (class 0); E_FAIL, with the set still handed
  // out, when a setting could not be put.
  HRESULT GetSettings(IUnknown** settings) override;
  // Takes the settings an attribute set holds: S_OK, S_FALSE when it holds fewer attributes than
  // the filter has settings, E_FAIL when one is unknown or of an unusable type (the others are
  // still taken). A null set asks whether the filter has settings: S_FALSE when it has.
  HRESULT PutSettings(IUnknown* settings) override;
  // The filter's class id as ClsidText gives it; S_OK (and nothing done) for a null pointer.
  HRESULT GetFilterCLSID(BSTR* clsid) override;

 protected:
  virtual ~IKwSetupImpl() = default;
  // Declares the settings, once per filter object.
  virtual void BuildSettingsTable(FilterSettings& table) = 0;
  virtual const CLSID& FilterClsid() const = 0;
  virtual HRESULT NewAttributeSet(ComPtr<IKwAttributes>& set) { return CreateAttributeSet(set); }

 private:
  const FilterSettings& Settings();

  FilterSettings settings_;
  bool built_ = false;
};

// ISpecifyPropertyPages naming the one setup page of the filter.
class SpecifyPropertyPagesImpl : public ISpecifyPropertyPages {
 public:
  HRESULT GetPages(CAUUID* pages) override;

 protected:
  virtual ~SpecifyPropertyPagesImpl() = default;
  virtual const CLSID& SetupPageClsid() const = 0;
};

}  // namespace kw::filter

// Typed reads of an attribute set: true when the value was there and of a usable type.
class CSetupSupport {
 public:
  // A VT_BOOL: 1 when TRUE, else 0.
  static bool GetAttributeBool(IKwAttributes* set, std::string_view name, LONG& value);
  // A VT_I2 (sign-extended), VT_I4, VT_BOOL (TRUE gives 1, else 0) or VT_UI1.
  static bool GetAttributeInt(IKwAttributes* set, std::string_view name, LONG& value);
  // A VT_BSTR, copied.
  static bool GetAttributeString(IKwAttributes* set, std::string_view name, kw::Bstr& value);
};
