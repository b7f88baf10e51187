// Bookmarks, annotations and links, document information and form fields.
#include <gtest/gtest.h>

#include "Platform/Pdf/tests/PdfFiles.h"

namespace kw::pdftest {
namespace {

// Null becomes a visible word because building a std::string from a null pointer is undefined. A
// missing text also stays distinct from an empty one in the comparisons.
std::string Str(const char* text) { return text ? text : "(null)"; }

// Two pages with links of every kind, a note, an outline with a cycle, named destinations,
// information entries and a form whose field tree has a group and a loop.
std::string NavigationPdf() {
  // The place in this list is the object number, counted from 1 by PdfBytes, and references such
  // as "10 0 R" rely on it. An object put in the middle shifts each later one, so new objects
  // belong at the end. Object 1 must stay the catalog, and the information dictionary is reached
  // only through the trailer text at the bottom.
  return PdfBytes(
      {
          /* 1 */ "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 9 0 R >> "
                  "/AcroForm << /Fields [17 0 R 22 0 R] >> >>",
          /* 2 */ "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          /* 3 */
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 6 0 R 7 0 R 8 0 R 11 0 R 15 0 "
          "R 2 0 R] >>",
          /* 4 */ "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] >>",
          /* 5 */
          "<< /Type /Annot /Subtype /Link /Rect [10 20 110 40] /A << /S /Launch /F << /Type /Filespec "
          "/F (old.dwg) /UF <FEFF0070006C00E4006E002E006400770067> >> >> >>",
          /* 6 */
          "<< /Type /Annot /Subtype /Link /Rect [200 300 100 250] /A << /S /GoToR /F (other.pdf) /D [0 /Fit] "
          ">> >>",
          /* 7 */ "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /Dest [4 0 R /FitR 10 20 110 220] >>",
          /* 8 */
          "<< /Type /Annot /Subtype /Text /Rect [300 700 320 720] /T (Reviewer) "
          "/Contents <FEFF005000720075006600650020006D00FC0073007300650020> >>",
          /* 9 */ "<< /Names [(target) [4 0 R /XYZ 30 40 0]] >>",
          /* 10 */ "<< /Type /Outlines /First 12 0 R >>",
          /* 11 */
          "<< /Type /Annot /Subtype /Link /Rect [5 5 6 6] /A << /S /JavaScript /JS (app.alert\\(1\\)) >> >>",
          /* 12 */
          "<< /Title <FEFF00460075006E0066> /Next 13 0 R /First 14 0 R /A << /S /GoTo /D (target) >> >>",
          /* 13 */ "<< /Title (Loop) /Next 12 0 R /A << /S /URI /URI (https://example.invalid/) >> >>",
          /* 14 */ "<< /Title () /Parent 12 0 R /Dest [3 0 R /Fit] >>",
          /* 15 */ "<< /Type /Annot /Subtype /Link /Rect [7 7 8 8] /Dest [1 /FitH 500] >>",
          /* 16 */
          "<< /Title (Raw plan) /Company (Acme GmbH) /Project <FEFF00420061007500200064> "
          "/CreationDate (D:20240102030405Z) /Trapped /False /Pages 3 >>",
          /* 17 */ "<< /T (grp) /Kids [18 0 R 19 0 R 20 0 R 17 0 R] >>",
          /* 18 */ "<< /T (name) /FT /Tx /Parent 17 0 R /Kids [21 0 R] >>",
          /* 19 */ "<< /T (sig) /FT /Sig /Parent 17 0 R /Subtype /Widget /Rect [0 0 10 10] >>",
          /* 20 */ "<< /T (agree) /FT /Btn /Parent 17 0 R /Subtype /Widget /Rect [0 0 10 10] >>",
          /* 21 */ "<< /Type /Annot /Subtype /Widget /Parent 18 0 R /Rect [0 0 10 10] >>",
          /* 22 */ "<< /T (loop) /FT /Tx /Parent 22 0 R >>",
      },
      "/Info 16 0 R");
}

// Entries come depth first, so Section 1.1 stands between the two chapters. Parent is the index of
// another entry in that same order, or -1 at the top level.
TEST(PdfNavigation, OutlineOfACairoDocument) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  PdfPtr pdf = OpenPdf(dir / "cairo.pdf");
  ASSERT_EQ(pdfGetBookmarkCount(pdf.get()), 3);
  struct Expected {
    const char* title;
    int parent, page, type;
    double left, top;
  };
  // Cairo measures from the top of the page and PDF from the bottom, so each top is the height of
  // page 2 less the Cairo value. Chapter 2 is placed at y=60, which gives 612 - 60 = 552.
  const Expected expected[] = {{"Chapter 1", -1, 1, dtXYZ, 0, 0},       // null coordinates
                               {"Section 1.1", 0, 2, dtXYZ, 100, 412},  // 612 - 200
                               {"Chapter 2", -1, 2, dtXYZ, 50, 552}};   // a named destination
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    PdfBookmark bookmark{};
    ASSERT_EQ(pdfGetBookmark(pdf.get(), i, &bookmark), 1);
    EXPECT_EQ(std::string(bookmark.Title, bookmark.TitleLen), expected[i].title);
    EXPECT_EQ(bookmark.Parent, expected[i].parent);
    EXPECT_EQ(bookmark.DestPage, expected[i].page);
    EXPECT_EQ(bookmark.DestType, expected[i].type);
    EXPECT_EQ(bookmark.DestPos.Left, expected[i].left);
    EXPECT_EQ(bookmark.DestPos.Top, expected[i].top);
  }
  PdfBookmark bookmark{};
  // One past the end and a negative index are both answered with 0.
  EXPECT_EQ(pdfGetBookmark(pdf.get(), 3, &bookmark), 0);
  EXPECT_EQ(pdfGetBookmark(pdf.get(), -1, &bookmark), 0);
}

