// TIFF files over libtiff: one directory a page, pages of 1 bit compressed with CCITT Group 4
// (black as 1, min-is-white), every other page with LZW (palette pages as palette colour, 24-bit
// pages as RGB). The resolution, when the picture has one, is written in dots per inch.
#pragma once

#include <span>
#include <string>

#include "Platform/Image/RasterPicture.h"
#include "Platform/System/Result.h"

namespace kw {

// Writes the pages to `path`, complete or not at all (Platform/System/AtomicFile.h). EINVAL for no
// page or a page that IsWritablePicture refuses, EIO when libtiff fails, or the errno of the file.
Result<void> WriteTiff(const std::string& path, std::span<const RasterPicture> pages);

}  // namespace kw
