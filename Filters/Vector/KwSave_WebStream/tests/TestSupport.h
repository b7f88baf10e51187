// What the web stream tests share: expectations built byte by byte from the stream layouts, a
// reader that follows them, output streams (one that fails like a full disk), DIB and PNG helpers,
// an exporter that records the calls it receives, and stand-ins for the engine's descriptor and
// layer table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces/testing/FakeAttributes.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/FakeLayers.h"
#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Stream.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/Base64.h"

namespace kw::websave::testing {

// Little-endian fields, appended in order.
class Bytes {
 public:
  Bytes& I32(std::int32_t value);
  Bytes& F32(float value);
  Bytes& F64(double value);
  // A number of a 2D page: single or double.
  Bytes& Number(double value, bool doublePrecision) {
    return doublePrecision ? F64(value) : F32(static_cast<float>(value));
  }
  Bytes& Text16(std::u16string_view text);  // int32 count, then the code units
  Bytes& Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// Reads the fields Bytes writes; reading past the end fails the test and gives zeros.
class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int32_t I32();
  float F32();
  double F64();
  std::u16string Text16();
  std::string Raw(std::size_t size);
  std::size_t Left() const { return bytes_.size() - at_; }

 private:
  bool Take(void* out, std::size_t size);
  std::string bytes_;
  std::size_t at_ = 0;
};

// A fresh folder for each test, removed afterwards.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(std::string_view name) const { return folder_ + "/" + std::string(name); }
  std::string folder_;
};

std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder);

// The bytes of base64 text; characters outside the alphabet (line feeds, padding) are passed over.
inline std::string DecodeBase64(std::string_view text) { return DecodeBase64Lenient(text); }

// A file stream named `path`, created empty.
ComPtr<IStream> OutputStream(const std::string& path);
// A stream named `path` whose writes fail as on a full disk.
ComPtr<IStream> FullDiskStream(const std::string& path);
// A memory stream: no name.
ComPtr<IStream> NamelessStream();

// A packed bottom-up DIB; pixel(x, y) gives the value of picture pixel (x, y), y from the top
// (palette index, 16-bit value, 0x00RRGGBB or 0xAARRGGBB).
PackedDib MakeDib(LONG width, LONG height, WORD bits, std::vector<RGBQUAD> palette,
                  const std::function<std::uint32_t(LONG, LONG)>& pixel);
// Picture pixel (x, y) of a packed DIB, as MakeDib takes it.
std::uint32_t DibPixel(const PackedDib& dib, LONG x, LONG y);

struct PngInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int paletteEntries = 0;
  std::vector<std::uint8_t> rgba;                               // decoded, 4 bytes a pixel, top row first
  std::uint32_t Pixel(std::uint32_t x, std::uint32_t y) const;  // 0xRRGGBBAA
};
// The header fields and the decoded pixels of a PNG; fails the test when it does not decode.
PngInfo ReadPng(std::string_view png);

// An exporter that records the calls it receives, one text per call.
class RecordingExport : public CExport {
 public:
  HRESULT Open(IStream*, LONG pages) override;
  HRESULT WriteHeader(double x1, double y1, double x2, double y2) override;
  HRESULT WriteHeader3D(double, double, double, double, double, double) override;
  HRESULT SetDrawColor(int r, int g, int b) override;
  HRESULT SetFillColor(int r, int g, int b) override;
  HRESULT SetLineWidth(double width) override;
  HRESULT SetLineWeight(LONG weight) override;
  HRESULT SetLayer(LONG layer) override;
  HRESULT SetDrawMode(LONG mode) override;
  HRESULT SetLineStyle(LONG style) override;
  HRESULT SetPen(LONG pen) override;
  HRESULT Line(double x1, double y1, double x2, double y2) override;
  HRESULT Polyline(std::span<const PointD> points) override;
  HRESULT Polygon(std::span<const PointD> points) override;
  HRESULT Circle(double cx, double cy, double radius, bool filled) override;
  HRESULT Rectangle(double x1, double y1, double x2, double y2, bool filled) override;
  HRESULT Arc(double cx, double cy, double radius, double start, double span) override;
  HRESULT PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts) override;
  HRESULT PolyPolyline(std::span<const PointD> points, std::span<const LONG> counts) override;
  HRESULT Image(double x1, double y1, double x2, double y2, std::span<const BYTE> dib) override;
  HRESULT BeginBlock(std::u16string_view name, LONG flags) override;
  HRESULT EndBlock() override;
  HRESULT SetTransparency(LONG alpha) override;
  HRESULT SetEntity(LONG type, LONG low, LONG high) override;
  HRESULT BeginPart(std::u16string_view name, bool visible, bool transparent, COLORREF color) override;
  HRESULT Triangle(const std::array<Vector3, 3>& vertices, const std::array<Vector3, 3>& normals) override;
  HRESULT EndPart() override;
  HRESULT AddAttribute(std::u16string_view name, std::u16string_view value) override;
  HRESULT TriangleBatch(LONG count, const float*, const float*) override;
  HRESULT TriangleStripBatch(LONG count, const float*, const float*) override;
  HRESULT SetBIMType(LONG id) override;
  HRESULT TextElement(double x1, double y1, double x2, double y2, double rotation, std::u16string_view text) override;
  HRESULT LogFont(const LOGFONTW& font) override;
  HRESULT Text(double x, double y, std::u16string_view text) override;
  HRESULT Line3D(double, double, double, double, double, double) override;

  using CExport::FlattenArc;

  std::vector<std::string> calls;
  std::vector<PointD> lastPoints;  // of the last Polyline or Polygon
  PackedDib lastImage;             // of the last Image

 private:
  HRESULT Record(std::string call);
};

