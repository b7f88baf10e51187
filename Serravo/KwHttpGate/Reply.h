// What a command answers: a reply value that the handler returns and the dispatch sends. The
// dispatch adds the CORS lines, the content type, nosniff and the length in one place, and refuses
// there what the command's row marks as refused (Dispatch.cpp).
//
// The replies take the forms of the original's three reply heads:
//   - a page (the platform's page: status, content type, and for the pages that carry them the
//     CORS lines of an admitted origin; a refused origin gets the page without them);
//   - a content head (content type and length, no CORS lines);
//   - a full reply head ("HTTP/1.0 200 OK", the origin lines, content type, length) in front of a
//     file or a text; a refused origin gets nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Isapi/HttpExt.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

// Which CORS lines a reply carries.
enum class ReplyCors {
  kNone,        // none
  kIfAdmitted,  // those of an admitted origin; none when the origin is refused
  kRequired,    // the full reply head: a refused origin gets no reply
};

struct Reply {
  // The reply of a command that answers nothing: the dispatch answers for it (a posted command
  // with the page that says the request was refused or failed, a table command with the
  // platform's empty page).
  static Reply Nothing();
  // A page of the platform: HTML unless another type is set.
  static Reply Page(std::string body, DWORD status = HTTP_STATUS_OK);
  // A text under the content head.
  static Reply Content(std::string_view contentType, std::string body);
  // A text that a browser may not take for a page (text/plain with nosniff), as a page: for
  // answers that carry what a client sent or stored as it came.
  static Reply PlainText(std::string text);
  // An open file of `size` bytes under the full reply head; `path` names it in the log when it
  // cannot be sent.
  static Reply File(UniqueFd file, std::uint64_t size, std::string path, std::string_view contentType);
  // The page of a request turned away for load (503): the client may try again after a while.
  // Like the next, it carries the CORS lines of an admitted origin, whichever family's command
  // answers with it, so that the page that asked can tell the user.
  static Reply Busy();
  // The page of a request whose conversion was stopped at its time limit (504), with
  // TimeLimitMessage.
  static Reply TimeLimitReached(std::uint32_t limitMs);

  bool nothing = false;
  DWORD status = HTTP_STATUS_OK;
  std::string contentType = "text/html";
  ReplyCors cors = ReplyCors::kNone;
  bool nosniff = false;
  std::string body;  // the body, unless a file is
  UniqueFd file;
  std::uint64_t fileSize = 0;
  std::string filePath;
  int retryAfterSeconds = 0;  // a Retry-After line when not 0
};

// "The conversion took longer than its time limit and was stopped (<limitMs> ms)".
std::string TimeLimitMessage(std::uint32_t limitMs);

// Content types of the replies.
inline constexpr std::string_view kXmlContentType = "text/xml";
inline constexpr std::string_view kPageFileContentType = "image/kwc";
inline constexpr std::string_view kPlainTextContentType = "text/plain";
inline constexpr std::string_view kPdfContentType = "application/pdf";

// The declaration of the XML replies.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The title of the server's pages.
inline constexpr std::string_view kPageTitle = "Corvane - Vistagate";

// The start of a page of the server (page start and title) and its end.
std::string PageStart();
std::string_view PageEnd();
// A whole page: start, body, end.
std::string FramedPage(std::string_view body);

// ---- the heads ----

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

}  // namespace kw
