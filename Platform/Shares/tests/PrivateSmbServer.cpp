/*
 * Runs a throwaway smbd that the share tests connect to over loopback. Start checks what the
 * machine offers and enters the private network; Launch then lays out the folder, writes smb.conf,
 * adds the account with smbpasswd, forks smbd and polls port 445 until it answers. AddFile writes
 * straight into the served folder through the local file system, so the share itself can stay
 * read-only. SharePath, AddFile and Account rest on what Launch sets up, so Start has to succeed
 * first. The destructor ends smbd before the folder member is destroyed.
 */
#include "Platform/Shares/tests/PrivateSmbServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

extern char** environ;

namespace kw::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSmbd = "/usr/sbin/smbd";
constexpr const char* kSmbpasswd = "/usr/bin/smbpasswd";
// An account every Debian system has; the share's password database is the test's own.
constexpr const char* kUnixUser = "daemon";

// Reads errno, so it has to follow the failed call directly, before another call can change it.
std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A completed connect is the whole check; no SMB is spoken. While nobody listens, loopback refuses
// at once, which keeps the polling in Launch quick.
bool PortAnswers(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

std::string EnterPrivateNetwork() {
  // The static runs the lambda once, and later calls get the same outcome, a failure included.
  // unshare moves the calling thread alone, so the first call belongs before any thread that is to
  // use the network is started.
  static const std::string outcome = []() -> std::string {
    if (geteuid() != 0) return "a private network namespace needs root";
    if (unshare(CLONE_NEWNET) != 0) return ErrnoText("cannot make a network namespace");
    // Made after unshare, because a socket belongs to the namespace it was created in; an earlier
    // one would change the loopback interface of the old namespace.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return ErrnoText("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (ioctl(socket, SIOCGIFFLAGS, &request) != 0) {
      failure = ErrnoText("reading the loopback interface");
    } else {
      // A new namespace starts with its loopback interface down. The flags were read first so that
      // the others are written back unchanged.
      request.ifr_flags |= IFF_UP | IFF_RUNNING;
      if (ioctl(socket, SIOCSIFFLAGS, &request) != 0) failure = ErrnoText("bringing the loopback interface up");
    }
    ::close(socket);
    return failure;
  }();
  return outcome;
}

PrivateSmbServer::~PrivateSmbServer() {
  // pid_ is -1 before a launch and after smbd was reaped. It must not reach the calls below:
  // kill(-1, ...) signals every process the caller may signal.
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);  // smbd leads a process group of its own, with its children in it
  // Reaches smbd even when it has not yet become the leader of its own group, in which case the
  // group signal finds no target.
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  // waitpid gives 0 while smbd still runs; its pid or an error ends the loop. After 10 seconds
  // SIGKILL follows, and the blocking wait then reaps the process.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string PrivateSmbServer::Fail(const std::string& why) {
  std::string log;
  if (dir_.path().size()) log = ReadFile(dir_.path() + "/log/smbd.out", 1 << 16).value_or("");
  return why + (log.empty() ? "" : "\nsmbd said:\n" + log);
}

std::string PrivateSmbServer::Start() {
  // Reasons returned from here down to EnterPrivateNetwork leave the test unfailed, so the caller
  // can skip. From Launch on, a reason also fails the test. FAIL() returns from a void function,
  // hence the lambda around it below.
  if (geteuid() != 0) return "the private smbd needs root";
  if (access(kSmbd, X_OK) != 0 || access(kSmbpasswd, X_OK) != 0) return "samba is not installed (no smbd)";
  if (!getpwnam(kUnixUser)) return std::string("there is no system user ") + kUnixUser;
  if (std::string why = EnterPrivateNetwork(); !why.empty()) return why;
  const std::string failure = Launch();
  // smbd is here and failed: a fatal failure, so that the caller's skip skips nothing and a
  // fixture's test body does not run.
  if (!failure.empty()) [&] { FAIL() << "the private smbd failed: " << failure; }();
  return failure;
}

