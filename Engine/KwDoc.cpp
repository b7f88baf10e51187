/*
 * Presents one document, opened from a file or built page by page, through an index-based
 * interface. Open and StartBuilt first close the former document; pages are then loaded on demand
 * into pages_, and current_ names the one that the geometry, palette, vector block and part calls
 * work on. PageCount combines the filter's own count with end_, the end found by trying, and
 * LoadPage keeps that state up to date. The part calls share a navigator tree, which points into
 * the blocks of the current page and must be dropped with the document.
 */
#include "Engine/KwDoc.h"

#include <algorithm>

#include <cmath>

#include "Common/Geometry.h"
#include "Common/Paths.h"
#include "Engine/PlotStyles.h"
#include "Engine/RasterBlock.h"
#include "Interfaces/KwFilterTypes.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/GlobalMemory.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

constexpr char16_t kLayoutName[] = u"Default";

HRESULT NoDocument() { return ReportError("No document is open", IKwDoc::iid, E_UNEXPECTED); }

// A null out means that the caller does not want the text, which counts as success. An empty text
// still yields an allocated string, so null after the call means lack of memory.
HRESULT PutText(BSTR* out, std::u16string_view text) {
  if (out == nullptr) return S_OK;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

template <class T>
void Set(T* out, T value) {
  if (out != nullptr) *out = value;
}

// Indexes count from 0 and names from 1: index 0 gives "Page 1".
std::u16string PageName(LONG index) { return Utf8ToUtf16("Page " + std::to_string(index + 1)); }

}  // namespace

// The node is reference counted and may outlive this object, so the event target is taken away
// first; otherwise the node would keep a pointer to a destroyed object.
KwDoc::~KwDoc() {
  if (document_) {
    document_->SetEventTarget(nullptr);
    document_->CloseFile();
  }
}

// Returns true when a listener asked to cancel. Without listeners the flag stays false and the
// load goes on.
bool KwDoc::Progress(LONG percent) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  events_.Fire([&](_IKwDocEvents* sink) { return sink->Progress(percent, &cancel); });
  return cancel != VARIANT_FALSE;
}

void KwDoc::FontPath(BSTR* path, LONG* action) {
  // Set before the event fires and whether or not anyone answers; from then on ReopenableSource
  // refuses this document.
  askedForPaths_ = true;
  events_.Fire([&](_IKwDocEvents* sink) { return sink->FontPath(path, action); });
}

void KwDoc::XrefPath(BSTR* path, LONG* action) {
  askedForPaths_ = true;
  events_.Fire([&](_IKwDocEvents* sink) { return sink->XrefPath(path, action); });
}

HRESULT KwDoc::RequireDocument() const { return document_ ? S_OK : NoDocument(); }

HRESULT KwDoc::Open(BSTR path) {
  // The former document goes first, so it is closed even when the new path is empty or does not
  // open.
  Close();
  const std::u16string_view name(path ? path : u"", SysStringLen(path));
  if (name.empty()) return E_INVALIDARG;
  ComPtr<DocumentNode> document = MakeComObject<DocumentNode>();
  if (!document) return E_OUTOFMEMORY;
  // Must precede OpenFile, so that progress and path requests raised while opening reach the
  // listeners.
  document->SetEventTarget(this);
  // The version is read before the file is opened: one replaced meanwhile is not taken for it.
  Result<FileVersion> version = VersionOfFile(Utf16ToUtf8(name));
  HRESULT hr = document->OpenFile(name, nullptr);
  if (FAILED(hr)) {
    // Something may still hold the node after the failure, and it must not call back here.
    document->SetEventTarget(nullptr);
    return hr;
  }
  // Without a version the document works normally but cannot be offered by ReopenableSource.
  if (version) openedVersion_ = *version;
  document_ = std::move(document);
  // Its outcome does not change the result: Open succeeds even if the first page fails, and the
  // page calls report that failure.
  SettleFirstPage();
  return S_OK;
}

