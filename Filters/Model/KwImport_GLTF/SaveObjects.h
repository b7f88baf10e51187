// The save objects of a GLB save: the structure object that the engine asks for the document,
// contents and page objects, and the 3D save object that turns the parts of a 3D block into
// meshes of the GLB and entries of its side files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Filters/Model/KwImport_GLTF/GlbBuilder.h"
#include "Filters/Model/KwImport_GLTF/SideFiles.h"
#include "Interfaces/KwSaveInterfaces.h"
#include "Platform/Com/ComObject.h"

namespace kw::gltf {

// What every save object of one save works on.
struct GlbSaveDocument {
  GlbSaveDocument(std::string attributePath, std::string idPath)
      : attributes(std::move(attributePath), "BlockAttributes"), ids(std::move(idPath), "ID") {}

  GlbBuilder glb;
  SideFile attributes;
  SideFile ids;
};

// Document, contents and page objects: they keep no attributes and create their children.
class CKwSaveStructure final : public ComObject<CKwSaveStructure, IKwSaveStructure> {
 public:
  explicit CKwSaveStructure(std::shared_ptr<GlbSaveDocument> document) : document_(std::move(document)) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  // KW_DOCUMENT, KW_CONTENTS and KW_CONTAINER give a structure object, KW_VECTOR_BLOCK_3D a 3D
  // save object; any other type E_INVALIDARG.
  HRESULT CreateObject(KW_OBJECT_TYPE objectType, VARIANT objectIndex, IKwDescriptorNative* descriptor,
                       IUnknown** saveObject) override;
  HRESULT EndObject() override;

 private:
  std::shared_ptr<GlbSaveDocument> document_;
};

// A 3D block. Each part (StartBlock to EndBlock) that holds triangles becomes a mesh with its
// own material and node; its lines, if any, a second primitive with a shared black material.
class CKwSaveVectorData3D final : public ComObject<CKwSaveVectorData3D, IKwSaveVectorData3D> {
 public:
  CKwSaveVectorData3D(std::shared_ptr<GlbSaveDocument> document, IKwDescriptorNative* descriptor)
      : document_(std::move(document)), descriptor_(descriptor) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  HRESULT EndObject() override;
  // While no BIM type is set in the part: the part's colour becomes the low bytes of red, green
  // and blue; its alpha stays.
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendLineStipple(LONG factor, LONG pattern) override;
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(double lineWidth) override;
  HRESULT AppendPoint(double x, double y, double z) override;
  HRESULT AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) override;
  // KW_LINES adds every vertex to the part's lines, KW_TRIANGLES every whole triangle to its
  // triangles, KW_TRIANGLE_STRIP one triangle per vertex from the third on: (i, i + 1, i + 2)
  // for odd i, (i, i + 2, i + 1) for even i. Other types and the normals are not used.
  HRESULT AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float* normals) override;
  // Only KW_TRIANGLE_STRIP, as above.
  HRESULT AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double* normals) override;
  HRESULT AppendBeginCurve() override;
  HRESULT AppendBeginSurface() override;
  HRESULT AppendBeginTrim() override;
  HRESULT AppendEndCurve() override;
  HRESULT AppendEndSurface() override;
  HRESULT AppendEndTrim() override;
  HRESULT AppendNurbsCurve(LONG noKnots, float* knots, LONG stride, LONG noControlPoints, float* controlPoints,
                           LONG order, BOOL rational) override;
  HRESULT AppendNurbsSurface(LONG noKnotsU, float* knotsU, LONG noKnotsV, float* knotsV, LONG strideU, LONG strideV,
                             LONG noControlPoints, float* controlPoints, LONG orderU, LONG orderV,
                             BOOL rational) override;
  // Starts a part: its colour is the default colour's low three bytes (red first), its alpha 0.3
  // when transparent, else 1; the name becomes the attribute "BlockName".
  HRESULT StartBlock(BSTR blockName, BSTR blockSource, BOOL visible, BOOL transparent, LONG defaultColor) override;
  // A name already present keeps its first value. "GlobalID" (in any case) also gives the part
  // its global identifier: the name of its mesh and its entry in the id file.
  HRESULT AppendBlockAttribute(BSTR name, BSTR value) override;
  // Writes the part: nothing at all without triangles.
  HRESULT EndBlock() override;
  HRESULT AppendBlockBIMType(LONG id) override;

 private:
  static constexpr std::int32_t kNoBimType = -1;

  struct Vertices {
    std::vector<float> positions;        // x, y, z per vertex
    std::vector<std::uint32_t> indices;  // 0, 1, 2 ... in the order the vertices came

    template <class T>
    void Add(const T* vertex);
  };

  struct Part {
    Vertices triangles;
    Vertices lines;
    std::array<double, 4> color{0.0, 0.0, 0.0, 1.0};
    std::int32_t bimType = kNoBimType;
    BlockAttributes attributes;
    std::string globalId;  // UTF-8, empty for none
  };

  template <class T>
  static void AddTriangleStrip(const T* vertices, LONG count, Vertices& triangles);
  int LineMaterial();

  std::shared_ptr<GlbSaveDocument> document_;
  ComPtr<IKwDescriptorNative> descriptor_;  // held, not used
  Part part_;
  int lineMaterial_ = -1;
};

}  // namespace kw::gltf
