// The engine's "Acrobat PDF" save: PDF documents copied page by page through the PDF layer, every
// other document drawn by the renderer onto Cairo's PDF surface, vector content staying vector.
#pragma once

#include <cairo.h>

#include <string>

#include "Engine/KwDoc.h"
#include "Interfaces/KwConvertCom.h"

namespace kw::engine {

// Writes the document to `target` (complete or not at all). Pages are scaled by `scale` (1 when
// not above 0) and drawn at `unitsPerInch` document units to the inch (the document's own when
// not above 0).
// The pages of a PDF document keep their own content; what the engine adds over them (blocks such
// as drawn markups, markups attached to the document) is placed above each page.
HRESULT SaveAcrobatPdf(const std::string& target, KwDoc& document, double unitsPerInch, double scale);

// A cairo_write_func_t that appends to the std::string `closure`.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length);

}  // namespace kw::engine
