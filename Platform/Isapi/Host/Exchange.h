// One request handed to the extension: the extension control block the host builds for it, the
// ECB functions behind it, and the reply they produce.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Isapi/Host/HostSettings.h"
#include "Platform/Isapi/Host/Reply.h"
#include "Platform/Isapi/Host/RequestGuards.h"
#include "Platform/Isapi/HttpExt.h"

struct mg_connection;

namespace kw::httpd {

class Exchange {
 public:
  // `scriptName` is the extension's mount as the request names it ("/kwhttpgate"), `pathInfo` the
  // rest of the decoded path.
  Exchange(mg_connection* conn, const HostSettings& settings, RequestGuards& guards, std::string scriptName,
           std::string pathInfo);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Runs the request through the extension (waiting for HSE_REQ_DONE_WITH_SESSION when it answers
  // HSE_STATUS_PENDING); the reply is complete when this returns.
  void Run(PFN_HTTPEXTENSIONPROC httpExtensionProc);

  // The status of the reply, for the access log.
  int Status() const { return reply_.Status(); }
  // The body bytes read from the connection.
  std::uint64_t BodyBytes() const { return bodyRead_; }

  // The value of a server variable, or nothing for a name the host does not know: a view of the
  // request's own text, or of `made` when the value had to be made for the call.
  std::optional<std::string_view> ServerVariable(std::string_view name, std::string& made) const;

 private:
  static Exchange& Of(HCONN conn) { return *static_cast<Exchange*>(conn); }
  static BOOL WINAPI GetServerVariableEntry(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI WriteClientEntry(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  static BOOL WINAPI ReadClientEntry(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI ServerSupportFunctionEntry(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                                LPDWORD dataType);

  BOOL ReadBody(LPVOID buffer, LPDWORD size);
  // One read of body bytes from the connection within the body's pace and deadline; -1 when the
  // connection failed or the body is refused (the connection then ends after the reply).
  int ReadFromClient(void* buffer, std::size_t size);
  // A request whose framing cannot be trusted: two lengths, or a length and chunks.
  bool AmbiguousLength() const;
  BOOL SendResponseHeader(LPCSTR status, std::size_t statusLength, LPCSTR headers, std::size_t headersLength,
                          bool keepConnection);
  BOOL TransmitFile(const HSE_TF_INFO& info);
  BOOL MapUrlToPath(LPVOID buffer, LPDWORD size);
  BOOL AuthorizeAdministrator();
  // Whether the client is still there to take the reply; false too once the host is stopping.
  bool ClientConnected();
  void EndSession();
  void PreloadBody();
  void SendError(int status);
  bool BodyConsumed() const;

  mg_connection* conn_;
  const HostSettings& settings_;
  RequestGuards& guards_;
  const Clock::time_point start_ = Clock::now();
  std::optional<ReceiveSlot> receiving_;
  std::string method_;
  std::string query_;
  std::string scriptName_;
  std::string pathInfo_;
  std::string pathTranslated_;
  std::string contentType_;
  std::string remoteUser_;
  bool lengthGiven_ = false;
  std::uint64_t bodyLength_ = 0;  // declared length when lengthGiven_
  bool chunked_ = false;
  std::uint64_t bodyRead_ = 0;             // body bytes read from the connection, preloaded ones included
  std::uint64_t lastReadBytes_ = 1 << 20;  // the last read's bytes and time, for the next one's size
  Clock::duration lastReadTook_{};
  bool bodyEnded_ = false;  // the connection reported the end of the body
  std::vector<BYTE> preloaded_;
  int socket_ = -2;  // the connection's socket once looked for; -1: not found
  Reply reply_;
  EXTENSION_CONTROL_BLOCK ecb_{};

  std::mutex sessionMutex_;
  std::condition_variable sessionEnded_;
  bool sessionDone_ = false;
};

}  // namespace kw::httpd
