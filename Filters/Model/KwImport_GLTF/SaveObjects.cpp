/*
 * Collects the drawing calls of a 3D block one part at a time and turns each finished part into
 * GLB geometry and side file entries. Structure objects stand for the levels above the block and
 * create the 3D objects; all share one GlbSaveDocument, where the output gathers. Within a 3D
 * object the order of calls matters: StartBlock empties the pending part, the Append calls fill
 * it, and EndBlock hands it to the shared document. EndObject therefore has nothing left to do.
 */
#include "Filters/Model/KwImport_GLTF/SaveObjects.h"

#include <cmath>
#include <new>

#include "Filters/Model/KwImport_GLTF/FloatNarrowing.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace kw::gltf {
namespace {

constexpr double kPartRoughness = 0.6;
constexpr double kLineRoughness = 0.2;
// The save interface passes transparency as a mere flag, so every see-through part gets this one
// alpha.
constexpr double kTransparentAlpha = 0.3;

// BOOL arguments of the save interfaces: the low 16 bits, non-zero for true.
bool IsTrue(BOOL value) { return (value & 0xFFFF) != 0; }

// Masking to the low byte lets StartBlock pass a shifted packed colour without masking it first;
// 128 gives about 0.502.
double ColorComponent(LONG value) { return static_cast<double>(value & 0xFF) / 255.0; }

// A null BSTR has length 0 and gives an empty string. Taking the length from the BSTR keeps
// characters after an embedded null.
std::u16string TextOf(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// GLB positions carry their bounds, which only finite numbers have.
template <class Number>
HRESULT CheckPositions(const Number* vertices, LONG noPoints) {
  // With no points the loop does not run, so a null pointer is fine here once the callers have
  // checked the count.
  for (LONG i = 0; i < 3 * noPoints; ++i) {
    if (!std::isfinite(vertices[i])) {
      return ReportError("A position of the model is not a finite number", IID_IKwSaveVectorData3D, E_INVALIDARG);
    }
  }
  return S_OK;
}

// The local pointer drops its own reference on return, which leaves the caller with the one that
// QueryInterface added.
template <class Object, class... Args>
HRESULT CreateSaveObject(IUnknown** saveObject, Args&&... args) {
  ComPtr<Object> object = MakeComObject<Object>(std::forward<Args>(args)...);
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(saveObject));
}

}  // namespace

// ---- CKwSaveStructure ----

HRESULT CKwSaveStructure::PutAttribute(BSTR, VARIANT) { return S_OK; }

HRESULT CKwSaveStructure::CreateObject(KW_OBJECT_TYPE objectType, VARIANT, IKwDescriptorNative* descriptor,
                                       IUnknown** saveObject) {
  // The result is cleared before the type is looked at, so a rejected type leaves the caller with
  // null.
  if (saveObject == nullptr) return E_POINTER;
  *saveObject = nullptr;
  switch (objectType) {
    // Each child gets its own shared_ptr to the document, so the document lives until the last
    // save object is gone, in whatever order the engine releases them.
    case KW_DOCUMENT:
    case KW_CONTENTS:
    case KW_CONTAINER: return CreateSaveObject<CKwSaveStructure>(saveObject, document_);
    case KW_VECTOR_BLOCK_3D: return CreateSaveObject<CKwSaveVectorData3D>(saveObject, document_, descriptor);
    default: return E_INVALIDARG;
  }
}

HRESULT CKwSaveStructure::EndObject() { return S_OK; }

// ---- CKwSaveVectorData3D ----

template <class T>
void CKwSaveVectorData3D::Vertices::Add(const T* vertex) {
  // The index is taken before the positions grow: with six floats stored, the new vertex becomes
  // number 2. Vertices are not shared, so a four-vertex strip stores six.
  indices.push_back(static_cast<std::uint32_t>(positions.size() / 3));
  for (int c = 0; c < 3; ++c) positions.push_back(NarrowToFloat(vertex[c]));
}

// Swapping the last two vertices on even triangles keeps the winding the same along the strip:
// four vertices give (0, 2, 1) and (1, 2, 3), which run along their common edge in opposite
// directions. This is the reverse of the winding that AsList gives when reading.
template <class T>
void CKwSaveVectorData3D::AddTriangleStrip(const T* vertices, LONG count, Vertices& triangles) {
  for (LONG i = 0; i + 2 < count; ++i) {
    const LONG second = i % 2 != 0 ? i + 1 : i + 2;
    const LONG third = i % 2 != 0 ? i + 2 : i + 1;
    triangles.Add(vertices + 3 * i);
    triangles.Add(vertices + 3 * second);
    triangles.Add(vertices + 3 * third);
  }
}

HRESULT CKwSaveVectorData3D::PutAttribute(BSTR, VARIANT) { return S_OK; }
HRESULT CKwSaveVectorData3D::EndObject() { return S_OK; }

// A part has one material, made in EndBlock, so the last colour set before then applies to all its
// triangles, including those appended earlier.
HRESULT CKwSaveVectorData3D::AppendDrawColor1(LONG red, LONG green, LONG blue) {
  if (part_.bimType == kNoBimType) {
    part_.color[0] = ColorComponent(red);
    part_.color[1] = ColorComponent(green);
    part_.color[2] = ColorComponent(blue);
  }
  return S_OK;
}

