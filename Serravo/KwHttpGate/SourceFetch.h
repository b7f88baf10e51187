// The fetch step of the page and whole-document roads: a copy of a document's source at a local
// path, downloaded for a URL (http, https, ftp), copied through the file access component for a
// share path, or copied for a local path. The copy appears complete or not at all: a download that does not succeed
// (a status that is no success, a time-out, the size cap) leaves nothing behind.
//
// Every URL of a download, the first and each redirect, is checked alike: with white listing on
// it must be admitted by the URL white list; the configured account goes only to URLs that the
// list admits (never with white listing off); a cookie only to the host that the cookie URL
// names; and no download reaches this server's own port on this machine.
#pragma once

#include <string>

#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/DocumentReference.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/Settings.h"

namespace kw {

struct FetchOptions {
  std::string userAgent = "Vistagate";
  std::string cookieUrl;      // the host the cookie belongs to (a URL or a host name)
  std::string cookie;         // "name=value; ..." or empty
  int serverPort = 0;         // this server's port: no download reaches it on this machine
  std::string authorization;  // the value of an Authorization header for the first URL's host, or empty
};

// The failure of a message, which is logged.
Failure LoggedFailure(const ErrorLog& log, std::string message);

// Fetches `reference` into `target`: a URL downloaded, a share path copied through the file
// access component, a local file copied by the server. A failure's message has been logged.
// `httpStatus`, when given, receives the status of a download's last reply (0 when none came, and
// for a copy).
Outcome FetchSource(const DocumentReference& reference, const std::string& target, const GateSettings& settings,
                    const ErrorLog& log, const FetchOptions& options = {}, long* httpStatus = nullptr);

}  // namespace kw
