// The PDF import filter as the engine meets it: header check, registration, settings, the
// document's and the pages' attributes, passwords, downloaded files, pages outside the document
// and damaged files.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "Filters/Document/KwImport_PDF/KwImportPDF.h"
#include "Filters/Document/KwImport_PDF/bench/PageBitmap.h"
#include "Filters/Document/KwImport_PDF/tests/PdfFilterTesting.h"
#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Platform/Com/Runtime.h"

namespace kw::pdffilter::testing {
namespace {

using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;

// Engine units per PDF point: the engine counts 600 units to the inch and PDF 72 points. One inch,
// 72 points, becomes 600 units, and a Letter page's 612 points become 5100. The quotient has no
// exact binary value, so results multiplied by it are compared with a tolerance.
constexpr double k = 600.0 / 72.0;

// The span borrows the string's storage. A temporary may be passed, as the tests here do, because
// it lives until the end of the full expression, but the span must not be kept beyond that.
std::span<const BYTE> Bytes(const std::string& text) {
  return {reinterpret_cast<const BYTE*>(text.data()), text.size()};
}

TEST(PdfHeader, VersionComesFromTheFirstBytes) {
  // The filler lifts the heads over the least length the check accepts, so that a refusal in the
  // table comes from the text itself. The two cases padded with spaces probe that limit: 8 + 22 =
  // 30 bytes are refused, 8 + 23 = 31 are accepted.
  const std::string body(40, 'x');
  const struct {
    std::string head;
    // No value means the head must be refused. The refused heads show that a digit, a dot and a
    // digit have to follow the dash: neither "x.4" nor "14" passes.
    std::optional<std::string> version;
  } cases[] = {
      {"%PDF-1.7\n" + body, "1.7"},
      {"\r\n\r\n\xEF\xBB\xBF%PDF-1.4\n" + body, "1.4"},  // blank lines and a byte order mark
      {std::string("\0\0%PDF-1.5\n", 11) + body, "1.5"},
      {" \t %PDF-2.0" + body, "2.0"},
      {"%PDF-1.4" + std::string(22, ' '), std::nullopt},  // exactly 30 bytes
      {"%PDF-1.4" + std::string(23, ' '), "1.4"},
      {"%!PS-Adobe-3.0\n" + body, std::nullopt},
      {"%PDF-x.4\n" + body, std::nullopt},
      {"%PDF-14\n" + body, std::nullopt},
      {body + "no percent sign at all", std::nullopt},
      {body + "%", std::nullopt},  // the last byte is not looked at
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The version is compared for accepted heads alone; what a refusal leaves in the string is not
    // laid down here.
    std::string version = "?";
    EXPECT_EQ(IsPdfSignature(Bytes(c.head), version), c.version.has_value()) << c.head;
    if (c.version) {
      EXPECT_EQ(version, *c.version);
    }
  }
  // Only the first 255 bytes count.
  std::string version;
  // Blank lines before the header are skipped, as the table shows, so it is the distance that
  // refuses this one: the 260 line feeds put the percent sign at offset 260, past the part that is
  // searched.
  EXPECT_FALSE(IsPdfSignature(Bytes(std::string(260, '\n') + "%PDF-1.6\n"), version));
}

using PdfFilterModule = kw::testing::TempRegistry;

TEST_F(PdfFilterModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_PDF_MODULE, "KwImport_PDF.KwImportPDF");
}

// The filter driven directly, on engine nodes, as the engine drives it.
class PdfFilter : public PdfEngineTest {
 protected:
  void SetUp() override {
    PdfEngineTest::SetUp();
    filter_ = Create<IKwFilter>("KwImport_PDF.KwImportPDF");
    document_ = Create<IKwDocument>("NelEngine.KwDocument");
    sink_ = MakeComObject<FakeEventSink>();
    kw::testing::AdviseEvents(filter_.Get(), sink_.Get());
  }
  // GoogleTest destroys the fixture's members after TearDown has run. The filter and the document
  // are therefore released by hand, so that these references are gone before the base class takes
  // its environment down.
  void TearDown() override {
    filter_ = nullptr;
    document_ = nullptr;
    PdfEngineTest::TearDown();
  }

