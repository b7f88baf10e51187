/*
 * Passes 3D drawing calls on to the exporter, breaking triangle lists and strips into single
 * triangles unless the exporter asks for whole batches. Vertices and normals come as flat arrays
 * of x, y, z; where no normals are given, each single triangle gets its face normal. Blocks become
 * exporter parts, and the methods here do not track whether one is open, so the caller has to pair
 * StartBlock and EndBlock.
 */
#include "Filters/Vector/KwSave_WebStream/SaveVectorData3D.h"

#include <cmath>

#include "Filters/Vector/KwSave_WebStream/Encoding.h"

namespace kw::websave {

// Cross product of c - b and a - b, scaled to length 1. It points to the side from which a, b, c
// run counter-clockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
Vector3 FaceNormal(const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 u{c.x - b.x, c.y - b.y, c.z - b.z};
  const Vector3 v{a.x - b.x, a.y - b.y, a.z - b.z};
  Vector3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // Corners on one line have no normal; the zero vector is returned instead of dividing by zero.
  if (length > 0) n = {n.x / length, n.y / length, n.z / length};
  return n;
}

namespace {

template <class T>
Vector3 VertexAt(const T* values, LONG index) {
  // The index counts vertices, so index 2 reads values 6, 7 and 8. The cast makes the
  // multiplication run in size_t rather than LONG.
  const T* v = values + 3 * static_cast<std::size_t>(index);
  return {static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2])};
}

// One triangle of vertices a, b, c (indexes into the arrays), with their own normals or the face
// normal.
template <class T>
HRESULT WriteTriangle(CExport& exporter, const T* vertices, const T* normals, LONG a, LONG b, LONG c) {
  const std::array<Vector3, 3> corners{VertexAt(vertices, a), VertexAt(vertices, b), VertexAt(vertices, c)};
  if (normals != nullptr)
    return exporter.Triangle(corners, {VertexAt(normals, a), VertexAt(normals, b), VertexAt(normals, c)});
  // All three corners share the face normal, which depends on the order of a, b and c.
  const Vector3 n = FaceNormal(corners[0], corners[1], corners[2]);
  return exporter.Triangle(corners, {n, n, n});
}

// A strip as single triangles: (i, i + 2, i + 1) for even i, (i, i + 1, i + 2) for odd i.
template <class T>
void WriteStrip(CExport& exporter, LONG count, const T* vertices, const T* normals) {
  // Five points give (0, 2, 1), (1, 2, 3) and (2, 4, 3). Swapping the order on even steps keeps
  // the winding the same along the strip, so computed normals do not flip from one triangle to the
  // next. Fewer than three points draw nothing.
  for (LONG i = 0; i + 2 < count; ++i) {
    if (i % 2 == 0) {
      WriteTriangle(exporter, vertices, normals, i, i + 2, i + 1);
    } else {
      WriteTriangle(exporter, vertices, normals, i, i + 1, i + 2);
    }
  }
}

}  // namespace

HRESULT CKwSaveVectorData3D::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  exporter_->SetDrawColor(red & 0xFF, green & 0xFF, blue & 0xFF);
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) {
  return exporter_->Line3D(x1, y1, z1, x2, y2, z2);
}

HRESULT CKwSaveVectorData3D::AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices,
                                              float* normals) {
  if (noPoints < 0) return E_INVALIDARG;
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  CExport& exporter = *exporter_;
  switch (primitiveType) {
    case KW_LINES:
      // Six values are read below, so two points must be present.
      if (noPoints < 2) return S_OK;
      return exporter.Line3D(vertices[0], vertices[1], vertices[2], vertices[3], vertices[4], vertices[5]);
    case KW_TRIANGLES:
      if (exporter.wantsTriangleBatches) {
        // A batch gets the arrays as they came, including null normals; no face normals are
        // computed on this path.
        exporter.TriangleBatch(noPoints, vertices, normals);
      } else {
        // One or two points left over at the end are ignored: 7 points give 2 triangles.
        for (LONG i = 0; i + 2 < noPoints; i += 3) WriteTriangle(exporter, vertices, normals, i, i + 1, i + 2);
      }
      return S_OK;
    case KW_TRIANGLE_STRIP:
      if (exporter.wantsStripBatches) {
        exporter.TriangleStripBatch(noPoints, vertices, normals);
      } else {
        WriteStrip(exporter, noPoints, vertices, normals);
      }
      return S_OK;
    default: return S_OK;
  }
}

HRESULT CKwSaveVectorData3D::AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices,
                                              double* normals) {
  if (noPoints < 0) return E_INVALIDARG;
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  // Only strips are written from doubles, always as single triangles; other types are accepted
  // without output.
  if (primitiveType == KW_TRIANGLE_STRIP) WriteStrip(*exporter_, noPoints, vertices, normals);
  return S_OK;
}

HRESULT CKwSaveVectorData3D::StartBlock(BSTR blockName, BSTR, BOOL visible, BOOL transparent, LONG defaultColor) {
  // Only the low 16 bits of the two flags count. The second string is not passed on.
  exporter_->BeginPart(BstrView(blockName), (visible & 0xFFFF) != 0, (transparent & 0xFFFF) != 0,
                       static_cast<COLORREF>(defaultColor));
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendBlockAttribute(BSTR name, BSTR value) {
  return exporter_->AddAttribute(BstrView(name), BstrView(value));
}

HRESULT CKwSaveVectorData3D::EndBlock() { return exporter_->EndPart(); }

HRESULT CKwSaveVectorData3D::AppendBlockBIMType(LONG id) { return exporter_->SetBIMType(id); }

}  // namespace kw::websave
