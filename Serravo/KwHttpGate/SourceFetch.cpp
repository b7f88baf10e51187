/*
 * Brings a document's source to a local path by download, share copy or file copy, chosen by the
 * kind of reference. A download first turns the settings and options into limits on where
 * requests, the account and the cookie may go. A failure on any of the three roads is logged as a
 * message and returned with the same text.
 */
#include "Serravo/KwHttpGate/SourceFetch.h"

#include <cstdio>

#include "Platform/Net/Download.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/FileAccess.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {

Failure LoggedFailure(const ErrorLog& log, std::string message) {
  (void)log.Write(message);
  return {std::move(message)};
}

namespace {

Outcome Download(const std::string& url, const std::string& target, const GateSettings& settings, const ErrorLog& log,
                 const FetchOptions& options, long* httpStatus) {
  DownloadRequest request;
  request.url = url;
  request.userAgent = options.userAgent;
  request.authorization = options.authorization;
  request.allowFtp = true;
  const auto admitted = [&settings](std::string_view hop) { return UrlListAdmits(settings.whiteLists.urls, hop); };
  // With white listing off neither the URL test nor the account is set, so downloads go out
  // without the account.
  if (settings.enableWhiteListing != 0) {
    request.admitUrl = admitted;
    if (!settings.user.empty()) {
      request.credentials = DownloadCredentials{settings.user, settings.password};
      request.sendCredentialsTo = admitted;
    }
  }
  if (options.serverPort > 0) request.refusedLocalPorts = {options.serverPort};
  // The test for an empty host keeps two texts that both lack a host from counting as equal.
  if (!options.cookie.empty() && !HostOfUrl(url).empty() && HostOfUrl(url) == HostOfUrl(options.cookieUrl)) {
    request.cookie = options.cookie;
  }

  const DownloadResult result = DownloadToFile(request, target);
  if (httpStatus != nullptr) *httpStatus = result.status;
  if (result.ok()) return {};
  // Reported as a fault of the target file, so the URL is not logged as it is for the failures
  // below.
  if (result.failure == DownloadFailure::kReceiver) return LoggedFailure(log, "Can't Open Temp File : " + target);
  Failure failure = LoggedFailure(log, result.failure == DownloadFailure::kStatus
                                           ? "SendRequest Error: HTTP status code " + std::to_string(result.status)
                                           : "SendRequest Failed : " + result.error);
  (void)log.Write("SendRequest URL: " + (result.finalUrl.empty() ? std::string("(not a valid URL)") : result.finalUrl));
  return failure;
}

}  // namespace

Outcome FetchSource(const DocumentReference& reference, const std::string& target, const GateSettings& settings,
                    const ErrorLog& log, const FetchOptions& options, long* httpStatus) {
  // Cleared before the roads part, so a copy reports 0 and not the caller's old value.
  if (httpStatus != nullptr) *httpStatus = 0;
  if (reference.IsUrl()) return Download(reference.text, target, settings, log, options, httpStatus);

  const HRESULT hr = reference.IsShare()
                         ? CopyUNCFile(reference.text, target, {settings.user, settings.domain, settings.password}, log)
                         : (CopyFile(reference.text, target) ? S_OK : E_FAIL);
  if (SUCCEEDED(hr)) return {};
  // Eight hex digits and the NUL fit; E_FAIL prints as 80004005.
  char result[16];
  std::snprintf(result, sizeof result, "%X", static_cast<unsigned>(hr));
  return LoggedFailure(log, "Can't Copy File " + reference.text + " to " + target + ". HRESULT=" + result);
}

}  // namespace kw