TEST(PdfNavigation, LinksOfACairoDocument) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  PdfPtr pdf = OpenPdf(dir / "cairo.pdf");
  // The annotation calls work on the page opened by pdfEditPage, so asking before that gives an
  // error code, not a count of 0.
  EXPECT_EQ(pdfGetPageAnnotCount(pdf.get()), PDF_E_NO_OPEN_PAGE);
  ASSERT_EQ(pdfEditPage(pdf.get(), 1), 1);
  ASSERT_EQ(pdfGetPageAnnotCount(pdf.get()), 2);
  PdfAnnotation web{}, page{};
  ASSERT_EQ(pdfGetPageAnnotEx(pdf.get(), 0, &web), 1);
  EXPECT_EQ(web.Type, atWebLink);
  EXPECT_EQ(Str(web.Target), "https://example.invalid/sheet?id=7");
  EXPECT_EQ(web.Rect.Left, 72);
  // The text's baseline is 620 below the top of a page 842 high, that is at 222. The link reaches
  // 10 above it, so a change of font or size in the Cairo document can move this value.
  EXPECT_EQ(web.Rect.Top, 232);
  ASSERT_EQ(pdfGetPageAnnotEx(pdf.get(), 1, &page), 1);
  EXPECT_EQ(page.Type, atPageLink);
  EXPECT_EQ(page.DestPage, 2);
  // The destination is the same named one as in the outline: x=50, and 612 - 60 = 552. The right
  // edge of the link is 300 + 100 = 400, from the rectangle given as x, y, width and height.
  EXPECT_EQ(page.DestPos.Left, 50);
  EXPECT_EQ(page.DestPos.Top, 552);
  EXPECT_EQ(page.Rect.Right, 400);
  EXPECT_EQ(page.Target, nullptr);
}

TEST(PdfNavigation, OutlineWithNamedDestinationsCyclesAndUtf16Titles) {
  TempDir dir;
  WriteFile(dir / "nav.pdf", NavigationPdf());
  PdfPtr pdf = OpenPdf(dir / "nav.pdf");
  // The walk goes from object 12 to its child 14 and then to its sibling 13, which gives the
  // indices 0, 1 and 2. Object 13 names 12 as its next entry.
  ASSERT_EQ(pdfGetBookmarkCount(pdf.get()), 3);  // the loop back to the first entry is cut
  PdfBookmark b{};
  ASSERT_EQ(pdfGetBookmark(pdf.get(), 0, &b), 1);
  // The title is stored as UTF-16 with a byte order mark and comes back as plain characters. Its
  // action names (target), which the name tree resolves to [4 0 R /XYZ 30 40 0]: page 2, left 30,
  // top 40.
  EXPECT_EQ(std::string(b.Title, b.TitleLen), "Funf");
  EXPECT_EQ(b.DestPage, 2);
  EXPECT_EQ(b.DestPos.Left, 30);
  EXPECT_EQ(b.DestPos.Top, 40);
  // An empty title is a valid empty string of length 0, not null. Parent 0 is the index of the
  // first entry.
  ASSERT_EQ(pdfGetBookmark(pdf.get(), 1, &b), 1);
  EXPECT_EQ(b.TitleLen, 0);
  EXPECT_STREQ(b.Title, "");
  EXPECT_EQ(b.Parent, 0);
  EXPECT_EQ(b.DestPage, 1);
  EXPECT_EQ(b.DestType, dtFit);
  ASSERT_EQ(pdfGetBookmark(pdf.get(), 2, &b), 1);
  EXPECT_EQ(std::string(b.Title), "Loop");
  EXPECT_EQ(b.Parent, -1);
  EXPECT_EQ(b.DestPage, 0);  // a web address, not a page of this document
}

