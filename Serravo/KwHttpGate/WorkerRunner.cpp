/*
 * Runs worker programs under a gate and lets callers that want the same output share one run.
 * RunWorker takes a Pass from WorkerGate::Enter, starts the program with the run's limits and
 * turns its end into a WorkerOutcome; the converters go through it and judge success by the PDF on
 * disk. RunShared wraps a whole piece of work and learns how it ended from the notes that
 * RunWorker and the waits leave on the waiter. The gate's counts and the shared runs have a mutex
 * each, and neither is held while a program runs.
 */
#include "Serravo/KwHttpGate/WorkerRunner.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"
#include "Serravo/Shared/RunThreads.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// How much longer than the converter's own limit the runner waits before it stops the converter:
// time for the converter to end LibreOffice and clean up itself.
constexpr std::uint32_t kOfficeStopMarginMs = 15'000;

// The command line for the log: the program in double quotes, then the arguments.
std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string text;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) text += ' ';
    // The program is quoted even without a blank, an argument only with one: /opt/a, "b c" and d
    // give "/opt/a" "b c" d. The text is for reading; the program itself is started from the
    // vector.
    text += i == 0 || argv[i].find(' ') != std::string::npos ? "\"" + argv[i] + "\"" : argv[i];
  }
  return text;
}

}  // namespace

// A pass that was moved from has no gate, so one run is taken off the counts once.
WorkerGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->Leave(address_, memoryMb_);
}

// Undoes exactly what Enter counted, so the address and the memory must be the values Enter used.
// All waiters are woken, as they wait for different things: the first one woken may still lack
// memory or a place for its address while another could pass.
void WorkerGate::Leave(const std::string& address, std::uint32_t memoryMb) {
  {
    const std::lock_guard lock(mutex_);
    --running_;
    promisedMb_ -= memoryMb;
    if (const auto it = runningFrom_.find(address); it != runningFrom_.end() && --it->second <= 0) {
      runningFrom_.erase(it);
    }
  }
  left_.notify_all();
}

// 5 places give an address 2; a single place gives 1 rather than 0, which would shut every client
// out.
int AddressShare(int maxRuns) { return std::max(1, maxRuns / 2); }

std::optional<WorkerGate::Pass> WorkerGate::Enter(int maxRuns, std::uint32_t memoryMb, Waiter& waiter) {
  const std::string& address = waiter.Address();
  std::unique_lock lock(mutex_);
  // Runs under the gate's mutex, which Wait holds again when it returns. The counts below are
  // raised under that same hold, so two waiters cannot take the same last place.
  const auto passes = [&] {
    if (maxRuns > 0 && running_ >= maxRuns) return false;
    if (maxRuns > 0 && !address.empty()) {
      const auto it = runningFrom_.find(address);
      if (it != runningFrom_.end() && it->second >= AddressShare(maxRuns)) return false;
    }
    // With 8000 MB in the machine and 6000 promised, a run of 3000 waits. The test for an idle
    // gate lets a run through whose limit alone exceeds the machine's memory; it would otherwise
    // wait forever.
    return running_ == 0 || promisedMb_ + memoryMb <= machineMemoryMb_;
  };
  if (waiter.Wait(lock, left_, {}, passes) != WaitEnd::kReady) return std::nullopt;
  ++running_;
  promisedMb_ += memoryMb;
  // The empty address is counted as well, as Leave takes it off like any other; only the share
  // test above passes over it.
  ++runningFrom_[address];
  return std::optional<Pass>(std::in_place, this, address, memoryMb);
}

int WorkerGate::Running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