  // Goes straight to the filter instead of through the engine's Open, so a test sees the filter's
  // own result code and decides itself when pages load.
  HRESULT OpenFile(const std::string& path) {
    return filter_->OpenDocument(FakeDataObject::FromFile(path), document_, nullptr);
  }
  // The returned node is dropped on purpose. Tests look the node up again below Contents, which
  // also proves that the filter hung it into the document's tree.
  HRESULT Load(const Variant& spec, BOOL load = TRUE) {
    ComPtr<IDispatch> node;
    return filter_->GetNode(spec, load, &node);
  }
  // Null until a file has been accepted; the tests of refused input use that to show that the
  // document was left untouched.
  ComPtr<IDispatch> Contents() { return Child(document_.Get(), Variant("Contents")); }

  ComPtr<IKwFilter> filter_;
  ComPtr<IKwDocument> document_;
  ComPtr<FakeEventSink> sink_;
};

TEST_F(PdfFilter, DocumentAttributesAndTheFirstPage) {
  ASSERT_EQ(OpenFile(Write("nav.pdf", NavigationPdf())), S_OK);
  // The fallback passed to the getter differs from the expected value, so a missing attribute
  // fails the check instead of passing by accident. The other attribute checks follow the same
  // pattern.
  EXPECT_EQ(GetI4(Attribute(document_.Get(), "DocType"), -1), 0);
  EXPECT_EQ(AttributeClass(document_.Get(), "DocType"), 2);
  EXPECT_EQ(GetString(Attribute(document_.Get(), "Format")), "Adobe PDF 1.7");
  EXPECT_EQ(AttributeClass(document_.Get(), "Format"), 0);
  // Opening checks and attaches the file but does not publish its page count; -1 stands for
  // unknown until a node is loaded.
  EXPECT_EQ(GetI4(Attribute(Contents().Get(), "TotalNodes"), 0), -1);

  // An empty spec asks for the default node, which turns out below to be page 1.
  ASSERT_EQ(Load(Variant()), S_OK);
  EXPECT_EQ(GetI4(Attribute(Contents().Get(), "TotalNodes"), 0), 3);
  EXPECT_EQ(AttributeClass(Contents().Get(), "TotalNodes"), 0);

  // Bookmarks: flat, the one without a title left out; destinations in points times 600/72.
  ComPtr<IKwTOC> toc = AttributeAs<IKwTOC>(document_.Get(), "TOC");
  ASSERT_TRUE(toc);
  LONG count = 0;
  toc->EntryCount(&count);
  ASSERT_EQ(count, 2);
  struct Entry {
    const char* title;
    LONG page;
    RECTD area;
  };
  // Pages count from 0 here. A destination that names a point leaves right and bottom at 0: 72 and
  // 720 points become 600 and 6000 units. The second is a rectangle whose top, 150, is greater
  // than its bottom, 100, because bookmark areas keep PDF's upward y axis, unlike the link areas
  // further down.
  const Entry entries[] = {{"Chapter 1", 0, {72 * k, 720 * k, 0, 0}},
                           {"Section 1.1", 1, {100 * k, 150 * k, 200 * k, 100 * k}}};
  for (LONG i = 0; i < count; ++i) {
    // The start values are ones that no expected entry holds, so an output the call forgets to
    // write shows up as a mismatch.
    LONG parent = -2, page = -2, kind = -2;
    Bstr title;
    RECTD area{};
    ASSERT_EQ(toc->GetEntry(i, &parent, &title, &page, &kind, &area.left, &area.top, &area.right, &area.bottom), S_OK);
    EXPECT_EQ(parent, 0);
    EXPECT_EQ(title.ToUtf8(), entries[i].title);
    EXPECT_EQ(page, entries[i].page);
    EXPECT_EQ(kind, 6);
    EXPECT_NEAR(area.left, entries[i].area.left, 1e-6);
    EXPECT_NEAR(area.top, entries[i].area.top, 1e-6);
    EXPECT_NEAR(area.right, entries[i].area.right, 1e-6);
    EXPECT_NEAR(area.bottom, entries[i].area.bottom, 1e-6);
  }
  EXPECT_EQ(AttributeClass(document_.Get(), "TOC"), 2);

  // Links of page 1, areas in engine units of the page (y down).
  ComPtr<IKwHyperLink> links = AttributeAs<IKwHyperLink>(document_.Get(), "HyperLink");
  ASSERT_TRUE(links);
  links->LinkCount(&count);
  struct Link {
    KW_LINK_KIND kind;
    const char* target;
    LONG destPage;
    double top;  // of the area; every area is 100 points wide from x = 72
  };
  // The target page counts from 1, whereas the page a link lies on, checked in the loop, counts
  // from 0. The zeros given for URL and file links are fillers and are not compared.
  const Link expected[] = {{KW_LINK_URL, "https://example.invalid/sheet?id=7", 0, 72},
                           {KW_LINK_PAGE, "", 2, 122},
                           {KW_LINK_PAGE, "", 2, 172},
                           {KW_LINK_URL, "plans/sheet2.pdf", 0, 222},
                           {KW_LINK_FILE, "Check this", 0, 72}};
  // Page 1 is the one page loaded so far, so the list holds its five links. Links join the list as
  // pages load: with the three pages loaded, this document has seven. Stopping on a wrong count
  // also keeps the loop inside the array.
  ASSERT_EQ(count, 5);
  for (LONG i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    KW_LINK_KIND kind;
    Bstr target;
    LONG destPage = -1, page = -1;
    RECTD area{};
    ASSERT_EQ(links->GetLink(i, &kind, &target, &destPage, &page, &area.left, &area.top, &area.right, &area.bottom),
              S_OK);
    EXPECT_EQ(kind, expected[i].kind);
    EXPECT_EQ(target.ToUtf8(), expected[i].target);
    if (kind == KW_LINK_PAGE) {
      EXPECT_EQ(destPage, expected[i].destPage);
    }
    EXPECT_EQ(page, 0);
    // Tops are distances from the page's upper edge: 72 points give 600 units, and the height of
    // 20 points gives about 166.67.
    EXPECT_NEAR(area.top, expected[i].top * k, 1e-6);
    EXPECT_NEAR(area.bottom - area.top, 20 * k, 1e-6);
    if (kind != KW_LINK_FILE) {
      EXPECT_NEAR(area.left, 72 * k, 1e-6);
    }
  }

  ComPtr<IKwAttributes> summary = AttributeAs<IKwAttributes>(document_.Get(), "SummaryInformation");
  ASSERT_TRUE(summary);
  LONG entriesCount = 0;
  summary->get_AttributeCount(&entriesCount);
  EXPECT_EQ(entriesCount, 2);
  EXPECT_EQ(GetString(Attribute(summary.Get(), "Author")), "Ann Example");
  EXPECT_EQ(GetString(Attribute(summary.Get(), "Title")), "Navigation");
  ComPtr<IKwAttributes> custom = AttributeAs<IKwAttributes>(document_.Get(), "CustomProperties");
  ASSERT_TRUE(custom);
  custom->get_AttributeCount(&entriesCount);
  EXPECT_EQ(entriesCount, 1);
  EXPECT_EQ(GetString(Attribute(custom.Get(), "Project")), "Serravo");
  EXPECT_EQ(GetI4(Attribute(document_.Get(), "DigitallySigned"), 0), 1);

  // The page node and its block.
  ComPtr<IDispatch> page = Child(Contents().Get(), Variant(LONG{1}));
  ASSERT_TRUE(page);
  EXPECT_EQ(GetI4(Attribute(page.Get(), "NodeID"), 0), 1);
  EXPECT_EQ(GetR8(Attribute(page.Get(), "LpiX"), 0), 600.0);
  // Letter, 612 x 792 points: whole units, exactly.
  EXPECT_EQ(GetR8(Attribute(page.Get(), "CropMaxX"), 0), 5100.0);
  // 612 * 600 / 72 = 5100 and 792 * 600 / 72 = 6600. The comparison is exact, so rounding from a
  // factor such as k must not reach these values.
  EXPECT_EQ(GetR8(Attribute(page.Get(), "MediaMaxY"), 0), 6600.0);
  EXPECT_TRUE(GetBool(Attribute(page.Get(), "Loaded"), false));
  EXPECT_EQ(AttributeClass(page.Get(), "Loaded"), 2);
  // Set because the page was asked for with an empty spec; pages requested by number do not carry
  // it as a boolean, which the next test checks.
  EXPECT_TRUE(GetBool(Attribute(page.Get(), "Default"), false));
  EXPECT_EQ(AttributeClass(page.Get(), "NeedBitmapPrinting"), 0);
  ComPtr<IKwLayers> layers = AttributeAs<IKwLayers>(page.Get(), "Layers");
  ASSERT_TRUE(layers);
  layers->LayerCount(&count);
  ASSERT_EQ(count, 2);
  for (LONG i = 0; i < 2; ++i) {
    Bstr name;
    LONG color = -1;
    VARIANT_BOOL visible, frozen, locked, printable;
    // The flags are uninitialised before this call, so the assertion has to stop the test before
    // they are read. Frozen, locked and printable are fetched because the call wants somewhere to
    // put them, and are not compared.
    ASSERT_EQ(layers->GetLayerData(i, &name, &color, &visible, &frozen, &locked, &printable), S_OK);
    EXPECT_EQ(name.ToUtf8(), i == 0 ? "Visible" : "Hidden");
    EXPECT_EQ(visible, i == 0 ? VARIANT_TRUE : VARIANT_FALSE);
  }

  ComPtr<IDispatch> block = Child(page.Get(), Variant(""));
  ASSERT_TRUE(ComPtr<IDispatch>(block).As<IKwVectorBlockD>());
  EXPECT_EQ(Attribute(block.Get(), "DynaPDF").vt, VT_I8);
  EXPECT_NE(GetI8(Attribute(block.Get(), "DynaPDF"), 0), 0);
  EXPECT_EQ(GetI4(Attribute(block.Get(), "DynaPage"), 0), 1);
  EXPECT_EQ(GetI4(Attribute(block.Get(), "DynaPageRot"), -1), 0);
  // The Dyna sizes are in points, while the crop and media limits are in engine units: the same
  // page is 612 wide here and 5100 there.
  EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaPageWidth"), 0), 612.0);
  EXPECT_TRUE(GetBool(Attribute(block.Get(), "NoAddLineFeed"), false));
  EXPECT_EQ(GetR8(Attribute(block.Get(), "CropMaxY"), 0), 6600.0);
  EXPECT_EQ(AttributeClass(block.Get(), "DynaPDF"), 2);
}

TEST_F(PdfFilter, TurnedCroppedAndScaledPages) {
  ASSERT_EQ(OpenFile(Write("nav.pdf", NavigationPdf())), S_OK);
  // Pages are asked for once with a LONG and once with a SHORT; both types count as page numbers.
  ASSERT_EQ(Load(Variant(LONG{2})), S_OK);
  ASSERT_EQ(Load(Variant(SHORT{3})), S_OK);
  struct Expected {
    LONG page;
    LONG rotation;
    // Width and height are those before turning, in points already multiplied by the user unit;
    // the turned pair is what the engine lays out. Page 3 gives 300 * 2 by 200 * 2 = 600 x 400.
    // Page 2's 500 x 300 swaps to 300 x 500 at 90 degrees, which makes its crop limits 2500 and
    // about 4166.67 units.
    double userUnit, width, height, turnedWidth, turnedHeight;
  };
  // Page 2: the crop box (500 x 300) turned by -90; page 3: 300 x 200 at user unit 2.
  const Expected pages[] = {{2, 90, 1, 500, 300, 300, 500}, {3, 0, 2, 600, 400, 600, 400}};
  for (const Expected& e : pages) {
    SCOPED_TRACE(e.page);
    ComPtr<IDispatch> page = Child(Contents().Get(), Variant(e.page));
    ComPtr<IDispatch> block = Child(page.Get(), Variant(""));
    ASSERT_TRUE(block);
    EXPECT_EQ(GetI4(Attribute(block.Get(), "DynaPageRot"), -1), e.rotation);
    EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaUserScale"), 0), e.userUnit);
    EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaPageWidth"), 0), e.width);
    EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaPageHeight"), 0), e.height);
    EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaPageKwWidth"), 0), e.turnedWidth);
    EXPECT_EQ(GetR8(Attribute(block.Get(), "DynaPageKwHeight"), 0), e.turnedHeight);
    EXPECT_NEAR(GetR8(Attribute(page.Get(), "CropMaxX"), 0), e.turnedWidth * k, 1e-9);
    EXPECT_NEAR(GetR8(Attribute(page.Get(), "CropMaxY"), 0), e.turnedHeight * k, 1e-9);
    EXPECT_FALSE(Attribute(page.Get(), "Default").vt == VT_BOOL);
  }
}

TEST_F(PdfFilter, SettingsTableAndSetupPage) {
  ComPtr<IKwSetup> setup = filter_.As<IKwSetup>();
  ASSERT_TRUE(setup);
  ComPtr<IUnknown> settings;
  ASSERT_EQ(setup->GetSettings(&settings), S_OK);
  const Variant password = Attribute(settings.Get(), "Password");
  EXPECT_EQ(password.vt, VT_BSTR);
  EXPECT_EQ(GetString(password, "?"), "");
  for (const char* name : {"Bookmarks", "Hyperlinks", "Layers"}) {
    EXPECT_EQ(Attribute(settings.Get(), name).vt, VT_I4) << name;
    EXPECT_EQ(GetI4(Attribute(settings.Get(), name), 0), 1) << name;
  }
  EXPECT_EQ(setup->PutSettings(nullptr), S_FALSE);  // it has settings
  Bstr clsid;
  ASSERT_EQ(setup->GetFilterCLSID(&clsid), S_OK);
  EXPECT_EQ(clsid.ToUtf8(), "28f4cda5-9f20-4294-8adf-22c44b08a904");

  ComPtr<ISpecifyPropertyPages> pages = filter_.As<ISpecifyPropertyPages>();
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  // Checked before the array is touched, since the next line reads its first element.
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_KwSetupDynaPDF);
  // By the COM contract of GetPages the array is allocated with the task allocator and belongs to
  // the caller.
  CoTaskMemFree(list.pElems);
}

