// Plot style tables (AutoCAD CTB and STB files) described as JSON.
//
// A table file is a text header line "PIAFILEVERSION_..." ending in "pmzlibcodec" (48 bytes),
// three 32-bit little-endian numbers (the Adler-32 checksum, the inflated size and the compressed
// size) and the zlib stream of the table's text. The text is "key=value" lines and groups
// "name{" ... "}"; texts begin with '"' and run to the end of their line.
#pragma once

#include <string>
#include <string_view>

#include "Platform/System/Result.h"

namespace kw::engine {

// The table's text inflates to at most this many bytes.
inline constexpr std::size_t kMaxPlotStyleText = 16u << 20;

// The JSON description of a table file's bytes:
//   {"description": text, "colorDependent": bool, "scaleFactor": number,
//    "lineweights": [millimetres, ...],
//    "styles": [{"index": n, "name": text, "description": text, "color": "#RRGGBB",
//                "colorValue": n, "lineweight": n, "screening": n, "linetype": n}, ...]}
// "color" is the low 24 bits of the stored colour, "colorValue" the stored value as it is;
// "lineweight" indexes "lineweights". Styles come in the table's order. Fails with EINVAL for
// bytes that are no plot style table, and for a text that does not inflate within its bounds.
Result<std::string> PlotStyleTableJson(std::string_view fileBytes);

}  // namespace kw::engine
