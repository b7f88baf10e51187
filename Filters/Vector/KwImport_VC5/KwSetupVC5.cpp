/*
 * Keeps a property page in memory and moves the font folder between its edit box and the filter's
 * settings. The first Activate creates the controls, and LoadResStrings then fills them and
 * replaces the labels. Later edits only set the dirty state, which IsPageDirty reports, until
 * Apply exchanges the settings. Calls that would concern a window succeed without doing anything.
 */
#include "Filters/Vector/KwImport_VC5/KwSetupVC5.h"

#include <cstring>

#include "Filters/Vector/KwImport_VC5/KwImportVC5.h"
#include "Filters/Vector/KwImport_VC5/ResStrings.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/ModulePath.h"
#include "Platform/System/Utf.h"

namespace {

constexpr char kTextsFile[] = "KwImport_VC5.txt";
constexpr char kTitle[] = "VC5";
constexpr char kDocString[] = "VC5 Filter Setup";
// The dialog is 270 x 150 dialog units in 8-point MS Sans Serif, whose base units are 6 x 13
// pixels per 4 x 8 dialog units.
constexpr SIZE kPageSize = {270 * 6 / 4, 150 * 13 / 8};
// The texts that may be replaced, by their number in section 0.
constexpr int kReplaceableControls[] = {CKwSetupVC5::kSettingsGroup, CKwSetupVC5::kFontFolderLabel};

std::string ModuleFolder() {
  static const int anchor = 0;
  return kw::ModuleFolderOfAddress(&anchor).value_or(std::string());
}

// The caller owns the copy and frees it with CoTaskMemFree; null means out of memory. The size
// includes the terminator: "VC5" takes four characters.
LPOLESTR TaskMemText(std::string_view text) {
  const std::u16string wide = kw::Utf8ToUtf16(text);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (copy != nullptr) std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  return copy;
}

}  // namespace

CKwSetupVC5::CKwSetupVC5() : CKwSetupVC5(ModuleFolder()) {}

CKwSetupVC5::CKwSetupVC5(std::string textFolder) : textFolder_(std::move(textFolder)) {}

void CKwSetupVC5::BuildControlTable(kw::filter::PageControls& table) {
  // The key has to equal the setting's name in the filter's own table, since it is what links the
  // edit box to that setting.
  table["FontFolder"] = {.type = KW_SETTING_TEXT, .controlId = kFontFolderEdit};
}

const CLSID& CKwSetupVC5::FilterClsid() const { return CLSID_KwImportVC5; }

HRESULT CKwSetupVC5::SetPageSite(IPropertyPageSite* site) {
  CKwSetupImpl::SetPageSite(site);
  return S_OK;
}

HRESULT CKwSetupVC5::Activate(HWND /*parent*/, const RECT* /*rect*/, BOOL /*modal*/) {
  // A page may be activated repeatedly. Without this guard the controls would be added again and
  // the stored settings loaded over edits not yet applied.
  if (!created_) {
    // The group box and the static text are kept as text controls the user does not edit.
    Dialog().AddEditBox(kSettingsGroup, "Settings");
    Dialog().AddEditBox(kFontFolderLabel, "Enter name of folder where AutoCAD font files are  located:");
    Dialog().AddEditBox(kFontFolderEdit);
    created_ = true;
    // Must follow the creation of the controls, whose texts it sets.
    LoadResStrings();
  }
  return S_OK;
}

HRESULT CKwSetupVC5::Deactivate() { return S_OK; }

HRESULT CKwSetupVC5::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  *info = PROPPAGEINFO{.cb = sizeof(PROPPAGEINFO),
                       .pszTitle = TaskMemText(kTitle),
                       .size = kPageSize,
                       .pszDocString = TaskMemText(kDocString),
                       .pszHelpFile = nullptr,
                       .dwHelpContext = 0};
  // The caller gets both texts or neither. CoTaskMemFree accepts null, so the one that was
  // allocated is freed, and clearing the pointers keeps the caller from freeing it again.
  if (info->pszTitle == nullptr || info->pszDocString == nullptr) {
    CoTaskMemFree(info->pszTitle);
    CoTaskMemFree(info->pszDocString);
    info->pszTitle = info->pszDocString = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKwSetupVC5::SetObjects(ULONG count, IUnknown** objects) {
  // A count of 0 may come with a null array; it gives an empty span.
  if (count > 0 && objects == nullptr) return E_POINTER;
  CKwSetupImpl::SetObjects(std::span<IUnknown* const>(objects, count));
  return S_OK;
}

HRESULT CKwSetupVC5::Show(UINT /*command*/) { return S_OK; }
HRESULT CKwSetupVC5::Move(const RECT* /*rect*/) { return S_OK; }
// S_FALSE is also a success code, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT CKwSetupVC5::IsPageDirty() { return IsDirty() ? S_OK : S_FALSE; }
HRESULT CKwSetupVC5::Apply() { return ExchangeSettings(true) ? S_OK : E_FAIL; }
HRESULT CKwSetupVC5::Help(LPCOLESTR /*helpDir*/) { return E_NOTIMPL; }
HRESULT CKwSetupVC5::TranslateAccelerator(LPMSG /*message*/) { return S_FALSE; }

void CKwSetupVC5::LoadResStrings() {
  // Runs before the file is tried, so the settings reach the controls even when there is no texts
  // file and the built-in labels stay.
  OnInitDialog();
  CKwResStrings texts;
  if (!texts.Load(textFolder_ + '/' + kTextsFile)) return;
  // The entry number is the index into the array: 0-0 replaces the group title and 0-1 the folder
  // label. A missing entry leaves its label alone.
  for (int number = 0; number < int(std::size(kReplaceableControls)); ++number) {
    if (std::optional<std::string> text = texts.Find(0, number)) {
      Dialog().SetText(kReplaceableControls[number], *text);
    }
  }
}

void CKwSetupVC5::OnEditChange(int controlId) {
  if (controlId == kFontFolderEdit) SetDirty(true);
}
