// Jobs 8 to 11 through kwpageworker: markups from a .kwml file burnt into or annotated onto a PDF,
// signed with a certificate that openssl makes, the password read from the run's private settings
// copy and never written to the log; pdfsig and qpdf judge the results. Also job 3 onto a paper.
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Serravo/KwPageWorker/tests/WorkerProcess.h"

namespace kw::pageworker {
namespace {

// Each test gets its own one-page PDF, markup file and freshly made PKCS#12 file, and RunJob
// starts the worker on a new copy of that PDF. The tests then judge the output with outside PDF
// tools and search the worker's log. The worker exits with 0 even when a job produces nothing, so
// failure shows only in a missing output file and in the log. The password below goes into both
// the PKCS#12 export and the settings, which must agree for signing to work.
constexpr char kPassword[] = "Pfx-Pa55word";

// There is no cross-reference table, so a reader has to find the objects by their "n 0 obj"
// markers. /Length is taken from the content string (34 bytes here) and leaves out the line break
// before endstream.
std::string OnePagePdf() {
  const std::string content = "0 0 1 RG 2 w 100 100 m 500 700 l S";
  return "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
         "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
         "4 0 obj\n<< /Length " +
         std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n"
         "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// One red rectangle on page 1, 1 to 3 inches across and 1 to 2 down.
constexpr char kMarkups[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\"><set name=\"Review\" author=\"ann\">"
    "<markup id=\"1\" layer=\"0\" page=\"Page 1\" markuptype=\"3\" x1=\"600\" y1=\"600\" x2=\"1800\" y2=\"1200\" "
    "linewidth=\"20\" linecolor=\"#FF0000\"/></set></markups>\n";

class PdfMarkupJobs : public WorkerProcess {
 protected:
  void SetUp() override {
    WorkerProcess::SetUp();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so one missing tool
    // skips the test.
    for (const char* tool : {"openssl", "pdfsig", "qpdf"})
      if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    input_ = Cache("drawing.pdf");
    std::ofstream(input_, std::ios::binary) << OnePagePdf();
    markups_ = Cache("drawing.kwml");
    std::ofstream(markups_, std::ios::binary) << kMarkups;
    const std::string key = root_.path() + "/key.pem", cert = root_.path() + "/cert.pem";
    pfx_ = root_.path() + "/signer.pfx";
    // -nodes leaves the key unencrypted and -subj supplies the name, so openssl has nothing to
    // prompt for. The certificate is self-signed and has no trusted issuer.
    ASSERT_EQ(testing::RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                cert, "-subj", "/CN=Serravo Worker Test", "-days", "2"}),
              "");
    ASSERT_EQ(testing::RunTool({"openssl", "pkcs12", "-export", "-legacy", "-inkey", key, "-in", cert, "-out", pfx_,
                                "-passout", std::string("pass:") + kPassword}),
              "");
  }

  // The server's copy of the input at /o, then the job with the private settings copy.
  RunResult RunJob(const char* job, int sign, const std::string& pfx) {
    // The copy puts a file at /o before the worker starts, so a missing out.pdf afterwards means
    // that the run removed it. Overwriting also keeps one run's signatures out of the next.
    std::filesystem::copy_file(input_, Cache("out.pdf"), std::filesystem::copy_options::overwrite_existing);
    const std::string settings = WriteSettings("[PDF]\nPFXFile=" + pfx + "\nPFXPassword=" + kPassword + "\n");
    // The settings hold the password in plain text, so only the owner may read them.
    chmod(settings.c_str(), 0600);
    return Run({job, "/i", input_, "/o", Cache("out.pdf"), "/c", settings, "/redxml", markups_, "/sign",
                std::to_string(sign), "/Reason", "Checked", "/Location", "Site office"});
  }

  // Every call reuses the same tool.out, so only the latest output is on disk. A failing tool is
  // reported without ending the test, and an unreadable file comes back as an empty string.
  std::string Output(const std::vector<std::string>& argv) {
    const std::string out = root_.path() + "/tool.out";
    EXPECT_EQ(testing::RunTool(argv, out), "") << argv[0];
    return ReadFile(out, 16 << 20).value_or("");
  }

  std::string input_, markups_, pfx_;
};

TEST_F(PdfMarkupJobs, BurnInSignedIntoTheOutputWithTheMarkupLayer) {
  for (int sign : {1, 2}) {
    SCOPED_TRACE(sign);
    const RunResult run = RunJob("/mpdfb", sign, pfx_);
    EXPECT_TRUE(run.exited && run.exitCode == 0);
    ASSERT_TRUE(FileExists(Cache("out.pdf"))) << Log();
    // -nocert leaves out the certificate check, which a self-signed certificate would not pass;
    // the signature itself is still verified.
    const std::string report = Output({"pdfsig", "-nocert", Cache("out.pdf")});
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    // This line of the report means that the signature covers the whole file, with nothing
    // appended after signing.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    const auto objects =
        nlohmann::json::parse(Output({"qpdf", "--json=1", "--json-key=objects", Cache("out.pdf")}))["objects"];
    bool layer = false, reason = false;
    for (const auto& [id, object] : objects.items()) {
      // value() throws on anything but a JSON object, and a PDF's objects may also be plain
      // numbers, strings or arrays.
      if (!object.is_object()) continue;
      // Type and name must match in the same object, so another object named Markup does not count
      // as the layer.
      layer = layer || (object.value("/Type", "") == "/OCG" && object.value("/Name", "") == "Markup");
      reason = reason || object.value("/Reason", "") == "Checked";
    }
    EXPECT_TRUE(layer);
    EXPECT_EQ(reason, sign == 2);  // the visible field carries the reason
  }
  EXPECT_EQ(Log().find(kPassword), std::string::npos) << Log();
  // The temporary copies are gone.
  EXPECT_TRUE(std::filesystem::is_empty(Temp()));
}

// A signed result marked up and signed again: the markups and the second signature are appended, and
// the first signature stays valid.
TEST_F(PdfMarkupJobs, ASignedPdfKeepsItsSignatureThroughMarkupsAndSigning) {
  ASSERT_TRUE(RunJob("/mpdfa", 1, pfx_).exited);
  ASSERT_TRUE(FileExists(Cache("out.pdf"))) << Log();
  // The signed result becomes the input. RunJob copies it afresh for each job, so both jobs start
  // from one signature and must end with two, not three.
  std::filesystem::copy_file(Cache("out.pdf"), input_, std::filesystem::copy_options::overwrite_existing);
  for (const char* job : {"/mpdfa", "/mpdfb"}) {
    SCOPED_TRACE(job);
    const RunResult run = RunJob(job, 2, pfx_);
    EXPECT_TRUE(run.exited && run.exitCode == 0);
    ASSERT_TRUE(FileExists(Cache("out.pdf"))) << Log();
    const std::string report = Output({"pdfsig", "-nocert", Cache("out.pdf")});
    size_t valid = 0;
    for (size_t at = report.find("Signature is Valid"); at != std::string::npos;
         at = report.find("Signature is Valid", at + 1))
      ++valid;
    EXPECT_EQ(valid, 2u) << report;
  }
}

TEST_F(PdfMarkupJobs, NoSignedOutputWithoutTheCertificate) {
  for (int sign : {1, 3}) {
    SCOPED_TRACE(sign);
    const RunResult run = RunJob("/mpdfb", sign, root_.path() + "/missing.pfx");
    EXPECT_TRUE(run.exited && run.exitCode == 0);
    EXPECT_FALSE(FileExists(Cache("out.pdf")));
  }
  // E_FAIL here and E_INVALIDARG on the next line: the log gathers both runs, so each code has to
  // turn up once the loop is over.
  EXPECT_NE(Log().find("Function : PDFMarkupBurnIn, hr = 80004005"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Function : PDFMarkupBurnIn, hr = 80070057"), std::string::npos) << Log();
  // None set at all: the log says so, not only that the burn-in failed.
  EXPECT_EQ(Log().find("no certificate is set"), std::string::npos) << Log();
  // An empty path writes "PFXFile=" with no value. This run has to follow the check above, because
  // its message stays in the same log.
  const RunResult unset = RunJob("/mpdfa", 1, "");
  EXPECT_TRUE(unset.exited && unset.exitCode == 0);
  EXPECT_FALSE(FileExists(Cache("out.pdf")));
  EXPECT_NE(Log().find("The PDF cannot be signed: no certificate is set ([PDF] PFXFile)"), std::string::npos) << Log();
  EXPECT_EQ(Log().find(kPassword), std::string::npos) << Log();
}

TEST_F(PdfMarkupJobs, AnnotationsWithoutSigning) {
  const RunResult run = RunJob("/mpdfa", 0, "");
  EXPECT_TRUE(run.exited && run.exitCode == 0);
  // The whole log is compared, which works because this test makes a single run.
  EXPECT_EQ(Log(), "Process Started\nPDF Annotate\nProcess Ended\n");
  const std::string json = Output({"qpdf", "--json=1", "--json-key=objects", Cache("out.pdf")});
  EXPECT_NE(json.find("\"/Subtype\": \"/Square\""), std::string::npos);
}

// Job 3 fits a Letter page onto the paper asked for, in the document's own units: A4 makes it a
// little smaller, A3 larger.
TEST_F(PdfMarkupJobs, ConvertedOntoThePaperItAsksFor) {
  const std::string settings = WriteSettings("");
  struct Case {
    const char* paper;
    // The width decides the scale: for A4, 595.3 / 612 = 0.973 and 792 * 0.973 = 770.4, less than
    // the sheet's 841.9. For A3, 841.9 / 612 = 1.376 gives 1089.5. The page keeps its proportions
    // and does not take the paper's full height.
    double width, height;  // points
  } cases[] = {{"A4", 595.3, 770.4}, {"A3", 841.9, 1089.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    const std::string output = Cache(std::string("paper-") + c.paper + ".pdf");
    const RunResult run =
        Run({"/mc", "/i", input_, "/o", output, "/c", settings, "/format", "\"Acrobat PDF\"", "/paper", c.paper});
    EXPECT_TRUE(run.exited && run.exitCode == 0);
    const std::string info = Output({"pdfinfo", output});
    double width = 0, height = 0;
    const size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info << Log();
    // A space in the format matches any run of blanks, so pdfinfo's column padding does not matter
    // here.
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    EXPECT_NEAR(width, c.width, 1.5);
    EXPECT_NEAR(height, c.height, 1.5);
  }
}

TEST_F(PdfMarkupJobs, ConvertedToAPdfOnThePaperWithTheMarkupsBurntIn) {
  const std::string settings = WriteSettings("");
  const RunResult run = Run({"/mtpdfb", "/i", input_, "/o", Cache("converted.pdf"), "/c", settings, "/redxml", markups_,
                             "/format", "\"Acrobat PDF\"", "/paper", "A4"});
  EXPECT_TRUE(run.exited && run.exitCode == 0);
  EXPECT_EQ(Log(), "Process Started\nConvert to PDF Burnin\nProcess Ended\n");
  const std::string info = Output({"pdfinfo", Cache("converted.pdf")});
  // Unlike the sscanf above, this search depends on pdfinfo's exact padding.
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
  const std::string objects = Output({"qpdf", "--json=1", "--json-key=objects", Cache("converted.pdf")});
  EXPECT_NE(objects.find("\"/Name\": \"Markup\""), std::string::npos);
}

}  // namespace
}  // namespace kw::pageworker