// What a page number outside the document does, and what GetNode without loading leaves.
TEST_F(PdfFilter, PagesOutsideTheDocumentGetNoNode) {
  ASSERT_EQ(OpenFile(Write("nav.pdf", NavigationPdf())), S_OK);
  // Page numbers start at 1, so zero is refused just like a negative number.
  EXPECT_EQ(Load(Variant(LONG{0})), E_FAIL);
  EXPECT_EQ(Load(Variant(SHORT{-2})), E_FAIL);
  EXPECT_EQ(Load(Variant(2.0)), E_FAIL);  // not a node spec
  // The document has three pages, and leaving out the loading does not make the fourth acceptable.
  EXPECT_EQ(Load(Variant(LONG{4}), FALSE), E_FAIL);
  // A refused request must not leave a half-made child behind.
  EXPECT_EQ(ChildCount(Contents().Get()), 0);

  // Without loading, the document is not read: a bare node.
  ASSERT_EQ(Load(Variant(LONG{2}), FALSE), S_OK);
  ComPtr<IDispatch> bare = Child(Contents().Get(), Variant(LONG{2}));
  ASSERT_TRUE(bare);
  // An unloaded node exists in the tree but has none of the page's attributes yet, and the page
  // count stays unpublished as well.
  EXPECT_EQ(Attribute(bare.Get(), "NodeID").vt, VT_EMPTY);
  EXPECT_EQ(GetI4(Attribute(Contents().Get(), "TotalNodes"), 0), -1);

  EXPECT_EQ(Load(Variant(LONG{4})), E_FAIL);
  EXPECT_EQ(Load(Variant(LONG{4}), FALSE), E_FAIL);
  EXPECT_EQ(ChildCount(Contents().Get()), 1);  // page 2's
  ASSERT_EQ(Load(Variant(LONG{2})), S_OK);
  // Read through the pointer fetched before loading: a later load fills the node that is already
  // there instead of replacing it. The unchanged child count confirms that, and callers may keep
  // hold of a bare node.
  EXPECT_EQ(GetI4(Attribute(bare.Get(), "NodeID"), 0), 2);
  EXPECT_EQ(ChildCount(Contents().Get()), 1);
}

