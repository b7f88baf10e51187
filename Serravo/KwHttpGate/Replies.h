// Reply heads that the server's handlers write themselves, and the origin their CORS lines name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CHttpServerContext;

namespace kw {

// The CORS settings a reply needs.
struct CorsPolicy {
  bool whiteListing = false;                          // EnableCORSWhiteListing
  bool credentials = false;                           // CORSCredentials
  const std::vector<std::string>* origins = nullptr;  // the CORS white list
};

// The origin a reply allows: "*" without white listing; otherwise the request's Origin header,
// with its case kept, when the white list admits it; nothing when it does not, or when the
// request has no Origin header.
std::optional<std::string> AllowedOrigin(const CorsPolicy& policy, const std::optional<std::string>& originHeader);

// "HTTP/1.0 200 OK", the origin line (and the credentials line), the content-type line (given
// without its line end), the length line and the empty line.
std::string ResponseHeader(std::string_view origin, bool credentials, std::string_view contentTypeLine,
                           std::size_t length);

// The content-type line, the length line and the empty line.
std::string ContentHeader(std::string_view contentTypeLine, std::size_t length);

// The CORS lines of a page, with or without the status line before them.
std::string CorsHeader(std::string_view origin, bool credentials, bool withStatusLine);

// The content-type line and the declaration of the XML replies.
inline constexpr std::string_view kXmlContentType = "Content-Type: text/xml";
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Hands `headerText` (header lines and the empty line) to the host's send-response-header
// service without a status text, so that the status is 200, then writes `body`. The platform
// sends nothing more for the request.
void SendHeaderAndBody(CHttpServerContext* pCtxt, std::string_view headerText, std::string_view body);

}  // namespace kw
