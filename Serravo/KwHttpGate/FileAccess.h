// The server's use of the file access component (KwFileAccess.GetFileInfo): cache ids from a
// source file's name, size and date, and copies of source files, both under the configured
// account when one is set. The account's password goes only to the component, which hands it to
// the share's server.
//
// When the component cannot be created the server reads local files itself; a share path is then
// refused rather than read as a local path (on Linux "//host/share/x" would name "/host/share/x").
#pragma once

#include <string>

#include "Platform/Com/Types.h"
#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/ErrorLog.h"

namespace kw {

// The configured account: keys User, Domain and Password of section "Document Server". An empty
// user means no account.
struct SourceAccount {
  std::string user;
  std::string domain;
  std::string password;
};

// The file-kind cache id through the component, "<base>-<size>-<date>" in lower case; a file the
// component cannot open gives ffffffff for size and date. Without the component: the id of
// CacheIDFromLocalFile. Fails only when neither gave an id.
Result<std::string> CreateCacheIDFromUNC(const std::string& path, const SourceAccount& account, const ErrorLog& log);

// "<base>-<size>-<high>-<low>" of a local regular file (the last-write time as a FILETIME), lower
// case; errno values when the file cannot be opened (EINVAL for a share path).
Result<std::string> CacheIDFromLocalFile(const std::string& path);

// Copies a share or local file to the local path `to`, which appears complete or not at all: S_OK
// or a failing HRESULT.
HRESULT CopyUNCFile(const std::string& from, const std::string& to, const SourceAccount& account, const ErrorLog& log);

}  // namespace kw
