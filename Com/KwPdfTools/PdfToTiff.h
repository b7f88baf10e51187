// PDF to TIFF: every page of a PDF rendered at a resolution into one directory of a TIFF file
// (Platform/Image/Tiff.h: 1-bit pages CCITT Group 4, 24-bit pages LZW).
#pragma once

#include <string>

#include "Platform/Com/Types.h"

namespace kw::pdftools {

// The most pixels a rendered page may have.
inline constexpr double kMaxTiffPagePixels = double(1 << 28);

// Renders the pages of `input` at `dpi` (0: 300) with `bitsPerPixel` (0: 24; 1 gives black and
// white pages, any other value 24 bits) into `output`, complete or not at all. E_FAIL when the
// PDF cannot be opened or a page cannot be rendered, E_INVALIDARG for a resolution that makes a
// page larger than kMaxTiffPagePixels (or one below 0).
HRESULT RenderPdfToTiff(const std::string& input, const std::string& output, LONG dpi, LONG bitsPerPixel);

}  // namespace kw::pdftools
