// Annotations of the page open for editing: their dictionaries, and the appearances the caller
// draws between pdfCreateAnnotAP and pdfEndTemplate.
#include <cmath>
#include <ctime>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

const char* SubtypeName(AnnotKind kind) {
  switch (kind) {
    case AnnotKind::Ink: return "Ink";
    case AnnotKind::PolyLine: return "PolyLine";
    case AnnotKind::Polygon: return "Polygon";
    case AnnotKind::Square: return "Square";
    case AnnotKind::Circle: return "Circle";
    case AnnotKind::Line: return "Line";
    case AnnotKind::Text: return "Text";
    case AnnotKind::FreeText: return "FreeText";
    case AnnotKind::Stamp: return "Stamp";
    case AnnotKind::Link: return "Link";
  }
  return "Link";
}

// Styles 0 to 7 index the table, so 3 gives "ClosedArrow"; anything outside, such as -1 or 8,
// gives "None".
const char* LineEndingName(int style) {
  static const char* const names[] = {"None",    "Butt",      "Circle", "ClosedArrow",
                                      "Diamond", "OpenArrow", "Square", "Slash"};
  return style >= 0 && style < 8 ? names[style] : "None";
}

std::string Utf8(const char16_t* text) { return text ? kw::Utf16ToUtf8(text) : std::string(); }

// Colors hold red in the lowest byte, then green, then blue: 0x0080FF becomes 1, 0.502, 0.
// PDF_NO_COLOR removes the key, so a color set earlier goes away too.
void PutColor(fz_context* ctx, pdf_obj* dict, pdf_obj* key, uint32_t color) {
  if (color == PDF_NO_COLOR) {
    pdf_dict_del(ctx, dict, key);
    return;
  }
  pdf_obj* array = pdf_dict_put_array(ctx, dict, key, 3);
  pdf_array_push_real(ctx, array, (color & 0xFF) / 255.0);
  pdf_array_push_real(ctx, array, ((color >> 8) & 0xFF) / 255.0);
  pdf_array_push_real(ctx, array, ((color >> 16) & 0xFF) / 255.0);
}

// Replaces the whole border style dictionary; the style name S stands for a solid line.
void PutBorder(fz_context* ctx, pdf_obj* dict, double width) {
  pdf_obj* border = pdf_dict_put_dict(ctx, dict, PDF_NAME(BS), 2);
  pdf_dict_put_real(ctx, border, PDF_NAME(W), width);
  pdf_dict_put(ctx, border, PDF_NAME(S), PDF_NAME(S));
}

