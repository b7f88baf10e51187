#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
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
  int exitCode = -1;  // -1 when it ended by a signal
  std::string output;
};

// Stands in for LibreOffice: notes the profile it is given (in $KW_FAKE_LOG, and the input in the
// profile's "conversions"), holds LibreOffice's lock file in the profile while it runs and does
// what the input says: "wait" until the file $KW_FAKE_GO exists, "crash" end with 1 leaving its
// lock and no PDF, anything else write a PDF. Like LibreOffice's, the work is done by a child
// that outlives the process started.
constexpr const char* kStandInOffice = R"(#!/bin/sh
convert() {
  profile= out= previous= input=
  for argument; do
    case $argument in -env:UserInstallation=file://*) profile=${argument#-env:UserInstallation=file://} ;; esac
    [ "$previous" = --outdir ] && out=$argument
    previous=$argument input=$argument
  done
  echo "$profile" >> "$KW_FAKE_LOG"
  : > "$profile/.lock"
  echo "$input" >> "$profile/conversions"
  case $(cat "$input") in
    wait) while [ ! -e "$KW_FAKE_GO" ]; do sleep 0.05; done ;;
    crash) exit 1 ;;
  esac
  rm "$profile/.lock"
  name=$(basename "$input")
  printf '%%PDF-1.4\n' > "$out/${name%.*}.pdf"
}
convert "$@" &
wait $!
)";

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
    static std::atomic<int> runs = 0;
    RunOptions options;
    options.argv = {converter_};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment_;
    options.environment.emplace_back("TMPDIR", Path("tmp"));
    if (!timeLimitMs.empty()) options.environment.emplace_back("KW_OFFICE_TIMEOUT_MS", timeLimitMs);
    const std::string log = Path("run" + std::to_string(++runs) + ".out");
    options.output = StdStream::File(log);
    options.error = StdStream::Null();
    options.timeoutMs = 180'000;
    ConverterRun run;
    auto result = RunProgram(options);
    EXPECT_TRUE(result) << result.error().message();
    if (result && result->exited) run.exitCode = result->exitCode;
    run.output = ReadFile(log, 1 << 16).value_or("");
    return run;
  }

  // What is left in the converters' temporary folder.
  bool TemporaryFolderEmpty() const { return std::filesystem::is_empty(Path("tmp")); }

  // Converts with a copy of the converter in an installation folder of the test's own, so that
  // its kept profile and slots are the test's: `profile` copied in as the kept profile (none: the
  // first run makes it).
  void Install(const std::string& profile) {
    std::filesystem::create_directory(Path("install"));
    converter_ = Path("install/kwOfficeToPdf");
    std::filesystem::copy_file(KW_OFFICE_TO_PDF, converter_);
    if (!profile.empty()) {
      std::filesystem::copy(profile, Path("install/kwOfficeToPdf.profile"), std::filesystem::copy_options::recursive);
    }
  }

  // Installs the converter with a small kept profile and the stand-in for LibreOffice first in PATH.
  void InstallWithStandInOffice() {
    std::filesystem::create_directories(Path("kept/user"));
    ASSERT_TRUE(WriteFileAtomically(Path("kept/user/registrymodifications.xcu"), "<items/>"));
    Install(Path("kept"));
    std::filesystem::create_directory(Path("bin"));
    ASSERT_TRUE(WriteFileAtomically(Path("bin/soffice"), kStandInOffice));
    std::filesystem::permissions(Path("bin/soffice"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    environment_ = {{"PATH", Path("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                    {"KW_FAKE_LOG", Path("profiles.log")},
                    {"KW_FAKE_GO", Path("go")}};
  }

  std::string Slot(int number) const { return Path("install/kwOfficeToPdf.slots/" + std::to_string(number)); }

  // The profiles the stand-in was given, in order.
  std::vector<std::string> ProfilesUsed() const { return Lines(Path("profiles.log")); }

  static std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(file, 1 << 20).value_or(""));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::string converter_ = KW_OFFICE_TO_PDF;
  std::vector<std::pair<std::string, std::string>> environment_;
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

TEST_F(OfficeToPdfTest, ConversionsAtOnceTakeProfileSlotsOfTheirOwnThatLaterOnesReuse) {
  InstallWithStandInOffice();
  ASSERT_TRUE(WriteFileAtomically(Path("a.txt"), "wait"));
  ASSERT_TRUE(WriteFileAtomically(Path("b.txt"), "wait"));
  ASSERT_TRUE(WriteFileAtomically(Path("c.txt"), "plain"));
  auto a = std::async(std::launch::async, [this] { return Convert({Path("a.txt"), Path("a.pdf")}); });
  auto b = std::async(std::launch::async, [this] { return Convert({Path("b.txt"), Path("b.pdf")}); });
  // Both hold their profile at once.
  ASSERT_TRUE(kw::testing::WaitUntil([&] {
    return ProfilesUsed().size() == 2 || a.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
           b.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  std::vector<std::string> profiles = ProfilesUsed();
  ASSERT_EQ(profiles.size(), 2u);
  std::sort(profiles.begin(), profiles.end());
  EXPECT_EQ(profiles, (std::vector<std::string>{Slot(0) + "/profile", Slot(1) + "/profile"}));
  ASSERT_TRUE(WriteFileAtomically(Path("go"), ""));
  EXPECT_EQ(a.get().exitCode, 0);
  EXPECT_EQ(b.get().exitCode, 0);
  EXPECT_EQ(ReadFile(Path("a.pdf"), 100).value_or(""), "%PDF-1.4\n");
  EXPECT_EQ(ReadFile(Path("b.pdf"), 100).value_or(""), "%PDF-1.4\n");

  // The next run takes the first slot as the run before left it: no copy is made again.
  EXPECT_EQ(Convert({Path("c.txt"), Path("c.pdf")}).exitCode, 0);
  EXPECT_EQ(ProfilesUsed().back(), Slot(0) + "/profile");
  EXPECT_EQ(Lines(Slot(0) + "/profile/conversions").size(), 2u);
  EXPECT_EQ(ReadFile(Slot(0) + "/profile/user/registrymodifications.xcu", 100).value_or(""), "<items/>");
  EXPECT_TRUE(TemporaryFolderEmpty());
  // The slots are the installation's own, private to its owner.
  struct stat slots {};
  ASSERT_EQ(::lstat(Path("install/kwOfficeToPdf.slots").c_str(), &slots), 0);
  EXPECT_EQ(slots.st_mode & 0777, 0700u);
}

TEST_F(OfficeToPdfTest, ASlotWhoseRunDidNotEndCleanlyIsCopiedAfreshForTheNext) {
  InstallWithStandInOffice();
  ASSERT_TRUE(WriteFileAtomically(Path("plain.txt"), "plain"));
  ASSERT_TRUE(WriteFileAtomically(Path("crash.txt"), "crash"));
  ASSERT_TRUE(WriteFileAtomically(Path("wait.txt"), "wait"));
  struct Case {
    const char* name;
    const char* input;
    const char* timeLimitMs;
    bool lockLeftAfterwards;  // LibreOffice's lock file put back in the profile after the run
    int exitCode;
  };
  const Case cases[] = {
      {"crashed", "crash.txt", "", false, 1},
      {"timed out", "wait.txt", "300", false, 1},
      {"left its lock file", "plain.txt", "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("install/kwOfficeToPdf.slots"));
    EXPECT_EQ(Convert({Path(c.input), Path("broken.pdf")}, c.timeLimitMs).exitCode, c.exitCode);
    if (c.lockLeftAfterwards) {
      ASSERT_TRUE(WriteFileAtomically(Slot(0) + "/profile/.lock", "[Lockdata]\n"));
    }
    ASSERT_EQ(Lines(Slot(0) + "/profile/conversions").size(), 1u);

    EXPECT_EQ(Convert({Path("plain.txt"), Path("plain.pdf")}).exitCode, 0);
    EXPECT_EQ(ProfilesUsed().back(), Slot(0) + "/profile");
    // A fresh copy of the kept profile: the broken run's traces are gone.
    EXPECT_EQ(Lines(Slot(0) + "/profile/conversions"), std::vector<std::string>{Path("plain.txt")});
    EXPECT_FALSE(FileExists(Slot(0) + "/profile/.lock"));
    EXPECT_TRUE(FileExists(Slot(0) + "/profile/user/registrymodifications.xcu"));
    EXPECT_TRUE(TemporaryFolderEmpty());
  }
}

TEST_F(OfficeToPdfTest, TheOfficeOfAKilledConverterKeepsItsSlotUntilItEnds) {
  InstallWithStandInOffice();
  ASSERT_TRUE(WriteFileAtomically(Path("wait.txt"), "wait"));
  ASSERT_TRUE(WriteFileAtomically(Path("plain.txt"), "plain"));
  auto killed = std::async(std::launch::async, [this] { return Convert({Path("wait.txt"), Path("wait.pdf")}); });
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return ProfilesUsed().size() == 1; }));
  const std::vector<pid_t> converters = ProcessesWith(converter_ + " " + Path("wait.txt"));
  ASSERT_EQ(converters.size(), 1u);
  kill(converters.front(), SIGKILL);
  EXPECT_EQ(killed.get().exitCode, -1);
  ASSERT_FALSE(ProcessesWith(Slot(0)).empty());  // the office it started lives on

  // Never two offices on one profile: the next run takes another slot.
  EXPECT_EQ(Convert({Path("plain.txt"), Path("plain.pdf")}).exitCode, 0);
  EXPECT_EQ(ProfilesUsed().back(), Slot(1) + "/profile");

  // Once that office has ended, its slot is taken again, copied afresh.
  ASSERT_TRUE(WriteFileAtomically(Path("go"), ""));
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return ProcessesWith(Slot(0)).empty(); }));
  EXPECT_EQ(Convert({Path("plain.txt"), Path("plain.pdf")}).exitCode, 0);
  EXPECT_EQ(ProfilesUsed().back(), Slot(0) + "/profile");
  EXPECT_EQ(Lines(Slot(0) + "/profile/conversions"), std::vector<std::string>{Path("plain.txt")});
}

TEST_F(OfficeToPdfTest, LibreOfficeConvertsInASlotThatAKilledRunLeftBroken) {
  if (!OfficeInstalled()) GTEST_SKIP() << "LibreOffice is not installed";
  if (!kw::testing::HaveTool("pdftotext")) GTEST_SKIP() << "poppler's pdftotext is needed to read the PDFs";
  // The built converter's kept profile when a run has made it; else the first run here makes one.
  const std::string built = std::filesystem::path(KW_OFFICE_TO_PDF).parent_path() / "kwOfficeToPdf.profile";
  Install(std::filesystem::is_directory(built) ? built : "");
  WriteDocx(Path("report.docx"), "Alpha report");
  auto killed = std::async(std::launch::async, [this] { return Convert({Path("report.docx"), Path("first.pdf")}); });
  // Once LibreOffice runs on the slot, the converter and then LibreOffice are killed, as in a crash.
  ASSERT_TRUE(kw::testing::WaitUntil(
      [&] {
        return !ProcessesWith(Slot(0)).empty() || killed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(120)));
  const std::vector<pid_t> converters = ProcessesWith(converter_ + " " + Path("report.docx"));
  ASSERT_EQ(converters.size(), 1u);
  kill(converters.front(), SIGKILL);
  killed.get();
  for (const pid_t office : ProcessesWith(Slot(0))) kill(office, SIGKILL);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return ProcessesWith(Slot(0)).empty(); }));

  EXPECT_EQ(Convert({Path("report.docx"), Path("report.pdf")}).exitCode, 0);
  EXPECT_NE(PdfText(Path("report.pdf")).find("Alpha report"), std::string::npos);
  EXPECT_TRUE(FileExists(Slot(0) + "/clean"));
  EXPECT_FALSE(FileExists(Slot(0) + "/profile/.lock"));
  EXPECT_TRUE(ProcessesWith(Path("install")).empty());
}

}  // namespace
}  // namespace kw
