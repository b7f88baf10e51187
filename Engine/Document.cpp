/*
 * Opens a file by binding it to a data object and offering that to a filter, either the engine's
 * page file filter or one the filter collection locates. TryFilter connects an event sink before
 * the filter loads its content into the node, and filter_ is set once that succeeds, which is what
 * IsOpen() tests. Events travel from the sink to the document and on to its event target.
 * CloseFile undoes all this and also runs before a new open and on destruction. Page requests go
 * to the filter, or to the Contents node when there is none.
 */
#include "Engine/Document.h"

#include <algorithm>

#include "Engine/DataObject.h"
#include "Engine/FilterSave.h"
#include "Engine/Filters.h"
#include "Engine/PageFileFilter.h"
#include "Interfaces/KwConfigCom.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

HRESULT FilterEventSink::Progress(LONG progress, VARIANT_BOOL* abort) {
  if (abort == nullptr) return E_POINTER;
  // After Detach() there is no document to ask, so a late event is answered with "go on" instead
  // of reaching a dead pointer.
  const bool stop = document_ != nullptr && document_->OnProgress(progress);
  *abort = stop ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT FilterEventSink::FontPath(BSTR* fontPath, LONG* action) {
  if (fontPath == nullptr || action == nullptr) return E_POINTER;
  if (document_ != nullptr) document_->OnFontPath(fontPath, action);
  return S_OK;
}

HRESULT FilterEventSink::XrefPath(BSTR* xrefPath, LONG* action) {
  if (xrefPath == nullptr || action == nullptr) return E_POINTER;
  // A copy is taken because the handler may replace *xrefPath, which would free the text that a
  // plain view points to.
  const Bstr original(std::u16string_view(*xrefPath ? *xrefPath : u"", SysStringLen(*xrefPath)));
  if (document_ != nullptr) document_->OnXrefPath(xrefPath, action, original.View());
  return S_OK;
}

HRESULT FilterEventSink::XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action) {
  if (xrefPath == nullptr || action == nullptr) return E_POINTER;
  const std::u16string_view original(xrefOriginalPath ? xrefOriginalPath : u"", SysStringLen(xrefOriginalPath));
  if (document_ != nullptr) document_->OnXrefPath(xrefPath, action, original);
  return S_OK;
}

HRESULT FilterEventSink::Password(BSTR* password) {
  if (password == nullptr) return E_POINTER;
  if (document_ != nullptr) document_->OnPassword(password);
  return S_OK;
}