TEST(PdfNavigation, AnnotationKindsAndTargets) {
  TempDir dir;
  WriteFile(dir / "nav.pdf", NavigationPdf());
  PdfPtr pdf = OpenPdf(dir / "nav.pdf");
  ASSERT_EQ(pdfEditPage(pdf.get(), 1), 1);
  // /Annots lists seven references. The last of them, 2 0 R, is the one that does not count.
  ASSERT_EQ(pdfGetPageAnnotCount(pdf.get()), 6);  // the page tree node in /Annots is left out
  struct Expected {
    int type;
    PdfRect rect;
    std::string author, content, target;
    int page, destType;
    PdfRect pos;
  };
  // Row 0 takes the name from /UF, not from /F. Row 1 has its corners swapped in the file, [200
  // 300 100 250], and is expected in order; its /D belongs to the other document, so no page is
  // reported. Row 3 keeps the trailing space of the note. Row 4 runs a script and is reported as a
  // page link with page 0. Row 5 names its page by the number 1, which counts from 0 and so means
  // page 2.
  const Expected expected[] = {
      {atFileLink, {10, 20, 110, 40}, "(null)", "(null)", "plän.dwg", 0, dtXYZ, {}},
      {atFileLink, {100, 250, 200, 300}, "(null)", "(null)", "other.pdf", 0, dtXYZ, {}},
      {atPageLink, {1, 2, 3, 4}, "(null)", "(null)", "(null)", 2, dtFitR, {10, 20, 110, 220}},
      {atText, {300, 700, 320, 720}, "Reviewer", "Prufe müsse ", "(null)", 0, dtXYZ, {}},
      {atPageLink, {5, 5, 6, 6}, "(null)", "(null)", "(null)", 0, dtXYZ, {}},
      {atPageLink, {7, 7, 8, 8}, "(null)", "(null)", "(null)", 2, dtFitH, {0, 0, 0, 500}},
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    PdfAnnotation a{};
    ASSERT_EQ(pdfGetPageAnnotEx(pdf.get(), i, &a), 1);
    const Expected& e = expected[i];
    EXPECT_EQ(a.Type, e.type);
    EXPECT_EQ(a.Rect.Left, e.rect.Left);
    EXPECT_EQ(a.Rect.Bottom, e.rect.Bottom);
    EXPECT_EQ(a.Rect.Right, e.rect.Right);
    EXPECT_EQ(a.Rect.Top, e.rect.Top);
    EXPECT_EQ(Str(a.Author), e.author);
    EXPECT_EQ(Str(a.Content), e.content);
    EXPECT_EQ(Str(a.Target), e.target);
    EXPECT_EQ(a.DestPage, e.page);
    EXPECT_EQ(a.DestType, e.destType);
    EXPECT_EQ(a.DestPos.Left, e.pos.Left);
    EXPECT_EQ(a.DestPos.Bottom, e.pos.Bottom);
    EXPECT_EQ(a.DestPos.Right, e.pos.Right);
    EXPECT_EQ(a.DestPos.Top, e.pos.Top);
  }
  // Page 2 has no /Annots. The zero also shows that the count follows the page opened last and
  // does not keep the six of page 1.
  ASSERT_EQ(pdfEditPage(pdf.get(), 2), 1);
  EXPECT_EQ(pdfGetPageAnnotCount(pdf.get()), 0);
}

