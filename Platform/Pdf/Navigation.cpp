// Destinations, the outline (bookmarks) and the annotations of a page.
#include <cmath>
#include <unordered_set>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

namespace {

// A missing, null or non-numeric entry reads as 0, because MuPDF's accessors accept null and an
// index past the end. ParseDest therefore needs no length checks.
double Number(fz_context* ctx, pdf_obj* array, int i) { return pdf_to_real(ctx, pdf_array_get(ctx, array, i)); }

// The explicit destination that `dest` stands for: an array, a named destination (name or string)
// or a dictionary holding one in /D.
pdf_obj* ExplicitDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
  // A name that leads to a dictionary whose /D is an array takes two steps. The bound of three
  // ends the search when names or dictionaries lead back to each other.
  for (int step = 0; step < 3 && dest && !pdf_is_array(ctx, dest); ++step) {
    if (pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    else if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) dest = pdf_lookup_dest(ctx, doc, dest);
    else return nullptr;
  }
  // The loop also ends on null or when the steps run out, so the kind is tested once more.
  return pdf_is_array(ctx, dest) ? dest : nullptr;
}

// Gives a 1-based page, or a default Destination when `dest` leads to no array. MuPDF errors pass
// through, so callers run it inside MuTry.
Destination ParseDest(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
  Destination result;
  pdf_obj* array = ExplicitDest(ctx, doc, dest);
  if (!array) return result;
  pdf_obj* target = pdf_array_get(ctx, array, 0);
  if (pdf_is_dict(ctx, target)) {
    // The lookup counts from 0, so the first page becomes 1 and a failed lookup becomes 0, which
    // stands for no page.
    result.page = pdf_lookup_page_number(ctx, doc, target) + 1;  // -1 when it is not a page here
  } else if (pdf_is_int(ctx, target)) {
    // Some producers write the page index instead of the page.
    const int index = pdf_to_int(ctx, target);
    // In a document of 10 pages, index 9 gives page 10, while index 10 sets no page.
    if (index >= 0 && index < pdf_count_pages(ctx, doc)) result.page = index + 1;
  }
  if (result.page < 0) result.page = 0;

  static constexpr NamedCode kTypes[] = {{"XYZ", dtXYZ},   {"Fit", dtFit},   {"FitH", dtFitH},   {"FitV", dtFitV},
                                         {"FitR", dtFitR}, {"FitB", dtFitB}, {"FitBH", dtFitBH}, {"FitBV", dtFitBV}};
  // dtXYZ is passed as the fallback for a missing or unlisted name, so such an array has its
  // coordinates read as /XYZ ones below.
  result.type = CodeOf(pdf_to_name(ctx, pdf_array_get(ctx, array, 1)), kTypes, dtXYZ);

  // Entry 0 is the page and entry 1 the type, so numbers start at entry 2: [page /XYZ 72 700 null]
  // gives Left 72 and Top 700. The zoom is not read. Types without a case here keep the default
  // position.
  PdfRect& pos = result.pos;
  switch (result.type) {
    case dtXYZ:
      pos.Left = Number(ctx, array, 2);
      pos.Top = Number(ctx, array, 3);
      break;
    case dtFitH:
    case dtFitBH: pos.Top = Number(ctx, array, 2); break;
    case dtFitV:
    case dtFitBV: pos.Left = Number(ctx, array, 2); break;
    case dtFitR:
      pos = {Number(ctx, array, 2), Number(ctx, array, 3), Number(ctx, array, 4), Number(ctx, array, 5)};
      break;
  }
  return result;
}

// The file a PDF file spec names: a string, or a dictionary's /UF, /F or /Unix.
const char* FileOf(fz_context* ctx, pdf_obj* spec) {
  if (!pdf_is_dict(ctx, spec)) return TextOf(ctx, spec);
  // The order is the preference: the first key that yields text wins, so /UF hides /F.
  for (pdf_obj* key : {PDF_NAME(UF), PDF_NAME(F), PDF_NAME(Unix)})
    if (const char* file = TextOf(ctx, pdf_dict_get(ctx, spec, key))) return file;
  return nullptr;
}

// Keeps the page tree's lookup tables while it lives, so that resolving many destinations does not
// walk the page tree for each. The tables are as long as the tree's count says.
class PageTreeScope {
 public:
  explicit PageTreeScope(PDF* pdf) : ctx_(pdf->ctx), doc_(pdf->out.get()) {
    // The tables are loaded only when SettleRepairedPageTree returns zero. A failure of either
    // step is not reported to the caller; the scope then simply holds nothing to drop.
    loaded_ = !SettleRepairedPageTree(pdf, doc_) && !MuTry(ctx_, PDF_E_FAILED, [&] { pdf_load_page_tree(ctx_, doc_); });
  }
  // A copy would drop the same tables a second time.
  PageTreeScope(const PageTreeScope&) = delete;
  PageTreeScope& operator=(const PageTreeScope&) = delete;
  ~PageTreeScope() {
    if (loaded_) pdf_drop_page_tree(ctx_, doc_);
  }

