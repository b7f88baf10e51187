#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/UniqueFd.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Platform/System/tests/WaitUntil.h"

namespace kw {
namespace {

class ProcessTest : public TempFolderTest {
 protected:
  static RunOptions Program(std::string path) {
    RunOptions options;
    options.argv = {std::move(path)};
    return options;
  }

  static RunOptions Child(std::vector<std::string> args) {
    RunOptions options;
    options.argv = {KW_TEST_CHILD};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return options;
  }

  // Runs the child with its standard output in a file and returns what it wrote.
  std::string OutputOf(RunOptions options) {
    options.output = StdStream::File(Path("out"));
    auto run = RunProgram(options);
    EXPECT_TRUE(run) << run.error().message();
    if (run) {
      EXPECT_TRUE(run->exited && run->exitCode == 0);
    }
    return ReadFile(Path("out"), 1 << 20).value_or("(no output)");
  }
};

TEST_F(ProcessTest, EveryArgumentArrivesWhole) {
  const std::vector<std::string> args = {"with blanks in it", "\"double\" and 'single' quotes",
                                         "/leading-slash",    "",
                                         "back\\slash\\",     "line\nbreak",
                                         "$HOME * ;|&",       "-dash"};
  std::vector<std::string> childArgs = {"args"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());

  const std::string output = OutputOf(Child(childArgs));
  std::vector<std::string> received;
  for (std::size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
    received.push_back(output.substr(start, end - start));
  }
  EXPECT_EQ(received, args);
}

TEST_F(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> args;
    bool exited;
    int exitCode;
    int signal;
  };
  const Case cases[] = {
      {{"exit", "0"}, true, 0, 0},
      {{"exit", "3"}, true, 3, 0},
      {{"exit", "255"}, true, 255, 0},
      {{"signal", std::to_string(SIGTERM)}, false, 0, SIGTERM},
      {{"signal", std::to_string(SIGUSR1)}, false, 0, SIGUSR1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto run = RunProgram(Child(c.args));
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exited, c.exited);
    EXPECT_EQ(run->exitCode, c.exitCode);
    EXPECT_EQ(run->signal, c.signal);
    EXPECT_FALSE(run->timedOut || run->memoryExceeded || run->cancelled);
  }
}

TEST_F(ProcessTest, FailsToStartWithTheReason) {
  ASSERT_TRUE(WriteFileAtomically(Path("not-executable"), "#!/bin/sh\n", 0644));
  struct Case {
    const char* what;
    RunOptions options;
    std::errc expected;
  };
  RunOptions missingFolder = Child({"pwd"});
  missingFolder.workingFolder = Path("no-such-folder");
  RunOptions nulArgument = Child({"args", std::string("a\0b", 3)});
  RunOptions badEnvironment = Child({"pwd"});
  badEnvironment.environment = {{"A=B", "c"}};
  RunOptions unreadableInput = Child({"stdin"});
  unreadableInput.input = StdStream::File(Path("no-such-input"));
  const Case cases[] = {
      {"missing program", Program(Path("no-such-program")), std::errc::no_such_file_or_directory},
      {"not executable", Program(Path("not-executable")), std::errc::permission_denied},
      {"empty argv", RunOptions{}, std::errc::invalid_argument},
      {"missing working folder", missingFolder, std::errc::no_such_file_or_directory},
      {"NUL in an argument", nulArgument, std::errc::invalid_argument},
      {"'=' in an environment name", badEnvironment, std::errc::invalid_argument},
      {"missing input file", unreadableInput, std::errc::no_such_file_or_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = RunProgram(c.options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.expected) << run.error().message();
  }
}

TEST_F(ProcessTest, GivesWorkingFolderEnvironmentAndOnlyStandardDescriptors) {
  RunOptions pwd = Child({"pwd"});
  pwd.workingFolder = dir_.path();
  EXPECT_EQ(OutputOf(pwd), dir_.path());

  RunOptions env = Child({"env", "KW_TEST_VALUE"});
  env.environment = {{"KW_TEST_VALUE", "one two=three"}};
  EXPECT_EQ(OutputOf(env), "one two=three");

  // A descriptor of ours without close-on-exec must not reach the program.
  UniqueFd leaked(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leaked);
  EXPECT_EQ(OutputOf(Child({"fds"})), "0\n1\n2\n");
  // Only the descriptor it is asked to keep does, close-on-exec or not.
  UniqueFd kept(::fcntl(leaked.get(), F_DUPFD_CLOEXEC, 40));
  ASSERT_TRUE(kept);
  RunOptions keeping = Child({"fds"});
  keeping.keptDescriptor = kept.get();
  EXPECT_EQ(OutputOf(keeping), "0\n1\n2\n" + std::to_string(kept.get()) + "\n");
  keeping.keptDescriptor = 2;
  EXPECT_EQ(RunProgram(keeping).error(), std::errc::invalid_argument);

  // Standard input is empty unless redirected.
  EXPECT_EQ(OutputOf(Child({"stdin"})), "");
  ASSERT_TRUE(WriteFileAtomically(Path("in"), "fed through stdin"));
  RunOptions fed = Child({"stdin"});
  fed.input = StdStream::File(Path("in"));
  EXPECT_EQ(OutputOf(fed), "fed through stdin");
}

TEST_F(ProcessTest, PriorityClassesBecomeNiceValues) {
  const std::pair<PriorityClass, const char*> cases[] = {{PriorityClass::kIdle, "19"},
                                                         {PriorityClass::kBelowNormal, "10"}};
  for (const auto& [priority, nice] : cases) {
    RunOptions options = Child({"nice"});
    options.priority = priority;
    EXPECT_EQ(OutputOf(options), nice);
  }
}

// Waits (bounded) until `pid`, an orphan that this process adopts as subreaper, has ended, and
// returns its wait status.
int ReapAdoptedOrphan(pid_t pid) {
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) return -1;
  pollfd entry{pidfd.get(), POLLIN, 0};
  if (::poll(&entry, 1, 10000) != 1) return -2;  // still running after ten seconds
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : -3;
}

pid_t ReadPid(const std::string& path) {
  auto text = ReadFile(path, 64);
  return text ? static_cast<pid_t>(std::stol(*text)) : -1;
}

// A cancellation hook that never cancels but holds the run's first check until the child has
// created `file`: the limits are then judged on a child that is ready, however slowly a loaded
// machine started it. The wait is bounded, so a child that never gets there fails the test.
std::function<bool()> OnceReady(const std::string& file) {
  return [file, ready = false]() mutable {
    ready = ready || kw::testing::WaitUntil([&] { return FileExists(file); });
    return false;
  };
}

// Runs a child that starts a grandchild (whose process id it writes to `pidFile`) and expects the
// run to end with both ended by `signal`.
RunResult ExpectGroupKilled(const RunOptions& options, const std::string& pidFile, int signal = SIGTERM) {
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto run = RunProgram(options);
  EXPECT_TRUE(run) << run.error().message();
  if (!run) return {};
  EXPECT_EQ(run->signal, signal);

  const pid_t grandchild = ReadPid(pidFile);
  if (grandchild <= 0) {
    ADD_FAILURE() << "the child never wrote its grandchild's process id";
    return *run;
  }
  const int status = ReapAdoptedOrphan(grandchild);
  EXPECT_GE(status, 0) << "the grandchild survived";
  EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  return *run;
}

TEST_F(ProcessTest, TimeOutKillsTheWholeGroup) {
  RunOptions options = Child({"grandchild", Path("pid"), "sleep", "60000"});
  options.timeoutMs = 300;
  options.cancel = OnceReady(Path("pid"));
  const RunResult run = ExpectGroupKilled(options, Path("pid"));
  EXPECT_TRUE(run.timedOut);
  EXPECT_FALSE(run.memoryExceeded);
}

TEST_F(ProcessTest, MemoryLimitKillsTheWholeGroup) {
  RunOptions options = Child({"grandchild", Path("pid"), "alloc", "1024"});
  options.memoryLimitMb = 96;
  const RunResult run = ExpectGroupKilled(options, Path("pid"));
  EXPECT_TRUE(run.memoryExceeded);
  EXPECT_FALSE(run.timedOut);
  EXPECT_GT(run.peakWorkingSetBytes, 96u << 20);
}

// What the program starts in a group of its own (an OCR engine, say) counts toward its limit.
TEST_F(ProcessTest, MemoryOfAHelperInAGroupOfItsOwnCounts) {
  RunOptions options = Child({"apart", "alloc", "1024"});
  options.memoryLimitMb = 96;
  options.kernelMemoryLimit = false;
  auto run = RunProgram(options);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->memoryExceeded);
  EXPECT_GT(run->peakWorkingSetBytes, 96u << 20);
}

