/*
 * Tests the parser of numbered texts and the property page that edits a reader's font folder. The
 * page tests share one fixture, in which a page takes its dialog texts from a file in a temporary
 * folder and works on a filter that the test can also query and load documents with. A typed
 * folder goes from the dialog through the change handler and Apply into the filter's settings, and
 * the next document loaded by that filter draws with a font found there. Texts therefore have to
 * be written before a page is opened, and Apply has to come before the load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Filters/Vector/KwImport_VC5/KwSetupVC5.h"
#include "Filters/Vector/KwImport_VC5/ResStrings.h"
#include "Filters/Vector/KwImport_VC5/tests/ShxWriter.h"
#include "Filters/Vector/KwImport_VC5/tests/Vc5TestSupport.h"
#include "Filters/Vector/KwImport_VC5/tests/Vc5Writer.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Utf.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeVectorBlock;

TEST(ResStrings, Lines) {
  struct Case {
    const char* line;
    // Where no entry is expected, 0 and 1 are still looked up, so "0-1-2" must not be taken for
    // 0-1 with something after it.
    int section, number;
    const char* text;  // null: no entry
  };
  const Case cases[] = {
      {"0-1 \"Folder:\"", 0, 1, "Folder:"},
      {"  12 - 7 \"padded key\" trailing", 12, 7, "padded key"},
      {"\t3-4 \"\"", 3, 4, ""},
      {"0-1", 0, 1, nullptr},
      {"0-1 \"no end", 0, 1, nullptr},
      {"0-1-2 \"two dashes\"", 0, 1, nullptr},
      {"01 \"no dash\"", 0, 1, nullptr},
      {"a-1 \"letters\"", 0, 1, nullptr},
      {"-1 \"no section\"", 0, 1, nullptr},
      {"+0-1 \"sign\"", 0, 1, nullptr},
      {"0-99999999999 \"too large\"", 0, 1, nullptr},
      {"; 0-1 \"comment\"", 0, 1, nullptr},
  };
  // Each case gets its own object because Parse adds to the entries already held.
  for (const Case& c : cases) {
    CKwResStrings texts;
    texts.Parse(c.line);
    const std::optional<std::string> found = texts.Find(c.section, c.number);
    if (c.text == nullptr) {
      EXPECT_FALSE(found) << c.line;
    } else {
      // An empty text between quotes is still an entry: 3-4 must be found and equal "", which
      // differs from not being found.
      EXPECT_EQ(found, c.text) << c.line;
    }
  }
  // When a number pair comes twice, the first text stays, even across separate Parse calls.
  CKwResStrings twice;
  twice.Parse("0-1 \"first\"");
  twice.Parse("0-1 \"second\"");
  EXPECT_EQ(twice.Find(0, 1), "first");
}

// A page site that counts the status changes it is told of.
class FakePageSite final : public kw::ComObject<FakePageSite, IPropertyPageSite> {
 public:
  // Kept in order of arrival, so a test can check both how many notifications came and which ones.
  std::vector<DWORD> changes;

  HRESULT OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* /*locale*/) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown** /*container*/) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(void* /*message*/) override { return E_NOTIMPL; }
};

class SetupPage : public kw::vc5::testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    folder_ = std::move(kw::TempDir::Create().value());
    filter_ = NewFilter();
    ASSERT_TRUE(filter_);
  }

  void WriteTexts(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // page is opened. Binary mode keeps "\n" and "\r\n" just as the test wrote them.
    std::ofstream(folder_.path() + "/KwImport_VC5.txt", std::ios::binary) << text;
  }

  // A page over the filter, activated.
  ComPtr<CKwSetupVC5> OpenPage() {
    ComPtr<CKwSetupVC5> page = kw::MakeComObject<CKwSetupVC5>(folder_.path());
    IUnknown* objects[] = {filter_.Get()};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->SetPageSite(site_.Get()), S_OK);
    EXPECT_EQ(page->Activate(nullptr, nullptr, TRUE), S_OK);
    return page;
  }

  // Asks the filter itself rather than the page, so it shows only what has reached the settings,
  // not what is merely typed in the dialog.
  std::string FontFolder() {
    ComPtr<IKwSetup> setup = filter_.As<IKwSetup>();
    ComPtr<IUnknown> settings;
    EXPECT_EQ(setup->GetSettings(&settings), S_OK);
    kw::Variant value;
    settings.As<IKwAttributes>()->GetAttribute(kw::Bstr("FontFolder"), nullptr, value.Out());
    EXPECT_EQ(value.vt, VT_BSTR);
    return kw::GetString(value);
  }

  kw::TempDir folder_;
  ComPtr<IKwFilter> filter_;
  // Shared by the pages a test opens through OpenPage, so their notifications gather in one list.
  ComPtr<FakePageSite> site_ = kw::MakeComObject<FakePageSite>();
};

TEST_F(SetupPage, TheFilterHasOneSettingAndNamesItsClass) {
  ComPtr<IKwSetup> setup = filter_.As<IKwSetup>();
  ASSERT_TRUE(setup);
  kw::Bstr clsid;
  EXPECT_EQ(setup->GetFilterCLSID(&clsid), S_OK);
  EXPECT_EQ(clsid.ToUtf8(), "7ab8abef-aaf8-11d2-a31b-00a0c9442c18");
  // The caller may pass null for the result and still gets S_OK.
  EXPECT_EQ(setup->GetFilterCLSID(nullptr), S_OK);
  EXPECT_EQ(FontFolder(), "");
  EXPECT_EQ(setup->PutSettings(nullptr), S_FALSE);  // it has settings
}

