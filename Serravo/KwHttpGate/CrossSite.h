// Where a request comes from, as its headers tell: the dispatch refuses the administration's
// changes that another site's page sent, so that a foreign page cannot make a logged-in
// administrator's browser change the settings, and administration requests under a host name
// that is not this server's. Requests without the site headers (programs, older browsers) are
// taken as they are.
#pragma once

#include <optional>
#include <string_view>

namespace kw {

class Request;

// What a request's headers tell of where it comes from.
struct RequestSite {
  std::optional<std::string_view> origin;     // Origin
  std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
  std::string_view host;                      // Host
};

// Whether the headers say that another site sent the request: Sec-Fetch-Site other than
// "same-origin" or "none", an Origin of "null", or an Origin whose host and port differ from the
// Host header (host names without case).
bool ComesFromAnotherSite(const RequestSite& site);

// The same for a request's headers.
bool ComesFromAnotherSite(const Request& request);

// Whether a Host header value names this server: one host with an optional port, whose host
// (without case) is the address the server listens on or one of `serverNames` (separated by
// commas or blanks). A page whose own host name was made to lead to this server names that host,
// not one of these; a value that is no single host (several joined, blanks) names none.
bool NamesThisServer(std::string_view host, std::string_view listenAddress, std::string_view serverNames);

// The same for a request's Host header and the host's listen address (LOCAL_ADDR); a request
// without a Host header names none.
bool NamesThisServer(const Request& request, std::string_view serverNames);

}  // namespace kw
