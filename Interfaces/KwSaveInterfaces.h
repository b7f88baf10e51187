// The save side: the interfaces through which the engine writes a document into a save filter,
// and the descriptor (a transform and the save options) that it hands every save object. The
// block operation groups are shared with the engine's blocks (KwEngineNodes.h), which receive the
// same calls from import filters.
#pragma once

#include "Interfaces/KwAttributeOps.h"
#include "Interfaces/KwFilterTypes.h"

// Fixes the binary call order by which the engine writes a document out. A save starts with
// CreateDocument, which hands back the root save object; from there CreateObject opens nested
// objects, PutAttribute and the drawing calls fill them, EndObject closes them, and CloseDocument
// on the filter ends the save. The operation groups are templates over their base, so one run of
// virtual methods can follow different leading methods. Declaration order is vtable order: a
// method moved, inserted or removed shifts the slots behind it and breaks modules built
// separately.
struct IKwDataObject;
struct IKwDescriptorNative;

namespace kw::contract {

// The save objects' own PutAttribute, first slot of every save structure and block interface.
template <class Base>
struct SavePutAttribute : Base {
  // Takes a name and a value but no attribute class, unlike the engine's own PutAttribute with its
  // third argument, so the two cannot stand in for each other. By COM rules the caller still owns
  // both arguments after the call; an implementation that keeps them must copy them.
  virtual HRESULT PutAttribute(BSTR name, VARIANT value) = 0;
};

// Raster block operations, from EndObject on.
template <class Base>
struct RasterDataOps : Base {
  // Leads the group, so its slot depends on the base: over SavePutAttribute<IUnknown> the IUnknown
  // methods take slots 0 to 2, PutAttribute 3 and EndObject 4.
  virtual HRESULT EndObject() = 0;
  // ColorTable holds noColors entries of blue, green, red, 0 (may be null when noColors is 0).
  virtual HRESULT CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY,
                                      BSTR compression, LONG noColors, LONG* colorTable) = 0;
  // StartLine counts from the top row; scanlines holds noLines rows of bytesPerLine bytes.
  virtual HRESULT AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                               BYTE* scanlines) = 0;
  // Rows of different lengths: bytesPerLine holds noLines lengths, scanlines bufferSize bytes.
  virtual HRESULT AddScanline2(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG* bytesPerLine,
                               LONG bufferSize, BYTE* scanlines) = 0;
  virtual HRESULT StartPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) = 0;
  virtual HRESULT AppendPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) = 0;
};