TEST(PdfNavigation, DocumentInformation) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  PdfPtr pdf = OpenPdf(dir / "cairo.pdf");
  // The key's own value is the index here, so the order must match the enumeration from diAuthor
  // to diCompany. The empty text at diProducer is not compared; the one at diCompany stands for an
  // entry the Cairo document does not set.
  const std::u16string expected[] = {u"Ann Example",       u"PdfTests", u"plan, test", u"", u"Test drawing",
                                     u"Sheet 7 – Ansicht", u""};
  for (int key = diAuthor; key <= diCompany; ++key) {
    SCOPED_TRACE(key);
    // The pointer starts at a non-null text so that the check for an absent entry proves the call
    // itself set it to null.
    const char16_t* value = u"unset";
    const int length = pdfGetInDocInfo(pdf.get(), key, &value);
    if (key == diProducer) {
      ASSERT_TRUE(value);  // Cairo names itself
      continue;
    }
    if (expected[key].empty()) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(value, nullptr);
      continue;
    }
    ASSERT_EQ(length, static_cast<int>(expected[key].size()));
    EXPECT_EQ(std::u16string(value, length), expected[key]);
  }
  const char16_t* value = nullptr;
  // diCustom stands for entries with names of their own, so it cannot select a single value by
  // key.
  EXPECT_EQ(pdfGetInDocInfo(pdf.get(), diCustom, &value), PDF_E_INVALID_ARGUMENT);

  WriteFile(dir / "nav.pdf", NavigationPdf());
  pdf = OpenPdf(dir / "nav.pdf");
  // The dictionary has six entries. /Pages 3 is the one passed over, and the others keep the order
  // of the file.
  ASSERT_EQ(pdfGetDocInfoCount(pdf.get()), 5);  // the number is not a text
  struct Expected {
    int type;
    std::string key, value;
  };
  // Project is no standard key, so it is reported as diCustom and told apart by its name. Trapped
  // is a PDF name in the file, and its value comes back without the slash.
  const Expected entries[] = {{diTitle, "Title", "Raw plan"},
                              {diCompany, "Company", "Acme GmbH"},
                              {diCustom, "Project", "Bau d"},
                              {diCreationDate, "CreationDate", "D:20240102030405Z"},
                              {diTrapped, "Trapped", "False"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    int type = -1, unicode = -1;
    const char* key = nullptr;
    const char* text = nullptr;
    // The answer is the length of the value, so a failing call would show up here as a wrong
    // length. The unicode flag is expected to be 0 even for Project, which is stored as UTF-16.
    ASSERT_EQ(pdfGetDocInfoEx(pdf.get(), i, &type, &key, &text, &unicode), static_cast<int>(entries[i].value.size()));
    EXPECT_EQ(type, entries[i].type);
    EXPECT_EQ(Str(key), entries[i].key);
    EXPECT_EQ(Str(text), entries[i].value);
    EXPECT_EQ(unicode, 0);
  }
}

TEST(PdfNavigation, TerminalFormFields) {
  TempDir dir;
  WriteFile(dir / "nav.pdf", NavigationPdf());
  PdfPtr pdf = OpenPdf(dir / "nav.pdf");
  // The group lists four kids, one of them itself. The widget 21 below the field "name" has no /T,
  // so it belongs to that field and adds no entry of its own.
  ASSERT_EQ(pdfGetFieldCount(pdf.get()), 3);  // the field whose parent is itself has no name
  struct Expected {
    std::string name;
    int type;
  };
  // A full name joins the /T of each ancestor and of the field with dots, as in "grp" and "name".
  // The button carries no flags, which makes it a check box.
  const Expected expected[] = {{"grp.name", ftText}, {"grp.sig", ftSignature}, {"grp.agree", ftCheckBox}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The first member tells the library how large the caller's structure is and must be set
    // before the call.
    PdfField field{sizeof(PdfField), -1, 0, nullptr};
    ASSERT_EQ(pdfGetFieldEx(pdf.get(), i, &field), 1);
    EXPECT_EQ(Str(field.Name), expected[i].name);
    EXPECT_EQ(field.FieldType, expected[i].type);
    EXPECT_NE(field.Handle, 0);
  }
  // A structure declared one byte too small is refused with 0, although the index is valid.
  PdfField small{sizeof(PdfField) - 1, 0, 0, nullptr};
  EXPECT_EQ(pdfGetFieldEx(pdf.get(), 0, &small), 0);
}

}  // namespace
}  // namespace kw::pdftest
