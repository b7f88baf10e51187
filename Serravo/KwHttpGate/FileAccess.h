// The server's use of the file access component (KwFileAccess.GetFileInfo) for files on shares:
// cache ids from a file's name, size and date, and copies, both under the configured account when
// one is set. The account's password goes only to the component, which hands it to the share's
// server. Local files the server reads itself, as the component would.
//
// When the component cannot be created a share path is refused rather than read as a local path
// (on Linux "//host/share/x" would name "/host/share/x").
#pragma once

#include <sys/stat.h>

#include <optional>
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

// The file-kind cache id of a file on a share through the component, "<base>-<size>-<date>" in
// lower case; a file the component cannot open gives ffffffff for size and date. Fails when the
// component cannot be created (the creation is logged), or for a path that is no share path.
Result<std::string> CreateCacheIDFromUNC(const std::string& path, const SourceAccount& account, const ErrorLog& log);

// The same id of a local file, read by the server itself as the component reads it: the size and
// the packed date and time of a regular file, ffffffff for both when it cannot be opened.
// `seen`, when given, gets what fstat said of the file opened; when it holds that already (the
// request has opened the file), the id is made from it without opening the file again.
std::string LocalFileCacheId(const std::string& path, std::optional<struct stat>* seen = nullptr);

// Copies a file on a share through the component to the local path `to`, which appears complete
// or not at all: S_OK or a failing HRESULT.
HRESULT CopyUNCFile(const std::string& from, const std::string& to, const SourceAccount& account, const ErrorLog& log);

}  // namespace kw
