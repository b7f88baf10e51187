// Job 13 through kwpageworker on two PDFs: the real engine, its PDF import filter and the PDF layer
// hold both documents open in one process.
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Serravo/KwPageWorker/tests/WorkerProcess.h"

namespace kw::pageworker {
namespace {

// A PDF of `pages` Letter pages, each with a line, a text in Helvetica and a small image, with a
// cross-reference table as hand-written files have; the pages share the image, and each names the
// font in a dictionary of its own (MuPDF's store finds such a font by comparing dictionaries, the
// other document's too, and looks objects of the one up in the other's table).
std::string LinePdf(int pages) {
  using pdftest::Stream;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  std::vector<pdftest::Object> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
             std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 12)}};
  for (int i = 0; i < pages; ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font /Subtype "
        "/Type1 /BaseFont /Helvetica >> >> /XObject << /Im1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back(Stream{"", "0 0 1 RG 2 w 100 " + std::to_string(100 + 50 * i) +
                                     " m 500 700 l S BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                                     ") Tj ET q 100 0 0 100 300 300 cm /Im1 Do Q"});
  }
  return pdftest::PdfBytes(objects);
}

class CompareJob : public WorkerProcess {
 protected:
  std::string Pdf(const std::string& name, int pages) const {
    const std::string path = Cache(name);
    std::ofstream(path, std::ios::binary) << LinePdf(pages);
    return path;
  }
};

// The shorter document first or second: the result has a page for every page of the longer one.
TEST_F(CompareJob, EndsWithThePagesOfTheLongerDocument) {
  if (!testing::HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is missing";
  const std::string one = Pdf("one.pdf", 1), two = Pdf("two.pdf", 2);
  const std::string settings = WriteSettings("");
  for (const auto& [first, second] : {std::pair{one, two}, std::pair{two, one}}) {
    SCOPED_TRACE(first);
    const std::string output = Cache("compared.pdf");
    std::filesystem::remove(output);
    const RunResult run = Run({"/cpdf", "/i", first, "/fi", second, "/o", output, "/c", settings, "/rd", "50"});
    ASSERT_TRUE(run.exited && run.exitCode == 0) << Log();
    ASSERT_TRUE(FileExists(output)) << Log();
    const std::string out = root_.path() + "/pdfinfo.out";
    ASSERT_EQ(testing::RunTool({"pdfinfo", output}, out), "");
    const std::string info = ReadFile(out, 1 << 16).value_or("");
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info << Log();
  }
}

}  // namespace
}  // namespace kw::pageworker
