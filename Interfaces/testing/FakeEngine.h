// A recording stand-in for the engine objects a filter works on: document, contents and page
// nodes, raster and vector blocks, the data object, and an event sink. Tests hand these to a
// filter and then look at what it built.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Interfaces/testing/FakeAttributes.h"
#include "Interfaces/testing/RasterImage.h"
#include "Platform/Com/Stream.h"

namespace kw::testing {

// A node: the document, its contents or a page. It creates nodes and blocks as its children.
class FakeNode final : public FakeAttributeObject<FakeNode, IKwContents, IKwContainer, IKwNodeChildren, IKwAttributes> {
 public:
  struct Child {
    Variant index;
    LONG type = 0;
    VARTYPE typeVartype = VT_EMPTY;  // how the type was passed
    BOOL isProtected = FALSE;
    ComPtr<IDispatch> object;
  };

  explicit FakeNode(LONG type = KW_DOCUMENT) : type_(type) {}

  LONG Type() const { return type_; }
  const std::vector<Child>& Children() const { return children_; }
  // The child at an index put as a number or a name; null when there is none.
  const Child* FindChild(const VARIANT& index) const;
  // The first child that is a T (FakeNode, FakeRasterBlock ...), or null.
  template <class T>
  T* ChildAs(std::size_t position = 0) const;

  // CreateChild answers this instead of creating when it is a failure.
  HRESULT createChildResult = S_OK;
  // Called with each child CreateChild makes, before the caller gets it.
  std::function<void(IUnknown* child)> onChildCreated;

  // IKwDocument
  HRESULT get__EnumChildren(IUnknown** enumerator) override;
  HRESULT GetChild(VARIANT index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child) override;
  HRESULT AddChild(VARIANT index, IDispatch* child, BOOL isProtected, VARIANT* descriptor) override;
  HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, VARIANT* descriptor, IDispatch** child) override;
  HRESULT RemoveChild(VARIANT index) override;
  HRESULT RemoveAllChildren() override;
  HRESULT get_ChildCount(LONG* count) override;
  HRESULT get_ProtectChildren(BOOL* protect) override;
  HRESULT put_ProtectChildren(BOOL protect) override;
  HRESULT get_Parents(IDispatch** parents) override;
  HRESULT get_ParentCount(LONG* count) override;
  HRESULT GetParent(LONG index, VARIANT* descriptor, VARIANT* childIndex, IDispatch** parent) override;
  HRESULT LoadDocument(VARIANT* source, IDispatch* filters) override;
  HRESULT SaveDocument(VARIANT* target, IDispatch* filters, IDispatch* descriptor) override;
  HRESULT Close() override;
  HRESULT Open(VARIANT* source, IDispatch* filters) override;
  HRESULT ReleaseDoc() override;
  // IKwContents
  HRESULT LoadNode(VARIANT nodeSpec, BOOL load, IDispatch** node) override;
  // IKwNodeChildren
  HRESULT GetChild(VARIANT index, IDispatch** child) override;
  HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, IDispatch** child) override;

  // The node as the IKwDocument a filter is handed.
  IKwDocument* AsDocument() { return static_cast<IKwContents*>(this); }

 private:
  LONG type_;
  std::vector<Child> children_;
};

// A raster block: records the storage and every row, and paints the rows into an image.
class FakeRasterBlock final : public FakeAttributeObject<FakeRasterBlock, IKwRasterBlock, IKwAttributes> {
 public:
  struct Storage {
    LONG width = 0;
    LONG height = 0;
    LONG bitsPerPixel = 0;
    LONG dpiX = 0;
    LONG dpiY = 0;
    std::string compression;
    std::vector<LONG> colorTable;  // NoColors entries
  };
  struct Row {
    KW_RASTER_TYPE dataType;
    LONG line;
    std::vector<BYTE> bytes;
  };

  // CreateRasterStorage answers this when it is a failure.
  HRESULT storageResult = S_OK;
  std::optional<Storage> storage;
  std::vector<Row> rows;
  int endObjectCalls = 0;
  // Rows that did not fit the storage: none made yet, a line out of range, a plain row too short
  // for the width, a run list out of order, past the width or without its end mark.
  int badRows = 0;
  // The size SetDibSize announced (-1 before) and the packed DIB PutDib handed over.
  LONG dibSize = -1;
  std::vector<BYTE> dib;

