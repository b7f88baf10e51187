// The fetch step of the page and whole-document roads: a copy of a document's source at a local
// path, downloaded for a URL (http, https, ftp) or copied through the file access component for a
// share or local path. The copy appears complete or not at all: a download that does not succeed
// (a status that is no success, a time-out, the size cap) leaves nothing behind.
//
// The configured account goes to a web server only when white listing is on and the URL white
// list admits the URL; a cookie only to the host that the cookie URL names.
#pragma once

#include <string>

#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {

struct FetchOptions {
  std::string userAgent = "Vistagate";
  std::string cookieUrl;  // the host the cookie belongs to (a URL or a host name)
  std::string cookie;     // "name=value; ..." or empty
};

// Fetches `reference` into `target`. A failure's message has been logged.
Outcome FetchSource(const std::string& reference, const std::string& target, const GateSettings& settings,
                    const ErrorLog& log, const FetchOptions& options = {});

}  // namespace kw
