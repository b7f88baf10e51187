/*
 * Turns reference text into numbers, a workspace path into its companions' folder and base name,
 * and both drawing and raster measures into a placement. The functions share no state; a parsed
 * Reference is what the placement step takes in.
 */
#include "Filters/Vector/KwImport_RasterCAD/ReferenceFile.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Common/Geometry.h"
#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Numbers.h"

namespace kw::rastercad {

namespace {

constexpr std::string_view kSignatures[] = {"REF_v1.1", "GtxRaster(2.5)"};

}  // namespace

Reference ParseReference(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  // Text after the fifth token is ignored. A line end stays inside its token, so "1\n2" counts as
  // one.
  while (tokens.size() < 5) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    // The last token has no separator after it; min turns npos into the text's end.
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  Reference reference;
  if (tokens.empty()) return reference;
  bool signed_ = false;
  for (std::string_view signature : kSignatures) signed_ |= tokens[0].starts_with(signature);
  if (!signed_) return reference;
  // Fields whose tokens are absent keep their 0.
  if (tokens.size() > 1) reference.x = ParseDouble(tokens[1]);
  if (tokens.size() > 2) reference.y = ParseDouble(tokens[2]);
  if (tokens.size() > 3) reference.scale = ParseDouble(tokens[3]);
  if (tokens.size() > 4) reference.unit = UpperAscii(tokens[4][0]);
  return reference;
}

Companions CompanionsOf(std::string_view workspacePath) {
  const std::string_view name = FileNameOfPathA(workspacePath);
  std::string folder(workspacePath.substr(0, workspacePath.size() - name.size()));
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // A bare file name gives ".", while the root stays "/"; "site.v2.REF" gives "site".
  return {folder.empty() ? std::string(".") : std::move(folder), std::string(name.substr(0, name.find('.')))};
}

Placement PlacementOf(const Reference& reference, double scale, double translationX, double translationY, double w,
                      double h, double lpiX, double lpiY) {
  // S drawing units per inch of raster, then s block units per drawing unit.
  const double s = scale, S = reference.scale;
  const double x0 = (reference.x - translationX) * s;
  const double y0 = (reference.y + translationY) * s;
  // 40 pixels at 200 lpi, S 160 and s 10 add 320 block units to y0.
  const double y1 = y0 + h / lpiY * S * s;
  Placement p;
  p.source = {0, 0, TruncateToInt(w - 1), TruncateToInt(h - 1)};
  // Since y points up, top holds the lower edge y0. Only the rectangle is truncated; x0 and y1
  // keep their fractions.
  p.destination = {TruncateToInt(x0), TruncateToInt(y0), TruncateToInt(x0 + w / lpiX * S * s), TruncateToInt(y1)};
  p.unitsPerPixel = S / lpiX * s;
  p.x0 = x0;
  p.y1 = y1;
  return p;
}

}  // namespace kw::rastercad