  // The image the rows paint: plain rows through the storage's bits per pixel and colour table
  // (without one, 1 bit is black where set and 8 bits are grey levels), run lists as black on
  // white. Without storage, the picture of a DIB of 24 or 32 bits; else empty.
  RgbImage Image() const;
  // Every line of the storage received a row.
  bool EveryLineGiven() const;

  HRESULT EndObject() override;
  HRESULT CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY, BSTR compression,
                              LONG noColors, LONG* colorTable) override;
  HRESULT AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                       BYTE* scanlines) override;
  HRESULT AddScanline2(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG* bytesPerLine, LONG bufferSize,
                       BYTE* scanlines) override;
  HRESULT StartPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) override;
  HRESULT AppendPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) override;
  HRESULT SetDibSize(LONG size) override;
  HRESULT PutDib(LONG size, BYTE* dib) override;

 private:
  bool RowFits(const Row& row) const;
};

// A 2D vector block with integer coordinates: records every call as one line of text, e.g.
// "AppendLine 16 32 48 64" or "AppendPolygon 3 [0 0 10 0 10 10] 1".
class FakeVectorBlock final : public FakeAttributeObject<FakeVectorBlock, IKwVectorBlock, IKwAttributes> {
 public:
  std::vector<std::string> calls;

  HRESULT EndObject() override;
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
  HRESULT AppendArc1(LONG centerX, LONG centerY, LONG x1, LONG y1, LONG x2, LONG y2) override;
  HRESULT AppendArc2(LONG x1, LONG y1, LONG x2, LONG y2, LONG x3, LONG y3) override;
  HRESULT AppendArc3(LONG centerX, LONG centerY, LONG radiusX, LONG radiusY, float startAngle, float spanAngle,
                     float rotation) override;
  HRESULT AppendPolygon(LONG noPoints, LONG* polygon, BOOL filled) override;
  HRESULT AppendPolyPolygon(LONG noPolygons, LONG* pointsPerPolygon, LONG totalPoints, LONG* polygons,
                            BOOL filled) override;
  HRESULT AppendBezier(LONG noPoints, LONG* bezier) override;
  HRESULT AppendDrawMode(LONG drawMode) override;
  HRESULT StartClipRegion(LONG noPoints, LONG* region) override;
  HRESULT AppendClipRegion(LONG noPoints, LONG* region) override;
  HRESULT EndClipRegion() override;
  HRESULT AppendTextElement(LONG x1, LONG y1, LONG x2, LONG y2, double rotation, LONG height, LONG alignment,
                            BSTR text) override;
  HRESULT AppendDib(LONG x1, LONG y1, LONG x2, LONG y2, LONG bufferSize, BYTE* dibData, LONG rop) override;
  HRESULT AppendLogFont(LONG structSize, BYTE* logFont) override;
  HRESULT AppendText(LONG x, LONG y, BSTR text) override;
  HRESULT AppendLineWeight(LONG lineWeight) override;
  HRESULT AppendLineAttributes(LONG lineAttributes) override;
  HRESULT AppendLineDash(LONG numDash, LONG* dashList) override;
  HRESULT AppendMarkupObject(LONG markupId) override;
  HRESULT AppendSubBlock(BSTR blockName, BSTR blockSource, LONG blockDefState, LONG blockFlags) override;
  HRESULT AppendSubBlockEnd() override;
  HRESULT AppendSubBlockAttribute(BSTR tag, BSTR value) override;
  HRESULT AppendSubBlockExtraData(BSTR handle, double rotation, double insertX, double insertY, double insertZ,
                                  double scaleX, double scaleY, double scaleZ) override;
  HRESULT DefineFillPattern(LONG index, LONG width, LONG height, LONG bufferSize, BYTE* pattern) override;
  HRESULT AppendFillStyle(LONG type, LONG style) override;
  HRESULT AppendEntity(LONG type, LONG handleLow, LONG handleHigh) override;
  HRESULT GetInterfaceVersion(LONG* version) override;
  HRESULT AppendVectorTextStart() override;
  HRESULT AppendVectorTextEnd() override;
  HRESULT AppendTransparency(LONG transparency) override;

