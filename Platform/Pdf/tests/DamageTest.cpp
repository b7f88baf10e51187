// Damaged files: every reader fails with a result or works on what MuPDF repairs, never crashes or
// hangs. Known damage first, then deterministic mutations of two fixtures.
#include <gtest/gtest.h>

#include <random>

#include "Platform/Pdf/tests/PdfFiles.h"

namespace kw::pdftest {
namespace {

class PdfDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeCairoDocument(dir_ / "cairo.pdf");
    cairo_ = ReadFile(dir_ / "cairo.pdf");
  }
  // Writes `bytes` and exercises it; an open that fails must fail with a plain error.
  void Check(const std::string& name, const std::string& bytes) {
    SCOPED_TRACE(name);
    WriteFile(dir_ / "damaged.pdf", bytes);
    const Exercised exercised = ExercisePdf(dir_ / "damaged.pdf");
    const int result = exercised.openResult;
    EXPECT_LE(result, 0);
    if (result == 0) {
      EXPECT_GT(exercised.pages, 0);
    }
    EXPECT_FALSE(IsPdfPasswordResult(result));
  }
  TempDir dir_;
  std::string cairo_;
};

TEST_F(PdfDamage, TruncatedBrokenCrossReferenceAndGarbage) {
  const size_t size = cairo_.size();
  Check("cut to a tenth", cairo_.substr(0, size / 10));
  Check("cut in half", cairo_.substr(0, size / 2));
  Check("cut before the end marker", cairo_.substr(0, size - 7));
  std::string broken = cairo_;
  broken.replace(broken.rfind("xref"), 4, "xxxx");
  Check("no cross-reference keyword", broken);
  broken = cairo_;
  broken.replace(broken.rfind("startxref") + 10, 5, "99999");
  Check("start of the cross-reference table beyond the file", broken);
  broken = cairo_;
  for (size_t i = broken.rfind("xref"); i < broken.size(); i += 7) broken[i] = '9';
  Check("cross-reference entries overwritten", broken);
  broken = cairo_;
  broken.replace(size / 2, 300, std::string(300, '\xFF'));
  Check("garbage in the middle", broken);
  Check("garbage in front", std::string(1000, 'x') + cairo_);
  Check("only garbage", std::string(5000, '\x7F'));
  Check("header alone", "%PDF-1.7\n");
}

std::string Mutate(std::string bytes, std::mt19937& random) {
  auto position = [&] { return std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random); };
  switch (random() % 4) {
    case 0:  // flip bytes
      for (int i = 0, n = 1 + random() % 8; i < n; ++i) bytes[position()] ^= static_cast<char>(1 + random() % 255);
      break;
    case 1: {  // cut a range
      const size_t at = position();
      bytes.erase(at, random() % 400);
      break;
    }
    case 2: {  // repeat a range
      const size_t at = position();
      bytes.insert(at, bytes.substr(position(), random() % 400));
      break;
    }
    default:  // change digits: offsets, lengths, counts, object numbers
      for (int i = 0, n = 1 + random() % 6; i < n; ++i) {
        const size_t at = bytes.find_first_of("0123456789", position());
        if (at != std::string::npos) bytes[at] = static_cast<char>('0' + random() % 10);
      }
  }
  return bytes;
}

TEST_F(PdfDamage, DeterministicMutations) {
  // Cairo's compressed streams, and a file of plain objects with outline, links, forms, fields
  // and optional content.
  const std::string plain = PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R /AcroForm << /Fields [8 0 R] >> "
      "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [9 0 R] "
      "/Resources << /Properties << /L 5 0 R >> /XObject << /X 10 0 R >> >> >>",
      Stream{"", "q /OC /L BDC 1 0 0 rg 10 10 80 80 re f EMC 0 0 m 50 50 l 20 20 90 90 100 0 c h S /X Do Q"},
      "<< /Type /OCG /Name (L) >>",
      "<< /First 7 0 R >>",
      "<< /Title (A) /Dest [3 0 R /XYZ 0 0 0] /First 7 0 R /Next 7 0 R >>",
      "<< /T (f) /FT /Tx /Kids [8 0 R] /Parent 8 0 R >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (http://x/) >> >>",
      Stream{"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X 10 0 R >> >>",
             "0 0 m 5 5 l S /X Do"},
  });
  std::mt19937 random(20240611);
  int opened = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string& original = i % 2 ? plain : cairo_;
    WriteFile(dir_ / "mutant.pdf", Mutate(original, random));
    const Exercised exercised = ExercisePdf(dir_ / "mutant.pdf");
    const int result = exercised.openResult;
    if (result == 0) {
      EXPECT_GT(exercised.pages, 0) << "mutant " << i;
    }
    ASSERT_LE(result, 0) << "mutant " << i;
    ASSERT_FALSE(IsPdfPasswordResult(result)) << "mutant " << i;
    opened += result == 0;
  }
  EXPECT_GT(opened, 150);  // most damage is repaired
}

// A file whose table points at the wrong place for one object, opened to be read: a write that
// sets off the repair (which forgets the changes made) fails and writes nothing; opened to be
// written, it is repaired first and keeps the change.
TEST_F(PdfDamage, AChangeIsWrittenOrTheWriteFails) {
  std::string misplaced = PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                    Stream{"", "0 0 m 50 50 l S"}});
  const size_t entry = misplaced.find('\n', misplaced.find("xref\n0 ") + 5) + 1 + 4 * 20;  // object 4
  misplaced.replace(entry, 10, "0000000020");
  WriteFile(dir_ / "misplaced.pdf", misplaced);
  const std::filesystem::path out = dir_ / "out.pdf";
  const PdfFloatRect box{10, 150, 150, 10};
  PdfPtr read = OpenPdf(dir_ / "misplaced.pdf");
  ASSERT_TRUE(read);
  ASSERT_EQ(pdfSetPageBBox(pdfGetPageObject(read.get(), 1), pbMediaBox, &box), 1);
  ASSERT_EQ(pdfOpenOutputFileW(read.get(), out.u16string().c_str()), 1);
  EXPECT_EQ(pdfCloseFile(read.get()), PDF_E_DAMAGED);
  EXPECT_FALSE(std::filesystem::exists(out));

  auto written = kw::pdf::Open(dir_ / "misplaced.pdf", kw::pdf::OpenOptions().WritingTo(out.string()));
  ASSERT_TRUE(written);
  ASSERT_EQ(pdfSetPageBBox(pdfGetPageObject(written->get(), 1), pbMediaBox, &box), 1);
  ASSERT_EQ(pdfCloseFile(written->get()), 1);
  PdfPtr reopened = OpenPdf(out);
  ASSERT_TRUE(reopened);
  PdfFloatRect media{};
  ASSERT_EQ(pdfGetPageBBox(pdfGetPageObject(reopened.get(), 1), pbMediaBox, &media), 1);
  EXPECT_EQ(media.Right, 150);
}

}  // namespace
}  // namespace kw::pdftest