// Written in UTC, hence the "Z": 86400 gives "D:19700102000000Z". A time whose year does not fit
// makes gmtime_r fail, and the start of 1970 is used instead.
std::string PdfDate(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "D:19700101000000Z";
  char text[40];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

fz_rect Bounds(const std::vector<std::vector<fz_point>>& paths) {
  fz_rect r = fz_empty_rect;
  for (const auto& path : paths)
    for (const fz_point& p : path) r = fz_include_point_in_rect(r, p);
  return r;
}

fz_rect Grown(fz_rect r, double by) { return fz_make_rect(r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by); }

// With a null entry, `handle` is an error code. Otherwise the pointer stays valid while more
// annotations are added, because the list holds owning pointers and growing it does not move the
// entries.
struct Created {
  int handle;
  AnnotEntry* entry;
};

// Makes the annotation dictionary on the open page and its entry; the entry's fields are then set
// by the caller. Author, subject and contents are UTF-16 (may be null).
Created Create(PDF* pdf, AnnotKind kind, fz_rect rect, const char16_t* author, const char16_t* subject,
               const char16_t* contents) {
  Writer* writer = WriterOf(pdf);
  if (!writer) return {PDF_E_INVALID_ARGUMENT, nullptr};
  // While an appearance is being drawn no annotation can be made, even though a page is open.
  if (!pdf->pageNumber || writer->appearance) return {PDF_E_NO_OPEN_PAGE, nullptr};
  if (int refused = Allow(pdf, Change::kAnnotations)) return {refused, nullptr};
  // Most callers pass their coordinates on unchecked, so NaN and infinite sides are stopped here,
  // before anything is written.
  if (!std::isfinite(rect.x0) || !std::isfinite(rect.y0) || !std::isfinite(rect.x1) || !std::isfinite(rect.y1))
    return {PDF_E_INVALID_ARGUMENT, nullptr};
  std::string authorText, subjectText, contentsText;
  std::unique_ptr<AnnotEntry> entry;
  // Everything that can throw a C++ exception happens before the document is changed. Reserving
  // the slot here means that the push_back at the end cannot fail, so an annotation that is on the
  // page also has its entry.
  try {
    authorText = Utf8(author);
    subjectText = Utf8(subject);
    contentsText = Utf8(contents);
    entry = std::make_unique<AnnotEntry>(pdf->ctx);
    writer->annots.reserve(writer->annots.size() + 1);
  } catch (...) {
    return {PDF_E_OUT_OF_MEMORY, nullptr};
  }
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  pdf_obj* pageObj = pdf->page.get()->obj;
  ObjPtr& obj = entry->obj;
  const bool markup = kind != AnnotKind::Link;
  const double opacity = writer->opacity;
  // MuPDF raises errors with longjmp, which skips C++ destructors. The strings and the owning
  // pointer are therefore set up outside this body, and inside it they are only used.
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        obj.reset(pdf_add_new_dict(ctx, doc, 12));
        pdf_dict_put(ctx, obj.get(), PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put_name(ctx, obj.get(), PDF_NAME(Subtype), SubtypeName(kind));
        pdf_dict_put_rect(ctx, obj.get(), PDF_NAME(Rect), rect);
        pdf_dict_put(ctx, obj.get(), PDF_NAME(P), pageObj);
        // Links get no print flag, author, texts or opacity. For the other kinds the author is
        // written even when empty, while an empty subject or contents is left out.
        if (markup) {
          pdf_dict_put_int(ctx, obj.get(), PDF_NAME(F), 4);  // print
          pdf_dict_put_text_string(ctx, obj.get(), PDF_NAME(T), authorText.c_str());
          if (!subjectText.empty())
            pdf_dict_puts_drop(ctx, obj.get(), "Subj", pdf_new_text_string(ctx, subjectText.c_str()));
          if (!contentsText.empty()) pdf_dict_put_text_string(ctx, obj.get(), PDF_NAME(Contents), contentsText.c_str());
          pdf_dict_put_real(ctx, obj.get(), PDF_NAME(CA), opacity);
        }
        // Extends the page's own list, or starts one if there is none. This comes last, so that an
        // error in an earlier step leaves the list without a half-built annotation.
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) annots = pdf_dict_put_array(ctx, pageObj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, annots, obj.get());
      }))
    return {result, nullptr};
  entry->page = pdf->pageNumber;
  entry->kind = kind;
  entry->rect = rect;
  AnnotEntry* raw = entry.get();
  writer->annots.push_back(std::move(entry));  // reserved above
  // The handle is the index in the list. The first one is 0, so callers must test for a negative
  // result and not for zero.
  return {static_cast<int>(writer->annots.size()) - 1, raw};
}

// Null for a handle out of range, including the negative error codes, so a failed creation's
// result can be passed on and is refused there.
AnnotEntry* EntryOf(PDF* pdf, int handle) {
  Writer* writer = WriterOf(pdf);
  if (!writer || handle < 0 || handle >= static_cast<int>(writer->annots.size())) return nullptr;
  return writer->annots[handle].get();
}

// Sets dictionary entries of an annotation; 1 or PDF_E_... .
template <class Body>
int Update(PDF* pdf, AnnotEntry* entry, Body&& body) {
  // Accepts null so that callers can hand over EntryOf's result directly.
  if (!entry) return PDF_E_INVALID_ARGUMENT;
  // The body runs under MuTry: callers build strings beforehand, so that neither a C++ exception
  // nor a skipped destructor can occur in it.
  const int result = MuTry(pdf->ctx, PDF_E_FAILED, [&] { body(pdf->ctx, entry->obj.get()); });
  return result ? result : 1;
}

// Coordinates come in pairs: {1, 2, 3, 4} with a count of 2 gives (1, 2) and (3, 4).
std::vector<fz_point> PointsOf(const float* points, int count) {
  std::vector<fz_point> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back({points[2 * i], points[2 * i + 1]});
  return out;
}

bool FinitePoints(const float* points, int count) {
  for (int i = 0; i < 2 * count; ++i)
    if (!std::isfinite(points[i])) return false;
  return true;
}