 private:
  fz_context* ctx_;
  pdf_document* doc_;
  bool loaded_;
};

// The raw pointers are borrowed from the document. MuPDF errors jump over destructors, so the
// reading code fills these plain members and ReadOutline makes the owning string afterwards,
// outside MuTry.
struct OutlineItem {
  const char* title = nullptr;
  Destination dest;
  pdf_obj* first = nullptr;
  pdf_obj* next = nullptr;
};

OutlineItem ReadOutlineItem(fz_context* ctx, pdf_document* doc, pdf_obj* item) {
  OutlineItem result;
  result.title = TextOf(ctx, pdf_dict_get(ctx, item, PDF_NAME(Title)));
  pdf_obj* dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
  // /Dest wins over /A. An action other than GoTo leaves `dest` null, and the entry is kept with a
  // default destination.
  if (!dest) {
    pdf_obj* action = pdf_dict_get(ctx, item, PDF_NAME(A));
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
      dest = pdf_dict_get(ctx, action, PDF_NAME(D));
  }
  result.dest = ParseDest(ctx, doc, dest);
  result.first = pdf_dict_get(ctx, item, PDF_NAME(First));
  result.next = pdf_dict_get(ctx, item, PDF_NAME(Next));
  return result;
}

// The outline in order, each entry followed by its children. Entries reached twice (a cycle in a
// damaged file) are read once.
int ReadOutline(PDF* pdf, std::vector<Bookmark>& list) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  PageTreeScope pageTree(pdf);
  struct Pending {
    pdf_obj* item;
    // Index in `list` of the parent entry, -1 at the top level.
    int parent;
  };
  std::vector<Pending> pending;
  std::unordered_set<pdf_obj*> seen;
  pdf_obj* first = nullptr;
  // Only an error here fails the whole read. A document without an outline gives a null `first`,
  // hence an empty list and 0.
  if (int result =
          MuTry(ctx, PDF_E_DAMAGED, [&] { first = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Outlines/First"); }))
    return result;
  pending.push_back({first, -1});
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    if (!at.item) continue;
    pdf_obj* resolved = nullptr;
    bool isDict = false;
    OutlineItem item;
    if (MuTry(ctx, PDF_E_DAMAGED,
              [&] {
                // Resolving first makes two references to one object compare equal in `seen`.
                resolved = pdf_resolve_indirect_chain(ctx, at.item);
                isDict = pdf_is_dict(ctx, resolved) && !seen.count(resolved);
                if (isDict) item = ReadOutlineItem(ctx, doc, resolved);
              }) ||
        !isDict)
      continue;  // an unreadable entry ends its branch
    seen.insert(resolved);
    // Taken before the push, this is the position the entry is about to get, and its children name
    // it as their parent.
    const int index = static_cast<int>(list.size());
    list.push_back({at.parent, item.dest, item.title ? item.title : ""});
    // The stack is last in, first out, so the sibling goes in before the child to come out after
    // the whole subtree. For A with child A1 and sibling B, the list becomes A (-1), A1 (0), B
    // (-1).
    pending.push_back({item.next, at.parent});
    pending.push_back({item.first, index});
  }
  return 0;
}

int AnnotationType(fz_context* ctx, pdf_obj* subtype) {
  static constexpr NamedCode kTypes[] = {
      {"Caret", atCaret},         {"Circle", atCircle},     {"FreeText", atFreeText},
      {"Highlight", atHighlight}, {"Ink", atInk},           {"Line", atLine},
      {"Polygon", atPolygon},     {"PolyLine", atPolyLine}, {"Popup", atPopUp},
      {"Square", atSquare},       {"Squiggly", atSquiggly}, {"Stamp", atStamp},
      {"StrikeOut", atStrikeOut}, {"Text", atText},         {"Underline", atUnderline},
      {"Widget", atWidget}};
  return CodeOf(pdf_to_name(ctx, subtype), kTypes, atOther);
}

struct AnnotationItem {
  int type = atOther;
  fz_rect rect{};
  const char* author = nullptr;
  const char* content = nullptr;
  const char* target = nullptr;
  Destination dest;
};

// Must run inside MuTry, as MuPDF errors pass through. The texts it returns are borrowed, and
// ReadAnnotations copies them.
AnnotationItem ReadAnnotation(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
  AnnotationItem result;
  result.rect = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
  result.author = TextOf(ctx, pdf_dict_get(ctx, annot, PDF_NAME(T)));
  result.content = TextOf(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Contents)));
  pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
  // Other kinds return early, so only links get a target or destination.
  if (!pdf_name_eq(ctx, subtype, PDF_NAME(Link))) {
    result.type = AnnotationType(ctx, subtype);
    return result;
  }
  // A link whose action is none of the kinds below keeps this type, with a default destination.
  result.type = atPageLink;
  pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
  pdf_obj* kind = pdf_dict_get(ctx, action, PDF_NAME(S));
  // /Dest counts only when there is no /A. Reading `kind` before this test works because MuPDF's
  // dictionary lookup gives null for a null dictionary.
  if (!action) {
    result.dest = ParseDest(ctx, doc, pdf_dict_get(ctx, annot, PDF_NAME(Dest)));
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(GoTo))) {
    result.dest = ParseDest(ctx, doc, pdf_dict_get(ctx, action, PDF_NAME(D)));
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(URI))) {
    result.type = atWebLink;
    result.target = TextOf(ctx, pdf_dict_get(ctx, action, PDF_NAME(URI)));
  } else if (pdf_name_eq(ctx, kind, PDF_NAME(Launch)) || pdf_name_eq(ctx, kind, PDF_NAME(GoToR))) {
    result.type = atFileLink;
    result.target = FileOf(ctx, pdf_dict_get(ctx, action, PDF_NAME(F)));
  }
  return result;
}

