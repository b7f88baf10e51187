/*
 * Checks how settings travel between a filter and its setup page. On the filter's side a table
 * binds names to member variables, and GetSettings and PutSettings carry them as an attribute set;
 * on the page's side another table binds the same names to dialog controls or page members. The
 * page picks its filter from the objects it was given by class ID, loads the settings once, and
 * writes them back only when it is dirty and its input is valid. Controls and objects must be in
 * place before OnInitDialog or ExchangeSettings is called.
 */
#include <gtest/gtest.h>

#include "Filters/Framework/KwSetupPage.h"
#include "Interfaces/testing/FakeAttributes.h"
#include "Platform/Com/Runtime.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::filter::FilterSettings;
using Setting = kw::filter::FilterSetting;
using kw::filter::PageControls;
using kw::testing::FakeAttributeSet;

// TestPage looks for a filter with this class ID; kOtherClsid marks one that it has to pass over.
constexpr CLSID kPdfFilterClsid = kw::MakeGuid("28F4CDA5-9F20-4294-8ADF-22C44B08A904");
constexpr CLSID kPageClsid = kw::MakeGuid("9D877C31-611C-4A6C-BFDB-B79831B777F7");
constexpr CLSID kOtherClsid = kw::MakeGuid("11111111-2222-3333-4444-555555555555");

HRESULT NewFakeSet(ComPtr<IKwAttributes>& set) {
  // The new object's temporary pointer lives until the end of the statement, by which time set
  // holds a reference of its own.
  set = static_cast<IKwAttributes*>(kw::MakeComObject<FakeAttributeSet>().Get());
  return set ? S_OK : E_OUTOFMEMORY;
}

// A filter with settings, as a filter with a setup page declares them.
class SettingsFilter final
    : public kw::ComObject<SettingsFilter, kw::filter::IKwSetupImpl, kw::filter::SpecifyPropertyPagesImpl> {
 public:
  // clsid is what the filter reports as its own, and page chooses between the two settings tables
  // below.
  explicit SettingsFilter(const CLSID& clsid = kPdfFilterClsid, bool page = false) : clsid_(clsid), page_(page) {}

  LONG enabled = 1, count = 7, mode = 2, level = 1;
  LONG bookmarks = 1, hyperlinks = 1, layers = 1;
  kw::Bstr password, name{"plan"}, note{"short"};

 protected:
  // The entries are tied to the members, not to copies of them: PutSettings changes the filter
  // through this table. Whatever is bound here must live as long as the filter does.
  void BuildSettingsTable(FilterSettings& table) override {
    if (page_) {
      table["Enabled"] = Setting::Number(KW_SETTING_CHECK, enabled);
      table["Count"] = Setting::Number(KW_SETTING_NUMBER, count);
      table["Name"] = Setting::Text(KW_SETTING_TEXT, name);
      table["Mode"] = Setting::Number(KW_SETTING_CHOICE, mode);
      table["Level"] = Setting::Number(KW_SETTING_PAGE_NUMBER, level);
      table["Note"] = Setting::Text(KW_SETTING_PAGE_TEXT, note);
    } else {  // the PDF filter's settings
      table["Password"] = Setting::Text(KW_SETTING_TEXT, password);
      table["Bookmarks"] = Setting::Number(KW_SETTING_PAGE_NUMBER, bookmarks);
      table["Hyperlinks"] = Setting::Number(KW_SETTING_PAGE_NUMBER, hyperlinks);
      table["Layers"] = Setting::Number(KW_SETTING_PAGE_NUMBER, layers);
    }
  }
  const CLSID& FilterClsid() const override { return clsid_; }
  const CLSID& SetupPageClsid() const override { return kPageClsid; }
  HRESULT NewAttributeSet(ComPtr<IKwAttributes>& set) override { return NewFakeSet(set); }

 private:
  CLSID clsid_;
  bool page_;
};

ComPtr<FakeAttributeSet> Set(std::initializer_list<std::pair<const char*, Variant>> values) {
  ComPtr<FakeAttributeSet> set = kw::MakeComObject<FakeAttributeSet>();
  // Attribute type 0 is also what GetSettings gives its attributes.
  for (const auto& [name, value] : values) set->PutAttribute(kw::Bstr(name), value, 0);
  return set;
}

// In calls such as PutSettings(Unknown(Set(...))) the temporary set lives until the whole
// statement is done, so the raw pointer stays valid during the call.
IUnknown* Unknown(FakeAttributeSet* set) { return static_cast<IKwAttributes*>(set); }

