/*
 * Walks the pages of an open PDF and hands each markup that belongs on a page to the callbacks of
 * a WalkOutput. MarkupSource hides which of two markup interfaces the object offers, and turns its
 * BSTRs, dates and variants into plain C++ values. For each page WalkMarkups measures a
 * MarkupFrame from the document's view and the PDF page, filters the markups, parses their records
 * and places them in page space. The walk moves the document's current layout and page, and puts
 * them back at the end. A MarkupSource must be attached successfully before its other methods are
 * used.
 */
#include "Com/KwPdfTools/MarkupWalk.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Common/MarkupOutline.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Time.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {

// ---- the markup object ----

bool MarkupSource::Attach(IDispatch* markup) {
  if (markup == nullptr) return false;
  // The HRESULT is not needed, as the pointer shows whether the interface is there. IKwRED is
  // asked for only without IKwRedline, and the other methods rely on one of the two being set.
  markup->QueryInterface(IKwRedline::iid, reinterpret_cast<void**>(&redline_));
  if (!redline_) markup->QueryInterface(IKwRED::iid, reinterpret_cast<void**>(&red_));
  return redline_ || red_;
}

LONG MarkupSource::SetCount() {
  if (redline_) {
    // Starts at 0, so a call that writes nothing makes the walk see no markup sets.
    LONG count = 0;
    redline_->GetMarkupSetCount(&count);
    return count;
  }
  // IKwRED counts in a SHORT, so it needs a variable of its own.
  SHORT count = 0;
  red_->GetMarkupSetCount(&count);
  return count;
}

LONG MarkupSource::MarkupCount(LONG set) {
  LONG count = 0;
  if (redline_) redline_->GetMarkupCount(set, &count);
  else red_->GetMarkupCount(set, &count);
  return count;
}

void MarkupSource::Identify(LONG set, LONG index, LONG& id, LONG& layer) {
  LONG type = 0, subtype = 0, state = 0, flags = 0, color = 0, version = 0;
  LONGLONG time = 0;
  id = 0;
  layer = 0;
  if (redline_) {
    // IKwRedline gives the properties by id, so the id must be fetched first; IKwRED gives both in
    // one call. Only the id and the layer are passed on.
    redline_->GetMarkupId(set, index, &id);
    redline_->GetMarkupProperties(id, &type, &subtype, &state, &flags, &color, &layer, &time, &version);
  } else {
    red_->GetMarkupIdAndProperties(set, index, &id, &type, &subtype, &state, &flags, &color, &layer, &time, &version);
  }
}

bool MarkupSource::Skipped(LONG id) {
  LONG skip = 0;
  if (redline_) redline_->IsMarkupSkipped(id, &skip);
  else red_->IsMarkupSkipped(id, &skip);
  return skip != 0;
}

bool MarkupSource::LayerVisible(LONG layer) {
  // Starts as visible, so a layer the call says nothing about is still exported.
  LONG visible = 1;
  if (redline_) redline_->IsLayerVisible(layer, &visible);
  else red_->IsLayerVisible(static_cast<SHORT>(layer), &visible);
  return visible != 0;
}

bool MarkupSource::Consolidated() {
  LONG state = 0;
  if (redline_) redline_->GetConsolidated(&state);
  else red_->GetConsolidated(&state);
  return state != 0;
}

void MarkupSource::Times(LONG id, int64_t& created, int64_t& modified) {
  DATE createdDate = 0, modifiedDate = 0;
  LONG reserved = 0;
  Bstr createdBy, modifiedBy;
  const bool gotCreated = SUCCEEDED(redline_ ? redline_->GetMarkupCreated(id, &createdDate, &createdBy)
                                             : red_->GetMarkupCreated(id, &createdDate, &createdBy));
  const bool gotModified = SUCCEEDED(redline_ ? redline_->GetMarkupModified(id, &reserved, &modifiedDate, &modifiedBy)
                                              : red_->GetMarkupModified(id, &reserved, &modifiedDate, &modifiedBy));
  // A markup without a time gives the start of 1970: it keeps the time it has (the export's).
  if (gotCreated)
    if (auto t = TimeFromOleDate(createdDate); t && *t != 0) created = *t;
  // A modification counts only when it names who made it; otherwise the modified time is the
  // created one. With a name but no usable date, the caller's value stays.
  if (gotModified && !modifiedBy.Empty()) {
    if (auto t = TimeFromOleDate(modifiedDate); t && *t != 0) modified = *t;
  } else {
    modified = created;
  }
}

