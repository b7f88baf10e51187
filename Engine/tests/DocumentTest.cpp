// Documents through KwEngine.so and a registered filter module: opening through the catalog,
// page counting, events, settings, geometry, companions and drawing into a device context.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <utility>

#include "Engine/tests/EngineTestSupport.h"
#include "Interfaces/KwConvertCom.h"
#include "KwVersion.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Image/Dib.h"
#include "Platform/Net/tests/TestHttpServer.h"
#include "Platform/System/Files.h"
#include "Platform/System/GlobalMemory.h"

namespace kw::engine {
namespace {

// Records the document's events and answers them as a test wants.
class DocEvents final : public ComObject<DocEvents, _IKwDocEvents> {
 public:
  // The pair answered here comes back through the filter as the page's FontAnswer attribute,
  // "/fonts/x.ttf|1". SysReAllocString replaces the caller's string in place, so the in/out BSTR
  // keeps one owner.
  HRESULT FontPath(BSTR* fontPath, LONG* action) override {
    SysReAllocString(fontPath, u"/fonts/x.ttf");
    *action = 1;
    return S_OK;
  }
  // The value is recorded before the answer is given, so a cancelled step appears in `seen` as
  // well: cancelAt = 50 still leaves a 50 there.
  HRESULT Progress(LONG progress, VARIANT_BOOL* cancel) override {
    seen.push_back(progress);
    *cancel = cancelAt == progress ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // Action 4 differs from the 1 that FontPath answers, so a mix-up of the two relayed answers
  // would show in the page's attributes.
  HRESULT XrefPath(BSTR* xrefPath, LONG* action) override {
    SysReAllocString(xrefPath, u"/local/ref.dwg");
    *action = 4;
    return S_OK;
  }

  std::vector<LONG> seen;
  // The progress value to cancel at. -1 equals neither of the values the tests meet (0 and 50), so
  // nothing is cancelled.
  LONG cancelAt = -1;
};

// Fixture that adds an engine object to the registry of the base class. Tests write small text
// documents into root_, open them through KwDoc and read back what the filter stored as page
// attributes.
class DocumentTest : public testing::EngineRegistry {
 protected:
  // The base SetUp goes first because it sets the registry folder, registers the modules and
  // initialises COM, which Create depends on. A fatal failure in it returns from the base function
  // alone, so the check on engine_ is what stops this one.
  void SetUp() override {
    EngineRegistry::SetUp();
    engine_ = Create<IKwEngine>("KwDocCom.KwEngine");
    ASSERT_TRUE(engine_);
  }

  // gtest calls this even when SetUp failed, hence the null check. The engine is released before
  // the base class calls CoUninitialize and removes the registry folder.
  void TearDown() override {
    if (engine_) engine_->EndSession();
    engine_ = nullptr;
    EngineRegistry::TearDown();
  }

  // A document file of the test filters' format.
  std::string Document(const std::string& name, const std::string& reader, const std::string& body = "") const {
    // The first line names the reader the filters compare themselves with, and the body holds one
    // directive per line. Document("a.kta", "any") writes "KWTESTDOC any\n" and returns the full
    // path.
    return Write(name, "KWTESTDOC " + reader + "\n" + body);
  }

  // The document is returned even when opening fails, so a test can go on to check how an unopened
  // document answers. The error object of the failed call is left for the caller to fetch.
  ComPtr<IKwDoc> Open(const std::string& path, HRESULT expected = S_OK) {
    ComPtr<IKwDoc> doc = Create<IKwDoc>("KwDocCom.KwDoc");
    EXPECT_EQ(doc->Open(Bstr(path)), expected) << path;
    return doc;
  }

  // Reads the ProgID of the filter that opened the document from the info string; tests compare it
  // with names such as "KwEngineTest.Beta".
  static std::string Filter(IKwDoc* doc) {
    Bstr info;
    LONG flags = 1, type = 0;
    EXPECT_EQ(doc->GetDocumentInfo(&info, &flags, &type), S_OK);
    return info.ToUtf8();
  }

