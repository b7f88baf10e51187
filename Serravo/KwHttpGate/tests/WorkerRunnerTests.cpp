#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "Common/Paths.h"
#include "Platform/Profile/Profile.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/tests/TempFolderTest.h"
#include "Platform/System/tests/WaitUntil.h"
#include "Serravo/KwHttpGate/DocumentLocks.h"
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
  Waiter request;
  sleeper.waiter = &request;
  const WorkerOutcome timedOut = RunWorker(sleeper, gate_, 0, log_);
  EXPECT_TRUE(timedOut.started && timedOut.timedOut && !timedOut.memoryExceeded);
  // The request learns that its run was stopped, and at which limit.
  EXPECT_EQ(request.RunsStopped(), 1);
  EXPECT_EQ(request.StoppedLimitMs(), 200u);

  settings = {};
  settings.maxMemory = 64;
  WorkerRun hog = Child({"alloc", "512"});
  ApplyStreamingLimits(hog, settings);
  hog.waiter = &request;
  const WorkerOutcome tooBig = RunWorker(hog, gate_, 0, log_);
  EXPECT_TRUE(tooBig.started && tooBig.memoryExceeded && !tooBig.timedOut);
  EXPECT_EQ(request.RunsStopped(), 1);

  // Within its limits, a run is left alone.
  settings.timeOut = 60000;
  settings.maxMemory = 4096;
  WorkerRun quick = Child({"exit", "3"});
  ApplyStreamingLimits(quick, settings);
  const WorkerOutcome done = RunWorker(quick, gate_, 0, log_);
  EXPECT_TRUE(done.started && !done.timedOut && !done.memoryExceeded);

  EXPECT_EQ(Logged(), "Process was terminated due to time out\nProcess was terminated due to memory usage\n");
}

// Requests that share a run share what became of it: one stopped at its time limit is noted for
// each of them, and a later run of the same first request that is not stopped is noted for none.
TEST_F(WorkerRunnerTest, ARunStoppedAtItsTimeLimitIsNotedForEveryRequestSharingIt) {
  WaitingRoom room(WaitLimits{.perThing = 1, .perAddress = 8});
  Waiter owner;
  // Runs `run` as `owner`'s shared work once a request of another client waits for it; that
  // request's waiter afterwards.
  const auto shareWith = [&](const std::string& key, const std::function<void()>& run) {
    auto sharer = std::make_unique<Waiter>(room, "sharer", [] { return true; });
    std::atomic<bool> started{false};
    auto owned = std::async(std::launch::async, [&] {
      return gate_.RunShared(key, owner, [&]() -> Outcome {
        started = true;
        EXPECT_TRUE(kw::testing::WaitUntil([&] { return !room.TakeSeat("run " + key, "probe").has_value(); }));
        run();
        return {};
      });
    });
    EXPECT_TRUE(kw::testing::WaitUntil([&] { return started.load(); }));
    const Outcome shared = gate_.RunShared(key, *sharer, [] { return Failure{"ran twice"}; });
    EXPECT_TRUE(shared) << shared.message();
    EXPECT_TRUE(owned.get());
    return sharer;
  };

  WorkerRun sleeper = Child({"sleep", "60000"});
  sleeper.timeoutMs = 300;
  sleeper.waiter = &owner;
  const std::unique_ptr<Waiter> stopped = shareWith("out", [&] { RunWorker(sleeper, gate_, 0, log_); });
  EXPECT_EQ(owner.RunsStopped(), 1);
  EXPECT_EQ(stopped->RunsStopped(), 1);
  EXPECT_EQ(stopped->StoppedLimitMs(), 300u);

  const std::unique_ptr<Waiter> finished = shareWith("again", [] {});
  EXPECT_EQ(finished->RunsStopped(), 0);
}