TEST_F(PdfFilter, SettingsTurnBookmarksLinksAndLayersOff) {
  // The engine hands load settings 161 to 163 to the filter's settings.
  SetLoadSetting(161, Variant(LONG{0}));
  SetLoadSetting(162, Variant(LONG{0}));
  SetLoadSetting(163, Variant(LONG{0}));
  // The settings are in place before the document is opened, since opening already loads the
  // default node.
  ComPtr<IKwDoc> doc = Open(Write("nav.pdf", NavigationPdf()));
  ASSERT_EQ(doc->SelectPage(0), S_OK);
  ComPtr<IDispatch> page = CurrentPage(doc);
  ComPtr<IDispatch> root = DocumentOf(page);
  // What is switched off shows in two ways: bookmarks and layers leave no attribute at all, while
  // links leave an object with no entries. Callers must cope with both forms.
  EXPECT_EQ(Attribute(root.Get(), "TOC").vt, VT_EMPTY);
  ComPtr<IKwHyperLink> links = AttributeAs<IKwHyperLink>(root.Get(), "HyperLink");
  ASSERT_TRUE(links);  // the list is there, empty
  LONG count = -1;
  links->LinkCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Attribute(page.Get(), "Layers").vt, VT_EMPTY);
}

TEST_F(PdfFilter, MoreThan2000LayersGiveNoLayerList) {
  // One count far below the limit and one just above it. Both rounds write the same file name; the
  // document is declared inside the loop so that the first one is released before its file is
  // replaced.
  for (const int groups : {3, 2001}) {
    SCOPED_TRACE(groups);
    ComPtr<IKwDoc> doc = Open(Write("layers.pdf", ManyLayersPdf(groups)));
    ASSERT_EQ(doc->SelectPage(0), S_OK);
    ComPtr<IKwLayers> layers = AttributeAs<IKwLayers>(CurrentPage(doc).Get(), "Layers");
    if (groups > 2000) {
      EXPECT_FALSE(layers);
    } else {
      ASSERT_TRUE(layers);
      LONG count = 0;
      layers->LayerCount(&count);
      EXPECT_EQ(count, groups);
    }
  }
}

