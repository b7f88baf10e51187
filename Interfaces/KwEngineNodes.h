// The engine objects that filters use: nodes, attribute sets, blocks, layer lists, pen tables,
// block references, descriptors, bookmark and link lists. The engine implements them; filters
// find them on the nodes they create or create them by ProgID ("NelEngine.KwLayers" ...).
#pragma once

#include "Interfaces/KwFilterContract.h"
#include "Interfaces/KwSaveInterfaces.h"

// Children of any node.
struct IKwNodeChildren : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("F8B8FF00-F273-11D2-9388-00A0C9442BDF");

  // A missing child is no error: *child is null.
  virtual HRESULT GetChild(VARIANT index, IDispatch** child) = 0;
  // Type is a KW_OBJECT_TYPE as VT_I2 or VT_I4.
  virtual HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, IDispatch** child) = 0;
};

// An attribute set: nodes, blocks and "NelEngine.KwAttribute" objects.
struct IKwAttributes : kw::contract::AttributeOps<IDispatch> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("6F4AD121-89F6-11D2-B664-8CCD9EEA7763");

  // An IEnumVARIANT of the attribute names (VT_BSTR), in the order they were first put.
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
};

// The "Contents" node of a document.
struct IKwContents : IKwDocument {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("803342C4-620C-4BBA-A940-B359532289E3");

  // Finds or creates the page node a node spec selects, loading it when asked.
  virtual HRESULT LoadNode(VARIANT nodeSpec, BOOL load, IDispatch** node) = 0;
};

// A page node.
struct IKwContainer : IKwDocument {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("08F3DE4E-F01F-4819-9210-161D988F9D1F");
};

// Blocks start with the attribute operations, then carry the operations of their save-side
// counterpart from EndObject on (the counterpart's two-argument PutAttribute is the attribute
// operation here).
struct IKwRasterBlock : kw::contract::RasterDataOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("61FC4EA4-9421-4AA2-AC00-65456F958729");

  virtual HRESULT SetDibSize(LONG size) = 0;
  // A whole image as a packed bottom-up DIB of `size` bytes.
  virtual HRESULT PutDib(LONG size, BYTE* dib) = 0;
};

struct IKwVectorBlock : kw::contract::VectorDataOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("242BEDCC-1695-4BA0-B89E-0326DE0C6895");
};

struct IKwVectorBlockD : kw::contract::VectorDataDOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("90069BBB-E46D-4AD5-B61E-81A43439DF60");
};

struct IKwVectorBlock3D : kw::contract::VectorData3DOps<kw::contract::AttributeOps<IDispatch>> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("9D648CFF-0A4D-4B54-81F9-8B4F7ED2E947");
};

// A layer table ("NelEngine.KwLayers"), held by a page node as its "Layers" attribute.
struct IKwLayers : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("96B511E3-0E7C-4613-B82B-C9BDD65E2C75");

  // An IEnumVARIANT of the layer numbers (VT_I4) in the order they were added.
  virtual HRESULT EnumLayers(IUnknown** enumerator) = 0;
  // Colour is 0x00BBGGRR; visible is 1 or 0.
  virtual HRESULT AddLayer(LONG number, BSTR name, LONG color, SHORT visible) = 0;
  virtual HRESULT LayerCount(LONG* count) = 0;
  // The four flags: visible, frozen, locked, printable (VARIANT_BOOL).
  virtual HRESULT GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                               VARIANT_BOOL* locked, VARIANT_BOOL* printable) = 0;
  virtual HRESULT SetLayerVisible(LONG number, SHORT visible) = 0;
};

// A pen table ("NelEngine.KwPenTable"), held by a page node as its "PenTable" attribute.
struct IKwPenTable : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("2392A22C-191B-4B8C-835C-34471DBC9FC2");

  // Style and width -1 leave the pen's defaults; colour is 0x00BBGGRR, -1 for none.
  virtual HRESULT AddPen(LONG index, LONG style, double width, LONG color) = 0;
  virtual HRESULT PenCount(LONG* count) = 0;
  virtual HRESULT GetPen(LONG index, LONG* style, double* width, LONG* color) = 0;
};

