// The save objects of 2D vector blocks: CKwSaveVectorData (integer coordinates) and
// CKwSaveVectorDataD (double coordinates). Both pass the engine's drawing calls on to the
// exporter inside a block they open on the first call, flatten elliptic arcs, and leave out the
// vector outlines of TrueType text when the block asks for it. A skipped object (a page that is
// not written) does nothing. The double version also writes xdata entries and sub-blocks.
#pragma once

#include <memory>
#include <string>

#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Filters/Vector/KwSave_WebStream/XdataFile.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"

namespace kw::websave {

// What both vector objects share: the exporter, the block they open, and the state of fill style
// and vector text.
class VectorBlockWriter {
 public:
  VectorBlockWriter(std::shared_ptr<CExport> exporter, bool skip) : exporter_(std::move(exporter)), skip_(skip) {}

  CExport& exporter() { return *exporter_; }
  bool skipped() const { return skip_; }
  // Opens the block when none is open: `name`, or "Block N" with the document's next number.
  void OpenBlock(std::u16string_view name = {}, LONG flags = 128);
  // Begins a block of that name at once (the caller ends an open one first).
  void StartBlock(std::u16string_view name, LONG flags);
  void EndBlock();
  bool blockOpen() const { return blockOpen_; }
  void SetFillStyle(LONG type);
  // Filled polygons are drawn filled only with fill style 0.
  bool DrawsFilled(BOOL filled) const { return (filled & 0xFFFF) != 0 && fillStyle_ == 0; }
  // Arc in degrees, flattened unless circular and unrotated.
  HRESULT Arc(double cx, double cy, double radiusX, double radiusY, double startRadians, double spanRadians,
              double rotationDegrees);
  HRESULT Polygon(std::span<const PointD> points, BOOL filled);
  // Checks the rings against the points (E_INVALIDARG) before drawing them.
  HRESULT PolyPolygon(std::span<const PointD> points, std::span<const LONG> counts, BOOL filled);
  HRESULT Dib(double x1, double y1, double x2, double y2, LONG size, const BYTE* dib);

  bool trueTypeAndVectorText = false;
  bool inVectorText = false;

 private:
  std::shared_ptr<CExport> exporter_;
  bool skip_;
  bool blockOpen_ = false;
  LONG fillStyle_ = 0;
};

class CKwSaveVectorData final : public ComObject<CKwSaveVectorData, IKwSaveVectorData> {
 public:
  static constexpr std::size_t kMaxBlockName = 199;

  CKwSaveVectorData(std::shared_ptr<CExport> exporter, bool skip) : block_(std::move(exporter), skip) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  HRESULT EndObject() override;
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendDrawColor2(LONG) override { return OpenOnly(); }
  HRESULT AppendDrawColor3() override { return S_OK; }
  HRESULT AppendFillColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendFillColor2(LONG) override { return OpenOnly(); }
  HRESULT AppendFillColor3() override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE) override { return OpenOnly(); }
  HRESULT AppendLineStipple(LONG, LONG) override { return OpenOnly(); }
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(LONG lineWidth) override;
  HRESULT AppendPoint(LONG x, LONG y) override;
  HRESULT AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) override;
  HRESULT AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) override;
  HRESULT AppendRoundedRectangle(LONG, LONG, LONG, LONG, LONG, LONG, BOOL) override { return OpenOnly(); }
  HRESULT AppendCircle(LONG centerX, LONG centerY, LONG radius, BOOL filled) override;
  HRESULT AppendEllipse(LONG, LONG, LONG, LONG, float, BOOL) override { return OpenOnly(); }
  HRESULT AppendArc1(LONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT AppendArc2(LONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle, float spanAngle,
                     float rotation) override;
  HRESULT AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) override;
  HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                            BOOL filled) override;
  HRESULT AppendBezier(LONG, LONG*) override { return OpenOnly(); }
  HRESULT AppendDrawMode(LONG drawMode) override;
  HRESULT StartClipRegion(LONG, LONG*) override { return OpenOnly(); }
  HRESULT AppendClipRegion(LONG, LONG*) override { return OpenOnly(); }
  HRESULT EndClipRegion() override { return OpenOnly(); }
  HRESULT AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height, LONG alignment,
                            BSTR text) override;
  HRESULT AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG rop) override;
  HRESULT AppendLogFont(LONG structSize, BYTE* logFont) override;
  HRESULT AppendText(LONG x, LONG y, BSTR text) override;
  HRESULT AppendLineWeight(LONG) override { return S_OK; }
  HRESULT AppendLineAttributes(LONG) override { return S_OK; }
  HRESULT AppendLineDash(LONG, LONG*) override { return OpenOnly(); }
  HRESULT AppendMarkupObject(LONG) override { return OpenOnly(); }
  HRESULT AppendSubBlock(BSTR, BSTR, LONG, LONG) override { return OpenOnly(); }
  HRESULT AppendSubBlockEnd() override { return S_OK; }
  HRESULT AppendSubBlockAttribute(BSTR, BSTR) override { return OpenOnly(); }
  HRESULT AppendSubBlockExtraData(BSTR, double, double, double, double, double, double, double) override {
    return OpenOnly();
  }
  HRESULT DefineFillPattern(LONG, LONG, LONG, LONG, BYTE*) override { return OpenOnly(); }
  HRESULT AppendFillStyle(LONG type, LONG style) override;
  HRESULT AppendEntity(LONG, LONG, LONG) override { return OpenOnly(); }
  HRESULT GetInterfaceVersion(LONG* version) override;
  HRESULT AppendVectorTextStart() override;
  HRESULT AppendVectorTextEnd() override;
  HRESULT AppendTransparency(LONG transparency) override;

 private:
  // Opens the block (named by "BlockName" when given); false when the object is skipped.
  bool Open();
  // For the calls that are accepted without being written: the block is opened only.
  HRESULT OpenOnly() {
    Open();
    return S_OK;
  }
  bool DropsVectorText() const { return block_.trueTypeAndVectorText && block_.inVectorText; }

  VectorBlockWriter block_;
  std::u16string blockName_;
};

