// What every request of the host needs to know: where the cache folder is, who may administer the
// server and how large a request body may be.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Isapi/HttpExt.h"
#include "Platform/Isapi/Host/AdminAuth.h"
#include "Platform/Isapi/Host/RequestGuards.h"

namespace kw::httpd {

struct HostSettings {
  // The folder served under /cache and mapped by the URL-to-path service, when the host was given
  // one; otherwise the one the extension names (CacheFolder).
  std::string cacheFolder;
  // The extension's entry point that names its cache folder (none: the extension has none), and
  // the folder served when it names none: <installation folder>/cache.
  PFN_HTTPEXTENSIONCACHEFOLDER extensionCacheFolder = nullptr;
  std::string homeCacheFolder;

  // The folder served under /cache now: the given one, else the extension's, else the home's. The
  // extension reads it with the rest of its settings, so a change of them moves /cache at once.
  std::string CacheFolder() const;

  // The administration credentials; without them every administration request is refused (and
  // the host listens on loopback addresses only).
  std::optional<AdminCredentials> admin;
  // Largest request body; a longer one is refused with 413.
  std::uint64_t maxBodyBytes = 256ull * 1024 * 1024;
  // Body bytes handed to the extension with the request (cbAvailable); the rest comes through
  // ReadClient.
  std::uint32_t preloadBytes = 48 * 1024;
  // The address the host listens on: LOCAL_ADDR, and SERVER_NAME when the request has no Host
  // header.
  std::string serverName = "localhost";
  // Places for bodies, pace and deadline of requests.
  GuardSettings guards;
  // The threads requests are served on (HSE_REQ_KW_SERVER_THREADS).
  int threads = 256;
  // How long a stop waits for the requests in progress.
  std::chrono::seconds stopGrace{30};
};

}  // namespace kw::httpd