TEST(FilterSettings, GetSettingsHandsOutEverySetting) {
  ComPtr<SettingsFilter> filter = kw::MakeComObject<SettingsFilter>();
  ComPtr<IUnknown> settings;
  ASSERT_EQ(filter->GetSettings(&settings), S_OK);
  // NewAttributeSet made this object as a FakeAttributeSet, so the cast gives access to the
  // recorded attributes.
  auto* set = dynamic_cast<FakeAttributeSet*>(settings.Get());
  ASSERT_NE(set, nullptr);
  std::vector<std::string> names;
  for (const auto& [name, attribute] : set->Attributes().Items()) {
    names.push_back(name);
    EXPECT_EQ(attribute.type, 0);
  }
  // The names come in alphabetical order, not in the order in which the table was filled.
  EXPECT_EQ(names, (std::vector<std::string>{"Bookmarks", "Hyperlinks", "Layers", "Password"}));
  EXPECT_EQ(set->Attribute("Password")->value.vt, VT_BSTR);
  // The "?" would show up if the value were not a text, which tells that case from an empty
  // password.
  EXPECT_EQ(kw::GetString(set->Attribute("Password")->value, "?"), "");
  EXPECT_EQ(set->Attribute("Layers")->value.vt, VT_I4);
  EXPECT_EQ(set->Attribute("Layers")->value.lVal, 1);
}

TEST(FilterSettings, PutSettingsTakesWhatItKnows) {
  ComPtr<SettingsFilter> filter = kw::MakeComObject<SettingsFilter>();
  // A null set asks whether there are settings.
  EXPECT_EQ(filter->PutSettings(nullptr), S_FALSE);

  // Fewer attributes than settings.
  EXPECT_EQ(filter->PutSettings(Unknown(Set({{"Layers", Variant(SHORT{0})}}))), S_FALSE);
  // One of four settings was given. S_FALSE reports the gap, but the value is taken, and a SHORT
  // does for a LONG setting.
  EXPECT_EQ(filter->layers, 0);

  // Unknown names and unusable types fail, the rest is still taken.
  EXPECT_EQ(filter->PutSettings(Unknown(Set({{"Password", Variant("secret")},
                                             {"Bookmarks", Variant(LONG{0})},
                                             {"Hyperlinks", Variant("1")},
                                             {"Layers", Variant(LONG{5})},
                                             {"Unknown", Variant(LONG{1})}}))),
            E_FAIL);
  EXPECT_EQ(filter->password.ToUtf8(), "secret");
  EXPECT_EQ(filter->bookmarks, 0);
  // The text "1" is not converted to a number, so the old value stays.
  EXPECT_EQ(filter->hyperlinks, 1);
  // A page number is stored as it is; only check settings are reduced to 0 or 1.
  EXPECT_EQ(filter->layers, 5);

  // Flags take any number as 0 or 1.
  ComPtr<SettingsFilter> page = kw::MakeComObject<SettingsFilter>(kPdfFilterClsid, true);
  // S_FALSE again because this filter has six settings and the set holds one.
  ASSERT_EQ(page->PutSettings(Unknown(Set({{"Enabled", Variant(LONG{0})}}))), S_FALSE);
  EXPECT_EQ(page->enabled, 0);
  // Any number other than zero counts as checked, so -3 is stored as 1.
  ASSERT_EQ(page->PutSettings(Unknown(Set({{"Enabled", Variant(SHORT{-3})}}))), S_FALSE);
  EXPECT_EQ(page->enabled, 1);
}

TEST(FilterSettings, ClassIdAndSetupPage) {
  ComPtr<SettingsFilter> filter = kw::MakeComObject<SettingsFilter>();
  kw::Bstr clsid;
  ASSERT_EQ(filter->GetFilterCLSID(&clsid), S_OK);
  // Lower case and without braces, although the constant is written in capitals.
  EXPECT_EQ(clsid.ToUtf8(), "28f4cda5-9f20-4294-8adf-22c44b08a904");
  // A null pointer is accepted here, while GetPages below answers E_POINTER.
  EXPECT_EQ(filter->GetFilterCLSID(nullptr), S_OK);

  ComPtr<ISpecifyPropertyPages> pages = ComPtr<IKwSetup>(filter.Get()).As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], kPageClsid);
  // The array was allocated for the caller, who has to release it with CoTaskMemFree.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