Outcome WorkerGate::RunShared(const std::string& key, Waiter& waiter, const std::function<Outcome()>& work) {
  std::shared_ptr<SharedRun> run;
  {
    std::unique_lock lock(sharedMutex_);
    for (;;) {
      run = std::make_shared<SharedRun>();
      // The entry in the map decides who does the work: the caller that inserts it leaves the
      // loop, and the others find the run under way.
      const auto [it, first] = shared_.try_emplace(key, run);
      if (first) break;
      // A copy of the pointer, as FinishShared erases the map's entry before the waiters have read
      // the outcome.
      const std::shared_ptr<SharedRun> underWay = it->second;
      // Raised before the wait, so that the first caller's WantedBy sees this caller. The count is
      // atomic because that check reads it without sharedMutex_.
      ++underWay->waiting;
      const WaitEnd end = waiter.Wait(lock, sharedDone_, "run " + key, [&] { return underWay->done; });
      --underWay->waiting;
      // Only this caller gives up; the run goes on for the others.
      if (end != WaitEnd::kReady) return Failure{WaitEndMessage(end)};
      // Its clients went before this one came: it is run again for this one.
      if (underWay->abandoned) continue;
      // The stop is passed on to this caller's waiter, which had no part in the run and could not
      // tell a time-out from another failure.
      if (underWay->stoppedLimitMs) waiter.NoteRunStopped(*underWay->stoppedLimitMs);
      return underWay->outcome;
    }
  }
  const Waiter::Sharing sharing(waiter, [run] { return run->waiting > 0; });
  // The waiters are released on every way out; a throw reaches them as a failure.
  const int stoppedBefore = waiter.RunsStopped();
  // A waiter may carry stops from earlier runs, so only a rise during this work counts: from 1 to
  // 2 gives the last limit, while 1 that stays 1 gives nothing.
  const auto stoppedLimit = [&]() -> std::optional<std::uint32_t> {
    if (waiter.RunsStopped() == stoppedBefore) return std::nullopt;
    return waiter.StoppedLimitMs();
  };
  Outcome outcome;
  try {
    outcome = work();
  } catch (...) {
    // Not marked abandoned, so the waiters take the failure instead of each trying the work again.
    FinishShared(key, *run, Failure{"Exception Error"}, stoppedLimit(), false);
    throw;
  }
  // The waiter remembers a client that went, whether during a wait or during the run (RunWorker
  // notes it). Callers that joined late then loop, and the first of them becomes the new runner.
  FinishShared(key, *run, outcome, stoppedLimit(), waiter.Ended() == WaitEnd::kClientGone);
  return outcome;
}

void WorkerGate::FinishShared(const std::string& key, SharedRun& run, const Outcome& outcome,
                              std::optional<std::uint32_t> stoppedLimitMs, bool abandoned) {
  {
    // The results are stored and the entry erased in one hold of the mutex. A caller thus either
    // finds the run unfinished and waits for it, or finds no entry and starts its own; finished
    // outcomes are not kept for later callers.
    const std::lock_guard lock(sharedMutex_);
    run.outcome = outcome;
    run.stoppedLimitMs = stoppedLimitMs;
    run.abandoned = abandoned;
    run.done = true;
    shared_.erase(key);
  }
  sharedDone_.notify_all();
}

// 16 processors among 3 runs give 5 each; among 20 runs the division gives 0, which is raised to
// 1.
unsigned ProcessorShare(int runs) { return unsigned(std::max(1, ProcessorCount() / std::max(runs, 1))); }

PriorityClass PriorityFromSetting(int processPriority) {
  switch (processPriority) {
    case 0: return PriorityClass::kIdle;
    case 1: return PriorityClass::kBelowNormal;
    case 3: return PriorityClass::kAboveNormal;
    default: return PriorityClass::kNormal;
  }
}

void ApplyStreamingLimits(WorkerRun& run, const GateSettings& settings) {
  // The sign is tested before the cast, as a negative setting would become a huge unsigned limit.
  run.timeoutMs = settings.timeOut > 0 ? static_cast<std::uint32_t>(settings.timeOut) : 0;
  run.memoryLimitMb = settings.maxMemory > 0 ? static_cast<std::uint32_t>(settings.maxMemory) : 0;
}

