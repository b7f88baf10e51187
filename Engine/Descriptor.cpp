/*
 * Keeps a 4x4 transform with optional clip rectangles and clip cubes, and maps points, boxes and
 * lengths through the transform or its inverse. Changes to the matrix by rotating, scaling,
 * translating, projecting or multiplying meet in Combine, while the mapping methods get their
 * matrix from Select and share a few helpers. Matrix and clips live together in state_, which Push
 * and Pop save and restore as a whole; attributes are kept apart and are not part of that stack.
 * The Reconcile methods derive a missing destination or source clip from the other one through the
 * current transform.
 */
#include "Engine/Descriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kw::engine {

namespace {

// Rounds halves away from zero (2.5 to 3, -2.5 to -3), turns NaN into 0 and clamps the rest to the
// range of LONG. The clamp has to come before the cast, because converting an out-of-range double
// to an integer is undefined behaviour.
LONG RoundToLong(double v) {
  if (!(v == v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
  if (r <= static_cast<double>(std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(r);
}

// Guards the use of the type as an index into state_.clipRect, so it must be called before that
// array is touched.
bool ValidRectType(LONG type) { return type == KW_RECT_DEST || type == KW_RECT_SOURCE; }

// Transforms noPoints points of `dimensions` coordinates each in place; integer coordinates are
// rounded to the nearest.
template <class T>
HRESULT TransformEach(const Matrix& m, LONG noPoints, T* points, int dimensions) {
  if (noPoints < 0) return E_INVALIDARG;
  if (points == nullptr) return E_POINTER;
  for (LONG i = 0; i < noPoints; ++i) {
    // Points are packed without gaps: in three dimensions point 2 starts at element 6. The product
    // is formed in size_t so that a large count does not overflow LONG.
    T* v = points + std::size_t(dimensions) * std::size_t(i);
    // The point is read completely before the first coordinate is written back, since every output
    // may depend on every input. Flat points enter with z = 0, and their resulting z is dropped.
    const Point3 p = m.Apply({double(v[0]), double(v[1]), dimensions == 3 ? double(v[2]) : 0.0});
    const double out[3] = {p.x, p.y, p.z};
    for (int k = 0; k < dimensions; ++k) {
      if constexpr (std::is_integral_v<T>) {
        v[k] = RoundToLong(out[k]);
      } else {
        v[k] = static_cast<T>(out[k]);
      }
    }
  }
  return S_OK;
}

// Callers may pass edges in either order: left 10 and right 4 are stored as 4 and 10. Intersect
// relies on ordered edges.
RECTD Normalized(const RECTD& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

// The bounding box of the rectangle's four corners after the transform.
RECTD TransformBox(const Matrix& m, const RECTD& r) {
  // Four corners are needed because a rotation can make any of them the extreme one. The result is
  // upright, so it may cover more than the turned rectangle: a unit square turned by 45 degrees
  // gets a box about 1.41 wide. Mapping that box back by the inverse therefore does not return the
  // original square.
  const Point3 corners[4] = {m.Apply({r.left, r.top, 0}), m.Apply({r.right, r.top, 0}), m.Apply({r.left, r.bottom, 0}),
                             m.Apply({r.right, r.bottom, 0})};
  RECTD box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point3& p : corners) {
    box.left = std::min(box.left, p.x);
    box.top = std::min(box.top, p.y);
    box.right = std::max(box.right, p.x);
    box.bottom = std::max(box.bottom, p.y);
  }
  return box;
}

RECTD Intersect(const RECTD& a, const RECTD& b) {
  RECTD r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet collapse to zero size instead of turning inside out: 0..10 and
  // 20..30 first give left 20 and right 10, then 20..20.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

}  // namespace

// Clip cubes do not count here; a descriptor with nothing but a clip cube reports no placement.
bool DescriptorData::HasPlacement() const {
  return !state_.matrix.IsIdentity() || state_.clipRect[0] || state_.clipRect[1];
}

// The inverse is computed anew on each call, so nothing has to be refreshed when the matrix
// changes. On failure `m` is left as it was, and callers must return before using it.
HRESULT Descriptor::Select(KW_MATRIX_TYPE type, Matrix& m) const {
  if (type == KW_MATRIX_NORMAL) {
    m = state_.matrix;
    return S_OK;
  }
  if (type != KW_MATRIX_INVERSE) return E_INVALIDARG;
  std::optional<Matrix> inverse = state_.matrix.Inverse();
  if (!inverse) return Error("The transform has no inverse", IKwDescriptorNative::iid);
  m = *inverse;
  return S_OK;
}

// The operation decides which side of Then the current matrix takes: it is the receiver for
// KW_PRE_MULTIPLY and the argument for KW_POST_MULTIPLY. Matrix products depend on order, so
// swapping the two changes the result. An unknown operation leaves the matrix alone.
HRESULT Descriptor::Combine(KW_MATRIX_OPERATION operation, const Matrix& m) {
  if (operation == KW_PRE_MULTIPLY) {
    state_.matrix = state_.matrix.Then(m);
  } else if (operation == KW_POST_MULTIPLY) {
    state_.matrix = m.Then(state_.matrix);
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT Descriptor::Init(IDispatch* descriptor, LONG /*target*/) {
  // Without a source this is a plain Reset: saved states and attributes stay.
  if (descriptor == nullptr) return Reset(0);
  const Descriptor* other = EngineCast<Descriptor>(descriptor);
  if (other == nullptr) return E_INVALIDARG;
  // Must come before the copy: going on with itself would clear its own saved states and put
  // attributes into the set being walked.
  if (other == this) return S_OK;
  state_ = other->state_;
  saved_.clear();
  // Attributes are put on top of those already here; none are removed first. If a Put fails, the
  // new state and the attributes put so far remain.
  for (const AttributeSet::Entry& entry : other->Attributes().entries()) {
    HRESULT hr = Attributes().Put(entry.name, entry.value, entry.type);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Descriptor::Merge(IDispatch* descriptor) {
  const Descriptor* other = EngineCast<Descriptor>(descriptor);
  if (other == nullptr) return descriptor == nullptr ? E_POINTER : E_INVALIDARG;
  // A copy, so reading the other state does not depend on what is written here, even when a
  // descriptor is merged with itself. The matrix is then chained with itself.
  const State add = other->state_;
  state_.matrix = state_.matrix.Then(add.matrix);
  for (int i = 0; i < 2; ++i) {
    // Clips and attributes already present win; the other descriptor just fills gaps. Its clips
    // are taken over as they are, without passing through either matrix.
    if (!state_.clipRect[i]) state_.clipRect[i] = add.clipRect[i];
    if (!state_.clipCube[i]) state_.clipCube[i] = add.clipCube[i];
  }
  for (const AttributeSet::Entry& entry : other->Attributes().entries()) {
    if (Attributes().Find(entry.name) != nullptr) continue;
    HRESULT hr = Attributes().Put(entry.name, entry.value, entry.type);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Descriptor::Push(LONG /*target*/) {
  constexpr std::size_t kMaxDepth = 1024;
  // Bounds the memory that unbalanced Push calls can take: with 1024 states saved, the next call
  // fails and the current state stays.
  if (saved_.size() >= kMaxDepth)
    return Error("Too many saved descriptor states", IKwDescriptorNative::iid, E_OUTOFMEMORY);
  // An exception must not leave a COM method, so a failed allocation becomes an HRESULT.
  try {
    saved_.push_back(state_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Descriptor::Pop(LONG /*target*/) {
  if (saved_.empty()) return Error("No saved descriptor state", IKwDescriptorNative::iid);
  // Brings back matrix, clip rectangles and clip cubes together, so changes made to them since the
  // matching Push are lost.
  state_ = saved_.back();
  saved_.pop_back();
  return S_OK;
}

// Clears the transform and the clips but not the saved states, so a Pop after it still works.
// LoadIdentity is narrower and keeps the clips.
HRESULT Descriptor::Reset(LONG /*target*/) {
  state_ = State();
  return S_OK;
}

HRESULT Descriptor::LoadIdentity() {
  state_.matrix = Matrix();
  return S_OK;
}

HRESULT Descriptor::IsIdentity(BOOL* identity) {
  if (identity == nullptr) return E_POINTER;
  *identity = state_.matrix.IsIdentity() ? TRUE : FALSE;
  return S_OK;
}

HRESULT Descriptor::IsRotated(BOOL* rotated) {
  if (rotated == nullptr) return E_POINTER;
  *rotated = state_.matrix.IsRotated() ? TRUE : FALSE;
  return S_OK;
}

HRESULT Descriptor::GetScaling(double* x, double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return E_POINTER;
  // The scale of an axis is the length of its matrix row: a first row of (3, 4, 0) gives x = 5. A
  // length has no sign, so mirroring does not show.
  const Matrix& m = state_.matrix;
  *x = std::hypot(m(0, 0), m(0, 1), m(0, 2));
  *y = std::hypot(m(1, 0), m(1, 1), m(1, 2));
  *z = std::hypot(m(2, 0), m(2, 1), m(2, 2));
  return S_OK;
}

// The offset sits in the fourth row, the layout for points written as row vectors.
HRESULT Descriptor::GetTranslation(double* x, double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return E_POINTER;
  *x = state_.matrix(3, 0);
  *y = state_.matrix(3, 1);
  *z = state_.matrix(3, 2);
  return S_OK;
}

HRESULT Descriptor::GetMatrix(KW_MATRIX_TYPE type, double* matrix) {
  if (matrix == nullptr) return E_POINTER;
  Matrix m;
  HRESULT hr = Select(type, m);
  if (FAILED(hr)) return hr;
  std::copy(m.Values().begin(), m.Values().end(), matrix);
  return S_OK;
}

// The array must hold sixteen values, since the pointer carries no length. With KW_MATRIX_INVERSE
// the argument is the inverse of the wanted transform, so it is inverted before it is stored; if
// that fails, the current matrix stays.
HRESULT Descriptor::SetMatrix(KW_MATRIX_TYPE type, double* matrix) {
  if (matrix == nullptr) return E_POINTER;
  double values[16];
  std::copy(matrix, matrix + 16, values);
  const Matrix m(values);
  if (type == KW_MATRIX_NORMAL) {
    state_.matrix = m;
    return S_OK;
  }
  if (type != KW_MATRIX_INVERSE) return E_INVALIDARG;
  std::optional<Matrix> inverse = m.Inverse();
  if (!inverse) return Error("The matrix has no inverse", IKwDescriptorNative::iid);
  state_.matrix = *inverse;
  return S_OK;
}

HRESULT Descriptor::MultMatrix(KW_MATRIX_OPERATION operation, double* matrix) {
  if (matrix == nullptr) return E_POINTER;
  double values[16];
  std::copy(matrix, matrix + 16, values);
  return Combine(operation, Matrix(values));
}

HRESULT Descriptor::Rotate(KW_MATRIX_OPERATION operation, double rotation, double vectorX, double vectorY,
                           double vectorZ) {
  return Combine(operation, Matrix::Rotation(rotation, vectorX, vectorY, vectorZ));
}

HRESULT Descriptor::Scale(KW_MATRIX_OPERATION operation, double x, double y, double z) {
  return Combine(operation, Matrix::Scaling(x, y, z));
}

HRESULT Descriptor::Translate(KW_MATRIX_OPERATION operation, double x, double y, double z) {
  return Combine(operation, Matrix::Translation(x, y, z));
}

HRESULT Descriptor::TransformPoint2D(KW_MATRIX_TYPE type, LONG* x, LONG* y) {
  if (x == nullptr || y == nullptr) return E_POINTER;
  // The work is done on a copy, so the caller's coordinates are unchanged on failure.
  LONG point[2] = {*x, *y};
  HRESULT hr = TransformPoints2D(type, 1, point);
  if (FAILED(hr)) return hr;
  *x = point[0];
  *y = point[1];
  return S_OK;
}

HRESULT Descriptor::TransformPoints2D(KW_MATRIX_TYPE type, LONG noPoints, LONG* points) {
  Matrix m;
  HRESULT hr = Select(type, m);
  return FAILED(hr) ? hr : TransformEach(m, noPoints, points, 2);
}

HRESULT Descriptor::TransformPoint3D(KW_MATRIX_TYPE type, double* x, double* y, double* z) {
  if (x == nullptr || y == nullptr || z == nullptr) return E_POINTER;
  double point[3] = {*x, *y, *z};
  HRESULT hr = TransformPoints3D(type, 1, point);
  if (FAILED(hr)) return hr;
  *x = point[0];
  *y = point[1];
  *z = point[2];
  return S_OK;
}

HRESULT Descriptor::TransformPoints3D(KW_MATRIX_TYPE type, LONG noPoints, double* points) {
  Matrix m;
  HRESULT hr = Select(type, m);
  return FAILED(hr) ? hr : TransformEach(m, noPoints, points, 3);
}

HRESULT Descriptor::TransformRect(KW_MATRIX_TYPE type, tagRECT* rect) {
  if (rect == nullptr) return E_POINTER;
  // Goes through doubles and rounds just once, after the box is found; rounding the corners first
  // could shift its edges.
  RECTD r{double(rect->left), double(rect->top), double(rect->right), double(rect->bottom)};
  HRESULT hr = TransformRectD(type, &r);
  if (FAILED(hr)) return hr;
  *rect = {RoundToLong(r.left), RoundToLong(r.top), RoundToLong(r.right), RoundToLong(r.bottom)};
  return S_OK;
}

HRESULT Descriptor::TransformRectD(KW_MATRIX_TYPE type, RECTD* rect) {
  if (rect == nullptr) return E_POINTER;
  Matrix m;
  HRESULT hr = Select(type, m);
  if (FAILED(hr)) return hr;
  *rect = TransformBox(m, *rect);
  return S_OK;
}

HRESULT Descriptor::TransformCube(KW_MATRIX_TYPE type, CUBE* cube) {
  if (cube == nullptr) return E_POINTER;
  Matrix m;
  HRESULT hr = Select(type, m);
  if (FAILED(hr)) return hr;
  CUBE box{};
  bool first = true;
  // The three low bits of i choose min or max per axis, which visits all eight corners: i = 5
  // (binary 101) takes maxX, minY, maxZ.
  for (int i = 0; i < 8; ++i) {
    const Point3 p = m.Apply(
        {(i & 1) ? cube->maxX : cube->minX, (i & 2) ? cube->maxY : cube->minY, (i & 4) ? cube->maxZ : cube->minZ});
    // The box has to start at a real corner; starting from zeros would pull the origin into the
    // result.
    if (first) {
      box = {p.x, p.x, p.y, p.y, p.z, p.z};
      first = false;
    }
    box.minX = std::min(box.minX, p.x);
    box.maxX = std::max(box.maxX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxY = std::max(box.maxY, p.y);
    box.minZ = std::min(box.minZ, p.z);
    box.maxZ = std::max(box.maxZ, p.z);
  }
  *cube = box;
  return S_OK;
}

HRESULT Descriptor::GetTransformedLength(KW_MATRIX_TYPE type, double vectorX, double vectorY, double vectorZ,
                                         double* length) {
  if (length == nullptr) return E_POINTER;
  Matrix m;
  HRESULT hr = Select(type, m);
  if (FAILED(hr)) return hr;
  // The input is a direction with a length and not a position, hence ApplyToVector in place of
  // Apply.
  const Point3 v = m.ApplyToVector({vectorX, vectorY, vectorZ});
  *length = std::hypot(v.x, v.y, v.z);
  return S_OK;
}

HRESULT Descriptor::GetClipRect(KW_RECT_TYPE type, tagRECT* rect) {
  if (rect == nullptr) return E_POINTER;
  RECTD r{};
  HRESULT hr = GetClipRectD(type, &r);
  if (FAILED(hr)) return hr;
  *rect = {RoundToLong(r.left), RoundToLong(r.top), RoundToLong(r.right), RoundToLong(r.bottom)};
  // Returns hr and not S_OK, because GetClipRectD answers S_FALSE with a zero rectangle when no
  // clip is set, and callers need that to tell it from a real empty clip.
  return hr;
}

HRESULT Descriptor::SetClipRect(KW_RECT_TYPE type, tagRECT* rect) {
  if (!ValidRectType(type)) return E_INVALIDARG;
  if (rect == nullptr) {
    state_.clipRect[type].reset();
    return S_OK;
  }
  // The flag is true for rectangles given in whole numbers; SetClipRectD and the rectangles
  // derived in ReconcileClipRects store false.
  state_.clipRect[type] =
      ClipRect{Normalized({double(rect->left), double(rect->top), double(rect->right), double(rect->bottom)}), true};
  return S_OK;
}

HRESULT Descriptor::GetClipRectD(KW_RECT_TYPE type, RECTD* rect) {
  if (rect == nullptr) return E_POINTER;
  if (!ValidRectType(type)) return E_INVALIDARG;
  if (!state_.clipRect[type]) {
    *rect = {};
    return S_FALSE;
  }
  *rect = state_.clipRect[type]->rect;
  return S_OK;
}

HRESULT Descriptor::SetClipRectD(KW_RECT_TYPE type, RECTD* rect) {
  if (!ValidRectType(type)) return E_INVALIDARG;
  if (rect == nullptr) {
    state_.clipRect[type].reset();
    return S_OK;
  }
  state_.clipRect[type] = ClipRect{Normalized(*rect), false};
  return S_OK;
}

HRESULT Descriptor::GetClipCube(KW_CUBE_TYPE type, CUBE* cube) {
  if (cube == nullptr) return E_POINTER;
  if (type != KW_CUBE_DEST && type != KW_CUBE_SOURCE) return E_INVALIDARG;
  if (!state_.clipCube[type]) {
    *cube = {};
    return S_FALSE;
  }
  *cube = *state_.clipCube[type];
  return S_OK;
}

HRESULT Descriptor::SetClipCube(KW_CUBE_TYPE type, CUBE* cube) {
  if (type != KW_CUBE_DEST && type != KW_CUBE_SOURCE) return E_INVALIDARG;
  if (cube == nullptr) {
    state_.clipCube[type].reset();
  } else {
    // CUBE lists min and max axis by axis, so the pairs are ordered separately; swapped bounds are
    // accepted.
    state_.clipCube[type] =
        CUBE{std::min(cube->minX, cube->maxX), std::max(cube->minX, cube->maxX), std::min(cube->minY, cube->maxY),
             std::max(cube->minY, cube->maxY), std::min(cube->minZ, cube->maxZ), std::max(cube->minZ, cube->maxZ)};
  }
  return S_OK;
}

// Makes the two clip rectangles agree through the transform: each is cut to what the other covers.
// The result is also given to `target`, another descriptor, when there is one.
HRESULT Descriptor::ReconcileClipRects(IDispatch* target) {
  Descriptor* other = nullptr;
  // Checked before anything changes, so a wrong target leaves both descriptors untouched.
  if (target != nullptr && (other = EngineCast<Descriptor>(target)) == nullptr) return E_INVALIDARG;
  auto& dest = state_.clipRect[KW_RECT_DEST];
  auto& source = state_.clipRect[KW_RECT_SOURCE];
  if (dest && source) {
    std::optional<Matrix> inverse = state_.matrix.Inverse();
    if (!inverse) return Error("The transform has no inverse", IKwDescriptorNative::iid);
    // Both projections are taken before either clip is cut, so each uses the other's original
    // extent. With a transform that doubles x, source 0..10 and dest 5..30 cover 0..20 and 2.5..15
    // on the opposite side; dest becomes 5..20 and source 2.5..10, which match again.
    const RECTD sourceCovered = TransformBox(state_.matrix, source->rect);
    const RECTD destCovered = TransformBox(*inverse, dest->rect);
    dest->rect = Intersect(dest->rect, sourceCovered);
    source->rect = Intersect(source->rect, destCovered);
  } else if (source) {
    dest = ClipRect{TransformBox(state_.matrix, source->rect), false};
  } else if (dest) {
    std::optional<Matrix> inverse = state_.matrix.Inverse();
    if (!inverse) return Error("The transform has no inverse", IKwDescriptorNative::iid);
    source = ClipRect{TransformBox(*inverse, dest->rect), false};
  }
  // Missing clips are copied too, so the target loses its own rectangles when this descriptor has
  // none. The fixed slots rely on KW_RECT_DEST being 0 and KW_RECT_SOURCE being 1.
  if (other != nullptr && other != this) {
    other->state_.clipRect[0] = dest;
    other->state_.clipRect[1] = source;
  }
  return S_OK;
}

HRESULT Descriptor::ReconcileClipCubes(IDispatch* target) {
  Descriptor* other = nullptr;
  if (target != nullptr && (other = EngineCast<Descriptor>(target)) == nullptr) return E_INVALIDARG;
  auto& dest = state_.clipCube[KW_CUBE_DEST];
  auto& source = state_.clipCube[KW_CUBE_SOURCE];
  // Unlike the rectangles, two cubes that are both set are left as they are; just a missing one is
  // derived. TransformCube works in place, so it gets a copy.
  if (source && !dest) {
    CUBE c = *source;
    HRESULT hr = TransformCube(KW_MATRIX_NORMAL, &c);
    if (FAILED(hr)) return hr;
    dest = c;
  } else if (dest && !source) {
    CUBE c = *dest;
    HRESULT hr = TransformCube(KW_MATRIX_INVERSE, &c);
    if (FAILED(hr)) return hr;
    source = c;
  }
  if (other != nullptr && other != this) {
    other->state_.clipCube[0] = dest;
    other->state_.clipCube[1] = source;
  }
  return S_OK;
}

HRESULT Descriptor::IsProjected(BOOL* projected) {
  if (projected == nullptr) return E_POINTER;
  *projected = state_.matrix.IsProjective() ? TRUE : FALSE;
  return S_OK;
}

HRESULT Descriptor::Project(KW_MATRIX_OPERATION operation, double eyeX, double eyeY, double eyeZ) {
  // Refuses zero, infinite and NaN distances before the projection is built, so the current matrix
  // is not touched by them.
  if (eyeZ == 0 || !std::isfinite(eyeZ)) return E_INVALIDARG;
  return Combine(operation, Matrix::Projection(eyeX, eyeY, eyeZ));
}

HRESULT Descriptor::TransformPoints3F(KW_MATRIX_TYPE type, LONG noPoints, float* points) {
  Matrix m;
  HRESULT hr = Select(type, m);
  return FAILED(hr) ? hr : TransformEach(m, noPoints, points, 3);
}

HRESULT Descriptor::TransformPoint2D_D(KW_MATRIX_TYPE type, double* x, double* y) {
  if (x == nullptr || y == nullptr) return E_POINTER;
  double point[2] = {*x, *y};
  HRESULT hr = TransformPoints2D_D(type, 1, point);
  if (FAILED(hr)) return hr;
  *x = point[0];
  *y = point[1];
  return S_OK;
}

HRESULT Descriptor::TransformPoints2D_D(KW_MATRIX_TYPE type, LONG noPoints, double* points) {
  Matrix m;
  HRESULT hr = Select(type, m);
  return FAILED(hr) ? hr : TransformEach(m, noPoints, points, 2);
}

// Works like TransformPoints3F but with the caller's sixteen values, neither reading nor changing
// the descriptor's own transform. KW_MATRIX_INVERSE here means the inverse of the given matrix.
HRESULT Descriptor::TransformPoints3FByGivenMarix(KW_MATRIX_TYPE type, LONG noPoints, float* points, double* matrix) {
  if (matrix == nullptr) return E_POINTER;
  double values[16];
  std::copy(matrix, matrix + 16, values);
  Matrix m(values);
  if (type == KW_MATRIX_INVERSE) {
    std::optional<Matrix> inverse = m.Inverse();
    if (!inverse) return Error("The matrix has no inverse", IKwDescriptorNative::iid);
    m = *inverse;
  } else if (type != KW_MATRIX_NORMAL) {
    return E_INVALIDARG;
  }
  return TransformEach(m, noPoints, points, 3);
}

}  // namespace kw::engine
