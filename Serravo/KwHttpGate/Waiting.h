// How a request waits for what another request holds: the run that makes the same output, a
// document's lock, a place at the MaxProcesses gate. The requests waiting for one thing and those
// of one client address are bounded (one more is turned away at once), and a request whose client
// has gone (or whose server is stopping) ends its wait within a check interval, so that no client
// holds the server's threads in waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kw {

class Request;

enum class WaitEnd {
  kReady,       // what was waited for came
  kCrowded,     // turned away: too many wait for the same thing or from the same address
  kClientGone,  // the client went away (or the server is stopping) during the wait
};

// How many requests may wait for one thing and from one client address.
struct WaitLimits {
  int perThing = 16;
  int perAddress = 32;
};

// The bound of waiters, per thing waited for and per client address.
class WaitingRoom {
 public:
  // A waiter's place, given back when it goes.
  class Seat {
   public:
    Seat(WaitingRoom& room, std::string thing, std::string address)
        : room_(&room), thing_(std::move(thing)), address_(std::move(address)) {}
    Seat(Seat&& other) noexcept
        : room_(std::exchange(other.room_, nullptr)),
          thing_(std::move(other.thing_)),
          address_(std::move(other.address_)) {}
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    Seat& operator=(Seat&&) = delete;
    ~Seat() {
      if (room_ != nullptr) room_->Leave(thing_, address_);
    }

   private:
    WaitingRoom* room_;
    std::string thing_;
    std::string address_;
  };

  explicit WaitingRoom(WaitLimits limits = {}) : limits_(limits) {}

  // A place for one waiter for `thing` from `address`; an empty thing has no bound of its own (the
  // gate, which every run passes). Nothing when the thing's or the address's places are taken.
  std::optional<Seat> TakeSeat(const std::string& thing, const std::string& address);

 private:
  void Leave(const std::string& thing, const std::string& address);

  WaitLimits limits_;
  std::mutex mutex_;
  std::map<std::string, int> byThing_;
  std::map<std::string, int> byAddress_;
};

// One request's side of its waits, and of the runs it waits for. A default waiter (the server's
// own work, tests) waits without bound until what it waits for comes.
class Waiter {
 public:
  static constexpr std::chrono::milliseconds kCheckInterval{250};

  Waiter() = default;
  Waiter(WaitingRoom& room, std::string address, std::function<bool()> clientConnected)
      : room_(&room), address_(std::move(address)), clientConnected_(std::move(clientConnected)) {}

  // Waits on `changed` under `lock` until ready(): at once when it is ready; otherwise in a seat
  // for `thing`, asking at every check interval whether the client is still there. How the wait
  // ended; a wait that did not succeed is remembered (Ended).
  template <class Ready>
  WaitEnd Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, const std::string& thing,
               Ready ready) {
    if (ready()) return WaitEnd::kReady;
    const std::optional<WaitingRoom::Seat> seat = room_ != nullptr ? room_->TakeSeat(thing, address_) : std::nullopt;
    if (room_ != nullptr && !seat) return Remember(WaitEnd::kCrowded);
    while (!changed.wait_for(lock, kCheckInterval, ready)) {
      if (!clientConnected_) continue;
      lock.unlock();
      const bool connected = clientConnected_();
      lock.lock();
      if (!connected && !ready()) return Remember(WaitEnd::kClientGone);
    }
    return WaitEnd::kReady;
  }

  // How the last wait that did not succeed ended; kReady when every wait succeeded.
  WaitEnd Ended() const { return ended_; }

  // Notes that a run the request waited for (its own or one it shared) was stopped at its time
  // limit of `limitMs` milliseconds.
  void NoteRunStopped(std::uint32_t limitMs) {
    ++runsStopped_;
    stoppedLimitMs_ = limitMs;
  }
  // How many of the request's runs were stopped at their time limit, and the limit of the last.
  int RunsStopped() const { return runsStopped_; }
  std::uint32_t StoppedLimitMs() const { return stoppedLimitMs_; }

 private:
  WaitEnd Remember(WaitEnd end) { return ended_ = end; }

  WaitingRoom* room_ = nullptr;
  std::string address_;
  std::function<bool()> clientConnected_;
  WaitEnd ended_ = WaitEnd::kReady;
  int runsStopped_ = 0;
  std::uint32_t stoppedLimitMs_ = 0;
};

// The waiter of a request: its client address, and the host's word on whether its client is
// still connected.
Waiter RequestWaiter(WaitingRoom& room, const Request& request);

// Why a wait ended, for the error log.
std::string WaitEndMessage(WaitEnd end);

}  // namespace kw