// A run that draws on threads is told its share of the processors: all of them alone, half beside
// one other run, and one however many runs there are.
TEST_F(WorkerRunnerTest, RunsThatDrawOnThreadsAreToldTheirShareOfTheProcessors) {
  const auto toldShare = [&](bool gated) {
    WorkerRun run;
    run.argv = {"/bin/sh", "-c", "printf %s \"$KW_RUN_THREADS\" > \"$0\"", Path("threads")};
    run.sharesProcessors = true;
    run.gated = gated;
    EXPECT_TRUE(RunWorker(run, gate_, 0, log_).started);
    return ReadFile(Path("threads"), 64).value_or("");
  };
  EXPECT_EQ(toldShare(false), std::to_string(ProcessorCount()));
  Waiter waiter;
  const std::optional<WorkerGate::Pass> other = gate_.Enter(0, 0, waiter);
  const std::string half = std::to_string(std::max(1, ProcessorCount() / 2));
  EXPECT_EQ(toldShare(true), half);
  EXPECT_EQ(toldShare(false), half);
  EXPECT_EQ(ProcessorShare(3 * ProcessorCount()), 1u);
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
  Waiter waiter;
  std::optional<WorkerGate::Pass> first = gate_.Enter(1, 0, waiter);
  EXPECT_EQ(gate_.Running(), 1);
  WorkerRun second = Child({"exit", "0"});
  second.gated = true;
  auto waiting = std::async(std::launch::async, [&] { return RunWorker(second, gate_, 1, log_); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(waiting.get().started);
  EXPECT_EQ(gate_.Running(), 0);

  // Without a limit the gate never waits.
  std::optional<WorkerGate::Pass> a = gate_.Enter(0, 0, waiter), b = gate_.Enter(0, 0, waiter);
  EXPECT_EQ(gate_.Running(), 2);
}

// The office converters take a place at the gate as the cache processor's runs do: a conversion
// asked while the gate is full starts once a place is free, and one whose client goes meanwhile
// ends without converting or logging a failure.
TEST_F(WorkerRunnerTest, OfficeConversionsWaitAtTheGate) {
  ModulePaths paths;
  paths.officeConverter = Path("converter");
  paths.officeConverterPresent = true;
  ASSERT_TRUE(WriteFileAtomically(paths.officeConverter, "#!/bin/sh\nprintf %s \"$1\" > \"$2\"\n"));
  ASSERT_EQ(::chmod(paths.officeConverter.c_str(), 0755), 0);
  GateSettings settings;
  settings.maxProcesses = 1;
  const std::string source = Path("report.docx");
  ASSERT_TRUE(WriteFileAtomically(source, "PK"));

  WaitingRoom room(WaitLimits{.perThing = 16, .perAddress = 1});
  std::atomic<bool> connected{true};
  const auto seated = [&] { return !room.TakeSeat("", "client").has_value(); };
  for (const bool stays : {true, false}) {
    SCOPED_TRACE(stays ? "the client stays" : "the client goes");
    Waiter holder;
    std::optional<WorkerGate::Pass> held = gate_.Enter(1, 0, holder);
    ASSERT_TRUE(held);
    connected = true;
    Waiter client(room, "client", [&] { return connected.load(); });
    auto converted = std::async(std::launch::async,
                                [&] { return ConvertOfficeSource(paths, settings, gate_, log_, client, source); });
    const kw::testing::ReleaseOnExit release([&] {
      connected = false;
      held.reset();
    });
    ASSERT_TRUE(kw::testing::WaitUntil(seated));
    EXPECT_FALSE(FileExists(OfficePdfOf(source)));
    if (stays) {
      held.reset();
      EXPECT_EQ(converted.get(), OfficePdfOf(source));
      EXPECT_EQ(client.Ended(), WaitEnd::kReady);
      ASSERT_EQ(::unlink(OfficePdfOf(source).c_str()), 0);
    } else {
      connected = false;
      EXPECT_EQ(converted.get(), std::nullopt);
      EXPECT_EQ(client.Ended(), WaitEnd::kClientGone);
      EXPECT_FALSE(FileExists(OfficePdfOf(source)));
    }
  }
  EXPECT_EQ(Logged(), "");
}

// One client address holds at most half of the places, and a run passes only when its memory limit
// fits in the machine's memory beside those of the runs under way; a run alone always passes.
TEST_F(WorkerRunnerTest, TheGateSharesPlacesAmongAddressesAndMemoryAmongRuns) {
  WorkerGate gate(1000);
  WaitingRoom room(WaitLimits{.perThing = 16, .perAddress = 1});
  const auto client = [&](const std::string& address) {
    return std::make_unique<Waiter>(room, address, [] { return true; });
  };
  const auto waits = [&](const std::string& address) { return !room.TakeSeat("", address).has_value(); };
  const std::unique_ptr<Waiter> a1 = client("a"), a2 = client("a"), a3 = client("a"), b = client("b");
  std::optional<WorkerGate::Pass> first = gate.Enter(4, 0, *a1), second = gate.Enter(4, 0, *a2);
  ASSERT_TRUE(first && second);
  auto third = std::async(std::launch::async, [&] { return gate.Enter(4, 0, *a3); });
  const kw::testing::ReleaseOnExit releaseThird([&] { first.reset(); });
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return waits("a"); }));
  EXPECT_TRUE(gate.Enter(4, 0, *b));  // another address passes while a waits with places free
  first.reset();
  EXPECT_TRUE(third.get());
  second.reset();

  // Two runs of 600 MB do not fit in 1000 MB together: the second passes when the first has ended.
  Waiter own;
  std::optional<WorkerGate::Pass> held = gate.Enter(8, 600, own);
  WorkerRun next = Child({"exit", "0"});
  next.gated = true;
  next.memoryLimitMb = 600;
  const std::unique_ptr<Waiter> c = client("c");
  next.waiter = c.get();
  auto nextRun = std::async(std::launch::async, [&] { return RunWorker(next, gate, 8, log_); });
  const kw::testing::ReleaseOnExit releaseNext([&] { held.reset(); });
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return waits("c"); }));
  EXPECT_TRUE(gate.Enter(8, 400, own));  // what fits beside it passes
  held.reset();
  EXPECT_TRUE(nextRun.get().started);
  // A run whose limit passes the machine's memory runs alone.
  EXPECT_TRUE(gate.Enter(8, 5000, own));
}