TEST_F(SetupPage, TextsFromTheTextsFileReplaceTheDialogTexts) {
  struct Case {
    const char* file;  // null: no file
    const char* group;
    const char* label;
  };
  // Has to outlive the cases, since the last one points into it. The double space belongs to the
  // expected text.
  const std::string label = "Enter name of folder where AutoCAD font files are  located:";
  const std::string longLine(300, 'x');
  // Entry 0-0 is the group title and 0-1 the label. An entry the file lacks leaves the built-in
  // text, so the first case still shows "Settings".
  const Case cases[] = {
      {"; comment\n\n0-1 \"Font folder:\"\n", "Settings", "Font folder:"},
      {"0-0 \"Fonts\"\r\n0-1 \"Folder:\"\r\n", "Fonts", "Folder:"},
      {"0-1\n0-1-2 \"two\"\n0-1 \"first\"\n0-1 \"second\"\n", "Settings", "first"},
      {nullptr, "Settings", label.c_str()},
  };
  for (const Case& c : cases) {
    // Without this the case that has no file would read the text of the case before it. Removing a
    // file that does not exist is no error, which covers the first round.
    std::filesystem::remove(folder_.path() + "/KwImport_VC5.txt");
    if (c.file != nullptr) WriteTexts(c.file);
    const ComPtr<CKwSetupVC5> page = OpenPage();
    EXPECT_EQ(page->Dialog().Text(CKwSetupVC5::kSettingsGroup), c.group);
    EXPECT_EQ(page->Dialog().Text(CKwSetupVC5::kFontFolderLabel), c.label);
  }
  // A line longer than 255 characters ends the reading; the lines before it stay.
  WriteTexts("0-0 \"Kept\"\n" + longLine + "\n0-1 \"Lost\"\n");
  const ComPtr<CKwSetupVC5> page = OpenPage();
  EXPECT_EQ(page->Dialog().Text(CKwSetupVC5::kSettingsGroup), "Kept");
  EXPECT_EQ(page->Dialog().Text(CKwSetupVC5::kFontFolderLabel), label);
}

TEST_F(SetupPage, ATypedFolderIsAppliedAndUsedByTheNextText) {
  const kw::TempDir fonts = std::move(kw::TempDir::Create().value());
  // The font's "A" is a single vector, 0x44: length 4, straight up.
  std::ofstream(fonts.path() + "/ROMANS.SHX", std::ios::binary) << kw::vc5::testing::ShapeFont(10, {{'A', {0x44}}});

  const ComPtr<CKwSetupVC5> page = OpenPage();
  EXPECT_EQ(page->Dialog().Text(CKwSetupVC5::kFontFolderEdit), "");
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  page->Dialog().SetText(CKwSetupVC5::kFontFolderEdit, fonts.path());
  page->OnEditChange(CKwSetupVC5::kFontFolderEdit);
  page->OnEditChange(CKwSetupVC5::kFontFolderEdit);
  // Two edits in a row give one notification, because the page is already dirty at the second.
  EXPECT_EQ(site_->changes, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
  EXPECT_EQ(page->IsPageDirty(), S_OK);

  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(site_->changes, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY, 4}));
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(FontFolder(), fonts.path());

  const kw::testing::OpenedDocument opened =
      Load(kw::vc5::testing::Vc5File(1000).ShxText(10.5, 10.5, 10, 0, 0, 1, "A", "ROMANS").File(), filter_.Get());
  ASSERT_EQ(opened.nodeResult, S_OK);
  const std::vector<std::string>& calls = opened.PageBlock<FakeVectorBlock>()->calls;
  // The vector of length 4 shows up as 989 to 993 at an unchanged x of 10.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "AppendLine 10 989 10 993"), calls.end());
}

TEST_F(SetupPage, PageInformation) {
  const ComPtr<CKwSetupVC5> page = OpenPage();
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(kw::Utf16ToUtf8(info.pszTitle), "VC5");
  EXPECT_EQ(kw::Utf16ToUtf8(info.pszDocString), "VC5 Filter Setup");
  EXPECT_EQ(info.pszHelpFile, nullptr);
  EXPECT_GT(info.size.cx, info.size.cy);
  // The strings returned by GetPageInfo belong to the caller, who frees them with the COM task
  // allocator.
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  // A page given objects without the reader's settings finds no filter and applies nothing.
  const ComPtr<CKwSetupVC5> lost = kw::MakeComObject<CKwSetupVC5>(folder_.path());
  // The site serves here as an object that has no settings. This page is also given no site, so
  // the edit below has nobody to notify.
  IUnknown* objects[] = {site_.Get()};
  lost->SetObjects(1, objects);
  lost->Activate(nullptr, nullptr, TRUE);
  lost->Dialog().SetText(CKwSetupVC5::kFontFolderEdit, "/x");
  lost->OnEditChange(CKwSetupVC5::kFontFolderEdit);
  EXPECT_EQ(lost->Apply(), E_FAIL);
}

}  // namespace
