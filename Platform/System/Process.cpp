#include "Platform/System/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include "Platform/System/Numbers.h"
#include "Platform/System/UniqueFd.h"

extern char** environ;

namespace kw {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The program's environment: ours, with the caller's entries replacing those of the same name,
// and the run's memory limit.
Result<std::vector<std::string>> BuildEnvironment(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> added = options.environment;
  for (const auto& [name, value] : added) {
    if (name.empty() || name.find('=') != std::string::npos || HoldsNul(name) || HoldsNul(value)) {
      return std::errc::invalid_argument;
    }
  }
  if (options.memoryLimitMb != 0) added.emplace_back(kRunMemoryVariable, std::to_string(options.memoryLimitMb));
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const auto& a) { return a.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : added) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<int> NiceValueOf(PriorityClass priority) {
  switch (priority) {
    case PriorityClass::kIdle: return 19;
    case PriorityClass::kBelowNormal: return 10;
    case PriorityClass::kAboveNormal: return -5;
    case PriorityClass::kNormal: break;
  }
  return std::nullopt;
}

// Everything the child does between its start and the program's first instruction, prepared by
// the parent: the child shares the parent's memory until it calls execve, so it allocates nothing
// and makes only system calls.
struct ChildPlan {
  char** argv = nullptr;
  char** envp = nullptr;
  struct Stream {
    const char* path = nullptr;  // opened with `flags` as the descriptor; none: left as it is
    int flags = 0;
    bool sameAsOutput = false;  // standard error on standard output's descriptor
  } streams[3];
  const char* workingFolder = nullptr;
  int keptFd = -1;  // left open across execve; 3 or above
  int deathSignal = 0;
  pid_t parent = 0;
  bool setNice = false;
  int nice = 0;
  bool setCpu = false, setData = false;
  rlimit cpu{}, data{};
  int error = 0;  // the errno of the step that failed
};

// The kernel's sigaction, for resetting dispositions without the C library's bookkeeping.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

constexpr unsigned long kAllSignals = ~0UL;
constexpr unsigned long kNoSignals = 0;
constexpr int kLastSignal = 64;

// The child's steps; returns the errno of the one that failed (execve returns only on failure).
// The program starts with default signal dispositions and no blocked signal, in a process group
// of its own, with the parent-death signal, limits and nice value of the plan.
__attribute__((no_sanitize("address", "undefined"))) int ChildSteps(const ChildPlan& plan) {
  if (plan.deathSignal != 0) {
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, plan.deathSignal, 0, 0, 0) != 0) return errno;
    // The starting thread may have ended before the signal was set up.
    if (::syscall(SYS_getppid) != plan.parent) return ECHILD;
  }
  if (::syscall(SYS_setpgid, 0, 0) != 0) return errno;
  const KernelSigaction standard{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= kLastSignal; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::syscall(SYS_rt_sigaction, signal, &standard, nullptr, 8);
  }
  for (int fd = 0; fd < 3; ++fd) {
    const ChildPlan::Stream& stream = plan.streams[fd];
    if (stream.sameAsOutput) {
      if (::syscall(SYS_dup3, 1, 2, 0) < 0) return errno;
    } else if (stream.path != nullptr) {
      const long opened = ::syscall(SYS_openat, AT_FDCWD, stream.path, stream.flags, 0666);
      if (opened < 0) return errno;
      if (opened != fd) {
        if (::syscall(SYS_dup3, opened, fd, 0) < 0) return errno;
        ::syscall(SYS_close, opened);
      }
    }
  }
  if (plan.workingFolder != nullptr && ::syscall(SYS_chdir, plan.workingFolder) != 0) return errno;
  // Every descriptor from 3 on is closed but the kept one.
  const unsigned kept = plan.keptFd >= 3 ? static_cast<unsigned>(plan.keptFd) : ~0U;
  const bool closed = (kept == 3 || ::syscall(SYS_close_range, 3U, kept - 1, 0U) == 0) &&
                      (kept == ~0U || ::syscall(SYS_close_range, kept + 1, ~0U, 0U) == 0);
  if (!closed) {
    rlimit files{};
    ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &files);
    for (rlim_t fd = 3; fd < files.rlim_cur && fd < (1U << 20); ++fd) {
      if (fd != kept) ::syscall(SYS_close, fd);
    }
  }
  if (kept != ~0U && ::syscall(SYS_fcntl, plan.keptFd, F_SETFD, 0) != 0) return errno;
  if (plan.setCpu) ::syscall(SYS_prlimit64, 0, RLIMIT_CPU, &plan.cpu, nullptr);
  if (plan.setData) ::syscall(SYS_prlimit64, 0, RLIMIT_DATA, &plan.data, nullptr);
  // A raise that is refused leaves the server's priority.
  if (plan.setNice) ::syscall(SYS_setpriority, PRIO_PROCESS, 0, plan.nice);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kNoSignals, nullptr, sizeof kNoSignals);
  ::syscall(SYS_execve, plan.argv[0], plan.argv, plan.envp);
  return errno;
}

