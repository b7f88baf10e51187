// The common ground of every import filter class: the COM object with IKwFilter, the connection
// point for _IKwFilterEvents and error information for IKwFilter, the node support, and the
// engine objects a filter holds from OpenDocument on.
//
//   class CKwImportTGA final : public kw::filter::ImportFilter<CKwImportTGA> { ... };
#pragma once

#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "Filters/Framework/KwFilterEvents.h"
#include "Filters/Framework/KwFilterSupport.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Stream.h"
#include "Platform/Com/Variant.h"

namespace kw::filter {

template <class Derived, class... More>
class ImportFilter
    : public ComObject<Derived, IKwFilter, ConnectionPointContainer, SupportErrorInfo<IKwFilter>, More...>,
      public CKwFilterSupport,
      public CProxy_IKwFilterEvents {
 protected:
  ImportFilter() : CProxy_IKwFilterEvents(this) {}

  // Sets the thread's error information for IKwFilter and returns hr.
  static HRESULT Fail(HRESULT hr, std::string_view description) { return ReportError(description, IID_IKwFilter, hr); }
};

// Runs a COM method body, turning an escaping exception into its HRESULT (E_OUTOFMEMORY for
// std::bad_alloc, E_FAIL otherwise).
template <class Body>
HRESULT Guarded(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Puts an attribute with its attribute class on a node, a block or an attribute set.
template <class Target>
HRESULT PutAttribute(Target* target, std::string_view name, const VARIANT& value, LONG type) {
  if (target == nullptr) return E_POINTER;
  const Bstr bstrName(name);
  return target->PutAttribute(bstrName, value, type);
}

// Reads an attribute of a node, a block or an attribute set; fails when it is absent.
template <class Target>
HRESULT GetAttribute(Target* target, std::string_view name, Variant& value) {
  if (target == nullptr) return E_POINTER;
  const Bstr bstrName(name);
  return target->GetAttribute(bstrName, nullptr, &value);
}

// The engine objects an import filter works on.
class FilterDocument {
 public:
  // The first steps of OpenDocument: E_POINTER for a null data object or document, which are
  // held from now on; the input is the data object's storage as an IStream (E_FAIL without one).
  HRESULT Attach(IKwDataObject* dataObject, IKwDocument* document);

  // The last steps of OpenDocument, once the input is known to be the filter's format: the
  // document's "DocType" (class 2) and "Format" (class formatType), its "Contents" node (E_FAIL
  // when that is not an IKwContents) and the contents' "TotalNodes" (class 2).
  HRESULT CreateContents(LONG docType, std::string_view format, LONG totalNodes, LONG formatType = 2);
  // The "Contents" node alone, with "TotalNodes" when given, for filters that put the
  // document's attributes themselves.
  HRESULT CreateContentsNode(std::optional<LONG> totalNodes);

  IStream* Stream() const { return stream_.Get(); }
  IKwDataObject* DataObject() const { return dataObject_.Get(); }
  IKwDocument* Document() const { return document_.Get(); }
  // Null until CreateContents has succeeded.
  IKwContents* Contents() const { return contents_.Get(); }

 private:
  ComPtr<IKwDataObject> dataObject_;
  ComPtr<IKwDocument> document_;
  ComPtr<IStream> stream_;
  ComPtr<IKwContents> contents_;
};

// A page node found or created under the contents.
struct PageNode {
  ComPtr<IKwContainer> node;
  bool created = false;
  bool loaded = false;
};

// Finds or creates the page node at index (as KW_CONTAINER) under contents; E_FAIL when there
// are no contents yet or the node is not an IKwContainer.
HRESULT FindPageNode(IKwContents* contents, const VARIANT& index, PageNode& page);

// The attributes a vector drawing's one page node, named "Default", gets when it is made:
// "NodeID" "Default" (class 2), "Loaded" FALSE, "Default" TRUE and "DirectionY" TRUE (class 0).
HRESULT PutDrawingPageAttributes(IKwContainer* page);

// Hands the node's IDispatch to the caller when it asked for it (out not null).
HRESULT ReturnNode(IKwContainer* node, IDispatch** out);

// GetNode's page of a one-page vector drawing: the node a name selects, or "Default" for an empty
// or Boolean node spec (E_FAIL for another kind), found or created under the contents
// (a new one gets PutDrawingPageAttributes) and handed to the caller when it asked for it.
HRESULT FindDrawingPage(IKwContents* contents, const VARIANT& nodeSpec, IDispatch** node, PageNode& page);

// Creates the block child of a page node (index "", type as VT_I2, not protected) and queries
// it for the block interface; E_FAIL when either fails.
template <class Block>
HRESULT CreateBlock(IKwContainer* page, KW_OBJECT_TYPE type, ComPtr<Block>& block);

HRESULT CreateBlockNode(IKwContainer* page, KW_OBJECT_TYPE type, ComPtr<IDispatch>& child);

// The last steps of loading a page: its "Loaded" TRUE (class 2), then the block's EndObject.
template <class Block>
HRESULT EndPageLoad(IKwContainer* page, Block* block) {
  if (HRESULT hr = PutAttribute(page, "Loaded", Variant(true), 2); FAILED(hr)) return hr;
  return block->EndObject();
}

template <class Block>
HRESULT CreateBlock(IKwContainer* page, KW_OBJECT_TYPE type, ComPtr<Block>& block) {
  ComPtr<IDispatch> child;
  if (FAILED(CreateBlockNode(page, type, child))) return E_FAIL;
  block = child.As<Block>();
  return block ? S_OK : E_FAIL;
}

}  // namespace kw::filter
