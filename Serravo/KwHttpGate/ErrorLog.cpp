/*
 * Builds one cleaned line in memory and appends it to the log file, which is opened anew for each
 * message.
 */
#include "Serravo/KwHttpGate/ErrorLog.h"

#include <fcntl.h>

#include "Platform/System/Files.h"
#include "Platform/System/Time.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {

Result<void> ErrorLog::Write(std::string_view message) const {
  const std::time_t now = std::time(nullptr);
  std::string line = LocalDateText(now) + '\t' + LocalTimeText(now) + '\t';
  // Without the cast, bytes from 0x80 up could count as negative and turn into blanks, which would
  // spoil UTF-8 text.
  for (const char c : WithoutUrlUserInfo(message)) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  line += '\n';
  UniqueFd file(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (!file) return LastError();
  return WriteAll(file.get(), line);
}

}  // namespace kw
