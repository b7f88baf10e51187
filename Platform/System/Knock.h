// Stopping a server whose listening thread notices a stop only when its wait for a connection
// ends (civetweb's waits up to two seconds): while the stop runs, a connection is opened to the
// server's port and closed again every few milliseconds, which ends that wait at once.
#pragma once

#include <functional>
#include <string>

namespace kw {

// Runs `stop` (which returns once the server has stopped) on a thread of its own and knocks at
// `address`:`port` (IPv4; a wildcard address is knocked at on the loopback address) until it
// has returned.
void StopWhileKnocking(const std::function<void()>& stop, const std::string& address, int port);

}  // namespace kw