WorkerOutcome RunWorker(const WorkerRun& run, WorkerGate& gate, int maxProcesses, const ErrorLog& log) {
  WorkerOutcome outcome;
  Waiter unbounded;
  // Held until the function returns, so the place and the promised memory stay taken for the whole
  // run.
  const std::optional<WorkerGate::Pass> pass =
      run.gated ? gate.Enter(maxProcesses, run.memoryLimitMb, run.waiter != nullptr ? *run.waiter : unbounded)
                : std::nullopt;
  if (run.gated && !pass) {
    outcome.waitEnded = true;
    return outcome;
  }

  RunOptions options;
  options.argv = run.argv;
  options.environment = run.environment;
  options.priority = run.priority;
  options.pollInterval = run.pollInterval;
  options.timeoutMs = run.timeoutMs;
  options.memoryLimitMb = run.memoryLimitMb;
  options.output = StdStream::Null();
  options.parentDeathSignal = run.parentDeathSignal;
  if (run.sharesProcessors) {
    // Counted when the run starts: runs that start later get smaller shares.
    options.processors = ProcessorShare(gate.Running() + (pass ? 0 : 1));
    options.environment.emplace_back(kRunThreadsVariable, std::to_string(options.processors));
  }
  // A run that no request wants any longer stops, within a check interval of its last client
  // going; one whose own client went goes on while other requests wait for it.
  bool unwanted = false;
  // A waiter without a client check always counts as wanted, so there is nothing to ask.
  if (run.waiter != nullptr && run.waiter->HasClient()) {
    // Asks about the client at most once per check interval, however often it is called, and the
    // first call asks at once. The closure keeps the time of the next check and whether the log
    // line was written, so that line appears once per run.
    options.cancel = [&, nextCheck = std::chrono::steady_clock::now(), noted = false]() mutable {
      const auto now = std::chrono::steady_clock::now();
      if (now < nextCheck) return false;
      nextCheck = now + Waiter::kCheckInterval;
      const Wanted wanted = run.waiter->WantedBy();
      if (wanted == Wanted::kByOthers && !noted) {
        (void)log.Write("The client of a run went away; the run goes on for the requests that wait for it");
        noted = true;
      }
      unwanted = wanted == Wanted::kByNobody;
      return unwanted;
    };
  }

  const Result<RunResult> ran = RunProgram(options);
  if (!ran) {
    if (run.logStartFailure) {
      (void)log.Write("Cant't create process!");
      (void)log.Write(run.argv.empty() ? std::string() : run.argv.front());
      (void)log.Write(CommandLineText(run.argv));
    }
    return outcome;
  }
  outcome.started = true;
  outcome.timedOut = ran->timedOut;
  outcome.memoryExceeded = ran->memoryExceeded;
  // Set only when the last check found nobody waiting.
  outcome.abandoned = ran->cancelled && unwanted;
  if (ran->timedOut) {
    (void)log.Write("Process was terminated due to time out");
    // RunShared reads this note to tell the callers that share the run about the time-out.
    if (run.waiter != nullptr) run.waiter->NoteRunStopped(run.timeoutMs);
  }
  if (ran->memoryExceeded) (void)log.Write("Process was terminated due to memory usage");
  if (outcome.abandoned) {
    (void)log.Write("Process was stopped: no request waits for it any longer");
    // The waiter cannot be null here: only the cancel check, which needs one, sets unwanted. The
    // note makes RunShared mark the work as abandoned.
    run.waiter->NoteEnded(WaitEnd::kClientGone);
  }
  return outcome;
}

