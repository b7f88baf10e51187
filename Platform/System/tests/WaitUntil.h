// Waiting in a test for what another thread or process does: the condition is polled until it
// holds, within a limit generous enough for a loaded machine, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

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

}  // namespace kw::testing
