/*
 * Runs outside tools to make and decode test pictures, and installed programs to test them. Empty
 * strings carry outcomes: an empty tool path means not found, an empty text from RunTool means
 * success. The decoders have ImageMagick write a PPM into the scratch folder and read it back with
 * ReadNetpbm. RunInstalled collects a program's output through files there, and RegisterInstalled
 * builds on it.
 */
#include "Interfaces/testing/Tools.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "Platform/System/Files.h"
#include "Platform/System/Process.h"

namespace kw::testing {

const std::string& ConvertTool() {
  // Searched for once per process; later calls return the same string, even an empty one.
  static const std::string tool = FindTool({"convert-im6.q16", "convert"});
  return tool;
}

const std::string& PillowPython() {
  static const std::string python = [] {
    const std::string debian = "/usr/bin/python3";
    if (access(debian.c_str(), X_OK) != 0) return std::string();
    // An executable Python is not enough: its path is returned only when a trial import of PIL
    // succeeds.
    return RunTool({debian, "-c", "import PIL"}).empty() ? debian : std::string();
  }();
  return python;
}

std::string MissingTool(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    // "convert" has its own lookup because it may be installed only as convert-im6.q16.
    if (tool == "convert" ? ConvertTool().empty() : FindTool({tool}).empty()) return tool;
  }
  return {};
}

std::string ConvertPicture(const std::string& tool, const std::vector<std::string>& options, const std::string& source,
                           const std::string& format, const std::string& out) {
  if (tool == "convert") {
    std::vector<std::string> argv = {ConvertTool(), source};
    argv.insert(argv.end(), options.begin(), options.end());
    // With options {"-compress", "lzw"} and format "tiff" the arguments after the tool are source,
    // -compress, lzw, tiff:out; the prefix sets the format whatever the file's extension.
    argv.push_back(format + ":" + out);
    return RunTool(argv);
  }
  std::vector<std::string> argv = {FindTool({tool})};
  if (argv[0].empty()) return tool + " is not installed";
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(source);
  return RunTool(argv, out);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = ReadFile(path, std::size_t{1} << 30).value_or("");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<RgbImage> DecodeImage(const std::string& path, const std::string& scratchFolder) {
  const std::string ppm = scratchFolder + "/decoded.ppm";
  // ReadNetpbm takes only a maxval of 255, so deeper pictures are brought to 8 bits here.
  if (!RunTool({ConvertTool(), path, "-auto-orient", "-depth", "8", "ppm:" + ppm}).empty()) {
    return std::nullopt;
  }
  return ReadNetpbm(ppm);
}

std::optional<RgbImage> DecodeImageOnWhite(const std::string& path, const std::string& scratchFolder,
                                           const std::vector<std::string>& readOptions) {
  const std::string ppm = scratchFolder + "/flattened.ppm";
  std::vector<std::string> argv = {ConvertTool()};
  argv.insert(argv.end(), readOptions.begin(), readOptions.end());
  // -flatten uses the background set before it, so the order of these options matters.
  argv.insert(argv.end(), {path, "-auto-orient", "-colorspace", "sRGB", "-background", "white", "-flatten", "-depth",
                           "8", "ppm:" + ppm});
  if (!RunTool(argv).empty()) return std::nullopt;
  return ReadNetpbm(ppm);
}

ProgramRun RunInstalled(const std::string& program, const std::vector<std::string>& args,
                        const std::string& scratchFolder) {
  const char* home = std::getenv("KW_HOME");
  RunOptions options;
  options.argv = {std::string(home ? home : ".") + "/" + program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.output = StdStream::File(scratchFolder + "/" + program + ".out");
  options.error = StdStream::File(scratchFolder + "/" + program + ".err");
  options.timeoutMs = kToolTimeLimitMs;
  options.pollInterval = std::chrono::milliseconds(5);
  ProgramRun run;
  Result<RunResult> result = RunProgram(options);
  // A run that could not start or did not exit by itself keeps -1, so a check for 0 fails on it
  // too.
  if (result && result->exited) run.status = result->exitCode;
  constexpr std::size_t kMostOutput = 1 << 20;
  run.out = ReadFile(scratchFolder + "/" + program + ".out", kMostOutput).value_or("");
  run.err = ReadFile(scratchFolder + "/" + program + ".err", kMostOutput).value_or("");
  return run;
}

void RegisterInstalled(const std::vector<std::string>& modules, const std::string& scratchFolder) {
  const char* home = std::getenv("KW_HOME");
  std::vector<std::string> paths;
  for (const std::string& module : modules) {
    paths.push_back(std::string(home ? home : ".") + "/" + module);
  }
  const ProgramRun run = RunInstalled("kwregsvr", paths, scratchFolder);
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace kw::testing