namespace {

// Runs a converter on `source` into OfficePdfOf(source); the PDF when it is there afterwards,
// otherwise "<failure> - <source> to <pdf>" is logged, and "Cannot start <program>" before it
// when asked for and the converter did not start.
std::optional<std::string> RunConverter(WorkerRun run, const GateSettings& settings, WorkerGate& gate,
                                        const ErrorLog& log, Waiter& waiter, const std::string& source,
                                        const std::string& failure, bool logStartFailure) {
  const std::string pdf = OfficePdfOf(source);
  run.argv.insert(run.argv.end(), {source, pdf});
  run.pollInterval = std::chrono::milliseconds(1000);
  // RunWorker stays silent about a failed start, as the converter's own message is written below.
  run.logStartFailure = false;
  run.gated = true;
  run.waiter = &waiter;
  const WorkerOutcome outcome = RunWorker(run, gate, settings.maxProcesses, log);
  // Nobody is left to want the PDF or the run never began, so this is not logged as a failed
  // conversion.
  if (outcome.waitEnded || outcome.abandoned) return std::nullopt;
  if (!outcome.started && logStartFailure) (void)log.Write("Cannot start " + run.argv.front());
  if (!FileExists(pdf)) {
    (void)log.Write(failure + " - " + source + " to " + pdf);
    return std::nullopt;
  }
  return pdf;
}

std::uint32_t ConverterTimeLimitMs(const GateSettings& settings) {
  return settings.timeOut > 0 ? static_cast<std::uint32_t>(settings.timeOut) : kDefaultOfficeTimeLimitMs;
}

}  // namespace

std::optional<std::string> ConvertOfficeSource(const ModulePaths& paths, const GateSettings& settings, WorkerGate& gate,
                                               const ErrorLog& log, Waiter& waiter, const std::string& source,
                                               bool logStartFailure) {
  if (!IsOfficeDocument(source) || !paths.officeConverterPresent) return std::nullopt;
  const std::uint32_t limitMs = ConverterTimeLimitMs(settings);
  WorkerRun run;
  run.argv = {paths.officeConverter};
  run.environment = {{"KW_OFFICE_TIMEOUT_MS", std::to_string(limitMs)}};
  // A limit of 120000 ms lets the runner wait 135000 ms, so the converter reaches its own limit
  // first.
  run.timeoutMs = limitMs + kOfficeStopMarginMs;
  // Asked to stop, the converter ends LibreOffice itself.
  run.parentDeathSignal = SIGTERM;
  return RunConverter(std::move(run), settings, gate, log, waiter, source, "LibreOffice conversion failed",
                      logStartFailure);
}

std::optional<std::string> CurrentOfficePdf(const std::string& source) {
  const std::string pdf = OfficePdfOf(source);
  struct stat made {};
  struct stat written {};
  if (::stat(pdf.c_str(), &made) != 0 || !S_ISREG(made.st_mode) || ::stat(source.c_str(), &written) != 0) {
    return std::nullopt;
  }
  const auto time = [](const struct stat& status) { return std::pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec); };
  // Seconds are compared before nanoseconds. A PDF made at 100.2 s for a source written at 100.5 s
  // is stale; equal times count as current.
  if (time(made) < time(written)) return std::nullopt;
  return pdf;
}

bool TakesSuiteConverter(const ModulePaths& paths, const std::string& source) {
  return paths.suiteConverterPresent && IsSuiteDocument(Utf8ToUtf16(source));
}

std::optional<std::string> ConvertSuiteSource(const ModulePaths& paths, const GateSettings& settings, WorkerGate& gate,
                                              const ErrorLog& log, Waiter& waiter, const std::string& source) {
  if (!TakesSuiteConverter(paths, source)) return std::nullopt;
  WorkerRun run;
  run.argv = {paths.suiteConverter};
  // No margin is added here: this converter is not told the limit, so the runner alone enforces
  // it.
  run.timeoutMs = ConverterTimeLimitMs(settings);
  return RunConverter(std::move(run), settings, gate, log, waiter, source, "DevExpress conversion failed", true);
}

std::string WorkerInputFor(const ModulePaths& paths, const std::string& source) {
  const std::string pdf = OfficePdfOf(source);
  const bool converted =
      (IsOfficeDocument(source) && paths.officeConverterPresent) || TakesSuiteConverter(paths, source);
  // Only the PDF's existence is tested; the file times are not compared as in CurrentOfficePdf.
  return converted && FileExists(pdf) ? pdf : source;
}

}  // namespace kw
