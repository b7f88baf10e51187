/*
 * Makes the reply values that handlers return and the header text that goes with them. The
 * factories only fill in fields and send nothing, so a handler can still change a reply before
 * returning it. The error pages are built from the simpler factories: Busy and TimeLimitReached
 * start from Page and FramedPage, then set their CORS mode. The header functions are plain text
 * builders that share OriginLines and ContentHeader.
 */
#include "Serravo/KwHttpGate/Reply.h"

#include "Platform/Isapi/HttpServer.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {
namespace {

std::string OriginLines(std::string_view origin, bool credentials) {
  std::string lines = "Access-Control-Allow-Origin: " + std::string(origin) + "\r\n";
  if (credentials) lines += "Access-Control-Allow-Credentials: true\r\n";
  return lines;
}

}  // namespace

Reply Reply::Nothing() {
  Reply reply;
  reply.nothing = true;
  return reply;
}

// Leaves contentType at its default of HTML, so a caller with another kind of text has to set it
// afterwards.
Reply Reply::Page(std::string body, DWORD status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Content(std::string_view contentType, std::string body) {
  Reply reply;
  reply.contentType = contentType;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::PlainText(std::string text) {
  Reply reply = Content(kPlainTextContentType, std::move(text));
  reply.nosniff = true;
  return reply;
}

// Takes over the open file: the descriptor moves into the reply and lives as long as the reply
// does. The size is stored as given and not checked against the file.
Reply Reply::File(UniqueFd file, std::uint64_t size, std::string path, std::string_view contentType) {
  Reply reply;
  reply.contentType = contentType;
  reply.cors = ReplyCors::kRequired;
  reply.file = std::move(file);
  reply.fileSize = size;
  reply.filePath = std::move(path);
  return reply;
}

Reply Reply::Busy() {
  constexpr int kRetryAfterSeconds = 5;
  Reply reply = Page(FramedPage("<b>Busy:</b> too many requests wait for the same work; try again shortly."),
                     HTTP_STATUS_SERVICE_UNAVAILABLE);
  reply.retryAfterSeconds = kRetryAfterSeconds;
  // Page leaves the CORS mode at none, and a script from another origin could then not read why
  // its request was turned away.
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

Reply Reply::TimeLimitReached(std::uint32_t limitMs) {
  Reply reply =
      Page(FramedPage("<b>Stopped:</b> " + TimeLimitMessage(limitMs) + "."), HTTP_STATUS_GATEWAY_TIMEOUT);
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

std::string TimeLimitMessage(std::uint32_t limitMs) {
  // The limit is printed in milliseconds as given, so 30000 reads "(30000 ms)".
  return "The conversion took longer than its time limit and was stopped (" + std::to_string(limitMs) + " ms)";
}

std::string PageStart() { return PageStartText(kPageTitle); }

std::string_view PageEnd() { return kPageEndText; }

std::string FramedPage(std::string_view body) { return PageStart() + std::string(body) + std::string(PageEnd()); }

std::optional<std::string> AllowedOrigin(const CorsPolicy& policy, const std::optional<std::string>& originHeader) {
  if (!policy.whiteListing) return "*";
  // The tests run in this order because both pointers are followed in the last one; a missing
  // header or list ends in a refusal.
  if (!originHeader || policy.origins == nullptr || !OriginListAdmits(*policy.origins, *originHeader)) {
    return std::nullopt;
  }
  return originHeader;
}

std::string ResponseHeader(std::string_view origin, bool credentials, std::string_view contentTypeLine,
                           std::size_t length) {
  return "HTTP/1.0 200 OK\r\n" + OriginLines(origin, credentials) + ContentHeader(contentTypeLine, length);
}

std::string ContentHeader(std::string_view contentTypeLine, std::size_t length) {
  // The second line end makes the empty line that closes the head, so nothing can be added after
  // this text but the body.
  return std::string(contentTypeLine) + "\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
}

std::string CorsHeader(std::string_view origin, bool credentials, bool withStatusLine) {
  return (withStatusLine ? "HTTP/1.0 200 OK\r\n" : "") + OriginLines(origin, credentials);
}

}  // namespace kw
