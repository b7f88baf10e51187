/*
 * Counts the requests that wait, and tells whether the work of a request is still wanted. TakeSeat
 * adds a waiter to the counts under one mutex, and the seat it hands out takes the same counts
 * back through Leave when it is destroyed, so the two must stay mirror images. WantedBy asks the
 * request's own client first and the requests that share its work after that.
 */
#include "Serravo/KwHttpGate/Waiting.h"

#include <algorithm>

#include "Serravo/KwHttpGate/Request.h"

namespace kw {

// With 256 threads the total is 256 - 32 = 224 and an address gets min(16, 56) = 16. With 8
// threads the total is 8 - 4 = 4, and the floor lifts an address from 0 to 2.
WaitLimits WaitLimitsForThreads(int threads) {
  WaitLimits limits;
  limits.total = std::max(1, threads - std::max(4, threads / 8));
  limits.perThing = limits.total;
  limits.perAddress = std::max(2, std::min(threads / 16, limits.perThing / 4));
  return limits;
}

void WaitingRoom::SetLimits(WaitLimits limits) {
  const std::lock_guard lock(mutex_);
  limits_ = limits;
}

std::optional<WaitingRoom::Seat> WaitingRoom::TakeSeat(const std::string& thing, const std::string& address) {
  const std::lock_guard lock(mutex_);
  const auto taken = [](const std::map<std::string, int>& counts, const std::string& key) {
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
  };
  // The bounds are all tested before a count changes, so a refusal leaves nothing to undo.
  if (waiting_ >= limits_.total) return std::nullopt;
  if (!thing.empty() && taken(byThing_, thing) >= limits_.perThing) return std::nullopt;
  if (taken(byAddress_, address) >= limits_.perAddress) return std::nullopt;
  if (!thing.empty()) ++byThing_[thing];
  ++byAddress_[address];
  ++waiting_;
  return std::optional<Seat>(std::in_place, *this, thing, address);
}

void WaitingRoom::Leave(const std::string& thing, const std::string& address) {
  const std::lock_guard lock(mutex_);
  const auto leave = [](std::map<std::string, int>& counts, const std::string& key) {
    const auto found = counts.find(key);
    // A count that reaches zero is erased, or the maps would grow with each new thing and address.
    if (found != counts.end() && --found->second <= 0) counts.erase(found);
  };
  if (!thing.empty()) leave(byThing_, thing);
  leave(byAddress_, address);
  --waiting_;
}

Wanted Waiter::WantedBy() const {
  if (!clientConnected_ || clientConnected_()) return Wanted::kByClient;
  for (const std::function<bool()>* waiting : sharing_) {
    if ((*waiting)()) return Wanted::kByOthers;
  }
  return Wanted::kByNobody;
}

Waiter RequestWaiter(WaitingRoom& room, const Request& request) {
  return Waiter(room, request.Variable("REMOTE_ADDR").value_or(""), [&request] { return request.ClientConnected(); });
}

std::string WaitEndMessage(WaitEnd end) {
  switch (end) {
    case WaitEnd::kCrowded:
      return "Request turned away: too many requests wait (for this document or run, from this client, or in all)";
    case WaitEnd::kClientGone: return "Request ended: its client went away while it waited";
    case WaitEnd::kReady: break;
  }
  return {};
}

}  // namespace kw
