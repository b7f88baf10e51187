// Running a worker program under a time-out and a working-set limit.
//
// The program is started from an argument vector: no shell, no command line to split, every entry
// reaches the program as one argument whatever it holds. It runs in a process group of its own
// with no descriptors of ours besides its standard streams (and one it is asked to keep), and gets
// a signal from the kernel when the thread that started (and waits for) it ends, so that a run dies with its server
// however the server ends, kill -9 included. The calling thread
// waits for it without using the processor (on a pidfd, waking once per poll interval); at each
// wake-up it asks the cancellation hook, checks the time-out and sums the working set (VmRSS) of
// every process of the group. On an overrun the run is stopped: the group is asked to end
// (SIGTERM), so that a program can end what it started itself (another process group, say) and
// clean up; after a grace period whatever is left of the group, and every process descending
// from it in any group, is killed (SIGKILL), and the program is reaped. When the program ends by
// itself the run is over; processes it left behind are not waited for. The working set counted is
// that of the group and of every process descending from it in any group (an OCR engine that a
// program starts in a group of its own counts toward the program's limit).
//
// A run also carries its limits into the kernel, so that they hold even when the runner is gone:
// the time-out as a processor-time limit (RLIMIT_CPU, for each processor the run may use) and the memory limit as a
// limit of the program's data (RLIMIT_DATA), both set before the program's first instruction and inherited by what it
// starts. The program is told its memory limit in kRunMemoryVariable. StopAllRuns ends every run of the process, for a
// server that stops.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/System/Result.h"

namespace kw {

// Priority classes as nice values: idle 19, below normal 10, normal leaves the server's own,
// above normal -5. Raising the priority needs CAP_SYS_NICE (or RLIMIT_NICE); without it the
// program runs at the server's priority.
enum class PriorityClass { kIdle, kBelowNormal, kNormal, kAboveNormal };

// Where a standard stream of the program goes.
struct StdStream {
  enum class Kind { kInherit, kNull, kFile };
  Kind kind = Kind::kInherit;
  std::string path;  // kFile: read for standard input; created or truncated for the outputs

  static StdStream Inherit() { return {}; }
  static StdStream Null() { return {Kind::kNull, {}}; }
  static StdStream File(std::string path) { return {Kind::kFile, std::move(path)}; }
};

// Whether this build is an AddressSanitizer build (its programs too, being built with it).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

struct RunOptions {
  std::vector<std::string> argv;  // the program's path first; the path is not searched in PATH
  std::string workingFolder;      // empty: the server's own
  std::vector<std::pair<std::string, std::string>> environment;  // set on top of the server's
  std::uint32_t timeoutMs = 0;                                   // 0: no limit
  std::uint32_t memoryLimitMb = 0;  // 0: no limit; whole megabytes of the group's working set
  // The processors the program may keep busy at once: its processor-time limit in the kernel is
  // the time-out's for each of them.
  unsigned processors = 1;
  PriorityClass priority = PriorityClass::kNormal;
  StdStream input = StdStream::Null();
  StdStream output = StdStream::Inherit();
  StdStream error = StdStream::Inherit();       // the same file as `output` shares its descriptor
  std::function<bool()> cancel;                 // asked once per poll; true ends the run
  std::chrono::milliseconds pollInterval{100};  // how often limits and the hook are checked (1 ms to 60 s)
  // How long a run being stopped may take to end after SIGTERM before everything is killed.
  std::chrono::milliseconds stopGrace{2000};
  // Whether the memory limit also bounds the program's data in the kernel; off by default in an
  // AddressSanitizer build, whose programs reserve terabytes of address space for their shadow
  // memory.
  bool kernelMemoryLimit = !kAddressSanitizerBuild;
  // A descriptor of ours (3 or above) that the program keeps at its number, and hands on to what
  // it starts: a lock held for as long as any of them lives, say. -1: none.
  int keptDescriptor = -1;
  // The signal the program gets when the thread that started it ends (its server ended, however):
  // SIGKILL; SIGTERM for a program that ends what it started itself when asked; 0: none.
  int parentDeathSignal = SIGKILL;
};

struct RunResult {
  bool exited = false;  // the program ended by itself (or was reaped after a kill) with exitCode
  int exitCode = 0;
  int signal = 0;  // the signal that ended it: SIGTERM or SIGKILL after a stop of ours
  bool timedOut = false;
  bool memoryExceeded = false;
  bool cancelled = false;
  std::uint64_t peakWorkingSetBytes = 0;  // largest group working set seen; measured under a memory limit
};

// The processors this process may run on (those of its affinity mask), at least 1.
int ProcessorCount();

// The machine's memory in megabytes.
std::uint64_t MachineMemoryMb();

// The environment variable in which a run is told its memory limit in megabytes, and that limit
// as this process was told it (0: none).
inline constexpr const char* kRunMemoryVariable = "KW_RUN_MEMORY_MB";
std::uint64_t RunMemoryLimitMb();

// The full path of the executable file `name` in the first folder of PATH that has one; empty
// when none has, or when `name` holds a '/'.
std::string FindProgramInPath(std::string_view name);

// Runs the program to its end. Fails (with the errno of the start) only when the program could
// not be started: a missing or non-executable file, a working folder or redirection that cannot
// be opened, an argument or environment entry holding NUL or a kept descriptor below 3 (EINVAL), a
// stop of every run under way (ECANCELED).
Result<RunResult> RunProgram(const RunOptions& options);

// Ends every run of this process as a cancellation does (the runs under way at their next poll)
// and refuses runs from now on: for a server that stops, so that no run outlives it.
void StopAllRuns();

// Kills every run under way with its process group at once; safe in a signal handler (a server
// that ends without waiting).
void KillAllRunsNow();

}  // namespace kw