// Loading the default node runs the filter's document part, after which a filter that knows its
// page count cheaply (PDF) has put it. A first page that does not load leaves the document as it
// was opened, for the callers' own loads to meet the failure: again when a password may change it,
// else the same failure without loading the page a second time.
void KwDoc::SettleFirstPage() {
  const HRESULT hr = LoadPage(0, false);
  if (SUCCEEDED(hr)) return;
  pages_.clear();
  current_ = -1;
  // For a filter without a page count, the failed load has just set end_ to 0. Left there,
  // PageCount would return 0 and a retry of page 0 would be refused as "No such page".
  end_.reset();
  ComPtr<IErrorInfo> reason;
  // Takes the error object off the thread, so that LoadPage can put it back each time it repeats
  // this failure.
  GetErrorInfo(0, &reason);
  // A cancelled load may succeed next time, so E_ABORT is not remembered.
  if (hr != E_ABORT && !document_->AskedForPassword()) firstPageFailure_ = Failed{hr, reason};
  document_->RestartPasswordRequests();
}

// Gives what is needed to open the same file again elsewhere, or nothing when that could yield a
// different document: one built in memory, one with attached markups, or one whose paths were
// asked of listeners, whose answers are not part of Source.
std::optional<KwDoc::Source> KwDoc::ReopenableSource() const {
  if (!document_ || !document_->IsOpen() || HasAttachedMarkups() || askedForPaths_ || !openedVersion_) {
    return std::nullopt;
  }
  Source source{document_->Path(), document_->Settings(), *openedVersion_};
  // Compares the file as it is now with the version read before opening; a file that changed or
  // vanished since then is not offered.
  const Result<FileVersion> now = VersionOfFile(Utf16ToUtf8(source.path));
  if (!now || *now != source.version) return std::nullopt;
  return source;
}

// Returns the object to its empty state and does no harm when nothing is open. The source name and
// the attached markups are kept. Any new per-document state must be reset here, because Open and
// StartBuilt rely on it.
HRESULT KwDoc::Close() {
  askedForPaths_ = false;
  openedVersion_.reset();
  if (document_) {
    document_->SetEventTarget(nullptr);
    document_->CloseFile();
  }
  document_ = nullptr;
  pages_.clear();
  current_ = -1;
  end_.reset();
  firstPageFailure_.reset();
  navigator_ = {};  // it points into the closed document's blocks
  view_.reset();
  return S_OK;
}

HRESULT KwDoc::RequireBuiltDocument() const {
  // A document that exists but has no open file is one the engine built; pages may be appended
  // only to such a document.
  if (document_ && !document_->IsOpen()) return S_OK;
  return ReportError("The document was not made by the engine", IKwDoc::iid, E_UNEXPECTED);
}

HRESULT KwDoc::StartBuilt(LONG docType) {
  Close();
  ComPtr<DocumentNode> document = MakeComObject<DocumentNode>();
  if (!document) return E_OUTOFMEMORY;
  const HRESULT hr = StartBuiltDocument(*document, docType);
  // Stored only on success, so a failed start leaves no document behind.
  if (SUCCEEDED(hr)) document_ = std::move(document);
  return hr;
}

LONG KwDoc::DocType() const {
  if (!document_) return -1;
  return LONG(document_->Attributes().Number(u"DocType").value_or(-1));
}

// Needs document_ to be set. The filter's TotalNodes wins; a missing, unreadable or negative value
// falls back to the end found by loading, and -1 means that the count is not known yet.
LONG KwDoc::PageCount() const {
  if (Node* contents = document_->Contents()) {
    const Variant* total = contents->Attributes().Find(u"TotalNodes");
    if (total != nullptr) {
      const LONG count = GetI4(*total, -1);
      if (count >= 0) return count;
    }
  }
  return end_.value_or(-1);
}

