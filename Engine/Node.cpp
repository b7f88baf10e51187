/*
 * Keeps the engine's object graph, in which a node owns links to its children and a child lists
 * its parents by plain pointer. LinkChild and RemoveChildAt change both sides together, and
 * DropChildren clears them when a node dies, so no child is left pointing at a dead parent. The
 * COM-style methods check the protection and turn the VARIANT index into a ChildIndex before they
 * reach those helpers. An object may have several parents, but cycles are refused.
 */
#include "Engine/Node.h"

#include <algorithm>
#include <limits>

#include "Platform/Com/EnumVariant.h"

namespace kw::engine {

// Erases one entry at most, so a parent listed twice stays listed once. An unknown parent is
// ignored.
void EngineObject::RemoveParent(const Node* parent) {
  auto it = std::find(parents_.begin(), parents_.end(), parent);
  if (it != parents_.end()) parents_.erase(it);
}

// Follows by-reference variants first. A string stays a text index even if it reads "3". The
// smallest 64-bit value marks a failed conversion, so it cannot itself be used as an index.
std::optional<ChildIndex> ChildIndex::From(const VARIANT& index) {
  Variant value;
  if (FAILED(VariantCopyInd(&value, &index))) return std::nullopt;
  if (value.vt == VT_BSTR) {
    ChildIndex text;
    text.text.assign(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
    return text;
  }
  constexpr LONGLONG kNotANumber = std::numeric_limits<LONGLONG>::min();
  const LONGLONG number = value.vt == VT_I8 ? value.llVal : GetI8(value, kNotANumber);
  if (number == kNotANumber) return std::nullopt;
  ChildIndex result;
  result.isNumber = true;
  result.number = number;
  return result;
}

Node::~Node() { DropChildren(); }

void Node::DropChildren() {
  // The list is emptied before any child is let go, so code that runs during a release finds no
  // children here. The local vector keeps the objects alive until their parent entries are gone.
  std::vector<Link> children = std::move(children_);
  children_.clear();
  for (Link& link : children) link.object->RemoveParent(this);
}

// An exact match comes first. If no child has a numeric index, a number is taken as a position:
// with "A" and "B", 1 finds "B". Once some child is linked under a number, say 5, 1 finds nothing
// unless a child has that index.
const Node::Link* Node::FindChild(const ChildIndex& index) const {
  for (const Link& link : children_) {
    if (link.index == index) return &link;
  }
  if (!index.isNumber) return nullptr;
  const bool anyNumbered =
      std::any_of(children_.begin(), children_.end(), [](const Link& l) { return l.index.isNumber; });
  if (anyNumbered || index.number < 0 || index.number >= LONGLONG(children_.size())) return nullptr;
  return &children_[std::size_t(index.number)];
}

// Walks upwards through the parents with an explicit stack. A node reachable by several paths is
// expanded once, thanks to `seen`.
bool Node::IsAncestorOrSelf(const EngineObject* object) const {
  std::vector<const Node*> pending{this};
  std::vector<const Node*> seen;
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (static_cast<const EngineObject*>(node) == object) return true;
    if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
    seen.push_back(node);
    for (const Node* parent : node->Parents()) pending.push_back(parent);
  }
  return false;
}

// Objects that are not the engine's own are refused, as is a child that is this node or one of its
// ancestors; such a cycle of owning links would never be released. A duplicate index is accepted,
// but FindChild then returns the earlier link. `added` is valid only until the children change
// again.
HRESULT Node::LinkChild(const ChildIndex& index, IDispatch* child, bool isProtected, Link** added) {
  EngineObject* object = EngineCast<EngineObject>(child);
  if (object == nullptr) return E_INVALIDARG;
  if (IsAncestorOrSelf(object)) {
    return ReportError("A node cannot become its own descendant", IKwDocument::iid, E_INVALIDARG);
  }
  ComPtr<Descriptor> descriptor = MakeComObject<Descriptor>();
  if (!descriptor) return E_OUTOFMEMORY;
  try {
    children_.push_back(Link{index, ComPtr<IDispatch>(child), object, isProtected, descriptor});
    object->AddParent(this);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (added != nullptr) *added = &children_.back();
  return S_OK;
}

void Node::RemoveChildAt(std::size_t position) {
  // Moving the link out keeps its reference, so the object is still alive when RemoveParent is
  // called on it.
  Link link = std::move(children_[position]);
  children_.erase(children_.begin() + std::ptrdiff_t(position));
  link.object->RemoveParent(this);
}

// Either output may be null. Both are cleared before being filled, so they must come in as
// initialised variants. The descriptor's added reference belongs to the caller.
HRESULT DescribeLink(const Node::Link& link, VARIANT* descriptor, VARIANT* index) {
  if (descriptor != nullptr) {
    VariantClear(descriptor);
    descriptor->vt = VT_DISPATCH;
    descriptor->pdispVal = static_cast<IKwDescriptor*>(link.descriptor.Get());
    descriptor->pdispVal->AddRef();
  }
  if (index != nullptr) {
    VariantClear(index);
    if (link.index.isNumber) {
      // A number that fits is handed out as VT_I4, and only a larger one, such as 3000000000, as
      // VT_I8.
      if (link.index.number >= std::numeric_limits<LONG>::min() &&
          link.index.number <= std::numeric_limits<LONG>::max()) {
        index->vt = VT_I4;
        index->lVal = static_cast<LONG>(link.index.number);
      } else {
        index->vt = VT_I8;
        index->llVal = link.index.number;
      }
    } else {
      index->vt = VT_BSTR;
      index->bstrVal = SysAllocStringLen(link.index.text.data(), UINT(link.index.text.size()));
      if (index->bstrVal == nullptr) {
        index->vt = VT_EMPTY;
        return E_OUTOFMEMORY;
      }
    }
  }
  return S_OK;
}

HRESULT Node::EnumChildren(IUnknown** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  try {
    // The enumerator gets its own list, so children added or removed later do not disturb a
    // running enumeration.
    std::vector<Variant> items;
    items.reserve(children_.size());
    for (const Link& link : children_) items.emplace_back(link.child.Get());
    IEnumVARIANT* result = nullptr;
    HRESULT hr = CreateEnumVariant(std::move(items), &result);
    *enumerator = result;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Node::ChildAt(const VARIANT& index, VARIANT* descriptor, VARIANT* parentIndex, IDispatch** child) {
  if (child == nullptr) return E_POINTER;
  *child = nullptr;
  std::optional<ChildIndex> key = ChildIndex::From(index);
  if (!key) return E_INVALIDARG;
  const Link* link = FindChild(*key);
  // An index that matches no child is not an error: the result is S_OK with a null child.
  // RemoveLinkedChild, by contrast, reports E_INVALIDARG.
  if (link == nullptr) return S_OK;
  HRESULT hr = DescribeLink(*link, descriptor, parentIndex);
  if (FAILED(hr)) return hr;
  return link->child.CopyTo(child);
}

HRESULT Node::AddLinkedChild(const VARIANT& index, IDispatch* child, bool isProtected, VARIANT* descriptor) {
  if (child == nullptr) return E_POINTER;
  if (protectChildren_) return E_ACCESSDENIED;
  std::optional<ChildIndex> key = ChildIndex::From(index);
  if (!key) return E_INVALIDARG;
  Link* link = nullptr;
  HRESULT hr = LinkChild(*key, child, isProtected, &link);
  if (FAILED(hr)) return hr;
  // Without an index to describe, DescribeLink has no failing path, so the new link is never
  // reported as an error.
  return DescribeLink(*link, descriptor, nullptr);
}

HRESULT Node::CreateLinkedChild(const VARIANT& index, const VARIANT& type, bool isProtected, VARIANT* descriptor,
                                IDispatch** child) {
  if (child != nullptr) *child = nullptr;
  if (protectChildren_) return E_ACCESSDENIED;
  std::optional<ChildIndex> key = ChildIndex::From(index);
  if (!key) return E_INVALIDARG;
  constexpr LONG kNoType = -1;
  // A type that is no number is passed on as -1, and CreateChildObject decides what becomes of it.
  const LONG objectType = GetI4(type, kNoType);
  ComPtr<IDispatch> created;
  HRESULT hr = CreateChildObject(static_cast<KW_OBJECT_TYPE>(objectType), &created);
  if (FAILED(hr)) return hr;
  Link* link = nullptr;
  hr = LinkChild(*key, created, isProtected, &link);
  if (FAILED(hr)) return hr;
  hr = DescribeLink(*link, descriptor, nullptr);
  if (FAILED(hr)) return hr;
  // Detach gives the local reference to the caller. The link holds one of its own, so the child
  // lives on even if the caller asked for none.
  if (child != nullptr) *child = created.Detach();
  return S_OK;
}

// Protection works on two levels: protectChildren_ blocks any change to the list, isProtected just
// the removal of one link.
HRESULT Node::RemoveLinkedChild(const VARIANT& index) {
  if (protectChildren_) return E_ACCESSDENIED;
  std::optional<ChildIndex> key = ChildIndex::From(index);
  if (!key) return E_INVALIDARG;
  const Link* link = FindChild(*key);
  if (link == nullptr) return E_INVALIDARG;
  if (link->isProtected) return E_ACCESSDENIED;
  RemoveChildAt(std::size_t(link - children_.data()));
  return S_OK;
}

HRESULT Node::RemoveUnprotectedChildren() {
  if (protectChildren_) return E_ACCESSDENIED;
  // Runs backwards, since erasing a link shifts those after it, which have been visited already.
  for (std::size_t i = children_.size(); i-- > 0;) {
    if (!children_[i].isProtected) RemoveChildAt(i);
  }
  return S_OK;
}

HRESULT Node::ParentAt(LONG index, VARIANT* descriptor, VARIANT* childIndex, IDispatch** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  if (index < 0 || std::size_t(index) >= Parents().size()) return E_INVALIDARG;
  Node* node = Parents()[std::size_t(index)];
  // Looks for this object among the parent's links to find the descriptor and index it has there.
  // *parent is set only afterwards, so a failure leaves it null.
  for (const Link& link : node->Children()) {
    if (link.object != this) continue;
    HRESULT hr = DescribeLink(link, descriptor, childIndex);
    if (FAILED(hr)) return hr;
    break;
  }
  *parent = node->Dispatch();
  (*parent)->AddRef();
  return S_OK;
}

}  // namespace kw::engine
