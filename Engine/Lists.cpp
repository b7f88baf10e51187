/*
 * Keeps layers, pens, block references, bookmarks and links in vectors, in the order they were
 * added, and reports every outcome as an HRESULT. Layers and pens are found by a linear search for
 * their number, the other lists by an index from 0. Adders copy the caller's text and turn a
 * failed allocation into E_OUTOFMEMORY. Readers copy text out first, as a new BSTR, and then fill
 * the remaining outputs, skipping those passed as null.
 */
#include "Engine/Lists.h"

#include <algorithm>

namespace kw::engine {

namespace {

// A null BSTR reads as empty text. The length comes from the BSTR itself, so embedded null
// characters survive.
std::u16string_view Text(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

// A null `out` means the caller doesn't want the text, and counts as success. Otherwise the caller
// owns the new BSTR and must free it.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return S_OK;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// T is deduced from both arguments, so the value must have exactly the output's type; AddEntry
// casts its size to LONG for this reason.
template <class T>
void Set(T* out, T value) {
  if (out != nullptr) *out = value;
}

// Appends to a list, turning a failed allocation into E_OUTOFMEMORY.
template <class List, class Item>
HRESULT Push(List& list, Item&& item) {
  try {
    // If this throws, the list keeps its former content.
    list.push_back(std::forward<Item>(item));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace

// ---- layers ----

Layers::Layer* Layers::Find(LONG number) {
  // The pointer returned points into the vector and is good only until the next layer is appended.
  auto it = std::find_if(layers_.begin(), layers_.end(), [&](const Layer& l) { return l.number == number; });
  return it == layers_.end() ? nullptr : &*it;
}

// The enumerator gets its own list of layer numbers, so layers added afterwards don't show up in
// it. It yields numbers only; the data comes from GetLayerData.
HRESULT Layers::EnumLayers(IUnknown** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  try {
    std::vector<Variant> numbers;
    numbers.reserve(layers_.size());
    for (const Layer& layer : layers_) numbers.emplace_back(layer.number);
    IEnumVARIANT* result = nullptr;
    HRESULT hr = CreateEnumVariant(std::move(numbers), &result);
    *enumerator = result;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Layers::AddLayer(LONG number, BSTR name, LONG color, SHORT visible) {
  try {
    // The new layer is complete before the old one is touched, so running out of memory for the
    // name leaves an existing layer as it was. A replaced layer keeps its place in the order.
    Layer layer{number, std::u16string(Text(name)), color, visible != 0};
    if (Layer* existing = Find(number)) {
      *existing = std::move(layer);
      return S_OK;
    }
    return Push(layers_, std::move(layer));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Layers::LayerCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(layers_.size());
  return S_OK;
}

HRESULT Layers::GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                             VARIANT_BOOL* locked, VARIANT_BOOL* printable) {
  const Layer* layer = Find(number);
  if (layer == nullptr) return E_INVALIDARG;
  // The name goes first because it is the one step that can fail; on failure the other outputs
  // stay untouched.
  HRESULT hr = CopyText(layer->name, name);
  if (FAILED(hr)) return hr;
  Set(color, layer->color);
  // Visibility is stored as a bool, so a layer added with visible = 1 comes back as VARIANT_TRUE,
  // which is -1.
  Set(visible, layer->visible ? VARIANT_TRUE : VARIANT_FALSE);
  Set(frozen, VARIANT_FALSE);
  Set(locked, VARIANT_FALSE);
  Set(printable, VARIANT_TRUE);
  return S_OK;
}

HRESULT Layers::SetLayerVisible(LONG number, SHORT visible) {
  Layer* layer = Find(number);
  if (layer == nullptr) return E_INVALIDARG;
  layer->visible = visible != 0;
  return S_OK;
}

// ---- pens ----

HRESULT PenTable::AddPen(LONG index, LONG style, double width, LONG color) {
  // Replacing in place keeps indexes unique, which lets GetPen stop at its first match.
  for (Pen& pen : pens_) {
    if (pen.index == index) {
      pen = {index, style, width, color};
      return S_OK;
    }
  }
  return Push(pens_, Pen{index, style, width, color});
}

HRESULT PenTable::PenCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(pens_.size());
  return S_OK;
}

HRESULT PenTable::GetPen(LONG index, LONG* style, double* width, LONG* color) {
  for (const Pen& pen : pens_) {
    if (pen.index != index) continue;
    Set(style, pen.style);
    Set(width, pen.width);
    Set(color, pen.color);
    return S_OK;
  }
  return E_INVALIDARG;
}

// ---- block references ----

HRESULT BlockRefs::AddBlockRef(IDispatch* blockNode) {
  if (blockNode == nullptr) return E_POINTER;
  // Duplicates are kept: a node added twice takes two places and counts twice.
  return Push(refs_, ComPtr<IDispatch>(blockNode));
}

HRESULT BlockRefs::BlockRefCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(refs_.size());
  return S_OK;
}

HRESULT BlockRefs::GetBlockRef(LONG index, IDispatch** blockNode) {
  if (blockNode == nullptr) return E_POINTER;
  *blockNode = nullptr;
  // The output is already null here, so a bad index never leaves a stale pointer with the caller.
  if (index < 0 || std::size_t(index) >= refs_.size()) return E_INVALIDARG;
  return refs_[std::size_t(index)].CopyTo(blockNode);
}

// ---- bookmarks ----

HRESULT Toc::GetRoot(LONG* root) {
  if (root == nullptr) return E_POINTER;
  *root = 0;
  return S_OK;
}

HRESULT Toc::AddEntry(LONG parent, BSTR title, LONG page, LONG kind, double left, double top, double right,
                      double bottom, LONG flags, LONG* entry) {
  // `parent` is a handle, not an index, so a value equal to the size is valid and means the newest
  // entry. With three entries, 0 to 3 pass and 4 fails. A parent therefore exists before its
  // children, and no cycle can form.
  if (parent < 0 || std::size_t(parent) > entries_.size()) return E_INVALIDARG;
  try {
    // The title is copied before Push is entered, so Push can't catch that allocation failing; the
    // outer try does.
    HRESULT hr =
        Push(entries_, Entry{parent, std::u16string(Text(title)), page, kind, RECTD{left, top, right, bottom}, flags});
    if (FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The size after the append is the new entry's handle: the first entry gets 1.
  Set(entry, LONG(entries_.size()));
  return S_OK;
}

HRESULT Toc::EntryCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(entries_.size());
  return S_OK;
}

HRESULT Toc::GetEntry(LONG index, LONG* parent, BSTR* title, LONG* page, LONG* kind, double* left, double* top,
                      double* right, double* bottom) {
  // The index here is one less than the handle: the entry with handle 3 is read at index 2. The
  // parent it reports is a handle again.
  if (index < 0 || std::size_t(index) >= entries_.size()) return E_INVALIDARG;
  const Entry& entry = entries_[std::size_t(index)];
  HRESULT hr = CopyText(entry.title, title);
  if (FAILED(hr)) return hr;
  Set(parent, entry.parent);
  Set(page, entry.page);
  Set(kind, entry.kind);
  Set(left, entry.area.left);
  Set(top, entry.area.top);
  Set(right, entry.area.right);
  Set(bottom, entry.area.bottom);
  return S_OK;
}

// ---- links ----

HRESULT HyperLinks::Add(Link link) { return Push(links_, std::move(link)); }

HRESULT HyperLinks::AddLink(BSTR target, BSTR text, LONG page, double left, double top, double right, double bottom) {
  try {
    return Add({KW_LINK_URL,
                std::u16string(Text(target)),
                std::u16string(Text(text)),
                0,
                {},
                page,
                {left, top, right, bottom}});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT HyperLinks::AddPageLink(LONG destPage, double destLeft, double destTop, double destRight, double destBottom,
                                LONG page, double left, double top, double right, double bottom) {
  // No try is needed, since both texts are empty and Push handles the list's own allocation.
  return Add(
      {KW_LINK_PAGE, {}, {}, destPage, {destLeft, destTop, destRight, destBottom}, page, {left, top, right, bottom}});
}

HRESULT HyperLinks::AddFileLink(BSTR target, LONG page, double left, double top, double right, double bottom) {
  try {
    return Add({KW_LINK_FILE, std::u16string(Text(target)), {}, 0, {}, page, {left, top, right, bottom}});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT HyperLinks::LinkCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(links_.size());
  return S_OK;
}

// `destPage` is 0 for URL and file links, so check `kind` before using it.
HRESULT HyperLinks::GetLink(LONG index, KW_LINK_KIND* kind, BSTR* target, LONG* destPage, LONG* page, double* left,
                            double* top, double* right, double* bottom) {
  if (index < 0 || std::size_t(index) >= links_.size()) return E_INVALIDARG;
  const Link& link = links_[std::size_t(index)];
  HRESULT hr = CopyText(link.target, target);
  if (FAILED(hr)) return hr;
  Set(kind, link.kind);
  Set(destPage, link.destPage);
  Set(page, link.page);
  Set(left, link.area.left);
  Set(top, link.area.top);
  Set(right, link.area.right);
  Set(bottom, link.area.bottom);
  return S_OK;
}

}  // namespace kw::engine