// Shared by ink, polyline, polygon and line annotations. `count` is the number of points, so
// `points` must hold twice as many floats.
int PathAnnot(PDF* pdf, AnnotKind kind, const float* points, int count, double lineWidth, int startStyle, int endStyle,
              uint32_t fill, uint32_t stroke, const char16_t* author, const char16_t* subject,
              const char16_t* contents) {
  // The order matters: the pointer and the count are checked before FinitePoints reads the array,
  // and the upper limit keeps 2 * count within an int.
  if (!points || count < 1 || count > 1000000 || !FinitePoints(points, count) || !std::isfinite(lineWidth))
    return PDF_E_INVALID_ARGUMENT;
  std::vector<fz_point> path;
  try {
    path = PointsOf(points, count);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  // The rectangle must also hold the stroke and the line endings. It grows by half the width, by
  // three times the width (taken as at least 1) if either end has a style, and by 1 for margin: a
  // width of 2 gives 1 + 6 + 1 = 8 with an arrow and 1 + 1 = 2 without.
  const fz_rect rect = Grown(
      Bounds({path}), std::fmax(lineWidth, 0) / 2 + (startStyle || endStyle ? 3 * std::fmax(lineWidth, 1) : 0) + 1);
  Created made = Create(pdf, kind, rect, author, subject, contents);
  if (!made.entry) return made.handle;
  AnnotEntry& e = *made.entry;
  e.lineWidth = std::fmax(lineWidth, 0);
  const int result = Update(pdf, &e, [&](fz_context* ctx, pdf_obj* obj) {
    // The array is passed on below by a call that takes over this reference, so it needs no
    // release of its own.
    pdf_obj* values = pdf_new_array(ctx, pdf->out.get(), 2 * count);
    for (const fz_point& point : path) {
      pdf_array_push_real(ctx, values, point.x);
      pdf_array_push_real(ctx, values, point.y);
    }
    // InkList is a list of strokes, so the coordinates are nested one level deeper, as its only
    // stroke. Lines and vertex lists take the flat array.
    if (kind == AnnotKind::Ink) {
      pdf_obj* list = pdf_dict_put_array(ctx, obj, PDF_NAME(InkList), 1);
      pdf_array_push_drop(ctx, list, values);
    } else {
      pdf_dict_put_drop(ctx, obj, kind == AnnotKind::Line ? PDF_NAME(L) : PDF_NAME(Vertices), values);
    }
    // C is the color of the stroke, IC that of the interior. Ink passes PDF_NO_COLOR as its fill
    // and so gets no IC.
    PutColor(ctx, obj, PDF_NAME(C), stroke);
    PutColor(ctx, obj, PDF_NAME(IC), fill);
    PutBorder(ctx, obj, e.lineWidth);
    // Only open paths have ends; the key is not written for ink and polygons.
    if (kind == AnnotKind::PolyLine || kind == AnnotKind::Line) {
      pdf_obj* ends = pdf_dict_put_array(ctx, obj, PDF_NAME(LE), 2);
      pdf_array_push_name(ctx, ends, LineEndingName(startStyle));
      pdf_array_push_name(ctx, ends, LineEndingName(endStyle));
    }
  });
  // Update's 1 for success is replaced by the handle, which the caller needs for later changes.
  return result < 0 ? result : made.handle;
}

int BoxAnnot(PDF* pdf, AnnotKind kind, double left, double bottom, double width, double height, double lineWidth,
             uint32_t fill, uint32_t stroke, const char16_t* author, const char16_t* subject,
             const char16_t* contents) {
  if (!std::isfinite(lineWidth)) return PDF_E_INVALID_ARGUMENT;
  // A negative width or height counts by its size and does not move the corner: left 10 with width
  // -5 covers 10 to 15. The sides are checked for finite values in Create.
  const fz_rect rect = fz_make_rect(left, bottom, left + std::fabs(width), bottom + std::fabs(height));
  Created made = Create(pdf, kind, rect, author, subject, contents);
  if (!made.entry) return made.handle;
  made.entry->lineWidth = std::fmax(lineWidth, 0);
  const int result = Update(pdf, made.entry, [&](fz_context* ctx, pdf_obj* obj) {
    PutColor(ctx, obj, PDF_NAME(C), stroke);
    PutColor(ctx, obj, PDF_NAME(IC), fill);
    PutBorder(ctx, obj, made.entry->lineWidth);
  });
  return result < 0 ? result : made.handle;
}

// Makes `ops` (with the canvas's resources) the normal appearance of the annotation: a form whose
// box is `bbox` and whose matrix maps it onto the annotation's rectangle.
int SetAppearance(PDF* pdf, AnnotEntry& e, const std::string& ops, const Canvas& canvas, fz_rect bbox,
                  fz_matrix matrix = fz_identity) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  // Declared outside the MuTry body so that they are released on return, after an error as well.
  BufferPtr buffer(ctx);
  ObjPtr resources(ctx), form(ctx);
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    // Copies the operators, so the caller's string need not outlive this call.
    buffer.reset(fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size()));
    resources.reset(ResourcesFor(ctx, doc, canvas, nullptr));
    form.reset(pdf_new_xobject(ctx, doc, bbox, matrix, resources.get(), buffer.get()));
    // Starts a new AP dictionary, so a second appearance replaces the first. The dictionary keeps
    // its own reference to the form when `form` is released.
    pdf_obj* ap = pdf_dict_put_dict(ctx, e.obj.get(), PDF_NAME(AP), 1);
    pdf_dict_put(ctx, ap, PDF_NAME(N), form.get());
  });
  return result ? result : 1;
}

}  // namespace