// Records the status changes that a page reports, in order; the other calls are answered with
// E_NOTIMPL.
class PageSite final : public kw::ComObject<PageSite, IPropertyPageSite> {
 public:
  std::vector<DWORD> statuses;
  HRESULT OnStatusChange(DWORD flags) override {
    statuses.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(void*) override { return E_NOTIMPL; }
};

// Numbered from 1, because 0 in the control table marks a setting without a control.
enum Control { kEnabledBox = 1, kCountBox, kNameBox, kModeBox };

// A page with four settings shown in controls and two, "Level" and "Note", kept in its own
// members.
class TestPage final : public kw::filter::CKwSetupImpl {
 public:
  LONG level = 0;
  std::string note;

 protected:
  void BuildControlTable(PageControls& table) override {
    table["Enabled"] = {KW_SETTING_CHECK, kEnabledBox};
    table["Count"] = {KW_SETTING_NUMBER, kCountBox};
    table["Name"] = {KW_SETTING_TEXT, kNameBox};
    table["Mode"] = {KW_SETTING_CHOICE, kModeBox};
    table["Level"] = {KW_SETTING_PAGE_NUMBER, 0, &level};
    // The 4 is the size of the page's text buffer with its end mark, so "short" arrives as "sho".
    table["Note"] = {KW_SETTING_PAGE_TEXT, 0, nullptr, &note, 4};
  }
  const CLSID& FilterClsid() const override { return kPdfFilterClsid; }
  HRESULT NewAttributeSet(ComPtr<IKwAttributes>& set) override { return NewFakeSet(set); }
};

class SetupPage : public ::testing::Test {
 protected:
  // The dialog gets its controls first, then the page its site and objects, so that a test can go
  // straight on to loading.
  void SetUp() override {
    page_.Dialog().AddCheckBox(kEnabledBox);
    page_.Dialog().AddEditBox(kCountBox);
    page_.Dialog().AddEditBox(kNameBox);
    page_.Dialog().AddComboBox(kModeBox, 3);
    page_.SetPageSite(site_);
    // Another filter's setup comes first among the objects.
    IUnknown* objects[] = {static_cast<IKwSetup*>(other_.Get()), static_cast<IKwSetup*>(filter_.Get())};
    // The page has to compare class IDs to get past the first object. The array itself ends with
    // this method, so the page must not depend on it later.
    page_.SetObjects(objects);
  }

  TestPage page_;
  ComPtr<PageSite> site_ = kw::MakeComObject<PageSite>();
  ComPtr<SettingsFilter> other_ = kw::MakeComObject<SettingsFilter>(kOtherClsid, true);
  ComPtr<SettingsFilter> filter_ = kw::MakeComObject<SettingsFilter>(kPdfFilterClsid, true);
};

TEST_F(SetupPage, LoadsTheFiltersSettingsOnce) {
  // Opening the dialog loads the settings; the checks below see them without a call to
  // ExchangeSettings.
  EXPECT_EQ(page_.OnInitDialog(), 0);
  kw::filter::DialogControls& dialog = page_.Dialog();
  EXPECT_TRUE(dialog.IsChecked(kEnabledBox));
  EXPECT_EQ(dialog.Text(kCountBox), "7");
  EXPECT_EQ(dialog.Text(kNameBox), "plan");
  EXPECT_EQ(dialog.Selection(kModeBox), 2);
  EXPECT_EQ(page_.level, 1);
  EXPECT_EQ(page_.note, "sho");  // cut to the page's buffer

  // A later load succeeds without reading the filter again, so 99 does not appear and text already
  // typed into the controls would not be lost.
  filter_->count = 99;
  EXPECT_TRUE(page_.ExchangeSettings(false));
  EXPECT_EQ(dialog.Text(kCountBox), "7");
  EXPECT_TRUE(other_->count == 7 && other_->name.ToUtf8() == "plan");
}

TEST_F(SetupPage, SavesOnlyWhenDirty) {
  page_.OnInitDialog();
  kw::filter::DialogControls& dialog = page_.Dialog();
  // Changing controls through the dialog object does not make the page dirty by itself.
  dialog.SetCheck(kEnabledBox, false);
  // A blank before the number is allowed.
  dialog.SetText(kCountBox, " -12");
  dialog.SetText(kNameBox, "Grundriss \u00e4");
  dialog.Select(kModeBox, 0);
  page_.level = 4;
  // With nothing marked as changed the save reports success and leaves the filter alone.
  EXPECT_TRUE(page_.ExchangeSettings(true));
  EXPECT_EQ(filter_->count, 7);  // not dirty: nothing saved

  page_.SetDirty(true);
  EXPECT_TRUE(page_.ExchangeSettings(true));
  // A successful save clears the mark, so saving once more would do nothing.
  EXPECT_FALSE(page_.IsDirty());
  EXPECT_EQ(filter_->enabled, 0);
  EXPECT_EQ(filter_->count, -12);
  EXPECT_EQ(filter_->name.ToUtf8(), "Grundriss \u00e4");
  EXPECT_EQ(filter_->mode, 0);
  EXPECT_EQ(filter_->level, 4);
  // The skipped save added no entry of its own: the list covers the whole test.
  EXPECT_EQ(site_->statuses, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY, PROPPAGESTATUS_VALIDATE}));
}

