// Opening, passwords, importing, pages and page boxes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "Platform/Pdf/tests/PdfFiles.h"

namespace kw::pdftest {
namespace {

// Seven pages with inherited, cut, reversed and missing boxes, rotations and a user unit.
std::string GeometryPdf() {
  return PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 7 /MediaBox [0 0 500 700] "
      "/Rotate "
      "90 >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [-10 50 300 900] /Rotate -90 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] /Rotate 450 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /UserUnit 2 /Rotate 0 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 0] /Rotate -180 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate 45 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Rotate -45 >>",
  });
}

TEST(PdfDocument, PageBoxesRotationAndUserUnit) {
  TempDir dir;
  WriteFile(dir / "geometry.pdf", GeometryPdf());
  PdfPtr pdf = OpenPdf(dir / "geometry.pdf");
  ASSERT_EQ(pdfGetPageCount(pdf.get()), 7);

  struct Case {
    int page;
    PdfFloatRect media;
    bool hasCrop;
    PdfFloatRect crop;
    int orientation;
    float userUnit;
  };
  const Case cases[] = {
      {1, {0, 0, 500, 700}, false, {}, 90, 1},                 // inherited box and rotation
      {2, {0, 0, 612, 792}, true, {0, 50, 300, 792}, -90, 1},  // crop box cut to the media box
      {3, {0, 0, 612, 792}, false, {}, 90, 1},                 // reversed corners, 450 degrees
      {4, {0, 0, 200, 100}, false, {}, 0, 2},
      {5, {0, 0, 612, 792}, false, {}, -180, 1},  // empty box: Letter
      {6, {0, 0, 100, 100}, false, {}, 90, 1},    // 45 and -45 degrees: as MuPDF draws them
      {7, {0, 0, 100, 100}, false, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    PdfPage* page = pdfGetPageObject(pdf.get(), c.page);
    ASSERT_TRUE(page);
    PdfFloatRect box{};
    ASSERT_EQ(pdfGetPageBBox(page, pbMediaBox, &box), 1);
    EXPECT_EQ(box.Left, c.media.Left);
    EXPECT_EQ(box.Bottom, c.media.Bottom);
    EXPECT_EQ(box.Right, c.media.Right);
    EXPECT_EQ(box.Top, c.media.Top);
    EXPECT_EQ(pdfGetPageBBox(page, pbCropBox, &box), c.hasCrop ? 1 : 0);
    if (c.hasCrop) {
      EXPECT_EQ(box.Left, c.crop.Left);
      EXPECT_EQ(box.Bottom, c.crop.Bottom);
      EXPECT_EQ(box.Right, c.crop.Right);
      EXPECT_EQ(box.Top, c.crop.Top);
    }
    EXPECT_EQ(pdfGetPageOrientation(page), c.orientation);
    ASSERT_EQ(pdfEditPage(pdf.get(), c.page), 1);
    EXPECT_EQ(pdfGetUserUnit(pdf.get()), c.userUnit);
    EXPECT_EQ(pdfEndPage(pdf.get()), 1);
    EXPECT_EQ(pdfGetPageWidth(pdf.get()), c.media.Right - c.media.Left);
    EXPECT_EQ(pdfGetPageHeight(pdf.get()), c.media.Top - c.media.Bottom);
  }
  EXPECT_EQ(pdfGetPageObject(pdf.get(), 0), nullptr);
  EXPECT_EQ(pdfGetPageObject(pdf.get(), 8), nullptr);
  EXPECT_EQ(pdfEditPage(pdf.get(), 8), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfEndPage(pdf.get()), PDF_E_NO_OPEN_PAGE);
  EXPECT_EQ(pdfGetUserUnit(pdf.get()), 1);
}

class PdfPasswords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("qpdf")) return;
    dir_ = new TempDir;
    MakeCairoDocument(*dir_ / "plain.pdf");
    const std::string in = (*dir_ / "plain.pdf").string();
    auto encrypt = [&](std::vector<std::string> how, const char* name) {
      std::vector<std::string> argv = {"qpdf", "--warning-exit-0", "--encrypt"};
      argv.insert(argv.end(), how.begin(), how.end());
      argv.insert(argv.end(), {"--", in, (*dir_ / name).string()});
      return RunTool(argv);
    };
    ASSERT_EQ(encrypt({"Grüße", "owner", "256"}, "aes256.pdf"), "");
    ASSERT_EQ(encrypt({"Grüße", "owner", "128", "--use-aes=y"}, "aes128.pdf"), "");
    ASSERT_EQ(encrypt({"", "owner", "256"}, "owneronly.pdf"), "");
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "qpdf is not installed";
  }
  static TempDir* dir_;
};
TempDir* PdfPasswords::dir_ = nullptr;

