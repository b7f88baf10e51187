// The nodes of a document: the document itself, its "Contents" node and the page nodes, each with
// attributes and an ordered list of children (nodes and blocks). A child is linked to its parent
// with an index (a number or a text) and a descriptor that places it in the parent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Engine/Descriptor.h"
#include "Engine/EngineObject.h"
#include "Interfaces/KwEngineNodes.h"

namespace kw::engine {

// A child index: a number or a text.
struct ChildIndex {
  bool isNumber = false;
  LONGLONG number = 0;
  std::u16string text;

  // Numbers of any integer type, or a VT_BSTR; nothing for other types.
  static std::optional<ChildIndex> From(const VARIANT& index);
  bool operator==(const ChildIndex&) const = default;
};

class Node : public EngineObject {
 public:
  struct Link {
    ChildIndex index;
    ComPtr<IDispatch> child;
    EngineObject* object = nullptr;  // the engine object behind `child`
    bool isProtected = false;
    ComPtr<Descriptor> descriptor;  // the child's placement in this node
  };

  explicit Node(KW_OBJECT_TYPE type) : type_(type) {}
  ~Node() override;

  KW_OBJECT_TYPE ObjectType() const override { return type_; }
  const std::vector<Link>& Children() const { return children_; }

  // The child a number or text selects: the first child with that index; a number, when no child
  // has a number as its index, counts the children from 0.
  const Link* FindChild(const ChildIndex& index) const;
  // Links a child at the end; E_INVALIDARG for an object of another module, for the node itself
  // and for an ancestor (a cycle).
  HRESULT LinkChild(const ChildIndex& index, IDispatch* child, bool isProtected, Link** added);
  // Removes every child, protected or not (the engine's own clean-up).
  void DropChildren();

  // The node's own interface pointer as IDispatch (IKwDocument), not AddRef'ed.
  virtual IDispatch* Dispatch() = 0;

  // The number (from 0) of the document page this node was loaded as; -1 for other nodes.
  LONG PageIndex() const { return pageIndex_; }
  void SetPageIndex(LONG index) { pageIndex_ = index; }

 protected:
  // The operations of IKwDocument and IKwNodeChildren on the node's children and parents.
  HRESULT EnumChildren(IUnknown** enumerator);
  HRESULT ChildAt(const VARIANT& index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child);
  HRESULT AddLinkedChild(const VARIANT& index, IDispatch* child, bool isProtected, VARIANT* descriptor);
  HRESULT CreateLinkedChild(const VARIANT& index, const VARIANT& type, bool isProtected, VARIANT* descriptor,
                            IDispatch** child);
  HRESULT RemoveLinkedChild(const VARIANT& index);
  HRESULT RemoveUnprotectedChildren();
  HRESULT ParentAt(LONG index, VARIANT* descriptor, VARIANT* childIndex, IDispatch** parent);

  void RemoveChildAt(std::size_t position);
  bool IsAncestorOrSelf(const EngineObject* object) const;

  KW_OBJECT_TYPE type_;
  std::vector<Link> children_;
  bool protectChildren_ = false;
  LONG pageIndex_ = -1;
};

// Makes a new child object of the given type (nodes and blocks); E_INVALIDARG for a type the
// engine does not make as a child.
HRESULT CreateChildObject(KW_OBJECT_TYPE type, IDispatch** child);

// IKwDocument, IKwNodeChildren and the attribute operations over a Node. The document-level
// operations (LoadDocument, SaveDocument, Close, Open, ReleaseDoc) are the document's; on other
// nodes they answer E_NOTIMPL.
template <class Derived, class... Interfaces>
class NodeObject : public EngineComObject<Derived, Node, Interfaces..., IKwNodeChildren, IKwAttributes> {
  using ObjectBase = EngineComObject<Derived, Node, Interfaces..., IKwNodeChildren, IKwAttributes>;

 public:
  IDispatch* Dispatch() override { return static_cast<IKwDocument*>(static_cast<Derived*>(this)); }

