// Independent tools the reader tests make and decode their fixtures with (ImageMagick, netpbm).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Filters/Framework/testing/RasterImage.h"

namespace kw::testing {

// The full path of the first of the programs found in PATH; empty when none is.
std::string FindTool(const std::vector<std::string>& names);

// ImageMagick's convert (the Debian build's own name first); empty when it is not installed.
const std::string& ConvertTool();

// Runs argv[0] (a full path) with the arguments, standard output to stdoutPath when given.
// Empty when it succeeded, else what went wrong.
std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

// The pixels of an image file as ImageMagick decodes it, rows placed by the file's origin;
// scratchFolder holds the decoded copy. nullopt when it cannot be decoded.
std::optional<RgbImage> DecodeImage(const std::string& path, const std::string& scratchFolder);

// A run of a program of the installation folder (KW_HOME), as people run it.
struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};
ProgramRun RunInstalled(const std::string& program, const std::vector<std::string>& args,
                        const std::string& scratchFolder);

// Registers modules of the installation folder (file names) with kwregsvr, in the registry that
// KW_REGISTRY selects; adds a test failure when that fails.
void RegisterInstalled(const std::vector<std::string>& modules, const std::string& scratchFolder);

}  // namespace kw::testing
