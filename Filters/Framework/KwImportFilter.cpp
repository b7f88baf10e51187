/*
 * Holds the engine objects of an open document and makes the nodes that a filter fills. Attach
 * must succeed first, because CreateContents needs the document it stores, and the page functions
 * in turn need the contents node that CreateContents makes. From there a page is found or created,
 * handed to the caller and given a block to load into. Failures come back as HRESULTs, and the
 * first one ends a sequence.
 */
#include "Filters/Framework/KwImportFilter.h"

#include "Platform/Com/Variant.h"

namespace kw::filter {

HRESULT FilterDocument::Attach(IKwDataObject* dataObject, IKwDocument* document) {
  if (dataObject == nullptr || document == nullptr) return E_POINTER;
  dataObject_ = dataObject;
  document_ = document;
  // Contents of an earlier document must not survive, or pages would be looked up under the wrong
  // one.
  contents_.Reset();
  ComPtr<IUnknown> storage;
  // A failed call counts as no storage, so both cases end in a null stream_ and E_FAIL.
  if (FAILED(dataObject->get_Storage(&storage))) storage.Reset();
  stream_ = storage.As<IStream>();
  return stream_ ? S_OK : E_FAIL;
}

HRESULT FilterDocument::CreateContents(LONG docType, std::string_view format, LONG totalNodes, LONG formatType) {
  if (!document_) return E_POINTER;
  if (HRESULT hr = PutAttribute(document_.Get(), "DocType", Variant(docType), 2); FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = PutAttribute(document_.Get(), "Format", Variant(format), formatType); FAILED(hr)) {
    return hr;
  }
  return CreateContentsNode(totalNodes);
}

HRESULT FilterDocument::CreateContentsNode(std::optional<LONG> totalNodes) {
  if (!document_) return E_POINTER;
  ComPtr<IDispatch> child;
  if (FAILED(document_->CreateChild(Variant("Contents"), Variant(SHORT{KW_CONTENTS}), VARIANT_TRUE, nullptr, &child))) {
    return E_FAIL;
  }
  contents_ = child.As<IKwContents>();
  if (!contents_) return E_FAIL;
  // No value leaves the attribute off, while a count of 0 is still put.
  if (!totalNodes) return S_OK;
  return PutAttribute(contents_.Get(), "TotalNodes", Variant(*totalNodes), 2);
}

HRESULT FindPageNode(IKwContents* contents, const VARIANT& index, PageNode& page) {
  if (contents == nullptr) return E_FAIL;
  ComPtr<IDispatch> node;
  const HRESULT hr = CKwFilterSupport::GetOrCreateNode(contents, index, KW_CONTAINER, page.created, page.loaded, node);
  if (FAILED(hr)) return hr;
  page.node = node.As<IKwContainer>();
  return page.node ? S_OK : E_FAIL;
}

HRESULT PutDrawingPageAttributes(IKwContainer* page) {
  HRESULT hr = PutAttribute(page, "NodeID", Variant("Default"), 2);
  if (SUCCEEDED(hr)) hr = PutAttribute(page, "Loaded", Variant(false), 0);
  if (SUCCEEDED(hr)) hr = PutAttribute(page, "Default", Variant(true), 0);
  if (SUCCEEDED(hr)) hr = PutAttribute(page, "DirectionY", Variant(true), 0);
  return hr;
}

HRESULT ReturnNode(IKwContainer* node, IDispatch** out) {
  if (out == nullptr) return S_OK;
  *out = nullptr;
  // QueryInterface gives the caller a reference of its own, to be released apart from the one in
  // PageNode.
  return node->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT FindDrawingPage(IKwContents* contents, const VARIANT& nodeSpec, IDispatch** node, PageNode& page) {
  LONG kind = 0;
  Bstr name;
  if (FAILED(CKwFilterSupport::ParseNodeName(nodeSpec, kind, name))) return E_FAIL;
  if (kind != KW_NODE_SPECIFIC) name = Bstr("Default");
  if (FAILED(FindPageNode(contents, Variant(name), page))) return E_FAIL;
  // An existing page is left alone, as putting the attributes again would set its "Loaded" back to
  // FALSE.
  if (page.created) {
    if (HRESULT hr = PutDrawingPageAttributes(page.node.Get()); FAILED(hr)) return hr;
  }
  return ReturnNode(page.node.Get(), node);
}

HRESULT CreateBlockNode(IKwContainer* page, KW_OBJECT_TYPE type, ComPtr<IDispatch>& child) {
  if (page == nullptr) return E_FAIL;
  const HRESULT hr = page->CreateChild(Variant(""), Variant(static_cast<SHORT>(type)), VARIANT_FALSE, nullptr, &child);
  if (FAILED(hr)) return hr;
  // Success without a child is turned into a failure, so CreateBlock can query the child at once.
  return child ? S_OK : E_FAIL;
}

}  // namespace kw::filter
