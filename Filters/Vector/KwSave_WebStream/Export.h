// CExport: the one interface through which the save objects hand every drawing call of an output
// document to its writer (2D binary, 2D XML, 3D binary or 3D XML). It holds what the writers
// share (output stream, page transform, layer table, options), gives every operation a default
// that writes nothing, and flattens arcs and circles into polylines for writers without their
// own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Filters/Vector/KwSave_WebStream/Navigator.h"
#include "Filters/Vector/KwSave_WebStream/OutputFiles.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Stream.h"
#include "Platform/Gdi/Gdi.h"

namespace kw::websave {

struct PointD {
  double x;
  double y;
};

struct Vector3 {
  double x;
  double y;
  double z;
};

// The Windows font records as the engine hands them over (LOGFONTA is 60 bytes, LOGFONTW 92).
#pragma pack(push, 1)
struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char lfFaceName[32];
};
struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
  char16_t lfFaceName[32];
};
#pragma pack(pop)
static_assert(sizeof(LOGFONTA) == 60 && sizeof(LOGFONTW) == 92);

struct LayerEntry {
  std::u16string name;  // at most 63 code units
  LONG number;
  COLORREF color;  // 0x00BBGGRR
  LONG state;      // 0 or 1
  LONG flags;      // 0 or 1
};

class CExport {
 public:
  static constexpr std::size_t kMaxLayers = 1023;
  static constexpr std::size_t kMaxLayerName = 63;
  static constexpr double kPi = 3.14159265358979323846;

  CExport() = default;
  virtual ~CExport() = default;
  CExport(const CExport&) = delete;
  CExport& operator=(const CExport&) = delete;

  // The virtual operations, in the order the save objects rely on. Colours are red, green, blue
  // (low byte of each); texts UTF-16; DIBs packed (checked by CheckedDibHeader).
  virtual HRESULT Open(IStream* storage, LONG pageCount);
  virtual HRESULT Close() { return S_OK; }
  virtual HRESULT EndDocument() { return S_OK; }
  virtual HRESULT WriteHeader(double, double, double, double) { return S_OK; }
  virtual HRESULT SetDrawColor(int, int, int) { return S_OK; }
  virtual HRESULT SetFillColor(int, int, int) { return S_OK; }
  virtual HRESULT SetLineWidth(double) { return S_OK; }
  virtual HRESULT SetLineWeight(LONG) { return S_OK; }
  virtual HRESULT SetLayer(LONG) { return S_OK; }
  virtual HRESULT SetDrawMode(LONG) { return S_OK; }
  virtual HRESULT SetLineStyle(LONG) { return S_OK; }
  virtual HRESULT SetPen(LONG) { return S_OK; }
  virtual HRESULT Line(double, double, double, double) { return S_OK; }
  virtual HRESULT Polyline(std::span<const PointD>) { return S_OK; }
  virtual HRESULT Polygon(std::span<const PointD>) { return S_OK; }
  virtual HRESULT Circle(double cx, double cy, double radius, bool filled) {
    return FlattenArc(cx, cy, radius, 0.0, 2 * kPi, filled);
  }
  virtual HRESULT Rectangle(double, double, double, double, bool) { return S_OK; }
  // Angles in radians, counter-clockwise for a positive span.
  virtual HRESULT Arc(double cx, double cy, double radius, double start, double span) {
    return FlattenArc(cx, cy, radius, start, span, false);
  }
  // Ring i has counts[i] points; the points of all rings follow one another.
  virtual HRESULT PolyPolygon(std::span<const PointD>, std::span<const LONG>) { return S_OK; }
  virtual HRESULT PolyPolyline(std::span<const PointD>, std::span<const LONG>) { return S_OK; }
  virtual HRESULT Image(double, double, double, double, std::span<const BYTE>) { return S_OK; }
  virtual HRESULT BeginBlock(std::u16string_view, LONG) { return S_OK; }
  virtual HRESULT EndBlock() { return S_OK; }
  // Opacity 0 to 255 (255 opaque).
  virtual HRESULT SetTransparency(LONG) { return S_OK; }
  virtual HRESULT SetEntity(LONG, LONG, LONG) { return S_OK; }
  virtual HRESULT WriteHeader3D(double, double, double, double, double, double) { return S_OK; }
  virtual HRESULT BeginPart(std::u16string_view, bool, bool, COLORREF) { return S_OK; }
  virtual HRESULT Triangle(const std::array<Vector3, 3>&, const std::array<Vector3, 3>&) { return S_OK; }
  virtual HRESULT EndPart() { return S_OK; }
  virtual HRESULT AddAttribute(std::u16string_view, std::u16string_view) { return S_OK; }
  // Vertex and normal arrays hold three floats per vertex; normals may be null.
  virtual HRESULT TriangleBatch(LONG, const float*, const float*) { return S_OK; }
  virtual HRESULT TriangleStripBatch(LONG, const float*, const float*) { return S_OK; }
  virtual HRESULT SetBIMType(LONG id) {
    bimType = id;
    return S_OK;
  }
  virtual HRESULT TextElement(double, double, double, double, double, std::u16string_view) { return S_OK; }
  virtual HRESULT LogFont(const LOGFONTW&) { return S_OK; }
  virtual HRESULT Text(double, double, std::u16string_view) { return S_OK; }
  virtual HRESULT Line3D(double, double, double, double, double, double) { return S_OK; }