// A run whose request's client has gone goes on while another request waits for it, and stops
// once none does: its waiters end, and the request that ran it learns it was stopped.
TEST_F(WorkerRunnerTest, ARunNobodyWaitsForAnyLongerStops) {
  WaitingRoom room(WaitLimits{.perThing = 1, .perAddress = 8});
  std::atomic<bool> ownerHere{true}, sharerHere{true};
  const auto everyoneGoes = [&] {
    ownerHere = false;
    sharerHere = false;
  };
  Waiter owner(room, "owner", [&] { return ownerHere.load(); });
  Waiter sharer(room, "sharer", [&] { return sharerHere.load(); });
  WorkerRun sleeper = Child({"ready", Path("ready"), "sleep", "60000"});
  sleeper.waiter = &owner;
  auto owned = std::async(std::launch::async, [&] {
    return gate_.RunShared("out", owner, [&]() -> Outcome {
      const WorkerOutcome ran = RunWorker(sleeper, gate_, 0, log_);
      return ran.abandoned ? Failure{"stopped"} : Outcome();
    });
  });
  const kw::testing::ReleaseOnExit releaseOwned(everyoneGoes);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return FileExists(Path("ready")); }));
  auto shared = std::async(std::launch::async,
                           [&] { return gate_.RunShared("out", sharer, [] { return Failure{"ran twice"}; }); });
  const kw::testing::ReleaseOnExit releaseShared(everyoneGoes);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return !room.TakeSeat("run out", "probe").has_value(); }));

  ownerHere = false;
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return Logged().find("the run goes on") != std::string::npos; }));
  EXPECT_EQ(owned.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  sharerHere = false;
  EXPECT_EQ(shared.get().message(), WaitEndMessage(WaitEnd::kClientGone));
  EXPECT_EQ(owned.get().message(), "stopped");
  EXPECT_EQ(owner.Ended(), WaitEnd::kClientGone);
  EXPECT_NE(Logged().find("Process was stopped: no request waits for it any longer"), std::string::npos);
}

