/*
 * Reads a request through the host's ISAPI calls and turns their buffers and return codes into
 * strings and optionals. Request keeps only a reference to the context, so it must not outlive it,
 * and the view from Body depends on it too.
 */
#include "Serravo/KwHttpGate/Request.h"

#include <algorithm>
#include <cstdlib>

#include "Platform/Isapi/HttpServer.h"

namespace kw {
namespace {

// The buffer of the host's URL-to-path mapping.
constexpr DWORD kMappedPathBytes = 4096;

}  // namespace

std::optional<std::string> ReadServerVariable(CHttpServerContext* pCtxt, const char* name) {
  // Most values fit a small buffer and are read in one call; a longer one is read again whole.
  char small[256];
  DWORD size = sizeof small;
  // The reported size counts the closing zero, so a size of 5 means 4 characters.
  if (pCtxt->GetServerVariable(name, small, &size)) return std::string(small, size > 0 ? size - 1 : 0);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  // The failed call left the needed size in size.
  std::string value(size, '\0');
  if (!pCtxt->GetServerVariable(name, value.data(), &size) || size == 0) return std::nullopt;
  value.resize(size - 1);
  return value;
}

std::optional<std::string> Request::Variable(const char* name) const { return ReadServerVariable(&context_, name); }

std::string_view Request::Body() const { return context_.m_body; }

int Request::ServerPort() const {
  const std::optional<std::string> port = Variable("SERVER_PORT");
  return port ? std::atoi(port->c_str()) : 0;
}

bool Request::ClientConnected() const {
  BOOL connected = TRUE;
  // The answer starts as TRUE and a failed call counts as connected, so only a clear no stops
  // work.
  return !context_.ServerSupportFunction(HSE_REQ_IS_CONNECTED, &connected, nullptr, nullptr) || connected != FALSE;
}

std::optional<std::string> Request::MapUrlToPath(std::string_view urlPath) const {
  // The path and its closing zero share the buffer, so 4095 bytes is the longest path accepted.
  if (urlPath.size() >= kMappedPathBytes) return std::nullopt;
  std::string buffer(kMappedPathBytes, '\0');
  urlPath.copy(buffer.data(), urlPath.size());
  DWORD size = kMappedPathBytes;
  if (!context_.ServerSupportFunction(HSE_REQ_MAP_URL_TO_PATH, buffer.data(), &size, nullptr)) return std::nullopt;
  buffer.resize(buffer.find('\0'));
  return buffer;
}

}  // namespace kw