 private:
  HRESULT Record(std::string call);
};

// A 3D vector block: records the calls that build parts as one line of text each, e.g.
// "StartBlock 0 '' -1 0 0x7fff" or "AppendPrimitiveF 4 3 [0 1 0 1 1 0 1 0 0] null"; every
// other call is recorded as "?".
class FakeVectorBlock3D final : public FakeAttributeObject<FakeVectorBlock3D, IKwVectorBlock3D, IKwAttributes> {
 public:
  std::vector<std::string> calls;
  // The call whose result is E_FAIL (counted from 0); -1 for none.
  int failAt = -1;

  HRESULT StartBlock(BSTR name, BSTR source, BOOL visible, BOOL transparent, LONG color) override;
  HRESULT AppendDrawColor1(LONG red, LONG green, LONG blue) override;
  HRESULT AppendPrimitiveF(KW_VECTOR_3D type, LONG count, float* vertices, float* normals) override;
  HRESULT EndBlock() override { return Record("EndBlock"); }
  HRESULT EndObject() override { return Record("EndObject"); }
  HRESULT AppendLayer(LONG) override { return Record("?"); }
  HRESULT AppendPen(LONG) override { return Record("?"); }
  HRESULT AppendLineStipple(LONG, LONG) override { return Record("?"); }
  HRESULT AppendLineStyle(LONG) override { return Record("?"); }
  HRESULT AppendLineWidth(double) override { return Record("?"); }
  HRESULT AppendPoint(double, double, double) override { return Record("?"); }
  HRESULT AppendLine(double, double, double, double, double, double) override { return Record("?"); }
  HRESULT AppendPrimitiveD(KW_VECTOR_3D, LONG, double*, double*) override { return Record("?"); }
  HRESULT AppendBeginCurve() override { return Record("?"); }
  HRESULT AppendBeginSurface() override { return Record("?"); }
  HRESULT AppendBeginTrim() override { return Record("?"); }
  HRESULT AppendEndCurve() override { return Record("?"); }
  HRESULT AppendEndSurface() override { return Record("?"); }
  HRESULT AppendEndTrim() override { return Record("?"); }
  HRESULT AppendNurbsCurve(LONG, float*, LONG, LONG, float*, LONG, BOOL) override { return Record("?"); }
  HRESULT AppendNurbsSurface(LONG, float*, LONG, float*, LONG, LONG, LONG, float*, LONG, LONG, BOOL) override {
    return Record("?");
  }
  HRESULT AppendBlockAttribute(BSTR, BSTR) override { return Record("?"); }
  HRESULT AppendBlockBIMType(LONG) override { return Record("?"); }

 private:
  HRESULT Record(std::string call);
};

// The data object of one input: its storage is the stream.
class FakeDataObject final : public ComObject<FakeDataObject, IKwDataObject> {
 public:
  explicit FakeDataObject(ComPtr<IStream> stream, std::string name = {})
      : stream_(std::move(stream)), name_(std::move(name)) {}

  // Over a copy of bytes in memory (with the storage name given), or over a file.
  static ComPtr<FakeDataObject> FromBytes(std::span<const BYTE> bytes, std::string storageName = {});
  static ComPtr<FakeDataObject> FromFile(const std::string& path);

  IStream* Stream() const { return stream_.Get(); }

  HRESULT AttachToStorage(IUnknown* storage) override;
  HRESULT BindToStorage(BSTR displayName, BOOL allowTempFile) override;
  HRESULT ResetStorage() override;
  HRESULT get_Storage(IUnknown** storage) override;
  HRESULT get_StorageName(BSTR* name) override;
  HRESULT get_TemporaryName(BSTR* name) override;
  HRESULT get_StorageType(KW_STORAGE_TYPE* type) override;
  HRESULT get_StorageScheme(KW_STORAGE_SCHEME* scheme) override;
  HRESULT get_FileSize(BOOL highValue, LONG* value) override;
  HRESULT get_CreationTime(BOOL highValue, LONG* value) override;
  HRESULT get_LastAccessTime(BOOL highValue, LONG* value) override;
  HRESULT get_LastWriteTime(BOOL highValue, LONG* value) override;
  HRESULT BindToStorageWrite(BSTR displayName, KW_STORAGE_TYPE storageType) override;