// Requests wait for another's run, a document's lock or the gate in bounded numbers, and a request
// whose client has gone stops waiting; the work waited for goes on.
TEST_F(WorkerRunnerTest, WaitsAreBoundedAndEndWhenTheClientGoes) {
  WaitingRoom room(WaitLimits{.perThing = 2, .perAddress = 3});
  std::atomic<bool> goneA{false}, goneB{false};
  const auto waiterOf = [&](const std::string& address, std::atomic<bool>* gone = nullptr) {
    return Waiter(room, address, [gone] { return gone == nullptr || !*gone; });
  };
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Waiter owner = waiterOf("owner");
  std::atomic<bool> started{false};
  auto running = std::async(std::launch::async, [&] {
    return gate_.RunShared("out", owner, [&]() -> Outcome {
      started = true;
      released.wait();
      return Failure{"the run's own outcome"};
    });
  });
  const auto keepPromise = [&] {
    if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
  };
  const kw::testing::ReleaseOnExit releaseRun(keepPromise);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return started.load(); }));
  DocumentLocks locks;
  Waiter holder = waiterOf("owner");
  std::optional<DocumentLocks::Hold> held = locks.Lock("doc", holder);
  ASSERT_TRUE(held);
  std::optional<WorkerGate::Pass> gatePass = gate_.Enter(1, 0, holder);

  // Client a waits for the run, the document and the gate; its fourth wait finds no seat.
  Waiter a = waiterOf("a", &goneA);
  auto forRun = std::async(std::launch::async, [&] { return gate_.RunShared("out", a, [] { return Outcome(); }); });
  Waiter a2 = waiterOf("a", &goneA), a3 = waiterOf("a", &goneA), a4 = waiterOf("a");
  auto forDocument = std::async(std::launch::async, [&] { return locks.Lock("doc", a2).has_value(); });
  auto forGate = std::async(std::launch::async, [&] { return gate_.Enter(1, 0, a3).has_value(); });
  const auto releaseAll = [&] {
    goneA = true;
    goneB = true;
    held.reset();
    gatePass.reset();
    keepPromise();
  };
  const kw::testing::ReleaseOnExit releaseWaits(releaseAll);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return !room.TakeSeat({}, "a").has_value(); }));
  EXPECT_FALSE(locks.Lock("doc", a4));
  EXPECT_EQ(a4.Ended(), WaitEnd::kCrowded);

  // Client b finds the document's seats taken once one more waits for it.
  Waiter b2 = waiterOf("b");
  Waiter b1Gone = waiterOf("b", &goneB);
  auto forDocumentB = std::async(std::launch::async, [&] { return locks.Lock("doc", b1Gone).has_value(); });
  const kw::testing::ReleaseOnExit releaseB(releaseAll);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return !room.TakeSeat("document doc", "c").has_value(); }));
  EXPECT_FALSE(locks.Lock("doc", b2));
  EXPECT_EQ(b2.Ended(), WaitEnd::kCrowded);

  // Gone clients stop waiting, within a few check intervals, while the work goes on.
  goneA = true;
  goneB = true;
  for (auto* wait : {&forDocument, &forGate, &forDocumentB}) {
    ASSERT_EQ(wait->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(wait->get());
  }
  ASSERT_EQ(forRun.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(forRun.get());
  EXPECT_EQ(a.Ended(), WaitEnd::kClientGone);
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release.set_value();
  EXPECT_EQ(running.get().message(), "the run's own outcome");
  held->Release();
  Waiter later = waiterOf("a");
  EXPECT_TRUE(locks.Lock("doc", later));
}

// The waiters of one thing and all of them together leave an eighth of the server's threads (at
// least four) to requests that wait for nothing; one address holds a sixteenth.
TEST(WaitingRoomTest, TheBoundsFollowTheServersThreads) {
  struct Case {
    int threads, perThing, perAddress, total;
  };
  for (const Case& c : {Case{256, 224, 16, 224}, Case{64, 56, 4, 56}, Case{16, 12, 2, 12}, Case{2, 1, 2, 1}}) {
    const WaitLimits limits = WaitLimitsForThreads(c.threads);
    EXPECT_EQ(limits.perThing, c.perThing) << c.threads;
    EXPECT_EQ(limits.perAddress, c.perAddress) << c.threads;
    EXPECT_EQ(limits.total, c.total) << c.threads;
  }
  WaitingRoom room(WaitLimits{.perThing = 2, .perAddress = 2, .total = 3});
  std::vector<WaitingRoom::Seat> seats;
  for (const char* address : {"a", "b", "c"}) seats.push_back(*room.TakeSeat(std::string("thing ") + address, address));
  EXPECT_FALSE(room.TakeSeat("another", "d"));
  seats.pop_back();
  EXPECT_TRUE(room.TakeSeat("another", "d"));
}

// A place of the cache is used for one document at a time: its requests share it, another
// document's request waits until they are done, and no newcomer of the first passes it; a share
// tried without waiting is had exactly when Share would give it at once.
TEST(DocumentLocksTest, APlaceIsSharedByOneDocumentWhileAnotherWaits) {
  WaitingRoom room(WaitLimits{.perThing = 16, .perAddress = 16});
  const auto waiterOf = [&](const std::string& address) { return Waiter(room, address, [] { return true; }); };
  const auto waiting = [&](int count) {
    // A waiter holds a seat of the place: the seats left tell how many wait.
    std::vector<WaitingRoom::Seat> seats;
    while (auto seat = room.TakeSeat("document place", "probe")) seats.push_back(std::move(*seat));
    return static_cast<int>(16 - seats.size()) == count;
  };
  DocumentLocks locks;
  Waiter a1 = waiterOf("a1"), a2 = waiterOf("a2"), a3 = waiterOf("a3"), b = waiterOf("b");
  std::optional<DocumentLocks::Hold> first = locks.Share("place", "doc a", a1);
  std::optional<DocumentLocks::Hold> second = locks.Share("place", "doc a", a2);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(locks.Share("other place", "doc b", b));
  EXPECT_TRUE(locks.TryShare("place", "doc a"));
  EXPECT_TRUE(locks.TryShare("free place", "doc b"));
  EXPECT_FALSE(locks.TryShare("place", "doc b"));

  std::atomic<bool> bIn{false}, a3In{false};
  const auto releaseAll = [&] {
    first.reset();
    second.reset();
  };
  auto forB = std::async(std::launch::async, [&] {
    std::optional<DocumentLocks::Hold> hold = locks.Share("place", "doc b", b);
    bIn = true;
    return hold.has_value();
  });
  const kw::testing::ReleaseOnExit releaseB(releaseAll);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return waiting(1); }));
  EXPECT_FALSE(locks.TryShare("place", "doc a"));
  auto forA3 = std::async(std::launch::async, [&] {
    std::optional<DocumentLocks::Hold> hold = locks.Share("place", "doc a", a3);
    a3In = true;
    return hold.has_value();
  });
  const kw::testing::ReleaseOnExit releaseA3(releaseAll);
  ASSERT_TRUE(kw::testing::WaitUntil([&] { return waiting(2); }));
  first.reset();
  EXPECT_FALSE(bIn);
  second.reset();
  EXPECT_TRUE(forB.get());
  EXPECT_TRUE(forA3.get());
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
