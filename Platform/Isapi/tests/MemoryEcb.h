// An extension control block over memory, for tests that run an extension without a network: the
// request is a method, a query and a body; the reply is collected as status, header text and body.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "Platform/Isapi/HttpExt.h"

namespace kw::test {

class MemoryEcb {
 public:
  // `preload` body bytes come with the request (cbAvailable); ReadClient hands out the rest in
  // chunks of at most `readChunk` bytes.
  MemoryEcb(std::string method, std::string query, std::string body = {}, DWORD preload = 48 * 1024,
            DWORD readChunk = 1000)
      : method_(std::move(method)), query_(std::move(query)), body_(std::move(body)), readChunk_(readChunk) {
    ecb_.cbSize = sizeof ecb_;
    ecb_.ConnID = this;
    ecb_.lpszMethod = method_.data();
    ecb_.lpszQueryString = query_.data();
    ecb_.lpszPathInfo = empty_;
    ecb_.lpszPathTranslated = empty_;
    ecb_.lpszContentType = empty_;
    ecb_.cbTotalBytes = static_cast<DWORD>(body_.size());
    ecb_.cbAvailable = std::min<DWORD>(preload, ecb_.cbTotalBytes);
    ecb_.lpbData = reinterpret_cast<LPBYTE>(body_.data());
    read_ = ecb_.cbAvailable;
    ecb_.GetServerVariable = &GetServerVariable;
    ecb_.WriteClient = &WriteClient;
    ecb_.ReadClient = &ReadClient;
    ecb_.ServerSupportFunction = &ServerSupportFunction;
  }
  MemoryEcb(const MemoryEcb&) = delete;
  MemoryEcb& operator=(const MemoryEcb&) = delete;

  EXTENSION_CONTROL_BLOCK* ecb() { return &ecb_; }

  std::map<std::string, std::string> variables;
  bool adminAllowed = true;

  // The reply: the status and header text of the send-response-header request, and the bytes of
  // WriteClient.
  std::string status;
  std::string headers;
  std::string body;
  int headerCalls = 0;

 private:
  static MemoryEcb& Of(HCONN conn) { return *static_cast<MemoryEcb*>(conn); }

  static BOOL WINAPI GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    const auto found = Of(conn).variables.find(name);
    if (found == Of(conn).variables.end()) {
      SetLastError(ERROR_INVALID_INDEX);
      return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return TRUE;
  }

  static BOOL WINAPI WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
    Of(conn).body.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }

  static BOOL WINAPI ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
    MemoryEcb& self = Of(conn);
    const DWORD n = std::min<DWORD>({*size, self.readChunk_, static_cast<DWORD>(self.body_.size() - self.read_)});
    std::memcpy(buffer, self.body_.data() + self.read_, n);
    self.read_ += n;
    *size = n;
    return TRUE;
  }

  static BOOL WINAPI ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType) {
    MemoryEcb& self = Of(conn);
    if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
      ++self.headerCalls;
      self.status = buffer ? static_cast<const char*>(buffer) : "200 OK";
      self.headers = dataType ? reinterpret_cast<const char*>(dataType) : "";
      return TRUE;
    }
    if (request == HSE_REQ_KW_AUTHORIZE_ADMIN) {
      if (self.adminAllowed) return TRUE;
      self.status = "401 Unauthorized";
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  std::string method_;
  std::string query_;
  std::string body_;
  DWORD readChunk_;
  DWORD read_ = 0;
  char empty_[1] = {};
  EXTENSION_CONTROL_BLOCK ecb_{};
};

}  // namespace kw::test
