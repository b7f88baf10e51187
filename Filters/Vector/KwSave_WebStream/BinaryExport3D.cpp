/*
 * Writes a 3D model as a sequence of parts, each made of line and triangle records in single
 * precision. The calls have to run Open, WriteHeader3D, then BeginPart, geometry and EndPart for
 * each part, then Close. Strips are unrolled into separate triangles, so the stream has one
 * triangle layout, and normals are dropped. Attributes and the BIM type are held until EndPart,
 * while colours are written only when they change within a part.
 */
#include "Filters/Vector/KwSave_WebStream/BinaryExport3D.h"

#include "Common/Paths.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Platform/System/AtomicFile.h"

namespace kw::websave {

namespace {

constexpr std::int32_t kPartStart = 0x1000;
constexpr std::int32_t kColor = 74;
constexpr std::int32_t kLine = 33;
constexpr std::int32_t kTriangles = 9;
constexpr std::int32_t kBimType = 75;
constexpr std::int32_t kPartEnd = 0x3000;
constexpr std::int32_t kEndOfStream = 0x8000;

std::string Record(std::int32_t code) {
  std::string record;
  AppendI32(record, code);
  return record;
}

// Reads three consecutive floats, so the caller must make sure that a whole vertex lies at the
// pointer.
void AppendVertex(std::string& record, const float* vertex) {
  for (int i = 0; i < 3; ++i) AppendF32(record, vertex[i]);
}

}  // namespace

std::string NavigatorFile(NavigatorSource* source, bool tree) {
  return "<?xml version=\"1.0\" standalone=\"no\"?>\r\n<navigator>\r\n" + NavigatorEntries(source, tree) +
         "</navigator>\r\n";
}

HRESULT CBinaryExport3D::Open(IStream* storage, LONG pages) {
  if (const HRESULT hr = CExport::Open(storage, pages); FAILED(hr)) return hr;
  if (FAILED(OpenOutput("k3b"))) return E_FAIL;
  // The count of 16 includes the terminating zero after the 15 characters; with the two integers
  // the head is 24 bytes long.
  std::string head("KWWEB.STREAM.3D", 16);
  AppendI32(head, 1);
  AppendI32(head, 0);
  output_.Write(head);
  return S_OK;
}

// No part is ended here, so the caller must have called EndPart for the last one.
HRESULT CBinaryExport3D::Close() {
  if (!output_.IsOpen()) return E_FAIL;
  output_.Write(Record(kEndOfStream));
  return CloseOutput();
}

HRESULT CBinaryExport3D::WriteHeader3D(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) {
  std::string header;
  for (double value : {minX, minY, minZ, maxX, maxY, maxZ, scale}) AppendF32(header, static_cast<float>(value));
  output_.Write(header);
  // The path derives from outputName_, so Open must have run. The parts are joined without a
  // separator, which relies on the directory keeping its trailing one. The file name is fixed, so
  // exports into one directory share it.
  const std::string path = DirectoryOfPathA(outputName_) + "navigator.xml";
  const Result<void> written = WriteFileAtomically(path, NavigatorFile(navigator.get(), navigatorTree));
  // The stream header has already been written by now; E_FAIL here concerns the navigator file
  // alone.
  return written ? S_OK : E_FAIL;
}

HRESULT CBinaryExport3D::BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) {
  std::string record = Record(kPartStart);
  AppendI32(record, partIndex_++);
  AppendI32(record, 0);
  AppendI32(record, visible ? 1 : 0);
  AppendI32(record, transparent ? 1 : 0);
  // COLORREF keeps red in its low byte, while the stream wants it in bits 16 to 23: 0x0000FF
  // becomes 0xFF0000.
  AppendI32(record, (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color));
  AppendUtf16(record, name);
  output_.Write(record);
  attributes_.clear();
  // Clears the previous part's type, so a caller has to set bimType after this call and before
  // EndPart.
  bimType = -1;
  // No packed colour is negative, so the first SetDrawColor in a part writes a record even if it
  // repeats the part's own colour.
  lastColor_ = -1;
  return S_OK;
}

