// Independent tools the reader tests make and decode their fixtures with (ImageMagick, netpbm,
// Pillow).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Interfaces/testing/RasterImage.h"
#include "Platform/System/tests/TestTools.h"

namespace kw::testing {

// ImageMagick's convert (the Debian build's own name first); empty when it is not installed.
const std::string& ConvertTool();

// Debian's Python with Pillow (/usr/bin/python3, which imports PIL); empty when it is missing.
const std::string& PillowPython();

// The first of the tools ("convert" or a program's name) that is not installed; empty when all
// are.
std::string MissingTool(const std::vector<std::string>& tools);

// Converts the netpbm file `source` into `out`: with ImageMagick's convert when `tool` is
// "convert" (the options after the source, the output written as "<format>:<out>"), else with
// the netpbm converter named `tool` (the options before the source, the output on its standard
// output). Empty when it succeeded.
std::string ConvertPicture(const std::string& tool, const std::vector<std::string>& options, const std::string& source,
                           const std::string& format, const std::string& out);

// The bytes of a file; empty when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// The pixels of an image file as ImageMagick decodes it, rows placed by the file's origin;
// scratchFolder holds the decoded copy. nullopt when it cannot be decoded.
std::optional<RgbImage> DecodeImage(const std::string& path, const std::string& scratchFolder);

// The same in sRGB, flattened on white: transparent pixels show white, as on a page. The read
// options go before the file (ImageMagick's -define settings of its readers).
std::optional<RgbImage> DecodeImageOnWhite(const std::string& path, const std::string& scratchFolder,
                                           const std::vector<std::string>& readOptions = {});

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
