// Changes of the settings come only from the server's own pages: a request whose Origin or
// Sec-Fetch-Site header says that another site's page sent it is refused, so that a foreign page
// cannot make a logged-in administrator's browser change the settings. Requests without those
// headers (programs, older browsers) are taken as they are.
#pragma once

#include <optional>
#include <string_view>

#include "Platform/Isapi/HttpServer.h"

namespace kw {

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

// Whether a change may go on: a change that another site sent is answered with 403 and a page
// saying so, and false is returned.
bool AdmitChangeFromOwnSite(CHttpServer& server, CHttpServerContext* pCtxt);

}  // namespace kw
