// CBinaryExport3D: the 3D binary web stream (kw3b). After the magic "KWWEB.STREAM.3D", 1 and 0:
// the bounds and scale, then parts of coloured triangles and lines with their attributes and BIM
// type, and the end mark 0x8000. Beside the stream it writes "navigator.xml", the part tree.
#pragma once

#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Filters/Vector/KwSave_WebStream/Export.h"

namespace kw::websave {

class CBinaryExport3D : public CExport {
 public:
  CBinaryExport3D() {
    wantsTriangleBatches = true;
    wantsStripBatches = true;
  }

  HRESULT Open(IStream* storage, LONG pageCount) override;
  HRESULT Close() override;
  HRESULT WriteHeader3D(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) override;
  HRESULT BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) override;
  HRESULT SetDrawColor(int red, int green, int blue) override;
  HRESULT Line3D(double x1, double y1, double z1, double x2, double y2, double z2) override;
  HRESULT Triangle(const std::array<Vector3, 3>& vertices, const std::array<Vector3, 3>& normals) override;
  HRESULT TriangleBatch(LONG vertexCount, const float* vertices, const float* normals) override;
  HRESULT TriangleStripBatch(LONG vertexCount, const float* vertices, const float* normals) override;
  HRESULT AddAttribute(std::u16string_view name, std::u16string_view value) override;
  HRESULT EndPart() override;

 private:
  // Checks a batch and starts its record: code 9 and the triangle count.
  HRESULT StartTriangles(LONG vertexCount, const float* vertices, LONG triangles, std::string& record);

  std::int32_t partIndex_ = 0;
  std::int32_t lastColor_ = -1;
  AttributeList attributes_;
};

// The text of "navigator.xml".
std::string NavigatorFile(NavigatorSource* source, bool tree);

}  // namespace kw::websave
