#include "Serravo/KwHttpGate/DocumentLocks.h"

namespace kw {

DocumentLocks::Hold DocumentLocks::Lock(const std::string& key) {
  Hold hold;
  {
    const std::lock_guard guard(mutex_);
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    std::weak_ptr<std::mutex>& slot = locks_[key];
    hold.mutex_ = slot.lock();
    if (!hold.mutex_) {
      hold.mutex_ = std::make_shared<std::mutex>();
      slot = hold.mutex_;
    }
  }
  hold.lock_ = std::unique_lock(*hold.mutex_);
  return hold;
}

}  // namespace kw