TEST_F(PdfPasswords, ResultsForMissingWrongAndRightPasswords) {
  struct Case {
    const char* file;
    int type;
    const char* password;
    int result;
  };
  const Case cases[] = {
      {"aes256.pdf", ptOpen, nullptr, PDF_E_PASSWORD_REQUIRED},
      {"aes256.pdf", ptOpen, "", PDF_E_PASSWORD_REQUIRED},
      {"aes256.pdf", ptOpen, "grüße", PDF_E_WRONG_PASSWORD},
      {"aes256.pdf", ptOpen, "Grüße", 0},
      {"aes256.pdf", ptOpen, "owner", 0},
      {"aes256.pdf", ptOwner, "Grüße", PDF_E_WRONG_PASSWORD},
      {"aes256.pdf", ptOwner, "owner", 0},
      {"aes128.pdf", ptOpen, nullptr, PDF_E_PASSWORD_REQUIRED},
      {"aes128.pdf", ptOpen, "Grüße", 0},  // a revision 4 password is PDFDocEncoding, not UTF-8
      {"owneronly.pdf", ptOpen, nullptr, 0},
      {"owneronly.pdf", ptOpen, "wrong", 0},  // the empty user password still opens it
      {"owneronly.pdf", ptOwner, nullptr, PDF_E_OWNER_PASSWORD_REQUIRED},
      {"owneronly.pdf", ptOwner, "owner", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + (c.password ? c.password : "(null)") + " / type " +
                 std::to_string(c.type));
    PdfPtr pdf(pdfNewPDF());
    ASSERT_EQ(pdfCreateNewPDFA(pdf.get(), nullptr), 1);
    const int result = pdfOpenImportFileA(pdf.get(), (*dir_ / c.file).c_str(), c.type, c.password);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(IsPdfPasswordResult(result), c.result != 0);
    if (result != 0) {
      EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), PDF_E_NO_IMPORT_FILE);
      continue;
    }
    EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), 3);
    // The strings decrypt with the keys the accepted password gave.
    const char16_t* title = nullptr;
    ASSERT_GT(pdfGetInDocInfo(pdf.get(), diTitle, &title), 0);
    EXPECT_EQ(std::u16string(title), u"Sheet 7 – Ansicht");
  }
}

TEST(PdfDocument, ImportIntoAnEmptyAndAFilledDocument) {
  TempDir dir;
  MakeCairoDocument(dir / "cairo.pdf");
  WriteFile(dir / "geometry.pdf", GeometryPdf());
  PdfPtr pdf(pdfNewPDF());
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), PDF_E_NO_IMPORT_FILE);
  ASSERT_EQ(pdfOpenImportFileA(pdf.get(), (dir / "cairo.pdf").c_str(), ptOpen, nullptr), 0);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), PDF_E_NO_DOCUMENT);
  ASSERT_EQ(pdfCreateNewPDFA(pdf.get(), nullptr), 1);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 0, 1.0, 1.0), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 0.0, 1.0), PDF_E_INVALID_ARGUMENT);  // scales must be above 0
  ASSERT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), 3);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 4, 1.0, 1.0), PDF_E_INVALID_ARGUMENT);  // into itself
  ASSERT_EQ(pdfCloseImportFile(pdf.get()), 1);
  EXPECT_EQ(pdfGetPageCount(pdf.get()), 3);
  EXPECT_EQ(pdfGetBookmarkCount(pdf.get()), 3);  // the whole file became the document

  // Importing behind the existing pages copies them.
  ASSERT_EQ(pdfOpenImportFileA(pdf.get(), (dir / "geometry.pdf").c_str(), ptOpen, nullptr), 0);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 4, 1.0, 1.0), 10);
  ASSERT_EQ(pdfCloseImportFile(pdf.get()), 1);
  EXPECT_EQ(pdfCloseImportFile(pdf.get()), PDF_E_NO_IMPORT_FILE);
  ASSERT_EQ(pdfGetPageCount(pdf.get()), 10);
  PdfFloatRect box{};
  ASSERT_EQ(pdfGetPageBBox(pdfGetPageObject(pdf.get(), 4), pbMediaBox, &box), 1);
  EXPECT_EQ(box.Right, 500);  // the box the page inherited travelled with it
  EXPECT_EQ(pdfGetPageOrientation(pdfGetPageObject(pdf.get(), 4)), 90);
  ASSERT_EQ(pdfGetPageBBox(pdfGetPageObject(pdf.get(), 1), pbMediaBox, &box), 1);
  EXPECT_EQ(box.Right, 595);

  pdfFreePDF(pdf.get());
  EXPECT_EQ(pdfGetPageCount(pdf.get()), PDF_E_NO_DOCUMENT);
}

