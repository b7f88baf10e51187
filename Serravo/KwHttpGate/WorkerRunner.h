// The one way the server runs a worker program (the cache processor, the office converter): from
// an argument vector, in a process group of its own (Platform/System RunProgram), waited for
// without using the processor, and stopped together with everything it started when it overruns
// the time-out or the working-set limit. The caller judges the run only by the output it finds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/System/Process.h"
#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/Settings.h"
#include "Serravo/KwHttpGate/Waiting.h"

namespace kw {

struct WorkerRun {
  std::vector<std::string> argv;                                 // the program's full path first
  std::vector<std::pair<std::string, std::string>> environment;  // on top of the server's
  PriorityClass priority = PriorityClass::kNormal;
  std::chrono::milliseconds pollInterval{100};  // how often the limits are checked
  std::uint32_t timeoutMs = 0;                  // 0: no limit
  std::uint32_t memoryLimitMb = 0;              // 0: no limit
  bool gated = false;                           // waits for the MaxProcesses gate
  // The program may draw on several threads: it is told its share of the processors
  // (ProcessorShare, in kRunThreadsVariable) and may use that much processor time.
  bool sharesProcessors = false;
  Waiter* waiter = nullptr;  // whose wait at the gate; none: waits without bound
  bool logStartFailure = true;
  // The signal the program gets when the server ends without stopping it (RunOptions).
  int parentDeathSignal = SIGKILL;
};

struct WorkerOutcome {
  bool waitEnded = false;  // the wait at the gate ended without a run (the waiter says how)
  bool started = false;
  bool timedOut = false;
  bool memoryExceeded = false;
  bool abandoned = false;  // stopped as no request waited for it any longer (the waiter says so too)
};

// The running count of gated runs and the gate of STREAMING MaxProcesses. A run passes when a
// place is free, its client address holds less than its share of the places (AddressShare), and
// its memory limit fits in the machine's memory beside the limits of the runs under way (a run
// alone always passes).
class WorkerGate {
 public:
  // Counts one gated run while it lives.
  class Pass {
   public:
    Pass(WorkerGate* gate, std::string address, std::uint32_t memoryMb)
        : gate_(gate), address_(std::move(address)), memoryMb_(memoryMb) {}
    Pass(Pass&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), address_(std::move(other.address_)), memoryMb_(other.memoryMb_) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    WorkerGate* gate_;
    std::string address_;
    std::uint32_t memoryMb_;
  };

  // `machineMemoryMb`: what the runs' memory limits must fit in together.
  explicit WorkerGate(std::uint64_t machineMemoryMb = MachineMemoryMb()) : machineMemoryMb_(machineMemoryMb) {}

  // Waits until a run of `memoryMb` (0: no limit) of the waiter's client passes the gate of
  // `maxRuns` places (0: no limit of places, nor of one address) and counts it; nothing when the
  // wait ended otherwise. The server's own work (a waiter without an address) has no share.
  std::optional<Pass> Enter(int maxRuns, std::uint32_t memoryMb, Waiter& waiter);
  int Running() const;

  // Identical concurrent work runs once: the first caller of `key` (the output the work makes)
  // runs `work`; callers of the same key that come while it is under way wait for it as waiters
  // and get its outcome instead of running their own (a failure when their wait ended otherwise),
  // and the runs it noted as stopped on the first caller's waiter. While they wait, the work is
  // wanted even when the first caller's client has gone (Waiter::Sharing); work stopped because
  // nobody wanted it any longer is run anew by a caller that came meanwhile. Work for other keys
  // never waits for it.
  Outcome RunShared(const std::string& key, Waiter& waiter, const std::function<Outcome()>& work);

 private:
  struct SharedRun {
    bool done = false;
    bool abandoned = false;       // ended as nobody wanted it any longer
    std::atomic<int> waiting{0};  // callers waiting for it
    Outcome outcome;
    std::optional<std::uint32_t> stoppedLimitMs;  // a run of the work stopped at this time limit
  };
  void FinishShared(const std::string& key, SharedRun& run, const Outcome& outcome,
                    std::optional<std::uint32_t> stoppedLimitMs, bool abandoned);
  void Leave(const std::string& address, std::uint32_t memoryMb);

