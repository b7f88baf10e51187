// The log of the cache processor, kwpageworker.log in the installation folder. Each line is appended
// with one write to a file opened for appending and closed again, so that the lines of processes
// running at once never mix. A log that cannot be opened loses the line; the run goes on.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Com/Types.h"

namespace kw::pageworker {

inline constexpr const char* kLogFileName = "kwpageworker.log";

// The text and a line break ("%s\n").
void LogLine(const std::string& logPath, std::string_view text);

// For a failure only (a negative HRESULT): "   Error  - Function : %s, hr = %08x\n" with the
// label and the HRESULT in lower-case hexadecimal, also noted as a reason of the run
// (RunReasons.h). Success and S_FALSE write nothing.
void LogError(const std::string& logPath, HRESULT hr, std::string_view label);

// A failure the run can say in words: "   Error  - %s\n", also noted as a reason of the run.
void LogFailure(const std::string& logPath, std::string_view text);

// For a failure only: the description of the thread's error record (which is taken) after the
// label ("%s: %s") as LogFailure writes it, or LogError's line when there is none.
void LogFailureReason(const std::string& logPath, HRESULT hr, std::string_view label);

}  // namespace kw::pageworker
