/*
 * Moves a filter's settings between its IKwSetup and a page's in-memory controls, following a
 * name-keyed table that the derived page supplies. A load finds the filter among the page's
 * objects, asks it for its attribute set and shows the table's entries in controls or page
 * variables. A save runs the other way: a new set is filled from the table and reaches the filter
 * only after every entry was taken. The dirty flag decides whether a save does anything, and the
 * loaded flag keeps a later load from overwriting edits.
 */
#include "Filters/Framework/KwSetupPage.h"

#include <charconv>

#include "Platform/Com/Variant.h"

namespace kw::filter {

// ---- DialogControls ----

void DialogControls::AddCheckBox(int id) { controls_[id] = Control{.kind = Kind::kCheckBox}; }

// All kinds share one id space: adding an id again replaces the earlier control with its state,
// even one of another kind.
void DialogControls::AddEditBox(int id, std::string_view text) {
  controls_[id] = Control{.kind = Kind::kEditBox, .text = std::string(text)};
}

void DialogControls::AddComboBox(int id, int items) {
  controls_[id] = Control{.kind = Kind::kComboBox, .items = items};
}

// A control of another kind counts as missing, so callers need just a null test before using the
// fields that belong to their kind.
const DialogControls::Control* DialogControls::Find(int id, Kind kind) const {
  const auto found = controls_.find(id);
  return found != controls_.end() && found->second.kind == kind ? &found->second : nullptr;
}

// std::as_const selects the const overload; without it this call would recurse into itself.
DialogControls::Control* DialogControls::Find(int id, Kind kind) {
  return const_cast<Control*>(std::as_const(*this).Find(id, kind));
}

bool DialogControls::IsChecked(int id) const {
  const Control* control = Find(id, Kind::kCheckBox);
  return control != nullptr && control->checked;
}

bool DialogControls::SetCheck(int id, bool checked) {
  Control* control = Find(id, Kind::kCheckBox);
  if (control == nullptr) return false;
  control->checked = checked;
  return true;
}

std::optional<std::string> DialogControls::Text(int id) const {
  const Control* control = Find(id, Kind::kEditBox);
  if (control == nullptr) return std::nullopt;
  return control->text;
}

bool DialogControls::SetText(int id, std::string_view text) {
  Control* control = Find(id, Kind::kEditBox);
  if (control == nullptr) return false;
  control->text = text;
  return true;
}

std::optional<LONG> DialogControls::Number(int id) const {
  const Control* control = Find(id, Kind::kEditBox);
  if (control == nullptr) return std::nullopt;
  std::string_view text = control->text;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  LONG value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end pointer must reach the end
  // of the text. " 12" gives 12, while "12a", "12 ", "+5" and 2147483648 (one above the LONG
  // range) give nullopt.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool DialogControls::SetNumber(int id, LONG value) { return SetText(id, std::to_string(value)); }

std::optional<int> DialogControls::Selection(int id) const {
  const Control* control = Find(id, Kind::kComboBox);
  if (control == nullptr) return std::nullopt;
  return control->selection;
}

bool DialogControls::Select(int id, int index) {
  Control* control = Find(id, Kind::kComboBox);
  // With 3 items, indexes 0 to 2 are accepted. -1 is refused too, so a selection once made can be
  // changed but not cleared here.
  if (control == nullptr || index < 0 || index >= control->items) return false;
  control->selection = index;
  return true;
}

void DialogControls::ShowMessage(std::string text, std::string caption, UINT style) {
  messages_.push_back({std::move(text), std::move(caption), style});
}

// ---- CKwSetupImpl ----

namespace {

// The first `capacity - 1` bytes of text (room for a terminator), not splitting a UTF-8
// sequence.
std::string CutToBuffer(std::string text, std::size_t capacity) {
  if (capacity == 0) return {};
  if (text.size() < capacity) return text;
  // text[size] is the first byte to be dropped; while it is a continuation byte (10xxxxxx), the
  // cut would split a character and moves back. With capacity 4, "abcd" becomes "abc", but "ab"
  // plus a two-byte character starts at size 3, steps back to 2 and becomes "ab".
  std::size_t size = capacity - 1;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

}  // namespace

const PageControls& CKwSetupImpl::Controls() {
  // Built on first use, because BuildControlTable is pure virtual and cannot be called from this
  // class's constructor.
  if (!built_) {
    BuildControlTable(controls_);
    built_ = true;
  }
  return controls_;
}

void CKwSetupImpl::SetObjects(std::span<IUnknown* const> objects) {
  objects_.assign(objects.begin(), objects.end());
  // The filter found earlier belongs to the old objects; dropping it makes the next
  // ExchangeSettings search the new ones.
  filterSetup_.Reset();
}

LONG CKwSetupImpl::OnInitDialog() {
  ExchangeSettings(false);
  return 0;
}

void CKwSetupImpl::SetDirty(bool dirty) {
  // The site hears of changes only: repeated edits on a dirty page cause one notification.
  if (dirty == dirty_) return;
  dirty_ = dirty;
  if (site_) site_->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_VALIDATE);
}

bool CKwSetupImpl::FindFilterSetup() {
  const std::string wanted = ClsidText(FilterClsid());
  for (const ComPtr<IUnknown>& object : objects_) {
    ComPtr<IKwSetup> setup = object.As<IKwSetup>();
    Bstr clsid;
    // Class ids are compared as text, so the filter must report the same spelling, letter case
    // included, as ClsidText produces.
    if (setup && SUCCEEDED(setup->GetFilterCLSID(&clsid)) && clsid.ToUtf8() == wanted) {
      filterSetup_ = std::move(setup);
      return true;
    }
  }
  return false;
}

bool CKwSetupImpl::ExchangeSettings(bool save) {
  Controls();
  if (!filterSetup_ && !FindFilterSetup()) return false;
  if (save) {
    // An unedited page has nothing to save and counts as success, though only after the filter was
    // found.
    if (!dirty_) return true;
    ComPtr<IKwAttributes> set;
    // Invalid input was shown to the user; it stays on the page, unsaved.
    if (!DialogToAttributes(set)) return false;
    LONG count = 0;
    // An empty set is not sent to the filter, yet the page still becomes clean. When PutSettings
    // fails, the page stays dirty, so the save can be repeated.
    if (SUCCEEDED(set->get_AttributeCount(&count)) && count > 0 &&
        FAILED(filterSetup_->PutSettings(ComPtr<IUnknown>(set.Get())))) {
      return false;
    }
    SetDirty(false);
    return true;
  }
  if (loaded_) return true;
  ComPtr<IUnknown> settings;
  filterSetup_->GetSettings(&settings);
  ComPtr<IKwAttributes> set = settings.As<IKwAttributes>();
  const bool shown = set && AttributesToDialog(set.Get());
  SetDirty(false);
  loaded_ = true;
  return shown;
}

bool CKwSetupImpl::PutControl(IKwAttributes* set, const std::string& name, const PageControl& control) {
  Variant value;
  switch (control.type) {
    // A missing check box reads as unchecked and is stored as false; a missing number box, by
    // contrast, ends in the warning below.
    case KW_SETTING_CHECK: value = Variant(dialog_.IsChecked(control.controlId)); break;
    case KW_SETTING_NUMBER: {
      const std::optional<LONG> number = dialog_.Number(control.controlId);
      if (!number) {
        dialog_.ShowMessage("The '" + name + "' field contains invalid data!", "", MB_ICONWARNING);
        return false;
      }
      value = Variant(*number);
      break;
    }
    case KW_SETTING_TEXT:
    case KW_SETTING_TEXT_EDIT: {
      Bstr text;
      // The result is ignored on purpose of the flow: an empty or missing edit box leaves text
      // reset, and that empty text is stored, so a user can blank a setting.
      ReadControlText(control.controlId, text);
      value = Variant(text.View());
      break;
    }
    case KW_SETTING_CHOICE: {
      const std::optional<int> selection = dialog_.Selection(control.controlId);
      // No combo box at all is a failure without a message; a combo box with nothing selected (-1)
      // is the user's to correct and gets the warning.
      if (!selection) return false;
      if (*selection < 0) {
        dialog_.ShowMessage("The '" + name + "' field contains invalid data!", "", MB_ICONWARNING);
        return false;
      }
      value = Variant(LONG{*selection});
      break;
    }
    case KW_SETTING_PAGE_FLAG:
    case KW_SETTING_PAGE_NUMBER:
      if (control.value == nullptr) return false;
      value = Variant(*control.value);
      break;
    case KW_SETTING_PAGE_TEXT:
      if (control.text == nullptr) return false;
      value = Variant(std::string_view(*control.text));
      break;
    default: return false;
  }
  const Bstr bstrName(name);
  return SUCCEEDED(set->PutAttribute(bstrName, value, 0));
}

bool CKwSetupImpl::DialogToAttributes(ComPtr<IKwAttributes>& set) {
  if (FAILED(NewAttributeSet(set)) || !set) return false;
  // Stops at the first entry that fails, so one pass shows at most one warning, for the first bad
  // field in name order.
  for (const auto& [name, control] : Controls()) {
    if (!PutControl(set.Get(), name, control)) return false;
  }
  return true;
}

// A setting missing from the set counts as shown. False is kept for a table entry that cannot
// work, such as a null page pointer, and for a choice without a matching item.
bool CKwSetupImpl::ShowSetting(IKwAttributes* set, const std::string& name, const PageControl& control) {
  LONG number = 0;
  Bstr text;
  switch (control.type) {
    case KW_SETTING_CHECK:
      if (CSetupSupport::GetAttributeBool(set, name, number)) {
        dialog_.SetCheck(control.controlId, number != 0);
      }
      return true;
    case KW_SETTING_NUMBER:
      if (CSetupSupport::GetAttributeInt(set, name, number)) {
        dialog_.SetNumber(control.controlId, number);
      }
      return true;
    case KW_SETTING_TEXT:
    case KW_SETTING_TEXT_EDIT:
      if (CSetupSupport::GetAttributeString(set, name, text)) {
        dialog_.SetText(control.controlId, text.ToUtf8());
      }
      return true;
    case KW_SETTING_CHOICE:
      // A choice the set lacks keeps the current selection.
      if (!dialog_.Selection(control.controlId)) return false;
      // A stored index beyond the items fails, for example 3 in a box of 3 items.
      return !CSetupSupport::GetAttributeInt(set, name, number) || dialog_.Select(control.controlId, number);
    case KW_SETTING_PAGE_FLAG:
      if (control.value == nullptr) return false;
      if (CSetupSupport::GetAttributeBool(set, name, number)) *control.value = number;
      return true;
    case KW_SETTING_PAGE_NUMBER:
      if (control.value == nullptr) return false;
      if (CSetupSupport::GetAttributeInt(set, name, number)) *control.value = number;
      return true;
    case KW_SETTING_PAGE_TEXT:
      if (control.text == nullptr) return false;
      if (CSetupSupport::GetAttributeString(set, name, text)) {
        *control.text = CutToBuffer(text.ToUtf8(), control.textCapacity);
      }
      return true;
    default: return false;
  }
}

bool CKwSetupImpl::AttributesToDialog(IKwAttributes* set) {
  if (set == nullptr) return false;
  // Entries are applied one by one, so after a failure the earlier controls already show their new
  // values.
  for (const auto& [name, control] : Controls()) {
    if (!ShowSetting(set, name, control)) return false;
  }
  return true;
}

bool CKwSetupImpl::ReadControlText(int controlId, Bstr& text) {
  text.Reset();
  const std::optional<std::string> read = dialog_.Text(controlId);
  if (!read || read->empty()) return false;
  text = Bstr(*read);
  return true;
}

}  // namespace kw::filter