// 2D vector block operations with integer coordinates, from EndObject on. Point arrays are x, y
// pairs.
template <class Base>
struct VectorDataOps : Base {
  // The same place as in the other groups: the first slot behind whatever Base brings.
  virtual HRESULT EndObject() = 0;
  // The draw colour has three forms, told apart by a digit in the name and not by overloading.
  // Keep the names distinct: some compilers reorder overloaded virtual methods in the vtable,
  // which would change the slots.
  virtual HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) = 0;
  virtual HRESULT AppendDrawColor2(LONG color) = 0;
  virtual HRESULT AppendDrawColor3() = 0;
  virtual HRESULT AppendFillColor1(LONG red, LONG green, LONG blue) = 0;
  virtual HRESULT AppendFillColor2(LONG color) = 0;
  virtual HRESULT AppendFillColor3() = 0;
  virtual HRESULT AppendLayer(LONG layerNumber) = 0;
  virtual HRESULT AppendPen(LONG penNumber) = 0;
  virtual HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) = 0;
  virtual HRESULT AppendLineStipple(LONG factor, LONG pattern) = 0;
  virtual HRESULT AppendLineStyle(LONG lineStyle) = 0;
  virtual HRESULT AppendLineWidth(LONG lineWidth) = 0;
  virtual HRESULT AppendPoint(LONG x, LONG y) = 0;
  virtual HRESULT AppendLine(LONG x1, LONG y1, LONG x2, LONG y2) = 0;
  virtual HRESULT AppendRectangle(LONG x1, LONG y1, LONG x2, LONG y2, BOOL filled) = 0;
  virtual HRESULT AppendRoundedRectangle(LONG x1, LONG y1, LONG x2, LONG y2, LONG radiusX, LONG radiusY,
                                         BOOL filled) = 0;
  virtual HRESULT AppendCircle(LONG centerX, LONG centerY, LONG radius, BOOL filled) = 0;
  virtual HRESULT AppendEllipse(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float rotation,
                                BOOL filled) = 0;
  virtual HRESULT AppendArc1(LONG centerX, LONG centerY, LONG x1, LONG y1, LONG x2, LONG y2) = 0;
  virtual HRESULT AppendArc2(LONG x1, LONG y1, LONG x2, LONG y2, LONG x3, LONG y3) = 0;
  virtual HRESULT AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle, float spanAngle,
                             float rotation) = 0;
  // noPoints counts points, not array elements: a polygon of 4 points comes with 8 LONGs.
  virtual HRESULT AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) = 0;
  // pointsPerPolygon holds noPolygons counts and polygons holds the points of all of them one
  // after another. A triangle and a square give noPolygons 2, counts 3 and 4, totalPoints 7 and 14
  // LONGs of coordinates.
  virtual HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                                    BOOL filled) = 0;
  virtual HRESULT AppendBezier(LONG noPoints, LONG* bezier) = 0;
  virtual HRESULT AppendDrawMode(LONG drawMode) = 0;
  virtual HRESULT StartClipRegion(LONG noPoints, LONG* region) = 0;
  virtual HRESULT AppendClipRegion(LONG noPoints, LONG* region) = 0;
  virtual HRESULT EndClipRegion() = 0;
  virtual HRESULT AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height, LONG alignment,
                                    BSTR text) = 0;
  virtual HRESULT AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG rop) = 0;
  // The font travels as raw bytes with their size, so the bytes' layout is part of the contract
  // although no structure type is named here.
  virtual HRESULT AppendLogFont(LONG structSize, BYTE* logFont) = 0;
  virtual HRESULT AppendText(LONG x, LONG y, BSTR text) = 0;
  virtual HRESULT AppendLineWeight(LONG lineWeight) = 0;
  virtual HRESULT AppendLineAttributes(LONG lineAttributes) = 0;
  // dashList holds numDash single lengths, not pairs, unlike the point arrays of this group.
  virtual HRESULT AppendLineDash(LONG numDash, LONG* dashList) = 0;
  virtual HRESULT AppendMarkupObject(LONG markupId) = 0;
  virtual HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) = 0;
  virtual HRESULT AppendSubBlockEnd() = 0;
  virtual HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) = 0;
  virtual HRESULT AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY, double insertZ,
                                          double scaleX, double scaleY, double scaleZ) = 0;
  virtual HRESULT DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) = 0;
  virtual HRESULT AppendFillStyle(LONG type, LONG style) = 0;
  virtual HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) = 0;
  // Sits far down this group but second in VectorDataDOps, so a caller must know which of the two
  // interfaces it holds before it can ask for the version.
  virtual HRESULT GetInterfaceVersion(LONG* version) = 0;
  virtual HRESULT AppendVectorTextStart() = 0;
  virtual HRESULT AppendVectorTextEnd() = 0;
  virtual HRESULT AppendTransparency(LONG transparency) = 0;
};

