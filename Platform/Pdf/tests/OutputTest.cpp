// The output file of the PDF layer on a disk that fills while it is written.
#include <gtest/gtest.h>

#include <cstring>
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

// MuPDF's tight printing leaves out the space after a name, which made a key that is the empty name
// followed by a reference ("/ 5 0 R") the name "5" and lost its value. Page 1's graphics state is
// kept under that key through a whole write, a packed one (plain and encrypted: the packer prints
// those objects itself) and an append to a signed file.
TEST(PdfOutput, AKeyThatIsTheEmptyNameKeepsItsValue) {
  if (!HaveTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  TempDir dir;
  const auto fixture = [](bool large, bool signedForm) {
    std::string content = "/ gs 0 0 100 100 re f\n";
    std::mt19937 random(7);
    while (large && content.size() < 100000) {  // a comment that no compression makes smaller
      const char c = static_cast<char>(random() % 255 + 1);
      if (c != '\n' && c != '\r') content.push_back(c);
    }
    return PdfBytes({signedForm ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>"
                                : "<< /Type /Catalog /Pages 2 0 R >>",
                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R "
                                 "/Resources << /ExtGState << / 5 0 R >> >>") +
                         (signedForm ? " /Annots [4 0 R] >>" : " >>"),
                     "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signed) /Rect [0 0 0 0] /P 3 0 R /V 7 0 R >>",
                     "<< /Type /ExtGState /ca 0.5 >>", Stream{"", content},
                     "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
                     "/Contents <00> >>"});
  };
  struct Case {
    const char* name;
    bool large, encrypted, appended;
  };
  const Case cases[] = {
      {"whole", false, false, false},
      {"packed", true, false, false},
      {"packedencrypted", true, true, false},
      {"appended", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = (dir / (std::string(c.name) + "-plain.pdf")).string();
    const std::string input = (dir / (std::string(c.name) + ".pdf")).string();
    const std::string out = (dir / (std::string(c.name) + "-out.pdf")).string();
    WriteFile(plain, fixture(c.large, c.appended));
    if (c.encrypted) {
      ASSERT_EQ(RunTool({"qpdf", "--encrypt", "", "owner", "256", "--", plain, input}), "");
    } else {
      std::filesystem::copy_file(plain, input);
    }
    Result<pdf::Handle> opened = pdf::Open(input, pdf::OpenOptions().WritingTo(out));
    ASSERT_TRUE(opened);
    if (c.appended) {
      const PdfFloatRect box{0, 150, 150, 0};
      ASSERT_TRUE(pdfSetPageBBox(pdfGetPageObject(opened->get(), 1), pbMediaBox, &box));
      pdfSetKeepSignatures(opened->get(), 1);
    }
    ASSERT_EQ(pdfCloseFile(opened->get()), 1);

    const auto report = [&](const std::vector<std::string>& argv) {
      EXPECT_EQ(RunTool(argv, (dir / "report.txt").string()), "") << argv[1];
      return ReadFile(dir / "report.txt");
    };
    // qpdf writes the objects the file reaches, each on a line of its own.
    const std::string rewritten = (dir / "rewritten.pdf").string();
    report({"qpdf", "--password=owner", "--decrypt", "--object-streams=disable", out, rewritten});
    const std::string written = ReadFile(rewritten);
    const size_t key = written.find("/ExtGState << / ");
    ASSERT_NE(key, std::string::npos);
    const size_t value = key + std::strlen("/ExtGState << / ");
    const size_t end = written.find(" 0 R >>", value);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(written.find_first_not_of("0123456789", value), end) << written.substr(key, 40);
    EXPECT_NE(written.find("<< /Type /ExtGState"), std::string::npos);
    const bool packed = report({"qpdf", "--password=owner", "--show-xref", out}).find(": compressed;") != std::string::npos;
    EXPECT_EQ(packed, c.large);
    if (c.appended) {
      EXPECT_EQ(ReadFile(out).substr(0, ReadFile(input).size()), ReadFile(input));
    }
  }
}

}  // namespace
}  // namespace kw::pdftest