namespace {

// VariantCopyInd resolves a by-reference variant first. A null BSTR gives an empty path, while a
// null source or another type gives no value.
std::optional<std::u16string> SourcePath(const VARIANT* source) {
  if (source == nullptr) return std::nullopt;
  Variant value;
  if (FAILED(VariantCopyInd(&value, source)) || value.vt != VT_BSTR) return std::nullopt;
  return std::u16string(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
}

HRESULT ReplaceText(BSTR* text, std::u16string_view value) {
  // The copy is made before the old string is freed, so a failed allocation leaves *text valid and
  // unchanged.
  BSTR copy = SysAllocStringLen(value.data(), UINT(value.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*text);
  *text = copy;
  return S_OK;
}

}  // namespace

DocumentNode::~DocumentNode() { CloseFile(); }

HRESULT DocumentNode::Open(VARIANT* source, IDispatch* filters) {
  std::optional<std::u16string> path = SourcePath(source);
  if (!path) return source == nullptr ? E_POINTER : E_INVALIDARG;
  ComPtr<IKwFilters> collection;
  if (filters != nullptr && FAILED(filters->QueryInterface(IKwFilters::iid, reinterpret_cast<void**>(&collection)))) {
    return E_INVALIDARG;
  }
  return OpenFile(*path, collection);
}

HRESULT DocumentNode::LoadDocument(VARIANT* source, IDispatch* filters) { return Open(source, filters); }

HRESULT DocumentNode::Close() {
  CloseFile();
  return S_OK;
}

HRESULT DocumentNode::ReleaseDoc() { return Close(); }

HRESULT DocumentNode::SaveDocument(VARIANT* target, IDispatch* filters, IDispatch* descriptor) {
  if (target == nullptr || descriptor == nullptr) return E_POINTER;
  Variant path;
  if (FAILED(VariantCopyInd(&path, target)) || path.vt != VT_BSTR || SysStringLen(path.bstrVal) == 0)
    return E_INVALIDARG;
  ComPtr<IKwAttributes> options = ComPtr<IDispatch>(descriptor).As<IKwAttributes>();
  ComPtr<IKwDescriptor> saveOptions = ComPtr<IDispatch>(descriptor).As<IKwDescriptor>();
  Variant format;
  // IKwAttributes is preferred; IKwDescriptor is asked for the format when the first interface is
  // not offered.
  HRESULT hr = options       ? options->GetAttribute(Bstr("SaveFormat"), nullptr, format.Out())
               : saveOptions ? saveOptions->GetAttribute(Bstr("SaveFormat"), nullptr, format.Out())
                             : E_NOINTERFACE;
  if (FAILED(hr) || format.vt != VT_BSTR) {
    return ReportError("The descriptor names no SaveFormat", IKwDocument::iid, E_INVALIDARG);
  }
  FilterSaveRequest request;
  request.target.assign(path.bstrVal, SysStringLen(path.bstrVal));
  request.format = BstrToUtf8(format.bstrVal);
  const FiltersData* ours = EngineCast<FiltersData>(filters);
  // The settings come from an engine collection if one was passed, else from this document while
  // it is open, else from the thread's session. settings_ outlives CloseFile, hence the IsOpen()
  // test.
  request.settings = ours != nullptr ? ours->Settings() : IsOpen() ? settings_ : CurrentSession();
  request.options = options;
  return SaveThroughFilter(*this, request);
}

HRESULT DocumentNode::OpenFile(std::u16string_view path, IKwFilters* filters) {
  // Closing comes first and clears path_ and releases filters_, so the caller's path must not be a
  // view of path_, and filters must be kept alive by someone else.
  CloseFile();
  ComPtr<DataObject> data = MakeComObject<DataObject>();
  if (!data) return E_OUTOFMEMORY;
  HRESULT hr = data->BindToStorage(Bstr(path), FALSE);
  if (FAILED(hr)) return hr;

  ComPtr<IKwFilters> collection(filters);
  if (Filters* ours = EngineCast<Filters>(filters)) {
    settings_ = ours->Settings();
  } else if (filters == nullptr) {
    ComPtr<Filters> created = MakeComObject<Filters>();
    if (!created) return E_OUTOFMEMORY;
    created->SetSettings(CurrentSession());
    // The owner is a plain back pointer; CloseFile resets it so that the collection does not point
    // to a document that is gone.
    created->SetOwner(this);
    settings_ = created->Settings();
    collection = static_cast<IKwFilters*>(created.Get());
  } else {
    settings_ = CurrentSession();
  }
  // This state must be in place before a filter runs, because a password request during the open
  // reads settings_ and the request count.
  path_ = path;
  passwordRequests_ = 0;
  filters_ = collection;
  // The engine reads its own page files itself.
  if (const std::string local = Utf16ToUtf8(path); IsEnginePageFile(local)) {
    const ComPtr<IKwFilter> own = MakePageFileFilter(local);
    hr = own ? TryFilter(own, kPageFileFilterName, data, collection) : E_OUTOFMEMORY;
    if (FAILED(hr)) CloseFile();
    else data_ = static_cast<IKwDataObject*>(data.Get());
    return hr;
  }
  ComPtr<IUnknown> filter;
  // The filter returned here is not stored: filter_ is set by TryFilter, which the collection's
  // search calls on this document.
  hr = collection->LocateFilter(data, this, &filter);
  if (FAILED(hr)) {
    CloseFile();
    return hr;
  }
  data_ = static_cast<IKwDataObject*>(data.Get());
  return S_OK;
}

// Can be called repeatedly: a zero cookie means nothing is connected. The sink is detached as well
// as released, since a filter may still hold a reference to it.
void DocumentNode::Unadvise() {
  if (point_ && cookie_ != 0) point_->Unadvise(cookie_);
  point_ = nullptr;
  cookie_ = 0;
  if (sink_) sink_->Detach();
  sink_ = nullptr;
}

void DocumentNode::CloseFile() {
  Unadvise();
  if (Filters* ours = EngineCast<Filters>(filters_)) {
    // The collection may have passed to another document in the meantime, whose ownership must
    // stay.
    if (ours->Owner() == this) ours->SetOwner(nullptr);
  }
  // The content goes before the filter, which may hold what the content refers to.
  DropChildren();
  Attributes().Clear();
  filter_ = nullptr;
  filters_ = nullptr;
  data_ = nullptr;
  filterProgId_.clear();
  path_.clear();
  xrefs_.clear();
}

HRESULT DocumentNode::TryFilter(IKwFilter* filter, const std::string& progId, IKwDataObject* data,
                                IKwFilters* filters) {
  // A filter tried earlier may have moved the read position, so the next one starts from the
  // beginning.
  RewindStorage(data);
  ComPtr<FilterEventSink> sink = MakeComObject<FilterEventSink>(this);
  if (!sink) return E_OUTOFMEMORY;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  ComPtr<IConnectionPointContainer> container;
  if (SUCCEEDED(filter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) &&
      SUCCEEDED(container->FindConnectionPoint(DIID__IKwFilterEvents, &point)) &&
      FAILED(point->Advise(static_cast<_IKwFilterEvents*>(sink.Get()), &cookie))) {
    // A filter without events, or one that refuses the connection, is still tried; the null point
    // makes Unadvise skip it.
    point = nullptr;
  }
  Unadvise();
  // The connection is stored before OpenDocument so that Unadvise can undo it if the open fails.
  point_ = point;
  cookie_ = cookie;
  sink_ = sink;
  const HRESULT hr = filter->OpenDocument(data, this, filters);
  if (FAILED(hr)) {
    Unadvise();
    DropChildren();
    Attributes().Clear();
    return hr;
  }
  // Set after success, so IsOpen() stays false while the filter is still loading during OpenFile.
  filter_ = filter;
  filterProgId_ = progId;
  return hr;
}

HRESULT DocumentNode::LoadPage(VARIANT nodeSpec, BOOL load, IDispatch** node) {
  if (filter_) return filter_->GetNode(nodeSpec, load, node);
  // A document the engine built itself holds its pages.
  if (Node* contents = Contents()) {
    // This cannot loop back: LoadNode returns to a document only if it is open, and an open one
    // answers from its filter above.
    if (auto* pages = dynamic_cast<ContentsNode*>(contents)) return pages->LoadNode(nodeSpec, load, node);
  }
  return ReportError("No document is open", IKwDocument::iid, E_UNEXPECTED);
}

// The pointer is borrowed from the child link, without a reference of its own.
Node* DocumentNode::Contents() const {
  for (const Link& link : Children()) {
    if (link.object->ObjectType() == KW_CONTENTS) return static_cast<Node*>(link.object);
  }
  return nullptr;
}

void DocumentNode::NoteReference(std::u16string_view path) {
  if (path.empty() || std::find(xrefs_.begin(), xrefs_.end(), path) != xrefs_.end()) return;
  // Running out of memory costs an entry in the list, not the open that raised the event.
  try {
    xrefs_.emplace_back(path);
  } catch (const std::bad_alloc&) {}
}

bool DocumentNode::OnProgress(LONG percent) { return target_ != nullptr && target_->Progress(percent); }

void DocumentNode::OnFontPath(BSTR* path, LONG* action) {
  if (target_ != nullptr) target_->FontPath(path, action);
}

void DocumentNode::OnXrefPath(BSTR* path, LONG* action, std::u16string_view original) {
  // The name is noted before the target can substitute another path, so Xrefs() lists what the
  // file asked for.
  NoteReference(original);
  if (target_ != nullptr) target_->XrefPath(path, action);
}

void DocumentNode::OnPassword(BSTR* password) {
  // The count rises even when no password is set, so AskedForPassword() still reports the request.
  // With the setting "abc", the first request sees count 0 and gets "abc"; the second sees 1 and
  // gets an empty text.
  const bool first = passwordRequests_++ == 0;
  const std::optional<std::u16string> setting = settings_.LoadString(kSettingPdfPassword);
  ReplaceText(password, first && setting ? std::u16string_view(*setting) : std::u16string_view());
}

// ---- the Contents node's LoadNode ----

HRESULT ContentsNode::LoadNode(VARIANT nodeSpec, BOOL load, IDispatch** node) {
  // An open parent document takes precedence, as its filter can load pages that are not children
  // yet. The code below serves contents without such a parent, and does not look at load.
  for (Node* parent : Parents()) {
    auto* document = dynamic_cast<DocumentNode*>(parent);
    if (document != nullptr && document->IsOpen()) return document->LoadPage(nodeSpec, load, node);
  }
  if (node == nullptr) return E_POINTER;
  *node = nullptr;
  Variant spec;
  HRESULT hr = VariantCopyInd(&spec, &nodeSpec);
  if (FAILED(hr)) return hr;
  const Link* link = nullptr;
  // An empty or boolean spec names no particular page and means the first child; without children
  // the call ends in "No such page".
  if (spec.vt == VT_EMPTY || spec.vt == VT_BOOL) {
    link = Children().empty() ? nullptr : &Children().front();
  } else if (std::optional<ChildIndex> index = ChildIndex::From(spec)) {
    link = FindChild(*index);
  } else {
    return E_INVALIDARG;
  }
  if (link == nullptr) return ReportError("No such page", IKwContents::iid, E_FAIL);
  return link->child.CopyTo(node);
}

}  // namespace kw::engine