void MarkupSource::Page(LONG id, std::u16string& layout, std::u16string& page) {
  Bstr layoutName, pageName;
  double a = 0, b = 0, c = 0, d = 0;
  if (redline_) redline_->GetMarkupPage(id, &layoutName, &pageName, &a, &b, &c, &d);
  else red_->GetMarkupPage(id, &layoutName, &pageName, &a, &b, &c, &d);
  // Copied into the caller's strings, because the Bstr objects free theirs on return.
  layout = layoutName.View();
  page = pageName.View();
}

namespace {

// The bytes of a VT_ARRAY | VT_UI1 variant (also held by reference).
bool BytesOf(const VARIANT& value, std::vector<uint8_t>& bytes) {
  const VARIANT* v = &value;
  // Unwraps one level of a variant passed by reference, the form in which script hosts often pass
  // values.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  SAFEARRAY* array = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1)) array = v->parray;
  else if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray) array = *v->pparray;
  if (array == nullptr) return false;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return false;
  // Both bounds are inclusive: 0 and 9 make 10 bytes. Counted in 64 bits so that extreme bounds do
  // not overflow a LONG. An empty array is a success with no bytes.
  const int64_t size = int64_t{upper} - lower + 1;
  if (size > 0) bytes.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  else bytes.clear();
  SafeArrayUnaccessData(array);
  return true;
}

}  // namespace

bool MarkupSource::Record(LONG id, std::vector<uint8_t>& bytes) {
  Variant record;
  const HRESULT hr = redline_ ? redline_->GetMarkupRecord(id, &record) : red_->GetMarkupRecord(id, &record);
  return SUCCEEDED(hr) && BytesOf(record, bytes);
}

bool MarkupSource::Image(LONG id, bool asBitmap, std::vector<uint8_t>& bytes) {
  Variant image;
  // The two interfaces take different Boolean types, VARIANT_TRUE being -1 and TRUE being 1.
  const HRESULT hr = redline_
                         ? redline_->GetMarkupImage(id, &image, asBitmap ? VARIANT_TRUE : VARIANT_FALSE, VARIANT_FALSE)
                         : red_->GetMarkupImage(id, &image, asBitmap ? TRUE : FALSE, FALSE);
  // Unlike Record, treats an empty array as a failure, since there is no picture in it.
  return SUCCEEDED(hr) && BytesOf(image, bytes) && !bytes.empty();
}

bool MarkupSource::Link(LONG id, std::u16string& link) {
  Bstr text;
  const HRESULT hr = redline_ ? redline_->GetMarkupLink(id, &text) : red_->GetMarkupLink(id, &text);
  // Compares with S_OK and not SUCCEEDED, so S_FALSE also means no link; the caller's string is
  // then left alone.
  if (hr != S_OK) return false;
  link = text.View();
  return true;
}

std::u16string MarkupSource::Text(const std::u16string& request) {
  Bstr question(request), answer;
  if (redline_) redline_->GetMarkupText(question, &answer);
  else red_->GetMarkupText(question, &answer);
  return std::u16string(answer.View());
}

std::u16string MarkupSource::AnnotName(LONG id) {
  Bstr name;
  if (redline_) redline_->GetMarkupAnnotName(id, &name);
  else red_->GetMarkupAnnotName(id, &name);
  // Cut to 99 UTF-16 units; a shorter name is kept whole.
  return std::u16string(name.View().substr(0, 99));
}

bool EngineSupply::Picture(std::vector<uint8_t>& dib) { return source_.Image(id_, true, dib); }

void EngineSupply::LabelOffset(double& dx, double& dy) {
  // Markup 17 gives the request "42;17;". It is plain ASCII, so widening it character by character
  // is enough.
  const std::string request = "42;" + std::to_string(id_) + ";";
  const std::u16string answer = source_.Text(std::u16string(request.begin(), request.end()));
  double d[2] = {0, 0};
  std::size_t at = 0;
  // Reads up to two numbers parted by ':' or ';'. In "1.5;-2" the first piece ends at index 3, and
  // the second starts at 4 and runs to the end, giving 1.5 and -2. A missing piece leaves its
  // offset at 0.
  for (int i = 0; i < 2 && at <= answer.size(); ++i) {
    const std::size_t end = std::min(answer.find_first_of(u":;", at), answer.size());
    const std::string piece(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(end));
    d[i] = std::atof(piece.c_str());
    at = end + 1;
  }
  dx = d[0];
  dy = d[1];
}

// ---- pages ----

