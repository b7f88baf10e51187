// The converter's raster save: a document's pages as a raster file in one of the engine's raster
// save formats. The pages of a raster document (one raster block a page, as documents made from
// DIBs have) keep their pixels, depth and palette; any other page is drawn at 200 dots per inch
// in 24 bits.
#pragma once

#include <string>

#include "Engine/KwDoc.h"
#include "Interfaces/KwRasterSaveFormats.h"

namespace kw::engine {

// Writes the document to `target` in the format, complete or not at all.
HRESULT SaveRaster(const std::string& target, KwDoc& document, const RasterSaveFormat& format);

}  // namespace kw::engine
