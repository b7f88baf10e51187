/*
 * Judges by a request's headers whether another site's page sent it and whether its Host names
 * this server. Both public questions come in two forms: one takes a Request, reads its variables
 * and hands them to the other, which works on plain texts. The origin test brings Origin and Host
 * to the same "host:port" shape before comparing them, while the host test strips the port and
 * compares the bare name with the known ones.
 */
#include "Serravo/KwHttpGate/CrossSite.h"

#include <string>

#include "Platform/System/Ascii.h"
#include "Serravo/KwHttpGate/Request.h"

namespace kw {
namespace {

// The host and port of an origin "scheme://host[:port]"; nothing when it has no scheme.
std::optional<std::string_view> AuthorityOfOrigin(std::string_view origin) {
  const std::size_t scheme = origin.find("://");
  // The origin "null" ends here, and ComesFromAnotherSite takes the missing authority for another
  // site.
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view authority = origin.substr(scheme + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  return authority;
}

// The origin's host and port with the scheme's default port added when it names none.
std::string WithPort(std::string_view authority, std::string_view origin) {
  const bool bracketed = authority.starts_with('[');
  const std::size_t colon = authority.rfind(':');
  // The colons inside an IPv6 address are no port separator: in "[::1]" the last colon lies before
  // the bracket, so there is no port, while in "[::1]:8080" it lies after it.
  const bool hasPort = colon != std::string_view::npos && (!bracketed || colon > authority.find(']'));
  if (hasPort) return LowerAscii(authority);
  return LowerAscii(authority) + (StartsWithIgnoringCase(origin, "https:") ? ":443" : ":80");
}

bool IsHostNameCharacter(char c) { return IsAsciiAlphanumeric(c) || c == '.' || c == '-' || c == '_'; }

// The host of a Host header value "name[:port]" or "[address][:port]", an IPv6 address with its
// brackets; empty for anything else (several values joined, blanks, a port that is no number).
std::string_view HostWithoutPort(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    name = host.substr(0, close + 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return {};
    port = rest.empty() ? rest : rest.substr(1);
    if (name.substr(1, name.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return {};
  } else {
    // Splits at the first colon, so an IPv6 address without brackets leaves a colon in the port
    // and fails the digit test below.
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return {};
    for (const char c : name) {
      if (!IsHostNameCharacter(c)) return {};
    }
  }
  for (const char c : port) {
    if (!IsAsciiDigit(c)) return {};
  }
  return name;
}

}  // namespace

bool NamesThisServer(std::string_view host, std::string_view listenAddress, std::string_view serverNames) {
  const std::string_view name = HostWithoutPort(host);
  // Has to come before the comparisons: an empty name would equal an empty listen address, which
  // is what a missing LOCAL_ADDR becomes.
  if (name.empty()) return false;
  if (EqualsIgnoringCase(name, listenAddress)) return true;
  std::size_t start = 0;
  while (start < serverNames.size()) {
    std::size_t end = serverNames.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = serverNames.size();
    // Neighbouring separators give empty pieces, which are skipped: in "a, b" the piece between
    // the comma and the blank has no length. An IPv6 entry matches only when written with its
    // brackets, as the name keeps them.
    if (end > start && EqualsIgnoringCase(name, serverNames.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool NamesThisServer(const Request& request, std::string_view serverNames) {
  const std::optional<std::string> host = request.Variable("HTTP_HOST");
  return host && NamesThisServer(*host, request.Variable("LOCAL_ADDR").value_or(""), serverNames);
}

bool ComesFromAnotherSite(const RequestSite& site) {
  // The value "same-site" counts as another site too. A value that passes does not settle the
  // matter, as the Origin is still compared below.
  if (site.fetchSite && !EqualsIgnoringCase(*site.fetchSite, "same-origin") &&
      !EqualsIgnoringCase(*site.fetchSite, "none")) {
    return true;
  }
  // Without an Origin there is nothing more to compare, so a request with neither header is not
  // held to be from another site.
  if (!site.origin) return false;
  const std::optional<std::string_view> authority = AuthorityOfOrigin(*site.origin);
  if (!authority || site.host.empty()) return true;
  return WithPort(*authority, *site.origin) != WithPort(site.host, *site.origin);
}

bool ComesFromAnotherSite(const Request& request) {
  const std::optional<std::string> origin = request.Variable("HTTP_ORIGIN");
  const std::optional<std::string> fetchSite = request.Variable("HTTP_SEC_FETCH_SITE");
  // RequestSite holds only views, so the three texts are kept in locals that outlive the call
  // below.
  const std::string host = request.Variable("HTTP_HOST").value_or("");
  RequestSite site;
  site.host = host;
  if (origin) site.origin = *origin;
  if (fetchSite) site.fetchSite = *fetchSite;
  return ComesFromAnotherSite(site);
}

}  // namespace kw