// 2D vector block operations with double coordinates, from EndObject on. Not interchangeable with
// VectorDataOps: the order differs.
template <class Base>
struct VectorDataDOps : Base {
  virtual HRESULT EndObject() = 0;
  // In IKwSaveVectorDataD this is slot 5, where IKwSaveVectorData has AppendDrawColor1. A pointer
  // cast from one to the other instead of queried would therefore call the wrong method with the
  // wrong arguments.
  virtual HRESULT GetInterfaceVersion(LONG* version) = 0;
  virtual HRESULT AppendMarkupObject(LONG markupId) = 0;
  virtual HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) = 0;
  // Colours come as three components here; the form with a single LONG, AppendDrawColor2 of the
  // integer group, has no counterpart.
  virtual HRESULT AppendDrawColor(LONG red, LONG green, LONG blue) = 0;
  virtual HRESULT AppendDrawColorBack() = 0;
  virtual HRESULT AppendFillColor(LONG red, LONG green, LONG blue) = 0;
  virtual HRESULT AppendFillColorBack() = 0;
  virtual HRESULT AppendLayer(LONG layerNumber) = 0;
  virtual HRESULT AppendPen(LONG penNumber) = 0;
  virtual HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE polyFillMode) = 0;
  virtual HRESULT AppendLineStipple(LONG factor, LONG pattern) = 0;
  virtual HRESULT AppendLineStyle(LONG lineStyle) = 0;
  // A double here but a LONG in VectorDataOps, so code shared between the groups must convert it.
  virtual HRESULT AppendLineWidth(double lineWidth) = 0;
  virtual HRESULT AppendLineWeight(LONG lineWeight) = 0;
  virtual HRESULT AppendLineAttributes(LONG lineAttributes) = 0;
  virtual HRESULT AppendLineDash(LONG numDash, LONG* dashList) = 0;
  virtual HRESULT DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) = 0;
  virtual HRESULT AppendFillStyle(LONG type, LONG style) = 0;
  virtual HRESULT AppendDrawMode(LONG drawMode) = 0;
  virtual HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) = 0;
  virtual HRESULT AppendSubBlockEnd() = 0;
  virtual HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) = 0;
  virtual HRESULT AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY, double insertZ,
                                          double scaleX, double scaleY, double scaleZ) = 0;
  virtual HRESULT AppendPoint(double x, double y) = 0;
  virtual HRESULT AppendLine(double x1, double y1, double x2, double y2) = 0;
  virtual HRESULT AppendRectangle(double x1, double y1, double x2, double y2, BOOL filled) = 0;
  virtual HRESULT AppendCircle(double centerX, double centerY, double radius, BOOL filled) = 0;
  virtual HRESULT AppendEllipse(double centerX, double centerY, double radiusX, double radiusY, double rotation,
                                BOOL filled) = 0;
  // The one arc form of this group, with the same arguments as AppendArc3. Arcs given by points,
  // and rounded rectangles, have no call of their own here and must be expressed through other
  // calls.
  virtual HRESULT AppendArc(double centerX, double centerY, double radiusX, double radiusY, double startAngle,
                            double spanAngle, double rotation) = 0;
  // As in the integer group the count is of points, so 4 points mean 8 doubles.
  virtual HRESULT AppendPolygon(LONG noPoints, double* polygon, BOOL filled) = 0;
  virtual HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, double* polygons,
                                    BOOL filled) = 0;
  virtual HRESULT AppendBezier(LONG noPoints, double* bezier) = 0;
  virtual HRESULT AppendDib(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* dibData, LONG rop) = 0;
  virtual HRESULT AppendLogFont(LONG structSize, BYTE* logFont) = 0;
  virtual HRESULT AppendText(double x, double y, BSTR text) = 0;
  // Has no counterpart in VectorDataOps; bufferSize is the length of metadata in bytes.
  virtual HRESULT AppendMeta(double x1, double y1, double x2, double y2, LONG bufferSize, BYTE* metadata,
                             BOOL enhanced) = 0;
  virtual HRESULT AppendTextElement(double x1, double y1, double x2, double y2, double rotation, double height,
                                    LONG alignment, BSTR text) = 0;
  virtual HRESULT StartClipRegion(LONG noPoints, double* region) = 0;
  virtual HRESULT AppendClipRegion(LONG noPoints, double* region) = 0;
  virtual HRESULT EndClipRegion() = 0;
  virtual HRESULT AppendVectorTextStart() = 0;
  virtual HRESULT AppendVectorTextEnd() = 0;
  virtual HRESULT AppendTransparency(LONG transparency) = 0;
  // Has no counterpart in VectorDataOps. The entity handle is passed in two LONG parts, as in
  // AppendEntity.
  virtual HRESULT AppendEntityXDATA(LONG handleLow, LONG handleHigh, BSTR app, LONG dxfCode, BSTR data) = 0;
};

