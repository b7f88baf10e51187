/*
 * Looks up command line programs in the PATH folders and runs them with a time limit, giving
 * failures back as text.
 */
#include "Filters/Framework/testing/Tools.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "Platform/System/Process.h"

namespace kw::testing {

std::string FindTool(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  // The order of names counts before the order of folders: the first name wins even if a later one
  // sits in an earlier folder.
  for (const std::string& name : names) {
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
      if (folder.empty()) continue;
      const std::string candidate = folder + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

const std::string& ConvertTool() {
  // Searched for at the first call only; a later change of PATH has no effect.
  static const std::string tool = FindTool({"convert-im6.q16", "convert"});
  return tool;
}

std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  RunOptions options;
  options.argv = argv;
  options.timeoutMs = 60'000;
  options.pollInterval = std::chrono::milliseconds(5);
  // The program's own messages are dropped, so the exit code and signal are all that a failure
  // text can tell.
  options.error = StdStream::Null();
  if (!stdoutPath.empty()) options.output = StdStream::File(stdoutPath);
  Result<RunResult> run = RunProgram(options);
  if (!run) return argv[0] + ": " + run.error().message();
  if (!run->exited || run->exitCode != 0) {
    return argv[0] + " failed (exit " + std::to_string(run->exitCode) + ", signal " +
           std::to_string(run->signal) + ")";
  }
  return {};
}

}  // namespace kw::testing