HRESULT KwDoc::GetDocumentInfo(BSTR* info, LONG* /*flags*/, LONG* docType) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  Set(docType, DocType());
  return PutText(info, Utf8ToUtf16(document_->FilterProgId()));
}

HRESULT KwDoc::GetPageCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  *count = PageCount();
  return S_OK;
}

// Loads the page with this index from 0 and makes it current, asking the document again even if
// the page is already held; SetCurrentPage avoids that. On failure, the held pages and the current
// one stay as they were.
HRESULT KwDoc::LoadPage(LONG index, bool fireProgress) {
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  const LONG count = PageCount();
  if (count < 0 && index >= kMaxPages) end_ = kMaxPages;  // a count that never ends stops here
  // With a count of 3, indexes 0 to 2 pass and 3 is refused. While the count is unknown, only
  // kMaxPages bounds the index.
  if (index < 0 || index >= kMaxPages || (count >= 0 && index >= count)) {
    return ReportError("No such page", IKwDoc::iid, E_INVALIDARG);
  }
  ComPtr<IDispatch> node;
  if (index == 0 && firstPageFailure_) {
    // Puts the first failure's description back on the thread, so the caller sees the same error
    // as if the page had been loaded again.
    SetErrorInfo(0, firstPageFailure_->reason.Get());
    hr = firstPageFailure_->hr;
  } else {
    // Page index 3 of 8 reports 300 / 8 = 37 percent; an unknown count reports 0. The product is
    // formed in 64 bits because it could exceed a LONG. A cancel here leaves the state untouched.
    if (fireProgress && Progress(count > 0 ? LONG(std::int64_t(index) * 100 / count) : 0)) return E_ABORT;
    // The first page is asked for as the default node, which every filter knows; the others by
    // their number from 1.
    Variant spec;
    if (index > 0) spec = Variant(LONG(index + 1));
    hr = document_->LoadPage(spec, TRUE, &node);
    if (SUCCEEDED(hr) && !node) hr = ReportError("The filter gave no page", IKwDoc::iid, E_FAIL);
  }
  if (FAILED(hr)) {
    // Without a page count, a page that does not load after all those before it ends the document.
    const bool allBefore =
        LONG(pages_.size()) >= index &&
        std::all_of(pages_.begin(), pages_.begin() + index, [](const ComPtr<IDispatch>& p) { return p != nullptr; });
    // If indexes 0 to 2 are held and 3 fails, the document has 3 pages. After a gap the failure
    // proves nothing, and a cancel never does. The size test in allBefore also keeps its range
    // inside the vector.
    if (PageCount() < 0 && allBefore && hr != E_ABORT) end_ = index;
    return hr;
  }
  try {
    // Pages may be loaded out of order: loading index 4 first makes five entries, of which the
    // first four are null. Readers must therefore test an entry, not just the size.
    if (LONG(pages_.size()) <= index) pages_.resize(std::size_t(index) + 1);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  pages_[std::size_t(index)] = node;
  // A node that is not the engine's own is kept too, but cannot be told its index.
  if (Node* page = EngineCast<Node>(node)) page->SetPageIndex(index);
  // PageCount prefers the filter's count, so a page past a noted end can load once the filter has
  // put one. The old end is then wrong and would stop LoadAllPages early.
  if (end_ && index >= *end_) end_.reset();
  current_ = index;
  return S_OK;
}

HRESULT KwDoc::SelectPage(LONG index) { return LoadPage(index, true); }

// Loads pages in order until the known end or the first failure, without progress events, and then
// restores the page that was current. If none was, the last loaded page stays current.
HRESULT KwDoc::LoadAllPages() {
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  const LONG current = current_;
  for (LONG index = 0; index < kMaxPages; ++index) {
    // Read anew in each round, because loading a page can make the filter put its count or
    // LoadPage note an end.
    const LONG count = PageCount();
    if ((count >= 0 && index >= count) || (end_ && index >= *end_)) break;
    hr = LoadPage(index, false);
    // If index 3 fails and LoadPage has set end_ to 3, the three pages before it are the whole
    // document and the result is S_OK. A failure at index 0 remains a failure.
    if (FAILED(hr)) {
      // A document without a page count ends where a page does not load.
      if (index > 0 && end_ && *end_ == index) hr = S_OK;
      break;
    }
  }
  if (current >= 0) current_ = current;
  return hr;
}

HRESULT KwDoc::SetCurrentPage(LONG index) {
  // A page already held just becomes current; loading it again would replace its node.
  if (document_ && index >= 0 && index < LONG(pages_.size()) && pages_[std::size_t(index)]) {
    current_ = index;
    return S_OK;
  }
  return LoadPage(index, false);
}

// Loads the first page when none is current yet. Null means no document, a first page that does
// not load, or a page node that is not the engine's.
Node* KwDoc::CurrentPageNode() {
  if (!document_) return nullptr;
  if (current_ < 0 && FAILED(LoadPage(0, false))) return nullptr;
  // A current_ of 0 or more names a held, non-null entry: LoadPage sets it after storing the page,
  // and SetCurrentPage checks the entry first.
  return EngineCast<Node>(pages_[std::size_t(current_)]);
}

HRESULT KwDoc::CurrentGeometry(PageGeometry& geometry) {
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  Node* page = CurrentPageNode();
  if (page == nullptr) return ReportError("The document has no page", IKwDoc::iid, E_FAIL);
  // Measured on each call and not cached, so changes to the page show at once.
  geometry = MeasurePage(*page, DocType());
  return S_OK;
}

// Shared path of the single-value getters. The result is written only on success, so on failure
// the caller's variable keeps its value.
template <class T, class Read>
HRESULT KwDoc::GeometryValue(T* out, Read read) {
  if (out == nullptr) return E_POINTER;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  *out = read(g);
  return S_OK;
}

HRESULT KwDoc::GetCurrentPage(IDispatch** page) {
  if (page == nullptr) return E_POINTER;
  *page = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  if (CurrentPageNode() == nullptr) return ReportError("The document has no page", IKwDoc::iid, E_FAIL);
  return pages_[std::size_t(current_)].CopyTo(page);
}

HRESULT KwDoc::GetCurrentPage(LONG* index) {
  if (index == nullptr) return E_POINTER;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  if (CurrentPageNode() == nullptr) return ReportError("The document has no page", IKwDoc::iid, E_FAIL);
  *index = current_;
  return S_OK;
}

HRESULT KwDoc::GetWidth(double* width) {
  return GeometryValue(width, [](const PageGeometry& g) { return g.bounds.Width(); });
}

HRESULT KwDoc::GetHeight(double* height) {
  return GeometryValue(height, [](const PageGeometry& g) { return g.bounds.Height(); });
}

HRESULT KwDoc::GetPageExtents(double angle, double* width, double* height) {
  if (width == nullptr || height == nullptr) return E_POINTER;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  double w = g.bounds.Width(), h = g.bounds.Height();
  // Changes w and h in place to the extent of the turned page; an angle of 0, infinite or not a
  // number leaves the plain size.
  if (angle != 0 && std::isfinite(angle)) RotatedRectExtent(angle, w, h);
  *width = w;
  *height = h;
  return S_OK;
}

HRESULT KwDoc::GetUnitsPerInch(LONG* unitsPerInch) {
  if (unitsPerInch == nullptr) return E_POINTER;
  *unitsPerInch = 0;
  // Having no document is no error here: the result is 0 with S_OK, unlike in the other geometry
  // calls.
  if (!document_) return S_OK;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  *unitsPerInch = LONG(std::lround(g.unitsPerInch));
  return S_OK;
}

HRESULT KwDoc::GetGeometry(double* width, double* height, double* unitsPerInch) {
  if (width == nullptr || height == nullptr || unitsPerInch == nullptr) return E_POINTER;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  *width = g.bounds.Width();
  *height = g.bounds.Height();
  *unitsPerInch = g.unitsPerInch;
  return S_OK;
}

HRESULT KwDoc::GetPageInfo(LONG page, BSTR* layoutName, BSTR* pageName, LONG* unitsPerInch, double* scale,
                           LONG* reserved1, LONG* reserved2, double* width, double* height) {
  if (layoutName != nullptr) *layoutName = nullptr;
  if (pageName != nullptr) *pageName = nullptr;
  // Asking about a page also makes it the current one, and loads it if it is not held.
  HRESULT hr = SetCurrentPage(page);
  if (FAILED(hr)) return hr;
  PageGeometry g;
  hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  // Rounded to a whole number, so 25.4 is given as 25; GetUnits and GetGeometry return the exact
  // value.
  Set(unitsPerInch, LONG(std::lround(g.unitsPerInch)));
  Set(scale, 1.0);
  Set(reserved1, LONG(0));
  Set(reserved2, LONG(0));
  Set(width, g.bounds.Width());
  Set(height, g.bounds.Height());
  hr = PutText(layoutName, kLayoutName);
  if (SUCCEEDED(hr)) hr = PutText(pageName, PageName(page));
  return hr;
}

// The view object is the document itself: the markup set draws where the display last drew.
HRESULT KwDoc::GetViewObject(IDispatch** view) {
  if (view == nullptr) return E_POINTER;
  *view = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  *view = static_cast<IKwDoc*>(this);
  // The caller receives a reference of its own and must release it.
  AddRef();
  return S_OK;
}

HRESULT KwDoc::CreateFromDIB(LONG dib) {
  HRESULT hr = StartBuilt(KW_DOC_RASTER);
  if (SUCCEEDED(hr)) hr = AppendPageFromDIB(dib);
  // A failure in either step closes the document, so no built document without pages is left.
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT KwDoc::AppendPageFromDIB(LONG dib) {
  HRESULT hr = RequireBuiltDocument();
  if (FAILED(hr)) return hr;
  const HGLOBAL memory = GlobalHandleFrom(dib);
  const void* bytes = GlobalLock(memory);
  if (bytes == nullptr) return ReportError("The DIB handle is not valid", IKwDoc::iid, E_INVALIDARG);
  // Exceptions are caught here so that GlobalUnlock below runs in every case. The memory is only
  // locked and unlocked, never freed, so it stays the caller's.
  try {
    hr = AppendDibPage(*document_, {static_cast<const std::uint8_t*>(bytes), GlobalSize(memory)});
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  GlobalUnlock(memory);
  return hr;
}

// Replaces the open document with a new vector document of one blank page of this size; it does
// not resize an existing page.
HRESULT KwDoc::SetGeometry(double width, double height, double unitsPerInch) {
  HRESULT hr = StartBuilt(KW_DOC_VECTOR);
  if (SUCCEEDED(hr)) hr = AppendBlankPage(*document_, width, height, unitsPerInch);
  if (FAILED(hr)) Close();
  return hr;
}

// The current page's vector block; a page of a document the engine built gets one when it has none.
HRESULT KwDoc::GetVectorBlock(IDispatch** block) {
  if (block == nullptr) return E_POINTER;
  *block = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  Node* page = CurrentPageNode();
  if (page == nullptr) return ReportError("The document has no page", IKwDoc::iid, E_FAIL);
  if (IDispatch* found = FirstVectorBlock(*page)) {
    // FirstVectorBlock gives a pointer without a reference for the caller, so one is added before
    // it is handed out.
    found->AddRef();
    *block = found;
    return S_OK;
  }
  // A page read from a file is not given a new block by this getter; AppendVectorBlock does add
  // one there.
  if (document_->IsOpen()) return ReportError("The page has no vector block", IKwDoc::iid, E_FAIL);
  return AddVectorBlock(*page, u"Vector", block);
}

// A name given through SetSourceName wins over the file name, and it stays in force across Close
// and Open until another is set. Setting an empty name brings the file name back.
std::string KwDoc::DisplayName() const {
  if (!sourceName_.empty()) return Utf16ToUtf8(sourceName_);
  if (!document_) return {};
  return Utf16ToUtf8(FileNameOfPath(document_->Path()));
}

HRESULT KwDoc::SetSourceName(BSTR name) {
  sourceName_.assign(name ? name : u"", SysStringLen(name));
  return S_OK;
}

// The colours of the current page's first indexed raster block as a GDI palette; 0 for a page
// without one.
HRESULT KwDoc::GetPalette(LONG* palette) {
  if (palette == nullptr) return E_POINTER;
  *palette = 0;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  const Node* page = CurrentPageNode();
  if (page == nullptr) return S_OK;
  for (const Node::Link& link : page->Children()) {
    const auto* raster = dynamic_cast<const RasterBlockData*>(link.object);
    if (raster == nullptr || raster->Storage().BitsPerPixel() > 8 || raster->Storage().Palette().empty()) continue;
    const std::vector<Rgb>& colors = raster->Storage().Palette();
    // LOGPALETTE already contains one entry, so the buffer has room for one more than needed: two
    // colours take 8 + 2 * 4 = 16 bytes, of which 12 are used.
    std::vector<BYTE> table(sizeof(LOGPALETTE) + colors.size() * sizeof(PALETTEENTRY));
    auto* logical = reinterpret_cast<LOGPALETTE*>(table.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = WORD(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i) {
      // The colour holds red in its high byte: 0x102030 becomes red 0x10, green 0x20 and blue
      // 0x30.
      logical->palPalEntry[i] = {BYTE(colors[i] >> 16), BYTE(colors[i] >> 8), BYTE(colors[i]), 0};
    }
    // The handle is not kept here, so deleting the palette falls to the caller.
    const HPALETTE created = CreatePalette(logical);
    if (created == nullptr) return E_OUTOFMEMORY;
    *palette = LONG(reinterpret_cast<std::uintptr_t>(created));
    return S_OK;
  }
  return S_OK;
}

HRESULT KwDoc::OpenForXrefs(BSTR path, LONG /*mode*/) {
  HRESULT hr = Open(path);
  if (FAILED(hr)) return hr;
  // Open loads just the first page, while later pages may bring in further references. The result
  // is ignored so that a bad page does not hide those already found.
  LoadAllPages();  // the references of the pages that load
  return S_OK;
}

HRESULT KwDoc::GetXrefCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = document_ ? LONG(document_->Xrefs().size()) : 0;
  return S_OK;
}

HRESULT KwDoc::GetXref(LONG index, BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  if (!document_ || index < 0 || std::size_t(index) >= document_->Xrefs().size()) return E_INVALIDARG;
  return PutText(path, document_->Xrefs()[std::size_t(index)]);
}

HRESULT KwDoc::AppendVectorBlock(BSTR name, IDispatch** block) {
  if (block == nullptr) return E_POINTER;
  *block = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  Node* page = CurrentPageNode();
  if (page == nullptr) return ReportError("The document has no page", IKwDoc::iid, E_FAIL);
  // Adds a block on each call, even if the page already has one, and also to pages of an opened
  // file.
  return AddVectorBlock(*page, std::u16string_view(name ? name : u"", SysStringLen(name)), block);
}
// Works on the two files alone and needs no open document. A table that cannot be read or an
// output that cannot be written gives E_FAIL; content that is no table gives E_INVALIDARG.
HRESULT KwDoc::ConvertCtbToJson(BSTR ctbPath, BSTR jsonPath) {
  const std::string input = Utf16ToUtf8(std::u16string_view(ctbPath ? ctbPath : u"", SysStringLen(ctbPath)));
  const std::string output = Utf16ToUtf8(std::u16string_view(jsonPath ? jsonPath : u"", SysStringLen(jsonPath)));
  if (input.empty() || output.empty()) return E_INVALIDARG;
  const Result<std::string> bytes = ReadFile(input, engine::kMaxPlotStyleText);
  if (!bytes) return ReportError("The plot style table cannot be read: " + input, IKwDoc::iid, E_FAIL);
  const Result<std::string> json = engine::PlotStyleTableJson(*bytes);
  if (!json) return ReportError("The file is no plot style table: " + input, IKwDoc::iid, E_INVALIDARG);
  // Written atomically, so a failed write leaves no half-finished file under the output name.
  if (!WriteFileAtomically(output, *json)) return ReportError("Cannot write " + output, IKwDoc::iid, E_FAIL);
  return S_OK;
}

HRESULT KwDoc::GetLayoutCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = document_ ? 1 : 0;
  return S_OK;
}

HRESULT KwDoc::GetLayoutName(LONG index, BSTR* name, LONG* reserved1, LONG* reserved2) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  if (!document_ || index != 0) return E_INVALIDARG;
  Set(reserved1, LONG(0));
  Set(reserved2, LONG(0));
  return PutText(name, kLayoutName);
}

HRESULT KwDoc::GetCurrentLayout(LONG* index) {
  if (index == nullptr) return E_POINTER;
  *index = 0;
  // The index is already set to 0, but without a document the call still fails.
  return RequireDocument();
}

HRESULT KwDoc::SetCurrentLayout(LONG index) {
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  return index == 0 ? S_OK : E_INVALIDARG;
}

HRESULT KwDoc::GetExtents(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) {
  if (!xMin || !yMin || !zMin || !xMax || !yMax || !zMax) return E_POINTER;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  const Bounds& b = g.bounds;
  *xMin = b.xMin;
  *yMin = b.yMin;
  *zMin = b.zMin;
  *xMax = b.xMax;
  *yMax = b.yMax;
  *zMax = b.zMax;
  return S_OK;
}

HRESULT KwDoc::GetDirectionY(LONG* direction) {
  // Gives -1 when y grows upwards on the page and 1 when it grows downwards.
  return GeometryValue(direction, [](const PageGeometry& g) { return g.yUp ? LONG(-1) : LONG(1); });
}

HRESULT KwDoc::GetUnits(double* units, double* reserved1, double* reserved2) {
  if (units == nullptr) return E_POINTER;
  PageGeometry g;
  HRESULT hr = CurrentGeometry(g);
  if (FAILED(hr)) return hr;
  *units = g.unitsPerInch;
  Set(reserved1, 0.0);
  Set(reserved2, 0.0);
  return S_OK;
}

HRESULT KwDoc::GetFileName(BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  HRESULT hr = RequireDocument();
  if (FAILED(hr)) return hr;
  return PutText(path, document_->Path());
}

// Joins the 3D blocks of the current page into one tree. Node 0 is the root above all blocks, and
// node n stands for part n - 1. The parts are pointers into the blocks' own lists, not copies.
const KwDoc::Navigator& KwDoc::CurrentNavigator() {
  const Node* page = document_ ? CurrentPageNode() : nullptr;
  std::vector<const Block3DData*> blocks;
  std::size_t count = 0;
  if (page != nullptr) {
    for (const Node::Link& link : page->Children()) {
      if (const auto* block = dynamic_cast<const Block3DData*>(link.object)) {
        blocks.push_back(block);
        count += block->Blocks().size();
      }
    }
  }
  // The tree is reused while the page and its total number of parts are the same; a change to
  // either rebuilds it.
  if (page == navigator_.page && count == navigator_.parts.size()) return navigator_;
  Navigator navigator;
  navigator.page = page;
  navigator.children.resize(count + 1);
  for (const Block3DData* block : blocks) {
    const auto first = LONG(navigator.parts.size());
    for (const Block3DInfo& info : block->Blocks()) {
      // Parents are numbered within their block, so they are shifted by the parts before it, plus
      // 1 for the root. After a block of two parts, first is 2, and a parent of 1 becomes node 2 +
      // 1 + 1 = 4, which is part 3. A part without a parent hangs on node 0.
      const LONG parent = info.parent == kNoBlock ? 0 : first + LONG(info.parent) + 1;
      navigator.parts.push_back(&info);
      // After the push, the size equals the new part's node number, so this line must follow it.
      navigator.children[std::size_t(parent)].push_back(LONG(navigator.parts.size()));
    }
  }
  // The tree is built aside and moved in when complete, so running out of memory midway leaves the
  // former one intact.
  navigator_ = std::move(navigator);
  return navigator_;
}

HRESULT KwDoc::GetPartCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  *count = LONG(CurrentNavigator().parts.size());
  return S_OK;
}