 private:
  ComPtr<IStream> stream_;
  std::string name_;
};

// An event sink that records what it is told and answers as the test says.
class FakeEventSink final : public ComObject<FakeEventSink, _IKwFilterEvents> {
 public:
  // Every Progress value, in order.
  std::vector<LONG> progress;
  // Progress sets the abort flag from this call on (counted from 0); -1 never.
  int abortFromCall = -1;
  // Replaces the default Progress behaviour when set.
  std::function<HRESULT(LONG, VARIANT_BOOL*)> onProgress;
  // Password, FontPath and XrefPath: replace the text with this (when set) and answer result.
  std::optional<std::string> reply;
  HRESULT result = S_OK;
  int textCalls = 0;

  HRESULT Progress(LONG progress, VARIANT_BOOL* abort) override;
  HRESULT FontPath(BSTR* fontPath, LONG* action) override;
  HRESULT XrefPath(BSTR* xrefPath, LONG* action) override;
  HRESULT XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action) override;
  HRESULT Password(BSTR* password) override;

 private:
  HRESULT Reply(BSTR* text);
};

// A document opened through a filter, with its default page asked for.
struct OpenedDocument {
  ComPtr<FakeNode> document = MakeComObject<FakeNode>(KW_DOCUMENT);
  HRESULT openResult = E_UNEXPECTED;
  HRESULT nodeResult = E_UNEXPECTED;

  FakeNode* Contents() const { return document->ChildAs<FakeNode>(); }
  FakeNode* Page() const { return Contents() ? Contents()->ChildAs<FakeNode>() : nullptr; }
  template <class Block>
  Block* PageBlock() const {
    return Page() ? Page()->ChildAs<Block>() : nullptr;
  }
  // The block of a document that opened and loaded; null (with a test failure) otherwise.
  template <class Block>
  Block* LoadedBlock() const {
    EXPECT_EQ(openResult, S_OK);
    EXPECT_EQ(nodeResult, S_OK);
    return SUCCEEDED(openResult) && SUCCEEDED(nodeResult) ? PageBlock<Block>() : nullptr;
  }
};

// OpenDocument on data, then (when that succeeds) GetNode(VT_EMPTY) with load.
OpenedDocument OpenAndLoad(IKwFilter* filter, IKwDataObject* data, bool load = true);

// The calls a vector reader makes into its page's block for a file that opens and loads (a test
// failure otherwise).
std::vector<std::string> DrawnCalls(IKwFilter* filter, const std::vector<BYTE>& file);

// The layer list that a page holds as its "Layers" attribute (class 2), one line
// "number name colour visible|hidden" a layer; {"(no layers)"} without one.
std::vector<std::string> PageLayers(const FakeNode* page);

// Advises sink on the object's _IKwFilterEvents connection point; the cookie, 0 on failure.
DWORD AdviseEvents(IUnknown* object, _IKwFilterEvents* sink);
HRESULT UnadviseEvents(IUnknown* object, DWORD cookie);

// Calls an entry point of a COM module loaded by path that takes no arguments
// (DllRegisterServer, DllUnregisterServer, DllCanUnloadNow).
HRESULT CallModuleEntry(const std::string& modulePath, const char* entry);

// An object of a class of a COM module loaded by path, created through its DllGetClassObject.
// Empty (with a test failure added) when that fails.
ComPtr<IUnknown> CreateFromModule(const std::string& modulePath, const CLSID& clsid);

template <class T>
T* FakeNode::ChildAs(std::size_t position) const {
  std::size_t seen = 0;
  for (const Child& child : children_) {
    ComPtr<IUnknown> unknown = child.object.As<IUnknown>();
    if (T* object = dynamic_cast<T*>(unknown.Get())) {
      if (seen++ == position) return object;
    }
  }
  return nullptr;
}

}  // namespace kw::testing
