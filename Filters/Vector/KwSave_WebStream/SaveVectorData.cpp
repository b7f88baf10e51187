/*
 * Turns the engine's 2D drawing calls into exporter calls, once for integer and once for double
 * coordinates. A drawing call normally asks its object's Open() first, which refuses a skipped
 * object and otherwise makes sure a block is begun; the call then checks or converts its arguments
 * and passes them to the exporter, directly or through the shared VectorBlockWriter. A skipped
 * drawing call returns S_OK before its arguments are looked at. Fill style, the vector text flags
 * and the open block persist between calls, so the order of calls decides what is written.
 */
#include "Filters/Vector/KwSave_WebStream/SaveVectorData.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Platform/Com/EnumVariant.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

namespace {

// Pi / 180. Angles arrive in degrees, while the exporter's arcs and the flattening below work in
// radians.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kFlattenStep = 0.08726646259971647;  // 5 degrees

// Strict on purpose of type: a VT_I4 holding 1 or a string "true" counts as false.
bool IsTrue(const VARIANT& value) { return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE; }

// The x, y pairs of a point array as doubles; E_INVALIDARG for a negative count, E_POINTER for a
// missing array.
template <class T>
HRESULT ReadPoints(LONG count, const T* coordinates, std::vector<PointD>& points) {
  // Must come before the cast to size_t below, where -1 would turn into a huge size.
  if (count < 0) return E_INVALIDARG;
  // A null array is accepted together with a count of zero and gives an empty list.
  if (count > 0 && coordinates == nullptr) return E_POINTER;
  try {
    // The count comes from the caller, so running out of memory is turned into an HRESULT here
    // instead of leaving a COM method as an exception.
    points.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The count is in points, not numbers, so the array must hold 2 * count values: count 2 with 1,
  // 2, 3, 4 gives (1, 2) and (3, 4).
  for (LONG i = 0; i < count; ++i)
    points[i] = {static_cast<double>(coordinates[2 * i]), static_cast<double>(coordinates[2 * i + 1])};
  return S_OK;
}

// Copies nothing: the span points into the caller's array and is valid only as long as that array
// is, which is enough for use within one call.
HRESULT ReadCounts(LONG rings, const LONG* counts, std::span<const LONG>& result) {
  if (rings < 0) return E_INVALIDARG;
  if (rings > 0 && counts == nullptr) return E_POINTER;
  result = {counts, static_cast<std::size_t>(rings)};
  return S_OK;
}

}  // namespace

// Tells the two layouts apart by size alone. On an error return the font is left unset, so callers
// must test the result before using it.
HRESULT ReadLogFont(LONG structSize, const BYTE* data, LOGFONTW& font) {
  if (data == nullptr) return E_POINTER;
  if (structSize == static_cast<LONG>(sizeof(LOGFONTA))) {
    LOGFONTA narrow;
    // Copied rather than cast, because a BYTE buffer need not be aligned for the structure.
    std::memcpy(&narrow, data, sizeof narrow);
    font = {};
    // The fields ahead of lfFaceName have the same layout in both structures, so they move over as
    // one piece and only the name needs converting.
    std::memcpy(&font, &narrow, offsetof(LOGFONTA, lfFaceName));
    // The length stops at 32 because a name that fills the field has no terminating zero.
    const std::u16string face = Utf8ToUtf16(std::string_view(narrow.lfFaceName, strnlen(narrow.lfFaceName, 32)));
    // At most 31 units of 2 bytes are copied, so the last one keeps the zero set by the clearing
    // above and the name stays terminated.
    std::memcpy(font.lfFaceName, face.data(), std::min<std::size_t>(face.size(), 31) * 2);
    return S_OK;
  }
  // Larger structures are accepted and only their leading LOGFONTW part is read; sizes of 61 to 91
  // bytes fit neither layout.
  if (structSize < static_cast<LONG>(sizeof(LOGFONTW))) return E_INVALIDARG;
  std::memcpy(&font, data, sizeof font);
  return S_OK;
}

// ---- VectorBlockWriter ----

void VectorBlockWriter::OpenBlock(std::u16string_view name, LONG flags) {
  // Makes the call repeatable: with a block already open, the name and flags given here have no
  // effect.
  if (blockOpen_) return;
  if (name.empty()) {
    // The counter lives in the exporter and moves on only for unnamed blocks. If it stands at 3,
    // this block is "Block 3" and the next unnamed one "Block 4", however many named blocks come
    // between.
    const std::string numbered = "Block " + std::to_string(exporter_->nextBlockNumber++);
    exporter_->BeginBlock(Utf8ToUtf16(numbered), flags);
  } else {
    exporter_->BeginBlock(name, flags);
  }
  blockOpen_ = true;
}

// Does not look at blockOpen_, and passes an empty name on as it is instead of numbering the
// block.
void VectorBlockWriter::StartBlock(std::u16string_view name, LONG flags) {
  exporter_->BeginBlock(name, flags);
  blockOpen_ = true;
}

void VectorBlockWriter::EndBlock() {
  exporter_->EndBlock();
  // With the flag cleared, the next OpenBlock begins a new block.
  blockOpen_ = false;
}

// Types 0 and 3 both become 0, and any type other than 0, 2 and 3 keeps the previous style: after
// 2, a call with 1 still leaves 2, and Polygon goes on drawing outlines.
void VectorBlockWriter::SetFillStyle(LONG type) {
  if (type == 0 || type == 3) {
    fillStyle_ = 0;
  } else if (type == 2) {
    fillStyle_ = 2;
  }
}

// A circular, unrotated arc goes out as a true arc. Anything else becomes a polyline in steps of
// about 5 degrees: a span of 92 degrees gives 18 segments of 5.11 degrees and 19 points.
HRESULT VectorBlockWriter::Arc(double cx, double cy, double radiusX, double radiusY, double start, double span,
                               double rotation) {
  if (radiusX == radiusY && rotation == 0.0) return exporter_->Arc(cx, cy, radiusX, start, span);
  // Needed before the clamp and the cast to long, since converting a NaN to an integer is
  // undefined.
  if (!std::isfinite(start) || !std::isfinite(span) || !std::isfinite(rotation)) return E_INVALIDARG;
  // Limits the arc to one full turn in either direction, which also keeps the number of segments
  // at 72 or below.
  span = std::clamp(span, -2 * CExport::kPi, 2 * CExport::kPi);
  auto segments = static_cast<long>(std::fabs(span) / kFlattenStep);
  // A span under 5 degrees becomes a single chord; this also keeps a zero span from dividing by
  // zero.
  if (segments == 0) segments = 1;
  const double step = span / static_cast<double>(segments);
  const double turn = rotation * kRadiansPerDegree;
  const double cosTurn = std::cos(turn), sinTurn = std::sin(turn);
  std::vector<PointD> points;
  try {
    points.resize(static_cast<std::size_t>(segments) + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  auto pointAt = [&](double angle) {
    // The angle is the parameter of the ellipse, not the direction seen from the centre: with
    // radii 100 and 50, 45 degrees gives (70.7, 35.4), which lies at about 26.6 degrees.
    const double u = radiusX * std::cos(angle), v = radiusY * std::sin(angle);
    if (rotation == 0.0) return PointD{cx + u, cy + v};
    // Turns the offset about the centre: u = 10, v = 0 with a rotation of 90 degrees lands at (cx,
    // cy + 10).
    return PointD{cx + u * cosTurn - v * sinTurn, cy + u * sinTurn + v * cosTurn};
  };
  double angle = start;
  for (long i = 0; i < segments; ++i, angle += step) points[i] = pointAt(angle);
  // Computed from the exact end angle, because the repeated additions in the loop gather rounding
  // errors that would shift the end of the arc.
  points[segments] = pointAt(start + span);
  return exporter_->Polyline(points);
}

// With fill style 2 a polygon goes out as a polyline even when the caller asks for it filled.
HRESULT VectorBlockWriter::Polygon(std::span<const PointD> points, BOOL filled) {
  return DrawsFilled(filled) ? exporter_->Polygon(points) : exporter_->Polyline(points);
}

HRESULT VectorBlockWriter::PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts, BOOL filled) {
  if (!RingsFit(points, counts)) return E_INVALIDARG;
  // The flag alone decides here; the fill style plays no part, unlike in Polygon. Only the low 16
  // bits count, so 0xFFFF is true and 0x10000 is false.
  return (filled & 0xFFFF) != 0 ? exporter_->PolyPolygon(points, counts) : exporter_->PolyPolyline(points, counts);
}

// The size must be non-negative before it is cast for the span, which borrows the caller's buffer.
// A size of zero with a non-null pointer is passed on.
HRESULT VectorBlockWriter::Dib(double x1, double y1, double x2, double y2, LONG size, const BYTE* dib) {
  if (dib == nullptr) return E_POINTER;
  if (size < 0) return E_INVALIDARG;
  return exporter_->Image(x1, y1, x2, y2, {dib, static_cast<std::size_t>(size)});
}

// ---- CKwSaveVectorData ----

bool CKwSaveVectorData::Open() {
  // The stored name matters only when this call really opens the block; while none has been given,
  // the block gets a number.
  if (block_.skipped()) return false;
  block_.OpenBlock(blockName_);
  return true;
}

// Only stores values and opens nothing, so "BlockName" has to arrive before the first drawing call
// to name that block. Unknown names are accepted and ignored.
HRESULT CKwSaveVectorData::PutAttribute(BSTR name, VARIANT value) {
  const std::string key = BstrToUtf8(name);
  if (EqualsIgnoringCase(key, "BlockName")) {
    // Takes a copy of at most 199 characters; a value that is not a string leaves the earlier name
    // in place.
    if (value.vt == VT_BSTR) blockName_ = BstrView(value.bstrVal).substr(0, kMaxBlockName);
  } else if (EqualsIgnoringCase(key, "TrueTypeAndVectorText")) {
    block_.trueTypeAndVectorText = IsTrue(value);
  }
  return S_OK;
}

HRESULT CKwSaveVectorData::EndObject() {
  block_.EndBlock();
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  // Only the low byte of each component is kept, so 300 becomes 44.
  if (Open()) block_.exporter().SetDrawColor(red & 0xFF, green & 0xFF, blue & 0xFF);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendFillColor1(LONG red, LONG green, LONG blue) {
  return Open() ? block_.exporter().SetFillColor(red & 0xFF, green & 0xFF, blue & 0xFF) : S_OK;
}

HRESULT CKwSaveVectorData::AppendFillColor3() {
  if (Open()) block_.exporter().SetFillColor(255, 255, 255);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendLayer(LONG layerNumber) {
  if (Open()) block_.exporter().SetLayer(layerNumber);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendPen(LONG penNumber) { return Open() ? block_.exporter().SetPen(penNumber) : S_OK; }

HRESULT CKwSaveVectorData::AppendLineStyle(LONG lineStyle) {
  return Open() ? block_.exporter().SetLineStyle(lineStyle) : S_OK;
}

HRESULT CKwSaveVectorData::AppendLineWidth(LONG lineWidth) {
  if (Open()) block_.exporter().SetLineWidth(lineWidth);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendDrawMode(LONG drawMode) {
  return Open() ? block_.exporter().SetDrawMode(drawMode) : S_OK;
}

HRESULT CKwSaveVectorData::AppendTransparency(LONG transparency) {
  return Open() ? block_.exporter().SetTransparency(transparency) : S_OK;
}

HRESULT CKwSaveVectorData::AppendFillStyle(LONG type, LONG) {
  if (Open()) block_.SetFillStyle(type);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendPoint(LONG x, LONG y) {
  if (Open()) block_.exporter().Line(x, y, x + 0.01, y);
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) {
  return Open() ? block_.exporter().Line(x1, y1, x2, y2) : S_OK;
}

HRESULT CKwSaveVectorData::AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) {
  return Open() ? block_.exporter().Rectangle(x1, y1, x2, y2, (filled & 0xFFFF) != 0) : S_OK;
}

HRESULT CKwSaveVectorData::AppendCircle(LONG centerX, LONG centerY, LONG radius, BOOL filled) {
  return Open() ? block_.exporter().Circle(centerX, centerY, radius, (filled & 0xFFFF) != 0) : S_OK;
}

// Start and span are turned into radians, but rotation stays in degrees because
// VectorBlockWriter::Arc converts it itself.
HRESULT CKwSaveVectorData::AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle,
                                      float spanAngle, float rotation) {
  if (!Open()) return S_OK;
  const auto start = static_cast<float>(startAngle * kRadiansPerDegree);
  const auto span = static_cast<float>(spanAngle * kRadiansPerDegree);
  return block_.Arc(centerX, centerY, radiusX, radiusY, start, span, rotation);
}

HRESULT CKwSaveVectorData::AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) {
  // Open() comes first, so a dropped outline still opens the block. Dropping also precedes the
  // argument checks, so a dropped call returns S_OK whatever it was given.
  if (!Open() || DropsVectorText()) return S_OK;
  std::vector<PointD> points;
  if (const HRESULT hr = ReadPoints(noPoints, polygon, points); FAILED(hr)) return hr;
  return block_.Polygon(points, filled);
}

// The ring counts and the points are read separately and matched only in
// VectorBlockWriter::PolyPolygon; two rings of 4 and 3 points need a totalPoints that covers 7.
HRESULT CKwSaveVectorData::AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                                             BOOL filled) {
  if (!Open() || DropsVectorText()) return S_OK;
  std::span<const LONG> counts;
  if (const HRESULT hr = ReadCounts(noPolygons, pointsPerPolygon, counts); FAILED(hr)) return hr;
  std::vector<PointD> points;
  if (const HRESULT hr = ReadPoints(totalPoints, polygons, points); FAILED(hr)) return hr;
  return block_.PolyPolygon(points, counts, filled);
}

// The two unnamed arguments, height and alignment, are not passed on.
HRESULT CKwSaveVectorData::AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG, LONG,
                                             BSTR text) {
  return Open() ? block_.exporter().TextElement(x1, y1, x2, y2, rotation, BstrView(text)) : S_OK;
}

HRESULT CKwSaveVectorData::AppendText(LONG x, LONG y, BSTR text) {
  return Open() ? block_.exporter().Text(x, y, BstrView(text)) : S_OK;
}

HRESULT CKwSaveVectorData::AppendLogFont(LONG structSize, BYTE* logFont) {
  if (!Open()) return S_OK;
  LOGFONTW font;
  if (const HRESULT hr = ReadLogFont(structSize, logFont, font); FAILED(hr)) return hr;
  return block_.exporter().LogFont(font);
}

HRESULT CKwSaveVectorData::AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG) {
  return Open() ? block_.Dib(x1, y1, x2, y2, bufferSize, dibData) : S_OK;
}

HRESULT CKwSaveVectorData::GetInterfaceVersion(LONG* version) {
  if (version == nullptr) return E_POINTER;
  *version = 255;
  return S_OK;
}

// Only switches a flag and opens no block. Until AppendVectorTextEnd, polygons and polypolygons
// are dropped if "TrueTypeAndVectorText" is set; lines are still drawn in this version.
HRESULT CKwSaveVectorData::AppendVectorTextStart() {
  block_.inVectorText = true;
  return S_OK;
}

HRESULT CKwSaveVectorData::AppendVectorTextEnd() {
  block_.inVectorText = false;
  return S_OK;
}

// ---- CKwSaveVectorDataD ----

bool CKwSaveVectorDataD::Open() {
  // No name is passed, so a block opened by a drawing call is numbered; named blocks come from
  // PutAttribute and AppendSubBlock.
  if (block_.skipped()) return false;
  block_.OpenBlock();
  return true;
}

HRESULT CKwSaveVectorDataD::PutAttribute(BSTR name, VARIANT value) {
  // Checked here because StartBlock and AddAttribute below reach the exporter without going
  // through Open().
  if (block_.skipped()) return S_OK;
  const std::string key = BstrToUtf8(name);
  if (EqualsIgnoringCase(key, "BlockName")) {
    if (value.vt != VT_BSTR) return S_OK;
    // Unlike in the integer version, the name takes effect at once: the current block is closed
    // and a new one begun with flags 0, even if nothing is drawn in it.
    if (block_.blockOpen()) block_.EndBlock();
    block_.StartBlock(BstrView(value.bstrVal), 0);
  } else if (EqualsIgnoringCase(key, "TrueTypeAndVectorText")) {
    block_.trueTypeAndVectorText = IsTrue(value);
  } else if (EqualsIgnoringCase(key, "BlockAttributes")) {
    CopyBlockAttributes(value);
  }
  return S_OK;
}

// Works on a best-effort basis: a failure ends the copying or skips one attribute, and
// PutAttribute still returns S_OK. It opens no block itself.
void CKwSaveVectorDataD::CopyBlockAttributes(const VARIANT& value) {
  IUnknown* object = GetUnknown(value);
  if (object == nullptr) return;
  ComPtr<IKwAttributes> attributes;
  if (FAILED(object->QueryInterface(IID_IKwAttributes, reinterpret_cast<void**>(&attributes)))) return;
  ComPtr<IUnknown> enumObject;
  if (FAILED(attributes->get__NewEnum(&enumObject)) || !enumObject) return;
  ComPtr<IEnumVARIANT> names = enumObject.As<IEnumVARIANT>();
  if (!names) return;
  for (;;) {
    Variant name;
    ULONG fetched = 0;
    // Fetches one name per pass; the end of the list and an error both leave the loop.
    if (names->Next(1, name.Out(), &fetched) != S_OK || fetched != 1) break;
    Variant text;
    if (name.vt != VT_BSTR || FAILED(attributes->GetAttribute(name.bstrVal, nullptr, text.Out()))) continue;
    // Other types are written as text, so a VT_I4 of 42 becomes "42"; a value that cannot be
    // converted is skipped.
    if (text.vt != VT_BSTR && FAILED(text.ChangeType(VT_BSTR))) continue;
    // SysStringLen gives 0 for a null BSTR too, so missing and empty strings are both left out.
    if (SysStringLen(name.bstrVal) != 0 && SysStringLen(text.bstrVal) != 0)
      block_.exporter().AddAttribute(BstrView(name.bstrVal), BstrView(text.bstrVal));
  }
}

HRESULT CKwSaveVectorDataD::EndObject() {
  if (block_.skipped()) return S_OK;
  // Gives EndBlock something to close: an object that drew nothing still writes one empty,
  // numbered block.
  block_.OpenBlock();
  block_.EndBlock();
  return S_OK;
}

HRESULT CKwSaveVectorDataD::GetInterfaceVersion(LONG* version) {
  if (version == nullptr) return E_POINTER;
  *version = 294;
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendEntity(LONG type, LONG handleLow, LONG handleHigh) {
  if (Open()) block_.exporter().SetEntity(type, handleLow, handleHigh);
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendDrawColor(LONG red, LONG green, LONG blue) {
  return Open() ? block_.exporter().SetDrawColor(red & 0xFF, green & 0xFF, blue & 0xFF) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendFillColor(LONG red, LONG green, LONG blue) {
  return Open() ? block_.exporter().SetFillColor(red & 0xFF, green & 0xFF, blue & 0xFF) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendFillColorBack() {
  if (Open()) block_.exporter().SetFillColor(255, 255, 255);
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendLayer(LONG layerNumber) {
  if (Open()) block_.exporter().SetLayer(layerNumber);
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendPen(LONG penNumber) { return Open() ? block_.exporter().SetPen(penNumber) : S_OK; }

HRESULT CKwSaveVectorDataD::AppendLineStyle(LONG lineStyle) {
  return Open() ? block_.exporter().SetLineStyle(lineStyle) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendLineWidth(double lineWidth) {
  return Open() ? block_.exporter().SetLineWidth(lineWidth) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendLineWeight(LONG lineWeight) {
  return Open() ? block_.exporter().SetLineWeight(lineWeight) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendDrawMode(LONG drawMode) {
  return Open() ? block_.exporter().SetDrawMode(drawMode) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendTransparency(LONG transparency) {
  return Open() ? block_.exporter().SetTransparency(transparency) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendFillStyle(LONG type, LONG) {
  if (Open()) block_.SetFillStyle(type);
  return S_OK;
}

// Sub-blocks are not nested: the block open so far is ended and the new one takes its place.
HRESULT CKwSaveVectorDataD::AppendSubBlock(BSTR blockName, BSTR, LONG, LONG blockFlags) {
  if (block_.skipped()) return S_OK;
  if (block_.blockOpen()) block_.EndBlock();
  block_.StartBlock(BstrView(blockName), blockFlags);
  return S_OK;
}

// The earlier block is not resumed. The next drawing call opens a new numbered one.
HRESULT CKwSaveVectorDataD::AppendSubBlockEnd() {
  if (!block_.skipped() && block_.blockOpen()) block_.EndBlock();
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendSubBlockAttribute(BSTR tag, BSTR value) {
  if (Open()) block_.exporter().AddAttribute(BstrView(tag), BstrView(value));
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendPoint(double x, double y) {
  return Open() ? block_.exporter().Line(x, y, x + 0.01, y) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendLine(double x1, double y1, double x2, double y2) {
  // Lines count as text outlines here, so they are dropped along with polygons, but only once a
  // font has been given in the current vector text.
  if (!Open() || DropsVectorText()) return S_OK;
  return block_.exporter().Line(x1, y1, x2, y2);
}

HRESULT CKwSaveVectorDataD::AppendRectangle(double x1, double y1, double x2, double y2, BOOL filled) {
  return Open() ? block_.exporter().Rectangle(x1, y1, x2, y2, (filled & 0xFFFF) != 0) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendCircle(double centerX, double centerY, double radius, BOOL filled) {
  return Open() ? block_.exporter().Circle(centerX, centerY, radius, (filled & 0xFFFF) != 0) : S_OK;
}

HRESULT CKwSaveVectorDataD::AppendArc(double centerX, double centerY, double radiusX, double radiusY, double startAngle,
                                      double spanAngle, double rotation) {
  if (!Open()) return S_OK;
  return block_.Arc(centerX, centerY, radiusX, radiusY, startAngle * kRadiansPerDegree, spanAngle * kRadiansPerDegree,
                    rotation);
}

HRESULT CKwSaveVectorDataD::AppendPolygon(LONG noPoints, double* polygon, BOOL filled) {
  if (!Open() || DropsVectorText()) return S_OK;
  std::vector<PointD> points;
  if (const HRESULT hr = ReadPoints(noPoints, polygon, points); FAILED(hr)) return hr;
  return block_.Polygon(points, filled);
}

HRESULT CKwSaveVectorDataD::AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints,
                                              double* polygons, BOOL filled) {
  if (!Open() || DropsVectorText()) return S_OK;
  std::span<const LONG> counts;
  if (const HRESULT hr = ReadCounts(noPolygons, pointsPerPolygon, counts); FAILED(hr)) return hr;
  std::vector<PointD> points;
  if (const HRESULT hr = ReadPoints(totalPoints, polygons, points); FAILED(hr)) return hr;
  return block_.PolyPolygon(points, counts, filled);
}

HRESULT CKwSaveVectorDataD::AppendDib(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* dibData,
                                      LONG) {
  if (!Open()) return S_OK;
  // An image of zero width or height is left out without an error. Only zero is tested, so a
  // negative, top-down height passes. A null or too short buffer goes on to Dib, which rejects
  // null pointers and negative sizes.
  if (dibData != nullptr && bufferSize >= static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, dibData, sizeof header);
    if (header.biWidth == 0 || header.biHeight == 0) return S_OK;
  }
  return block_.Dib(x1, y1, x2, y2, bufferSize, dibData);
}

HRESULT CKwSaveVectorDataD::AppendLogFont(LONG structSize, BYTE* logFont) {
  if (!Open()) return S_OK;
  // Set before the font is read, so it holds even if ReadLogFont refuses the data.
  fontGiven_ = true;
  LOGFONTW font;
  if (const HRESULT hr = ReadLogFont(structSize, logFont, font); FAILED(hr)) return hr;
  return block_.exporter().LogFont(font);
}

HRESULT CKwSaveVectorDataD::AppendText(double x, double y, BSTR text) {
  // Text without a font is left out, and since the flag is tested first, such a call does not open
  // a block either.
  if (!fontGiven_ || !Open()) return S_OK;
  return block_.exporter().Text(x, y, BstrView(text));
}

HRESULT CKwSaveVectorDataD::AppendTextElement(double x1, double y1, double x2, double y2, double rotation, double, LONG,
                                              BSTR text) {
  return Open() ? block_.exporter().TextElement(x1, y1, x2, y2, rotation, BstrView(text)) : S_OK;
}

// The font is forgotten at both ends of a vector text, so each one must bring its own. With
// "TrueTypeAndVectorText" set, start, font, text, polygon writes the text and drops the polygon;
// without the font the text is left out and the polygon drawn, so one of the two forms remains.
HRESULT CKwSaveVectorDataD::AppendVectorTextStart() {
  block_.inVectorText = true;
  fontGiven_ = false;
  return S_OK;
}

HRESULT CKwSaveVectorDataD::AppendVectorTextEnd() {
  block_.inVectorText = false;
  fontGiven_ = false;
  return S_OK;
}

// Independent of blocks and of skipping: entries are written whenever there is an xdata file, and
// accepted without effect otherwise. The casts keep the bits of the handle halves, so -1 becomes
// 0xFFFFFFFF.
HRESULT CKwSaveVectorDataD::AppendEntityXDATA(LONG handleLow, LONG handleHigh, BSTR app, LONG dxfCode, BSTR data) {
  if (xdata_)
    xdata_->AppendEntry(static_cast<std::uint32_t>(handleLow), static_cast<std::uint32_t>(handleHigh), BstrToUtf8(app),
                        dxfCode, BstrToUtf8(data));
  return S_OK;
}

}  // namespace kw::websave