__attribute__((no_sanitize("address", "undefined"))) int StartChild(void* plan) {
  ChildPlan& steps = *static_cast<ChildPlan*>(plan);
  steps.error = ChildSteps(steps);
  ::syscall(SYS_exit, 127);
  return 127;
}

// The stack the child runs on until execve.
constexpr std::size_t kChildStackBytes = 64 * 1024;

// Starts the child of the plan as posix_spawn does (a clone that shares our memory and suspends
// this thread until the program runs or the start fails), with the steps posix_spawn cannot take.
// The errno of a start that failed, else 0 with the process id in `pid`.
int Spawn(ChildPlan& plan, pid_t& pid) {
  void* stack =
      ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  plan.parent = ::getpid();
  // No signal handler may run in the child while it shares our memory.
  unsigned long saved = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &saved, sizeof saved);
  const int child =
      ::clone(&StartChild, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneError = errno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, nullptr, sizeof saved);
  ::munmap(stack, kChildStackBytes);
  if (child < 0) return cloneError;
  if (plan.error != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return plan.error;
  }
  pid = child;
  return 0;
}

// The plan's standard stream `fd` (the null device or a file), or nothing to do for an
// inherited one.
void PlanStream(ChildPlan& plan, int fd, const StdStream& stream) {
  ChildPlan::Stream& planned = plan.streams[fd];
  switch (stream.kind) {
    case StdStream::Kind::kInherit: return;
    case StdStream::Kind::kNull: planned.path = "/dev/null"; break;
    case StdStream::Kind::kFile: planned.path = stream.path.c_str(); break;
  }
  planned.flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  if (stream.kind == StdStream::Kind::kNull) planned.flags = fd == 0 ? O_RDONLY : O_WRONLY;
}

// The kernel's side of the run's limits: processor time a few seconds past the time-out on each
// processor the run may use (the runner's own stop comes first), and the memory limit on the
// program's data.
void PlanKernelLimits(ChildPlan& plan, const RunOptions& options) {
  constexpr rlim_t kCpuMarginSeconds = 5;
  if (options.timeoutMs != 0) {
    const rlim_t seconds = ((options.timeoutMs + 999) / 1000 + kCpuMarginSeconds) * std::max(options.processors, 1u);
    plan.cpu = {seconds, seconds + kCpuMarginSeconds};
    plan.setCpu = true;
  }
  if (options.memoryLimitMb != 0 && options.kernelMemoryLimit) {
    const rlim_t bytes = static_cast<rlim_t>(options.memoryLimitMb) << 20;
    plan.data = {bytes, bytes};
    plan.setData = true;
  }
}

// A descriptor that becomes readable when the process ends (glibc 2.36 declares pidfd_open
// without C linkage for C++, so the system call is made directly).
UniqueFd OpenPidFd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool ReadSmallFile(const char* path, char* buffer, std::size_t size) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  const ssize_t got = ::read(fd.get(), buffer, size - 1);
  if (got <= 0) return false;
  buffer[got] = '\0';
  return true;
}