  // Reads an attribute of the current page as text, the way the test filter reports what it was
  // given. A string comes back unchanged and a number in decimal, so LayersSetting reads "0" or
  // "1". Without a page the marker text makes the comparison fail instead of dereferencing null.
  static std::string PageText(IKwDoc* doc, const char* name) {
    ComPtr<IDispatch> page;
    EXPECT_EQ(doc->GetCurrentPage(&page), S_OK);
    if (!page) return "<no page>";
    Variant value;
    page.As<IKwAttributes>()->GetAttribute(Bstr(name), nullptr, &value);
    // -99 is the fallback for a value that is not a number; it differs from the values the tests
    // expect.
    return value.vt == VT_BSTR ? GetString(value) : std::to_string(GetI4(value, -99));
  }

  ComPtr<IKwEngine> engine_;
};

TEST_F(DocumentTest, OpensThroughTheCatalogMatchingExtensionsFirst) {
  struct Case {
    const char* file;
    const char* reader;
    const char* filter;  // empty: no filter reads it
  };
  const Case cases[] = {
      {"a.kta", "any", "KwEngineTest.Alpha"},    // Alpha and Beta both match: catalog order
      {"b.KTB", "any", "KwEngineTest.Beta"},     // patterns match without case
      {"c.kta", "beta", "KwEngineTest.Beta"},    // Alpha refuses it: the next match
      {"d.ktg", "alpha", "KwEngineTest.Alpha"},  // the matching filter refuses: every other one
      {"e.ktx", "gamma", "KwEngineTest.Gamma"},  // the second pattern of "*.ktg,*.ktx"
      {"f.txt", "beta", "KwEngineTest.Beta"},   {"g.kta", "nobody", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Document(c.file, c.reader);
    // An empty filter name in the table means that opening has to fail, and the branch below then
    // checks the reason.
    ComPtr<IKwDoc> doc = Open(path, *c.filter ? S_OK : E_FAIL);
    if (*c.filter) {
      EXPECT_EQ(Filter(doc), c.filter);
    } else {
      // GetErrorInfo hands over the thread's error object and clears it, so it is fetched right
      // after the failed Open, before another call can replace it.
      ComPtr<IErrorInfo> info;
      ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
      Bstr description;
      info->GetDescription(&description);
      EXPECT_EQ(description.ToUtf8(), "No filter reads g.kta");
      LONG count = 0;
      // The failed document object still exists but has nothing open, so a question about its
      // pages is answered with an error rather than a count of 0.
      EXPECT_EQ(doc->GetPageCount(&count), E_UNEXPECTED);
    }
  }
  // A missing file keeps its own error code, distinct from the E_FAIL of a file that no filter
  // reads.
  Open((root_ / "missing.kta").string(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A document at a web address is downloaded first and opened from its copy, by the filter its
// name leads to; one the server does not give is not opened, with the reason.
TEST_F(DocumentTest, OpensADocumentAtAWebAddressFromItsDownload) {
  kw::test::TestHttpServer server;
  server.On("/plans/b.ktb", [](kw::test::HttpExchange& x) { x.Reply(200, "KWTESTDOC any\n", "application/x-kt"); });
  // The handler is registered for the path without the query, and the query must not hide the
  // extension either. The reader "any" does not single out Beta (a.kta with the same reader goes
  // to Alpha), so the result shows that ".ktb" was taken from the address.
  ComPtr<IKwDoc> doc = Open(server.Url("/plans/b.ktb?rev=2"));
  EXPECT_EQ(Filter(doc), "KwEngineTest.Beta");
  doc->Close();

  // The server has no handler for this path. The error code is the same E_FAIL as for an
  // unreadable file, so the description has to tell the two apart.
  Open(server.Url("/plans/gone.kta"), E_FAIL);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr description;
  info->GetDescription(&description);
  EXPECT_NE(description.ToUtf8().find("cannot be downloaded"), std::string::npos) << description.ToUtf8();
  // A file: address is expected to fail as a missing file, not as a failed download.
  Open("file:///etc/hostname.kta", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DocumentTest, ListsTheCatalogsImportFilters) {
  LONG count = 0;
  ASSERT_EQ(engine_->GetImportFilterCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  Bstr name, progId, format, extension, version;
  LONG setup = -1;
  // Indexes start at 0 and follow catalog order, so 1 is Beta, after Alpha. With three filters, 3
  // is the first index out of range.
  ASSERT_EQ(engine_->GetImportFilterInfo(1, &name, &progId, &format, &extension, &version, &setup), S_OK);
  EXPECT_EQ(name.ToUtf8(), "KwEngineTestBeta");
  EXPECT_EQ(progId.ToUtf8(), "KwEngineTest.Beta");
  EXPECT_EQ(format.ToUtf8(), "Test Beta");
  EXPECT_EQ(extension.ToUtf8(), "*.KTA; *.ktb");
  EXPECT_EQ(version.ToUtf8(), KW_VERSION_TEXT);
  EXPECT_EQ(engine_->GetImportFilterInfo(3, &name, &progId, &format, &extension, &version, &setup), E_INVALIDARG);
  // The converter's own document formats come first: the catalog has no save filter.
  EXPECT_EQ(engine_->GetVectorSaveFilterCount(&count), S_OK);
  // Fatal, because the loop below asks for the indexes 0 and 1 by number.
  ASSERT_EQ(count, 2);
  LONG blocks = -1;
  for (const auto& [index, expected] : {std::pair{0, "Acrobat PDF"}, std::pair{1, "Corvane Content Format"}}) {
    ASSERT_EQ(engine_->GetVectorSaveFilterInfo(index, &name, &progId, &format, &extension, &version, &blocks), S_OK);
    EXPECT_EQ(format.ToUtf8(), expected);
    EXPECT_EQ(progId.ToUtf8(), PROGID_KWCONVERTER);
  }
  // The output strings are reused from call to call, so `extension` still holds the answer for
  // index 1, the last one of the loop.
  EXPECT_EQ(extension.ToUtf8(), "kwc");
  EXPECT_EQ(engine_->GetVectorSaveFilterInfo(2, &name, &progId, &format, &extension, &version, &blocks), E_INVALIDARG);

  // Another catalog key: no filters, and nothing opens.
  ASSERT_EQ(engine_->SetFilterKey(1, Bstr("Software\\Corvane\\Nothing")), S_OK);
  engine_->GetImportFilterCount(&count);
  EXPECT_EQ(count, 0);
  // The same name and reader open through Alpha under the default catalog, so this failure comes
  // from the changed key.
  Open(Document("a.kta", "any"), E_FAIL);
  EXPECT_EQ(engine_->SetFilterKey(2, Bstr("x")), E_INVALIDARG);
}

TEST_F(DocumentTest, ListsTheRasterFormatsTheConverterWrites) {
  LONG count = 0;
  ASSERT_EQ(engine_->GetRasterSaveFilterCount(&count), S_OK);
  // Fatal, because `count` bounds the loop that indexes the four rows of `formats`.
  ASSERT_EQ(count, 4);
  const char* const formats[][2] = {{"TIFF", "tif"}, {"PNG", "png"}, {"JPEG", "jpg"}, {"BMP", "bmp"}};
  Bstr name, progId, format, extension, version;
  for (LONG i = 0; i < count; ++i) {
    LONG bits = 0, reserved = -1, multiPage = -1;
    ASSERT_EQ(engine_->GetRasterSaveFilterInfoEx(i, &name, &progId, &format, &extension, &version, &bits, &reserved,
                                                 &multiPage),
              S_OK);
    EXPECT_EQ(format.ToUtf8(), formats[i][0]);
    EXPECT_EQ(extension.ToUtf8(), formats[i][1]);
    EXPECT_EQ(progId.ToUtf8(), PROGID_KWCONVERTER);
    EXPECT_EQ(version.ToUtf8(), KW_VERSION_TEXT);
    EXPECT_EQ(bits, 24);
    // Index 0 is TIFF, the one format in the list expected to hold several pages.
    EXPECT_EQ(multiPage, i == 0 ? 1 : 0) << format.ToUtf8();
    // The shorter call must report the same 24 bits as the Ex variant; starting from 0 shows that
    // the value was really written.
    LONG number = 0;
    ASSERT_EQ(engine_->GetRasterSaveFilterInfo(i, &name, &progId, &format, &extension, &version, &number, &reserved),
              S_OK);
    EXPECT_EQ(number, 24);
  }
  LONG a = 0, b = 0, c = 0;
  // The two variants share the range checks between them: the Ex call gets the index just past the
  // end, the shorter one an index below 0.
  EXPECT_EQ(engine_->GetRasterSaveFilterInfoEx(4, &name, &progId, &format, &extension, &version, &a, &b, &c),
            E_INVALIDARG);
  EXPECT_EQ(engine_->GetRasterSaveFilterInfo(-1, &name, &progId, &format, &extension, &version, &a, &b), E_INVALIDARG);
}

TEST_F(DocumentTest, CountsPagesFromTotalNodesOrByLoadingThemInTurn) {
  // With "total 3" the count is known before a page is selected. Page indexes start at 0, so 3 is
  // already out of range and 2 is the last page.
  ComPtr<IKwDoc> known = Open(Document("known.kta", "alpha", "total 3\npages 3\n"));
  LONG count = 0;
  ASSERT_EQ(known->GetPageCount(&count), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(known->SelectPage(3), E_INVALIDARG);
  EXPECT_EQ(known->SelectPage(2), S_OK);

  // Without TotalNodes the callers load pages until the count is known.
  ComPtr<IKwDoc> unknown = Open(Document("unknown.kta", "alpha", "pages 3\n"));
  ASSERT_EQ(unknown->GetPageCount(&count), S_OK);
  // -1 stands for a count that is not known yet, as opposed to 0 for a document without pages.
  EXPECT_EQ(count, -1);
  // Selecting pages in turn is what settles the count. The limit of 10 turns a count that never
  // settles into a failed expectation instead of an endless loop.
  for (LONG index = 0; count == -1 && index < 10; ++index) {
    unknown->SelectPage(index);
    unknown->GetPageCount(&count);
  }
  EXPECT_EQ(count, 3);
  // The loop may have ended on an index past the last page, so a page is selected again before the
  // current one is examined.
  ASSERT_EQ(unknown->SelectPage(1), S_OK);
  LONG current = -1;
  EXPECT_EQ(unknown->GetCurrentPage(&current), S_OK);
  EXPECT_EQ(current, 1);
  ComPtr<IDispatch> page;
  ASSERT_EQ(unknown->GetCurrentPage(&page), S_OK);
  Variant id;
  page.As<IKwAttributes>()->GetAttribute(Bstr("NodeID"), nullptr, &id);
  // NodeID counts from 1 while the page index counts from 0: index 1 is node 2.
  EXPECT_EQ(GetI4(id, 0), 2);

  ComPtr<IKwDoc> empty = Open(Document("empty.kta", "alpha", "pages 0\n"));
  // A document with no pages still opens. Selecting its first page is what fails, with E_FAIL, and
  // from then on the count is 0 rather than -1.
  EXPECT_EQ(empty->SelectPage(0), E_FAIL);
  empty->GetPageCount(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(DocumentTest, AnswersPasswordRequestsWithTheLoadSettingThenEmpty) {
  const std::string path = Document("locked.kta", "alpha", "password s3cret\n");
  // Opening succeeds although the page is locked; the missing password shows when the page is
  // selected. The temporary document lives until the end of the full expression.
  EXPECT_EQ(Open(path)->SelectPage(0), E_FAIL);
  ComPtr<IKwLoadSettings> settings = Create<IKwLoadSettings>("KwConfigCom.KwLoadSettings");
  settings->SetString(160, Bstr("s3cret"));
  // Filling the settings object is not enough: the engine takes it over here, before the document
  // that needs it is opened.
  ASSERT_EQ(engine_->ApplyLoadSettings(settings), S_OK);
  ComPtr<IKwDoc> doc = Open(path);
  EXPECT_EQ(doc->SelectPage(0), S_OK);
  // The filter's record of the answers it received, each ended or separated by a bar: the load
  // setting came first and an empty string after it.
  EXPECT_EQ(PageText(doc, "PasswordAnswers"), "s3cret|");

  // Documents opened after the session ended use the defaults again.
  engine_->EndSession();
  ComPtr<IKwDoc> later = Open(path);
  EXPECT_EQ(later->SelectPage(0), E_FAIL);
}

// The first page is loaded when the document opens; when it fails, and no password could change
// that, the callers' loads of it meet the same failure without loading it again.
TEST_F(DocumentTest, AFirstPageThatFailsIsLoadedOnce) {
  // "broken loads.txt" makes the page fail and has the filter add one line to loads.txt per load,
  // which lets the test count loads. The password case is left out because a new password could
  // make a second attempt worthwhile.
  ComPtr<IKwDoc> doc = Open(Document("broken.kta", "alpha", "total 2\npages 2\nbroken loads.txt\n"));
  // The second round checks that the remembered failure brings its description along again, since
  // the first round has already taken the error object.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(doc->SelectPage(0), E_FAIL);
    EXPECT_EQ(TakeErrorDescription(), "The page is broken");
  }
  const std::string loads = (root_ / "loads.txt").string();
  // Open and two SelectPage calls together leave a single line. A log that was never written reads
  // as "" and fails the comparison.
  EXPECT_EQ(ReadFile(loads, 100).value_or(""), "load\n");
  // Opened again, it is loaded again.
  doc = Open((root_ / "broken.kta").string());
  // No page is selected after the second Open, so the added line comes from opening itself.
  EXPECT_EQ(ReadFile(loads, 100).value_or(""), "load\nload\n");
}

TEST_F(DocumentTest, HandsTheLayersSettingToFiltersThatHaveIt) {
  const std::string path = Document("layers.kta", "alpha");
  ComPtr<IKwDoc> before = Open(path);
  ASSERT_EQ(before->SelectPage(0), S_OK);
  // Reading the default first shows that the 0 expected further down is the applied setting and
  // not a fixed answer of the filter.
  EXPECT_EQ(PageText(before, "LayersSetting"), "1");
  ComPtr<IKwLoadSettings> settings = Create<IKwLoadSettings>("KwConfigCom.KwLoadSettings");
  settings->SetInteger(163, 0);
  engine_->ApplyLoadSettings(settings);
  // The changed setting is checked on a newly opened document, after ApplyLoadSettings; `before`
  // stays open with the page it loaded earlier.
  ComPtr<IKwDoc> after = Open(path);
  ASSERT_EQ(after->SelectPage(0), S_OK);
  EXPECT_EQ(PageText(after, "LayersSetting"), "0");
}

TEST_F(DocumentTest, RelaysFilterEventsAndReturnsTheAbortAnswer) {
  const std::string path = Document("events.kta", "alpha", "progress\nxref ref.dwg\nfont a.shx\n");
  // Created by hand instead of through Open(), because the sink has to be connected before the
  // file is opened: opening already loads the first page and fires its events.
  ComPtr<IKwDoc> doc = Create<IKwDoc>("KwDocCom.KwDoc");
  ComPtr<DocEvents> events = MakeComObject<DocEvents>();
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(doc.As<IConnectionPointContainer>()->FindConnectionPoint(DIID__IKwDocEvents, &point), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<_IKwDocEvents*>(events.Get()), &cookie), S_OK);

  // Opening loads the first page, whose events reach the sink advised before; aborted there, the
  // page is left to the caller's own load.
  events->cancelAt = 50;  // the filter's own progress
  ASSERT_EQ(doc->Open(Bstr(path)), S_OK);
  // Just the filter's 50 arrives while opening; the engine's own 0 belongs to SelectPage.
  // Cancelling there does not make Open fail.
  EXPECT_EQ(events->seen, std::vector<LONG>{50});
  EXPECT_EQ(doc->SelectPage(0), E_ABORT);
  // SelectPage loads the page anew: the engine reports 0, then the filter 50, where the sink
  // cancels and the call returns E_ABORT. The leading 50 is left from opening.
  EXPECT_EQ(events->seen, (std::vector<LONG>{50, 0, 50}));

  events->cancelAt = -1;
  ASSERT_EQ(doc->SelectPage(0), S_OK);
  // The filter stores the path and action it got back, joined by a bar, which proves the round
  // trip from filter through document to sink and back.
  EXPECT_EQ(PageText(doc, "XrefAnswer"), "/local/ref.dwg|4");
  EXPECT_EQ(PageText(doc, "FontAnswer"), "/fonts/x.ttf|1");
  LONG count = 0;
  Bstr xref;
  ASSERT_EQ(doc->GetXrefCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  doc->GetXref(0, &xref);
  // The list keeps the name written in the file, not the replacement path that the sink answered.
  EXPECT_EQ(xref.ToUtf8(), "ref.dwg");

  // Events before the first page still come from opening the file: cancelling the engine's own
  // progress stops before the filter is asked.
  events->seen.clear();
  // Cancelling at 0 stops the load at its first event. A 50 in `seen` would mean that the filter
  // had been called all the same.
  events->cancelAt = 0;
  EXPECT_EQ(doc->SelectPage(0), E_ABORT);
  EXPECT_EQ(events->seen, std::vector<LONG>{0});
  // The connection holds a reference to the sink, so it is ended while COM is still initialised.
  point->Unadvise(cookie);
}

TEST_F(DocumentTest, ListsReferencesAndCompanionsWhenOpenedForThem) {
  // Written before the document that refers to it. The returned path is not needed, since site.kta
  // names the companion by file name alone.
  Document("plan.ktb", "beta", "rect 0 0 50 50 FF0000\n");
  const std::string path = Document("site.kta", "alpha", "xref base.dwg\ncompanion plan.ktb\n");
  ComPtr<IKwDoc> doc = Create<IKwDoc>("KwDocCom.KwDoc");
  ASSERT_EQ(doc->OpenForXrefs(Bstr(path), 2), S_OK);
  LONG count = 0;
  doc->GetXrefCount(&count);
  // The reference comes first, as written in the file; the companion follows with its full path.
  ASSERT_EQ(count, 2);
  Bstr first, second;
  doc->GetXref(0, &first);
  doc->GetXref(1, &second);
  EXPECT_EQ(first.ToUtf8(), "base.dwg");
  EXPECT_EQ(second.ToUtf8(), (root_ / "plan.ktb").string());

  // The companion's page hangs under the page, placed by its link: the page spans both.
  double width = 0, height = 0;
  // site.kta has no drawing directive of its own, so the measured 50 x 50 is the companion's
  // rectangle.
  ASSERT_EQ(doc->SelectPage(0), S_OK);
  doc->GetPageExtents(0.0, &width, &height);
  EXPECT_EQ(width, 50);
  EXPECT_EQ(height, 50);
  double xMin, yMin, zMin, xMax, yMax, zMax;
  doc->GetExtents(&xMin, &yMin, &zMin, &xMax, &yMax, &zMax);
  // The link moves the companion by 100 along x: its rectangle from 0 to 50 spans 100 to 150. The
  // size alone would not reveal the shift.
  EXPECT_EQ(xMin, 100);
  EXPECT_EQ(xMax, 150);
}

TEST_F(DocumentTest, GeometryOfRasterAndVectorPages) {
  ComPtr<IKwDoc> raster = Open(Document("r.kta", "alpha", "doctype 2\nlpi 100\nraster 40 20 FF0000\n"));
  LONG unitsPerInch = 0, direction = 0;
  double width = 0, height = 0;
  ASSERT_EQ(raster->GetUnitsPerInch(&unitsPerInch), S_OK);
  // For this raster page the unit is its pixel: "lpi 100" gives 100 units per inch and the 40 x 20
  // raster gives the extents directly.
  EXPECT_EQ(unitsPerInch, 100);
  raster->GetPageExtents(0.0, &width, &height);
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 20);
  raster->GetPageExtents(90.0, &width, &height);
  // A quarter turn swaps width and height. The comparison allows a tiny error because the sine and
  // cosine of 90 degrees are not exact in floating point.
  EXPECT_NEAR(width, 20, 1e-9);
  EXPECT_NEAR(height, 40, 1e-9);
  raster->GetDirectionY(&direction);
  EXPECT_EQ(direction, 1);

  ComPtr<IKwDoc> vector = Open(Document("v.kta", "alpha", "directiony\nrect 0 0 600 300 00FF00\n"));
  vector->GetUnitsPerInch(&unitsPerInch);
  // The file sets no lpi, so this is the default resolution of a vector page.
  EXPECT_EQ(unitsPerInch, 600);
  vector->GetDirectionY(&direction);
  EXPECT_EQ(direction, -1);
  Bstr layout, page;
  LONG upi = 0;
  double scale = 0;
  // Null is passed for the two outputs the test does not want. The page index is 0, while the name
  // reported for it, "Page 1", counts from 1.
  ASSERT_EQ(vector->GetPageInfo(0, &layout, &page, &upi, &scale, nullptr, nullptr, &width, &height), S_OK);
  EXPECT_EQ(layout.ToUtf8(), "Default");
  EXPECT_EQ(page.ToUtf8(), "Page 1");
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 300);
  LONG layouts = 0;
  vector->GetLayoutCount(&layouts);
  EXPECT_EQ(layouts, 1);
  Bstr file;
  vector->GetFileName(&file);
  EXPECT_EQ(file.ToUtf8(), (root_ / "v.kta").string());
}

TEST_F(DocumentTest, DisplayDrawsTheCurrentPageIntoADeviceContext) {
  ComPtr<IKwDoc> doc = Open(Document("d.kta", "alpha", "doctype 2\nraster 40 20 FF0000\n"));
  ComPtr<IKwDisplay> display = Create<IKwDisplay>("KwViewCom.KwDisplay");
  for (int depth : {32, 8}) {
    SCOPED_TRACE(depth);
    // BITMAPINFO declares a single colour entry, so a struct with room for 256 stands behind the
    // header for the 8-bit pass; the 32-bit pass ignores the table.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colors[256];
    } info{};
    // A negative height makes the bitmap top-down: row 0 of `bits` is the top row, and pixel()
    // needs no flip.
    info.header = {sizeof(BITMAPINFOHEADER), 60, -30, 1, WORD(depth), BI_RGB, 0, 0, 0, 0, 0};
    info.colors[0] = {255, 255, 255, 0};
    // RGBQUAD stores blue, green, red, so the third value is the red one.
    info.colors[1] = {0, 0, 255, 0};  // red
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, 60, 30};
    // The bitmap starts out zeroed, so it is painted white first to make pixels outside the drawn
    // area recognisable.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Half size, at (10, 5): 20 x 10 pixels of red.
    const LONG handle = LONG(reinterpret_cast<std::uintptr_t>(dc));
    ASSERT_EQ(display->Draw(handle, doc, 0.0, 10, 5, 20, 10, 0.0, 0.0, 0.5, 0.5), S_OK);
    // Returns 0xRRGGBB at both depths: 8-bit pixels go through the colour table, 32-bit ones are
    // read as blue, green, red bytes.
    auto pixel = [&](int x, int y) -> std::uint32_t {
      const auto* row = static_cast<const BYTE*>(bits) + y * DibRowBytes(60, depth);
      if (depth == 8) {
        const RGBQUAD& q = info.colors[row[x]];
        return (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
      }
      return (row[4 * x + 2] << 16) | (row[4 * x + 1] << 8) | row[4 * x];
    };
    EXPECT_EQ(pixel(10, 5), 0xFF0000u);
    // The drawn area covers x from 10 to 29 and y from 5 to 14. This is its last pixel, and x = 30
    // and x = 9 are the first ones outside on either side.
    EXPECT_EQ(pixel(29, 14), 0xFF0000u);
    EXPECT_EQ(pixel(30, 14), 0xFFFFFFu);
    EXPECT_EQ(pixel(9, 5), 0xFFFFFFu);
    EXPECT_EQ(display->Draw(handle, doc, 90.0, 0, 0, 60, 30, 0.0, 0.0, 1, 1), E_INVALIDARG);
    // GDI does not delete a bitmap that is selected into a device context, so the old one is put
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  EXPECT_EQ(display->Draw(0, nullptr, 0.0, 0, 0, 1, 1, 0.0, 0.0, 1, 1), E_POINTER);
}

// A packed bottom-up DIB of 64 x 40 in movable global memory: 1-bit white with a black row at
// `line`, or 24-bit of one colour (0xRRGGBB).
GlobalBlock PageDib(int bits, int line, std::uint32_t color = 0) {
  // DIB rows are padded to 4 bytes: 64 pixels take 8 bytes at 1 bit and 192 at 24 bits. The 1-bit
  // block is therefore 40 + 8 + 8 * 40 = 368 bytes.
  const std::size_t rowBytes = std::size_t(DibRowBytes(64, bits));
  const std::size_t tableBytes = bits == 1 ? 2 * sizeof(RGBQUAD) : 0;
  GlobalBlock dib(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + tableBytes + rowBytes * 40));
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(dib.get()));
  const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 64, 40, 1, WORD(bits), BI_RGB, 0, 3937, 3937, 0, 0};
  std::memcpy(bytes, &header, sizeof header);
  // Index 0 is black and index 1 white, which is why the pixel loop writes 0 on `line` and 1
  // elsewhere.
  const RGBQUAD table[] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  if (tableBytes > 0) std::memcpy(bytes + sizeof header, table, tableBytes);
  std::uint8_t* rows = bytes + sizeof header + tableBytes;
  for (int y = 0; y < 40; ++y) {
    // Rows are stored from the bottom up, so the top row y = 0 lies in the last slot, 39.
    std::uint8_t* row = rows + std::size_t(39 - y) * rowBytes;
    for (int x = 0; x < 64; ++x) PutDibPixelValue(row, x, bits, bits == 1 ? (y == line ? 0 : 1) : color);
  }
  // The lock is released before the block is handed over; whoever receives the handle locks it for
  // itself.
  GlobalUnlock(dib.get());
  return dib;
}

// The pages of a document built from DIBs are kept out of memory until saved; the TIFF holds
// every one of them, in order, with its own pixels and depth.
TEST_F(DocumentTest, ABuiltDocumentSavesEveryPageIntoATiff) {
  ComPtr<IKwDoc> doc = Create<IKwDoc>("KwDocCom.KwDoc");
  // Below the 40 rows of a page, so the black row at index `page` exists on each 1-bit page.
  constexpr int kPages = 36;
  // Gives each page its own colour without a carry between channels: page 31 yields 217, 155 and
  // 93.
  auto colorOf = [](int page) { return std::uint32_t(page) * 0x070503u; };
  for (int page = 0; page < kPages; ++page) {
    // Pages 4, 13, 22 and 31 are 24-bit and the others 1-bit, so depth changes between
    // neighbouring pages. The block goes out of scope after each pass, long before the save.
    const GlobalBlock dib = page % 9 == 4 ? PageDib(24, 0, colorOf(page)) : PageDib(1, page);
    const LONG handle = GlobalHandleValue(dib.get());
    ASSERT_EQ(page == 0 ? doc->CreateFromDIB(handle) : doc->AppendPageFromDIB(handle), S_OK) << page;
  }
  ComPtr<IKwConverter> converter = Create<IKwConverter>("KwConvertCom.KwConverter");
  const std::string path = (root_ / "pages.tif").string();
  ASSERT_EQ(converter->RasterSave(Bstr(path), doc, Bstr("TIFF")), S_OK);

  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  ASSERT_TRUE(tiff);
  ASSERT_EQ(TIFFNumberOfDirectories(tiff.get()), kPages);
  for (int page = 0; page < kPages; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(TIFFSetDirectory(tiff.get(), tdir_t(page)));
    std::uint16_t bits = 0;
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    // Sized anew for each page, because the scanline length changes with the depth.
    std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize64(tiff.get())));
    if (page % 9 == 4) {
      ASSERT_EQ(bits, 8);
      ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), 0, 0), 1);
      // Bits are counted per sample, so a 24-bit page has 8; its first three bytes are red, green
      // and blue.
      EXPECT_EQ(std::uint32_t(row[0] << 16 | row[1] << 8 | row[2]), colorOf(page));
      continue;
    }
    ASSERT_EQ(bits, 1);
    // Min-is-white: the black row is the one row with set bits.
    for (std::uint32_t y = 0; y < 40; ++y) {
      ASSERT_EQ(TIFFReadScanline(tiff.get(), row.data(), y, 0), 1);
      // One byte covers the first eight pixels, enough to tell the black row. Its position equals
      // the page number, so swapped or repeated pages would be noticed.
      EXPECT_EQ(row[0], int(y) == page ? 0xFF : 0x00) << "row " << y;
    }
  }
}

TEST_F(DocumentTest, SavingNamesTheUnknownFormat) {
  ComPtr<IKwDoc> doc = Open(Document("s.kta", "alpha"));
  ComPtr<IKwConverter> converter = Create<IKwConverter>("KwConvertCom.KwConverter");
  EXPECT_EQ(converter->SaveAsFormat(Bstr((root_ / "out.x").string()), doc, Bstr("Nothing"), 0, 0, 0), E_INVALIDARG);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  Bstr description;
  info->GetDescription(&description);
  EXPECT_EQ(description.ToUtf8(), "Unknown save format \"Nothing\"");
  // The name is rejected before an output file is created.
  EXPECT_FALSE(std::filesystem::exists(root_ / "out.x"));
}

}  // namespace
}  // namespace kw::engine