  const std::uint64_t machineMemoryMb_;
  mutable std::mutex mutex_;
  std::condition_variable left_;
  int running_ = 0;
  std::map<std::string, int> runningFrom_;  // by client address
  std::uint64_t promisedMb_ = 0;            // the memory limits of the runs under way
  std::mutex sharedMutex_;
  std::condition_variable sharedDone_;
  std::map<std::string, std::shared_ptr<SharedRun>> shared_;
};

// The places of `maxRuns` one client address may hold: half of them, at least one.
int AddressShare(int maxRuns);

// The threads a run may keep busy when `runs` gated runs (itself among them) are under way: an
// equal share of the processors, at least one.
unsigned ProcessorShare(int runs);

// The priority class of SYSTEM ProcessPriority: 0 idle, 1 below normal, 3 above normal, any other
// value normal.
PriorityClass PriorityFromSetting(int processPriority);

// Sets the run's limits from STREAMING TimeOut (milliseconds) and MaxMemory (megabytes); 0 or
// less: no limit.
void ApplyStreamingLimits(WorkerRun& run, const GateSettings& settings);

// Runs the program to its end. A start that fails is logged ("Cant't create process!", the
// program and its command line) when the run asks for it; a run ended for time or memory is
// logged ("Process was terminated due to time out", "... due to memory usage"), and one ended
// for time is noted on the run's waiter.
WorkerOutcome RunWorker(const WorkerRun& run, WorkerGate& gate, int maxProcesses, const ErrorLog& log);

// The PDF that the office converter makes of a source: the source's path with ".pdf" appended.
inline std::string OfficePdfOf(const std::string& source) { return source + ".pdf"; }

// The PDF made of an office source (OfficePdfOf) when it is there and was made after the source
// was written.
std::optional<std::string> CurrentOfficePdf(const std::string& source);

// The converter's own time limit when STREAMING TimeOut sets none.
inline constexpr std::uint32_t kDefaultOfficeTimeLimitMs = 120'000;

// The office pre-conversion: when `source` is an office document and kwOfficeToPdf is installed,
// converts it to OfficePdfOf(source) under the time limit (TimeOut, else the default), once the
// MaxProcesses gate lets `waiter` pass, and returns the PDF when it is there afterwards. A
// conversion that leaves no PDF is logged ("LibreOffice conversion failed - %s to %s"), and with
// `logStartFailure` a converter that does not start ("Cannot start %s"); the caller then goes on
// with the source. A wait that ends without a conversion is left for the waiter to tell.
std::optional<std::string> ConvertOfficeSource(const ModulePaths& paths, const GateSettings& settings, WorkerGate& gate,
                                               const ErrorLog& log, Waiter& waiter, const std::string& source,
                                               bool logStartFailure = false);

// The outside office suite converter kwsuitepdf, used before kwOfficeToPdf for the documents it
// takes (IsSuiteDocument) when it is installed: converts `source` to OfficePdfOf(source) under
// the time limit and gate of ConvertOfficeSource and returns the PDF when it is there afterwards. A
// converter that does not start is logged ("Cannot start %s"), a conversion that leaves no PDF
// too ("DevExpress conversion failed - %s to %s").
bool TakesSuiteConverter(const ModulePaths& paths, const std::string& source);
std::optional<std::string> ConvertSuiteSource(const ModulePaths& paths, const GateSettings& settings, WorkerGate& gate,
                                              const ErrorLog& log, Waiter& waiter, const std::string& source);

// The input of a cache processor run: the source's PDF when the source is a document that one of
// the installed converters takes and the PDF exists; otherwise the source.
std::string WorkerInputFor(const ModulePaths& paths, const std::string& source);

}  // namespace kw
