// The page operations that no method of the component exposes, and its path helpers.
#include <gtest/gtest.h>

#include <filesystem>

#include "Com/KwPdfTools/PdfJobs.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {
namespace {

namespace fs = std::filesystem;

// A PDF of `pages` pages, each holding `fill` bytes of content.
std::string PagesPdf(int pages, size_t fill) {
  std::vector<pdftest::Object> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.emplace_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " +
                         std::to_string(objects.size() + 2) + " 0 R >>");
    std::string content;
    for (size_t k = 0; content.size() < fill; ++k) content += std::to_string(k * 7919 % 100003) + " 0 m\n";
    objects.emplace_back(pdftest::Stream{"", content});
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdftest::PdfBytes(objects);
}

int PageCount(const fs::path& file) {
  kw::pdftest::PdfPtr pdf = kw::pdftest::OpenPdf(file);
  return pdf ? pdfGetPageCount(pdf.get()) : -1;
}

TEST(PageJobs, SplitBySizeStartsAFileBeforeThePageThatWouldReachTheLimit) {
  pdftest::TempDir dir;
  const fs::path input = dir / "in.pdf";
  pdftest::WriteFile(input, PagesPdf(5, 20000));
  // The size of a page written alone, as the split measures it (every page is alike).
  ASSERT_EQ(ExtractPdfPage(input.string(), (dir / "page.pdf").string(), 0), S_OK);
  const std::uint32_t page = FileSizeOfPath(Utf8ToUtf16((dir / "page.pdf").string()).c_str());
  ASSERT_GT(page, 1000u);
  // Room for two pages a file; a limit below one page still puts one page in each file.
  ASSERT_EQ(SplitPdfBySize(input.string(), (dir / "").string(), page * 5 / 2, "part", "x"), S_OK);
  EXPECT_EQ(PageCount(dir / "part001x.pdf"), 2);
  EXPECT_EQ(PageCount(dir / "part002x.pdf"), 2);
  EXPECT_EQ(PageCount(dir / "part003x.pdf"), 1);
  EXPECT_FALSE(fs::exists(dir / "part004x.pdf"));
  ASSERT_EQ(SplitPdfBySize(input.string(), (dir / "").string(), 1, "one", ""), S_OK);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(PageCount(dir / ("one00" + std::to_string(n) + ".pdf")), 1);
  // Names stay in the folder.
  EXPECT_EQ(SplitPdfBySize(input.string(), (dir / "").string(), 1, "../up", ""), E_INVALIDARG);
}

TEST(PageJobs, UncheckedExtractionStillTestsThePage) {
  pdftest::TempDir dir;
  const fs::path input = dir / "in.pdf", output = dir / "out.pdf";
  pdftest::WriteFile(input, PagesPdf(2, 10));
  EXPECT_EQ(ExtractPdfPageUnchecked(input.string(), output.string(), 2), E_INVALIDARG);
  EXPECT_EQ(ExtractPdfPageUnchecked(input.string(), output.string(), -1), E_INVALIDARG);
  EXPECT_FALSE(fs::exists(output));
  ASSERT_EQ(ExtractPdfPageUnchecked(input.string(), output.string(), 1), S_OK);
  EXPECT_EQ(PageCount(output), 1);
}

TEST(PageJobs, PathHelpers) {
  pdftest::TempDir dir;
  pdftest::WriteFile(dir / "five", "12345");
  EXPECT_EQ(FileSizeOfPath(Utf8ToUtf16((dir / "five").string()).c_str()), 5u);
  EXPECT_EQ(FileSizeOfPath(Utf8ToUtf16((dir / "missing").string()).c_str()), 0u);
  EXPECT_EQ(FileSizeOfPath(nullptr), 0u);

  EXPECT_EQ(AppendPathPart(u"C:\\Data\\", u"Sub"), u"C:\\Data\\Sub");
  EXPECT_EQ(AppendPathPart(u"C:\\Data", u"Sub"), u"C:\\Data\\Sub");
  EXPECT_EQ(AppendPathPart(u"http://host/a", u"b"), u"http://host/a/b");
  EXPECT_EQ(AppendPathPart(u"HTTP://host/a/", u"b"), u"HTTP://host/a/b");
  EXPECT_EQ(AppendPathPart(u"Http://host/a", u"b"), u"Http://host/a/b");  // any case
  EXPECT_EQ(AppendPathPart(u"httpdocs", u"b"), u"httpdocs\\b");  // a folder, not an address
}

}  // namespace
}  // namespace kw::pdftools
