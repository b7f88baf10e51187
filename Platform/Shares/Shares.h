// Files on network shares, named \\host\share\path (or //host/share/path), read over
// libsmbclient under a configured account.
//
// Every operation works in an SMB context of its own (libsmbclient is not thread safe within one
// context), so operations may run on any number of threads at once; a context is reused by a
// later operation only after all its connections are closed, so each operation logs on with its
// own account. The library also keeps
// global state beside its contexts, so its calls are serialised within the process: a call that
// waits for a slow server holds up the calls of other threads until it ends or times out. The account's credentials
// reach libsmbclient only through its authentication callback; they are never written anywhere,
// and the password is wiped from memory when the account goes. With an account, a refused logon
// fails: there is no silent fallback to a guest session. Without one, the session is anonymous.
//
// Errors are errno values: EINVAL for a malformed share path, EACCES for a refused logon or
// access, ENOENT for a missing file or share, EISDIR for a folder, ETIMEDOUT, ECONNREFUSED and
// the others as libsmbclient reports them.
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw {

struct ShareAccount {
  std::string user;
  std::string domain;  // empty: the accounts of the server that holds the share
  std::string password;

  ShareAccount() = default;
  ShareAccount(std::string user, std::string domain, std::string password)
      : user(std::move(user)), domain(std::move(domain)), password(std::move(password)) {}
  ShareAccount(const ShareAccount&) = default;
  ShareAccount& operator=(const ShareAccount&) = default;
  ~ShareAccount();
};

struct ShareOptions {
  const ShareAccount* account = nullptr;  // nullptr: an anonymous session
  // How long to wait for the connection and for each answer of the server.
  std::chrono::milliseconds timeout{20'000};
};

// The smb URL of a share path: "\\host\share\a b\c.pdf" gives smb://host/share/a%20b/c.pdf, every
// component percent-encoded. '\' and '/' both separate. EINVAL for a malformed path: not two
// separators first; a host that is empty, "." or "..", or holds anything but letters, digits,
// '-', '_' and '.'; no share; an empty, "." or ".." component; a control character or one of
// * ? : " < > | in a name.
Result<std::string> ShareUrl(std::string_view path);

struct ShareFileStatus {
  std::uint64_t size = 0;
  timespec modified{};  // last write
  bool isFolder = false;
};

Result<ShareFileStatus> StatShareFile(std::string_view path, const ShareOptions& options);

// Copies a share file to a local file, which appears complete or not at all (a failed copy leaves
// the target as it was).
Result<void> CopyShareFile(std::string_view path, const std::string& target, const ShareOptions& options);

class ShareSession;

// A share file open for reading.
class ShareFile {
 public:
  static Result<ShareFile> Open(std::string_view path, const ShareOptions& options);

  ShareFile(ShareFile&& other) noexcept;
  ShareFile& operator=(ShareFile&& other) noexcept;
  ShareFile(const ShareFile&) = delete;
  ShareFile& operator=(const ShareFile&) = delete;
  ~ShareFile();

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> Read(void* buffer, std::size_t size);
  Result<ShareFileStatus> Status();

 private:
  ShareFile(std::unique_ptr<ShareSession> session, void* file);
  void Close();

  std::unique_ptr<ShareSession> session_;
  void* file_ = nullptr;  // the SMBCFILE of the session
};

}  // namespace kw