bool IsPlainRelativeFileName(std::u16string_view path) {
  // Accepts "plans/a.pdf"; refuses an empty path, a leading slash or backslash, a colon, control
  // characters and a ".." step.
  if (path.empty() || path[0] == u'/' || path[0] == u'\\') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;  // scheme or drive
  for (char16_t c : path)
    if (c < 0x20) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"/\\", start);
    if (end == std::u16string_view::npos) end = path.size();
    // Compares whole path parts, so "a/../b" is refused but "a..b.pdf" is accepted. The last part
    // ends at the path's size, which puts start past it and ends the loop.
    if (path.substr(start, end - start) == u"..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

// The page's part of the frame: its turn, box origin and height in page space.
void MeasurePage(PDF* pdf, PdfPage* page, double u, MarkupFrame& frame) {
  // A negative turn is the positive one a full turn on (-90 shows as 270) for every output: its
  // absolute value would place burnt-in and XFDF markups where the page does not show them.
  const int r = pdfGetPageOrientation(page);
  frame.rotation = r < 0 ? r + 360 : r;
  PdfFloatRect rect{};
  double W = 0, H = 0;
  if (pdfGetPageBBox(page, pbCropBox, &rect) || pdfGetPageBBox(page, pbMediaBox, &rect)) {
    // The crop box is preferred to the media box. Its sides are multiplied by the page's user unit
    // u, as is its origin below.
    W = std::fabs(rect.Right - rect.Left) * u;
    H = std::fabs(rect.Top - rect.Bottom) * u;
  } else {
    // Without a box the origin is 0, 0 and the library's own page size is used.
    rect = {};
    W = pdfGetPageWidth(pdf);
    H = pdfGetPageHeight(pdf);
  }
  const bool quarter = frame.rotation == 90 || frame.rotation == 270;
  // Width and height as displayed: a quarter turn swaps them, so 612 by 792 at 90 degrees gives pw
  // 792 and ph 612.
  const double pw = std::trunc(quarter ? H : W);
  frame.ph = std::trunc(quarter ? W : H);
  frame.ox = static_cast<float>(rect.Left * u);
  frame.oy = static_cast<float>(rect.Bottom * u);
  if (frame.rotation != 0) {
    frame.theta = -frame.rotation * kMarkupRadiansPerDegree;
    // Half the displayed size and half the unturned size, in units of 0.12. The page above gives
    // 3300 and 2550 for the displayed centre, 2550 and 3300 for the unturned one.
    frame.cxv = pw / 0.12 / 2;
    frame.cyv = frame.ph / 0.12 / 2;
    frame.cxp = W / 0.12 / 2;
    frame.cyp = H / 0.12 / 2;
    // Must follow the centres, since cyv needs the displayed height; in the example ph now changes
    // from 612 to 792, the unturned height.
    if (quarter) frame.ph = pw;
  }
}

// The document's part of the frame: the current page's extents and y direction.
void ReadView(IKwDoc* doc, MarkupFrame& frame) {
  double xmax = 0, ymax = 0, zmin = 0, zmax = 0;
  LONG direction = 0;
  // Cleared first, so extents that cannot be read give an origin of 0 and not the previous
  // layout's values.
  frame.xmin = frame.ymin = 0;
  doc->GetExtents(&frame.xmin, &frame.ymin, &zmin, &xmax, &ymax, &zmax);
  doc->GetDirectionY(&direction);
  frame.y = direction < 0 ? MarkupFrame::YMapping::FromDocumentHeight : MarkupFrame::YMapping::FromPageTop;
  frame.hd = ymax - frame.ymin;
}

// Restores the document's layout and page on every way out.
class DocumentPosition {
 public:
  explicit DocumentPosition(IKwDoc* doc) : doc_(doc) {
    doc_->GetCurrentLayout(&layout_);
    doc_->GetCurrentPage(&page_);
  }
  ~DocumentPosition() {
    // The layout goes first and then the page, the order in which the walk sets them as well.
    doc_->SetCurrentLayout(layout_);
    doc_->SetCurrentPage(page_);
  }
  // A copy would restore the position a second time.
  DocumentPosition(const DocumentPosition&) = delete;
  DocumentPosition& operator=(const DocumentPosition&) = delete;

 private:
  // Held without a reference of its own, so the document must outlive this object.
  IKwDoc* doc_;
  LONG layout_ = 0, page_ = 0;
};

}  // namespace

