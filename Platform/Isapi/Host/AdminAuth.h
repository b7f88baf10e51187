// The administration credentials of the host and their check on a request (HTTP Basic).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw::httpd {

struct AdminCredentials {
  std::string user;
  std::string password;
};

// The credentials file of an installation, in its folder: one line "user:password", readable only
// by the installation's owner. The host reads it when no user is given on its command line.
inline constexpr std::string_view kAdminCredentialsFile = "admin-credentials";

// The environment variable that may hold the administration password. The host reads it once at
// start-up and removes it from its environment, so that no program it starts inherits it.
inline constexpr const char* kAdminPasswordVariable = "KWHTTPD_ADMIN_PASSWORD";

// The credentials for `user`, with the password from the first line of `passwordFile` when one is
// given, else from `environmentPassword`. Fails (EINVAL) for an empty user or password or a user
// holding ':' or a control character, and with the file's error when it cannot be read.
Result<AdminCredentials> LoadAdminCredentials(const std::string& user, const std::optional<std::string>& passwordFile,
                                              const std::optional<std::string>& environmentPassword);

// The credentials of a credentials file (its first line "user:password"). Fails with the file's
// error (ENOENT when there is none) and EINVAL as LoadAdminCredentials does.
Result<AdminCredentials> LoadAdminCredentialsFile(const std::string& path);

// Whether an Authorization header value carries the credentials: the Basic scheme, user and
// password compared without revealing through timing how much of them matched.
bool IsAuthorized(std::string_view authorization, const AdminCredentials& credentials);

// The WWW-Authenticate value of the challenge.
inline constexpr std::string_view kAdminChallenge = "Basic realm=\"Serravo administration\", charset=\"UTF-8\"";

}  // namespace kw::httpd
