/*
 * Forks a child that mounts a size-limited tmpfs over a folder, runs the caller's check there and
 * sends one text back through a pipe. The exit code tells the parent whether that text is the
 * check's answer or the reason the setup failed. Namespaces and mounts change in the child alone,
 * so the calling test keeps its own view of the folder.
 */
#include "Platform/System/tests/SmallTmpfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kw::testing {
namespace {

// The child's exit code when it could not set up its tmpfs.
constexpr int kNoTmpfs = 77;

bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short write counts as a failure and is not
  // continued.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Enters a mount namespace of its own: alone as root, with a user namespace mapping the caller's
// ids otherwise. Empty, or why not.
std::string EnterMountNamespace() {
  if (::unshare(CLONE_NEWNS) == 0) return {};
  // Kept as text now, since the second unshare may overwrite errno.
  const std::string alone = std::strerror(errno);
  // Read before the unshare: in a new user namespace without a map, getuid gives the overflow id.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return "no mount namespace (" + alone + ") and no user namespace (" + std::strerror(errno) + ")";
  }
  // Without privilege, gid_map can be written only after setgroups is denied, so the order
  // matters. For uid 1000 the map is "0 1000 1": id 0 inside stands for 1000 outside, for one id.
  if (!WriteText("/proc/self/setgroups", "deny") ||
      !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("the user namespace's ids cannot be mapped: ") + std::strerror(errno);
  }
  return {};
}

// In the child: the namespace and the tmpfs, or why not.
std::string MountSmallTmpfs(const std::string& folder, std::size_t bytes) {
  if (std::string problem = EnterMountNamespace(); !problem.empty()) return problem;
  // Copies of shared mounts still pass mounts on to their peers, so without this the tmpfs could
  // appear outside the child.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return "no tmpfs over " + folder + ": " + std::strerror(errno);
  }
  return {};
}

void WriteAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t written = ::write(fd, text.data() + at, text.size() - at);
    if (written <= 0) return;
    at += static_cast<std::size_t>(written);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

SmallTmpfsRun RunOnSmallTmpfs(const std::string& folder, std::size_t bytes, const std::function<std::string()>& check) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {false, std::string("no pipe: ") + std::strerror(errno)};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    return {false, std::string("no child process: ") + std::strerror(errno)};
  }
  // Leaving by _exit keeps the child from running the test program's exit handlers or flushing its
  // copied stdio buffers.
  if (child == 0) {
    ::close(pipe[0]);
    const std::string problem = MountSmallTmpfs(folder, bytes);
    WriteAll(pipe[1], problem.empty() ? check() : problem);
    ::_exit(problem.empty() ? 0 : kNoTmpfs);
  }
  ::close(pipe[1]);
  // Read before waiting: a child with more text than the pipe holds blocks until someone reads.
  // End of file needs the parent's own write end closed first.
  const std::string message = ReadAll(pipe[0]);
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  // A crash counts as a run with a problem, so it is not mistaken for a missing tmpfs.
  if (!WIFEXITED(status)) return {true, "the child process ended by signal " + std::to_string(WTERMSIG(status))};
  if (WEXITSTATUS(status) == kNoTmpfs) return {false, message};
  return {true, message};
}

}  // namespace kw::testing
