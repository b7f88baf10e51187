/*
 * Appends lines to the log and notes failures as reasons of the run. LogFailureReason ends in
 * LogFailure, or in LogError when no description is held; LogError itself goes through LogFailure,
 * which writes with LogLine.
 */
#include "Serravo/KwPageWorker/Log.h"

#include <fcntl.h>

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/HresultText.h"
#include "Platform/System/Files.h"
#include "Platform/System/UniqueFd.h"
#include "Serravo/Shared/RunReasons.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw::pageworker {

void LogLine(const std::string& logPath, std::string_view text) {
  const UniqueFd file(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file) return;
  // The user information of URLs (a password among it) is left out.
  std::string line = WithoutUrlUserInfo(text);
  line += '\n';
  (void)WriteAll(file.get(), line);
}

void LogError(const std::string& logPath, HRESULT hr, std::string_view label) {
  if (hr >= 0) return;
  LogFailure(logPath, "Function : " + std::string(label) + ", hr = " + HresultText(hr));
}

void LogFailure(const std::string& logPath, std::string_view text) {
  LogLine(logPath, "   Error  - " + std::string(text));
  // LogLine strips only its own copy, so the noted reason is stripped here as well.
  NoteRunReason(WithoutUrlUserInfo(text));
}

void LogFailureReason(const std::string& logPath, HRESULT hr, std::string_view label) {
  if (hr >= 0) return;
  // Taken only after the check above, so a success leaves the thread's record alone.
  const std::string reason = TakeErrorDescription();
  if (reason.empty()) return LogError(logPath, hr, label);
  LogFailure(logPath, std::string(label) + ": " + reason);
}

}  // namespace kw::pageworker