// Block references of a drawing ("NelEngine.KwBlockRefs"), held as its "BlockRefs" attribute.
struct IKwBlockRefs : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("23184200-1208-453A-83F8-359452522BC7");

  virtual HRESULT AddBlockRef(IDispatch* blockNode) = 0;
  virtual HRESULT BlockRefCount(LONG* count) = 0;
  virtual HRESULT GetBlockRef(LONG index, IDispatch** blockNode) = 0;
};

// The attribute side of a save descriptor (the save options).
struct IKwDescriptor : kw::contract::AttributeOps<IDispatch> {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("A598C91F-D21B-4819-A0C5-FCCF6A4BEF3E");
};

// Bookmarks of a document ("KwLinkCom.KwTOC"), held as its "TOC" attribute.
struct IKwTOC : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("082549D9-EE7E-4B56-AEE8-091C7A69297B");

  // The handle of the list's root (-1 before any entry exists is not an error: the root is 0).
  virtual HRESULT GetRoot(LONG* root) = 0;
  // Adds an entry under parent: title, page index from 0, kind, destination rectangle in engine
  // units and a flag word. Entry receives the new entry's handle (may be null).
  virtual HRESULT AddEntry(LONG parent, BSTR title, LONG page, LONG kind, double left, double top, double right,
                           double bottom, LONG flags, LONG* entry) = 0;
  virtual HRESULT EntryCount(LONG* count) = 0;
  // Entries are numbered from 0 in the order they were added.
  virtual HRESULT GetEntry(LONG index, LONG* parent, BSTR* title, LONG* page, LONG* kind, double* left, double* top,
                           double* right, double* bottom) = 0;
};

// Kinds of links held by an IKwHyperLink list.
enum KW_LINK_KIND : LONG {
  KW_LINK_URL = 0,   // a target address or file
  KW_LINK_PAGE = 1,  // a page of the same document
  KW_LINK_FILE = 2,  // an attached or named target
};

// Links of a document ("KwLinkCom.KwHyperLink"), held as its "HyperLink" attribute. Areas are
// in engine units of the page they lie on (page index from 0).
struct IKwHyperLink : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("70DF77FA-3C29-421D-B2D5-59E540F4B867");

  virtual HRESULT AddLink(BSTR target, BSTR text, LONG page, double left, double top, double right, double bottom) = 0;
  // A link to destPage (counted from 1) showing the destination rectangle.
  virtual HRESULT AddPageLink(LONG destPage, double destLeft, double destTop, double destRight, double destBottom,
                              LONG page, double left, double top, double right, double bottom) = 0;
  virtual HRESULT AddFileLink(BSTR target, LONG page, double left, double top, double right, double bottom) = 0;
  virtual HRESULT LinkCount(LONG* count) = 0;
  virtual HRESULT GetLink(LONG index, KW_LINK_KIND* kind, BSTR* target, LONG* destPage, LONG* page, double* left,
                          double* top, double* right, double* bottom) = 0;
};

inline constexpr IID IID_IKwNodeChildren = IKwNodeChildren::iid;
inline constexpr IID IID_IKwAttributes = IKwAttributes::iid;
inline constexpr IID IID_IKwContents = IKwContents::iid;
inline constexpr IID IID_IKwContainer = IKwContainer::iid;
inline constexpr IID IID_IKwRasterBlock = IKwRasterBlock::iid;
inline constexpr IID IID_IKwVectorBlock = IKwVectorBlock::iid;
inline constexpr IID IID_IKwVectorBlockD = IKwVectorBlockD::iid;
inline constexpr IID IID_IKwVectorBlock3D = IKwVectorBlock3D::iid;
inline constexpr IID IID_IKwLayers = IKwLayers::iid;
inline constexpr IID IID_IKwPenTable = IKwPenTable::iid;
inline constexpr IID IID_IKwBlockRefs = IKwBlockRefs::iid;
inline constexpr IID IID_IKwDescriptor = IKwDescriptor::iid;
inline constexpr IID IID_IKwTOC = IKwTOC::iid;
inline constexpr IID IID_IKwHyperLink = IKwHyperLink::iid;