// The files the process has open below `folder`.
std::vector<std::string> OpenFilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    // Descriptors may close between listing and reading, so an entry that cannot be resolved is
    // passed over instead of failing the test.
    if (!ec && target.string().rfind(folder.string(), 0) == 0) found.push_back(target.string());
  }
  return found;
}

// Directory order is unspecified, so callers compare either no entry or a single one.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST_F(PdfFilter, PasswordFromTheSettingOrTheEvent) {
  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string locked = EncryptWithQpdf(Write("nav.pdf", NavigationPdf()));
  ASSERT_FALSE(locked.empty());

  // OpenDocument accepts the file; the first loading GetNode asks the event once.
  sink_->reply = "wrong";
  ASSERT_EQ(OpenFile(locked), S_OK);
  EXPECT_EQ(Load(Variant()), E_FAIL);
  // Asked once and then given up: a refused answer does not make the filter ask again within the
  // same load.
  EXPECT_EQ(sink_->textCalls, 1);
  sink_->reply = "user";
  // The failed attempt leaves the filter usable; the same open document loads as soon as the event
  // gives an accepted password.
  EXPECT_EQ(Load(Variant()), S_OK);
  EXPECT_EQ(sink_->textCalls, 2);
  EXPECT_EQ(GetI4(Attribute(Contents().Get(), "TotalNodes"), 0), 3);

  // The Password setting is tried first; the event is not needed then.
  filter_ = Create<IKwFilter>("KwImport_PDF.KwImportPDF");
  document_ = Create<IKwDocument>("NelEngine.KwDocument");
  ComPtr<IKwAttributes> settings;
  ASSERT_EQ(kw::filter::CreateAttributeSet(settings), S_OK);
  settings->PutAttribute(Bstr("Password"), Variant("owner"), 0);
  // S_FALSE is the normal answer here, not a failure; the load below proves that the password
  // arrived.
  EXPECT_EQ(filter_.As<IKwSetup>()->PutSettings(settings.Get()), S_FALSE);
  kw::testing::AdviseEvents(filter_.Get(), sink_.Get());
  ASSERT_EQ(OpenFile(locked), S_OK);
  EXPECT_EQ(Load(Variant()), S_OK);
  // Still 2: the setting opened the file without the event. Either of the two passwords, owner or
  // user, is accepted.
  EXPECT_EQ(sink_->textCalls, 2);
}