HRESULT KwDoc::GetPartInfo(LONG part, BSTR* name, BSTR* text, BSTR* path, LONG* state, LONG* reserved1,
                           LONG* reserved2) {
  if (name == nullptr || text == nullptr || path == nullptr || state == nullptr) return E_POINTER;
  *name = *text = *path = nullptr;
  const Navigator& navigator = CurrentNavigator();
  if (part < 0 || part >= LONG(navigator.parts.size())) return E_INVALIDARG;
  const Block3DInfo& info = *navigator.parts[std::size_t(part)];
  *state = info.visible ? 1 : 0;
  if (reserved1 != nullptr) *reserved1 = 0;
  if (reserved2 != nullptr) *reserved2 = 0;
  HRESULT hr = PutText(name, info.name);
  // Parts carry no text; the caller gets an allocated empty string rather than null.
  if (SUCCEEDED(hr)) hr = PutText(text, u"");
  if (SUCCEEDED(hr)) hr = PutText(path, info.source);
  return hr;
}

HRESULT KwDoc::GetNodeChildCount(LONG node, LONG* count) {
  if (count == nullptr) return E_POINTER;
  const Navigator& navigator = CurrentNavigator();
  if (node < 0 || node >= LONG(navigator.children.size())) return E_INVALIDARG;
  *count = LONG(navigator.children[std::size_t(node)].size());
  return S_OK;
}

