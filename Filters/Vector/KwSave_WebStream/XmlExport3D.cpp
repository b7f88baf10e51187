/*
 * Writes a 3D model as XML parts, spread over one main file and, for large models, a chain of side
 * files. Part content goes through Write, which picks the side file while one is open and the main
 * file otherwise; headers go straight to the main file. EndPart is the one place where a file may
 * be changed, so a part is never cut in two. Close ends both files and reports a side file's
 * failure ahead of the main file's result.
 */
#include "Filters/Vector/KwSave_WebStream/XmlExport3D.h"

#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Filters/Vector/KwSave_WebStream/XmlExport.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

namespace {

constexpr char kOpening[] = "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<kw3d version=\"1.0\">\r\n";
constexpr char kClosing[] = "</parts>\r\n</kw3d>\r\n";

std::string Fixed4(double value) { return FormatFixed(value, 4); }

}  // namespace

HRESULT CXMLExport3D::Open(IStream* storage, LONG pages) {
  if (const HRESULT hr = CExport::Open(storage, pages); FAILED(hr)) return hr;
  if (FAILED(OpenOutput("k3d"))) return E_FAIL;
  output_.Write(kOpening);
  return S_OK;
}

void CXMLExport3D::Write(std::string_view text) {
  if (side_.IsOpen()) {
    side_.Write(text);
  } else {
    // Parts that arrive without a header still need their enclosing list, so the first such write
    // opens it. A side file has its list opened by SplitIfLarge instead.
    if (!partsOpen_) {
      output_.Write("<parts>\r\n");
      partsOpen_ = true;
    }
    output_.Write(text);
  }
}

std::uint64_t CXMLExport3D::CurrentSize() const { return side_.IsOpen() ? side_.Position() : output_.Position(); }

HRESULT CXMLExport3D::WriteHeader3D(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) {
  std::string text = partsOpen_ ? "</parts>\r\n" : "";
  text += "<header>\r\n<name>" + XmlText(pageName) + "</name>\r\n";
  text += "<mediabox x1=\"" + Fixed4(minX) + "\" y1=\"" + Fixed4(minY) + "\" z1=\"" + Fixed4(minZ) + "\" x2=\"" +
          Fixed4(maxX) + "\" y2=\"" + Fixed4(maxY) + "\" z2=\"" + Fixed4(maxZ) + "\"/>\r\n";
  text +=
      "<navigator>\r\n" + NavigatorEntries(navigator.get(), navigatorTree) + "</navigator>\r\n</header>\r\n<parts>\r\n";
  output_.Write(text);
  partsOpen_ = true;
  return S_OK;
}

HRESULT CXMLExport3D::BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) {
  // Part ids keep counting across side files, so they stay distinct over the whole set.
  Write("<part name=\"" + XmlText(name) + "\" visible='" + (visible ? "1" : "0") + "' transparent='" +
        (transparent ? "1" : "0") + "' defaultcolor=\"" +
        ColorText(GetRValue(color), GetGValue(color), GetBValue(color)) + "\" id='" + std::to_string(partId_++) +
        "'>\r\n");
  attributes_.clear();
  return S_OK;
}

HRESULT CXMLExport3D::SetDrawColor(int red, int green, int blue) {
  Write("<face-attr color=\"" + ColorText(red, green, blue) + "\" />\r\n");
  return S_OK;
}

HRESULT CXMLExport3D::Triangle(const std::array<Vector3, 3>& vertices, const std::array<Vector3, 3>& normals) {
  std::string line = "<t";
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    const Vector3& v = vertices[i];
    const Vector3& d = normals[i];
    line += " x" + n + "='" + FormatFixed(v.x, 3) + "' y" + n + "='" + FormatFixed(v.y, 3) + "' z" + n + "='" +
            FormatFixed(v.z, 3) + "' nx" + n + "='" + FormatFixed(d.x, 3) + "' ny" + n + "='" + FormatFixed(d.y, 3) +
            "' nz" + n + "='" + FormatFixed(d.z, 3) + "'";
  }
  line += "/>\r\n";
  // Removing ".000" shortens whole numbers only: 2 is written as '2', 1.5 stays '1.500'.
  Write(EraseAll(line, ".000"));
  return S_OK;
}

HRESULT CXMLExport3D::AddAttribute(std::u16string_view name, std::u16string_view value) {
  attributes_.emplace(Utf16ToUtf8(name), Utf16ToUtf8(value));
  return S_OK;
}

HRESULT CXMLExport3D::EndPart() {
  // The attributes collected since BeginPart are written last, just before the end tag, because
  // they may arrive in between triangles.
  Write(XmlAttributeList(attributes_) + "</part>\r\n");
  attributes_.clear();
  SplitIfLarge();
  return S_OK;
}

void CXMLExport3D::CloseSideFile() {
  if (!side_.IsOpen()) return;
  side_.Write(kClosing);
  // Only the first failure is kept, so a later commit that also fails does not hide the original
  // cause from Close.
  if (const HRESULT hr = side_.Commit(); FAILED(hr) && SUCCEEDED(sideError_)) sideError_ = hr;
}

// A file of exactly the split size is still continued; one byte more ends it. The counter starts
// at 1 and the name uses the next number, so the first side file is number 2. It advances only
// after the file was created, so after a failure the same number is tried again once a later part
// ends and the size is still over the limit.
void CXMLExport3D::SplitIfLarge() {
  if (CurrentSize() <= splitSize_) return;
  CloseSideFile();
  std::string replacement = ".";
  replacement.append(std::to_string(sideCounter_ + 1)).append(".kw3d");
  const std::string path = SideFilePath(outputName_, ".kw3d", replacement);
  if (FAILED(side_.Create(path))) return;  // the following parts stay in the main file
  side_.Write(kOpening);
  side_.Write("<parts>\r\n");
  ++sideCounter_;
}

HRESULT CXMLExport3D::Close() {
  if (!output_.IsOpen()) return E_FAIL;
  // The main file's part list stays open while side files are being written and is ended only
  // here; without one, just the root tag is closed.
  output_.Write(partsOpen_ ? kClosing : "</kw3d>\r\n");
  partsOpen_ = false;
  CloseSideFile();
  const HRESULT hr = CloseOutput();
  return FAILED(sideError_) ? sideError_ : hr;
}

}  // namespace kw::websave
