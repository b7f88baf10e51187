// Where a request comes from, as its headers tell: the dispatch refuses the administration's
// changes that another site's page sent, so that a foreign page cannot make a logged-in
// administrator's browser change the settings. Requests without those headers (programs, older
// browsers) are taken as they are.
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

}  // namespace kw
