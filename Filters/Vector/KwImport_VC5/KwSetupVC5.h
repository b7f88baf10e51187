// The setup page of the VC5 reader: one edit box for the folder of the shape fonts. There is no
// window; the page's controls are the in-memory control set of the framework's setup support,
// which a user interface (or a test) reads and changes. Its texts may be replaced by numbered
// texts from "KwImport_VC5.txt" beside the module.
#pragma once

#include <string>

#include "Filters/Framework/KwSetupPage.h"
#include "Platform/Com/ComObject.h"

// Window handles and messages of a page's frame; a page without a window gets none.
struct HWND__;
using HWND = HWND__*;
struct tagMSG;
using LPMSG = tagMSG*;

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // allocated with CoTaskMemAlloc, like the two texts below
  SIZE size;          // pixels
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

// A property page as its frame drives it.
struct IPropertyPage : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B28D-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT command) = 0;
  virtual HRESULT Move(const RECT* rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT TranslateAccelerator(LPMSG message) = 0;
};
inline constexpr IID IID_IPropertyPage = IPropertyPage::iid;

class CKwSetupVC5 final : public kw::ComObject<CKwSetupVC5, IPropertyPage>, public kw::filter::CKwSetupImpl {
 public:
  // Controls of the page's dialog.
  static constexpr int kFontFolderEdit = 201;
  static constexpr int kSettingsGroup = 202;
  static constexpr int kFontFolderLabel = 203;

  // The texts file is looked for in `textFolder`: the module's own folder unless given.
  CKwSetupVC5();
  explicit CKwSetupVC5(std::string textFolder);

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  // Creates the dialog's controls (once) and initialises them.
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT command) override;
  HRESULT Move(const RECT* rect) override;
  // S_OK when the page holds changes not yet applied, else S_FALSE.
  HRESULT IsPageDirty() override;
  // The changes go to the filter's settings.
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR helpDir) override;
  HRESULT TranslateAccelerator(LPMSG message) override;

  // The dialog's initialisation: the filter's settings into the controls, then the texts of
  // the texts file in place of the resource texts.
  void LoadResStrings();
  // A change notification from an edit box: the font folder's marks the page dirty.
  void OnEditChange(int controlId);

 protected:
  void BuildControlTable(kw::filter::PageControls& table) override;
  const CLSID& FilterClsid() const override;

 private:
  std::string textFolder_;
  bool created_ = false;
};