// The engine loads the default node when it opens a document, so a PDF's page count is known
// before any page is selected; a locked one's stays unknown unless the password setting opens it.
TEST_F(PdfFilter, TheEngineKnowsThePageCountOnceItHasOpenedTheDocument) {
  LONG count = -1;
  ComPtr<IKwDoc> doc = Open(Write("nav.pdf", NavigationPdf()));
  ASSERT_EQ(doc->GetPageCount(&count), S_OK);
  EXPECT_EQ(count, 3);

  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string locked = EncryptWithQpdf(Path("nav.pdf"));
  ASSERT_FALSE(locked.empty());
  ComPtr<IKwDoc> closed = Open(locked);
  closed->GetPageCount(&count);
  // The variable still holds 3 from the unlocked file, so -1 shows that the call wrote "unknown"
  // and did not just leave its output alone.
  EXPECT_EQ(count, -1);
  // Setting 160 carries the password. The file is opened anew afterwards, because the default node
  // is loaded during opening.
  SetLoadSetting(160, Variant("user"));
  ComPtr<IKwDoc> opened = Open(locked);
  opened->GetPageCount(&count);
  EXPECT_EQ(count, 3);
}

TEST_F(PdfFilter, DownloadedPdfIsReadFromACompleteCopy) {
  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::string locked = EncryptWithQpdf(Write("nav.pdf", NavigationPdf()));
  ASSERT_FALSE(locked.empty());
  const std::string bytes = kw::pdftest::ReadFile(locked);
  ComPtr<IStream> stream;
  ASSERT_EQ(kw::CreateMemoryStream(Bytes(bytes), &stream), S_OK);
  // The address makes the source count as a download, and its upper-case scheme checks that letter
  // case does not matter for that.
  auto data = MakeComObject<FakeDataObject>(stream, "HTTPS://files.example.invalid/locked.pdf");

  ASSERT_EQ(filter_->OpenDocument(data, document_, nullptr), S_OK);
  // The copy is already there when OpenDocument returns, before a page is asked for.
  const std::vector<std::string> copies = FilesIn(temp_);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("pdf", 0), 0u);
  EXPECT_EQ(kw::pdftest::ReadFile(temp_ / copies[0]), bytes);

  // A refused password leaves no instance (and no open file) behind; a later load tries again.
  sink_->reply = "nope";
  EXPECT_EQ(Load(Variant()), E_FAIL);
  // Nothing below the temporary folder may stay open after the refusal, yet the copy itself must
  // remain, since the next load reads it again.
  EXPECT_EQ(OpenFilesBelow(temp_), std::vector<std::string>{});
  sink_->reply = "user";
  EXPECT_EQ(Load(Variant()), S_OK);
  EXPECT_EQ(OpenFilesBelow(temp_).size(), 1u);

  // The copy lives as long as the filter.
  document_ = nullptr;
  filter_ = nullptr;
  EXPECT_EQ(FilesIn(temp_), std::vector<std::string>{});
}