  // Every node answers IKwDocument too (IKwContents and IKwContainer carry its operations).
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == IKwDocument::iid) {
      *object = static_cast<IKwDocument*>(static_cast<Derived*>(this));
      this->AddRef();
      return S_OK;
    }
    return ObjectBase::QueryInterface(riid, object);
  }

  // ---- children ----
  HRESULT get__EnumChildren(IUnknown** enumerator) override { return this->EnumChildren(enumerator); }
  HRESULT GetChild(VARIANT index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child) override {
    return this->ChildAt(index, descriptor, parentIndex, child);
  }
  HRESULT AddChild(VARIANT index, IDispatch* child, BOOL isProtected, VARIANT* descriptor) override {
    return this->AddLinkedChild(index, child, isProtected != FALSE, descriptor);
  }
  HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, VARIANT* descriptor, IDispatch** child) override {
    return this->CreateLinkedChild(index, type, isProtected != FALSE, descriptor, child);
  }
  HRESULT RemoveChild(VARIANT index) override { return this->RemoveLinkedChild(index); }
  HRESULT RemoveAllChildren() override { return this->RemoveUnprotectedChildren(); }
  HRESULT get_ChildCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(this->children_.size());
    return S_OK;
  }
  HRESULT get_ProtectChildren(BOOL* protect) override {
    if (protect == nullptr) return E_POINTER;
    *protect = this->protectChildren_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put_ProtectChildren(BOOL protect) override {
    this->protectChildren_ = protect != FALSE;
    return S_OK;
  }
  HRESULT GetChild(VARIANT index, IDispatch** child) override { return this->ChildAt(index, nullptr, nullptr, child); }
  HRESULT CreateChild(VARIANT index, VARIANT type, BOOL isProtected, IDispatch** child) override {
    return this->CreateLinkedChild(index, type, isProtected != FALSE, nullptr, child);
  }

  // ---- parents ----
  HRESULT get_Parents(IDispatch** parents) override {
    if (parents != nullptr) *parents = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_ParentCount(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(this->Parents().size());
    return S_OK;
  }
  HRESULT GetParent(LONG index, VARIANT* descriptor, VARIANT* childIndex, IDispatch** parent) override {
    return this->ParentAt(index, descriptor, childIndex, parent);
  }

  // ---- document ----
  HRESULT LoadDocument(VARIANT* /*source*/, IDispatch* /*filters*/) override { return E_NOTIMPL; }
  HRESULT SaveDocument(VARIANT* /*target*/, IDispatch* /*filters*/, IDispatch* /*descriptor*/) override {
    return E_NOTIMPL;
  }
  HRESULT Close() override { return E_NOTIMPL; }
  HRESULT Open(VARIANT* /*source*/, IDispatch* /*filters*/) override { return E_NOTIMPL; }
  HRESULT ReleaseDoc() override { return E_NOTIMPL; }

 protected:
  explicit NodeObject(KW_OBJECT_TYPE type) : ObjectBase(type) {}
};

// Fills the optional out values of a link: its descriptor (VT_DISPATCH) and its index.
HRESULT DescribeLink(const Node::Link& link, VARIANT* descriptor, VARIANT* index);

// A page node (KW_CONTAINER).
class ContainerNode final : public NodeObject<ContainerNode, IKwContainer> {
 public:
  ContainerNode() : NodeObject(KW_CONTAINER) {}
};

// The "Contents" node (KW_CONTENTS): the pages are its children.
class ContentsNode final : public NodeObject<ContentsNode, IKwContents> {
 public:
  ContentsNode() : NodeObject(KW_CONTENTS) {}

  // Through the filter of the document the node belongs to: the page the node spec
  // selects, loaded when asked. A node outside an opened document gives the child the node spec
  // selects (a number or a name; nothing or a Boolean: the first page), unloaded.
  HRESULT LoadNode(VARIANT nodeSpec, BOOL load, IDispatch** node) override;
};

}  // namespace kw::engine