HRESULT KwDoc::GetNodeChild(LONG node, LONG position, LONG* child) {
  if (child == nullptr) return E_POINTER;
  const Navigator& navigator = CurrentNavigator();
  if (node < 0 || node >= LONG(navigator.children.size())) return E_INVALIDARG;
  const std::vector<LONG>& children = navigator.children[std::size_t(node)];
  if (position < 0 || position >= LONG(children.size())) return E_INVALIDARG;
  *child = children[std::size_t(position)];
  return S_OK;
}

HRESULT KwDoc::GetNodePart(LONG node, LONG* part) {
  if (part == nullptr) return E_POINTER;
  // The root, node 0, stands for no part and is refused.
  if (node < 1 || node > LONG(CurrentNavigator().parts.size())) return E_INVALIDARG;
  *part = node - 1;
  return S_OK;
}

void KwDoc::AttachMarkups(std::shared_ptr<const MarkupModel> markups) {
  // Attaching a model again moves it to the end instead of drawing it twice. This must come before
  // the move below, which empties the pointer.
  DetachMarkups(markups.get());
  markups_.push_back(std::move(markups));
}

void KwDoc::DetachMarkups(const MarkupModel* markups) {
  std::erase_if(markups_, [&](const auto& attached) { return attached.get() == markups; });
}

void KwDoc::DrawAttachedMarkups(cairo_t* cr) {
  // Leaves early because CurrentGeometry would otherwise load the first page with nothing to draw.
  if (markups_.empty()) return;
  PageGeometry page;
  if (FAILED(CurrentGeometry(page))) return;
  // Models are drawn in the order they were attached, so later ones lie on top.
  for (const auto& markups : markups_) DrawMarkups(cr, *markups, current_ < 0 ? 0 : current_, page);
}

}  // namespace kw::engine