// A tagged file imported whole becomes the document with its structure tree as it is; the keys of a
// second one imported behind it follow the largest the first uses, though the first names no
// ParentTreeNextKey: every page's key leads to its own elements.
TEST(PdfDocument, ImportBehindATaggedDocumentKeepsTheStructureKeysApart) {
  TempDir dir;
  std::string first = TaggedPdf("Alpha");
  first.replace(first.find("/ParentTreeNextKey 3"), 20, std::string(20, ' '));
  WriteFile(dir / "alpha.pdf", first);
  WriteFile(dir / "beta.pdf", TaggedPdf("Beta"));
  const std::filesystem::path out = dir / "both.pdf";
  PdfPtr pdf(pdfNewPDF());
  ASSERT_EQ(pdfCreateNewPDFA(pdf.get(), out.c_str()), 1);
  for (const auto& [file, at, pages] : {std::tuple{"alpha.pdf", 1, 2}, std::tuple{"beta.pdf", 3, 4}}) {
    ASSERT_EQ(pdfOpenImportFileA(pdf.get(), (dir / file).c_str(), ptOpen, nullptr), 0);
    ASSERT_EQ(pdfImportPDFFile(pdf.get(), at, 1.0, 1.0), pages);
    ASSERT_EQ(pdfCloseImportFile(pdf.get()), 1);
  }
  ASSERT_EQ(pdfCloseFile(pdf.get()), 1);

  ASSERT_EQ(RunTool({"qpdf", "--json", "--json-key=pages", "--json-key=qpdf", out.string()}, (dir / "json").string()),
            "");
  const nlohmann::json json = nlohmann::json::parse(ReadFile(dir / "json"));
  const nlohmann::json& objects = json["qpdf"][1];
  const auto object = [&](const nlohmann::json& ref) -> const nlohmann::json& {
    return objects["obj:" + ref.get<std::string>()]["value"];
  };
  const nlohmann::json& root = object(objects["trailer"]["value"]["/Root"]);
  const nlohmann::json& nums = object(object(root["/StructTreeRoot"])["/ParentTree"])["/Nums"];
  std::set<int> keys;
  for (std::size_t i = 0; i + 1 < nums.size(); i += 2) EXPECT_TRUE(keys.insert(nums[i].get<int>()).second) << nums[i];
  ASSERT_EQ(json["pages"].size(), 4u);
  for (const nlohmann::json& page : json["pages"]) {
    const int key = object(page["object"])["/StructParents"];
    for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
      if (nums[i] != key) continue;
      for (const nlohmann::json& element : nums[i + 1]) EXPECT_EQ(object(element)["/Pg"], page["object"]) << key;
    }
  }
}

TEST(PdfDocument, OpenFailures) {
  TempDir dir;
  WriteFile(dir / "empty.pdf", "");
  WriteFile(dir / "text.pdf", "This is not a PDF at all, just some text in a file.\n");
  WriteFile(dir / "nopages.pdf",
            PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  struct Case {
    const char* file;
    int result;
  };
  const Case cases[] = {{"missing.pdf", PDF_E_FILE},
                        {"empty.pdf", PDF_E_DAMAGED},
                        {"text.pdf", PDF_E_DAMAGED},
                        {"nopages.pdf", PDF_E_DAMAGED}};
  PdfPtr pdf(pdfNewPDF());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(pdfOpenImportFileA(pdf.get(), (dir / c.file).c_str(), ptOpen, nullptr), c.result);
  }
  EXPECT_EQ(pdfOpenImportFileA(pdf.get(), nullptr, ptOpen, nullptr), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfOpenImportFileA(pdf.get(), (dir / "empty.pdf").c_str(), 2, nullptr), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfOpenImportFileA(nullptr, (dir / "empty.pdf").c_str(), ptOpen, nullptr), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfGetPageCount(nullptr), PDF_E_INVALID_ARGUMENT);
  pdfFreePDF(nullptr);
  pdfDeletePDF(nullptr);
}