  // Adds a layer to the table (names cut to 63 code units); E_FAIL when it holds 1023.
  HRESULT AddLayer(std::u16string_view name, LONG number, COLORREF color, bool state, bool flags);
  const std::vector<LayerEntry>& Layers() const { return layers_; }

  // Common state the save objects set and read.
  LONG segmentsPerCircle = 90;
  LONG pageCount = 0;
  std::string pageName;  // UTF-8
  bool wantsTriangleBatches = false;
  bool wantsStripBatches = false;
  LONG bimType = -1;
  double scale = 1.0;
  double offsetX = 0.0;
  double offsetY = 0.0;
  bool doublePrecision = false;
  LONG nextBlockNumber = 0;
  bool embedAllImages = false;
  LONG maxEmbeddedSize = 0;  // 0: no limit
  // The longest side of a colour picture (24 or 32 bits, a photograph) written as a side file:
  // the size pages are published at ("MaxImageSize"); 0: no limit. Pictures of fewer colours keep
  // their size, so that no line of a scan is lost.
  LONG maxImageSize = 0;
  // 3D: the navigator as a tree (else a list) and where it comes from (may be null).
  bool navigatorTree = false;
  std::shared_ptr<NavigatorSource> navigator;

 protected:
  // The longest side a side file gives the picture: maxImageSize for a colour picture, else 0.
  LONG ColourPictureLimit(std::span<const BYTE> dib) const;

  // The polyline (or, filled, polygon) of an arc: one segment per 360 / segmentsPerCircle
  // degrees of the span (at least one), the last point exactly at start + span. Spans beyond a
  // full turn are cut to one turn; E_INVALIDARG for angles that are not finite.
  HRESULT FlattenArc(double cx, double cy, double radius, double start, double span, bool filled);

  // For the writers: the temporary file the stream is assembled in, created by OpenOutput, and
  // copied into the storage by CloseOutput.
  HRESULT OpenOutput(std::string_view prefix);
  HRESULT CloseOutput() { return output_.CopyInto(storage_); }

  ComPtr<IStream> storage_;
  std::string outputName_;  // the output stream's path (UTF-8), empty when it has none
  TempOutput output_;

 private:
  std::vector<LayerEntry> layers_;
};

// Side file paths of a writer: the output's folder stays as it is; its file name is lower-cased
// and every `extension` in it (".kw2b") replaced by `replacement`; a file name without the
// extension gets the replacement appended, so a side file never replaces the output.
std::string SideFilePath(std::string_view outputName, std::string_view extension, std::string_view replacement);
// The side file of a writer's image `number`: "-<number>.png" in place of `extension`.
std::string SideImagePath(std::string_view outputName, std::string_view extension, int number);

// Whether every ring count is at least 0 and the rings together hold no more than `points`.
bool RingsFit(std::span<const PointD> points, std::span<const LONG> counts);

// A colour as "#RRGGBB" (upper-case hexadecimal).
std::string ColorText(int red, int green, int blue);

}  // namespace kw::websave
