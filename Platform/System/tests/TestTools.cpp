/*
 * Finds outside programs in the PATH folders and runs them through RunProgram, with failures told
 * as text and success as an empty string.
 */
#include "Platform/System/tests/TestTools.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Platform/System/Process.h"

namespace kw::testing {

std::string FindTool(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  // Names are in order of preference: the first name in the last folder wins over the second name
  // in the first folder.
  for (const std::string& name : names) {
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      // A shell reads an empty PATH entry as the current folder; here it is passed over.
      if (folder.empty()) continue;
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  if (argv.empty()) return "no program to run";
  RunOptions options;
  options.argv = argv;
  // A name without a slash is replaced by its full path. FindTool's empty answer becomes "is not
  // installed" below, before anything is started.
  if (argv[0].find('/') == std::string::npos) options.argv[0] = FindTool({argv[0]});
  if (options.argv[0].empty()) return argv[0] + " is not installed";
  options.timeoutMs = kToolTimeLimitMs;
  options.pollInterval = std::chrono::milliseconds(5);
  options.output = stdoutPath.empty() ? StdStream::Null() : StdStream::File(stdoutPath);
  const Result<RunResult> run = RunProgram(options);
  if (!run) return argv[0] + ": " + run.error().message();
  if (run->timedOut) return argv[0] + " did not end within " + std::to_string(kToolTimeLimitMs / 1000) + " s";
  if (!run->exited || run->exitCode != 0) {
    return argv[0] + " failed (exit " + std::to_string(run->exitCode) + ", signal " + std::to_string(run->signal) + ")";
  }
  return {};
}

}  // namespace kw::testing