// 3D vector block operations, from EndObject on. Vertices and normals are x, y, z triples.
template <class Base>
struct VectorData3DOps : Base {
  virtual HRESULT EndObject() = 0;
  virtual HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) = 0;
  virtual HRESULT AppendLayer(LONG layerNumber) = 0;
  virtual HRESULT AppendPen(LONG penNumber) = 0;
  virtual HRESULT AppendLineStipple(LONG factor, LONG pattern) = 0;
  virtual HRESULT AppendLineStyle(LONG lineStyle) = 0;
  virtual HRESULT AppendLineWidth(double lineWidth) = 0;
  virtual HRESULT AppendPoint(double x, double y, double z) = 0;
  virtual HRESULT AppendLine(double x1, double y1, double z1, double x2, double y2, double z2) = 0;
  // Normals may be null.
  virtual HRESULT AppendPrimitiveF(KW_VECTOR_3D primitiveType, LONG noPoints, float* vertices, float* normals) = 0;
  // The double form of AppendPrimitiveF. noPoints counts triples, so 4 points need 12 doubles in
  // vertices, and 12 more in normals where these are given.
  virtual HRESULT AppendPrimitiveD(KW_VECTOR_3D primitiveType, LONG noPoints, double* vertices, double* normals) = 0;
  virtual HRESULT AppendBeginCurve() = 0;
  virtual HRESULT AppendBeginSurface() = 0;
  virtual HRESULT AppendBeginTrim() = 0;
  virtual HRESULT AppendEndCurve() = 0;
  virtual HRESULT AppendEndSurface() = 0;
  virtual HRESULT AppendEndTrim() = 0;
  // By the definition of a NURBS curve the number of knots is the number of control points plus
  // the order: 7 control points of order 4 go with 11 knots.
  virtual HRESULT AppendNurbsCurve(LONG noKnots, float* knots, LONG stride, LONG noControlPoints, float* controlPoints,
                                   LONG order, BOOL rational) = 0;
  virtual HRESULT AppendNurbsSurface(LONG noKnotsU, float* knotsU, LONG noKnotsV, float* knotsV, LONG strideU,
                                     LONG strideV, LONG noControlPoints, float* controlPoints, LONG orderU, LONG orderV,
                                     BOOL rational) = 0;
  virtual HRESULT StartBlock(BSTR blockName, BSTR blockSource, BOOL visible, BOOL transparent, LONG defaultColor) = 0;
  virtual HRESULT AppendBlockAttribute(BSTR name, BSTR value) = 0;
  virtual HRESULT EndBlock() = 0;
  virtual HRESULT AppendBlockBIMType(LONG id) = 0;
};

}  // namespace kw::contract

// The save filter object.
struct IKwFilterSave : IUnknown {
  using Base = IUnknown;
  // Part of the binary contract: with another value, QueryInterface for this interface fails
  // against modules built with the old one.
  static constexpr IID iid = kw::MakeGuid("6A951829-A437-4091-A682-9089CC15C3FC");

  // Starts a save; saveObject receives the document's IKwSaveStructure object.
  virtual HRESULT CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor, IUnknown** saveObject) = 0;
  // Finishes the save and writes the output.
  virtual HRESULT CloseDocument() = 0;
};

// Document, contents and page save objects.
struct IKwSaveStructure : kw::contract::SavePutAttribute<IUnknown> {
  using Base = IUnknown;
  // Document, contents and page objects share this one id, so a successful query does not tell
  // which of the three an object is.
  static constexpr IID iid = kw::MakeGuid("695B75AC-A0F5-4F4C-9C35-9F7F472CEA3E");

