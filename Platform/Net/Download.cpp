/*
 * Runs one download through libcurl, checking the request first, then fetching the URL and
 * following redirects itself, one curl transfer per hop. A single Transfer object links the loop
 * with two curl callbacks: OpenSocket may refuse a connection, and ReceiveBody checks status and
 * size before it passes bytes to the caller's receiver. A callback that stops the transfer records
 * its reason there, and that reason takes precedence over curl's own result code when the outcome
 * is built. DownloadToFile puts an atomic file behind the receiver and commits it after a
 * successful result.
 */
#include "Platform/Net/Download.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "Platform/Net/Curl.h"
#include "Platform/System/AtomicFile.h"

namespace kw {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { Curl().easyCleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { Curl().slistFreeAll(list); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

DownloadResult Failed(DownloadFailure failure, std::string error) {
  DownloadResult result;
  result.failure = failure;
  result.error = std::move(error);
  return result;
}

// A CR or LF would let a value start a header line of its own, and a NUL would cut it short where
// it is passed on as a C string. The explicit length 3 keeps the NUL in the search set, since a
// view built from the bare literal would end before it.
bool HoldsLineBreakOrNul(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Returns an empty string when the part is absent or curl reports an error. CurlText frees curl's
// copy after the text has been copied into the result.
std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (Curl().urlGet(url, part, &text, 0) != CURLUE_OK) return {};
  return CurlText(text).get();
}

// The URL without a user name, password or login options.
std::string WithoutUserInfo(CURLU* url) {
  // Setting a part to null removes it from the handle itself, so the caller's handle has lost its
  // user info afterwards too.
  Curl().urlSet(url, CURLUPART_USER, nullptr, 0);
  Curl().urlSet(url, CURLUPART_PASSWORD, nullptr, 0);
  Curl().urlSet(url, CURLUPART_OPTIONS, nullptr, 0);
  return UrlPart(url, CURLUPART_URL);
}

// With no flags set, curl rejects a scheme it does not support, and the result is empty. The
// redirect loop relies on that and treats an empty result as a scheme that is not allowed.
std::string WithoutUserInfo(const char* text) {
  CurlUrl url = NewCurlUrl();
  if (!url || Curl().urlSet(url.get(), CURLUPART_URL, text, 0) != CURLUE_OK) return {};
  return WithoutUserInfo(url.get());
}

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

// What one transfer shares with curl's write callback.
struct Transfer {
  CURL* easy = nullptr;
  const DownloadReceiver* receive = nullptr;
  std::uint64_t maxBytes = 0;
  bool checkStatus = true;  // http and https; an FTP transfer is judged by curl's result
  const std::vector<int>* refusedPorts = nullptr;
  // Grows only after the receiver has accepted a piece and never passes maxBytes. Redirect bodies
  // are not counted, so it is still 0 when the next hop starts.
  std::uint64_t delivered = 0;
  // Set by the callbacks just before they abort, because curl reports such an abort only as a
  // general write or connect error.
  DownloadFailure stoppedFor = DownloadFailure::kNone;
};

bool IsRedirectStatus(long status) { return status >= 300 && status <= 399; }

// Whether an address is this machine's: loopback, unspecified or one of its interfaces'.
bool IsLocalAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const in_addr ip = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    const std::uint32_t host = ntohl(ip.s_addr);
    if ((host >> 24) == 127 || host == 0) return true;
  } else if (address->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_UNSPECIFIED(&ip)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&ip)) {
      sockaddr_in mapped{};
      mapped.sin_family = AF_INET;
      std::memcpy(&mapped.sin_addr, ip.s6_addr + 12, 4);
      return IsLocalAddress(reinterpret_cast<const sockaddr*>(&mapped));
    }
  } else {
    return false;
  }
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return false;
  bool local = false;
  for (const ifaddrs* item = interfaces; item != nullptr && !local; item = item->ifa_next) {
    const sockaddr* own = item->ifa_addr;
    // An interface may have no address at all, and the comparison below reads the structure of the
    // shared family, so both cases are skipped.
    if (own == nullptr || own->sa_family != address->sa_family) continue;
    local = own->sa_family == AF_INET
                ? reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr ==
                      reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr
                : std::memcmp(&reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr,
                              &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  ::freeifaddrs(interfaces);
  return local;
}

int PortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return 0;
}

