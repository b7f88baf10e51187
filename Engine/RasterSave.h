// The converter's raster save: a document's pages as a raster file in one of the engine's raster
// save formats. The pages of a raster document (one raster block a page, as documents made from
// DIBs have) keep their pixels, depth and palette; any other page is drawn at 200 dots per inch
// in 24 bits.
#pragma once

#include <string>
#include <string_view>

#include "Engine/KwDoc.h"

namespace kw::engine {

// A raster save format: its name (as the converter and the filter list give it), its extension
// and whether a file holds several pages.
struct RasterSaveFormat {
  std::string_view name;
  std::string_view extension;
  bool multiPage;
};

// "TIFF" (every page; 1-bit pages CCITT Group 4, others LZW), "PNG", "JPEG" and "BMP" (the first
// page).
inline constexpr RasterSaveFormat kRasterSaveFormats[] = {
    {"TIFF", "tif", true},
    {"PNG", "png", false},
    {"JPEG", "jpg", false},
    {"BMP", "bmp", false},
};

// The format of that name (ASCII case ignored), or null.
const RasterSaveFormat* FindRasterSaveFormat(std::string_view name);

// Writes the document to `target` in the format, complete or not at all.
HRESULT SaveRaster(const std::string& target, KwDoc& document, const RasterSaveFormat& format);

}  // namespace kw::engine