  // The new object comes back as a bare IUnknown, since the interface to ask it for depends on
  // objectType: this one for a nested structure, a block interface for a block. The caller owns
  // the returned reference and must release it.
  virtual HRESULT CreateObject(KW_OBJECT_TYPE objectType, VARIANT objectIndex, IKwDescriptorNative* descriptor,
                               IUnknown** saveObject) = 0;
  // Slot 5 here, behind CreateObject, but slot 4 in the block interfaces. Closing an object
  // therefore needs a pointer to the right interface; a common EndObject through either pointer
  // does not exist.
  virtual HRESULT EndObject() = 0;
};

// The innermost template comes first in the vtable: IUnknown, then PutAttribute, then the raster
// operations. Base names IUnknown because the templates in between have no id of their own and are
// not interfaces that can be queried.
struct IKwSaveRasterData : kw::contract::RasterDataOps<kw::contract::SavePutAttribute<IUnknown>> {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("6F2CA86F-BC3B-443A-A5BA-CEA039C0602C");
};

// The integer form of the 2D drawing calls. Swapping the nesting of the two templates would still
// compile but would move PutAttribute behind the drawing calls.
struct IKwSaveVectorData : kw::contract::VectorDataOps<kw::contract::SavePutAttribute<IUnknown>> {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("2B49C326-C06A-438B-A3A1-9D9BC14E6683");
};

// The double form, an interface with its own id and slot order and not an extension of
// IKwSaveVectorData; a block that supports both must implement both.
struct IKwSaveVectorDataD : kw::contract::VectorDataDOps<kw::contract::SavePutAttribute<IUnknown>> {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("07D26B45-EDCB-480F-8A7B-1AF16C2D8F24");
};

// Laid out like the 2D save interfaces up to EndObject; from slot 5 on the order is its own.
struct IKwSaveVectorData3D : kw::contract::VectorData3DOps<kw::contract::SavePutAttribute<IUnknown>> {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("A97FD367-C938-42F8-B73D-99C3DECB5121");
};

// The transform and clip state the engine hands every save object, with the attribute
// operations of the save options first.
struct IKwDescriptorNative : kw::contract::AttributeOps<IUnknown> {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("9930FB0B-F969-4AFB-A9D0-52D7E759A667");