// Numbers as the call texts show them (printf %g).
std::string Num(double value);

// The engine's save descriptor: save options as attributes, and a 2D affine transform
// x' = a x + c y + e, y' = b x + d y + f (rounded for integer points).
class FakeDescriptor final : public ComObject<FakeDescriptor, IKwDescriptorNative, IKwDescriptor> {
 public:
  void Set(const std::string& name, const Variant& value) { attributes_.Put(Bstr(name), value, 0); }
  void SetTransform(double a, double b, double c, double d, double e, double f, bool rotated) {
    m_[0] = a, m_[1] = b, m_[2] = c, m_[3] = d, m_[4] = e, m_[5] = f;
    rotated_ = rotated;
  }

  HRESULT get_Attributes(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_AttributeCount(LONG* count) override { return attributes_.Count(count); }
  HRESULT get_ProtectAttributes(BOOL*) override { return E_NOTIMPL; }
  HRESULT put_ProtectAttributes(BOOL) override { return E_NOTIMPL; }
  HRESULT GetAttribute(BSTR name, VARIANT* type, VARIANT* value) override { return attributes_.Get(name, type, value); }
  HRESULT PutAttribute(BSTR name, VARIANT value, LONG type) override { return attributes_.Put(name, value, type); }
  HRESULT RemoveAttribute(BSTR name) override { return attributes_.Remove(name); }
  HRESULT RemoveAllAttributes() override { return E_NOTIMPL; }
  HRESULT IsRotated(BOOL* rotated) override;
  HRESULT TransformPoint2D(KW_MATRIX_TYPE type, LONG* x, LONG* y) override;
  // The rest of the descriptor is not used by the save filter.
  HRESULT Init(IDispatch*, LONG) override { return E_NOTIMPL; }
  HRESULT Merge(IDispatch*) override { return E_NOTIMPL; }
  HRESULT Pop(LONG) override { return E_NOTIMPL; }
  HRESULT Push(LONG) override { return E_NOTIMPL; }
  HRESULT Reset(LONG) override { return E_NOTIMPL; }
  HRESULT LoadIdentity() override { return E_NOTIMPL; }
  HRESULT IsIdentity(BOOL*) override { return E_NOTIMPL; }
  HRESULT GetScaling(double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetTranslation(double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT GetMatrix(KW_MATRIX_TYPE, double*) override { return E_NOTIMPL; }
  HRESULT SetMatrix(KW_MATRIX_TYPE, double*) override { return E_NOTIMPL; }
  HRESULT MultMatrix(KW_MATRIX_OPERATION, double*) override { return E_NOTIMPL; }
  HRESULT Rotate(KW_MATRIX_OPERATION, double, double, double, double) override { return E_NOTIMPL; }
  HRESULT Scale(KW_MATRIX_OPERATION, double, double, double) override { return E_NOTIMPL; }
  HRESULT Translate(KW_MATRIX_OPERATION, double, double, double) override { return E_NOTIMPL; }
  HRESULT TransformPoints2D(KW_MATRIX_TYPE, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT TransformPoint3D(KW_MATRIX_TYPE, double*, double*, double*) override { return E_NOTIMPL; }
  HRESULT TransformPoints3D(KW_MATRIX_TYPE, LONG, double*) override { return E_NOTIMPL; }
  HRESULT TransformRect(KW_MATRIX_TYPE, tagRECT*) override { return E_NOTIMPL; }
  HRESULT TransformRectD(KW_MATRIX_TYPE, RECTD*) override { return E_NOTIMPL; }
  HRESULT TransformCube(KW_MATRIX_TYPE, CUBE*) override { return E_NOTIMPL; }
  HRESULT GetTransformedLength(KW_MATRIX_TYPE, double, double, double, double*) override { return E_NOTIMPL; }
  HRESULT GetClipRect(KW_RECT_TYPE, tagRECT*) override { return E_NOTIMPL; }
  HRESULT SetClipRect(KW_RECT_TYPE, tagRECT*) override { return E_NOTIMPL; }
  HRESULT GetClipRectD(KW_RECT_TYPE, RECTD*) override { return E_NOTIMPL; }
  HRESULT SetClipRectD(KW_RECT_TYPE, RECTD*) override { return E_NOTIMPL; }
  HRESULT GetClipCube(KW_CUBE_TYPE, CUBE*) override { return E_NOTIMPL; }
  HRESULT SetClipCube(KW_CUBE_TYPE, CUBE*) override { return E_NOTIMPL; }
  HRESULT ReconcileClipRects(IDispatch*) override { return E_NOTIMPL; }
  HRESULT ReconcileClipCubes(IDispatch*) override { return E_NOTIMPL; }
  HRESULT IsProjected(BOOL*) override { return E_NOTIMPL; }
  HRESULT Project(KW_MATRIX_OPERATION, double, double, double) override { return E_NOTIMPL; }
  HRESULT TransformPoints3F(KW_MATRIX_TYPE, LONG, float*) override { return E_NOTIMPL; }
  HRESULT TransformPoint2D_D(KW_MATRIX_TYPE, double*, double*) override { return E_NOTIMPL; }
  HRESULT TransformPoints2D_D(KW_MATRIX_TYPE, LONG, double*) override { return E_NOTIMPL; }
  HRESULT TransformPoints3FByGivenMarix(KW_MATRIX_TYPE, LONG, float*, double*) override { return E_NOTIMPL; }

 private:
  kw::testing::AttributeList attributes_;
  double m_[6] = {1, 0, 0, 1, 0, 0};
  bool rotated_ = false;
};

using kw::testing::FakeLayers;

}  // namespace kw::websave::testing