// A stream that fails after its first `good` bytes.
class BrokenStream final : public ComObject<BrokenStream, IStream> {
 public:
  BrokenStream(std::string bytes, std::size_t good) : bytes_(std::move(bytes)), good_(good) {}
  // Reads up to the limit succeed, possibly short, and the one after that fails. With 10 good
  // bytes and the position at 8, a request for 4 delivers 2 with S_OK and the next returns the
  // read fault. A caller that stops at the first short read would miss the failure.
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (position_ >= good_) return STG_E_READFAULT;
    const std::size_t n = std::min<std::size_t>(size, good_ - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = ULONG(n);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // Absolute positions are all that is supported. Moving back to the start makes the good bytes
  // readable again, while a position at or past the limit leads to the fault.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin != STREAM_SEEK_SET) return E_NOTIMPL;
    position_ = std::size_t(move.QuadPart);
    if (position != nullptr) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    *stat = {};
    // Reports the full size, not the readable part, so a reader can tell that bytes are missing.
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string bytes_;
  // Must not exceed the length of the bytes, because Read checks its copy against this limit
  // alone.
  std::size_t good_;
  std::size_t position_ = 0;
};

TEST_F(PdfFilter, DownloadThatCannotBeReadWholeFails) {
  const std::string bytes = NavigationPdf();
  auto stream = MakeComObject<BrokenStream>(bytes, bytes.size() / 2);
  auto data = MakeComObject<FakeDataObject>(ComPtr<IStream>(stream.Get()), "http://host/nav.pdf");
  // The failure has to come from opening itself, not from a later page load, and it must take the
  // partial copy and the document's nodes with it.
  EXPECT_EQ(filter_->OpenDocument(data, document_, nullptr), E_FAIL);
  EXPECT_EQ(FilesIn(temp_), std::vector<std::string>{});
  EXPECT_EQ(Contents(), nullptr);
}

TEST_F(PdfFilter, InputsThatAreNoPdfAreRefused) {
  EXPECT_EQ(filter_->OpenDocument(nullptr, document_, nullptr), E_POINTER);
  // Exactly 30 bytes, the longest input the header check finds too short, this time through the
  // filter.
  EXPECT_EQ(OpenFile(Write("short.pdf", "%PDF-1.4" + std::string(22, ' '))), E_FAIL);
  EXPECT_EQ(OpenFile(Write("text.pdf", std::string(100, 'x'))), E_FAIL);
  EXPECT_EQ(Contents(), nullptr);
  // Nothing to load before a document is open.
  EXPECT_EQ(Load(Variant()), E_FAIL);
}

// Damaged files open as MuPDF repairs them, and then have pages, or fail; never crash or hang.
class DamagedPdf : public PdfEngineTest {
 protected:
  // The engine opens the file exactly when the PDF layer, on its own, finds pages in it; the
  // first page then loads, and draws unless the layer finds its content unreadable.
  void ExpectOpensAsTheLayerRepairsIt(const std::string& bytes) {
    const std::string path = Write("damaged.pdf", bytes);
    int result = 0;
    // Opened a second time, apart from the engine, to find out what to expect. The expectation
    // thus follows whatever the layer can repair instead of a fixed list of outcomes.
    const kw::pdftest::PdfPtr layer = kw::pdftest::OpenPdf(path, nullptr, &result);
    const bool repairable = pdfGetPageCount(layer.get()) > 0;
    bool readable = false;
    if (repairable) {
      std::vector<unsigned char> pixels(4 * 8 * 8);
      // At a hundredth of its size a Letter page measures about 6 x 8 pixels and fits the bitmap
      // of 8 x 8 pixels at 4 bytes each. The trial draw is there to have the content interpreted;
      // its pixels are not looked at.
      const PdfMatrix tiny{0.01, 0, 0, 0.01, 0, 0};
      // A content error is the one result that counts as unreadable; the engine is then expected
      // to refuse drawing as well.
      readable = pdfRenderPageToImage(layer.get(), 1, &tiny, pixels.data(), 8, 8, 4 * 8) != PDF_E_CONTENT;
    }
    ComPtr<IKwDoc> doc = Open(path, repairable ? S_OK : E_FAIL);
    if (!repairable) return;
    // A failed assertion leaves just this helper, so the caller's loop goes on with its next case.
    ASSERT_EQ(doc->SelectPage(0), S_OK);
    LONG count = 0;
    doc->GetPageCount(&count);
    EXPECT_GE(count, 1);
    // Drawn 64 pixels on its longer side, however large the damage made the page.
    double width = 0, height = 0;
    ASSERT_EQ(doc->GetPageExtents(0.0, &width, &height), S_OK);
    // Damage can leave a page without an extent, and the scale below divides by the longer side.
    // The negated comparison also stops when that side is not a number.
    if (!(std::max(width, height) > 0)) return;
    ComPtr<IKwDisplay> display;
    ASSERT_EQ(kw::CoCreateInstance("KwViewCom.KwDisplay", nullptr, CLSCTX_ALL, IKwDisplay::iid,
                                   reinterpret_cast<void**>(&display)),
              S_OK);
    PageBitmap bitmap;
    // The scale turns units into pixels: for 5100 x 6600 units it is 64 / 6600, which gives about
    // 49 x 64 pixels. A huge page therefore needs no huge bitmap.
    EXPECT_EQ(kw::pdffilter::DrawCurrentPage(doc, display.Get(), 64 / std::max(width, height), bitmap),
              readable ? S_OK : E_FAIL);
  }
};

TEST_F(DamagedPdf, FailOrOpenAsRepaired) {
  kw::pdftest::MakeCairoDocument(root_ / "good.pdf");
  const std::string good = kw::pdftest::ReadFile(root_ / "good.pdf");
  const std::size_t xref = good.rfind("xref");
  std::string brokenXref = good;
  for (std::size_t at = brokenXref.find(" 00000 n", xref); at != std::string::npos;
       at = brokenXref.find(" 00000 n", at + 1)) {
    brokenXref.replace(at - 10, 10, "0000000777");
  }
  std::string garbage = "%PDF-1.5\n";
  std::uint32_t state = 12345;
  for (int i = 0; i < 4000; ++i) {
    // A small generator with a fixed start value; unsigned arithmetic wraps at 32 bits, so the
    // garbage is the same in each run. The top byte is used because the low bits of such a
    // generator repeat quickly.
    state = state * 1103515245 + 12345;
    garbage += char(state >> 24);
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut before the cross-reference table", Cut(good, xref)},
      {"cut in half", Cut(good, good.size() / 2)},
      {"cut after the header", Cut(good, 64)},
      {"cross-reference offsets wrong", brokenXref},
      {"garbage after the header", garbage},
      {"no pages",
       kw::pdftest::PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table holds no expected outcomes; the helper works out for itself whether a case opens,
    // and the case name appears in the trace.
    ExpectOpensAsTheLayerRepairsIt(c.bytes);
  }
  // Lost or wrong cross-references are what MuPDF repairs.
  Open(Write("cut.pdf", cases[0].bytes));
  ComPtr<IKwDoc> repaired = Open(Write("offsets.pdf", brokenXref));
  EXPECT_EQ(repaired->SelectPage(2), S_OK);

  // Bytes overwritten here and there.
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    // Each round starts from the intact file, so damage does not pile up from one round to the
    // next.
    std::string mutated = good;
    for (int i = 0; i < 8; ++i) {
      // Offsets begin at 9 so that the header line, "%PDF-", the three version characters and the
      // line feed, survives and the input gets past the header check. The fixed seed keeps the
      // rounds repeatable with a given standard library. A byte may be hit twice or receive its
      // old value, so eight is the most that can change.
      mutated[std::uniform_int_distribution<std::size_t>(9, mutated.size() - 1)(random)] = char(random());
    }
    SCOPED_TRACE(round);
    ExpectOpensAsTheLayerRepairsIt(mutated);
  }
}

}  // namespace
}  // namespace kw::pdffilter::testing
