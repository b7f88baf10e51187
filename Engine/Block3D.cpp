/*
 * Records a 3D vector block as flat lists of vertices and primitives. The append calls check their
 * input and pass shapes to AddPrimitive, which unfolds them into points, separate lines or
 * separate triangles; AddUnfolded then stores them with the colour, layer, line width and block
 * state of that moment. Open blocks form a stack of indexes into blocks_, so StartBlock and
 * EndBlock calls must nest, and attributes go to the innermost open block. Vertices and NURBS
 * values share one limit, counted in values_.
 */
#include "Engine/Block3D.h"

#include <algorithm>

namespace kw::engine {

namespace {

// Used for shapes recorded while color_ still holds its initial 0xFFFFFFFF.
constexpr std::uint32_t kDefaultColor = 0x808080;
constexpr std::size_t kMaxOpenBlocks = 4096;

std::u16string_view Text(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// The index counts vertices, not doubles: vertex 2 is copied from values 6 to 8.
void Append(std::vector<double>& out, const double* vertices, std::size_t i) {
  out.insert(out.end(), vertices + 3 * i, vertices + 3 * i + 3);
}

}  // namespace

bool Block3DData::Reserve(std::size_t values) {
  // Compares by subtraction because values_ + values could wrap around. values_ never exceeds
  // kMaxValues, so the subtraction cannot.
  if (values > kMaxValues - values_) return false;
  values_ += values;
  return true;
}

// Looks at the whole stack, so one hidden block hides everything nested in it. With no open block
// the result is true.
bool Block3DData::CurrentVisible() const {
  return std::all_of(openBlocks_.begin(), openBlocks_.end(), [&](std::size_t i) { return blocks_[i].visible; });
}

// One transparent block on the stack is enough; with no open block the result is false.
bool Block3DData::CurrentTransparent() const {
  return std::any_of(openBlocks_.begin(), openBlocks_.end(), [&](std::size_t i) { return blocks_[i].transparent; });
}

HRESULT Block3DData::AddUnfolded(Primitive3D::Kind kind, KW_VECTOR_3D type, std::vector<double> vertices) {
  // A shape with too few points, such as a triangle with two, unfolds to nothing. That is a
  // success which records no primitive.
  if (vertices.empty()) return S_OK;
  if (!Reserve(vertices.size())) return E_OUTOFMEMORY;
  try {
    // Taken before the insertion and counted in vertices: with 18 doubles stored, the new shape
    // starts at vertex 6.
    const std::size_t first = vertices_.size() / 3;
    vertices_.insert(vertices_.end(), vertices.begin(), vertices.end());
    // The current state is copied into the primitive, so later colour, layer or block calls do not
    // alter shapes already recorded.
    primitives_.push_back(Primitive3D{kind, type, color_ == 0xFFFFFFFF ? kDefaultColor : color_, layer_,
                                      CurrentVisible(), CurrentTransparent(), lineWidth_, first, vertices.size() / 3,
                                      openBlocks_.empty() ? kNoBlock : openBlocks_.back()});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Block3DData::AddPrimitive(KW_VECTOR_3D type, const double* v, std::size_t n) {
  std::vector<double> out;
  try {
    switch (type) {
      case KW_POINTS: out.assign(v, v + 3 * n); return AddUnfolded(Primitive3D::Kind::Points, type, std::move(out));
      case KW_LINES:
        // Drops an odd last point: 5 points keep 5 / 2 * 2 = 4, which make two lines.
        out.assign(v, v + 3 * (n / 2 * 2));
        return AddUnfolded(Primitive3D::Kind::Lines, type, std::move(out));
      case KW_LINE_STRIP:
      case KW_POLYLINE:
      case KW_LINE_LOOP:
        // Inner points are stored twice, as each line needs both its ends: points 0, 1, 2 become
        // 0-1 and 1-2.
        for (std::size_t i = 1; i < n; ++i) {
          Append(out, v, i - 1);
          Append(out, v, i);
        }
        // The closing line needs at least three points; with two it would repeat the only line
        // backwards.
        if (type == KW_LINE_LOOP && n > 2) {
          Append(out, v, n - 1);
          Append(out, v, 0);
        }
        return AddUnfolded(Primitive3D::Kind::Lines, type, std::move(out));
      case KW_TRIANGLES:
        // Drops points that do not fill a triangle: 7 points keep 6.
        out.assign(v, v + 3 * (n / 3 * 3));
        return AddUnfolded(Primitive3D::Kind::Triangles, type, std::move(out));
      case KW_TRIANGLE_STRIP:
        for (std::size_t i = 2; i < n; ++i) {
          // Every second triangle of a strip is turned back to keep one winding.
          const bool odd = i % 2 == 1;
          // Points 0 to 3 give the triangles 0, 1, 2 and 2, 1, 3.
          Append(out, v, odd ? i - 1 : i - 2);
          Append(out, v, odd ? i - 2 : i - 1);
          Append(out, v, i);
        }
        return AddUnfolded(Primitive3D::Kind::Triangles, type, std::move(out));
      case KW_TRIANGLE_FAN:
      case KW_POLYGON:
      case KW_POLY_POLYGON:
        // All triangles share point 0: five points give 0, 1, 2, then 0, 2, 3, then 0, 3, 4.
        for (std::size_t i = 2; i < n; ++i) {
          Append(out, v, 0);
          Append(out, v, i - 1);
          Append(out, v, i);
        }
        return AddUnfolded(Primitive3D::Kind::Triangles, type, std::move(out));
      case KW_QUADS:
        // Written as q + 3 < n because n - 3 would wrap around for fewer than three points.
        // Left-over points are dropped, so 7 points give one quad, cut into two triangles along
        // the line from q to q + 2.
        for (std::size_t q = 0; q + 3 < n; q += 4) {
          for (std::size_t i : {q, q + 1, q + 2, q, q + 2, q + 3}) Append(out, v, i);
        }
        return AddUnfolded(Primitive3D::Kind::Triangles, type, std::move(out));
      case KW_QUAD_STRIP:
        // Steps by two, as neighbouring quads share a pair of points: 6 points give two quads. The
        // pairs lie across the strip, so the way around a quad is q, q + 1, q + 3, q + 2.
        for (std::size_t q = 0; q + 3 < n; q += 2) {
          for (std::size_t i : {q, q + 1, q + 3, q, q + 3, q + 2}) Append(out, v, i);
        }
        return AddUnfolded(Primitive3D::Kind::Triangles, type, std::move(out));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return E_INVALIDARG;
}

HRESULT Block3D::EndObject() {
  // Only raises the flag that Ended() reports; the recorded data stays as it is.
  ended_ = true;
  return S_OK;
}

HRESULT Block3D::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  color_ = MakeRgb(std::uint32_t(red), std::uint32_t(green), std::uint32_t(blue));
  return S_OK;
}

HRESULT Block3D::AppendLayer(LONG layerNumber) {
  // Stays in force across StartBlock and EndBlock, which change neither the layer nor the line
  // width.
  layer_ = layerNumber;
  return S_OK;
}

// Pen, stipple and line style are accepted but leave no trace in the recorded primitives.
HRESULT Block3D::AppendPen(LONG /*penNumber*/) { return S_OK; }
HRESULT Block3D::AppendLineStipple(LONG /*factor*/, LONG /*pattern*/) { return S_OK; }
HRESULT Block3D::AppendLineStyle(LONG /*lineStyle*/) { return S_OK; }

HRESULT Block3D::AppendLineWidth(double lineWidth) {
  // The negated comparison also refuses NaN, which a test for lineWidth < 0 would let through.
  if (!(lineWidth >= 0)) return Fail("Negative line width");
  lineWidth_ = lineWidth;
  return S_OK;
}

HRESULT Block3D::AppendPoint(double x, double y, double z) {
  const double v[3] = {x, y, z};
  HRESULT hr = AddPrimitive(KW_POINTS, v, 1);
  return hr == E_OUTOFMEMORY ? Fail("The 3D block is too large", hr) : hr;
}

HRESULT Block3D::AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) {
  const double v[6] = {x1, y1, z1, x2, y2, z2};
  HRESULT hr = AddPrimitive(KW_LINES, v, 2);
  return hr == E_OUTOFMEMORY ? Fail("The 3D block is too large", hr) : hr;
}

HRESULT Block3D::AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float* /*normals*/) {
  if (primitiveType < KW_POINTS || primitiveType > KW_POLY_POLYGON) return Fail("Unknown primitive type");
  if (noPoints < 0) return Fail("Negative point count");
  // Refuses an excessive count before anything is copied. Unfolding can still enlarge the shape,
  // as a strip of 1000 points becomes 998 triangles with 2994 vertices, so AddUnfolded checks the
  // final size again.
  if (3 * std::size_t(noPoints) > kMaxValues - values_) return Fail("The 3D block is too large", E_OUTOFMEMORY);
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  std::vector<double> values;
  try {
    // Widens the floats to doubles, the one vertex type AddPrimitive takes.
    values.assign(vertices, vertices + 3 * std::size_t(noPoints));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = AddPrimitive(primitiveType, values.data(), std::size_t(noPoints));
  return hr == E_OUTOFMEMORY ? Fail("The 3D block is too large", hr) : hr;
}

HRESULT Block3D::AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double* /*normals*/) {
  if (primitiveType < KW_POINTS || primitiveType > KW_POLY_POLYGON) return Fail("Unknown primitive type");
  if (noPoints < 0) return Fail("Negative point count");
  if (3 * std::size_t(noPoints) > kMaxValues - values_) return Fail("The 3D block is too large", E_OUTOFMEMORY);
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  // The caller's array is passed on without a copy, since AddPrimitive only reads it.
  HRESULT hr = AddPrimitive(primitiveType, vertices, std::size_t(noPoints));
  return hr == E_OUTOFMEMORY ? Fail("The 3D block is too large", hr) : hr;
}

// The begin and end calls record nothing and do not check that they come in pairs.
HRESULT Block3D::AppendBeginCurve() { return S_OK; }
HRESULT Block3D::AppendBeginSurface() { return S_OK; }
HRESULT Block3D::AppendBeginTrim() { return S_OK; }
HRESULT Block3D::AppendEndCurve() { return S_OK; }
HRESULT Block3D::AppendEndSurface() { return S_OK; }
HRESULT Block3D::AppendEndTrim() { return S_OK; }

HRESULT Block3D::KeepFloats(const float* values, std::size_t count) {
  // NURBS values draw on the same budget as vertices, so they leave less room for shapes.
  if (!Reserve(count)) return Fail("The 3D block is too large", E_OUTOFMEMORY);
  try {
    nurbs_.insert(nurbs_.end(), values, values + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Block3D::AppendNurbsCurve(LONG noKnots, float* knots, LONG stride, LONG noControlPoints, float* controlPoints,
                                  LONG order, BOOL /*rational*/) {
  if (noKnots < 0 || noControlPoints < 0 || order < 1 || stride < 3) return Fail("NURBS counts out of range");
  // A curve needs as many knots as control points plus its order: 4 points of order 4 need at
  // least 8. The sum is formed in 64 bits because it can exceed a LONG.
  if ((long long)noKnots < (long long)noControlPoints + order) return Fail("Fewer knots than the curve needs");
  // With the signs checked above, each factor is below 2^31, so the 64-bit product and sum cannot
  // wrap.
  if (std::uint64_t(noKnots) + std::uint64_t(noControlPoints) * std::uint64_t(stride) > kMaxValues) {
    return Fail("The 3D block is too large", E_OUTOFMEMORY);
  }
  if ((noKnots > 0 && knots == nullptr) || (noControlPoints > 0 && controlPoints == nullptr)) return E_POINTER;
  HRESULT hr = KeepFloats(knots, std::size_t(noKnots));
  // The stride counts floats from one point to the next, and all of them are kept, padding
  // included. The caller's array must therefore hold the full stride for the last point too.
  if (SUCCEEDED(hr)) hr = KeepFloats(controlPoints, std::size_t(noControlPoints) * std::size_t(stride));
  return hr;
}

HRESULT Block3D::AppendNurbsSurface(LONG noKnotsU, float* knotsU, LONG noKnotsV, float* knotsV, LONG strideU,
                                    LONG strideV, LONG noControlPoints, float* controlPoints, LONG orderU, LONG orderV,
                                    BOOL /*rational*/) {
  if (noKnotsU < 0 || noKnotsV < 0 || noControlPoints < 0 || orderU < 1 || orderV < 1 || strideU < 3 || strideV < 3) {
    return Fail("NURBS counts out of range");
  }
  // The smaller stride is taken as the size of one control point, the larger as the step between
  // rows. With strides 12 and 3 and 16 points, 16 * 3 = 48 floats are read.
  const std::uint64_t controlValues = std::uint64_t(noControlPoints) * std::uint64_t(std::min(strideU, strideV));
  if (std::uint64_t(noKnotsU) + std::uint64_t(noKnotsV) + controlValues > kMaxValues) {
    return Fail("The 3D block is too large", E_OUTOFMEMORY);
  }
  if ((noKnotsU > 0 && knotsU == nullptr) || (noKnotsV > 0 && knotsV == nullptr) ||
      (noControlPoints > 0 && controlPoints == nullptr)) {
    return E_POINTER;
  }
  HRESULT hr = KeepFloats(knotsU, std::size_t(noKnotsU));
  if (SUCCEEDED(hr)) hr = KeepFloats(knotsV, std::size_t(noKnotsV));
  if (SUCCEEDED(hr)) hr = KeepFloats(controlPoints, std::size_t(controlValues));
  return hr;
}

HRESULT Block3D::StartBlock(BSTR blockName, BSTR blockSource, BOOL visible, BOOL transparent, LONG defaultColor) {
  // Also bounds the cost of each shape, since CurrentVisible and CurrentTransparent walk the open
  // blocks.
  if (openBlocks_.size() >= kMaxOpenBlocks) return Fail("Blocks nested too deeply", E_OUTOFMEMORY);
  try {
    Block3DInfo info;
    info.name = Text(blockName);
    info.source = Text(blockSource);
    info.visible = visible != 0;
    info.transparent = transparent != 0;
    info.defaultColor = std::uint32_t(defaultColor);
    // Read before the new block is pushed, so it names the enclosing block and not the block
    // itself.
    info.parent = openBlocks_.empty() ? kNoBlock : openBlocks_.back();
    blocks_.push_back(std::move(info));
    openBlocks_.push_back(blocks_.size() - 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The block keeps the colour as handed over, while color_ needs it converted to the Rgb form the
  // primitives store.
  color_ = RgbFromColorRef(std::uint32_t(defaultColor));
  return S_OK;
}

HRESULT Block3D::AppendBlockAttribute(BSTR name, BSTR value) {
  if (openBlocks_.empty()) return Fail("No open block", E_UNEXPECTED);
  try {
    // Pairs are appended without a search, so a repeated name yields a second pair.
    blocks_[openBlocks_.back()].attributes.emplace_back(Text(name), Text(value));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Block3D::EndBlock() {
  if (openBlocks_.empty()) return Fail("No open block", E_UNEXPECTED);
  // Only the index leaves the stack. The entry stays in blocks_, because primitives and nested
  // blocks refer to it by position.
  openBlocks_.pop_back();
  return S_OK;
}

HRESULT Block3D::AppendBlockBIMType(LONG id) {
  if (openBlocks_.empty()) return Fail("No open block", E_UNEXPECTED);
  // A second call for the same block replaces the earlier id.
  blocks_[openBlocks_.back()].bimType = id;
  return S_OK;
}

}  // namespace kw::engine
