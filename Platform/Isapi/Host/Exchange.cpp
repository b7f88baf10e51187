/*
 * Carries one HTTP request through an ISAPI extension on top of civetweb. The constructor fills
 * the extension control block; Run screens the body, preloads its start, calls the extension and
 * completes whatever reply was left. Meanwhile the extension calls back through static entry
 * points, which reach the exchange by its connection handle and share its reply and body counters.
 * Body bytes, preloaded or asked for later, all pass through ReadFromClient, where pace and end of
 * body are tracked. A pending extension holds Run until EndSession, so the control block stays
 * alive for it.
 */
#include "Platform/Isapi/Host/Exchange.h"

#include <civetweb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "KwVersion.h"
#include "Platform/Isapi/Host/CacheFolder.h"
#include "Platform/Isapi/Host/ConnectionSocket.h"
#include "Platform/Isapi/Host/ResponseHead.h"
#include "Platform/System/Ascii.h"

namespace kw::httpd {
namespace {

// Largest block read from the connection at once.
constexpr std::size_t kIoBlock = 64 * 1024;

// When a client refused for load may try again.
constexpr std::string_view kRetryAfterSeconds = "5";

// Gives the CGI form of a header name for the ALL_HTTP list: "Content-Type" becomes
// "CONTENT_TYPE".
std::string UpperVariableName(std::string_view headerName) {
  std::string name(headerName);
  for (char& c : name) c = c == '-' ? '_' : UpperAscii(c);
  return name;
}

// Whether two names are the same variable's: equal once UpperVariableName has made both upper case
// with '_' for '-' ("CONTENT_TYPE", "content-type" and the header "Content-Type").
bool SameVariableName(std::string_view a, std::string_view b) {
  // The mapping goes character by character, so names of different length cannot match; equal
  // lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  const auto key = [](char c) { return c == '-' ? '_' : UpperAscii(c); };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (key(a[i]) != key(b[i])) return false;
  }
  return true;
}

// The host part of a Host header value ("[::1]:8080" gives "[::1]", "example.org:80" gives
// "example.org").
std::string_view HostWithoutPort(std::string_view host) {
  // A colon starts a port only after the closing bracket. In "[::1]" the last colon is at 2 and
  // the bracket at 4, so nothing is cut; in "[::1]:8080" the colon at 5 is past the bracket and
  // ends the host.
  const std::size_t bracket = host.rfind(']');
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = host.substr(0, colon);
  }
  return host;
}

ResponseHead StatusHead(int status) {
  ResponseHead head;
  head.status = status;
  head.reason.clear();
  return head;
}

}  // namespace

Exchange::Exchange(mg_connection* conn, const HostSettings& settings, RequestGuards& guards, std::string scriptName,
                   std::string pathInfo)
    : conn_(conn),
      settings_(settings),
      guards_(guards),
      scriptName_(std::move(scriptName)),
      pathInfo_(std::move(pathInfo)),
      reply_(conn) {
  // The reply's deadline runs from start_, the same moment from which the body's pace is measured.
  reply_.SetDeadline(start_ + guards.Settings().requestDeadline);
  const mg_request_info* request = mg_get_request_info(conn);
  method_ = request->request_method ? request->request_method : "";
  query_ = request->query_string ? request->query_string : "";
  if (const char* type = mg_get_header(conn, "Content-Type")) contentType_ = type;
  if (!pathInfo_.empty()) {
    // A path that cannot be mapped is no error here: the request goes on and pathTranslated_ is
    // not set.
    if (const Result<std::string> path = kw::httpd::MapUrlToPath(pathInfo_, settings_.CacheFolder()))
      pathTranslated_ = *path;
  }

  // lengthGiven_ keeps "Content-Length: 0" apart from a request that names no length; bodyLength_
  // is 0 in both cases.
  lengthGiven_ = mg_get_header(conn, "Content-Length") != nullptr && request->content_length >= 0;
  bodyLength_ = lengthGiven_ ? static_cast<std::uint64_t>(request->content_length) : 0;
  const char* encoding = mg_get_header(conn, "Transfer-Encoding");
  // A given length takes precedence, so lengthGiven_ and chunked_ are never both true. The body
  // accounting below relies on that.
  chunked_ = !lengthGiven_ && encoding != nullptr && EqualsIgnoringCase(encoding, "chunked");

  // The block points into this object's own strings, and ConnID is the object itself. The strings
  // must not change and the exchange must not move while an extension can use the block.
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = HSE_VERSION;
  ecb_.ConnID = this;
  ecb_.dwHttpStatusCode = HTTP_STATUS_OK;
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = query_.data();
  ecb_.lpszPathInfo = pathInfo_.data();
  ecb_.lpszPathTranslated = pathTranslated_.data();
  ecb_.lpszContentType = contentType_.data();
  ecb_.GetServerVariable = &Exchange::GetServerVariableEntry;
  ecb_.WriteClient = &Exchange::WriteClientEntry;
  ecb_.ReadClient = &Exchange::ReadClientEntry;
  ecb_.ServerSupportFunction = &Exchange::ServerSupportFunctionEntry;
}