class CKwSaveVectorDataD final : public ComObject<CKwSaveVectorDataD, IKwSaveVectorDataD> {
 public:
  CKwSaveVectorDataD(std::shared_ptr<CExport> exporter, bool skip, std::shared_ptr<XdataFile> xdata)
      : block_(std::move(exporter), skip), xdata_(std::move(xdata)) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  HRESULT EndObject() override;
  HRESULT GetInterfaceVersion(LONG* version) override;
  HRESULT AppendMarkupObject(LONG) override { return OpenOnly(); }
  HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) override;
  HRESULT AppendDrawColor(LONG red, LONG green, LONG blue) override;
  HRESULT AppendDrawColorBack() override { return OpenOnly(); }
  HRESULT AppendFillColor(LONG red, LONG green, LONG blue) override;
  HRESULT AppendFillColorBack() override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE) override { return OpenOnly(); }
  HRESULT AppendLineStipple(LONG, LONG) override { return OpenOnly(); }
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(double lineWidth) override;
  HRESULT AppendLineWeight(LONG lineWeight) override;
  HRESULT AppendLineAttributes(LONG) override { return OpenOnly(); }
  HRESULT AppendLineDash(LONG, LONG*) override { return OpenOnly(); }
  HRESULT DefineFillPattern(LONG, LONG, LONG, LONG, BYTE*) override { return OpenOnly(); }
  HRESULT AppendFillStyle(LONG type, LONG style) override;
  HRESULT AppendDrawMode(LONG drawMode) override;
  HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) override;
  HRESULT AppendSubBlockEnd() override;
  HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) override;
  HRESULT AppendSubBlockExtraData(BSTR, double, double, double, double, double, double, double) override {
    return OpenOnly();
  }
  HRESULT AppendPoint(double x, double y) override;
  HRESULT AppendLine(double x1, double y1, double x2, double y2) override;
  HRESULT AppendRectangle(double x1, double y1, double x2, double y2, BOOL filled) override;
  HRESULT AppendCircle(double centerX, double centerY, double radius, BOOL filled) override;
  HRESULT AppendEllipse(double, double, double, double, double, BOOL) override { return OpenOnly(); }
  HRESULT AppendArc(double centerX, double centerY, double radiusX, double radiusY, double startAngle, double spanAngle,
                    double rotation) override;
  HRESULT AppendPolygon(LONG noPoints, double* polygon, BOOL filled) override;
  HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, double* polygons,
                            BOOL filled) override;
  HRESULT AppendBezier(LONG, double*) override { return OpenOnly(); }
  HRESULT AppendDib(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* dibData, LONG rop) override;
  HRESULT AppendLogFont(LONG structSize, BYTE* logFont) override;
  HRESULT AppendText(double x, double y, BSTR text) override;
  HRESULT AppendMeta(double, double, double, double, LONG, BYTE*, BOOL) override { return OpenOnly(); }
  HRESULT AppendTextElement(double x1, double y1, double x2, double y2, double rotation, double height, LONG alignment,
                            BSTR text) override;
  HRESULT StartClipRegion(LONG, double*) override { return OpenOnly(); }
  HRESULT AppendClipRegion(LONG, double*) override { return OpenOnly(); }
  HRESULT EndClipRegion() override { return OpenOnly(); }
  HRESULT AppendVectorTextStart() override;
  HRESULT AppendVectorTextEnd() override;
  HRESULT AppendTransparency(LONG transparency) override;
  HRESULT AppendEntityXDATA(LONG handleLow, LONG handleHigh, BSTR app, LONG dxfCode, BSTR data) override;

 private:
  bool Open();
  HRESULT OpenOnly() {
    Open();
    return S_OK;
  }
  bool DropsVectorText() const { return block_.trueTypeAndVectorText && block_.inVectorText && fontGiven_; }
  void CopyBlockAttributes(const VARIANT& value);

  VectorBlockWriter block_;
  std::shared_ptr<XdataFile> xdata_;
  bool fontGiven_ = false;
};

// The font a LOGFONTA (60 bytes, widened) or LOGFONTW (92 bytes or more) describes; E_POINTER,
// or E_INVALIDARG for any other size.
HRESULT ReadLogFont(LONG structSize, const BYTE* data, LOGFONTW& font);

}  // namespace kw::websave
