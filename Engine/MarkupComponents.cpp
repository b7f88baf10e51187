// The markup components: KwRedCom.KwRedline (IKwRedline) and the markup set (IKwRED), over one
// MarkupStore each.
#include <cmath>
#include <cstring>

#include "Engine/Components.h"
#include "Engine/KwDoc.h"
#include "Engine/VectorBlock.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Gdi/CairoTarget.h"
#include "Platform/System/Files.h"
#include "Platform/System/Time.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

// T is deduced from both arguments, so a value must have exactly the pointer's type; that is why
// callers wrap fields in LONG{} or a cast. A null pointer skips that one value, which lets a
// caller ask only for the properties it wants.
template <class T>
void SetOut(T* out, T value) {
  if (out != nullptr) *out = value;
}

// An empty text may come back as a null BSTR and still counts as success, since COM treats null as
// the empty string; only a null for a text with characters means that memory ran out.
HRESULT PutBstr(BSTR* out, std::string_view text) {
  if (out == nullptr) return E_POINTER;
  *out = Utf8ToBstr(text);
  return *out == nullptr && !text.empty() ? E_OUTOFMEMORY : S_OK;
}

// Hands the bytes over as a one-dimensional VT_UI1 array. VariantInit does not free what the
// variant held, so it must own nothing on entry; after a failure past the null check it is left
// VT_EMPTY.
HRESULT Bytes(VARIANT* out, const void* data, size_t size) {
  if (out == nullptr) return E_POINTER;
  VariantInit(out);
  // Safe array indices are LONG, so this limit keeps every byte addressable and the cast to ULONG
  // lossless.
  if (size > 0x7FFFFFFF) return E_OUTOFMEMORY;
  try {
    SafeArray array(VT_UI1, static_cast<ULONG>(size));
    void* items = nullptr;
    if (FAILED(SafeArrayAccessData(array.Get(), &items))) return E_OUTOFMEMORY;
    // An empty vector may give a null data pointer, which memcpy must not receive even for a
    // length of zero.
    if (size) std::memcpy(items, data, size);
    SafeArrayUnaccessData(array.Get());
    // The variant takes over the array only after the copy has succeeded; until then the local
    // wrapper owns it.
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array.Detach();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT Translate(const Outcome& outcome, const IID& iid) {
  return outcome ? S_OK : ReportError(outcome.message(), iid, E_FAIL);
}

}  // namespace

// ---- the store ----

HRESULT MarkupStore::Load(BSTR path, bool) {
  // SysStringLen is 0 for a null BSTR as well as for an empty one, so this one test refuses both.
  if (SysStringLen(path) == 0) return E_INVALIDARG;
  try {
    return Translate(LoadMarkupFile(BstrToUtf8(path), *model_), IKwRedline::iid);
  } catch (const std::bad_alloc&) {
    // C++ exceptions must not cross the COM boundary, so a lack of memory becomes a result code.
    return E_OUTOFMEMORY;
  }
}

// Files are loaded in list order into the one model. The first that fails ends the run with its
// error, and what earlier files brought in is not rolled back here.
HRESULT MarkupStore::LoadList(BSTR path) {
  const std::string list = BstrToUtf8(path);
  // A markup file, or a text file naming one per line.
  auto text = ReadFile(list, 1 << 20);
  if (!text) return ReportError("\"" + list + "\" cannot be read", IKwRED::iid, E_FAIL);
  // The content decides, not the file's extension: with "<markups" anywhere in the text the path
  // itself is loaded, otherwise each line is taken as a path.
  if (text->find("<markups") != std::string::npos) return Translate(LoadMarkupFile(list, *model_), IKwRED::iid);
  size_t at = 0;
  while (at < text->size()) {
    // Traced on "a.xml\r\nb.xml": the first break is at 6, the line loses its '\r' and `at`
    // becomes 7; no further break is found, so `end` is the size, 12, and `at` = 13 ends the loop.
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Blank lines, such as one holding just "\r", are skipped. Leading spaces stay part of the
    // path, as only the end is trimmed.
    if (!line.empty()) {
      if (auto outcome = LoadMarkupFile(line, *model_); !outcome) return Translate(outcome, IKwRED::iid);
    }
    at = end + 1;
  }
  return S_OK;
}

HRESULT MarkupStore::Save(BSTR path) const {
  if (SysStringLen(path) == 0) return E_INVALIDARG;
  try {
    return Translate(SaveMarkupFile(BstrToUtf8(path), *model_), IKwRED::iid);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT MarkupStore::SetCount(LONG* count) const {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(model_->sets.size());
  return S_OK;
}

HRESULT MarkupStore::Count(LONG set, LONG* count) const {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  // The count is already zero here, so a caller that ignores the error sees an empty set.
  if (set < 0 || set >= static_cast<LONG>(model_->sets.size())) return E_INVALIDARG;
  *count = static_cast<LONG>(model_->sets[set].markups.size());
  return S_OK;
}

// Turns a position into the markup's id, which the lookups below take. A caller walks SetCount,
// Count and Id, then asks for the details by id.
HRESULT MarkupStore::Id(LONG set, LONG index, LONG* id) const {
  if (id == nullptr) return E_POINTER;
  *id = 0;
  // Valid positions run from 0 to size - 1: with two sets, both -1 and 2 are refused before the
  // vector is indexed.
  if (set < 0 || set >= static_cast<LONG>(model_->sets.size())) return E_INVALIDARG;
  const auto& markups = model_->sets[set].markups;
  if (index < 0 || index >= static_cast<LONG>(markups.size())) return E_INVALIDARG;
  *id = markups[index].id;
  return S_OK;
}

HRESULT MarkupStore::Properties(LONG id, LONG* type, LONG* subtype, LONG* state, LONG* flags, LONG* color, LONG* layer,
                                LONGLONG* time, LONG* version) const {
  const Markup* m = Find(id);
  // An unknown id leaves the out parameters untouched, unlike Count and Id, which zero theirs
  // first.
  if (m == nullptr) return E_INVALIDARG;
  SetOut(type, LONG{m->record.markupType});
  SetOut(subtype, LONG{m->record.subtype});
  SetOut(state, static_cast<LONG>(m->record.stateFlags));
  SetOut(flags, static_cast<LONG>(m->record.flags));
  SetOut(color, static_cast<LONG>(m->record.lineColor));
  SetOut(layer, LONG{m->layer});
  SetOut(time, LONGLONG{m->record.time});
  SetOut(version, LONG{m->record.version});
  return S_OK;
}

HRESULT MarkupStore::Created(LONG id, DATE* date, BSTR* by) const {
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  SetOut(date, OleDateFromTime(m->created));
  // The record holds the author in UTF-16, while PutBstr takes UTF-8, hence the conversion on the
  // way.
  return by ? PutBstr(by, Utf16ToUtf8(m->record.author)) : S_OK;
}

HRESULT MarkupStore::Modified(LONG id, LONG* reserved, DATE* date, BSTR* by) const {
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  SetOut(reserved, LONG{0});
  // A modification time of zero falls back to the creation time. The name has no such fallback and
  // may be empty.
  SetOut(date, OleDateFromTime(m->modified ? m->modified : m->created));
  return by ? PutBstr(by, m->modifiedBy) : S_OK;
}

HRESULT MarkupStore::Page(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2,
                          double* y2) const {
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  // The corners go out as the record stores them, with no sorting here, so callers should not
  // count on x1 <= x2.
  SetOut(x1, m->record.corner1.x);
  SetOut(y1, m->record.corner1.y);
  SetOut(x2, m->record.corner2.x);
  SetOut(y2, m->record.corner2.y);
  if (layoutName) PutBstr(layoutName, m->layout);
  return pageName ? PutBstr(pageName, m->page) : S_OK;
}

HRESULT MarkupStore::Record(LONG id, VARIANT* record) const {
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  try {
    const std::vector<uint8_t> bytes = SerializeMarkupRecord(m->record);
    return Bytes(record, bytes.data(), bytes.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT MarkupStore::Image(LONG id, VARIANT* data, bool asBitmap) const {
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  // Pictures are held as bitmaps; there are no metafiles to give.
  if (!asBitmap) return E_NOTIMPL;
  // The bytes are a BITMAPINFOHEADER followed by 32-bit rows, bottom row first: a picture of 2 by
  // 3 pixels gives 40 + 24 = 64 bytes. An empty result, for a markup without a picture or one that
  // cannot be converted, becomes E_FAIL.
  const std::vector<uint8_t> dib = MarkupBitmap(*m);
  if (dib.empty()) return E_FAIL;
  return Bytes(data, dib.data(), dib.size());
}

HRESULT MarkupStore::Link(LONG id, BSTR* link) const {
  if (link == nullptr) return E_POINTER;
  *link = nullptr;
  const Markup* m = Find(id);
  if (m == nullptr) return E_INVALIDARG;
  // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK or test the string, which is null
  // here.
  if (m->link.empty()) return S_FALSE;
  return PutBstr(link, m->link);
}

HRESULT MarkupStore::Text(BSTR, BSTR* answer) const {
  // Label requests ("42;<id>;") are answered with no offset.
  return PutBstr(answer, "0;0;");
}

HRESULT MarkupStore::DrawOnto(LONG dc, IKwDoc* document, bool monochrome, DWORD monochromeColor) const {
  KwDoc* doc = EngineCast<KwDoc>(document);
  if (doc == nullptr) return E_INVALIDARG;
  PageGeometry geometry;
  HRESULT hr = doc->CurrentGeometry(geometry);
  if (FAILED(hr)) return hr;
  // The handle arrives as a signed 32-bit value. Going through DWORD fills the upper half of a
  // 64-bit handle with zeros; a direct cast would spread the sign bit of 0x80000001 into it.
  const HDC hdc = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(static_cast<DWORD>(dc)));
  // GetDeviceCaps gives 0 for a handle that is no device context, which makes the colour depth a
  // validity test.
  if (GetDeviceCaps(hdc, BITSPIXEL) == 0)
    return ReportError("No device context to draw into", IKwRedline::iid, E_INVALIDARG);
  const double width = geometry.bounds.Width(), height = geometry.bounds.Height();
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
  // both values are divisors below.
  if (!(width > 0) || !(height > 0)) return E_FAIL;
  gdi::CairoTarget target(hdc);
  // A context without a bitmap of its own (a new memory context) has a one-pixel one, as on
  // Windows: the markups are painted onto a pixel of their own, and nothing shows.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> pixel(nullptr, cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> pixelContext(nullptr, cairo_destroy);
  cairo_t* cr = target.get();
  int targetWidth = target.width(), targetHeight = target.height();
  if (!target.ok()) {
    pixel.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
    pixelContext.reset(cairo_create(pixel.get()));
    cr = pixelContext.get();
    targetWidth = targetHeight = 1;
  }
  // A view set on the document wins. Without one the page is stretched over the whole target, each
  // axis on its own: 8.5 by 11 units on 1700 by 1100 pixels scale by 200 across and 100 down.
  const KwDoc::ViewPlacement place =
      doc->View().value_or(KwDoc::ViewPlacement{0, 0, targetWidth / width, targetHeight / height});
  const cairo_matrix_t matrix = PageToDevice(geometry, place.x, place.y, place.scaleX, place.scaleY);
  // DrawMarkups reads the document-to-device transform back from the context, so it has to be set
  // before that call.
  cairo_set_matrix(cr, &matrix);
  DrawMarkups(cr, *model_, doc->CurrentIndex() < 0 ? 0 : doc->CurrentIndex(), geometry, monochrome, monochromeColor);
  if (!target.ok()) return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? S_OK : E_FAIL;
  return target.Finish() ? S_OK : E_FAIL;
}

HRESULT MarkupStore::ExportToBlock(IDispatch* block, int pageIndex, const std::optional<PageGeometry>& page) const {
  if (block == nullptr) return E_POINTER;
  ComPtr<IKwVectorBlockD> vector;
  if (FAILED(block->QueryInterface(IKwVectorBlockD::iid, reinterpret_cast<void**>(&vector))) || !vector)
    return E_INVALIDARG;
  // The markups are placed on their page and drawn on the page that holds the block.
  std::optional<PageGeometry> target;
  // The block's first parent is taken as the page that holds it; a block without parents leaves
  // the target unset.
  if (const auto* data = EngineCast<VectorBlockData>(block); data != nullptr && !data->Parents().empty())
    target = MeasurePageOf(*data->Parents().front());
  // Each geometry stands in for the other when one is unknown, and the default serves when both
  // are. RecordMarkups joins the two in points: with 25.4 units per inch in the source and 1 in
  // the target, an offset of 25.4 units becomes 72 points and then 1 unit.
  const PageGeometry source = page.value_or(target.value_or(PageGeometry{}));
  return RecordMarkups(vector, *model_, pageIndex, source, target.value_or(source));
}

// ---- KwRedCom.KwRedline ----

HRESULT Redline::AttachDocument(IKwDoc* document) {
  KwDoc* doc = EngineCast<KwDoc>(document);
  if (doc == nullptr) return E_INVALIDARG;
  // The document gets the store's shared pointer, not a copy of the markups.
  doc->AttachMarkups(store_.Shared());
  return S_OK;
}

HRESULT Redline::DetachDocument(IKwDoc* document) {
  KwDoc* doc = EngineCast<KwDoc>(document);
  if (doc == nullptr) return E_INVALIDARG;
  // The pointer names which markups to drop, so detaching has to go through the same Redline that
  // attached them.
  doc->DetachMarkups(store_.Shared().get());
  return S_OK;
}

HRESULT Redline::RenderPageMarkups(LONG dc, IKwDoc* document, DWORD) { return store_.DrawOnto(dc, document); }

// Answers visible for any layer number, in line with PaintPageMarkups, which selects markups by
// page alone.
HRESULT Redline::IsLayerVisible(LONG, LONG* visible) {
  if (visible == nullptr) return E_POINTER;
  *visible = 1;
  return S_OK;
}

HRESULT Redline::IsMarkupSkipped(LONG, LONG* skip) {
  if (skip == nullptr) return E_POINTER;
  *skip = 0;
  return S_OK;
}

HRESULT Redline::GetConsolidated(LONG* state) {
  if (state == nullptr) return E_POINTER;
  *state = 0;
  return S_OK;
}

HRESULT Redline::GetMarkupAnnotName(LONG, BSTR* name) { return PutBstr(name, ""); }

// ---- the markup set ----

HRESULT MarkupSet::Close(BSTR) {
  // Empties the model but keeps the object, so whoever shares it sees no markups from now on. The
  // attached page and the monochrome settings stay as they were.
  store_.Model().sets.clear();
  return S_OK;
}

HRESULT MarkupSet::Draw(BSTR, LONG dc, DWORD, LONG, LONG, LONG, IDispatch* pageOrView) {
  ComPtr<IKwDoc> doc;
  if (pageOrView == nullptr || FAILED(pageOrView->QueryInterface(IKwDoc::iid, reinterpret_cast<void**>(&doc))))
    return E_INVALIDARG;
  // The page drawn is the document's current one, not the page remembered by AttachPage.
  return store_.DrawOnto(dc, doc, monochrome_, monochromeColor_);
}

HRESULT MarkupSet::AttachPage(BSTR, BSTR info, IDispatch* page) {
  const Node* node = EngineCast<Node>(page);
  // A page node with an index of its own supplies both index and geometry. Otherwise the index is
  // read from the info text and the geometry stays empty, the case in which ExportToBlock turns to
  // the page holding the block.
  const bool loaded = node != nullptr && node->PageIndex() >= 0;
  const int index = loaded ? int(node->PageIndex()) : MarkupPageIndex(BstrToUtf8(info));
  page_ = index < 0 ? 0 : index;
  pageGeometry_ = loaded ? std::optional<PageGeometry>(MeasurePageOf(*node)) : std::nullopt;
  return S_OK;
}

HRESULT MarkupSet::OpenFileList(BSTR markupPath, BSTR) { return store_.LoadList(markupPath); }

HRESULT MarkupSet::SetMonochrome(LONG monochrome) {
  monochrome_ = monochrome != 0;
  return S_OK;
}

HRESULT MarkupSet::SetMonochromeColor(DWORD color) {
  monochromeColor_ = color;
  return S_OK;
}

HRESULT MarkupSet::IsLayerVisible(SHORT, LONG* visible) {
  if (visible == nullptr) return E_POINTER;
  *visible = 1;
  return S_OK;
}

HRESULT MarkupSet::GetMarkupSetCount(SHORT* count) {
  if (count == nullptr) return E_POINTER;
  LONG sets = 0;
  // SetCount fails only on a null pointer, so its result needs no check. The count is then capped
  // to fit a SHORT: 40000 sets are reported as 32767 instead of wrapping to a negative number.
  store_.SetCount(&sets);
  *count = static_cast<SHORT>(std::min<LONG>(sets, 0x7FFF));
  return S_OK;
}

HRESULT MarkupSet::GetMarkupIdAndProperties(LONG set, LONG index, LONG* id, LONG* type, LONG* subtype, LONG* state,
                                            LONG* flags, LONG* color, LONG* layer, LONGLONG* time, LONG* version) {
  // Id refuses a null `id`, so it can be dereferenced below; the remaining out parameters are
  // optional. After a bad position `id` is 0 and the others are untouched.
  HRESULT hr = store_.Id(set, index, id);
  if (FAILED(hr)) return hr;
  return store_.Properties(*id, type, subtype, state, flags, color, layer, time, version);
}

HRESULT MarkupSet::IsMarkupSkipped(LONG, LONG* skip) {
  if (skip == nullptr) return E_POINTER;
  *skip = 0;
  return S_OK;
}

HRESULT MarkupSet::GetConsolidated(LONG* state) {
  if (state == nullptr) return E_POINTER;
  *state = 0;
  return S_OK;
}

HRESULT MarkupSet::GetMarkupAnnotName(LONG, BSTR* name) { return PutBstr(name, ""); }

}  // namespace kw::engine
