// CKwSaveVectorData3D: the save object of a 3D vector block. It turns the engine's parts and
// primitives into the exporter's parts, triangles (with vertex or face normals) and 3D lines.
#pragma once

#include <memory>

#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Interfaces/KwSaveInterfaces.h"
#include "Platform/Com/ComObject.h"

namespace kw::websave {

class CKwSaveVectorData3D final : public ComObject<CKwSaveVectorData3D, IKwSaveVectorData3D> {
 public:
  explicit CKwSaveVectorData3D(std::shared_ptr<CExport> exporter) : exporter_(std::move(exporter)) {}

  HRESULT PutAttribute(BSTR, VARIANT) override { return S_OK; }
  HRESULT EndObject() override { return S_OK; }
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendLayer(LONG) override { return S_OK; }
  HRESULT AppendPen(LONG) override { return S_OK; }
  HRESULT AppendLineStipple(LONG, LONG) override { return S_OK; }
  HRESULT AppendLineStyle(LONG) override { return S_OK; }
  HRESULT AppendLineWidth(double) override { return S_OK; }
  HRESULT AppendPoint(double, double, double) override { return S_OK; }
  HRESULT AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) override;
  HRESULT AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float* normals) override;
  HRESULT AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double* normals) override;
  HRESULT AppendBeginCurve() override { return S_OK; }
  HRESULT AppendBeginSurface() override { return S_OK; }
  HRESULT AppendBeginTrim() override { return S_OK; }
  HRESULT AppendEndCurve() override { return S_OK; }
  HRESULT AppendEndSurface() override { return S_OK; }
  HRESULT AppendEndTrim() override { return S_OK; }
  HRESULT AppendNurbsCurve(LONG, float*, LONG, LONG, float*, LONG, BOOL) override { return S_OK; }
  HRESULT AppendNurbsSurface(LONG, float*, LONG, float*, LONG, LONG, LONG, float*, LONG, LONG, BOOL) override {
    return S_OK;
  }
  HRESULT StartBlock(BSTR blockName, BSTR blockSource, BOOL visible, BOOL transparent, LONG defaultColor) override;
  HRESULT AppendBlockAttribute(BSTR name, BSTR value) override;
  HRESULT EndBlock() override;
  HRESULT AppendBlockBIMType(LONG id) override;

 private:
  std::shared_ptr<CExport> exporter_;
};

// The unit normal (c - b) x (a - b) of a triangle; zero for a degenerate one.
Vector3 FaceNormal(const Vector3& a, const Vector3& b, const Vector3& c);

}  // namespace kw::websave