// The limits hold in the kernel too: the program itself, and what it starts, carries them.
TEST_F(ProcessTest, ARunCarriesItsLimitsIntoTheKernel) {
  struct Case {
    std::uint32_t timeoutMs, memoryLimitMb;
    bool kernelMemoryLimit;
    std::string expected;
    unsigned processors = 1;
  };
  const Case cases[] = {{0, 0, true, "cpu unlimited data unlimited\n"},
                        {1500, 0, true, "cpu 7 data unlimited\n"},
                        {60000, 512, true, "cpu 65 data 524288\n"},
                        {0, 512, false, "cpu unlimited data unlimited\n"},
                        // Processor time for each processor the run may keep busy.
                        {60000, 0, true, "cpu 260 data unlimited\n", 4},
                        {0, 0, true, "cpu unlimited data unlimited\n", 4}};
  for (const Case& c : cases) {
    // A shell (no sanitizer build, whatever this one is) that reads its limits once the run is
    // under way: the runner's first poll lets it go.
    const std::string go = Path("go");
    std::remove(go.c_str());
    RunOptions options;
    options.argv = {"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do :; done; echo \"cpu $(ulimit -t) data $(ulimit -d)\"",
                    go};
    options.output = StdStream::File(Path("limits"));
    options.pollInterval = std::chrono::milliseconds(10);
    options.cancel = [&] { return !WriteFileAtomically(go, ""); };
    options.timeoutMs = c.timeoutMs;
    options.memoryLimitMb = c.memoryLimitMb;
    options.kernelMemoryLimit = c.kernelMemoryLimit;
    options.processors = c.processors;
    auto run = RunProgram(options);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(ReadFile(Path("limits"), 1 << 10).value_or(""), c.expected) << c.timeoutMs << " " << c.memoryLimitMb;
  }
}

