#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "Common/Paths.h"
#include "Platform/Profile/Profile.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw {
namespace {

class WorkerRunnerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    log_ = ErrorLog(Path("error.log"));
  }

  // The messages of the error log, one a line, without their date and time.
  std::string Logged() const {
    std::string messages;
    const std::string text = ReadFile(log_.path(), 1 << 20).value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      messages += line.substr(line.find('\t', line.find('\t') + 1) + 1) + "\n";
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return messages;
  }

  static WorkerRun Child(std::vector<std::string> args) {
    WorkerRun run;
    run.argv = {KW_TEST_CHILD};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.pollInterval = std::chrono::milliseconds(20);
    return run;
  }

  ErrorLog log_;
  WorkerGate gate_;
};

TEST_F(WorkerRunnerTest, LimitsEndARunAndSayWhy) {
  GateSettings settings;
  settings.timeOut = 200;
  WorkerRun sleeper = Child({"sleep", "60000"});
  ApplyStreamingLimits(sleeper, settings);
  const WorkerOutcome timedOut = RunWorker(sleeper, gate_, 0, log_);
  EXPECT_TRUE(timedOut.started && timedOut.timedOut && !timedOut.memoryExceeded);

  settings = {};
  settings.maxMemory = 64;
  WorkerRun hog = Child({"alloc", "512"});
  ApplyStreamingLimits(hog, settings);
  const WorkerOutcome tooBig = RunWorker(hog, gate_, 0, log_);
  EXPECT_TRUE(tooBig.started && tooBig.memoryExceeded && !tooBig.timedOut);

  // Within its limits, a run is left alone.
  settings.timeOut = 60000;
  settings.maxMemory = 4096;
  WorkerRun quick = Child({"exit", "3"});
  ApplyStreamingLimits(quick, settings);
  const WorkerOutcome done = RunWorker(quick, gate_, 0, log_);
  EXPECT_TRUE(done.started && !done.timedOut && !done.memoryExceeded);

  EXPECT_EQ(Logged(), "Process was terminated due to time out\nProcess was terminated due to memory usage\n");
}

TEST_F(WorkerRunnerTest, AFailedStartIsLoggedWhenTheCallerAsks) {
  WorkerRun missing;
  missing.argv = {Path("no such program"), "/i", "a b.dwg"};
  EXPECT_FALSE(RunWorker(missing, gate_, 0, log_).started);
  missing.logStartFailure = false;
  EXPECT_FALSE(RunWorker(missing, gate_, 0, log_).started);
  EXPECT_EQ(Logged(), "Cant't create process!\n" + Path("no such program") + "\n\"" + Path("no such program") +
                          "\" /i \"a b.dwg\"\n");
}

TEST_F(WorkerRunnerTest, GatedRunsWaitForAFreePlace) {
  WorkerGate::Pass first = gate_.Enter(1);
  EXPECT_EQ(gate_.Running(), 1);
  WorkerRun second = Child({"exit", "0"});
  second.gated = true;
  auto waiting = std::async(std::launch::async, [&] { return RunWorker(second, gate_, 1, log_); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  { WorkerGate::Pass done = std::move(first); }
  EXPECT_TRUE(waiting.get().started);
  EXPECT_EQ(gate_.Running(), 0);

  // Without a limit the gate never waits.
  WorkerGate::Pass a = gate_.Enter(0), b = gate_.Enter(0);
  EXPECT_EQ(gate_.Running(), 2);
}

TEST_F(WorkerRunnerTest, ProcessPrioritySettingsMapToClasses) {
  const std::pair<int, PriorityClass> cases[] = {{0, PriorityClass::kIdle},   {1, PriorityClass::kBelowNormal},
                                                 {2, PriorityClass::kNormal}, {3, PriorityClass::kAboveNormal},
                                                 {7, PriorityClass::kNormal}, {-1, PriorityClass::kNormal}};
  for (const auto& [setting, priority] : cases) EXPECT_EQ(PriorityFromSetting(setting), priority) << setting;
}

TEST_F(WorkerRunnerTest, RunSettingsArePrivateCopiesThatGoWithTheRun) {
  const std::string shared = Path("kwhttpgate.ini");
  const std::string sharedText = "[AutoCAD]\nXrefs=/x/acad\n[Document Server]\nUser=reader\n";
  ASSERT_TRUE(WriteFileAtomically(shared, sharedText));
  const GateSettings settings = LoadGateSettings(IniFile::Load(shared), Path(""));
  std::string copy;
  {
    Result<RunSettingsFile> file = RunSettingsFile::Create(shared, settings);
    ASSERT_TRUE(file) << file.error().message();
    copy = file->path();
    ASSERT_TRUE(SetXrefsExtra(*file, settings, "\\\\srv\\docs\\plans\\site.dwg"));
    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(DirectoryOfPathA(copy).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const IniFile written = IniFile::Load(copy);
    EXPECT_EQ(written.GetString("AutoCAD", "XrefsExtra", "-"), "/x/acad;\\\\srv\\docs\\plans\\");
    EXPECT_EQ(written.GetString("Microstation", "XrefsExtra", "-"), ";\\\\srv\\docs\\plans\\");
    EXPECT_EQ(written.GetString("Document Server", "User", "-"), "reader");
    // A value that could forge a line of the file is refused.
    EXPECT_FALSE(SetXrefsExtra(*file, settings, "/docs/a\n[PDF]\nPassword=x/plan.dwg"));
  }
  EXPECT_FALSE(FileExists(copy));
  EXPECT_FALSE(DirectoryExists(DirectoryOfPathA(copy)));
  EXPECT_EQ(ReadFile(shared, 1 << 16).value_or(""), sharedText);

  Result<RunSettingsFile> missing = RunSettingsFile::Create(Path("missing.ini"), GateSettings());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(FileExists(missing->path()));
}

// A run reads every setting both programs read as the server holds it: also a key the file
// leaves out, a default the server derives, and a value changed since the file was read.
TEST_F(WorkerRunnerTest, ARunsSettingsCarryTheValuesTheServerHolds) {
  const std::string shared = Path("kwhttpgate.ini");
  std::string password = "s3cret";
  ScramblePassword(password, kDefaultPasswordScrambleStart);
  ASSERT_TRUE(WriteFileAtomically(
      shared,
      "[UPLOAD]\nfolder=/srv/up\n[THUMBNAIL]\nwidth=100\n[Document Server]\nUser=reader\nPassword=" + password + "\n"));
  GateSettings held = LoadGateSettings(IniFile::Load(shared), Path(""));
  held.thumbnailHeight = 240;
  const Result<RunSettingsFile> copy = RunSettingsFile::Create(shared, held);
  ASSERT_TRUE(copy) << copy.error().message();

  SettingValues read;
  ReadSettings(IniFile::Load(copy->path()), kWorkerReads, 519, read);
  for (const SettingRow& row : SettingsTable()) {
    if (row.readers == kBothRead) {
      EXPECT_EQ(SettingText(row, read), SettingText(row, held)) << row.key;
    }
  }
  EXPECT_EQ(read.acadFonts, "/srv/up;");
  EXPECT_EQ(read.thumbnailWidth, 100);
  EXPECT_EQ(read.thumbnailHeight, 240);
  EXPECT_EQ(read.createPrintImages, 0);
  EXPECT_EQ(read.password, "s3cret");
}

}  // namespace
}  // namespace kw
