/*
 * Hands out two separate kinds of hold under one mutex and one condition variable: exclusive
 * locks, recorded in held_, and shared uses, counted in uses_. A Hold that ends comes back through
 * Unlock or Leave, which change the record and then wake all waiters, because waiters for
 * different keys sleep on the same condition.
 */
#include "Serravo/KwHttpGate/DocumentLocks.h"

#include <algorithm>

namespace kw {

std::optional<DocumentLocks::Hold> DocumentLocks::Lock(const std::string& key, Waiter& waiter) {
  std::unique_lock lock(mutex_);
  ++lockWaiters_[key];
  const WaitEnd end = waiter.Wait(lock, released_, "document " + key, [&] { return !held_.contains(key); });
  if (--lockWaiters_[key] == 0) lockWaiters_.erase(key);
  if (end != WaitEnd::kReady) return std::nullopt;
  held_.insert(key);
  Hold hold(this, key, false);
  // The callback takes mutex_ itself, so it must not run on a thread that already holds it, as
  // Lock does here.
  hold.sharing_ = std::make_unique<Waiter::Sharing>(waiter, [this, key] {
    const std::lock_guard guard(mutex_);
    return lockWaiters_.contains(key);
  });
  return hold;
}

std::optional<DocumentLocks::Hold> DocumentLocks::Share(const std::string& key, const std::string& document,
                                                        Waiter& waiter) {
  std::unique_lock lock(mutex_);
  // The reference stays good through the wait: map entries do not move, and Leave erases an entry
  // only when nobody waits in it.
  Use& use = uses_[key];
  // Counted before the wait, so waiting.size() == 1 means that only this document waits. With A
  // using the place and B waiting, a new request for A makes the size 2 and waits until holders is
  // 0.
  ++use.waiting[document];
  // Requests of the using document do not pass one of another that waits, so neither waits for ever.
  const auto admitted = [&] { return use.holders == 0 || (use.document == document && use.waiting.size() == 1); };
  const WaitEnd end = waiter.Wait(lock, released_, "document " + key, admitted);
  if (--use.waiting[document] == 0) use.waiting.erase(document);
  if (end != WaitEnd::kReady) {
    if (use.holders == 0 && use.waiting.empty()) uses_.erase(key);
    lock.unlock();
    // A waiter of the using document may have waited only for this one to go first.
    released_.notify_all();
    return std::nullopt;
  }
  use.document = document;
  ++use.holders;
  return Hold(this, key, true);
}

std::optional<DocumentLocks::Hold> DocumentLocks::TryShare(const std::string& key, const std::string& document) {
  const std::lock_guard lock(mutex_);
  const auto it = uses_.find(key);
  if (it != uses_.end()) {
    Use& use = it->second;
    // This request is not entered in `waiting`, so the others are found by name, not by the size.
    const bool othersWait =
        std::any_of(use.waiting.begin(), use.waiting.end(), [&](const auto& waiting) { return waiting.first != document; });
    if (use.holders > 0 && (use.document != document || othersWait)) return std::nullopt;
  }
  Use& use = uses_[key];
  use.document = document;
  ++use.holders;
  return Hold(this, key, true);
}

void DocumentLocks::Unlock(const std::string& key) {
  {
    const std::lock_guard lock(mutex_);
    held_.erase(key);
  }
  released_.notify_all();
}

void DocumentLocks::Leave(const std::string& key) {
  {
    const std::lock_guard lock(mutex_);
    const auto it = uses_.find(key);
    if (it == uses_.end()) return;
    if (--it->second.holders == 0 && it->second.waiting.empty()) uses_.erase(it);
  }
  released_.notify_all();
}

}  // namespace kw