std::string PrivateSmbServer::Launch() {
  auto dir = TempDir::Create(TempFolder(), "kwsmb");
  if (!dir) return "cannot make a folder: " + dir.error().message();
  dir_ = std::move(*dir);
  const std::string& s = dir_.path();
  chmod(s.c_str(), 0755);  // smbd reads the share as the account's user
  for (const char* sub : {"private", "lock", "state", "cache", "run", "ncalrpc", "log", "share"}) {
    const std::string path = s + "/" + sub;
    // The umask cuts the mode given to mkdir; the chmod after it sets 0755 exactly.
    if (mkdir(path.c_str(), 0755) != 0) return ErrnoText("mkdir");
    chmod(path.c_str(), 0755);
  }
  shareFolder_ = s + "/share";

  const std::string config = s + "/smb.conf";
  // Each folder smbd keeps state in is pointed into the temporary folder, away from an installed
  // server's. "map to guest = never" turns a refused logon into an error instead of a guest
  // session, which the tests of refused logons rely on.
  const std::string text =
      "[global]\n"
      "  server role = standalone server\n"
      "  workgroup = KWDOM\n"
      "  security = user\n"
      "  map to guest = never\n"
      "  passdb backend = tdbsam:" +
      s +
      "/private/passdb.tdb\n"
      "  private dir = " +
      s +
      "/private\n"
      "  lock directory = " +
      s +
      "/lock\n"
      "  state directory = " +
      s +
      "/state\n"
      "  cache directory = " +
      s +
      "/cache\n"
      "  pid directory = " +
      s +
      "/run\n"
      "  ncalrpc dir = " +
      s +
      "/ncalrpc\n"
      "  log file = " +
      s +
      "/log/log.%m\n"
      "  interfaces = 127.0.0.1\n"
      "  bind interfaces only = yes\n"
      "  smb ports = 445\n"
      "  disable netbios = yes\n"
      "  load printers = no\n"
      "  printing = bsd\n"
      "  printcap name = /dev/null\n"
      "  disable spoolss = yes\n"
      "[" +
      std::string(kShare) +
      "]\n"
      "  path = " +
      shareFolder_ +
      "\n"
      "  read only = yes\n"
      "  valid users = " +
      kUnixUser + "\n";
  if (!WriteFileAtomically(config, text)) return "cannot write smb.conf";

  account_ = ShareAccount(kUnixUser, "", "Kw-share-" + std::to_string(getpid()));
  const std::string passwordFile = s + "/password";
  // The password stands there twice because smbpasswd -s reads the new password and its repetition
  // from standard input.
  if (!WriteFileAtomically(passwordFile, account_.password + "\n" + account_.password + "\n", 0600)) {
    return "cannot write the password file";
  }
  RunOptions add;
  add.argv = {kSmbpasswd, "-c", config, "-s", "-a", kUnixUser};
  add.input = StdStream::File(passwordFile);
  add.output = StdStream::File(s + "/log/smbpasswd.out");
  add.error = StdStream::File(s + "/log/smbpasswd.out");
  add.timeoutMs = 120'000;
  auto added = RunProgram(add);
  // Removed before the outcome is looked at, so the password file goes after a failed run as well.
  std::filesystem::remove(passwordFile);
  if (!added || !added->exited || added->exitCode != 0) {
    return "smbpasswd failed: " + ReadFile(s + "/log/smbpasswd.out", 1 << 16).value_or("");
  }

  // Started by hand rather than through kw::RunProgram: smbd serves in the background while the
  // test runs, and must end with the test process even when that dies (PR_SET_PDEATHSIG).
  const std::string log = s + "/log/smbd.out";
  // The arguments are built before the fork, so the child has nothing to allocate between fork and
  // execve; another thread may have held the allocator's lock at the fork.
  std::string configArgument = config;
  char* argv[] = {const_cast<char*>(kSmbd),
                  const_cast<char*>("-s"),
                  configArgument.data(),
                  const_cast<char*>("--foreground"),
                  const_cast<char*>("--debug-stdout"),
                  nullptr};
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return ErrnoText("fork");
  if (pid_ == 0) {
    // The signal comes when the thread that forked ends, not just the process, so Start must run
    // on a thread that outlives the server.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come; the changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execve(kSmbd, argv, environ);
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!PortAnswers(445)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The pid is reaped and may be reused, so the destructor must not signal it. On the time-out
      // below pid_ stays set, and the destructor stops smbd.
      pid_ = -1;
      return Fail("smbd ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) return Fail("smbd did not start listening");
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

void PrivateSmbServer::AddFile(const std::string& relativePath, std::string_view content, std::time_t modified) {
  const std::filesystem::path path = LocalPath(relativePath);
  // Climbs from the file's folder to the share folder: "a/b/c.txt" visits a/b, then a. Each gets
  // 0755, since smbd reads as the account's user and must be able to pass through. A file directly
  // in the share needs no pass.
  for (std::filesystem::path folder = path.parent_path(); folder != shareFolder_ && folder.has_relative_path();
       folder = folder.parent_path()) {
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0755);
  }
  (void)WriteFileAtomically(path.string(), content, 0644);
  // Follows the write, which would otherwise set the time anew. 0 keeps the time of writing.
  if (modified != 0) {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

std::string PrivateSmbServer::SharePath(std::string_view relativePath) const {
  std::string path = std::string("\\\\127.0.0.1\\") + kShare + "\\" + std::string(relativePath);
  // Skips the two leading separators, which are already backslashes.
  std::replace(path.begin() + 2, path.end(), '/', '\\');
  return path;
}

std::string PrivateSmbServer::LocalPath(const std::string& relativePath) const {
  return shareFolder_ + "/" + relativePath;
}

}  // namespace kw::test