int pdfSetOpacity(PDF* pdf, double value) {
  Writer* writer = WriterOf(pdf);
  // NaN has to be refused before the clamp: fmax ignores a NaN operand and would turn it into 0.
  if (!writer || !std::isfinite(value)) return PDF_E_INVALID_ARGUMENT;
  // Clamped to 0 to 1, so 1.5 becomes 1. Create reads the value, so it applies to annotations made
  // afterwards and leaves existing ones as they are.
  writer->opacity = std::fmin(std::fmax(value, 0), 1);
  return 1;
}

int pdfInkAnnotW(PDF* pdf, const float* points, int count, double lineWidth, uint32_t color, int,
                 const char16_t* author, const char16_t* subject, const char16_t* contents) {
  return PathAnnot(pdf, AnnotKind::Ink, points, count, lineWidth, 0, 0, PDF_NO_COLOR, color, author, subject, contents);
}

int pdfPolyLineAnnotW(PDF* pdf, const float* points, int count, double lineWidth, int startStyle, int endStyle,
                      uint32_t fillColor, uint32_t strokeColor, int, const char16_t* author, const char16_t* subject,
                      const char16_t* contents) {
  return PathAnnot(pdf, AnnotKind::PolyLine, points, count, lineWidth, startStyle, endStyle, fillColor, strokeColor,
                   author, subject, contents);
}

int pdfPolygonAnnotW(PDF* pdf, const float* points, int count, double lineWidth, uint32_t fillColor,
                     uint32_t strokeColor, int, const char16_t* author, const char16_t* subject,
                     const char16_t* contents) {
  return PathAnnot(pdf, AnnotKind::Polygon, points, count, lineWidth, 0, 0, fillColor, strokeColor, author, subject,
                   contents);
}

int pdfSquareAnnotW(PDF* pdf, double left, double bottom, double width, double height, double lineWidth,
                    uint32_t fillColor, uint32_t strokeColor, int, const char16_t* author, const char16_t* subject,
                    const char16_t* contents) {
  return BoxAnnot(pdf, AnnotKind::Square, left, bottom, width, height, lineWidth, fillColor, strokeColor, author,
                  subject, contents);
}

int pdfCircleAnnotW(PDF* pdf, double left, double bottom, double width, double height, double lineWidth,
                    uint32_t fillColor, uint32_t strokeColor, int, const char16_t* author, const char16_t* subject,
                    const char16_t* contents) {
  return BoxAnnot(pdf, AnnotKind::Circle, left, bottom, width, height, lineWidth, fillColor, strokeColor, author,
                  subject, contents);
}

int pdfLineAnnotW(PDF* pdf, double x1, double y1, double x2, double y2, double lineWidth, int startStyle, int endStyle,
                  uint32_t fillColor, uint32_t strokeColor, int, const char16_t* author, const char16_t* subject,
                  const char16_t* contents) {
  // Two points as four floats; the 2 passed below counts points.
  const float points[] = {static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                          static_cast<float>(y2)};
  return PathAnnot(pdf, AnnotKind::Line, points, 2, lineWidth, startStyle, endStyle, fillColor, strokeColor, author,
                   subject, contents);
}