  // Takes an IDispatch, while this interface derives from IUnknown. An IKwDescriptorNative pointer
  // can therefore not be passed on directly; the object has to be queried for IDispatch first.
  virtual HRESULT Init(IDispatch* descriptor, LONG target) = 0;
  virtual HRESULT Merge(IDispatch* descriptor) = 0;
  virtual HRESULT Pop(LONG target) = 0;
  virtual HRESULT Push(LONG target) = 0;
  virtual HRESULT Reset(LONG target) = 0;
  virtual HRESULT LoadIdentity() = 0;
  virtual HRESULT IsIdentity(BOOL* identity) = 0;
  virtual HRESULT IsRotated(BOOL* rotated) = 0;
  virtual HRESULT GetScaling(double* x, double* y, double* z) = 0;
  virtual HRESULT GetTranslation(double* x, double* y, double* z) = 0;
  // Matrices are 16 doubles, row by row, applied to row vectors (x, y, z, 1).
  virtual HRESULT GetMatrix(KW_MATRIX_TYPE type, double* matrix) = 0;
  // Row by row storage with row vectors puts the translation into elements 12, 13 and 14. An
  // identity matrix with 10, 20 and 0 there moves the point (1, 2, 0) to (11, 22, 0). Code that
  // uses column vectors must transpose before the call.
  virtual HRESULT SetMatrix(KW_MATRIX_TYPE type, double* matrix) = 0;
  // The order of the factors matters, hence the operation argument. With row vectors the left
  // factor acts first: scaling by 2 and then moving by 10 takes x = 1 to 12, while moving first
  // takes it to 22.
  virtual HRESULT MultMatrix(KW_MATRIX_OPERATION operation, double* matrix) = 0;
  virtual HRESULT Rotate(KW_MATRIX_OPERATION operation, double rotation, double vectorX, double vectorY,
                         double vectorZ) = 0;
  virtual HRESULT Scale(KW_MATRIX_OPERATION operation, double x, double y, double z) = 0;
  virtual HRESULT Translate(KW_MATRIX_OPERATION operation, double x, double y, double z) = 0;
  // Overwrites the point in place. LONG results cannot hold fractions, so repeated calls add up
  // rounding errors; TransformPoint2D_D keeps doubles.
  virtual HRESULT TransformPoint2D(KW_MATRIX_TYPE type, LONG* x, LONG* y) = 0;
  // There is no output array: the points are overwritten, so a caller that still needs the
  // originals must copy them first.
  virtual HRESULT TransformPoints2D(KW_MATRIX_TYPE type, LONG noPoints, LONG* points) = 0;
  virtual HRESULT TransformPoint3D(KW_MATRIX_TYPE type, double* x, double* y, double* z) = 0;
  virtual HRESULT TransformPoints3D(KW_MATRIX_TYPE type, LONG noPoints, double* points) = 0;
  // A tagRECT can hold only edges parallel to the axes, so under a rotation such as 45 degrees it
  // cannot be the exact image of the rectangle. Where that matters, ask IsRotated and transform
  // the corners as points.
  virtual HRESULT TransformRect(KW_MATRIX_TYPE type, tagRECT* rect) = 0;
  virtual HRESULT TransformRectD(KW_MATRIX_TYPE type, RECTD* rect) = 0;
  virtual HRESULT TransformCube(KW_MATRIX_TYPE type, CUBE* cube) = 0;
  virtual HRESULT GetTransformedLength(KW_MATRIX_TYPE type, double vectorX, double vectorY, double vectorZ,
                                       double* length) = 0;
  virtual HRESULT GetClipRect(KW_RECT_TYPE type, tagRECT* rect) = 0;
  virtual HRESULT SetClipRect(KW_RECT_TYPE type, tagRECT* rect) = 0;
  virtual HRESULT GetClipRectD(KW_RECT_TYPE type, RECTD* rect) = 0;
  virtual HRESULT SetClipRectD(KW_RECT_TYPE type, RECTD* rect) = 0;
  virtual HRESULT GetClipCube(KW_CUBE_TYPE type, CUBE* cube) = 0;
  virtual HRESULT SetClipCube(KW_CUBE_TYPE type, CUBE* cube) = 0;
  // Takes the other descriptor as IDispatch, like Init and Merge.
  virtual HRESULT ReconcileClipRects(IDispatch* target) = 0;
  virtual HRESULT ReconcileClipCubes(IDispatch* target) = 0;
  virtual HRESULT IsProjected(BOOL* projected) = 0;
  virtual HRESULT Project(KW_MATRIX_OPERATION operation, double eyeX, double eyeY, double eyeZ) = 0;
  virtual HRESULT TransformPoints3F(KW_MATRIX_TYPE type, LONG noPoints, float* points) = 0;
  virtual HRESULT TransformPoint2D_D(KW_MATRIX_TYPE type, double* x, double* y) = 0;
  virtual HRESULT TransformPoints2D_D(KW_MATRIX_TYPE type, LONG noPoints, double* points) = 0;
  // The other point transforms take their matrix from the descriptor's state by type; here the
  // caller brings one too, 16 doubles laid out as for SetMatrix.
  virtual HRESULT TransformPoints3FByGivenMarix(KW_MATRIX_TYPE type, LONG noPoints, float* points, double* matrix) = 0;
};

// Copies of the ids inside the interfaces, for code that names them in the classic COM manner.
// They are initialised from iid, so the two spellings cannot drift apart.
inline constexpr IID IID_IKwFilterSave = IKwFilterSave::iid;
inline constexpr IID IID_IKwSaveStructure = IKwSaveStructure::iid;
inline constexpr IID IID_IKwSaveRasterData = IKwSaveRasterData::iid;
inline constexpr IID IID_IKwSaveVectorData = IKwSaveVectorData::iid;
inline constexpr IID IID_IKwSaveVectorDataD = IKwSaveVectorDataD::iid;
inline constexpr IID IID_IKwSaveVectorData3D = IKwSaveVectorData3D::iid;
inline constexpr IID IID_IKwDescriptorNative = IKwDescriptorNative::iid;
