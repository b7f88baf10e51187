// The lists that filters create by ProgID and hang on nodes as attributes: layers
// (NelEngine.KwLayers), pens (NelEngine.KwPenTable), block references (NelEngine.KwBlockRefs),
// bookmarks (KwLinkCom.KwTOC), links (KwLinkCom.KwHyperLink), and free attribute sets
// (NelEngine.KwAttribute).
#pragma once

#include <string>
#include <vector>

#include "Engine/EngineObject.h"

namespace kw::engine {

// Layers by number, in the order they were first added; adding a number again replaces its data.
class Layers final : public ComObject<Layers, IKwLayers> {
 public:
  struct Layer {
    LONG number;
    std::u16string name;
    LONG color;
    bool visible;
  };

  HRESULT EnumLayers(IUnknown** enumerator) override;
  HRESULT AddLayer(LONG number, BSTR name, LONG color, SHORT visible) override;
  HRESULT LayerCount(LONG* count) override;
  // Frozen and locked are FALSE, printable TRUE. E_INVALIDARG for an unknown number.
  HRESULT GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                       VARIANT_BOOL* locked, VARIANT_BOOL* printable) override;
  HRESULT SetLayerVisible(LONG number, SHORT visible) override;

 private:
  Layer* Find(LONG number);
  std::vector<Layer> layers_;
};

// Pens by index; adding an index again replaces the pen.
class PenTable final : public ComObject<PenTable, IKwPenTable> {
 public:
  HRESULT AddPen(LONG index, LONG style, double width, LONG color) override;
  HRESULT PenCount(LONG* count) override;
  // E_INVALIDARG for an unknown index.
  HRESULT GetPen(LONG index, LONG* style, double* width, LONG* color) override;

 private:
  struct Pen {
    LONG index;
    LONG style;
    double width;
    LONG color;
  };
  std::vector<Pen> pens_;
};

class BlockRefs final : public ComObject<BlockRefs, IKwBlockRefs> {
 public:
  HRESULT AddBlockRef(IDispatch* blockNode) override;
  HRESULT BlockRefCount(LONG* count) override;
  HRESULT GetBlockRef(LONG index, IDispatch** blockNode) override;

 private:
  std::vector<ComPtr<IDispatch>> refs_;
};

// Bookmarks. The root's handle is 0; entry i (from 0) has the handle i + 1.
class Toc final : public ComObject<Toc, IKwTOC> {
 public:
  HRESULT GetRoot(LONG* root) override;
  // E_INVALIDARG for a parent that is neither the root nor an entry.
  HRESULT AddEntry(LONG parent, BSTR title, LONG page, LONG kind, double left, double top, double right, double bottom,
                   LONG flags, LONG* entry) override;
  HRESULT EntryCount(LONG* count) override;
  HRESULT GetEntry(LONG index, LONG* parent, BSTR* title, LONG* page, LONG* kind, double* left, double* top,
                   double* right, double* bottom) override;

 private:
  struct Entry {
    LONG parent;
    std::u16string title;
    LONG page;
    LONG kind;
    RECTD area;
    LONG flags;
  };
  std::vector<Entry> entries_;
};

class HyperLinks final : public ComObject<HyperLinks, IKwHyperLink> {
 public:
  HRESULT AddLink(BSTR target, BSTR text, LONG page, double left, double top, double right, double bottom) override;
  HRESULT AddPageLink(LONG destPage, double destLeft, double destTop, double destRight, double destBottom, LONG page,
                      double left, double top, double right, double bottom) override;
  HRESULT AddFileLink(BSTR target, LONG page, double left, double top, double right, double bottom) override;
  HRESULT LinkCount(LONG* count) override;
  // The area is the link's own on its page; a page link has an empty target.
  HRESULT GetLink(LONG index, KW_LINK_KIND* kind, BSTR* target, LONG* destPage, LONG* page, double* left, double* top,
                  double* right, double* bottom) override;

 private:
  struct Link {
    KW_LINK_KIND kind;
    std::u16string target;
    std::u16string text;
    LONG destPage;
    RECTD destination;
    LONG page;
    RECTD area;
  };
  HRESULT Add(Link link);
  std::vector<Link> links_;
};

class AttributeSetData : public EngineObject {
 public:
  KW_OBJECT_TYPE ObjectType() const override { return KW_ATTRIBUTE; }
};

// A free attribute set.
class AttributeObject final : public EngineComObject<AttributeObject, AttributeSetData, IKwAttributes> {};

}  // namespace kw::engine
