/*
 * Builds reply heads as text and sends a finished head with its body through the request's
 * context. A caller settles the origin with AllowedOrigin first, since the head builders write
 * whatever origin they are given. ResponseHeader closes the head with an empty line, while
 * CorsHeader leaves it open for more lines.
 */
#include "Serravo/KwHttpGate/Replies.h"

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

std::optional<std::string> AllowedOrigin(const CorsPolicy& policy, const std::optional<std::string>& originHeader) {
  if (!policy.whiteListing) return "*";
  // A missing list admits nobody: with white listing on and no origins set, each request is
  // refused.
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
  return std::string(contentTypeLine) + "\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
}

std::string CorsHeader(std::string_view origin, bool credentials, bool withStatusLine) {
  return (withStatusLine ? "HTTP/1.0 200 OK\r\n" : "") + OriginLines(origin, credentials);
}

void SendHeaderAndBody(CHttpServerContext* pCtxt, std::string_view headerText, std::string_view body) {
  // The service takes a pointer without a length, so the view is copied into a string that ends in
  // a zero.
  std::string header(headerText);
  pCtxt->ServerSupportFunction(HSE_REQ_SEND_RESPONSE_HEADER, nullptr, nullptr,
                               reinterpret_cast<LPDWORD>(header.data()));
  pCtxt->m_bSendHeaders = FALSE;
  // With an empty body the reply is the head alone.
  if (body.empty()) return;
  std::string bytes(body);
  DWORD size = static_cast<DWORD>(bytes.size());
  pCtxt->WriteClient(bytes.data(), &size);
}

}  // namespace kw
