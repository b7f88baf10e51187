/*
 * Finds the process's own connected sockets by walking /proc/self/fd, and tests whether a peer has
 * gone. Both searches share one walk, which stops as soon as its visitor returns true. The
 * descriptors found are borrowed: nothing here closes them.
 */
#include "Platform/Isapi/Host/ConnectionSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kw::httpd {
namespace {

// The port of a socket address (IPv4 or IPv6); 0 for another family.
int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

// The address of a socket address as text, as civetweb writes a client's address.
std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  // Another address family leaves the text empty.
  return text;
}

// Calls visit(fd, peer) for every connected socket whose own port is `localPort`.
template <class Visit>
void VisitConnectedSockets(int localPort, Visit visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    // getsockname fails for descriptors that are no sockets, such as files. getpeername fails for
    // the listening socket, which has the same local port but no peer.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || PortOf(local) != localPort ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (visit(fd, peer)) return;
  }
}

}  // namespace

void ForEachConnectedSocket(int localPort, const std::function<void(int fd)>& visit) {
  VisitConnectedSockets(localPort, [&](int fd, const sockaddr_storage&) {
    visit(fd);
    return false;
  });
}

int FindConnectionSocket(int localPort, std::string_view peerAddress, int peerPort) {
  int found = -1;
  VisitConnectedSockets(localPort, [&](int fd, const sockaddr_storage& peer) {
    if (PortOf(peer) != peerPort || AddressText(peer) != peerAddress) return false;
    found = fd;
    return true;
  });
  return found;
}

bool PeerHasClosed(int fd) {
  pollfd entry{fd, POLLIN | POLLRDHUP, 0};
  // A time-out of zero makes this a glance: nothing to report means the peer is still there.
  if (::poll(&entry, 1, 0) <= 0) return false;
  if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  char byte = 0;
  // Readable can mean data or the end of the stream, and only a read tells which. MSG_PEEK leaves
  // a waiting byte in place for the next request's reader.
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace kw::httpd
