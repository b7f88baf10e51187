// The error log kwhttpgate_error.log: one line per message, "date\ttime\tmessage\n", with the
// local date as "%Y-%m-%d" and the local time as "%H:%M".
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw {

class ErrorLog {
 public:
  explicit ErrorLog(std::string path = {}) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Appends one line in a single write, so that lines of simultaneous requests never mix. Line
  // breaks and other control characters in the message become blanks: a message cannot forge a
  // line of its own. The user information of URLs (a password among it) is left out.
  Result<void> Write(std::string_view message) const;

 private:
  std::string path_;
};

}  // namespace kw
