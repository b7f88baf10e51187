// The output file of the PDF layer on a disk that fills while it is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/System/tests/SmallTmpfs.h"

namespace kw::pdftest {
namespace {

// A one-page PDF whose content stream is `bytes` bytes that no compression makes smaller.
std::string IncompressiblePdf(std::size_t bytes) {
  std::mt19937 random(7);
  std::string noise = "%";
  while (noise.size() < bytes) noise.push_back(static_cast<char>(random() % 255 + 1));
  return PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", Stream{"", noise}});
}

// The document is written beside the target and renamed over it only when complete: a write that
// fails part-way leaves the target's old bytes and no temporary file.
TEST(PdfOutput, AWriteThatFailsPartWayLeavesTheTargetAsItWas) {
  TempDir dir;
  WriteFile(dir / "large.pdf", IncompressiblePdf(256 * 1024));
  const std::filesystem::path full = dir / "full";
  std::filesystem::create_directory(full);
  const std::filesystem::path target = full / "out.pdf";
  const testing::SmallTmpfsRun run = testing::RunOnSmallTmpfs(full, 64 * 1024, [&]() -> std::string {
    WriteFile(target, "old");
    PdfPtr pdf = OpenPdf(dir / "large.pdf");
    if (pdfGetPageCount(pdf.get()) != 1) return "the large document does not open";
    if (pdfOpenOutputFileW(pdf.get(), target.u16string().c_str()) != 1) return "the output is refused";
    if (const int closed = pdfCloseFile(pdf.get()); closed != PDF_E_FILE) {
      return "pdfCloseFile answered " + std::to_string(closed);
    }
    if (ReadFile(target) != "old") return "the target lost its old bytes";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(full)) names.push_back(entry.path().filename());
    if (names != std::vector<std::string>{"out.pdf"}) return "a temporary file stayed behind";
    return {};
  });
  if (!run.ran) GTEST_SKIP() << "no small file system to fill: " << run.problem;
  EXPECT_EQ(run.problem, "");
}

// A text colour given to a field keeps the field's font, which the form's resources hold (readers
// asked to draw the field themselves find no other); without a font named, MuPDF's is written.
TEST(PdfOutput, ATextColourKeepsTheFieldsFont) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  TempDir dir;
  WriteFile(dir / "form.pdf",
            PdfBytes({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DR << /Font << /F1 5 0 R >> >> "
                      "/NeedAppearances true >> >>",
                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [72 700 300 724] /P 3 0 R "
                      "/DA (/F1 12 Tf 0.5 g) >>",
                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  PdfPtr pdf = OpenPdf(dir / "form.pdf");
  ASSERT_EQ(pdfGetFieldCount(pdf.get()), 1);
  PdfField field{sizeof(PdfField), -1, 0, nullptr};
  ASSERT_EQ(pdfGetFieldEx(pdf.get(), 0, &field), 1);
  ASSERT_EQ(pdfSetFieldColor(pdf.get(), field.Handle, 2, 0, 0x0000FF), 1);  // red
  const std::filesystem::path out = dir / "out.pdf";
  ASSERT_EQ(pdfOpenOutputFileW(pdf.get(), out.u16string().c_str()), 1);
  ASSERT_EQ(pdfCloseFile(pdf.get()), 1);
  ASSERT_EQ(RunTool({"qpdf", "--show-object=4", out.string()}, (dir / "field.txt").string()), "");
  const std::string shown = ReadFile(dir / "field.txt");
  EXPECT_NE(shown.find("/DA (/F1 12 Tf 1 0 0 rg)"), std::string::npos) << shown;
}

// A file opened with its open password is written with its own encryption and its objects packed
// into object streams, as they came.
TEST(PdfOutput, AFileOpenedWithItsPasswordIsWrittenEncryptedAndPacked) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  TempDir dir;
  const std::string plain = (dir / "plain.pdf").string(), input = (dir / "in.pdf").string();
  const std::string out = (dir / "out.pdf").string();
  // Large enough to be packed: a page whose content does not compress, and a string to read back.
  std::mt19937 random(7);
  std::string noise = "%";
  while (noise.size() < 100000) {
    const char c = static_cast<char>(random() % 255 + 1);
    if (c != '\n' && c != '\r') noise.push_back(c);  // one comment line
  }
  WriteFile(plain, PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                             Stream{"", noise}, "<< /Title (Sealed) >>"},
                            "/Info 5 0 R"));
  ASSERT_EQ(RunTool({"qpdf", "--object-streams=generate", "--encrypt", "user", "owner", "256", "--", plain, input}), "");
  PdfPtr pdf = OpenPdf(input, "user");
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdfOpenOutputFileW(pdf.get(), std::filesystem::path(out).u16string().c_str()), 1);
  ASSERT_EQ(pdfCloseFile(pdf.get()), 1);
  const auto report = [&](const std::vector<std::string>& argv) {
    EXPECT_EQ(RunTool(argv, (dir / "report.txt").string()), "") << argv[1];
    return ReadFile(dir / "report.txt");
  };
  EXPECT_EQ(report({"qpdf", "--show-encryption", "--password=user", out}),
            report({"qpdf", "--show-encryption", "--password=user", input}));
  EXPECT_NE(report({"qpdf", "--show-xref", "--password=user", out}).find(": compressed;"), std::string::npos);
  report({"qpdf", "--check", "--password=user", out});
  // The strings read back decrypted.
  const std::string opened = (dir / "opened.pdf").string();
  report({"qpdf", "--password=user", "--decrypt", "--qdf", "--object-streams=disable", out, opened});
  EXPECT_NE(ReadFile(opened).find("/Title (Sealed)"), std::string::npos);
}

}  // namespace
}  // namespace kw::pdftest