int pdfTextAnnotW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* author,
                  const char16_t* text, int, int open) {
  const fz_rect rect = fz_make_rect(left, bottom, left + std::fabs(width), bottom + std::fabs(height));
  // The note's text becomes the contents, and there is no subject.
  Created made = Create(pdf, AnnotKind::Text, rect, author, nullptr, text);
  if (!made.entry) return made.handle;
  const int result = Update(pdf, made.entry, [&](fz_context* ctx, pdf_obj* obj) {
    pdf_dict_put_name(ctx, obj, PDF_NAME(Name), "Comment");
    pdf_dict_put_bool(ctx, obj, PDF_NAME(Open), open != 0);
  });
  return result < 0 ? result : made.handle;
}

int pdfFreeTextAnnotW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* author,
                      const char16_t* text, int align) {
  Writer* writer = WriterOf(pdf);
  if (!writer) return PDF_E_INVALID_ARGUMENT;
  if (writer->font < 0) return PDF_E_INVALID_ARGUMENT;  // no font set
  const fz_rect rect = fz_make_rect(left, bottom, left + std::fabs(width), bottom + std::fabs(height));
  Created made = Create(pdf, AnnotKind::FreeText, rect, author, nullptr, text);
  if (!made.entry) return made.handle;
  AnnotEntry& e = *made.entry;
  // The entry keeps its own copy of font and size, because pdfSetAnnotColor builds the appearance
  // string anew from them, and the writer's current font may have changed by then.
  e.font = writer->font;
  e.fontSize = writer->fontSize;
  e.lineWidth = 0;
  // The default appearance names the font, sets its size and then black as the text color; font 2
  // gives a string starting with "/KwF2 ".
  const std::string da = "/KwF" + std::to_string(e.font) + " " + Num(e.fontSize) + " Tf 0 0 0 rg";
  const int result = Update(pdf, &e, [&](fz_context* ctx, pdf_obj* obj) {
    pdf_dict_put_string(ctx, obj, PDF_NAME(DA), da.c_str(), da.size());
    // Stored as given; PDF defines 0 as left, 1 as centered and 2 as right.
    pdf_dict_put_int(ctx, obj, PDF_NAME(Q), align);
    PutBorder(ctx, obj, 0);
  });
  return result < 0 ? result : made.handle;
}

// Sets neither an icon name nor a border, so the stamp's look is left to the appearance drawn
// through pdfCreateAnnotAP.
int pdfStampAnnotW(PDF* pdf, int, double left, double bottom, double width, double height, const char16_t* author,
                   const char16_t* subject, const char16_t* contents) {
  const fz_rect rect = fz_make_rect(left, bottom, left + std::fabs(width), bottom + std::fabs(height));
  Created made = Create(pdf, AnnotKind::Stamp, rect, author, subject, contents);
  if (!made.entry) return made.handle;
  return made.handle;
}

namespace {

int LinkAnnot(PDF* pdf, double left, double bottom, double width, double height, const char16_t* target, bool web) {
  // Unlike author or subject, the target may not be null: a link is useless without one.
  if (!target) return PDF_E_INVALID_ARGUMENT;
  std::string utf8;
  try {
    utf8 = kw::Utf16ToUtf8(target);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  const fz_rect rect = fz_make_rect(left, bottom, left + std::fabs(width), bottom + std::fabs(height));
  Created made = Create(pdf, AnnotKind::Link, rect, nullptr, nullptr, nullptr);
  if (!made.entry) return made.handle;
  const int result = Update(pdf, made.entry, [&](fz_context* ctx, pdf_obj* obj) {
    // Three zeros mean no visible frame. Without the entry PDF's default is a border one unit
    // wide.
    pdf_obj* border = pdf_dict_put_array(ctx, obj, PDF_NAME(Border), 3);
    for (int i = 0; i < 3; ++i) pdf_array_push_int(ctx, border, 0);
    pdf_obj* action = pdf_dict_put_dict(ctx, obj, PDF_NAME(A), 2);
    // A web address is stored as plain bytes, a file name as a text string, which MuPDF encodes so
    // that characters beyond ASCII survive.
    if (web) {
      pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
      pdf_dict_put_string(ctx, action, PDF_NAME(URI), utf8.c_str(), utf8.size());
    } else {
      pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(Launch));
      pdf_dict_put_text_string(ctx, action, PDF_NAME(F), utf8.c_str());
    }
  });
  return result < 0 ? result : made.handle;
}

}  // namespace

