// Waiting in a test for what another thread or process does: the condition is polled until it
// holds, within a limit generous enough for a loaded machine, never for a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace kw::testing {

// True once `condition` holds; false when it still does not after `limit`.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a process has ended: it is gone, or it is an orphan that nobody has reaped yet.
inline bool ProcessEnded(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
}

// Runs `release` when the scope ends. A test that starts work on other threads (std::async) declares
// one after the futures and everything the work waits on, and lets it release that work (clients
// gone, promises kept, holds freed): a failed assertion then ends the test at once, where the
// futures' destructors would otherwise wait for work that nothing releases any more.
template <class Release>
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(Release release) : release_(std::move(release)) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() { release_(); }

 private:
  Release release_;
};

}  // namespace kw::testing