// A server that stops ends its runs, and starts no more (in a process of its own: the stop holds
// for the rest of the process).
TEST_F(ProcessTest, StopAllRunsEndsEveryRun) {
  const auto stopWhileRunning = [&] {
    RunOptions options = Child({"ready", Path("ready"), "sleep", "60000"});
    auto running = std::async(std::launch::async, [&] { return RunProgram(options); });
    if (!kw::testing::WaitUntil([&] { return FileExists(Path("ready")); })) std::_Exit(2);
    StopAllRuns();
    const Result<RunResult> run = running.get();
    if (!run || !run->cancelled) std::_Exit(3);
    std::_Exit(RunProgram(Child({"exit", "0"})).error() == std::errc::operation_canceled ? 0 : 4);
  };
  EXPECT_EXIT(stopWhileRunning(), ::testing::ExitedWithCode(0), "");
}

// A run dies with the thread that started it, however that thread's process ends (here in a
// process of its own that ends without a word, as a killed server does): by SIGKILL, or by the
// signal the run asked for, which a program that cleans up after itself can catch.
TEST_F(ProcessTest, ARunDiesWithItsServer) {
  const auto endWhileRunning = [&](RunOptions options, const std::string& ready) {
    auto running = std::async(std::launch::async, [&] { return RunProgram(options); });
    if (!kw::testing::WaitUntil([&] { return FileExists(ready); })) std::_Exit(2);
    std::_Exit(0);
  };
  RunOptions killed;
  killed.argv = {"/bin/sh", "-c", "echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600", Path("pid")};
  EXPECT_EXIT(endWhileRunning(killed, Path("pid")), ::testing::ExitedWithCode(0), "");
  const pid_t pid = static_cast<pid_t>(std::atoi(ReadFile(Path("pid"), 64).value_or("0").c_str()));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(kw::testing::WaitUntil([&] { return kw::testing::ProcessEnded(pid); }));

  RunOptions asked = Child({"onterm", Path("terminated"), "ready", Path("ready"), "sleep", "60000"});
  asked.parentDeathSignal = SIGTERM;
  EXPECT_EXIT(endWhileRunning(asked, Path("ready")), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(kw::testing::WaitUntil([&] { return FileExists(Path("terminated")); }));
}

TEST_F(ProcessTest, LimitsLeaveAProgramWithinThemAlone) {
  RunOptions options = Child({"sleep", "200"});
  options.timeoutMs = 60000;
  options.memoryLimitMb = 4096;
  auto run = RunProgram(options);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->exited);
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_FALSE(run->timedOut || run->memoryExceeded);
  EXPECT_GT(run->peakWorkingSetBytes, 0u);
}

TEST_F(ProcessTest, StopAsksFirstAndKillsWhatIsLeftAfterTheGrace) {
  // A program that ends when asked is given the chance.
  RunOptions polite = Child({"onterm", Path("asked"), "ready", Path("ready"), "sleep", "60000"});
  polite.timeoutMs = 100;
  polite.cancel = OnceReady(Path("ready"));
  auto ended = RunProgram(polite);
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_TRUE(ended->timedOut);
  EXPECT_TRUE(ended->exited);
  EXPECT_TRUE(FileExists(Path("asked")));

  // One that ignores the request is killed after the grace, with what it started in a group of
  // its own (which the request never reached).
  RunOptions stubborn = Child({"ignoreterm", "detached", Path("pid"), "sleep", "60000"});
  stubborn.timeoutMs = 100;
  stubborn.stopGrace = std::chrono::milliseconds(300);
  stubborn.cancel = OnceReady(Path("pid"));
  const auto start = std::chrono::steady_clock::now();
  const RunResult run = ExpectGroupKilled(stubborn, Path("pid"), SIGKILL);
  EXPECT_TRUE(run.timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(ProcessTest, CancellationHookStopsTheRun) {
  int polls = 0;
  RunOptions options = Child({"sleep", "60000"});
  options.pollInterval = std::chrono::milliseconds(20);
  options.cancel = [&] { return ++polls == 3; };
  auto run = RunProgram(options);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->cancelled);
  EXPECT_EQ(run->signal, SIGTERM);
  EXPECT_EQ(polls, 3);
}

TEST_F(ProcessTest, WaitingUsesNoProcessorTime) {
  timespec before{}, after{};
  ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before), 0);
  auto run = RunProgram(Child({"sleep", "1000"}));
  ASSERT_EQ(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after), 0);
  ASSERT_TRUE(run && run->exited);

  const double usedMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(usedMs, 50.0) << "the waiting thread used the processor for " << usedMs << " ms of a 1 s run";
}

}  // namespace
}  // namespace kw
