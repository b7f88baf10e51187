/*
 * Loads the administrator's user and password and checks HTTP Basic headers against them. Both
 * loaders work on the first line of a small text and end in Checked, which holds the rules for a
 * usable pair. IsAuthorized joins the pair again as user:password and compares it whole with the
 * decoded token.
 */
#include "Platform/Isapi/Host/AdminAuth.h"

#include <algorithm>

#include "Platform/System/Ascii.h"
#include "Platform/System/Base64.h"
#include "Platform/System/ConstantTime.h"
#include "Platform/System/Files.h"

namespace kw::httpd {
namespace {

constexpr std::size_t kMaxPasswordFile = 4096;

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The first line of a small file.
Result<std::string> FirstLine(const std::string& path) {
  Result<std::string> text = ReadFile(path, kMaxPasswordFile);
  if (!text) return text.error();
  return text->substr(0, text->find_first_of("\r\n"));
}

Result<AdminCredentials> Checked(std::string user, std::string password) {
  // A ':' in the user would make the joined form ambiguous: "a:b" with "c" and "a" with "b:c" both
  // give "a:b:c". A password may hold one.
  if (user.empty() || password.empty() || user.find(':') != std::string::npos || HasControlCharacter(user) ||
      HasControlCharacter(password)) {
    return std::errc::invalid_argument;
  }
  return AdminCredentials{std::move(user), std::move(password)};
}

}  // namespace

Result<AdminCredentials> LoadAdminCredentials(const std::string& user, const std::optional<std::string>& passwordFile,
                                              const std::optional<std::string>& environmentPassword) {
  // With neither source given the password stays empty, and Checked refuses it.
  std::string password;
  if (passwordFile) {
    Result<std::string> line = FirstLine(*passwordFile);
    if (!line) return line.error();
    password = std::move(*line);
  } else if (environmentPassword) {
    password = *environmentPassword;
  }
  return Checked(user, std::move(password));
}

Result<AdminCredentials> LoadAdminCredentialsFile(const std::string& path) {
  Result<std::string> line = FirstLine(path);
  if (!line) return line.error();
  const std::size_t colon = line->find(':');
  if (colon == std::string::npos) return std::errc::invalid_argument;
  // The first colon splits, so "admin:x:y" gives the user "admin" and the password "x:y".
  return Checked(line->substr(0, colon), line->substr(colon + 1));
}

bool IsAuthorized(std::string_view authorization, const AdminCredentials& credentials) {
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  const std::size_t blank = authorization.find(' ');
  // A scheme without a blank after it carries no token and is refused.
  if (blank == std::string_view::npos || !EqualsIgnoringCase(authorization.substr(0, blank), "Basic")) return false;
  std::string_view token = authorization.substr(blank + 1);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  const std::optional<std::string> given = kw::DecodeBase64(token);
  if (!given) return false;
  return ConstantTimeEquals(*given, credentials.user + ":" + credentials.password);
}

}  // namespace kw::httpd
