#include "Serravo/KwHttpGate/SourceFetch.h"

#include <cstdio>

#include "Platform/Net/Download.h"
#include "Serravo/KwHttpGate/FileAccess.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {
namespace {

std::optional<std::string> Failure(const ErrorLog& log, std::string message) {
  (void)log.Write(message);
  return message;
}

std::optional<std::string> Download(const std::string& url, const std::string& target, const GateSettings& settings,
                                    const ErrorLog& log, const FetchOptions& options) {
  DownloadRequest request;
  request.url = url;
  request.userAgent = options.userAgent;
  request.allowFtp = true;
  if (!settings.user.empty() && settings.enableWhiteListing != 0 && UrlListAdmits(settings.whiteLists.urls, url)) {
    request.credentials = DownloadCredentials{settings.user, settings.password};
  }
  if (!options.cookie.empty() && !HostOfUrl(url).empty() && HostOfUrl(url) == HostOfUrl(options.cookieUrl)) {
    request.cookie = options.cookie;
  }

  const DownloadResult result = DownloadToFile(request, target);
  if (result.ok()) return std::nullopt;
  if (result.failure == DownloadFailure::kReceiver) return Failure(log, "Can't Open Temp File : " + target);
  std::optional<std::string> message =
      Failure(log, result.failure == DownloadFailure::kStatus
                       ? "SendRequest Error: HTTP status code " + std::to_string(result.status)
                       : "SendRequest Failed : " + result.error);
  (void)log.Write("SendRequest URL: " + (result.finalUrl.empty() ? std::string("(not a valid URL)") : result.finalUrl));
  return message;
}

}  // namespace

std::optional<std::string> FetchSource(const std::string& reference, const std::string& target,
                                       const GateSettings& settings, const ErrorLog& log,
                                       const FetchOptions& options) {
  if (IsRemoteUrl(reference)) return Download(reference, target, settings, log, options);

  const HRESULT hr = CopyUNCFile(reference, target, {settings.user, settings.domain, settings.password}, log);
  if (SUCCEEDED(hr)) return std::nullopt;
  char result[16];
  std::snprintf(result, sizeof result, "%X", static_cast<unsigned>(hr));
  return Failure(log, "Can't Copy File " + reference + " to " + target + ". HRESULT=" + result);
}

}  // namespace kw
