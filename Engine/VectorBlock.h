// The 2D vector blocks: KW_VECTOR_BLOCK (IKwVectorBlock, integer coordinates) and
// KW_VECTOR_BLOCKD (IKwVectorBlockD, double coordinates). Both record every call in a display
// list; counts and sizes are checked against each other and against the buffers they describe.
#pragma once

#include "Engine/DisplayList.h"
#include "Engine/EngineObject.h"

namespace kw::engine {

// State common to both blocks, kept below the COM layer so that code reading a finished block can
// get its type, list and end flag the same way whichever coordinates the filter used. The derived
// classes differ in the interface they serve, not in what they store.
class VectorBlockData : public EngineObject {
 public:
  // Each final class passes its own constant, so the type is settled at construction and no setter
  // is needed.
  explicit VectorBlockData(KW_OBJECT_TYPE type) : type_(type) {}

  KW_OBJECT_TYPE ObjectType() const override { return type_; }
  // A reference to the block's own list, not a copy: it is valid only while the block lives, and
  // it shows records added by later calls.
  const DisplayList& List() const { return list_; }
  bool Ended() const { return ended_; }

 protected:
  // Protected rather than private so that the Append methods of both final classes can reach the
  // list directly.
  KW_OBJECT_TYPE type_;
  DisplayList list_;
  // False from construction, so a new block never reads as ended.
  bool ended_ = false;
};

class VectorBlock final : public EngineComObject<VectorBlock, VectorBlockData, IKwVectorBlock, IKwAttributes> {
 public:
  // The constant goes through the COM template to VectorBlockData, which makes ObjectType() answer
  // for this interface.
  VectorBlock() : EngineComObject(KW_VECTOR_BLOCK) {}

  HRESULT EndObject() override;
  // Colours come in three forms here: separate red, green and blue, a single LONG, or no argument.
  // VectorBlockD has only the first and the last, so a change to the single LONG form concerns
  // this class alone.
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendDrawColor2(LONG color) override;
  HRESULT AppendDrawColor3() override;
  HRESULT AppendFillColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendFillColor2(LONG color) override;
  HRESULT AppendFillColor3() override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) override;
  HRESULT AppendLineStipple(LONG factor, LONG pattern) override;
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(LONG lineWidth) override;
  HRESULT AppendPoint(LONG x, LONG y) override;
  HRESULT AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) override;
  HRESULT AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) override;
  HRESULT AppendRoundedRectangle(LONG x1, LONG y1, LONG x2, LONG y2, LONG radiusX, LONG radiusY, BOOL filled) override;
  HRESULT AppendCircle(LONG centerX, LONG centerY, LONG radius, BOOL filled) override;
  HRESULT AppendEllipse(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float rotation, BOOL filled) override;
  // This form and the next place the arc by points, while AppendArc3 takes radii and angles.
  // VectorBlockD offers only the radii and angles form, under the name AppendArc.
  HRESULT AppendArc1(LONG centerX, LONG centerY, LONG x1, LONG y1, LONG x2, LONG y2) override;
  HRESULT AppendArc2(LONG x1, LONG y1, LONG x2, LONG y2, LONG x3, LONG y3) override;
  HRESULT AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle, float spanAngle,
                     float rotation) override;
  // The count is in points, not in LONGs: 2 points mean 4 values are read, x before y. A negative
  // count gives E_INVALIDARG, and a null array with a count of 2 gives E_POINTER.
  HRESULT AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) override;
  // The counts must fit totalPoints, which bounds what is read from the coordinates. Counts of 2
  // and 1 need 3 points, so a total of 2 is refused, while the first polygon alone matches it and
  // is recorded.
  HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                            BOOL filled) override;
  HRESULT AppendBezier(LONG noPoints, LONG* bezier) override;
  HRESULT AppendDrawMode(LONG drawMode) override;
  HRESULT StartClipRegion(LONG noPoints, LONG* region) override;
  HRESULT AppendClipRegion(LONG noPoints, LONG* region) override;
  HRESULT EndClipRegion() override;
  HRESULT AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height, LONG alignment,
                            BSTR text) override;
  // The buffer holds the header and the pixels together. A 2 x 2 image at 24 bits has rows of 6
  // bytes padded to 8, so it needs 40 + 16 = 56 bytes, and a size of 48 is refused.
  HRESULT AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG rop) override;
  // The size must be that of a whole structure: 92 bytes is a LOGFONTW, 28 bytes of fields and 32
  // two-byte characters of face name. A size of 40 is refused.
  HRESULT AppendLogFont(LONG structSize, BYTE* logFont) override;
  HRESULT AppendText(LONG x, LONG y, BSTR text) override;
  HRESULT AppendLineWeight(LONG lineWeight) override;
  HRESULT AppendLineAttributes(LONG lineAttributes) override;
  // The array comes without a size of its own, so the count has to be checked by itself; 5000 is
  // refused as too large.
  HRESULT AppendLineDash(LONG numDash, LONG* dashList) override;
  HRESULT AppendMarkupObject(LONG markupId) override;
  HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) override;
  HRESULT AppendSubBlockEnd() override;
  HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) override;
  HRESULT AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY, double insertZ,
                                  double scaleX, double scaleY, double scaleZ) override;
  // Patterns take one bit a pixel. 8 x 8 needs 8 bytes, but 16 x 8 needs two bytes a row, 16 in
  // all, so a bufferSize of 8 is enough only for the first.
  HRESULT DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) override;
  HRESULT AppendFillStyle(LONG type, LONG style) override;
  HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) override;
  // 255.
  HRESULT GetInterfaceVersion(LONG* version) override;
  HRESULT AppendVectorTextStart() override;
  HRESULT AppendVectorTextEnd() override;
  HRESULT AppendTransparency(LONG transparency) override;
};

