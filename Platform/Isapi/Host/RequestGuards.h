// What keeps one client from tying up the host: a bounded number of places for request bodies
// being received, of which one client address holds only a share (a slow sender holds one place,
// never every thread, and many slow senders of one address never every place), the minimum pace
// and the
// deadline of a request's network work, the stop that ends every body still arriving, and the
// slowing of failed administration logons.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kw::httpd {

using Clock = std::chrono::steady_clock;

struct GuardSettings {
  // Bodies received at once, and of those from one client address; further requests with a body
  // are answered 503 at once.
  int receiveSlots = 64;
  int receiveSlotsPerAddress = 16;
  // Every request ends its network work (body in, reply out) within this time.
  std::chrono::seconds requestDeadline{900};
  // After the grace time a body must have come at this average pace at least.
  std::chrono::seconds bodyGrace{10};
  std::uint64_t minBodyBytesPerSecond = 1024;
};

class RequestGuards {
 public:
  explicit RequestGuards(GuardSettings settings);

  const GuardSettings& Settings() const { return settings_; }

  // A place for receiving one body from `address`; false when every place, or the address's
  // share of them, is taken or the host is stopping.
  bool TryReceive(const std::string& address);
  void EndReceive(const std::string& address);

  // From now on every body still arriving fails at its next read.
  void BeginStop() { stopping_ = true; }
  bool Stopping() const { return stopping_; }

  // Whether a body that began at `start` and brought `received` bytes by `now` is within its
  // pace and the request's deadline.
  bool BodyOnTime(Clock::time_point start, std::uint64_t received, Clock::time_point now) const;

  // Failed administration logons, per client address: after a failure, the address's next check
  // waits its turn (a delay that doubles with each failure, up to a limit); a check before then is
  // refused without looking at the password. A success clears the address.
  bool LogonAllowed(const std::string& address, Clock::time_point now);
  void LogonFailed(const std::string& address, Clock::time_point now);
  void LogonSucceeded(const std::string& address);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point nextCheck;
  };

  GuardSettings settings_;
  std::mutex receiveMutex_;
  int receiving_ = 0;
  std::map<std::string, int> receivingFrom_;  // addresses with at least one body under way
  std::atomic<bool> stopping_{false};
  std::mutex logonMutex_;
  std::map<std::string, Failures> logonFailures_;
};

// A held place for receiving a body, given back when it goes.
class ReceiveSlot {
 public:
  ReceiveSlot(RequestGuards* guards, std::string address) : guards_(guards), address_(std::move(address)) {}
  ReceiveSlot(const ReceiveSlot&) = delete;
  ReceiveSlot& operator=(const ReceiveSlot&) = delete;
  ~ReceiveSlot() { Release(); }
  void Release() {
    if (guards_ != nullptr) guards_->EndReceive(address_);
    guards_ = nullptr;
  }

 private:
  RequestGuards* guards_ = nullptr;
  std::string address_;
};

}  // namespace kw::httpd