// The parent and the process group of a process, from /proc/<pid>/stat (the second and third
// fields after the command, which is in parentheses and may itself hold blanks and parentheses).
struct ProcessIds {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

bool ReadProcessIds(const char* pid, ProcessIds& ids) {
  char path[320], text[1024];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  if (!ReadSmallFile(path, text, sizeof text)) return false;
  const char* afterCommand = std::strrchr(text, ')');
  int parent = 0, group = 0;
  if (!afterCommand || std::sscanf(afterCommand + 1, " %*c %d %d", &parent, &group) != 2) return false;
  ids = {static_cast<pid_t>(std::atoi(pid)), parent, group};
  return true;
}

// Calls visit(ids, name) for every process of the system.
template <class Visit>
void ForEachProcess(Visit visit) {
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> proc(::opendir("/proc"));
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    ProcessIds ids;
    if (ReadProcessIds(entry->d_name, ids)) visit(ids, entry->d_name);
  }
}

// The resident set of a process in bytes: the VmRSS figure, read from /proc/<pid>/statm.
std::uint64_t ResidentBytesOf(const char* pid) {
  char path[320], text[256];
  std::snprintf(path, sizeof path, "/proc/%s/statm", pid);
  unsigned long long pages = 0;
  if (!ReadSmallFile(path, text, sizeof text) || std::sscanf(text, "%*s %llu", &pages) != 1) return 0;
  static const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return pages * pageSize;
}

// The processes of the group and every process descending from one of them, whatever group it
// has made for itself.
std::set<pid_t> GroupTree(pid_t group) {
  std::vector<ProcessIds> all;
  ForEachProcess([&](const ProcessIds& ids, const char*) { all.push_back(ids); });
  std::set<pid_t> tree;
  for (const ProcessIds& ids : all) {
    if (ids.group == group) tree.insert(ids.pid);
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const ProcessIds& ids : all) {
      if (tree.count(ids.parent) != 0 && tree.insert(ids.pid).second) grew = true;
    }
  }
  return tree;
}

// The working set of the group and of everything descending from it.
std::uint64_t TreeWorkingSetBytes(pid_t group) {
  std::uint64_t total = 0;
  for (const pid_t pid : GroupTree(group)) total += ResidentBytesOf(std::to_string(pid).c_str());
  return total;
}

// Kills the group and everything descending from it. The processes are stopped first, round by
// round until no new one turns up, so that none of them starts a process that escapes the kill.
void KillGroupTree(pid_t group) {
  constexpr int kMaxRounds = 16;
  std::set<pid_t> stopped;
  for (int round = 0; round < kMaxRounds; ++round) {
    bool added = false;
    for (const pid_t pid : GroupTree(group)) {
      if (stopped.insert(pid).second) {
        ::kill(pid, SIGSTOP);
        added = true;
      }
    }
    if (!added) break;
  }
  ::kill(-group, SIGKILL);
  ::kill(group, SIGKILL);  // in case the program left its group
  for (const pid_t pid : stopped) ::kill(pid, SIGKILL);
}

void RecordStatus(int status, RunResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Waits until the program has ended or `wait` has passed. With a pidfd the thread sleeps in
// poll and wakes at once when the program ends; without one (an old kernel) it sleeps `wait`.
void SleepUntilEndOr(int pidfd, milliseconds wait) {
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(wait.count()));  // an interrupt only shortens the wait
  } else {
    const timespec pause{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

// Whether the program has ended (it stays unreaped).
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Asks the group and its descendants to end, gives the program `grace` to do so, then kills the group and everything
// descending from it. The program is left for the caller to reap.
void StopRun(pid_t pid, int pidfd, milliseconds grace) {
  // What the program started in groups of its own is asked too: once the program has ended, it
  // no longer descends from the run.
  for (const pid_t descendant : GroupTree(pid)) {
    if (descendant != pid) ::kill(descendant, SIGTERM);
  }
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + grace;
  while (!HasEnded(pid)) {
    const auto left = duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) break;
    SleepUntilEndOr(pidfd, pidfd >= 0 ? left : std::min(left, milliseconds(10)));
  }
  KillGroupTree(pid);
}

// The process groups of the runs under way, for StopAllRuns and KillAllRunsNow: a fixed table of
// atomics, so that a signal handler can read it.
constexpr std::size_t kRunSlots = 1024;
std::atomic<pid_t> g_runs[kRunSlots];
std::atomic<bool> g_stopping{false};

// Notes a run's group while it lives (not noted when the table is full: StopAllRuns still reaches
// the run through its poll).
class RunNote {
 public:
  explicit RunNote(pid_t group) {
    for (std::size_t i = 0; i < kRunSlots && slot_ == nullptr; ++i) {
      pid_t empty = 0;
      if (g_runs[i].compare_exchange_strong(empty, group)) slot_ = &g_runs[i];
    }
  }
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;
  ~RunNote() {
    if (slot_ != nullptr) slot_->store(0);
  }

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

Result<int> ReapBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return LastError();
  }
  return status;
}

}  // namespace