// Success without recording anything keeps a caller that stops at the first failed HRESULT going;
// points and single lines given this way do not reach the GLB.
HRESULT CKwSaveVectorData3D::AppendLayer(LONG) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendPen(LONG) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendLineStipple(LONG, LONG) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendLineStyle(LONG) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendLineWidth(double) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendPoint(double, double, double) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendLine(double, double, double, double, double, double) { return S_OK; }

HRESULT CKwSaveVectorData3D::AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float*) {
  if (noPoints < 0) return E_INVALIDARG;
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  // Checked before anything is appended, so a rejected call leaves the part as it was. The check
  // comes ahead of the type, so a non-finite position fails even for a type that is not used.
  if (HRESULT hr = CheckPositions(vertices, noPoints); FAILED(hr)) return hr;
  try {
    switch (primitiveType) {
      case KW_LINES:
        for (LONG i = 0; i < noPoints; ++i) part_.lines.Add(vertices + 3 * i);
        break;
      case KW_TRIANGLES:
        // Seven points give the triangles starting at 0 and 3; the seventh point is dropped.
        for (LONG i = 0; i + 2 < noPoints; i += 3) {
          for (LONG v = i; v < i + 3; ++v) part_.triangles.Add(vertices + 3 * v);
        }
        break;
      case KW_TRIANGLE_STRIP: AddTriangleStrip(vertices, noPoints, part_.triangles); break;
      default: break;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double*) {
  if (noPoints < 0) return E_INVALIDARG;
  if (noPoints > 0 && vertices == nullptr) return E_POINTER;
  // Unlike in AppendPrimitiveF, unused types return here before their positions are checked.
  if (primitiveType != KW_TRIANGLE_STRIP) return S_OK;
  if (HRESULT hr = CheckPositions(vertices, noPoints); FAILED(hr)) return hr;
  try {
    AddTriangleStrip(vertices, noPoints, part_.triangles);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendBeginCurve() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendBeginSurface() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendBeginTrim() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendEndCurve() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendEndSurface() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendEndTrim() { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendNurbsCurve(LONG, float*, LONG, LONG, float*, LONG, BOOL) { return S_OK; }
HRESULT CKwSaveVectorData3D::AppendNurbsSurface(LONG, float*, LONG, float*, LONG, LONG, LONG, float*, LONG, LONG,
                                                BOOL) {
  return S_OK;
}

HRESULT CKwSaveVectorData3D::StartBlock(BSTR blockName, BSTR, BOOL, BOOL transparent, LONG defaultColor) {
  try {
    // EndBlock leaves the part in place, so this reset is what keeps one block's vertices, BIM
    // type and identifier out of the next.
    part_ = Part{};
    part_.color = {ColorComponent(defaultColor), ColorComponent(defaultColor >> 8), ColorComponent(defaultColor >> 16),
                   IsTrue(transparent) ? kTransparentAlpha : 1.0};
    // Entered first, so a later attribute named "BlockName" cannot replace the block's own name.
    part_.attributes.emplace(u"BlockName", TextOf(blockName));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendBlockAttribute(BSTR name, BSTR value) {
  try {
    std::u16string text = TextOf(value);
    std::u16string key = TextOf(name);
    // Must come before the next statement, which moves both strings away.
    if (EqualsIgnoringCase(key, u"GlobalID")) part_.globalId = Utf16ToUtf8(text);
    part_.attributes.try_emplace(std::move(key), std::move(text));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKwSaveVectorData3D::AppendBlockBIMType(LONG id) {
  part_.bimType = id;
  return S_OK;
}

int CKwSaveVectorData3D::LineMaterial() {
  // Made at the first part that needs it and then reused, so a block without lines adds no line
  // material.
  if (lineMaterial_ < 0) lineMaterial_ = document_->glb.AddMaterial({0.0, 0.0, 0.0, 1.0}, kLineRoughness);
  return lineMaterial_;
}

HRESULT CKwSaveVectorData3D::EndBlock() {
  if (part_.triangles.positions.empty()) return S_OK;
  try {
    GlbBuilder& glb = document_->glb;
    const int triangleIndices = glb.AddIndices(part_.triangles.indices);
    const int trianglePositions = glb.AddPositions(part_.triangles.positions);
    // A negative index means that the builder could not take the data.
    if (triangleIndices < 0 || trianglePositions < 0)
      return Error("The model is too large for a GLB file", IID_IKwSaveVectorData3D);
    std::vector<tinygltf::Primitive> primitives;
    primitives.push_back(GlbBuilder::MakePrimitive(
        TINYGLTF_MODE_TRIANGLES, glb.AddMaterial(part_.color, kPartRoughness), triangleIndices, trianglePositions));
    if (!part_.lines.positions.empty()) {
      const int lineIndices = glb.AddIndices(part_.lines.indices);
      const int linePositions = glb.AddPositions(part_.lines.positions);
      if (lineIndices < 0 || linePositions < 0)
        return Error("The model is too large for a GLB file", IID_IKwSaveVectorData3D);
      primitives.push_back(GlbBuilder::MakePrimitive(TINYGLTF_MODE_LINE, LineMaterial(), lineIndices, linePositions));
    }
    glb.AddMeshNode(primitives, part_.globalId);

    // The side entries follow the geometry, so a part that fails above as too large gets none.
    document_->attributes.AddEntry(BlockAttributeEntry(
        part_.bimType == kNoBimType ? std::nullopt : std::optional<std::int32_t>(part_.bimType), part_.attributes));
    if (!part_.globalId.empty()) document_->ids.AddEntry(IdEntry(part_.globalId));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace kw::gltf