HRESULT CBinaryExport3D::SetDrawColor(int red, int green, int blue) {
  const std::int32_t color = ((red & 0xFF) << 16) | ((green & 0xFF) << 8) | (blue & 0xFF);
  if (color == lastColor_) return S_OK;
  lastColor_ = color;
  std::string record = Record(kColor);
  AppendI32(record, color);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport3D::Line3D(double x1, double y1, double z1, double x2, double y2, double z2) {
  std::string record = Record(kLine);
  for (double value : {x1, y1, z1, x2, y2, z2}) AppendF32(record, static_cast<float>(value));
  output_.Write(record);
  return S_OK;
}

// Uses the batch layout with a count of 1, giving a record of 8 + 36 = 44 bytes.
HRESULT CBinaryExport3D::Triangle(const std::array<Vector3, 3>& vertices, const std::array<Vector3, 3>&) {
  if (!output_.IsOpen()) return E_FAIL;
  std::string record = Record(kTriangles);
  AppendI32(record, 1);
  for (const Vector3& v : vertices) {
    AppendF32(record, static_cast<float>(v.x));
    AppendF32(record, static_cast<float>(v.y));
    AppendF32(record, static_cast<float>(v.z));
  }
  output_.Write(record);
  return S_OK;
}

// Appends only to the caller's record, so a failure leaves the output untouched. A triangle takes
// 36 bytes: three vertices of three 4-byte floats. The count must not be negative, because it is
// cast to size_t for the reservation.
HRESULT CBinaryExport3D::StartTriangles(LONG vertexCount, const float* vertices, LONG triangles, std::string& record) {
  if (!output_.IsOpen()) return E_FAIL;
  if (vertexCount < 0 || (vertexCount > 0 && vertices == nullptr)) return E_INVALIDARG;
  try {
    record.reserve(8 + static_cast<std::size_t>(triangles) * 36);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  AppendI32(record, kTriangles);
  AppendI32(record, triangles);
  return S_OK;
}

HRESULT CBinaryExport3D::TriangleBatch(LONG vertexCount, const float* vertices, const float*) {
  // The division drops an incomplete last triangle: seven vertices give two triangles, and the
  // seventh vertex is not written.
  const LONG triangles = vertexCount / 3;
  std::string record;
  if (const HRESULT hr = StartTriangles(vertexCount, vertices, triangles, record); FAILED(hr)) return hr;
  for (LONG i = 0; i < triangles * 3; ++i) AppendVertex(record, vertices + 3 * i);
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport3D::TriangleStripBatch(LONG vertexCount, const float* vertices, const float*) {
  // A closed output or a negative count is deliberately not caught here; it goes on to
  // StartTriangles, which returns the error.
  if (output_.IsOpen() && vertexCount >= 0 && vertexCount < 3) return S_OK;  // no triangle
  const LONG triangles = vertexCount - 2;
  std::string record;
  if (const HRESULT hr = StartTriangles(vertexCount, vertices, triangles, record); FAILED(hr)) return hr;
  for (LONG i = 0; i < triangles; ++i) {
    // Swapping the last two vertices on every other triangle keeps one winding along the strip.
    // Four vertices give (0, 2, 1) and (1, 2, 3), which run through their shared edge in opposite
    // directions.
    const bool even = i % 2 == 0;
    AppendVertex(record, vertices + 3 * i);
    AppendVertex(record, vertices + 3 * (even ? i + 2 : i + 1));
    AppendVertex(record, vertices + 3 * (even ? i + 1 : i + 2));
  }
  output_.Write(record);
  return S_OK;
}

HRESULT CBinaryExport3D::AddAttribute(std::u16string_view name, std::u16string_view value) {
  attributes_.emplace(std::u16string(name), std::u16string(value));
  return S_OK;
}

HRESULT CBinaryExport3D::EndPart() {
  std::string records;
  AppendAttributeRecords(records, attributes_);
  attributes_.clear();
  // -1 means that no type was set, and the record is left out. Attributes, type and end mark go
  // out in one write, in that order.
  if (bimType != -1) {
    AppendI32(records, kBimType);
    AppendI32(records, bimType);
  }
  AppendI32(records, kPartEnd);
  output_.Write(records);
  return S_OK;
}

}  // namespace kw::websave
