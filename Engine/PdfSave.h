// The engine's "Acrobat PDF" save: PDF documents copied page by page through the PDF layer, every
// other document drawn by the renderer onto Cairo's PDF surface, vector content staying vector.
#pragma once

#include <string>

#include "Engine/KwDoc.h"

namespace kw::engine {

inline constexpr char kAcrobatPdfFormat[] = "Acrobat PDF";

// Writes the document to `target` (complete or not at all). Pages are scaled by `scale` (1 when
// not above 0) and drawn at `unitsPerInch` document units to the inch (the document's own when
// not above 0).
HRESULT SaveAcrobatPdf(const std::string& target, KwDoc& document, double unitsPerInch, double scale);

}  // namespace kw::engine
