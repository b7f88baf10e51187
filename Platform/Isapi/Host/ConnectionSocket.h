// The sockets of the host's connections, found among the process's descriptors (civetweb does not
// hand out a connection's socket), and whether a client has gone.
#pragma once

#include <functional>
#include <string_view>

namespace kw::httpd {

// Calls visit(fd) for every connected socket of this process whose own port is `localPort`.
void ForEachConnectedSocket(int localPort, const std::function<void(int fd)>& visit);

// The connected socket whose own port is `localPort` and whose peer is `peerAddress` (IPv4 or
// IPv6 text) at `peerPort`; -1 when there is none.
int FindConnectionSocket(int localPort, std::string_view peerAddress, int peerPort);

// Whether the peer of a connected socket has closed its side or the connection has failed. Bytes
// that it sent and nobody has read yet (a next request) do not count as a close.
bool PeerHasClosed(int fd);

}  // namespace kw::httpd
