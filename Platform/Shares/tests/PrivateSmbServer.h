// A private Samba server for tests: smbd with a configuration, a password database and a share
// of its own in a temporary folder, listening on 127.0.0.1:445 inside a network namespace that
// the test process makes for itself, so that clients reach it as \\127.0.0.1\docs\... on the
// standard port and several test processes never meet. Needs root and the samba package.
//
//   kw::test::PrivateSmbServer smb;
//   if (std::string why = smb.Start(); !why.empty()) GTEST_SKIP() << why;
//   smb.AddFile("plans/site.pdf", bytes);
//   StatShareFile(smb.SharePath("plans/site.pdf"), {.account = &smb.Account()});
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <string_view>

#include "Platform/Shares/Shares.h"
#include "Platform/System/TempFile.h"

namespace kw::test {

// Moves the calling thread (and every thread and process it starts afterwards) into a network
// namespace of its own with the loopback interface up; once per process. Empty when that
// worked, otherwise why not.
std::string EnterPrivateNetwork();

class PrivateSmbServer {
 public:
  static constexpr const char* kShare = "docs";

  PrivateSmbServer() = default;
  PrivateSmbServer(const PrivateSmbServer&) = delete;
  PrivateSmbServer& operator=(const PrivateSmbServer&) = delete;
  ~PrivateSmbServer();

  // Starts the server. Empty when it runs, otherwise why not: to skip the test with when this
  // machine lacks what it needs (root, samba, network namespaces). A server that is there and
  // fails to start is a fatal failure of the test, which the skip then leaves failed.
  std::string Start();

  // The account the share admits: an existing system user with a password of the test's own.
  const ShareAccount& Account() const { return account_; }

  // A file of the share, readable by the account; `modified` sets its last-write time.
  void AddFile(const std::string& relativePath, std::string_view content, std::time_t modified = 0);
  // "\\127.0.0.1\docs\" and the relative path with '\' separators.
  std::string SharePath(std::string_view relativePath) const;
  std::string LocalPath(const std::string& relativePath) const;

 private:
  // Lays out the server's folder and starts smbd; empty when it listens, otherwise what failed.
  std::string Launch();
  std::string Fail(const std::string& why);

  TempDir dir_;
  std::string shareFolder_;
  ShareAccount account_;
  pid_t pid_ = -1;
};

}  // namespace kw::test
