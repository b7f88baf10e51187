#include "Platform/System/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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
#include <thread>

#include "Platform/System/UniqueFd.h"

extern char** environ;

namespace kw {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The program's environment: ours, with the caller's entries replacing those of the same name.
Result<std::vector<std::string>> BuildEnvironment(const RunOptions& options) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : options.environment) {
    if (name.empty() || name.find('=') != std::string::npos || HoldsNul(name) || HoldsNul(value)) {
      return std::errc::invalid_argument;
    }
  }
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                      [&](const auto& added) { return added.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int Redirect(FileActions& actions, int fd, const StdStream& stream) {
  switch (stream.kind) {
    case StdStream::Kind::kInherit: return 0;
    case StdStream::Kind::kNull:
      return posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    case StdStream::Kind::kFile:
      if (fd == 0) return posix_spawn_file_actions_addopen(actions.get(), fd, stream.path.c_str(), O_RDONLY, 0);
      return posix_spawn_file_actions_addopen(actions.get(), fd, stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                              0666);
  }
  return EINVAL;
}

int PrepareFileActions(FileActions& actions, const RunOptions& options) {
  if (int rc = Redirect(actions, 0, options.input)) return rc;
  if (int rc = Redirect(actions, 1, options.output)) return rc;
  const bool sharedFile = options.error.kind == StdStream::Kind::kFile &&
                          options.output.kind == StdStream::Kind::kFile && options.error.path == options.output.path;
  if (int rc =
          sharedFile ? posix_spawn_file_actions_adddup2(actions.get(), 1, 2) : Redirect(actions, 2, options.error)) {
    return rc;
  }
  if (!options.workingFolder.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.workingFolder.c_str())) return rc;
  }
  return posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
}

// A process group of its own, no blocked signals, every signal at its default action.
int PrepareAttributes(SpawnAttributes& attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (int rc = posix_spawnattr_setpgroup(attributes.get(), 0)) return rc;
  if (int rc = posix_spawnattr_setsigmask(attributes.get(), &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(attributes.get(), &all)) return rc;
  return posix_spawnattr_setflags(attributes.get(),
                                  POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

// posix_spawn at a priority class. A new process takes the nice value of the thread that starts
// it, so a class other than normal is given to a short-lived thread of its own, which starts the
// program: it runs at that priority from its first instruction, and so does every child it starts.
// A raise that is refused leaves the server's priority (see the header).
int Spawn(pid_t& pid, char** argv, char** envp, FileActions& actions, SpawnAttributes& attributes,
          PriorityClass priority) {
  const auto spawn = [&] { return ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv, envp); };
  const std::optional<int> nice = NiceValueOf(priority);
  if (!nice) return spawn();
  int rc = 0;
  try {
    std::thread spawner([&] {
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), *nice);  // this thread only
      rc = spawn();
    });
    spawner.join();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return rc;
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

// The kernel's side of the run's limits: processor time a few seconds past the time-out on each
// processor the run may use (the runner's own stop comes first), and the memory limit on the
// program's data.
void SetKernelLimits(pid_t pid, const RunOptions& options) {
  constexpr rlim_t kCpuMarginSeconds = 5;
  if (options.timeoutMs != 0) {
    const rlim_t seconds = ((options.timeoutMs + 999) / 1000 + kCpuMarginSeconds) * std::max(options.processors, 1u);
    const rlimit cpu{seconds, seconds + kCpuMarginSeconds};
    ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
  }
  if (options.memoryLimitMb != 0 && options.kernelMemoryLimit) {
    const rlim_t bytes = static_cast<rlim_t>(options.memoryLimitMb) << 20;
    const rlimit data{bytes, bytes};
    ::prlimit(pid, RLIMIT_DATA, &data, nullptr);
  }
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

  FileActions actions;
  SpawnAttributes attributes;
  if (int rc = PrepareFileActions(actions, options)) return ErrnoError(rc);
  if (int rc = PrepareAttributes(attributes)) return ErrnoError(rc);

  if (g_stopping) return std::errc::operation_canceled;
  pid_t pid = 0;
  if (int rc = Spawn(pid, argv.data(), envp.data(), actions, attributes, options.priority)) return ErrnoError(rc);
  SetKernelLimits(pid, options);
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