int ProcessorCount() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return std::max(CPU_COUNT(&processors), 1);
}

std::uint64_t MachineMemoryMb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageBytes <= 0) return 0;
  return (static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes)) >> 20;
}

std::uint64_t RunMemoryLimitMb() {
  const char* text = std::getenv(kRunMemoryVariable);
  const std::int64_t value = text != nullptr ? ParseInt64(text) : 0;
  return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

std::string FindProgramInPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
  }
  return {};
}

Result<RunResult> RunProgram(const RunOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) return std::errc::invalid_argument;
  if (std::any_of(options.argv.begin(), options.argv.end(), [](const std::string& a) { return HoldsNul(a); })) {
    return std::errc::invalid_argument;
  }
  auto environment = BuildEnvironment(options);
  if (!environment) return environment.error();
  std::vector<std::string> arguments = options.argv;
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(*environment);

  ChildPlan plan;
  plan.argv = argv.data();
  plan.envp = envp.data();
  PlanStream(plan, 0, options.input);
  PlanStream(plan, 1, options.output);
  if (options.error.kind == StdStream::Kind::kFile && options.output.kind == StdStream::Kind::kFile &&
      options.error.path == options.output.path) {
    plan.streams[2].sameAsOutput = true;
  } else {
    PlanStream(plan, 2, options.error);
  }
  if (!options.workingFolder.empty()) plan.workingFolder = options.workingFolder.c_str();
  if (options.keptDescriptor >= 0 && options.keptDescriptor < 3) return std::errc::invalid_argument;
  plan.keptFd = options.keptDescriptor;
  plan.deathSignal = options.parentDeathSignal;
  if (const std::optional<int> nice = NiceValueOf(options.priority)) {
    plan.setNice = true;
    plan.nice = *nice;
  }
  PlanKernelLimits(plan, options);

  if (g_stopping) return std::errc::operation_canceled;
  pid_t pid = 0;
  if (int rc = Spawn(plan, pid)) return ErrnoError(rc);
  const RunNote note(pid);

  const UniqueFd pidfd = OpenPidFd(pid);
  const auto start = Clock::now();
  const milliseconds interval = std::clamp(options.pollInterval, milliseconds(1), milliseconds(60000));
  RunResult result;
  for (;;) {
    milliseconds wait = interval;
    if (options.timeoutMs != 0) {
      // Wake just past the deadline so that the time-out is judged on time.
      const auto left =
          milliseconds(options.timeoutMs) + milliseconds(1) - duration_cast<milliseconds>(Clock::now() - start);
      wait = std::clamp(left, milliseconds(0), interval);
    }
    SleepUntilEndOr(pidfd.get(), wait);

    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      RecordStatus(status, result);
      return result;
    }
    if (ended < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): the process id may already name another process, so
      // nothing is signalled.
      return LastError();
    }

    if (g_stopping || (options.cancel && options.cancel())) {
      result.cancelled = true;
    } else if (options.timeoutMs != 0 && Clock::now() - start > milliseconds(options.timeoutMs)) {
      result.timedOut = true;
    } else if (options.memoryLimitMb != 0) {
      const std::uint64_t workingSet = TreeWorkingSetBytes(pid);
      result.peakWorkingSetBytes = std::max(result.peakWorkingSetBytes, workingSet);
      result.memoryExceeded = (workingSet >> 20) > options.memoryLimitMb;
    }
    if (result.cancelled || result.timedOut || result.memoryExceeded) break;
  }

  StopRun(pid, pidfd.get(), std::max(options.stopGrace, milliseconds(0)));
  auto status = ReapBlocking(pid);
  if (!status) return status.error();
  RecordStatus(*status, result);
  return result;
}

void StopAllRuns() { g_stopping = true; }

void KillAllRunsNow() {
  g_stopping = true;
  for (std::atomic<pid_t>& run : g_runs) {
    const pid_t group = run.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

}  // namespace kw