HRESULT WalkMarkups(PDF* pdf, IKwDoc* doc, MarkupSource& source, double scale, const WalkOptions& options,
                    WalkOutput& output) {
  LONG layoutCount = 0;
  doc->GetLayoutCount(&layoutCount);
  // Must come before the first SetCurrentPage below, or the walk's own position would be the one
  // restored.
  DocumentPosition position(doc);
  const int pageCount = pdfGetPageCount(pdf);
  const LONG setCount = source.SetCount();
  const bool consolidated = source.Consolidated();
  double unitsAtStart = 0, a = 0, b = 0;
  // The units of the starting layout, against which the other layouts are measured.
  doc->GetUnits(&unitsAtStart, &a, &b);

  for (int i = 0; i < pageCount; ++i) {
    doc->SetCurrentPage(i);
    MarkupFrame frame;
    ReadView(doc, frame);
    PdfPage* page = pdfGetPageObject(pdf, i + 1);
    if (page == nullptr) continue;
    // A page that cannot be opened is passed over without pageStart or pageEnd; one that is opened
    // must reach pdfEndPage below.
    if (pdfEditPage(pdf, i + 1) < 0) continue;
    const double u = pdfGetUserUnit(pdf);
    MeasurePage(pdf, page, u, frame);
    double ratio = 1;
    // From here a failure only stops the loops, so that the page is still closed.
    HRESULT hr = output.pageStart(i);
    for (LONG set = 0; SUCCEEDED(hr) && set < setCount; ++set) {
      const LONG count = source.MarkupCount(set);
      for (LONG k = 0; SUCCEEDED(hr) && k < count; ++k) {
        PlacedMarkup m;
        LONG layer = 0;
        source.Identify(set, k, m.id, layer);
        const bool skipped = source.Skipped(m.id);
        const int64_t now = std::time(nullptr);
        // The time of export is the default, and what remains when neither the markup object nor
        // the record gives one.
        m.created = m.modified = now;
        if (options.kind == WalkKind::Annotations) source.Times(m.id, m.created, m.modified);
        if (skipped) continue;
        if (!options.exportAllLayers && !source.LayerVisible(layer)) continue;
        std::u16string layoutName, pageName;
        source.Page(m.id, layoutName, pageName);
        int target = 0;
        if (layoutCount > 1) {
          // With several layouts the markup's layout name picks the page: the layout at index 1
          // goes to PDF page 2. A name that matches none leaves target at 0, which is no page.
          for (LONG l = 0; l < layoutCount; ++l) {
            Bstr name;
            LONG r1 = 0, r2 = 0;
            doc->GetLayoutName(l, &name, &r1, &r2);
            if (name.View() != layoutName) continue;
            target = l + 1;
            doc->SetCurrentLayout(l);
            doc->SetCurrentPage(0);
            ReadView(doc, frame);
            double units = 0;
            doc->GetUnits(&units, &a, &b);
            // Units of 1 at the start and 2 in this layout give 0.5; units of 0 fall back to 1,
            // avoiding a division by zero.
            ratio = units != 0 ? unitsAtStart / units : 1;
            break;
          }
        } else {
          target = MarkupPageNumber(Utf16ToUtf8(pageName));
        }
        // Divided by the user unit because the page is drawn in its own units: scale 0.12, ratio 1
        // and u 2 give 0.06.
        const double s = scale * ratio / u;
        // The sets are gone through again for every page, and a markup gets past this line only on
        // its own page.
        if (target != i + 1) continue;
        std::vector<uint8_t> bytes;
        if (!source.Record(m.id, bytes)) continue;
        // A record whose counts do not fit its bytes is passed over; the others go on.
        std::optional<MarkupRecord> record = ParseMarkupRecord(bytes);
        if (!record) continue;
        // Annotations and XFDF need records of version 4 or later; burning in takes older ones
        // too.
        if (options.kind != WalkKind::BurnIn && record->version < 4) continue;
        // A time in the record itself replaces both times found above.
        if (options.kind == WalkKind::Annotations && record->time != 0) m.created = m.modified = record->time;
        // A markup is left out here only when the object is consolidated, the option asks for it
        // and the markup lacks the flag.
        if (consolidated && options.exportConsolidatedOnly && !(record->stateFlags & kMarkupConsolidated)) continue;
        if (options.kind == WalkKind::Xfdf && (record->flags & kMarkupHasAnnotName))
          m.annotName = source.AnnotName(m.id);
        m.page = i;
        try {
          // Assigns only the base part, so the id, times, name and page set above are kept. The
          // record is moved away here and must not be read afterwards.
          static_cast<MarkupPlacement&>(m) =
              PlaceMarkup(std::move(*record), s, frame, options.kind != WalkKind::BurnIn);
        } catch (const std::bad_alloc&) {
          hr = E_OUTOFMEMORY;
          break;
        }
        hr = output.markup(m);
      }
    }
    if (SUCCEEDED(hr)) hr = output.pageEnd(i);
    // Runs after a failure too, to balance pdfEditPage; a failed close does not replace an earlier
    // error.
    if (pdfEndPage(pdf) < 0 && SUCCEEDED(hr)) hr = E_FAIL;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kw::pdftools
