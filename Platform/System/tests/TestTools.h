// Outside programs that tests make fixtures with or check results against (ImageMagick, netpbm,
// Ghostscript, qpdf, poppler, LibreOffice, openssl): found in PATH and run under a time limit. A
// test skips only when a tool is missing; a tool that is there and fails, or never ends, fails it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::testing {

// How long one tool run may take: far beyond what any fixture needs on a loaded machine, within
// ctest's limit for a test.
inline constexpr std::uint32_t kToolTimeLimitMs = 120'000;

// The full path of the first of the programs found in PATH; empty when none is.
std::string FindTool(const std::vector<std::string>& names);
inline bool HaveTool(const std::string& name) { return !FindTool({name}).empty(); }

// Runs argv[0] (a full path, or a program's name looked up in PATH) with the arguments, standard
// output into the file stdoutPath (discarded when empty), standard error to the test's own.
// Empty when it ended with 0; else what went wrong (not found, not started, overran the limit,
// the exit code or the signal).
std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

}  // namespace kw::testing