int pdfWebLinkW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* url) {
  return LinkAnnot(pdf, left, bottom, width, height, url, true);
}

int pdfFileLinkW(PDF* pdf, double left, double bottom, double width, double height, const char16_t* file) {
  return LinkAnnot(pdf, left, bottom, width, height, file, false);
}

// Replaces the whole flag value, including the print bit (4) that Create sets: passing 2 turns
// printing off.
int pdfSetAnnotFlagsEx(PDF* pdf, int handle, int flags) {
  return Update(pdf, EntryOf(pdf, handle),
                [&](fz_context* ctx, pdf_obj* obj) { pdf_dict_put_int(ctx, obj, PDF_NAME(F), flags); });
}

int pdfSetAnnotOrFieldDate(PDF* pdf, int handle, int isField, int kind, int64_t time) {
  // Form fields are not handled here. Kind 0 sets the creation date and kind 1 the modification
  // date.
  if (isField || (kind != 0 && kind != 1)) return PDF_E_INVALID_ARGUMENT;
  std::string date;
  try {
    date = PdfDate(time);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return Update(pdf, EntryOf(pdf, handle), [&](fz_context* ctx, pdf_obj* obj) {
    pdf_dict_put_string(ctx, obj, kind == 0 ? PDF_NAME(CreationDate) : PDF_NAME(M), date.c_str(), date.size());
  });
}

int pdfSetAnnotBorderWidth(PDF* pdf, int handle, double width) {
  AnnotEntry* e = EntryOf(pdf, handle);
  if (!e || !std::isfinite(width)) return PDF_E_INVALID_ARGUMENT;
  e->lineWidth = std::fmax(width, 0);
  return Update(pdf, e, [&](fz_context* ctx, pdf_obj* obj) {
    // Links carry their width as the third number of Border, where LinkAnnot put it; the other
    // kinds use the border style dictionary. A negative width is stored as 0.
    if (e->kind == AnnotKind::Link) {
      pdf_obj* border = pdf_dict_put_array(ctx, obj, PDF_NAME(Border), 3);
      pdf_array_push_int(ctx, border, 0);
      pdf_array_push_int(ctx, border, 0);
      pdf_array_push_real(ctx, border, e->lineWidth);
    } else {
      PutBorder(ctx, obj, e->lineWidth);
    }
  });
}

// Kind 0 is the fill, 1 the stroke and 2 the text color.
int pdfSetAnnotColor(PDF* pdf, int handle, int kind, int, uint32_t color) {
  AnnotEntry* e = EntryOf(pdf, handle);
  if (!e || kind < 0 || kind > 2) return PDF_E_INVALID_ARGUMENT;
  // Remembered in the entry, so that later calls for the fill or stroke of a free text write the
  // same text color again.
  if (kind == 2) e->text = color;
  // Built before Update, since it allocates. It stays empty for other kinds, which then get no DA
  // entry.
  const std::string da = e->kind == AnnotKind::FreeText
                             ? "/KwF" + std::to_string(e->font) + " " + Num(e->fontSize) + " Tf " + Rgb(e->text) + " rg"
                             : std::string();
  return Update(pdf, e, [&](fz_context* ctx, pdf_obj* obj) {
    // In a free text annotation C is the background, so the fill goes there and not into IC.
    if (kind == 0 && e->kind == AnnotKind::FreeText) PutColor(ctx, obj, PDF_NAME(C), color);
    else if (kind == 0) PutColor(ctx, obj, PDF_NAME(IC), color);
    else if (kind == 1) PutColor(ctx, obj, PDF_NAME(C), color);
    if (!da.empty()) pdf_dict_put_string(ctx, obj, PDF_NAME(DA), da.c_str(), da.size());
  });
}

int pdfSetLineAnnotParms(PDF* pdf, int handle, int, double, const PdfLineAnnotParms* parms) {
  AnnotEntry* e = EntryOf(pdf, handle);
  // A structure smaller than the one known here is refused before its other fields are read; a
  // larger one is accepted.
  if (!e || e->kind != AnnotKind::Line || !parms || parms->StructSize < static_cast<int>(sizeof(PdfLineAnnotParms)) ||
      !std::isfinite(parms->LeaderLineLen))
    return PDF_E_INVALID_ARGUMENT;
  // The rectangle takes in the leader lines and the caption.
  const bool caption = parms->Caption != 0;
  // Grows the rectangle on all sides: a leader length of 20 (or -20) with a caption adds 20 + 14 =
  // 34.
  e->rect = Grown(e->rect, std::fabs(parms->LeaderLineLen) + (caption ? 14 : 0));
  return Update(pdf, e, [&](fz_context* ctx, pdf_obj* obj) {
    pdf_dict_puts(ctx, obj, "Cap", caption ? PDF_TRUE : PDF_FALSE);
    // Position 1 puts the caption above the line; other values put it into the line.
    pdf_dict_puts_drop(ctx, obj, "CP", pdf_new_name(ctx, parms->CaptionPos == 1 ? "Top" : "Inline"));
    pdf_dict_puts_drop(ctx, obj, "LL", pdf_new_real(ctx, parms->LeaderLineLen));
    if (parms->LeaderLineExtend > 0) pdf_dict_puts_drop(ctx, obj, "LLE", pdf_new_real(ctx, parms->LeaderLineExtend));
    pdf_dict_puts_drop(ctx, obj, "IT", pdf_new_name(ctx, "LineDimension"));
    // The entry's rectangle has changed, so the dictionary's must follow: pdfEndTemplate places
    // the appearance by the entry's.
    pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), e->rect);
  });
}