// A page count the file states is a claim: the pages are those its page tree holds, and every
// one of them is found by its number, outline destinations included. A node the tree reaches
// again stands for one page, which does not load.
TEST(PdfDocument, PageCountsAreThePagesTheTreeHolds) {
  const auto page = [](int parent, int size) {
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 " + std::to_string(size) + " " +
           std::to_string(size) + "] >>";
  };
  struct Case {
    const char* what;
    std::vector<Object> objects;  // 1 the catalog, 2 the root of the page tree
    int pages;                    // or the open's PDF_E_...
    int unreadable = 0;           // the page that does not load, if any
  };
  const std::string outline = "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>";
  const Case cases[] = {
      {"a count near 2^31 over one page",
       {outline, "<< /Type /Pages /Kids [5 0 R] /Count 2147483647 >>", "<< /First 4 0 R /Count 1 >>",
        "<< /Title (One) /Parent 3 0 R /Dest [5 0 R /Fit] >>", page(2, 100)},
       1},
      {"counts that lie on two levels",
       {outline, "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 7 >>", "<< /First 4 0 R /Count 1 >>",
        "<< /Title (Last) /Parent 3 0 R /Dest [6 0 R /Fit] >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 1000 >>", page(2, 300), page(5, 100), page(5, 200)},
       3},
      {"a count below the pages",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>", page(2, 100),
        page(2, 200)},
       2},
      {"a negative count",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count -5 >>", page(2, 100)},
       1},
      {"a node whose kids hold the root",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2147483647 >>", page(2, 100),
        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1000 >>"},
       2,
       2},
      {"a node of a thousand pages reached twice",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2000 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1000 >>", page(3, 100)},
       2},
      {"a count over no pages",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 2147483647 >>"},
       PDF_E_DAMAGED},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "tree.pdf", PdfBytes(c.objects));
    int result = 0;
    PdfPtr pdf = OpenPdf(dir / "tree.pdf", nullptr, &result);
    if (c.pages < 0) {
      EXPECT_EQ(result, c.pages);
      continue;
    }
    ASSERT_EQ(result, 0);
    // Checked first: the outline's page lookups lay out as many entries as the count says.
    ASSERT_EQ(pdfGetPageCount(pdf.get()), c.pages);
    for (int number = 1; number <= c.pages; ++number)
      EXPECT_EQ(pdfEditPage(pdf.get(), number) == 1, number != c.unreadable) << number;
    EXPECT_EQ(pdfEditPage(pdf.get(), c.pages + 1), PDF_E_INVALID_ARGUMENT);
    PdfBookmark bookmark{};
    if (pdfGetBookmarkCount(pdf.get()) == 1 && pdfGetBookmark(pdf.get(), 0, &bookmark) == 1) {
      EXPECT_EQ(bookmark.DestPage, c.pages);
    }
  }
  // The pages of the tree whose counts lied on two levels are found in their order.
  WriteFile(dir / "tree.pdf", PdfBytes(cases[1].objects));
  PdfPtr pdf = OpenPdf(dir / "tree.pdf");
  ASSERT_TRUE(pdf);
  for (int number = 1; number <= 3; ++number) {
    ASSERT_EQ(pdfEditPage(pdf.get(), number), 1);
    EXPECT_EQ(pdfGetPageWidth(pdf.get()), 100 * number);
  }
}

// A repair (MuPDF meets an object not where the file's table says) reads every object from the
// file again, the claimed counts with them: the repaired tree's pages are the count, and the
// outline's and annotations' page lookups lay out that many (not 2^31, 17 GB). The repair comes
// while the tree is walked at the open, or when the outline is read after it.
TEST(PdfDocument, PageCountsHoldThroughARepair) {
  for (const char* file : {"count-lost-to-a-repair.pdf", "count-lost-to-a-later-repair.pdf"}) {
    SCOPED_TRACE(file);
    int result = 0;
    PdfPtr pdf = OpenPdf(std::filesystem::path(KW_TEST_DATA_DIR) / file, nullptr, &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(pdfGetPageCount(pdf.get()), 1);
    EXPECT_GE(pdfGetBookmarkCount(pdf.get()), 0);
    ASSERT_EQ(pdfGetPageCount(pdf.get()), 1);
    ASSERT_EQ(pdfGetInPageCount(pdf.get()), 1);
    if (pdfEditPage(pdf.get(), 1) == 1) {
      EXPECT_EQ(pdfGetPageAnnotCount(pdf.get()), 0);
    }
  }
}

TEST(PdfDocument, WidePathsAreUtf16) {
  TempDir dir;
  const std::string name = "Plän € 𝔭.pdf";
  MakeCairoDocument(dir / name);
  const std::string folder = (dir / "").string();
  std::u16string path(folder.begin(), folder.end());  // the temporary folder's name is ASCII
  path += u"Plän € 𝔭.pdf";
  PdfPtr pdf(pdfNewPDF());
  ASSERT_EQ(pdfCreateNewPDFW(pdf.get(), nullptr), 1);
  ASSERT_EQ(pdfOpenImportFileW(pdf.get(), path.c_str(), ptOpen, nullptr), 0);
  EXPECT_EQ(pdfImportPDFFile(pdf.get(), 1, 1.0, 1.0), 3);
  EXPECT_EQ(pdfOpenImportFileW(pdf.get(), u"/no/such/Plän.pdf", ptOpen, nullptr), PDF_E_FILE);
}

}  // namespace
}  // namespace kw::pdftest
