/*
 * Implements the shared part of the stream writers: remembering the output stream, keeping the
 * layer table, flattening arcs, and naming side files. Open stores the stream and its path, from
 * which the side file names are derived; the temporary output is created separately by OpenOutput
 * and needs the stored stream when it is copied back.
 */
#include "Filters/Vector/KwSave_WebStream/Export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Common/Paths.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

HRESULT CExport::Open(IStream* storage, LONG pages) {
  if (storage == nullptr) return E_FAIL;
  storage_ = storage;
  pageCount = pages;
  outputName_ = Utf16ToUtf8(filter::StreamFileName(storage));
  return S_OK;
}

HRESULT CExport::OpenOutput(std::string_view prefix) { return output_.Create(prefix); }

HRESULT CExport::AddLayer(std::u16string_view name, LONG number, COLORREF color, bool state, bool flags) {
  if (layers_.size() >= kMaxLayers) return E_FAIL;
  // Only the name is shortened to fit; a full table refuses the layer.
  layers_.push_back({std::u16string(name.substr(0, kMaxLayerName)), number, color, state ? 1 : 0, flags ? 1 : 0});
  return S_OK;
}

HRESULT CExport::FlattenArc(double cx, double cy, double radius, double start, double span, bool filled) {
  if (!std::isfinite(start) || !std::isfinite(span)) return E_INVALIDARG;
  span = std::clamp(span, -2 * kPi, 2 * kPi);
  const double degreesPerSegment = 360.0 / segmentsPerCircle;
  // The cut rounds down, so steps may be slightly longer than asked: with 90 segments per circle a
  // quarter turn gives 22.5, hence 22 segments of about 4.09 degrees and 23 points.
  auto segments = static_cast<long>(std::fabs(span) * 180.0 / kPi / degreesPerSegment);
  if (segments == 0) segments = 1;
  std::vector<PointD> points;
  try {
    points.resize(static_cast<std::size_t>(segments) + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const double step = span / static_cast<double>(segments);
  double angle = start;
  for (long i = 0; i < segments; ++i, angle += step)
    points[i] = {cx + radius * std::cos(angle), cy + radius * std::sin(angle)};
  // Computed directly, because the repeated additions to `angle` gather rounding errors.
  points[segments] = {cx + radius * std::cos(start + span), cy + radius * std::sin(start + span)};
  return filled ? Polygon(points) : Polyline(points);
}

std::string SideFilePath(std::string_view outputName, std::string_view extension, std::string_view replacement) {
  const std::string_view fileName = FileNameOfPathA(outputName);
  std::string folder(outputName.substr(0, outputName.size() - fileName.size()));
  // Lower-casing comes first so that "Plan.KW2B" matches ".kw2b" and becomes "plan-1.png";
  // `extension` must therefore be given in lower case.
  std::string name = LowerAscii(fileName);
  if (ReplaceAll(name, extension, replacement) == 0) name.append(replacement);
  return folder + name;
}

std::string SideImagePath(std::string_view outputName, std::string_view extension, int number) {
  std::string replacement = "-";
  replacement.append(std::to_string(number)).append(".png");
  return SideFilePath(outputName, extension, replacement);
}

LONG CExport::ColourPictureLimit(std::span<const BYTE> dib) const {
  const BITMAPINFOHEADER* header = CheckedDibHeader(dib);
  // Below 24 bits, and for a refused DIB, the result is 0, which FitDib takes as no limit.
  return header != nullptr && header->biBitCount >= 24 ? maxImageSize : 0;
}

bool RingsFit(std::span<const PointD> points, std::span<const LONG> counts) {
  std::size_t total = 0;
  for (LONG count : counts) {
    if (count < 0) return false;
    total += static_cast<std::size_t>(count);
    // Checking after every ring keeps the total bounded by the number of points, so the sum cannot
    // overflow.
    if (total > points.size()) return false;
  }
  return true;
}

std::string ColorText(int red, int green, int blue) {
  // Holds "#", six digits and the NUL; the masks keep each colour to two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", red & 0xFF, green & 0xFF, blue & 0xFF);
  return text;
}

}  // namespace kw::websave
