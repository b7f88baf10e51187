// Windows bitmap files: a BITMAPFILEHEADER and the picture as a packed bottom-up DIB (BI_RGB),
// with its colour table and its resolution in pixels per metre.
#pragma once

#include <string>

#include "Platform/Image/RasterPicture.h"
#include "Platform/System/Result.h"

namespace kw {

// Writes the picture to `path`, complete or not at all. EINVAL for a picture that
// IsWritablePicture refuses, or the errno of the file.
Result<void> WriteBmp(const std::string& path, const RasterPicture& picture);

}  // namespace kw
