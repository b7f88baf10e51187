#include "Serravo/KwHttpGate/WorkerRunner.h"

#include <algorithm>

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
    text += i == 0 || argv[i].find(' ') != std::string::npos ? "\"" + argv[i] + "\"" : argv[i];
  }
  return text;
}

}  // namespace

WorkerGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  {
    const std::lock_guard lock(gate_->mutex_);
    --gate_->running_;
  }
  gate_->left_.notify_all();
}

std::optional<WorkerGate::Pass> WorkerGate::Enter(int maxRuns, Waiter& waiter) {
  std::unique_lock lock(mutex_);
  if (waiter.Wait(lock, left_, {}, [&] { return maxRuns <= 0 || running_ < maxRuns; }) != WaitEnd::kReady) {
    return std::nullopt;
  }
  ++running_;
  return std::optional<Pass>(std::in_place, this);
}

int WorkerGate::Running() const {
  const std::lock_guard lock(mutex_);
  return running_;
}

Outcome WorkerGate::RunShared(const std::string& key, Waiter& waiter, const std::function<Outcome()>& work) {
  const auto run = std::make_shared<SharedRun>();
  {
    std::unique_lock lock(sharedMutex_);
    auto [it, first] = shared_.try_emplace(key, run);
    if (!first) {
      const std::shared_ptr<SharedRun> underWay = it->second;
      const WaitEnd end = waiter.Wait(lock, sharedDone_, "run " + key, [&] { return underWay->done; });
      if (end != WaitEnd::kReady) return Failure{WaitEndMessage(end)};
      if (underWay->stoppedLimitMs) waiter.NoteRunStopped(*underWay->stoppedLimitMs);
      return underWay->outcome;
    }
  }
  // The waiters are released on every way out; a throw reaches them as a failure.
  const int stoppedBefore = waiter.RunsStopped();
  const auto stoppedLimit = [&]() -> std::optional<std::uint32_t> {
    if (waiter.RunsStopped() == stoppedBefore) return std::nullopt;
    return waiter.StoppedLimitMs();
  };
  Outcome outcome;
  try {
    outcome = work();
  } catch (...) {
    FinishShared(key, *run, Failure{"Exception Error"}, stoppedLimit());
    throw;
  }
  FinishShared(key, *run, outcome, stoppedLimit());
  return outcome;
}

void WorkerGate::FinishShared(const std::string& key, SharedRun& run, const Outcome& outcome,
                              std::optional<std::uint32_t> stoppedLimitMs) {
  {
    const std::lock_guard lock(sharedMutex_);
    run.outcome = outcome;
    run.stoppedLimitMs = stoppedLimitMs;
    run.done = true;
    shared_.erase(key);
  }
  sharedDone_.notify_all();
}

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
  run.timeoutMs = settings.timeOut > 0 ? static_cast<std::uint32_t>(settings.timeOut) : 0;
  run.memoryLimitMb = settings.maxMemory > 0 ? static_cast<std::uint32_t>(settings.maxMemory) : 0;
}

WorkerOutcome RunWorker(const WorkerRun& run, WorkerGate& gate, int maxProcesses, const ErrorLog& log) {
  WorkerOutcome outcome;
  Waiter unbounded;
  const std::optional<WorkerGate::Pass> pass =
      run.gated ? gate.Enter(maxProcesses, run.waiter != nullptr ? *run.waiter : unbounded) : std::nullopt;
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
  if (run.sharesProcessors) {
    // Counted when the run starts: runs that start later get smaller shares.
    options.processors = ProcessorShare(gate.Running() + (pass ? 0 : 1));
    options.environment.emplace_back(kRunThreadsVariable, std::to_string(options.processors));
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
  if (ran->timedOut) {
    (void)log.Write("Process was terminated due to time out");
    if (run.waiter != nullptr) run.waiter->NoteRunStopped(run.timeoutMs);
  }
  if (ran->memoryExceeded) (void)log.Write("Process was terminated due to memory usage");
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
  run.logStartFailure = false;
  run.gated = true;
  run.waiter = &waiter;
  const WorkerOutcome outcome = RunWorker(run, gate, settings.maxProcesses, log);
  if (outcome.waitEnded) return std::nullopt;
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
  run.timeoutMs = limitMs + kOfficeStopMarginMs;
  return RunConverter(std::move(run), settings, gate, log, waiter, source, "LibreOffice conversion failed",
                      logStartFailure);
}

bool TakesSuiteConverter(const ModulePaths& paths, const std::string& source) {
  return paths.suiteConverterPresent && IsSuiteDocument(Utf8ToUtf16(source));
}

std::optional<std::string> ConvertSuiteSource(const ModulePaths& paths, const GateSettings& settings, WorkerGate& gate,
                                              const ErrorLog& log, Waiter& waiter, const std::string& source) {
  if (!TakesSuiteConverter(paths, source)) return std::nullopt;
  WorkerRun run;
  run.argv = {paths.suiteConverter};
  run.timeoutMs = ConverterTimeLimitMs(settings);
  return RunConverter(std::move(run), settings, gate, log, waiter, source, "DevExpress conversion failed", true);
}

std::string WorkerInputFor(const ModulePaths& paths, const std::string& source) {
  const std::string pdf = OfficePdfOf(source);
  const bool converted =
      (IsOfficeDocument(source) && paths.officeConverterPresent) || TakesSuiteConverter(paths, source);
  return converted && FileExists(pdf) ? pdf : source;
}

}  // namespace kw
