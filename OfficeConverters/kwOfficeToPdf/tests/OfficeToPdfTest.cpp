#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "OfficeConverters/kwOfficeToPdf/tests/OfficeDocuments.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Platform/System/tests/TestTools.h"
#include "Platform/System/tests/WaitUntil.h"

namespace kw {
namespace {

using test::OfficeInstalled;
using test::ProcessesWith;
using test::WriteDocx;
using test::WriteOdp;
using test::WriteXlsx;

struct ConverterRun {
  int exitCode = -1;
  std::string output;
};

class OfficeToPdfTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directory(Path("tmp"));
  }

  // Runs the converter as the server does: no input, its temporary files in the test's folder.
  // `timeLimitMs`: the converter's own limit, which ends LibreOffice (its default of two minutes
  // when empty); the runner's limit above it only guards the test.
  ConverterRun Convert(std::vector<std::string> arguments, const std::string& timeLimitMs = {}) {
    static int runs = 0;
    RunOptions options;
    options.argv = {KW_OFFICE_TO_PDF};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = {{"TMPDIR", Path("tmp")}};
    if (!timeLimitMs.empty()) options.environment.emplace_back("KW_OFFICE_TIMEOUT_MS", timeLimitMs);
    const std::string log = Path("run" + std::to_string(++runs) + ".out");
    options.output = StdStream::File(log);
    options.error = StdStream::Null();
    options.timeoutMs = 180'000;
    ConverterRun run;
    auto result = RunProgram(options);
    EXPECT_TRUE(result && result->exited) << (result ? "ended without an exit code" : result.error().message());
    if (result && result->exited) run.exitCode = result->exitCode;
    run.output = ReadFile(log, 1 << 16).value_or("");
    return run;
  }

  // What is left in the converters' temporary folder.
  bool TemporaryFolderEmpty() const { return std::filesystem::is_empty(Path("tmp")); }
};

// The text of a PDF as poppler's pdftotext reads it.
std::string PdfText(const std::string& pdf) {
  EXPECT_EQ(kw::testing::RunTool({"pdftotext", pdf, pdf + ".txt"}), "") << pdf;
  return ReadFile(pdf + ".txt", 1 << 20).value_or("");
}

TEST_F(OfficeToPdfTest, TooFewArgumentsPrintTheUsage) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {Path("report.docx")}}) {
    const ConverterRun run = Convert(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "Wrong number of arguments.\nUsage:\nkwOfficeToPdf inputfile outputfile\n");
  }
}

TEST_F(OfficeToPdfTest, OfficeDocumentsBecomePdfsAlsoWhenConvertedAtOnce) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  if (!kw::testing::HaveTool("pdftotext")) GTEST_SKIP() << "poppler's pdftotext is needed to read the PDFs";
  std::filesystem::create_directory(Path("a"));
  std::filesystem::create_directory(Path("b"));
  // Two documents of the same name, converted at the same time, must not meet.
  WriteDocx(Path("a/report.final.docx"), "Alpha report");
  WriteDocx(Path("b/report.final.docx"), "Beta report");
  WriteXlsx(Path("sheet.xlsx"), "Gamma sheet");
  WriteOdp(Path("slides.odp"), "Delta slides");
  ASSERT_TRUE(WriteFileAtomically(Path("sheet.xlsx.pdf"), "an earlier output"));
  const std::vector<std::pair<std::string, std::string>> documents = {
      {"a/report.final.docx", "Alpha report"},
      {"b/report.final.docx", "Beta report"},
      {"sheet.xlsx", "Gamma sheet"},  // and its formula computed: 42
      {"slides.odp", "Delta slides"},
  };

  std::vector<std::future<ConverterRun>> runs;
  for (const auto& [name, text] : documents) {
    const std::string source = Path(name);
    runs.push_back(std::async(std::launch::async, [this, source] { return Convert({source, source + ".pdf"}); }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(documents[i].first);
    EXPECT_EQ(runs[i].get().exitCode, 0);  // a conversion that wrote its PDF
    const std::string pdf = Path(documents[i].first + ".pdf");
    ASSERT_TRUE(FileExists(pdf));
    EXPECT_EQ(ReadFile(pdf, 1 << 24).value_or("").substr(0, 5), "%PDF-");
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find(documents[i].second), std::string::npos) << text;
    if (documents[i].first == "sheet.xlsx") {
      EXPECT_NE(text.find("42"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(TemporaryFolderEmpty());
  // The profile that later runs start from is kept beside the converter, private to its owner.
  struct stat kept {};
  const std::string profile = std::filesystem::path(KW_OFFICE_TO_PDF).parent_path() / "kwOfficeToPdf.profile";
  ASSERT_EQ(::lstat(profile.c_str(), &kept), 0) << profile;
  EXPECT_TRUE(S_ISDIR(kept.st_mode));
  EXPECT_EQ(kept.st_mode & 0777, 0700u);
}

TEST_F(OfficeToPdfTest, AFailedConversionLeavesNoOutput) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  WriteDocx(Path("report.docx"), "Alpha report");
  ASSERT_TRUE(WriteFileAtomically(Path("report.docx.pdf"), "an earlier output"));
  // A zip signature and nothing of a package (other bytes LibreOffice would read as text).
  ASSERT_TRUE(WriteFileAtomically(Path("broken.docx"), "PK\3\4 and nothing of a package"));
  ASSERT_TRUE(WriteFileAtomically(Path("broken.docx.pdf"), "an earlier output"));
  ASSERT_TRUE(WriteFileAtomically(Path("missing.docx.pdf"), "an earlier output"));

  struct Case {
    const char* name;
    const char* timeLimitMs;
  };
  const Case cases[] = {
      {"missing.docx", ""},
      {"report.docx", "200"},  // less than LibreOffice needs to start
      {"broken.docx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConverterRun run = Convert({Path(c.name), Path(std::string(c.name) + ".pdf")}, c.timeLimitMs);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(FileExists(Path(std::string(c.name) + ".pdf")));
    EXPECT_TRUE(TemporaryFolderEmpty());
  }
  // Nothing of the run that timed out lives on.
  EXPECT_TRUE(ProcessesWith(Path("tmp")).empty());
}

TEST_F(OfficeToPdfTest, AConverterAskedToStopEndsLibreOfficeAndLeavesNothing) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  WriteDocx(Path("report.docx"), "Alpha report");
  auto run = std::async(std::launch::async, [this] { return Convert({Path("report.docx"), Path("report.docx.pdf")}); });
  // Once LibreOffice runs (its profile lies in the converter's temporary folder), stop the converter.
  ASSERT_TRUE(kw::testing::WaitUntil(
      [&] {
        return !ProcessesWith(Path("tmp")).empty() ||
               run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(120)));
  const std::vector<pid_t> converters = ProcessesWith(std::string(KW_OFFICE_TO_PDF) + " " + Path("report.docx"));
  ASSERT_EQ(converters.size(), 1u);
  kill(converters.front(), SIGTERM);
  EXPECT_EQ(run.get().exitCode, 1);
  EXPECT_FALSE(FileExists(Path("report.docx.pdf")));
  EXPECT_TRUE(TemporaryFolderEmpty());
  EXPECT_TRUE(ProcessesWith(Path("tmp")).empty());
}

}  // namespace
}  // namespace kw