// Begins a reply that has a status and no body. The caller makes sure that no reply has begun, and
// Finish is left to Run.
void Exchange::SendError(int status) {
  ResponseHead head = StatusHead(status);
  head.contentLength = 0;
  // A refusal for load: the client may come back soon.
  if (status == 503) head.headers.emplace_back("Retry-After", std::string(kRetryAfterSeconds));
  reply_.Begin(head);
}

// A body with a length is done when that many bytes were read, a chunked one when a read has
// returned 0. A request with neither has no body and counts as done from the start.
bool Exchange::BodyConsumed() const {
  if (lengthGiven_) return bodyRead_ >= bodyLength_;
  return !chunked_ || bodyEnded_;
}

// Two Content-Length headers, even equal ones, or one beside a Transfer-Encoding leave it open
// where the body ends. The bytes after one reading of the end could be taken for another request,
// so Run refuses these with 400.
bool Exchange::AmbiguousLength() const {
  const mg_request_info* request = mg_get_request_info(conn_);
  int lengths = 0;
  bool encoded = false;
  for (int i = 0; i < request->num_headers; ++i) {
    const char* name = request->http_headers[i].name;
    if (EqualsIgnoringCase(name, "Content-Length")) ++lengths;
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) encoded = true;
  }
  return lengths > 1 || (lengths == 1 && encoded);
}

