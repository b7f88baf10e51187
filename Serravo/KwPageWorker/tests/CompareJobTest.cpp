// Job 13 through kwpageworker on two PDFs: the real engine, its PDF import filter and the PDF layer
// hold both documents open in one process.
#include "Serravo/KwPageWorker/tests/WorkerProcess.h"

namespace kw::pageworker {
namespace {

// A PDF of `pages` Letter pages, each with a line, a text in Helvetica and a small image; the
// pages share the font and the image.
std::string LinePdf(int pages) {
  std::string body = "%PDF-1.7\n";
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  body += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  body += "2 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
          " /Resources << /Font << /F1 90 0 R >> /XObject << /Im1 91 0 R >> >> >>\nendobj\n";
  body += "90 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
  body += "91 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
          "/BitsPerComponent 8 /Length 12 >>\nstream\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00\nendstream\nendobj\n";
  for (int i = 0; i < pages; ++i) {
    const std::string content = "0 0 1 RG 2 w 100 " + std::to_string(100 + 50 * i) + " m 500 700 l S BT /F1 24 Tf 72 720 Td (Page " +
                                std::to_string(i + 1) + ") Tj ET q 100 0 0 100 300 300 cm /Im1 Do Q";
    body += std::to_string(3 + 2 * i) + " 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
            std::to_string(4 + 2 * i) + " 0 R >>\nendobj\n";
    body += std::to_string(4 + 2 * i) + " 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
            content + "\nendstream\nendobj\n";
  }
  return body + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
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
