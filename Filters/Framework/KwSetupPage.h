// The logic of a filter's setup page: moving the filter's settings between its IKwSetup and the
// controls of the page. There is no window: the page's controls are an in-memory control set
// (DialogControls) that a user interface, or a test, reads and changes.
//
//   class CKwSetupVC5 : public kw::filter::CKwSetupImpl {
//     void BuildControlTable(kw::filter::PageControls& table) override {
//       table["FontPath"] = {KW_SETTING_TEXT, IDC_FONTPATH};
//     }
//     const CLSID& FilterClsid() const override { return CLSID_KwImportVC5; }
//   };
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Filters/Framework/KwSetup.h"

inline constexpr UINT MB_ICONWARNING = 0x30;

// Status a property page reports to its site.
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x4;

// The frame that shows a property page.
struct IPropertyPageSite : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B28C-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* locale) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(void* message) = 0;
};
inline constexpr IID IID_IPropertyPageSite = IPropertyPageSite::iid;

namespace kw::filter {

// The controls of a page by identifier: check boxes, edit boxes and combo boxes, and the message
// boxes the page has shown. Texts are UTF-8.
class DialogControls {
 public:
  struct Message {
    std::string text;
    std::string caption;
    UINT style;
  };

  void AddCheckBox(int id);
  void AddEditBox(int id, std::string_view text = {});
  void AddComboBox(int id, int items);

  // False for a control that is not a check box.
  bool IsChecked(int id) const;
  bool SetCheck(int id, bool checked);

  // An edit box's text; nullopt when there is no edit box.
  std::optional<std::string> Text(int id) const;
  bool SetText(int id, std::string_view text);
  // An edit box's signed number: optional blanks, an optional '-', decimal digits and nothing
  // more, within 32 bits; nullopt otherwise.
  std::optional<LONG> Number(int id) const;
  bool SetNumber(int id, LONG value);

  // A combo box's selected index, -1 when none; nullopt when there is no combo box.
  std::optional<int> Selection(int id) const;
  // False when there is no combo box or it has no item at index.
  bool Select(int id, int index);

  void ShowMessage(std::string text, std::string caption, UINT style);
  const std::vector<Message>& Messages() const { return messages_; }

 private:
  enum class Kind { kCheckBox, kEditBox, kComboBox };
  struct Control {
    Kind kind = Kind::kEditBox;
    bool checked = false;
    std::string text{};
    int items = 0;
    int selection = -1;
  };
  const Control* Find(int id, Kind kind) const;
  Control* Find(int id, Kind kind);

  std::map<int, Control> controls_;
  std::vector<Message> messages_;
};

// A setting on the page: the control that shows it (check, number, text and choice codes), or
// the page's own value (page flag and number codes) or text (page text code, with the size of
// the page's text buffer, terminator included).
struct PageControl {
  int type = KW_SETTING_CHECK;
  int controlId = 0;
  LONG* value = nullptr;
  std::string* text = nullptr;
  std::size_t textCapacity = 0;
};

// The settings of a page by name, in name order.
using PageControls = std::map<std::string, PageControl, std::less<>>;

class CKwSetupImpl {
 public:
  virtual ~CKwSetupImpl() = default;

  DialogControls& Dialog() { return dialog_; }
  void SetPageSite(IPropertyPageSite* site) { site_ = site; }
  // The objects the page edits; the filter is found among them.
  void SetObjects(std::span<IUnknown* const> objects);

  // Loads the settings into the dialog; answers 0.
  LONG OnInitDialog();
  // Stores the flag and tells the site: dirty when set, validate when cleared.
  void SetDirty(bool dirty);
  bool IsDirty() const { return dirty_; }
  // Save: the dialog's settings go to the filter, when the page is dirty. Load (once per page):
  // the filter's settings go to the dialog. False when the filter cannot be found, the dialog
  // holds invalid input, or a step fails.
  bool ExchangeSettings(bool save);
  // The first object whose IKwSetup reports this page's filter class becomes the page's filter.
  bool FindFilterSetup();
  // The dialog's settings as a new attribute set (handed out even when a control held invalid
  // input, which shows a warning and ends the reading); false when not every entry was taken.
  bool DialogToAttributes(ComPtr<IKwAttributes>& set);
  // Shows the settings of the set; settings the set lacks leave their controls unchanged.
  bool AttributesToDialog(IKwAttributes* set);
  // An edit box's text as a BSTR; false when it is empty or missing.
  bool ReadControlText(int controlId, Bstr& text);

 protected:
  virtual void BuildControlTable(PageControls& table) = 0;
  virtual const CLSID& FilterClsid() const = 0;
  virtual HRESULT NewAttributeSet(ComPtr<IKwAttributes>& set) { return CreateAttributeSet(set); }

 private:
  const PageControls& Controls();
  // Puts one entry into the set; false (after a warning for invalid input) when it fails.
  bool PutControl(IKwAttributes* set, const std::string& name, const PageControl& control);
  bool ShowSetting(IKwAttributes* set, const std::string& name, const PageControl& control);

  DialogControls dialog_;
  PageControls controls_;
  bool built_ = false;
  ComPtr<IPropertyPageSite> site_;
  std::vector<ComPtr<IUnknown>> objects_;
  ComPtr<IKwSetup> filterSetup_;
  bool dirty_ = false;
  bool loaded_ = false;
};

}  // namespace kw::filter
