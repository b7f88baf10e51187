// Why a cache processor run failed, told to the server: the server names a file of the run's own
// in the environment variable kRunReasonsVariable; the run appends there, one a line, the failures
// it also writes to its log; the server logs them once the run has ended. A run started without
// the variable (by hand) notes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kw {

inline constexpr const char* kRunReasonsVariable = "KW_RUN_REASONS";

// The most reasons the server reads of one run, and the longest line it keeps.
inline constexpr std::size_t kMaxRunReasons = 20;
inline constexpr std::size_t kMaxRunReasonBytes = 500;

// Appends a reason to the run's file (line breaks in it become blanks); nothing without one.
void NoteRunReason(std::string_view reason);

// The reasons a run wrote to `path`, in order, at most kMaxRunReasons, each cut at
// kMaxRunReasonBytes; none when the file is missing.
std::vector<std::string> ReadRunReasons(const std::string& path);

}  // namespace kw
