// How a request waits for what another request holds: the run that makes the same output, a
// document's lock, a place at the MaxProcesses gate. The waiters are bounded by what the server's
// threads allow: all of them together and those of one thing may hold most of the threads (a
// crowd on one page waits for its one run), those of one client address a small share (one more
// is turned away at once), and a request whose client has gone (or whose server is stopping) ends
// its wait within a check interval, so that no client holds the server's threads in waits.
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
#include <vector>

namespace kw {

class Request;

// Who still wants what a request makes.
enum class Wanted {
  kByClient,  // its own client is there (or it has none that could go: the server's own work)
  kByOthers,  // its client has gone, but requests that share its work wait for it
  kByNobody,
};

enum class WaitEnd {
  kReady,       // what was waited for came
  kCrowded,     // turned away: too many wait for the same thing or from the same address
  kClientGone,  // the client went away (or the server is stopping) during the wait
};

// How many requests may wait for one thing, from one client address, and in all.
struct WaitLimits {
  int perThing = 224;
  int perAddress = 16;
  int total = 224;
};

// The thread count of a host that does not tell its own: kwhttpd's default.
inline constexpr int kDefaultServerThreads = 256;

// The bounds for a server of `threads` request threads: the waiters together, and those of one
// thing, leave an eighth of the threads (at least 4) to requests that wait for nothing; one client
// address holds a sixteenth (at least 2, and at most a quarter of a thing's places).
WaitLimits WaitLimitsForThreads(int threads);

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

  // Bounds the waits from now on (those under way keep their seats).
  void SetLimits(WaitLimits limits);

  // A place for one waiter for `thing` from `address`; an empty thing has no bound of its own (the
  // gate, which every run passes). Nothing when the thing's or the address's places are taken.
  std::optional<Seat> TakeSeat(const std::string& thing, const std::string& address);

 private:
  void Leave(const std::string& thing, const std::string& address);

  WaitLimits limits_;
  std::mutex mutex_;
  std::map<std::string, int> byThing_;
  std::map<std::string, int> byAddress_;
  int waiting_ = 0;
};

// One request's side of its waits, and of the runs it waits for. A default waiter (the server's
// own work, tests) waits without bound until what it waits for comes.
class Waiter {
 public:
  static constexpr std::chrono::milliseconds kCheckInterval{250};

  Waiter() = default;
  Waiter(WaitingRoom& room, std::string address, std::function<bool()> clientConnected)
      : room_(&room), address_(std::move(address)), clientConnected_(std::move(clientConnected)) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  Waiter(Waiter&&) = default;

  // While it lives, the requests that wait for what this request makes (`waiting` says whether
  // any does) keep its work wanted after its own client has gone: its waits and its run go on.
  class Sharing {
   public:
    Sharing(Waiter& waiter, std::function<bool()> waiting) : waiter_(waiter), waiting_(std::move(waiting)) {
      waiter_.sharing_.push_back(&waiting_);
    }
    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;
    ~Sharing() { std::erase(waiter_.sharing_, &waiting_); }

   private:
    Waiter& waiter_;
    std::function<bool()> waiting_;
  };

  // Whether the request's work is still wanted, and by whom.
  Wanted WantedBy() const;
  // Whether the waiter can tell that its client has gone.
  bool HasClient() const { return static_cast<bool>(clientConnected_); }
  const std::string& Address() const { return address_; }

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
      const bool wanted = WantedBy() != Wanted::kByNobody;
      lock.lock();
      if (!wanted && !ready()) return Remember(WaitEnd::kClientGone);
    }
    return WaitEnd::kReady;
  }

  // How the last wait that did not succeed ended; kReady when every wait succeeded.
  WaitEnd Ended() const { return ended_; }
  // Notes that the request's work ended as a wait ends (a run stopped as nobody wanted it).
  void NoteEnded(WaitEnd end) { Remember(end); }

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
  std::vector<const std::function<bool()>*> sharing_;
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