int pdfSetAnnotBBox(PDF* pdf, int handle, const PdfRect* rect) {
  AnnotEntry* e = EntryOf(pdf, handle);
  if (!e || !rect || !std::isfinite(rect->Left) || !std::isfinite(rect->Bottom) || !std::isfinite(rect->Right) ||
      !std::isfinite(rect->Top))
    return PDF_E_INVALID_ARGUMENT;
  // Corners may come in either order: Left 100 and Right 20 give 20 to 100. An appearance made
  // earlier is not rebuilt, so its box keeps the old size.
  e->rect = fz_make_rect(std::fmin(rect->Left, rect->Right), std::fmin(rect->Bottom, rect->Top),
                         std::fmax(rect->Left, rect->Right), std::fmax(rect->Bottom, rect->Top));
  return Update(pdf, e, [&](fz_context* ctx, pdf_obj* obj) { pdf_dict_put_rect(ctx, obj, PDF_NAME(Rect), e->rect); });
}

int pdfCreateAnnotAP(PDF* pdf, int handle) {
  Writer* writer = WriterOf(pdf);
  AnnotEntry* e = EntryOf(pdf, handle);
  if (!writer || !e || e->kind == AnnotKind::Link) return PDF_E_INVALID_ARGUMENT;
  // Only one appearance can be drawn at a time, and only for an annotation on the page that is
  // open now.
  if (writer->appearance || e->page != pdf->pageNumber) return PDF_E_FAILED;
  try {
    // While this canvas exists, Create refuses new annotations; pdfEndTemplate takes it away
    // again.
    writer->appearance = std::make_unique<Canvas>();
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  writer->appearanceAnnot = handle;
  return 1;
}

int pdfEndTemplate(PDF* pdf) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !writer->appearance) return PDF_E_INVALID_ARGUMENT;
  // The canvas is taken from the writer first, so the drawing state ends on each path below,
  // errors included, and annotations can be made again.
  std::unique_ptr<Canvas> canvas = std::move(writer->appearance);
  AnnotEntry* e = EntryOf(pdf, writer->appearanceAnnot);
  writer->appearanceAnnot = -1;
  if (!e) return PDF_E_INVALID_ARGUMENT;
  try {
    // Closes the layers the caller left open, since marked content must be balanced within a form:
    // a depth of 2 adds two "EMC" lines.
    for (; canvas->layerDepth > 0; --canvas->layerDepth) canvas->ops += "EMC\n";
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  // The form's box starts at the origin; its matrix moves it onto the annotation's rectangle.
  const fz_rect bbox = fz_make_rect(0, 0, e->rect.x1 - e->rect.x0, e->rect.y1 - e->rect.y0);
  // For a rectangle from (100, 200) to (150, 230) the box is 0 0 50 30 and the shift is (100,
  // 200), so the caller draws from (0, 0). The rectangle is read now, so changes made to it since
  // pdfCreateAnnotAP count.
  return SetAppearance(pdf, *e, canvas->ops, *canvas, bbox, fz_translate(e->rect.x0, e->rect.y0));
}
