// CXMLExport3D: the 3D XML web stream (kw3d): a header with bounds and the navigator, then parts
// of triangles with vertex normals and face colours. Once the file being written passes the split
// size after a part, the following parts go to numbered side files beside the output
// (model.2.kw3d, model.3.kw3d ...), each holding whole parts.
#pragma once

#include <map>

#include "Filters/Vector/KwSave_WebStream/Export.h"

namespace kw::websave {

class CXMLExport3D : public CExport {
 public:
  static constexpr std::uint64_t kSplitSize = 0x500000;

  explicit CXMLExport3D(std::uint64_t splitSize = kSplitSize) : splitSize_(splitSize) {}

  HRESULT Open(IStream* storage, LONG pageCount) override;
  HRESULT Close() override;
  HRESULT WriteHeader3D(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) override;
  HRESULT BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) override;
  HRESULT SetDrawColor(int red, int green, int blue) override;
  HRESULT Triangle(const std::array<Vector3, 3>& vertices, const std::array<Vector3, 3>& normals) override;
  HRESULT AddAttribute(std::u16string_view name, std::u16string_view value) override;
  HRESULT EndPart() override;

 private:
  void Write(std::string_view text);
  std::uint64_t CurrentSize() const;
  void SplitIfLarge();
  void CloseSideFile();

  std::uint64_t splitSize_;
  SideFile side_;
  int sideCounter_ = 1;
  HRESULT sideError_ = S_OK;
  bool partsOpen_ = false;  // in the main file
  std::int32_t partId_ = 0;
  std::map<std::string, std::string> attributes_;
};

}  // namespace kw::websave
