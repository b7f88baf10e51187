/*
 * Keeps the counts and times by which the host limits body uploads and repeated logon failures. A
 * successful TryReceive must be matched by one EndReceive, while BodyOnTime judges a running
 * upload from the caller's figures alone. Uploads and logons have separate locks, so neither waits
 * for the other.
 */
#include "Platform/Isapi/Host/RequestGuards.h"

#include <algorithm>

namespace kw::httpd {
namespace {

constexpr std::chrono::milliseconds kFirstLogonDelay{500};
constexpr std::chrono::milliseconds kLongestLogonDelay{30'000};
// Addresses remembered at most; the oldest are forgotten first.
constexpr std::size_t kMaxRememberedAddresses = 4096;

}  // namespace

RequestGuards::RequestGuards(GuardSettings settings) : settings_(settings) {
  // The total is raised to at least 1 first, because it is the upper bound of the clamp below.
  settings_.receiveSlots = std::max(1, settings_.receiveSlots);
  settings_.receiveSlotsPerAddress = std::clamp(settings_.receiveSlotsPerAddress, 1, settings_.receiveSlots);
}

bool RequestGuards::TryReceive(const std::string& address) {
  if (stopping_) return false;
  const std::lock_guard lock(receiveMutex_);
  if (receiving_ >= settings_.receiveSlots) return false;
  // A new address starts at 0 and the share is at least 1, so a refusal below never leaves an
  // entry with count 0 behind.
  int& fromAddress = receivingFrom_[address];
  if (fromAddress >= settings_.receiveSlotsPerAddress) return false;
  ++fromAddress;
  ++receiving_;
  return true;
}

void RequestGuards::EndReceive(const std::string& address) {
  const std::lock_guard lock(receiveMutex_);
  --receiving_;
  const auto found = receivingFrom_.find(address);
  if (found != receivingFrom_.end() && --found->second <= 0) receivingFrom_.erase(found);
}

bool RequestGuards::BodyOnTime(Clock::time_point start, std::uint64_t received, Clock::time_point now) const {
  const Clock::duration elapsed = now - start;
  if (elapsed > settings_.requestDeadline) return false;
  if (elapsed <= settings_.bodyGrace) return true;
  const auto paced = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - settings_.bodyGrace);
  // With the default settings, 20 s after the start 10 s count, so 10240 bytes must have come;
  // bytes received during the grace time count too.
  return received * 1000 >= settings_.minBodyBytesPerSecond * static_cast<std::uint64_t>(paced.count());
}

bool RequestGuards::LogonAllowed(const std::string& address, Clock::time_point now) {
  const std::lock_guard lock(logonMutex_);
  const auto found = logonFailures_.find(address);
  return found == logonFailures_.end() || now >= found->second.nextCheck;
}

void RequestGuards::LogonFailed(const std::string& address, Clock::time_point now) {
  const std::lock_guard lock(logonMutex_);
  // Only an address not yet in the map pushes another out; the one whose next check is due
  // earliest goes.
  if (logonFailures_.size() >= kMaxRememberedAddresses && !logonFailures_.contains(address)) {
    const auto oldest =
        std::min_element(logonFailures_.begin(), logonFailures_.end(),
                         [](const auto& a, const auto& b) { return a.second.nextCheck < b.second.nextCheck; });
    logonFailures_.erase(oldest);
  }
  Failures& failures = logonFailures_[address];
  failures.count = std::min(failures.count + 1, 16);
  // Failures give 500 ms, 1 s, 2 s and so on; the seventh would give 32 s and is cut to 30 s. The
  // cap of 16 on the count keeps the shift in range.
  const auto delay =
      std::min<std::chrono::milliseconds>(kFirstLogonDelay * (1 << (failures.count - 1)), kLongestLogonDelay);
  failures.nextCheck = now + delay;
}

void RequestGuards::LogonSucceeded(const std::string& address) {
  const std::lock_guard lock(logonMutex_);
  logonFailures_.erase(address);
}

}  // namespace kw::httpd