// Keeps an absent text apart from an empty one; Pointer turns the absent one back into null.
std::optional<std::string> Text(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

// The annotations of the open page, in /Annots order; entries without a subtype are left out.
int ReadAnnotations(PDF* pdf, std::vector<Annotation>& list) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  pdf_obj* annots = nullptr;
  int count = 0;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        // Needs an open page, which pdfGetPageAnnotCount checks first. A page without /Annots
        // gives a count of 0.
        annots = pdf_dict_get(ctx, pdf->page.get()->obj, PDF_NAME(Annots));
        count = pdf_array_len(ctx, annots);
      }))
    return result;
  PageTreeScope pageTree(pdf);
  for (int i = 0; i < count; ++i) {
    AnnotationItem item;
    bool isDict = false;
    // Each entry has its own MuTry, so an unreadable one is skipped and the rest are still read.
    // Positions in `list` can therefore differ from those in /Annots.
    if (MuTry(ctx, PDF_E_DAMAGED,
              [&] {
                pdf_obj* annot = pdf_array_get(ctx, annots, i);
                isDict = pdf_is_name(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)));
                if (isDict) item = ReadAnnotation(ctx, doc, annot);
              }) ||
        !isDict)
      continue;
    const fz_rect r = item.rect;
    // The corners are put in order, smaller values first: x0 200 and x1 100 would be stored as 100
    // and 200.
    list.push_back({item.type,
                    {std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)},
                    Text(item.author),
                    Text(item.content),
                    Text(item.target),
                    item.dest});
  }
  return 0;
}

// The pointer belongs to `text` and lasts only while that string is neither changed nor destroyed.
const char* Pointer(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

int pdfGetBookmarkCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  return CachedCount(pdf->bookmarks, [&](auto& list) { return ReadOutline(pdf, list); });
}

int pdfGetBookmark(PDF* pdf, int index, PdfBookmark* bookmark) {
  // The count call also fills pdf->bookmarks, which the next line dereferences, so it has to come
  // first.
  if (!bookmark || index < 0 || index >= pdfGetBookmarkCount(pdf)) return 0;
  // The title handed out points into this cached entry, so it must not be used once the list is
  // reset.
  const Bookmark& entry = (*pdf->bookmarks)[index];
  *bookmark = {entry.parent,   entry.dest.page,     entry.dest.type,
               entry.dest.pos, entry.title.c_str(), static_cast<int>(entry.title.size())};
  return 1;
}

int pdfGetPageAnnotCount(PDF* pdf) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  // Page number 0 means that no page is open.
  if (!pdf->pageNumber) return PDF_E_NO_OPEN_PAGE;
  return CachedCount(pdf->annotations, [&](auto& list) { return ReadAnnotations(pdf, list); });
}

int pdfGetPageAnnotEx(PDF* pdf, int index, PdfAnnotation* annotation) {
  // As with bookmarks, asking for the count fills the list that is read next.
  if (!annotation || index < 0 || index >= pdfGetPageAnnotCount(pdf)) return 0;
  const Annotation& entry = (*pdf->annotations)[index];
  *annotation = {entry.type,      entry.rect,      Pointer(entry.author), Pointer(entry.content),
                 entry.dest.page, entry.dest.type, entry.dest.pos,        Pointer(entry.target)};
  return 1;
}