// curl's socket opening: refuses the refused ports of this machine before any connection is made.
curl_socket_t OpenSocket(void* context, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(context);
  const auto* target = reinterpret_cast<const sockaddr*>(&address->addr);
  const std::vector<int>& refused = *transfer.refusedPorts;
  // Curl passes the resolved address here, so a host name that points to this machine is caught as
  // well as a literal address. The port is compared first, which spares most connections the walk
  // through the interfaces.
  if (std::find(refused.begin(), refused.end(), PortOf(target)) != refused.end() && IsLocalAddress(target)) {
    transfer.stoppedFor = DownloadFailure::kRefused;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by programs this process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Scheme, host and port of a URL, for telling whether two URLs reach the same server.
std::string OriginOf(const std::string& text) {
  CurlUrl url = NewCurlUrl();
  if (!url || Curl().urlSet(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* port = nullptr;
  std::string origin = UrlPart(url.get(), CURLUPART_SCHEME) + "://" + UrlPart(url.get(), CURLUPART_HOST);
  if (Curl().urlGet(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin.append(":").append(CurlText(port).get());
  }
  return origin;
}

// Curl takes a return value equal to the number of bytes offered as success. The checks run in the
// order status, size, receiver, so the receiver sees nothing of a reply that failed an earlier
// one.
size_t ReceiveBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t bytes = size * count;
  if (bytes == 0) return 0;
  // The status is looked up until the first piece has been delivered; after that it is known to be
  // a success.
  if (transfer.checkStatus && transfer.delivered == 0) {
    long status = 0;
    Curl().easyGetinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // The body of a redirect is nobody's.
    if (IsRedirectStatus(status)) return bytes;
    if (!IsSuccessStatus(status)) {
      transfer.stoppedFor = DownloadFailure::kStatus;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // Subtracting avoids the overflow that adding the sizes could cause. With maxBytes 10 and 8
  // delivered, 2 more bytes pass and 3 stop the transfer; the piece that would cross the limit is
  // not delivered in part.
  if (bytes > transfer.maxBytes - transfer.delivered) {
    transfer.stoppedFor = DownloadFailure::kTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!(*transfer.receive)(std::string_view(data, bytes))) {
    transfer.stoppedFor = DownloadFailure::kReceiver;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.delivered += bytes;
  return bytes;
}

// Consulted only when no callback recorded a reason. Codes without a case of their own count as a
// broken transfer.
DownloadFailure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return DownloadFailure::kScheme;
    case CURLE_URL_MALFORMAT: return DownloadFailure::kBadRequest;
    case CURLE_TOO_MANY_REDIRECTS: return DownloadFailure::kRedirect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return DownloadFailure::kConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE: return DownloadFailure::kTls;
    case CURLE_OPERATION_TIMEDOUT: return DownloadFailure::kTimeout;
    case CURLE_FILESIZE_EXCEEDED: return DownloadFailure::kTooLarge;
    // FTP replies are not checked by status, so a refused login or a missing file shows up as one
    // of these codes.
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_LOGIN_DENIED: return DownloadFailure::kStatus;
    default: return DownloadFailure::kTransfer;
  }
}

// A negative duration becomes 0 instead of being passed on to curl.
long Milliseconds(std::chrono::milliseconds value) { return value.count() > 0 ? static_cast<long>(value.count()) : 0; }

}  // namespace

DownloadResult Download(const DownloadRequest& request, const DownloadReceiver& receive) {
  if (LoadedCurl() == nullptr) return Failed(DownloadFailure::kTransfer, "libcurl could not be loaded");
  const CurlLibrary& curl = Curl();

  if (HoldsLineBreakOrNul(request.userAgent) || HoldsLineBreakOrNul(request.authorization) ||
      HoldsLineBreakOrNul(request.cookie)) {
    return Failed(DownloadFailure::kBadRequest, "a header value holds a line break or NUL");
  }

  CurlUrl url = NewCurlUrl();
  if (!url) return Failed(DownloadFailure::kTransfer, "out of memory");
  // Spaces and other characters that need it are percent-encoded, so "a b" in a path becomes
  // "a%20b". Unknown schemes are let through the parser so that the check below can report them as
  // kScheme and not as a malformed URL.
  if (curl.urlSet(url.get(), CURLUPART_URL, request.url.c_str(),
                  CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Failed(DownloadFailure::kBadRequest, "not a valid URL");
  }
  const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);  // lower case
  const bool ftp = scheme == "ftp";
  if (scheme != "http" && scheme != "https" && !(ftp && request.allowFtp)) {
    return Failed(DownloadFailure::kScheme, "the scheme \"" + scheme + "\" is not allowed");
  }
  // This stripped form is what the loop fetches and compares, so a password written into the URL
  // is not sent. The scheme was read from the same handle before it was changed.
  const std::string address = WithoutUserInfo(url.get());

  Easy easy(curl.easyInit());
  if (!easy) return Failed(DownloadFailure::kTransfer, "out of memory");
  CURL* handle = easy.get();

  // The Authorization header and the cookie go to the first URL's server only.
  Slist headers;
  // Appending to an existing list returns the same head, so the old pointer must be released
  // before reset; otherwise reset would free the list it is about to hold. When appending fails,
  // the old list stays owned by headers.
  auto addHeader = [&headers, &curl](const std::string& line) {
    curl_slist* grown = curl.slistAppend(headers.get(), line.c_str());
    if (grown) {
      headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  if (!request.authorization.empty() && !addHeader("Authorization: " + request.authorization)) {
    return Failed(DownloadFailure::kTransfer, "out of memory");
  }
  if (!request.cookie.empty() && !addHeader("Cookie: " + request.cookie)) {
    return Failed(DownloadFailure::kTransfer, "out of memory");
  }

  // The handle keeps raw pointers to this object, and the object points to the receiver and the
  // port list. All of them live until Download returns, and the transfers run within this call.
  Transfer transfer;
  transfer.easy = handle;
  transfer.receive = &receive;
  transfer.maxBytes = request.maxBytes;
  transfer.checkStatus = !ftp;
  transfer.refusedPorts = &request.refusedLocalPorts;
  char errorText[CURL_ERROR_SIZE] = {};

  curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, request.allowFtp ? "http,https,ftp" : "http,https");
  // Redirects are followed here, one hop at a time, so that each is checked like the first URL.
  curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for its time-outs, which would disturb other threads of the
  // process.
  curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(request.connectTimeout));
  curl.easySetopt(handle, CURLOPT_TIMEOUT_MS, Milliseconds(request.totalTimeout));
  if (request.stallTimeout.count() > 0) {
    // Curl counts this limit in whole seconds, so the value is rounded up: 1500 ms gives 2.
    // Rounding down would turn 500 ms into 0, which switches the limit off.
    const long seconds = static_cast<long>((request.stallTimeout.count() + 999) / 1000);
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  // maxBytes is unsigned and curl's offset is signed, so a value above the largest offset would
  // turn negative in the cast; it is clamped first. Curl's limit can reject a reply by its
  // announced length, while ReceiveBody counts the bytes that really arrive. Curl reads 0 as no
  // limit, and then ReceiveBody's count alone enforces it.
  constexpr std::uint64_t kLargestOffset = std::numeric_limits<curl_off_t>::max();
  curl.easySetopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                  static_cast<curl_off_t>(std::min(request.maxBytes, kLargestOffset)));
  curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, &ReceiveBody);
  curl.easySetopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easySetopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl.easySetopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
  curl.easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
  if (!request.userAgent.empty()) curl.easySetopt(handle, CURLOPT_USERAGENT, request.userAgent.c_str());

  const std::string firstOrigin = OriginOf(address);
  std::string current = address;
  CURLcode code = CURLE_OK;
  // The handle is reused for each hop and remembers its options, so everything that depends on the
  // URL is set again before each transfer. The loop ends with the last reply, an error or one
  // redirect too many.
  for (int hop = 0;; ++hop) {
    if (request.admitUrl && !request.admitUrl(current)) {
      DownloadResult refused = Failed(DownloadFailure::kRefused, "the URL is not admitted (white list)");
      refused.finalUrl = current;
      return refused;
    }
    // Compared with the first URL and not with the previous hop, so a chain that leads back to the
    // first server gets the headers again.
    const bool firstServer = OriginOf(current) == firstOrigin;
    // A sendCredentialsTo callback replaces the same-server rule altogether: it is asked about the
    // first URL too, and it can admit other servers.
    const bool credentials =
        request.credentials && (request.sendCredentialsTo ? request.sendCredentialsTo(current) : firstServer);
    curl.easySetopt(handle, CURLOPT_URL, current.c_str());
    // Null clears the list left from the previous hop; without it, the Authorization and Cookie
    // lines would follow the redirect to another server.
    curl.easySetopt(handle, CURLOPT_HTTPHEADER, firstServer && headers ? headers.get() : nullptr);
    // CURLAUTH_ANY lets curl find out which methods the server offers and choose among them, which
    // can take an extra request.
    curl.easySetopt(handle, CURLOPT_HTTPAUTH, credentials ? CURLAUTH_ANY : CURLAUTH_NONE);
    curl.easySetopt(handle, CURLOPT_USERNAME, credentials ? request.credentials->user.c_str() : nullptr);
    curl.easySetopt(handle, CURLOPT_PASSWORD, credentials ? request.credentials->password.c_str() : nullptr);

    code = curl.easyPerform(handle);
    long status = 0;
    curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // Anything that is not a redirect to follow ends the loop, FTP transfers included. Curl gives
    // the target as an absolute URL, with a relative Location already resolved. A 3xx reply
    // without a target, such as 304, also ends here and is reported as kStatus below.
    if (code != CURLE_OK || transfer.stoppedFor != DownloadFailure::kNone || !transfer.checkStatus ||
        !IsRedirectStatus(status) || curl.easyGetinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      break;
    }
    // With maxRedirects 2, the redirects of hops 0 and 1 are followed and one on hop 2 fails, so
    // at most three requests are made. The code is set by hand because curl, not following
    // redirects itself, reported success.
    if (hop >= request.maxRedirects) {
      code = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    // The text belongs to the handle and may not survive the next transfer, so the loop goes on
    // with a copy that has no user info.
    const std::string next = WithoutUserInfo(location);
    const std::string nextScheme = next.substr(0, next.find(':'));
    // FTP is refused here even when allowFtp is set, since that covers the first URL alone.
    if (next.empty() || (nextScheme != "http" && nextScheme != "https")) {
      DownloadResult refused = Failed(DownloadFailure::kScheme, "a redirect to a scheme that is not allowed");
      refused.status = status;
      return refused;
    }
    current = next;
  }

  DownloadResult result;
  curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
  if (char* effective = nullptr;
      curl.easyGetinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    result.finalUrl = WithoutUserInfo(effective);
  }
  if (char* type = nullptr; curl.easyGetinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    result.contentType = type;
  }
  result.size = transfer.delivered;

  // The callback's reason comes first because curl's code is less exact: a body over the limit
  // would otherwise appear as kTransfer and a refused port as kConnect.
  if (transfer.stoppedFor != DownloadFailure::kNone) {
    result.failure = transfer.stoppedFor;
  } else if (code != CURLE_OK) {
    // A transfer that curl finished can still be a failure: a 404 with an empty body never reaches
    // ReceiveBody's status check and is caught by the next test.
    result.failure = FailureOf(code);
  } else if (transfer.checkStatus && !IsSuccessStatus(result.status)) {
    result.failure = DownloadFailure::kStatus;
  }

  switch (result.failure) {
    case DownloadFailure::kNone: break;
    case DownloadFailure::kStatus:
      // When no status was received, the text comes from curl: the detailed message if it wrote
      // one, else the general one for the code.
      result.error = result.status != 0 ? "the server answered with status " + std::to_string(result.status)
                                        : std::string(errorText[0] ? errorText : curl.easyStrerror(code));
      break;
    case DownloadFailure::kTooLarge:
      result.error = "the reply is larger than " + std::to_string(request.maxBytes) + " bytes";
      break;
    case DownloadFailure::kReceiver: result.error = "the receiver refused the data"; break;
    case DownloadFailure::kRefused: result.error = "a connection to a refused port of this machine"; break;
    default: result.error = errorText[0] ? errorText : curl.easyStrerror(code); break;
  }
  return result;
}

DownloadResult DownloadToFile(const DownloadRequest& request, const std::string& target, std::optional<mode_t> mode) {
  // Created before anything is fetched, so a folder that cannot be written to fails without
  // network traffic.
  auto file = AtomicFile::Create(target, mode);
  if (!file) {
    return Failed(DownloadFailure::kReceiver, "cannot create a file beside " + target + ": " + file.error().message());
  }
  std::error_code writeError;
  // The receiver can only answer true or false, so the system's error is kept aside in writeError
  // for the message below.
  DownloadResult result = Download(request, [&](std::string_view bytes) {
    auto written = file->Write(bytes);
    if (!written) writeError = written.error();
    return written.ok();
  });
  // Commit runs only for a complete, successful download; after a failure the partial body is not
  // moved to the target.
  if (result.ok()) {
    if (auto committed = file->Commit(); !committed) writeError = committed.error();
  }
  // Covers both a failed write, where the general receiver message gives way to the system's
  // reason, and a failed commit, which turns a successful download into a failure.
  if (writeError) {
    result.failure = DownloadFailure::kReceiver;
    result.error = "cannot write " + target + ": " + writeError.message();
  }
  return result;
}

}  // namespace kw
