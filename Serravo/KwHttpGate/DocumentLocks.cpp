#include "Serravo/KwHttpGate/DocumentLocks.h"

namespace kw {

std::optional<DocumentLocks::Hold> DocumentLocks::Lock(const std::string& key, Waiter& waiter) {
  std::unique_lock lock(mutex_);
  if (waiter.Wait(lock, released_, "document " + key, [&] { return !held_.contains(key); }) != WaitEnd::kReady) {
    return std::nullopt;
  }
  held_.insert(key);
  return Hold(this, key);
}

void DocumentLocks::Unlock(const std::string& key) {
  {
    const std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  released_.notify_all();
}

}  // namespace kw