// The same recording over the same base, with positions, line widths and text heights as doubles;
// colours, layers, styles and counts stay LONG. It has no rounded rectangle, but adds metafiles
// and entity XDATA, so the two interfaces cannot be swapped by changing the number type alone.
class VectorBlockD final : public EngineComObject<VectorBlockD, VectorBlockData, IKwVectorBlockD, IKwAttributes> {
 public:
  VectorBlockD() : EngineComObject(KW_VECTOR_BLOCKD) {}

  HRESULT EndObject() override;
  // 294.
  HRESULT GetInterfaceVersion(LONG* version) override;
  HRESULT AppendMarkupObject(LONG markupId) override;
  HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) override;
  HRESULT AppendDrawColor(LONG red, LONG green, LONG blue) override;
  HRESULT AppendDrawColorBack() override;
  HRESULT AppendFillColor(LONG red, LONG green, LONG blue) override;
  HRESULT AppendFillColorBack() override;
  HRESULT AppendLayer(LONG layerNumber) override;
  HRESULT AppendPen(LONG penNumber) override;
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) override;
  HRESULT AppendLineStipple(LONG factor, LONG pattern) override;
  HRESULT AppendLineStyle(LONG lineStyle) override;
  HRESULT AppendLineWidth(double lineWidth) override;
  HRESULT AppendLineWeight(LONG lineWeight) override;
  HRESULT AppendLineAttributes(LONG lineAttributes) override;
  HRESULT AppendLineDash(LONG numDash, LONG* dashList) override;
  HRESULT DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) override;
  HRESULT AppendFillStyle(LONG type, LONG style) override;
  HRESULT AppendDrawMode(LONG drawMode) override;
  HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) override;
  HRESULT AppendSubBlockEnd() override;
  HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) override;
  HRESULT AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY, double insertZ,
                                  double scaleX, double scaleY, double scaleZ) override;
  HRESULT AppendPoint(double x, double y) override;
  HRESULT AppendLine(double x1, double y1, double x2, double y2) override;
  HRESULT AppendRectangle(double x1, double y1, double x2, double y2, BOOL filled) override;
  HRESULT AppendCircle(double centerX, double centerY, double radius, BOOL filled) override;
  HRESULT AppendEllipse(double centerX, double centerY, double radiusX, double radiusY, double rotation,
                        BOOL filled) override;
  HRESULT AppendArc(double centerX, double centerY, double radiusX, double radiusY, double startAngle, double spanAngle,
                    double rotation) override;
  HRESULT AppendPolygon(LONG noPoints, double* polygon, BOOL filled) override;
  // Only the coordinates become doubles. The counts are LONGs held to the same rule as in
  // VectorBlock: one polygon of 2 points against a total of 1 is refused.
  HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, double* polygons,
                            BOOL filled) override;
  HRESULT AppendBezier(LONG noPoints, double* bezier) override;
  HRESULT AppendDib(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* dibData, LONG rop) override;
  HRESULT AppendLogFont(LONG structSize, BYTE* logFont) override;
  HRESULT AppendText(double x, double y, BSTR text) override;
  // A negative size is reported as E_INVALIDARG even when the pointer is null too, so the size
  // check takes precedence.
  HRESULT AppendMeta(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* metadata,
                     BOOL enhanced) override;
  HRESULT AppendTextElement(double x1, double y1, double x2, double y2, double rotation, double height, LONG alignment,
                            BSTR text) override;
  HRESULT StartClipRegion(LONG noPoints, double* region) override;
  HRESULT AppendClipRegion(LONG noPoints, double* region) override;
  HRESULT EndClipRegion() override;
  HRESULT AppendVectorTextStart() override;
  HRESULT AppendVectorTextEnd() override;
  HRESULT AppendTransparency(LONG transparency) override;
  HRESULT AppendEntityXDATA(LONG handleLow, LONG handleHigh, BSTR app, LONG dxfCode, BSTR data) override;
};

}  // namespace kw::engine