TEST_F(SetupPage, InvalidInputIsShownAndNothingIsSaved) {
  struct Case {
    const char* count;
    int mode;
    const char* message;
  };
  // A letter after the digits, an empty field, a number beyond the 2,147,483,647 that a LONG can
  // hold, and a choice without a selection. The message names the setting by its key in the table.
  const Case cases[] = {
      {"12a", 1, "The 'Count' field contains invalid data!"},
      {"", 1, "The 'Count' field contains invalid data!"},
      {"99999999999", 1, "The 'Count' field contains invalid data!"},
      {"5", -1, "The 'Mode' field contains invalid data!"},
  };
  for (const Case& c : cases) {
    // A new page for each case, so that its list holds this case's message only.
    TestPage page;
    page.Dialog().AddCheckBox(kEnabledBox);
    page.Dialog().AddEditBox(kCountBox, c.count);
    page.Dialog().AddEditBox(kNameBox, "changed");
    page.Dialog().AddComboBox(kModeBox, 3);
    // -1 leaves the combo box without a selection.
    if (c.mode >= 0) page.Dialog().Select(kModeBox, c.mode);
    IUnknown* objects[] = {static_cast<IKwSetup*>(filter_.Get())};
    page.SetObjects(objects);
    page.SetDirty(true);
    EXPECT_FALSE(page.ExchangeSettings(true)) << c.count;
    ASSERT_EQ(page.Dialog().Messages().size(), 1u);
    EXPECT_EQ(page.Dialog().Messages()[0].text, c.message);
    EXPECT_EQ(page.Dialog().Messages()[0].caption, "");
    EXPECT_EQ(page.Dialog().Messages()[0].style, MB_ICONWARNING);
    // Still dirty, so that the user can correct the field and save again.
    EXPECT_TRUE(page.IsDirty());
    // "changed" was valid input, yet it was not saved either: one bad field holds back the whole
    // set.
    EXPECT_EQ(filter_->name.ToUtf8(), "plan");
  }
}

TEST_F(SetupPage, SettingsMissingFromTheSetLeaveTheirControls) {
  // Preset so that a control whose setting is missing can be seen to keep its content.
  page_.Dialog().SetText(kNameBox, "kept");
  page_.Dialog().Select(kModeBox, 1);
  // Called directly with a set of one setting, so the filter's own values play no part.
  EXPECT_TRUE(page_.AttributesToDialog(Set({{"Count", Variant(SHORT{3})}}).Get()));
  EXPECT_EQ(page_.Dialog().Text(kCountBox), "3");
  EXPECT_EQ(page_.Dialog().Text(kNameBox), "kept");
  EXPECT_EQ(page_.Dialog().Selection(kModeBox), 1);
  // A choice the combo box does not have fails.
  EXPECT_FALSE(page_.AttributesToDialog(Set({{"Mode", Variant(LONG{3})}}).Get()));
}

TEST_F(SetupPage, WithoutItsFilterThePageDoesNothing) {
  TestPage page;
  // Only the filter with the other class ID is offered, and its settings must not be used in place
  // of the right one's.
  IUnknown* objects[] = {static_cast<IKwSetup*>(other_.Get())};
  page.SetObjects(objects);
  EXPECT_FALSE(page.FindFilterSetup());
  page.SetDirty(true);
  // Without its filter both directions fail, even though the page is dirty.
  EXPECT_FALSE(page.ExchangeSettings(true));
  EXPECT_FALSE(page.ExchangeSettings(false));
  EXPECT_EQ(other_->count, 7);
}

}  // namespace
