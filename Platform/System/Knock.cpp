/*
 * Runs a blocking stop function on a second thread while the calling thread repeatedly opens TCP
 * connections to the server's port. A flag under a mutex, with a condition variable, tells the
 * caller when to cease.
 */
#include "Platform/System/Knock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/System/UniqueFd.h"

namespace kw {
namespace {

void Knock(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  if (address.empty() || address == "0.0.0.0") {
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    return;
  }
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The outcome is ignored: a refused connection just leads to another attempt on the next round.
  if (socket) (void)::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

}  // namespace

void StopWhileKnocking(const std::function<void()>& stop, const std::string& address, int port) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread stopper([&] {
    // Runs without the mutex, which the waiting loop needs in order to time out and knock.
    stop();
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  });
  for (;;) {
    {
      std::unique_lock lock(mutex);
      // Waiting comes before knocking, so a stop that finishes within 20 milliseconds normally
      // causes no connection.
      if (changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    Knock(address, port);
  }
  // The thread refers to this function's locals and must end before they do.
  stopper.join();
}

}  // namespace kw