// Returns what mg_read returns: a positive count, 0 at the end of the body, or a negative value on
// failure. It also gives -1, without reading, when the host is stopping or the body is behind its
// pace; the connection then closes after the reply. The size must be at least 1, as the clamp
// below needs an upper bound no smaller than its lower one.
int Exchange::ReadFromClient(void* buffer, std::size_t size) {
  const Clock::time_point now = Clock::now();
  if (guards_.Stopping() || !guards_.BodyOnTime(start_, bodyRead_, now)) {
    reply_.CloseAfter();
    return -1;
  }
  // civetweb's read returns only when every byte asked for has come (or the connection stalls
  // for the request time-out): ask for about a quarter of a second's worth at the pace of the
  // last read and of the whole body (over a second at least), so that a client that slows down
  // is caught by the pace and the stop soon.
  const auto millis = [](Clock::duration d) {
    // At least one millisecond, so that a read that took no measurable time does not divide by
    // zero.
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  // 200000 bytes in 2 seconds give 200000 * 250 / 2000 = 25000 bytes. Counting at least 1000 ms
  // keeps a fast start from looking like a high pace: 40000 bytes after 100 ms allow 10000, not
  // 100000.
  const std::uint64_t overall = bodyRead_ * 250 / std::max<std::uint64_t>(millis(now - start_), 1000);
  const std::uint64_t recent = lastReadBytes_ * 250 / millis(lastReadTook_);
  // The slower of the two paces decides. While nothing has been read the overall pace is 0, and
  // the lower bound turns that into a read of one byte.
  size = static_cast<std::size_t>(std::clamp<std::uint64_t>(std::min(overall, recent), 1, size));
  const int got = mg_read(conn_, buffer, size);
  // A failed or empty read sets the recent pace to 0, so a later one starts again from a single
  // byte.
  lastReadBytes_ = got > 0 ? static_cast<std::uint64_t>(got) : 0;
  lastReadTook_ = Clock::now() - now;
  if (got > 0) bodyRead_ += static_cast<std::uint64_t>(got);
  if (got == 0) bodyEnded_ = true;
  // Dropped with the last byte of the body rather than at the end of the request, so that an
  // extension working for long on a complete body does not keep it.
  if (BodyConsumed()) receiving_.reset();
  return got;
}

// Reads the start of the body that the extension finds in lpbData. With a limit of 1000 bytes, a
// body of 1500 leaves 500 for ReadClient.
void Exchange::PreloadBody() {
  const std::uint64_t wanted = std::min<std::uint64_t>(bodyLength_, settings_.preloadBytes);
  preloaded_.resize(static_cast<std::size_t>(wanted));
  std::size_t have = 0;
  // One read may bring far less than asked for, as ReadFromClient sizes it by the client's pace;
  // hence the loop.
  while (have < preloaded_.size()) {
    const int got = ReadFromClient(preloaded_.data() + have, preloaded_.size() - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  // If the client stopped early, the buffer shrinks to what came, so that cbAvailable counts no
  // bytes that were never received.
  preloaded_.resize(have);
}

// Runs the request from start to end on the calling thread. The checks come before any body byte
// is read, and each refusal closes the connection because the body may still be on its way.
void Exchange::Run(PFN_HTTPEXTENSIONPROC httpExtensionProc) {
  const auto refuse = [this](int status) {
    reply_.CloseAfter();
    SendError(status);
    reply_.Finish();
  };
  if (AmbiguousLength()) return refuse(400);
  if (lengthGiven_ && bodyLength_ > settings_.maxBodyBytes) return refuse(413);
  if ((lengthGiven_ && bodyLength_ > 0) || chunked_) {
    // A body takes one of the few places for bodies; without one the request waits for none.
    const std::string address = mg_get_request_info(conn_)->remote_addr;
    // The place must be granted before receiving_ is set, so a refused request holds nothing.
    if (!guards_.TryReceive(address)) return refuse(503);
    receiving_.emplace(&guards_, address);
  }
  if (lengthGiven_) {
    ecb_.cbTotalBytes = static_cast<DWORD>(bodyLength_);
    PreloadBody();
  } else {
    // A body without a length (chunked, or a POST that gives none) counts as one of unknown length.
    ecb_.cbTotalBytes = (chunked_ || method_ == "POST") ? HSE_UNKNOWN_CONTENT_LENGTH : 0;
  }
  // Set only after PreloadBody, whose resizing may move the buffer. A body without a length is not
  // preloaded and shows 0 bytes available.
  ecb_.cbAvailable = static_cast<DWORD>(preloaded_.size());
  ecb_.lpbData = preloaded_.data();

  DWORD status = HSE_STATUS_ERROR;
  try {
    status = httpExtensionProc(&ecb_);
  } catch (...) {
    // An extension lets nothing escape; one that does has failed this request only.
    status = HSE_STATUS_ERROR;
  }
  if (status == HSE_STATUS_PENDING) {
    std::unique_lock lock(sessionMutex_);
    // The session may end on another thread before this wait begins. The predicate sees
    // sessionDone_ then, and the wake-up is not lost.
    sessionEnded_.wait(lock, [this] { return sessionDone_; });
  }

  // The extension sent nothing, so the host answers for it. After an error a dwHttpStatusCode of
  // 404 is sent as 404, while the initial 200 is no error status and becomes 500. A success
  // without output becomes an empty 200.
  if (!reply_.Started()) {
    if (status == HSE_STATUS_ERROR) {
      const DWORD code = ecb_.dwHttpStatusCode;
      SendError(code >= 400 && code <= 599 ? static_cast<int>(code) : 500);
    } else {
      SendError(200);
    }
  } else if (status == HSE_STATUS_ERROR) {
    // The status has gone out and cannot turn into an error any more; what remains is to close the
    // connection.
    reply_.CloseAfter();
  }
  // Body bytes left unread would be taken for the start of the next request on a connection kept
  // open.
  if (!BodyConsumed()) reply_.CloseAfter();
  reply_.Finish();
}

// ---- server variables ----

std::optional<std::string_view> Exchange::ServerVariable(std::string_view name, std::string& made) const {
  // The view returned points into the request, the settings, this exchange or `made`, so the
  // caller keeps `made` alive and unchanged while using it.
  const mg_request_info* request = mg_get_request_info(conn_);
  const auto is = [name](std::string_view known) { return SameVariableName(known, name); };
  const auto make = [&made](std::string text) -> std::string_view {
    made = std::move(text);
    return made;
  };

  if (is("ALL_RAW") || is("ALL_HTTP")) {
    // For a header "Accept: x", ALL_RAW gives "Accept: x" ended by CR LF, and ALL_HTTP gives
    // "HTTP_ACCEPT:x" ended by LF.
    const bool raw = is("ALL_RAW");
    made.clear();
    for (int i = 0; i < request->num_headers; ++i) {
      const mg_header& h = request->http_headers[i];
      if (raw) {
        made.append(h.name).append(": ").append(h.value).append("\r\n");
      } else {
        made.append("HTTP_").append(UpperVariableName(h.name)).append(":").append(h.value).append("\n");
      }
    }
    return made;
  }
  // The size test leaves a bare "HTTP_" and "HTTPS", both five characters long, to the comparisons
  // below.
  if (name.size() > 5 && SameVariableName("HTTP_", name.substr(0, 5))) {
    // Every header of the name, joined as one value; a single one is given as it came.
    std::optional<std::string_view> value;
    for (int i = 0; i < request->num_headers; ++i) {
      const mg_header& h = request->http_headers[i];
      if (!SameVariableName(name.substr(5), h.name)) continue;
      if (!value) {
        value = h.value;
      } else {
        // The second header of a name copies the first value into `made`; from the third on the
        // value already lies there. Values "a", "b" and "c" grow to "a, b" and then "a, b, c".
        if (value->data() != made.data()) made.assign(*value);
        // Appending may move the string's storage, so the view is taken afresh each time.
        value = made.append(", ").append(h.value);
      }
    }
    return value;
  }
  // remoteUser_ is filled by AuthorizeAdministrator, so these variables stay empty until the
  // extension has asked for that check and it has passed.
  if (is("AUTH_TYPE")) return remoteUser_.empty() ? "" : "Basic";
  if (is("AUTH_USER") || is("LOGON_USER") || is("REMOTE_USER")) return remoteUser_;
  if (is("CONTENT_LENGTH")) return lengthGiven_ ? make(std::to_string(bodyLength_)) : "0";
  if (is("CONTENT_TYPE")) return contentType_;
  if (is("GATEWAY_INTERFACE")) return "CGI/1.1";
  if (is("HTTPS")) return request->is_ssl ? "on" : "off";
  if (is("LOCAL_ADDR")) return settings_.serverName;
  if (is("PATH_INFO")) return pathInfo_;
  if (is("PATH_TRANSLATED")) return pathTranslated_;
  if (is("QUERY_STRING")) return query_;
  if (is("REMOTE_ADDR") || is("REMOTE_HOST")) return request->remote_addr;
  if (is("REMOTE_PORT")) return make(std::to_string(request->remote_port));
  if (is("REQUEST_METHOD")) return method_;
  if (is("SCRIPT_NAME")) return scriptName_;
  if (is("SERVER_NAME")) {
    const char* host = mg_get_header(conn_, "Host");
    // A request without a Host header, or with an empty one, gets the configured name.
    return host == nullptr || *host == '\0' ? std::string_view(settings_.serverName) : HostWithoutPort(host);
  }
  if (is("SERVER_PORT")) return make(std::to_string(request->server_port));
  if (is("SERVER_PORT_SECURE")) return request->is_ssl ? "1" : "0";
  if (is("SERVER_PROTOCOL")) return make(std::string("HTTP/") + (request->http_version ? request->http_version : "1.1"));
  if (is("SERVER_SOFTWARE")) return "kwhttpd/" KW_VERSION_TEXT;
  if (is("URL")) return make(scriptName_ + pathInfo_);
  return std::nullopt;
}

// Sizes include the terminating zero: "GET" needs 4 bytes. With a null or short buffer nothing is
// copied and *size tells the room needed, so an extension can ask first and call again.
BOOL WINAPI Exchange::GetServerVariableEntry(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  if (name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Declared here because the value may be a view of it until the copy below.
  std::string made;
  const std::optional<std::string_view> value = Of(conn).ServerVariable(name, made);
  if (!value) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  const std::size_t needed = value->size() + 1;
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<DWORD>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, value->data(), value->size());
  static_cast<char*>(buffer)[value->size()] = '\0';
  *size = static_cast<DWORD>(needed);
  return TRUE;
}

// ---- body and reply ----

BOOL WINAPI Exchange::ReadClientEntry(HCONN conn, LPVOID buffer, LPDWORD size) {
  // A null buffer is accepted when no bytes are asked for.
  if (size == nullptr || (buffer == nullptr && *size > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Of(conn).ReadBody(buffer, size);
}

// TRUE with a size of 0 means the end of the body; a failure is FALSE, also with size 0. A count
// below the one asked for is no sign of the end, so the extension reads on until it gets 0.
BOOL Exchange::ReadBody(LPVOID buffer, LPDWORD size) {
  std::uint64_t room = *size;
  if (lengthGiven_) {
    // With 100 bytes announced and 60 read, a request for 4096 gets room for 40. The inner minimum
    // keeps the difference from wrapping below zero.
    room = std::min(room, bodyLength_ - std::min(bodyRead_, bodyLength_));
  } else if (chunked_) {
    if (bodyRead_ >= settings_.maxBodyBytes && !bodyEnded_) {
      // A body without a length that goes past the limit: no more of it is read.
      reply_.CloseAfter();
      *size = 0;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Capping each read here keeps a chunked body from passing maxBodyBytes, and so keeps this
    // difference from wrapping.
    room = std::min(room, settings_.maxBodyBytes - bodyRead_);
  } else {
    room = 0;
  }
  // Also keeps a size of 0 from ReadFromClient, which needs at least 1.
  if (room == 0 || bodyEnded_) {
    *size = 0;
    return TRUE;
  }
  const int got = ReadFromClient(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, kIoBlock)));
  if (got < 0) {
    *size = 0;
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  *size = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WINAPI Exchange::WriteClientEntry(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  if (bytes == nullptr || (buffer == nullptr && *bytes > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Of(conn).reply_.WriteClient(std::string_view(static_cast<const char*>(buffer), *bytes))) {
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  return TRUE;
}

// The header text may go on past the blank line that ends it; what follows is the start of the
// body and is written after the head. Only one head can be sent, so a second call fails.
BOOL Exchange::SendResponseHeader(LPCSTR status, std::size_t statusLength, LPCSTR headers, std::size_t headersLength,
                                  bool keepConnection) {
  std::string_view body;
  const std::optional<ResponseHead> head =
      ParseHeaderText(std::string_view(status ? status : "", statusLength),
                      std::string_view(headers ? headers : "", headersLength), &body);
  if (!head || reply_.Started()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Comes before Begin, since the head is where HTTP announces that the connection will close.
  if (!keepConnection) reply_.CloseAfter();
  reply_.Begin(*head);
  if (!body.empty() && !reply_.Write(body)) {
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  return TRUE;
}

// Sends head, file part and tail as one transmission. The head comes from the flagged header text,
// from a raw head at the start of pHead, or, with no reply begun and pHead empty, from defaults.
// In the other cases the bytes of pHead go through WriteClient.
BOOL Exchange::TransmitFile(const HSE_TF_INFO& info) {
  const int fd = kw::FileDescriptor(info.hFile);
  std::uint64_t offset = info.Offset;
  std::uint64_t count = info.BytesToWrite;
  // A count the extension gives is taken as it stands (it has the file's size already): the bytes
  // are read from the file, so a file that holds fewer ends the reply short, never padded or late.
  struct stat file {};
  // The file is examined only when count is 0, which asks for everything from the offset on. That
  // needs a size, hence a regular file.
  if (fd < 0 || (count == 0 && (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (count == 0) {
    const auto size = static_cast<std::uint64_t>(file.st_size);
    // An offset past the end sends nothing: size 100 and offset 150 give offset 100 and count 0,
    // while offset 30 gives count 70.
    offset = std::min(offset, size);
    count = size - offset;
  }
  const std::string_view headBytes(static_cast<const char*>(info.pHead), info.pHead ? info.HeadLength : 0);
  const std::string_view tail(static_cast<const char*>(info.pTail), info.pTail ? info.TailLength : 0);

  // The head, when this transmission carries one, is framed with the length the host knows.
  bool ok = true;
  std::string_view bodyStart;
  std::optional<ResponseHead> head;
  if ((info.dwFlags & HSE_IO_SEND_HEADERS) != 0) {
    head = ParseHeaderText(info.pszStatusCode ? info.pszStatusCode : "", headBytes, &bodyStart);
    if (!head) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else if (!reply_.Started() && RawHeadLength(headBytes) != std::string_view::npos) {
    const std::size_t headLength = RawHeadLength(headBytes);
    head = ParseRawHead(headBytes.substr(0, headLength));
    bodyStart = headBytes.substr(headLength);
    if (!head) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else if (!reply_.Started() && headBytes.empty()) {
    head = ResponseHead{};
  }
  if (head) {
    // The length covers all that follows the head: 10 bytes after the head in pHead, 500 of the
    // file and 20 of the tail make 530.
    if (!reply_.Begin(*head, bodyStart.size() + count + tail.size())) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    ok = bodyStart.empty() || reply_.Write(bodyStart);
  } else {
    ok = reply_.WriteClient(headBytes);
  }

  std::uint64_t sent = 0;
  if (ok && count > 0) {
    ok = reply_.WriteFile(fd, offset, count);
    if (ok) sent = count;
  }
  if (ok) ok = reply_.Write(tail);
  // Applies after a failed write as well.
  if ((info.dwFlags & HSE_IO_DISCONNECT_AFTER_SEND) != 0) reply_.CloseAfter();

  const DWORD error = ok ? 0 : ERROR_NO_DATA;
  // The completion is called on this thread, before the function returns, and a write error
  // reaches the extension only through it. Faults found before anything was sent return FALSE
  // without a call.
  if ((info.dwFlags & HSE_IO_ASYNC) != 0 && info.pfnHseIO != nullptr) {
    info.pfnHseIO(&ecb_, info.pContext, static_cast<DWORD>(headBytes.size() + sent + tail.size()), error);
    return TRUE;
  }
  if (!ok) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// The buffer holds the URL on entry and the path on return, and *size is its capacity. The path is
// built in a string of its own, so overwriting the URL at the end does no harm.
BOOL Exchange::MapUrlToPath(LPVOID buffer, LPDWORD size) {
  if (buffer == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* url = static_cast<const char*>(buffer);
  const Result<std::string> path =
      kw::httpd::MapUrlToPath(std::string_view(url, strnlen(url, *size)), settings_.CacheFolder());
  if (!path) {
    // A URL that lies outside the cache mount is reported as not found; another failure to resolve
    // it, as denied.
    SetLastError(path.error() == std::errc::no_such_file_or_directory ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::size_t needed = path->size() + 1;
  if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, path->c_str(), needed);
  *size = static_cast<DWORD>(needed);
  return TRUE;
}

// TRUE means the credentials matched. After FALSE a reply of 403 or 401 has begun, unless the
// extension had already begun its own, so the extension has nothing more to send.
BOOL Exchange::AuthorizeAdministrator() {
  if (!settings_.admin) {
    // No credentials: nobody administers this server over HTTP.
    if (!reply_.Started()) SendError(403);
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const char* authorization = mg_get_header(conn_, "Authorization");
  const std::string address = mg_get_request_info(conn_)->remote_addr;
  const Clock::time_point now = Clock::now();
  // An address that failed waits its turn; a check before then is refused unseen.
  const bool allowed = guards_.LogonAllowed(address, now);
  // A request without the header gets the challenge but does not count as a failed logon: clients
  // commonly send credentials only once they have been asked.
  if (allowed && authorization != nullptr) {
    if (IsAuthorized(authorization, *settings_.admin)) {
      guards_.LogonSucceeded(address);
      remoteUser_ = settings_.admin->user;
      return TRUE;
    }
    guards_.LogonFailed(address, now);
  }
  if (!reply_.Started()) {
    ResponseHead head = StatusHead(401);
    head.headers.emplace_back("WWW-Authenticate", std::string(kAdminChallenge));
    if (!allowed) head.headers.emplace_back("Retry-After", "1");
    head.contentLength = 0;
    reply_.Begin(head);
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

bool Exchange::ClientConnected() {
  if (guards_.Stopping()) return false;
  // -2 stands for not looked up yet, -1 for looked up and not found. The search walks all
  // descriptors of the process, so its result is kept.
  if (socket_ == -2) {
    const mg_request_info* request = mg_get_request_info(conn_);
    socket_ = FindConnectionSocket(request->server_port, request->remote_addr, request->remote_port);
  }
  // When the socket was not found the client counts as connected, so that the extension does not
  // give up work on a guess.
  return socket_ < 0 || !PeerHasClosed(socket_);
}

void Exchange::EndSession() {
  std::lock_guard lock(sessionMutex_);
  sessionDone_ = true;
  // Notified with the lock held, so Run cannot get past its wait, and the exchange cannot end,
  // while the condition variable is still in use here.
  sessionEnded_.notify_all();
}

// Requests that break out of the switch, for want of a buffer or because they are unknown, end in
// ERROR_INVALID_PARAMETER.
BOOL WINAPI Exchange::ServerSupportFunctionEntry(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                                 LPDWORD dataType) {
  Exchange& exchange = Of(conn);
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER: {
      const auto* status = static_cast<LPCSTR>(buffer);
      // This request passes the header text in the parameter that is otherwise the data type.
      const auto* headers = reinterpret_cast<LPCSTR>(dataType);
      return exchange.SendResponseHeader(status, status ? std::strlen(status) : 0, headers,
                                         headers ? std::strlen(headers) : 0, true);
    }
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
      const auto* info = static_cast<const HSE_SEND_HEADER_EX_INFO*>(buffer);
      if (info == nullptr) break;
      // A count of 0 means the text is measured up to its zero. A given count is an upper bound,
      // and a zero before it still ends the text.
      const std::size_t statusLength = info->pszStatus == nullptr ? 0
                                       : info->cchStatus          ? strnlen(info->pszStatus, info->cchStatus)
                                                                  : std::strlen(info->pszStatus);
      const std::size_t headerLength = info->pszHeader == nullptr ? 0
                                       : info->cchHeader          ? strnlen(info->pszHeader, info->cchHeader)
                                                                  : std::strlen(info->pszHeader);
      return exchange.SendResponseHeader(info->pszStatus, statusLength, info->pszHeader, headerLength,
                                         info->fKeepConn != FALSE);
    }
    case HSE_REQ_TRANSMIT_FILE:
      if (buffer == nullptr) break;
      return exchange.TransmitFile(*static_cast<const HSE_TF_INFO*>(buffer));
    case HSE_REQ_MAP_URL_TO_PATH: return exchange.MapUrlToPath(buffer, size);
    case HSE_REQ_DONE_WITH_SESSION: exchange.EndSession(); return TRUE;
    case HSE_REQ_IS_CONNECTED:
      if (buffer == nullptr) break;
      *static_cast<BOOL*>(buffer) = exchange.ClientConnected() ? TRUE : FALSE;
      return TRUE;
    case HSE_REQ_KW_AUTHORIZE_ADMIN: return exchange.AuthorizeAdministrator();
    case HSE_REQ_KW_SERVER_THREADS:
      if (buffer == nullptr) break;
      *static_cast<DWORD*>(buffer) = static_cast<DWORD>(exchange.settings_.threads);
      return TRUE;
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace kw::httpd
