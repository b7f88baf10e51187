// Independent tools the reader tests make and decode their fixtures with (ImageMagick, netpbm).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kw::testing {

// The full path of the first of the programs found in PATH; empty when none is.
std::string FindTool(const std::vector<std::string>& names);

// ImageMagick's convert (the Debian build's own name first); empty when it is not installed.
const std::string& ConvertTool();

// Runs argv[0] (a full path) with the arguments, standard output to stdoutPath when given.
// Empty when it succeeded, else what went wrong.
std::string RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = {});

}  // namespace kw::testing
