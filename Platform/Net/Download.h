// Downloads over HTTP and HTTPS (and FTP where a caller allows it), shaped like curl's easy
// interface: one request description, one call, one result.
//
//   kw::DownloadRequest request;
//   request.url = url;
//   request.userAgent = "Vistagate";
//   kw::DownloadResult result = kw::DownloadToFile(request, storedSource);
//   if (!result.ok()) Log(result.error);
//
// What every download gets:
// - Only http and https, and ftp when the request allows it; never file: or any other scheme.
//   Redirects are followed up to a limit, and only to http and https; every URL fetched, the
//   first and each redirect target, is checked alike (scheme, the caller's admitUrl, whether the
//   credentials go to it).
// - No connection reaches a port of this machine that the request refuses (the caller's own
//   server): loopback, unspecified and local interface addresses on such a port are refused.
// - A reply that is not a success (a status outside 200-299, or a transfer that did not end
//   cleanly) is a failure: the body of such a reply never reaches the receiver, and
//   DownloadToFile leaves the target as it was.
// - Connect, total and stall time-outs, and a cap on the size of the body.
// - TLS peers are verified against the system's certificate authorities; there is no way round it.
// - A user name or password written into the URL itself is not used (the WinINet original ignored
//   them too). Credentials go only where the request says (sendCredentialsTo, else the first URL's
//   scheme, host and port); the Authorization header and cookies only to the first URL's scheme,
//   host and port.
// - Nothing is logged, and the result holds no secret.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct DownloadCredentials {
  std::string user;
  std::string password;
};

struct DownloadRequest {
  std::string url;
  std::string userAgent;
  // Given to the server when it asks for authentication (Basic, Digest, NTLM or Negotiate).
  std::optional<DownloadCredentials> credentials;
  std::string authorization;  // the value of an "Authorization:" header; empty: none
  std::string cookie;         // the value of a "Cookie:" header ("a=1; b=2"); empty: none
  // Asked for every URL the download fetches, the first and each redirect target; false ends the
  // download with kRefused. Empty: every URL of an allowed scheme.
  std::function<bool(std::string_view url)> admitUrl;
  // Asked for every URL: whether the credentials go to it. Empty: only to the first URL's
  // scheme, host and port.
  std::function<bool(std::string_view url)> sendCredentialsTo;
  // Ports that no connection to this machine reaches (loopback, unspecified or local interface
  // addresses): the caller's own listening ports.
  std::vector<int> refusedLocalPorts;
  bool allowFtp = false;
  int maxRedirects = 10;  // 0: a redirect is a failure
  // The time-outs: 0 turns one off.
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds totalTimeout{600'000};
  // The transfer ran slower than a byte a second for this long (curl's low-speed limit, which
  // averages over its last five seconds).
  std::chrono::milliseconds stallTimeout{60'000};
  std::uint64_t maxBytes = std::uint64_t{1} << 30;
};

enum class DownloadFailure {
  kNone,
  kBadRequest,  // a URL that does not parse, or a header value holding CR, LF or NUL
  kScheme,      // a scheme that is not allowed, first or after a redirect
  kRefused,     // a URL that admitUrl refuses, or a connection to a refused local port
  kRedirect,    // more redirects than allowed
  kConnect,     // the host could not be resolved or reached
  kTls,         // the TLS handshake or the peer's certificate failed
  kTimeout,
  kStatus,    // the server answered with a status that is not a success
  kTooLarge,  // the body is larger than maxBytes
  kTransfer,  // the transfer broke off or the reply was malformed
  kReceiver,  // the receiver refused the data (DownloadToFile: the target could not be written)
};

struct DownloadResult {
  DownloadFailure failure = DownloadFailure::kNone;
  long status = 0;          // the last status received (HTTP or FTP); 0 when none arrived
  std::string finalUrl;     // the URL of the last request, after redirects, without user info
  std::string contentType;  // of the last reply; empty when it named none
  std::uint64_t size = 0;   // bytes handed to the receiver
  std::string error;        // what went wrong; empty on success

  bool ok() const { return failure == DownloadFailure::kNone; }
};

// Receives the body piece by piece, only once the reply is known to be a success. Returning
// false ends the download with kReceiver. After a failure the receiver may have had part of a
// body: the caller throws it away.
using DownloadReceiver = std::function<bool(std::string_view bytes)>;

DownloadResult Download(const DownloadRequest& request, const DownloadReceiver& receive);

// Downloads into `target`, which appears complete or not at all: the body is written under a
// temporary name in the target's folder and renamed into place only after a successful download.
// `mode` as for kw::AtomicFile.
DownloadResult DownloadToFile(const DownloadRequest& request, const std::string& target,
                              std::optional<mode_t> mode = std::nullopt);

}  // namespace kw
