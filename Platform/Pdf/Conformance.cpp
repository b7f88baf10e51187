// PDF/A: the conformance pass over the output document, its output intent and its error log.
//
// The pass removes what the level forbids where that leaves the pages as they look (actions that
// run code or programs, additional actions, embedded files, JPEG 2000 compression and unused
// transparency groups in PDF/A-1, ...) and embeds a standard face for every font that is not
// embedded. What it cannot remove without changing the pages (transparency and hidden layers in
// PDF/A-1, composite fonts without their program) is named in the error log, and the document is
// then not identified as PDF/A.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

enum ConformType { kPdfA1 = 0, kNormalise = 1, kPdfA2 = 2, kPdfA3 = 3 };

// An ICC profile read from a file: its bytes and the components of its colour space.
struct IccProfile {
  std::string data;
  int components;
};

// The components of an ICC profile's colour space (1, 3 or 4), 0 when the data is no grey, RGB or
// CMYK profile.
int IccComponents(const unsigned char* data, size_t size) {
  if (size < 128 || memcmp(data + 36, "acsp", 4) != 0) return 0;
  if (!memcmp(data + 16, "RGB ", 4)) return 3;
  if (!memcmp(data + 16, "CMYK", 4)) return 4;
  return memcmp(data + 16, "GRAY", 4) ? 0 : 1;
}

// The profile in file `path`; nothing when it cannot be read or is no grey, RGB or CMYK profile.
std::optional<IccProfile> ReadIccProfile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto data = kw::ReadFile(path, 16u << 20);
  if (!data) return std::nullopt;
  const int components = IccComponents(reinterpret_cast<const unsigned char*>(data->data()), data->size());
  if (!components) return std::nullopt;
  return IccProfile{std::move(*data), components};
}

constexpr int kMaxDepth = 32;  // nesting of forms, fields, outlines and action chains walked
constexpr int kMaxCid = 65535;  // the greatest CID the levels allow

// A standard face embedded once for every font it stands in for.
struct EmbeddedFace {
  int descriptor;  // object number of its font descriptor
  std::string name;
};

enum DeviceSpace { kRgb = 1, kCmyk = 2 };

// An embedded font, with where it was met first and whether the pass gave it its program.
struct KeptFont {
  pdf_obj* font;
  std::string where;
  bool substituted;
};

// A glyph a code draws, with the width the font's dictionary gives the code and its program's.
struct GlyphWidth {
  int code, gid;
  double given, program;
};

struct Pass {
  Pass(PDF* owner, int level) : pdf(owner), ctx(owner->ctx), doc(owner->out.get()), type(level) {}
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass() {
    for (KeptFont& kept : embeddedFonts) pdf_drop_obj(ctx, kept.font);
    for (KeptFont& kept : type3Fonts) pdf_drop_obj(ctx, kept.font);
  }

  PDF* pdf;
  fz_context* ctx;
  pdf_document* doc;
  int type;
  ErrorCounter errors{ctx};      // errors MuPDF reports, those it recovers from included
  std::unordered_set<int> seen;  // objects already looked at
  std::map<std::string, EmbeddedFace> faces;
  int refused = 0;                         // what stays and breaks the level
  std::unordered_set<std::string> logged;  // messages in the error log, each given once
  int intentSpaces = kRgb;                 // the device spaces the output intent covers
  ObjPtr defaultSpaces[2]{ObjPtr(ctx), ObjPtr(ctx)};  // the ICC based DefaultRGB and DefaultCMYK made
  int pageSpaces = 0;  // the device spaces calibrated for what the page being walked shows
  std::vector<GlyphWidth> advances;        // glyphs of the font looked at whose widths disagree
  std::unordered_set<int> agreeingGlyphs;  // and those some code gives the program's width
  std::string glyphList;                         // the CIDSet or CharSet being made
  std::string programText;                       // a font program being rewritten
  std::map<int, double> glyphWidthsSet;          // the width each Type 3 glyph procedure is drawn with
  std::map<int, const pdf_obj*> programsChanged;  // font programs changed, with the font they now fit alone
  std::vector<KeptFont> embeddedFonts;            // kept for MatchPrograms
  std::vector<KeptFont> type3Fonts;               // and the Type 3 fonts
  std::set<std::pair<const fz_font*, int>> glyphsDrawn;         // the glyphs the pages draw, by program
  std::set<std::pair<const fz_font*, int>> codesDrawn;          // the codes they show visibly, by program
  bool codesNoted = false;                                      // once NoteCodesDrawn has run

  const char* Level() const { return type == kPdfA1 ? "PDF/A-1b" : type == kPdfA2 ? "PDF/A-2b" : "PDF/A-3b"; }

  // Adds a message to the error log, unless it is there already; the text is built inside, so
  // that no C++ object of the caller lives across a MuPDF call.
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CxxInMu(ctx, [&] {
      if (logged.insert(text).second) pdf->errorLog.emplace_back(text);
    });
  }
  // Logs something that stays although the level forbids it: the document is then not made
  // PDF/A. Normalising claims no level, so there it is only logged.
  [[gnu::format(printf, 2, 3)]] void Refuse(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (type != kNormalise) ++refused;
    Log("%s%s%s", text, type == kNormalise ? "" : " and cannot be removed: not allowed in ",
        type == kNormalise ? "" : Level());
  }
  // Whether `obj` is an indirect object seen before (and marks it seen).
  bool Seen(pdf_obj* obj) {
    const int num = pdf_to_num(ctx, obj);
    if (!num) return false;
    bool seenBefore = false;
    CxxInMu(ctx, [&] { seenBefore = !seen.insert(num).second; });
    return seenBefore;
  }
};

const char* NameOr(fz_context* ctx, pdf_obj* obj, const char* otherwise) {
  const char* name = pdf_to_name(ctx, obj);
  return *name ? name : otherwise;
}

// ---- actions ----

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* candidate : names)
    if (!strcmp(name, candidate)) return true;
  return false;
}

// Whether the level forbids the action: normalising removes JavaScript only; PDF/A keeps only the
// actions that go to a place, a thread or a link, submit a form, or turn pages, and removes every
// other (scripts, programs, media, form resets, hiding, layer changes, the deprecated set-state and
// no-op actions, and types it does not know); PDF/A-2 and 3 also keep going to an embedded file.
bool IsForbiddenAction(Pass& pass, pdf_obj* action) {
  fz_context* ctx = pass.ctx;
  const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)));
  if (pass.type == kNormalise) return !strcmp(type, "JavaScript");
  if (!strcmp(type, "Named"))
    return !IsOneOf(pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(N))),
                    {"NextPage", "PrevPage", "FirstPage", "LastPage"});
  if (IsOneOf(type, {"GoTo", "GoToR", "Thread", "URI", "SubmitForm"})) return false;
  return pass.type == kPdfA1 || strcmp(type, "GoToE") != 0;
}

// ---- destinations ----

// Whether explicit destination `dest` leads to a page of the document as readers follow it (a
// name or string, looked up elsewhere, counts as leading). A page given by its number (from 0, as
// MuPDF takes it) is given by reference instead, and a page without a view type, or with one that
// is no name, gets /XYZ with nothing changed (readers go to the page as shown). False for an array
// naming no page (empty, null, a number past the last page): readers go nowhere. Throws MuPDF
// errors.
bool MendDestination(Pass& pass, pdf_obj* dest) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_array(ctx, dest)) return true;
  pdf_obj* page = pdf_array_get(ctx, dest, 0);
  if (pdf_is_int(ctx, page)) {
    const int number = pdf_to_int(ctx, page);
    if (number < 0 || number >= pdf_count_pages(ctx, pass.doc)) return false;
    pdf_array_put(ctx, dest, 0, pdf_lookup_page_obj(ctx, pass.doc, number));
    page = pdf_array_get(ctx, dest, 0);
  }
  if (!pdf_is_indirect(ctx, page) || !pdf_name_eq(ctx, pdf_dict_get(ctx, page, PDF_NAME(Type)), PDF_NAME(Page)))
    return false;
  if (pdf_array_len(ctx, dest) < 2 || !pdf_is_name(ctx, pdf_array_get(ctx, dest, 1))) {
    while (pdf_array_len(ctx, dest) > 1) pdf_array_delete(ctx, dest, pdf_array_len(ctx, dest) - 1);
    pdf_array_push(ctx, dest, PDF_NAME(XYZ));
    for (int i = 0; i < 3; ++i) pdf_array_push(ctx, dest, PDF_NULL);
  }
  return true;
}

// Whether `action` goes to a place in the document that readers cannot find (MendDestination).
// Throws MuPDF errors.
bool LeadsNowhere(Pass& pass, pdf_obj* action) {
  fz_context* ctx = pass.ctx;
  return pass.type != kNormalise && pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)) &&
         !MendDestination(pass, pdf_dict_get(ctx, action, PDF_NAME(D)));
}

// Why `action` is removed, for the log: "" when the level forbids it, ", which leads to no page,"
// when it goes nowhere; null when it stays. Throws MuPDF errors.
const char* WhyRemoved(Pass& pass, pdf_obj* action) {
  if (IsForbiddenAction(pass, action)) return "";
  return LeadsNowhere(pass, action) ? ", which leads to no page," : nullptr;
}

// The destination (/Dest) of a link or bookmark `holder` mended, or removed when it leads nowhere,
// as clicking it does nothing. Throws MuPDF errors.
void MendDestinationOf(Pass& pass, pdf_obj* holder, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type == kNormalise || MendDestination(pass, pdf_dict_get(ctx, holder, PDF_NAME(Dest)))) return;
  pdf_dict_del(ctx, holder, PDF_NAME(Dest));
  pass.Log("The destination of %s, which leads to no page, removed", where);
}

void FilterAction(Pass& pass, pdf_obj* holder, const char* key, const char* where, int depth);

// Removes the forbidden actions that follow `action` (its /Next, an action or an array of them).
void FilterNextActions(Pass& pass, pdf_obj* action, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  pdf_obj* next = pdf_dict_get(ctx, action, PDF_NAME(Next));
  if (depth > kMaxDepth || pass.Seen(next)) return;
  if (pdf_is_dict(ctx, next)) {
    FilterAction(pass, action, "Next", where, depth + 1);
    return;
  }
  for (int i = pdf_array_len(ctx, next) - 1; i >= 0; --i) {
    pdf_obj* item = pdf_array_get(ctx, next, i);
    if (const char* why = WhyRemoved(pass, item)) {
      pass.Log("%s action of %s%s removed", NameOr(ctx, pdf_dict_get(ctx, item, PDF_NAME(S)), "An"), where, why);
      pdf_array_delete(ctx, next, i);
    } else if (!pass.Seen(item)) {
      FilterNextActions(pass, item, where, depth + 1);
    }
  }
}

// Removes the action `holder[key]` when the level forbids it or it goes to no page, else the
// forbidden ones it chains.
void FilterAction(Pass& pass, pdf_obj* holder, const char* key, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  pdf_obj* action = pdf_dict_gets(ctx, holder, key);
  if (!pdf_is_dict(ctx, action)) return;
  if (const char* why = WhyRemoved(pass, action)) {
    pass.Log("%s action of %s%s removed", NameOr(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), "An"), where, why);
    pdf_dict_dels(ctx, holder, key);
    return;
  }
  FilterNextActions(pass, action, where, depth);
}

// The additional actions (run on events) and the forbidden action of a page, annotation or field.
void RemoveActions(Pass& pass, pdf_obj* holder, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pdf_dict_get(ctx, holder, PDF_NAME(AA))) {
    pdf_dict_del(ctx, holder, PDF_NAME(AA));
    pass.Log("Additional actions of %s removed", where);
  }
  FilterAction(pass, holder, "A", where, 0);
  MendDestinationOf(pass, holder, where);
}

void FilterOutlineActions(Pass& pass, pdf_obj* item, int depth) {
  fz_context* ctx = pass.ctx;
  for (; pdf_is_dict(ctx, item) && depth <= kMaxDepth && !pass.Seen(item);
       item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
    char where[160];
    std::snprintf(where, sizeof where, "the bookmark \"%.120s\"", pdf_dict_get_text_string(ctx, item, PDF_NAME(Title)));
    FilterAction(pass, item, "A", where, 0);
    MendDestinationOf(pass, item, where);
    FilterOutlineActions(pass, pdf_dict_get(ctx, item, PDF_NAME(First)), depth + 1);
  }
}

void RemoveFieldActions(Pass& pass, pdf_obj* fields, int depth) {
  fz_context* ctx = pass.ctx;
  if (depth > kMaxDepth) return;
  for (int i = 0, n = pdf_array_len(ctx, fields); i < n; ++i) {
    pdf_obj* field = pdf_array_get(ctx, fields, i);
    if (!pdf_is_dict(ctx, field) || pass.Seen(field)) continue;
    char where[160];
    std::snprintf(where, sizeof where, "the form field \"%.120s\"", pdf_dict_get_text_string(ctx, field, PDF_NAME(T)));
    RemoveActions(pass, field, where);
    RemoveFieldActions(pass, pdf_dict_get(ctx, field, PDF_NAME(Kids)), depth + 1);
  }
}

// The document's scripts, open and event actions, bookmark and field actions, and its XFA form.
void RemoveDocumentActions(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
  if (pdf_dict_get(ctx, names, PDF_NAME(JavaScript))) {
    pdf_dict_del(ctx, names, PDF_NAME(JavaScript));
    pass.Log("Document JavaScript removed");
  }
  FilterAction(pass, root, "OpenAction", "the document's opening", 0);
  RemoveActions(pass, root, "the document");
  FilterOutlineActions(pass, pdf_dict_get(ctx, pdf_dict_get(ctx, root, PDF_NAME(Outlines)), PDF_NAME(First)), 0);
  pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
  RemoveFieldActions(pass, pdf_dict_get(ctx, form, PDF_NAME(Fields)), 0);
  pass.seen.clear();  // the walk over the pages starts afresh
  if (pdf_dict_get(ctx, form, PDF_NAME(XFA))) {
    pdf_dict_del(ctx, form, PDF_NAME(XFA));
    pass.Log("XFA form removed");
  }
  if (pdf_is_dict(ctx, form)) pdf_dict_dels(ctx, form, "NeedAppearances");
}

// ---- outlines ----

// Links `key` of outline item `item` to `target` (an indirect object; null: no link), noting in
// `changed` whether that changes it.
void LinkOutlineItem(fz_context* ctx, pdf_obj* item, pdf_obj* key, pdf_obj* target, bool& changed) {
  pdf_obj* old = pdf_dict_get(ctx, item, key);
  if (target ? pdf_is_indirect(ctx, old) && pdf_to_num(ctx, old) == pdf_to_num(ctx, target) : !old) return;
  changed = true;
  if (target) pdf_dict_put(ctx, item, key, target);
  else pdf_dict_del(ctx, item, key);
}

// Gives outline item `item` the Count `count`, none when `hasChildren` is false.
void CountOutlineItem(fz_context* ctx, pdf_obj* item, bool hasChildren, int count, bool& changed) {
  pdf_obj* old = pdf_dict_get(ctx, item, PDF_NAME(Count));
  if (hasChildren ? pdf_is_int(ctx, old) && pdf_to_int(ctx, old) == count : !old) return;
  changed = true;
  if (hasChildren) pdf_dict_put_int(ctx, item, PDF_NAME(Count), count);
  else pdf_dict_del(ctx, item, PDF_NAME(Count));
}

// Makes the children of outline item (or outline dictionary) `item`, an indirect object, a level
// as PDF asks: the items a reader shows, those reached from its First by Next up to one that is no
// indirect dictionary or was met before, each linked to its parent and its neighbours, with its
// own children so, and its Count (the items shown below it, negative when it is closed); First
// and Last name the first and last of them. The number of items shown below `item` when it is
// open. Throws MuPDF errors.
int MendOutlineLevel(Pass& pass, pdf_obj* item, int depth, bool& changed) {
  fz_context* ctx = pass.ctx;
  int shown = 0;
  pdf_obj* first = nullptr;
  pdf_obj* previous = nullptr;
  for (pdf_obj* child = pdf_dict_get(ctx, item, PDF_NAME(First));
       depth <= kMaxDepth && pdf_is_indirect(ctx, child) && pdf_is_dict(ctx, child) && !pass.Seen(child);
       child = pdf_dict_get(ctx, child, PDF_NAME(Next))) {
    if (!first) first = child;
    LinkOutlineItem(ctx, child, PDF_NAME(Parent), item, changed);
    LinkOutlineItem(ctx, child, PDF_NAME(Prev), previous, changed);
    if (previous) LinkOutlineItem(ctx, previous, PDF_NAME(Next), child, changed);
    const bool open = pdf_dict_get_int(ctx, child, PDF_NAME(Count)) > 0;
    const int below = MendOutlineLevel(pass, child, depth + 1, changed);
    CountOutlineItem(ctx, child, below > 0, open ? below : -below, changed);
    shown += 1 + (open ? below : 0);
    previous = child;
  }
  if (previous) LinkOutlineItem(ctx, previous, PDF_NAME(Next), nullptr, changed);
  LinkOutlineItem(ctx, item, PDF_NAME(First), first, changed);
  LinkOutlineItem(ctx, item, PDF_NAME(Last), previous, changed);
  return shown;
}

// The document's outline written as a reader shows it (MendOutlineLevel), its Count the items
// shown at first. Throws MuPDF errors.
void MendOutlines(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* outlines = pdf_dict_get(ctx, root, PDF_NAME(Outlines));
  if (!pdf_is_indirect(ctx, outlines) || !pdf_is_dict(ctx, outlines)) return;
  bool changed = false;
  pass.Seen(outlines);
  const int shown = MendOutlineLevel(pass, outlines, 0, changed);
  CountOutlineItem(ctx, outlines, shown > 0, shown, changed);
  pass.seen.clear();
  if (changed) pass.Log("Bookmarks linked and counted as readers show them");
}

// ---- embedded files and optional content ----

// PDF/A-1 and PDF/A-2 carry no embedded files (PDF/A-2 only other PDF/A files, which the pass
// cannot check).
void RemoveEmbeddedFiles(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  if (pass.type != kPdfA1 && pass.type != kPdfA2) return;
  pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
  if (pdf_dict_get(ctx, names, PDF_NAME(EmbeddedFiles))) {
    pdf_obj* files = pdf_load_name_tree(ctx, pass.doc, PDF_NAME(EmbeddedFiles));
    fz_try(ctx) {
      for (int i = 0, n = pdf_dict_len(ctx, files); i < n; ++i)
        pass.Log("Embedded file \"%.200s\" removed", pdf_to_name(ctx, pdf_dict_get_key(ctx, files, i)));
    }
    fz_always(ctx) { pdf_drop_obj(ctx, files); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    pdf_dict_del(ctx, names, PDF_NAME(EmbeddedFiles));
  }
  if (pdf_dict_gets(ctx, root, "AF")) {
    pdf_dict_dels(ctx, root, "AF");
    pass.Log("Associated files of the document removed");
  }
}

// Whether optional content group `group` is hidden by the default configuration `config`.
bool IsHiddenLayer(fz_context* ctx, pdf_obj* config, pdf_obj* group) {
  if (pdf_array_contains(ctx, pdf_dict_get(ctx, config, PDF_NAME(OFF)), group)) return true;
  return pdf_name_eq(ctx, pdf_dict_get(ctx, config, PDF_NAME(BaseState)), PDF_NAME(OFF)) &&
         !pdf_array_contains(ctx, pdf_dict_get(ctx, config, PDF_NAME(ON)), group);
}

// PDF/A-1 has no optional content: it goes when every layer is shown, and a hidden layer stays
// (removing it would show its content). PDF/A-2 names every configuration and has no automatic
// states.
void FixOptionalContent(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* properties = pdf_dict_get(ctx, root, PDF_NAME(OCProperties));
  if (!pdf_is_dict(ctx, properties) || pass.type == kNormalise) return;
  pdf_obj* standard = pdf_dict_get(ctx, properties, PDF_NAME(D));
  if (pass.type == kPdfA1) {
    pdf_obj* groups = pdf_dict_get(ctx, properties, PDF_NAME(OCGs));
    bool hidden = false;
    for (int i = 0, n = pdf_array_len(ctx, groups); i < n; ++i) {
      pdf_obj* group = pdf_array_get(ctx, groups, i);
      if (!IsHiddenLayer(ctx, standard, group)) continue;
      hidden = true;
      pass.Refuse("Hidden layer \"%.200s\" stays", pdf_dict_get_text_string(ctx, group, PDF_NAME(Name)));
    }
    if (!hidden) {
      pdf_dict_del(ctx, root, PDF_NAME(OCProperties));
      pass.Log("Layers removed; their content is shown as it was");
    }
    return;
  }
  pdf_obj* configs = pdf_dict_get(ctx, properties, PDF_NAME(Configs));
  for (int i = -1, n = pdf_array_len(ctx, configs); i < n; ++i) {
    pdf_obj* config = i < 0 ? standard : pdf_array_get(ctx, configs, i);
    if (!pdf_is_dict(ctx, config)) continue;
    if (!pdf_is_string(ctx, pdf_dict_get(ctx, config, PDF_NAME(Name)))) {
      char name[32];
      if (i < 0) std::snprintf(name, sizeof name, "Default");
      else std::snprintf(name, sizeof name, "Configuration %d", i + 1);
      pdf_dict_put_text_string(ctx, config, PDF_NAME(Name), name);
    }
    if (pdf_dict_get(ctx, config, PDF_NAME(AS))) {
      pdf_dict_del(ctx, config, PDF_NAME(AS));
      pass.Log("Automatic layer states removed");
    }
  }
}

// ---- fonts ----

// Whether the font's program is there: a program entry that leads to no stream (a lost or free
// object, say) holds none.
bool IsEmbedded(fz_context* ctx, pdf_obj* descriptor) {
  return pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile))) ||
         pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2))) ||
         pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3)));
}

bool StartsWith(const char* text, const char* prefix) { return !strncmp(text, prefix, strlen(prefix)); }

// The standard face that stands in for a font that is not embedded: its own face for the standard
// fonts (and Arial, Times New Roman and Courier New, which share their metrics), Arial's for any
// other, in the font's weight (below 600 regular) and slant.
const char* SubstituteFace(fz_context* ctx, const char* base, pdf_obj* descriptor) {
  const char* name = base;
  if (strlen(name) > 7 && name[6] == '+') name += 7;  // a subset's tag
  if (StartsWith(name, "Symbol")) return "Symbol";
  if (StartsWith(name, "ZapfDingbats") || StartsWith(name, "Dingbats")) return "ZapfDingbats";
  const int flags = pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags));
  const int weight = pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "FontWeight"));
  const bool bold = strstr(name, "Bold") || strstr(name, "Black") || strstr(name, "Heavy") || weight >= 600 ||
                    (flags & PDF_FD_FORCE_BOLD);
  const bool italic = strstr(name, "Italic") || strstr(name, "Oblique") || (flags & PDF_FD_ITALIC) ||
                      pdf_dict_get_real(ctx, descriptor, PDF_NAME(ItalicAngle)) != 0;
  static const char* const kFaces[3][4] = {
      {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
      {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
      {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}};
  const int family = StartsWith(name, "Times") ? 1 : StartsWith(name, "Courier") ? 2 : 0;
  return kFaces[family][(bold ? 1 : 0) + (italic ? 2 : 0)];
}

// The font name of a bare CFF program: the first entry of its name index; empty when the program
// is too short to hold one.
void CffFontName(const unsigned char* data, size_t size, char (&name)[128]) {
  name[0] = '\0';
  if (size < 4) return;
  const size_t index = data[2];  // the header's size
  if (index + 3 > size) return;
  const unsigned count = data[index] << 8 | data[index + 1];
  const unsigned offSize = data[index + 2];
  if (!count || offSize < 1 || offSize > 4 || index + 3 + 2 * offSize > size) return;
  auto offset = [&](size_t at) {
    size_t value = 0;
    for (unsigned i = 0; i < offSize; ++i) value = value << 8 | data[at + i];
    return value;
  };
  const size_t dataStart = index + 3 + (count + 1) * offSize - 1;  // offsets count from 1
  const size_t first = offset(index + 3), second = offset(index + 3 + offSize);
  if (first < 1 || second <= first || dataStart + second > size || second - first >= sizeof name) return;
  std::memcpy(name, data + dataStart + first, second - first);
  name[second - first] = '\0';
}

// ---- font dictionaries and encodings ----

// Gives font `font`, a composite font's descendant and their descriptors the Type entries PDF/A
// asks of them where they lack them (or name another type).
void GiveFontTypes(Pass& pass, pdf_obj* font) {
  fz_context* ctx = pass.ctx;
  bool given = false;
  auto give = [&](pdf_obj* dict, pdf_obj* type) {
    if (!pdf_is_dict(ctx, dict) || pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Type)), type)) return;
    pdf_dict_put(ctx, dict, PDF_NAME(Type), type);
    given = true;
  };
  pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
  give(font, PDF_NAME(Font));
  give(descendant, PDF_NAME(Font));
  give(pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor)), PDF_NAME(FontDescriptor));
  give(pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor)), PDF_NAME(FontDescriptor));
  if (given) pass.Log("Type entries of font dictionaries given");
}

// Sets the widths of simple font `font` to those its codes have in `loaded`, for every code.
// Throws MuPDF errors.
void PutWidths(Pass& pass, pdf_obj* font, pdf_font_desc* loaded) {
  fz_context* ctx = pass.ctx;
  pdf_obj* widths = pdf_new_array(ctx, pass.doc, 256);
  fz_try(ctx) {
    for (int code = 0; code < 256; ++code) pdf_array_push_int(ctx, widths, pdf_lookup_hmtx(ctx, loaded, code).w);
    pdf_dict_put(ctx, font, PDF_NAME(Widths), widths);
    pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 0);
    pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 255);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, widths); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// An embedded simple font without widths is drawn with its program's advances: they become its
// widths, which PDF/A asks of every simple font (the standard fonts too). Throws MuPDF errors.
void GiveProgramWidths(Pass& pass, pdf_obj* font, const char* base) {
  fz_context* ctx = pass.ctx;
  if (pdf_dict_get(ctx, font, PDF_NAME(Widths)) || pdf_dict_get(ctx, font, PDF_NAME(FirstChar)) ||
      pdf_dict_get(ctx, font, PDF_NAME(LastChar)))
    return;
  pdf_font_desc* loaded = pdf_load_font(ctx, pass.doc, nullptr, font);
  fz_try(ctx) { PutWidths(pass, font, loaded); }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Widths of the font %s given from its program", base);
}

// The glyph names encoding dictionary `encoding` gives codes: its base encoding's, then its
// differences (names point into the dictionary).
void EncodingNames(fz_context* ctx, pdf_obj* encoding, const char* (&names)[256]) {
  std::fill(std::begin(names), std::end(names), nullptr);
  if (pdf_obj* base = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)); pdf_is_name(ctx, base))
    pdf_load_encoding(names, pdf_to_name(ctx, base));
  pdf_obj* differences = pdf_dict_get(ctx, encoding, PDF_NAME(Differences));
  for (int i = 0, code = 0, n = pdf_array_len(ctx, differences); i < n; ++i) {
    pdf_obj* item = pdf_array_get(ctx, differences, i);
    if (pdf_is_int(ctx, item)) code = pdf_to_int(ctx, item);
    else if (pdf_is_name(ctx, item) && code >= 0 && code < 256) names[code++] = pdf_to_name(ctx, item);
  }
}

// A Differences array giving every code of `names` that has a name that name. Throws MuPDF errors.
pdf_obj* DifferencesOf(Pass& pass, const char* const (&names)[256]) {
  fz_context* ctx = pass.ctx;
  pdf_obj* differences = pdf_new_array(ctx, pass.doc, 64);
  fz_try(ctx) {
    for (int code = 0; code < 256; ++code) {
      if (!names[code] || !*names[code]) continue;
      if (code == 0 || !names[code - 1] || !*names[code - 1]) pdf_array_push_int(ctx, differences, code);
      pdf_array_push_name(ctx, differences, names[code]);
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, differences);
    fz_rethrow(ctx);
  }
  return differences;
}

// A Type 3 font's encoding dictionary with a base encoding names the base's glyphs in its
// differences instead: the codes name the same glyphs, and validators take no base encoding in a
// Type 3 font. Throws MuPDF errors.
void SpellOutType3Encoding(Pass& pass, pdf_obj* font) {
  fz_context* ctx = pass.ctx;
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  if (!pdf_is_dict(ctx, encoding) || !pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding))) return;
  const char* names[256];
  EncodingNames(ctx, encoding, names);
  pdf_dict_put_drop(ctx, encoding, PDF_NAME(Differences), DifferencesOf(pass, names));
  pdf_dict_del(ctx, encoding, PDF_NAME(BaseEncoding));
  pass.Log("Base encodings of Type 3 fonts written as differences");
}

// The CMapName and WMode character map data `stream` defines (`name` empty, `wmode` 0 when it
// defines none). Throws MuPDF errors.
void CMapDataNames(fz_context* ctx, pdf_obj* stream, char (&name)[128], int& wmode) {
  name[0] = '\0';
  wmode = 0;
  fz_stream* in = pdf_open_stream(ctx, stream);
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  fz_try(ctx) {
    enum { kNone, kName, kWMode } key = kNone;
    for (pdf_token token = pdf_lex(ctx, in, &buf); token != PDF_TOK_EOF; token = pdf_lex(ctx, in, &buf)) {
      if (key == kName && token == PDF_TOK_NAME && !*name) fz_strlcpy(name, buf.scratch, sizeof name);
      if (key == kWMode && token == PDF_TOK_INT) wmode = static_cast<int>(buf.i);
      key = token != PDF_TOK_NAME              ? kNone
            : !strcmp(buf.scratch, "CMapName") ? kName
            : !strcmp(buf.scratch, "WMode")    ? kWMode
                                               : kNone;
    }
  }
  fz_always(ctx) {
    pdf_lexbuf_fin(ctx, &buf);
    fz_drop_stream(ctx, in);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// PDF/A asks the dictionary of an embedded character map of composite font `font` (and of those it
// uses) to agree with its data, CMapName and WMode, and with the CIDFont `descendant` on the
// character collection. The name and the collection change no glyph drawn (the CIDs are the
// CIDFont's, its program embedded), so they are made to agree; a writing mode other than the data's
// stays, as readers differ on which they draw with. Throws MuPDF errors.
void MatchCMapDictionary(Pass& pass, pdf_obj* font, pdf_obj* descendant, const char* base, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* collection = pdf_dict_get(ctx, descendant, PDF_NAME(CIDSystemInfo));
  pdf_obj* cmap = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  for (int depth = 0; pdf_is_stream(ctx, cmap) && depth < kMaxDepth;
       cmap = pdf_dict_get(ctx, cmap, PDF_NAME(UseCMap)), ++depth) {
    bool changed = false;
    if (strcmp(pdf_to_name(ctx, pdf_dict_get(ctx, cmap, PDF_NAME(Type))), "CMap")) {
      pdf_dict_put_name(ctx, cmap, PDF_NAME(Type), "CMap");
      changed = true;
    }
    pdf_obj* own = pdf_dict_get(ctx, cmap, PDF_NAME(CIDSystemInfo));
    auto same = [&](pdf_obj* key) {
      return !strcmp(pdf_to_text_string(ctx, pdf_dict_get(ctx, own, key)),
                     pdf_to_text_string(ctx, pdf_dict_get(ctx, collection, key)));
    };
    if (pdf_is_dict(ctx, collection) &&
        (!pdf_is_dict(ctx, own) || !same(PDF_NAME(Registry)) || !same(PDF_NAME(Ordering)))) {
      pdf_dict_put_drop(ctx, cmap, PDF_NAME(CIDSystemInfo), pdf_deep_copy_obj(ctx, collection));
      changed = true;
    }
    char name[128];
    int wmode = 0;
    CMapDataNames(ctx, cmap, name, wmode);
    if (*name && strcmp(pdf_to_name(ctx, pdf_dict_gets(ctx, cmap, "CMapName")), name)) {
      pdf_dict_puts_drop(ctx, cmap, "CMapName", pdf_new_name(ctx, name));
      changed = true;
    }
    pdf_obj* mode = pdf_dict_get(ctx, cmap, PDF_NAME(WMode));
    if (!pdf_is_int(ctx, mode) && wmode) {
      pdf_dict_put_int(ctx, cmap, PDF_NAME(WMode), wmode);  // readers draw with the data's
      changed = true;
    }
    if (!*name)
      pass.Refuse("A character map of the font %s on %s that names itself nowhere in its data stays", base, where);
    else if (pdf_is_int(ctx, mode) && pdf_to_int(ctx, mode) != wmode)
      pass.Refuse("A character map of the font %s on %s with a writing mode other than its data's stays", base, where);
    if (changed) pass.Log("Character map of the font %s made to agree with its data and its CIDFont", base);
  }
}

// The font descriptor of standard face `face` with its program embedded (made once per face), or
// null when MuPDF has no program for it. Its font name goes to `name`. Throws MuPDF errors.
pdf_obj* FaceDescriptor(Pass& pass, const char* face, char (&name)[128]) {
  fz_context* ctx = pass.ctx;
  name[0] = '\0';
  const EmbeddedFace* made = nullptr;
  CxxInMu(ctx, [&] {
    auto it = pass.faces.find(face);
    if (it != pass.faces.end()) made = &it->second;
  });
  if (made) {
    fz_strlcpy(name, made->name.c_str(), sizeof name);
    return pdf_new_indirect(ctx, pass.doc, made->descriptor, 0);
  }
  int size = 0;
  const unsigned char* program = fz_lookup_base14_font(ctx, face, &size);
  if (!program || size <= 0) return nullptr;
  // The symbol faces keep their standard names: readers know their glyph names' text by them.
  const bool symbolic = !strcmp(face, "Symbol") || !strcmp(face, "ZapfDingbats");
  if (!symbolic) CffFontName(program, size, name);
  if (!*name) fz_strlcpy(name, face, sizeof name);
  fz_font* font = fz_new_font_from_memory(ctx, face, program, size, 0, 0);
  fz_buffer* data = nullptr;
  pdf_obj* fileDict = nullptr;
  pdf_obj* descriptor = nullptr;
  fz_var(data);
  fz_var(fileDict);
  fz_var(descriptor);
  fz_try(ctx) {
    data = fz_new_buffer_from_shared_data(ctx, program, size);
    fileDict = pdf_new_dict(ctx, pass.doc, 1);
    pdf_dict_put(ctx, fileDict, PDF_NAME(Subtype), PDF_NAME(Type1C));
    const bool italic = strstr(face, "Italic") || strstr(face, "Oblique");
    int flags = symbolic ? PDF_FD_SYMBOLIC : PDF_FD_NONSYMBOLIC;
    if (StartsWith(face, "Times")) flags |= PDF_FD_SERIF;
    if (StartsWith(face, "Courier")) flags |= PDF_FD_FIXED_PITCH;
    if (italic) flags |= PDF_FD_ITALIC;
    const fz_rect box = fz_font_bbox(ctx, font);
    descriptor = pdf_add_new_dict(ctx, pass.doc, 10);
    pdf_dict_put(ctx, descriptor, PDF_NAME(Type), PDF_NAME(FontDescriptor));
    pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), name);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), flags);
    pdf_dict_put_rect(ctx, descriptor, PDF_NAME(FontBBox), fz_transform_rect(box, fz_scale(1000, 1000)));
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), italic ? -12 : 0);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), static_cast<int>(box.y1 * 1000));
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), static_cast<int>(box.y0 * 1000));
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(CapHeight), static_cast<int>(box.y1 * 1000));
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), strstr(face, "Bold") ? 140 : 80);
    pdf_dict_put_drop(ctx, descriptor, PDF_NAME(FontFile3), pdf_add_stream(ctx, pass.doc, data, fileDict, 0));
    const int num = pdf_to_num(ctx, descriptor);
    CxxInMu(ctx, [&] { pass.faces.emplace(face, EmbeddedFace{num, name}); });
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, fileDict);
    fz_drop_buffer(ctx, data);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, descriptor);
    fz_rethrow(ctx);
  }
  return descriptor;
}

// Gives the simple font `font` the program of standard face `face` (its descriptor and font name):
// the widths of its codes as a reader takes them from the program (the font's encoding and
// differences, else the face's own, applied). Throws MuPDF errors.
void UseFace(Pass& pass, pdf_obj* font, const char* face, pdf_obj* descriptor, const char* name) {
  fz_context* ctx = pass.ctx;
  pdf_obj* probe = pdf_new_dict(ctx, pass.doc, 5);
  pdf_font_desc* loaded = nullptr;
  fz_var(loaded);
  fz_try(ctx) {
    pdf_dict_put(ctx, probe, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, probe, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, probe, PDF_NAME(BaseFont), face);
    pdf_dict_put(ctx, probe, PDF_NAME(FontDescriptor), descriptor);
    if (pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding)))
      pdf_dict_put(ctx, probe, PDF_NAME(Encoding), encoding);
    loaded = pdf_load_font(ctx, pass.doc, nullptr, probe);
    PutWidths(pass, font, loaded);
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), name);
    pdf_dict_put(ctx, font, PDF_NAME(FontDescriptor), descriptor);
  }
  fz_always(ctx) {
    pdf_drop_font(ctx, loaded);
    pdf_drop_obj(ctx, probe);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Gives the descriptor of embedded font `font` (a simple font, or the Type 0 font whose
// descendant it describes) the entries PDF asks of every descriptor that it lacks (MuPDF's own
// fonts have no CapHeight), measured on the program. Throws MuPDF errors.
void CompleteDescriptor(Pass& pass, pdf_obj* font, pdf_obj* descriptor, const char* base) {
  fz_context* ctx = pass.ctx;
  static pdf_obj* const kKeys[] = {PDF_NAME(FontName), PDF_NAME(Flags), PDF_NAME(FontBBox), PDF_NAME(ItalicAngle),
                                   PDF_NAME(Ascent), PDF_NAME(Descent), PDF_NAME(CapHeight), PDF_NAME(StemV)};
  bool complete = true;
  for (pdf_obj* key : kKeys) complete = complete && pdf_dict_get(ctx, descriptor, key);
  if (complete) return;
  pdf_font_desc* loaded = pdf_load_font(ctx, pass.doc, nullptr, font);
  fz_try(ctx) {
    fz_font* program = loaded->font;
    const fz_rect box = fz_font_bbox(ctx, program);
    const int ascent = static_cast<int>(fz_font_ascender(ctx, program) * 1000);
    const int gid = fz_encode_character(ctx, program, 'H');
    const int capHeight = gid > 0 ? static_cast<int>(fz_bound_glyph(ctx, program, gid, fz_identity).y1 * 1000) : ascent;
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(FontName)))
      pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), base);
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(Flags)))
      pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), PDF_FD_NONSYMBOLIC);
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(FontBBox)))
      pdf_dict_put_rect(ctx, descriptor, PDF_NAME(FontBBox), fz_transform_rect(box, fz_scale(1000, 1000)));
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(ItalicAngle))) pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(Ascent))) pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), ascent);
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(Descent)))
      pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), static_cast<int>(fz_font_descender(ctx, program) * 1000));
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(CapHeight)))
      pdf_dict_put_int(ctx, descriptor, PDF_NAME(CapHeight), capHeight);
    if (!pdf_dict_get(ctx, descriptor, PDF_NAME(StemV))) pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
  }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Description of the font %s completed", base);
}

// ---- font programs ----

// Whether `name` is a subset's font name: six capitals and a plus sign before the name.
bool IsSubsetName(const char* name) {
  if (strlen(name) < 7 || name[6] != '+') return false;
  return std::all_of(name, name + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The FreeType face of the program a loaded font draws with; null when MuPDF stands a face of its
// own in for a program it could not read.
FT_Face ProgramFace(const pdf_font_desc* loaded) {
  return loaded->font && !loaded->font->flags.ft_substitute ? static_cast<FT_Face>(loaded->font->ft_face) : nullptr;
}

// The advance of glyph `gid` as the program gives it, in thousandths of the em, as validators
// compute it: PDFBox, the PDF/A-1 validator, takes the Type 1 or CFF program of a simple font
// through its font matrix in floats (`simple`), where 0.001 as a float makes 457 units 457.00003,
// which its tolerance of one unit tells from 456. Negative when the glyph cannot be read.
double ProgramAdvance(FT_Face face, int gid, bool simple) {
  FT_Fixed advance = 0;
  const FT_Error error =
      FT_Get_Advance(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM, &advance);
  if (error) return -1;
  const double units = face->units_per_EM ? face->units_per_EM : 1000;
  const char* format = FT_Get_Font_Format(face);
  if (simple && format && (!strcmp(format, "Type 1") || !strcmp(format, "CFF")))
    return static_cast<float>(static_cast<double>(advance) * static_cast<double>(static_cast<float>(1 / units)) * 1000);
  return advance * 1000.0 / units;
}

// Whether glyph `gid` is in the program (a CID-keyed CFF program has gaps among its CIDs).
bool HasGlyph(FT_Face face, int gid) {
  const bool has = !FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
  return has;
}

// Widths of a dictionary and of its program count as agreeing within a unit (a thousandth of the
// em), as validators take them.
constexpr double kWidthTolerance = 1;
// A Type 3 glyph's declared width and the font's agree when nearly equal (PDFBox: within 0.001).
constexpr double kType3WidthTolerance = 0.001;

// Collects into pass.advances the glyphs that the pages draw of loaded font `loaded` (from
// dictionary `font`: a simple font, or a Type 0 font's descendant) whose width in the dictionary is
// not the program's, each with the code and both widths. Which code drew a glyph is not known, only
// the glyph: one that some code gives the program's width counts as drawn by that code (a no-break
// space given no width, say, shares its glyph with the space), and one that some code gives a
// width as not drawn by codes given none. Codes without a glyph are another
// matter (the program draws nothing for them) and are left out. Throws MuPDF errors.
void CollectWidthMismatches(Pass& pass, pdf_obj* font, pdf_font_desc* loaded, FT_Face face) {
  fz_context* ctx = pass.ctx;
  CxxInMu(ctx, [&] {
    pass.advances.clear();
    pass.agreeingGlyphs.clear();
  });
  pdf_obj* widths = pdf_dict_get(ctx, font, PDF_NAME(Widths));
  const int first = pdf_dict_get_int(ctx, font, PDF_NAME(FirstChar));
  const int codes = pdf_is_array(ctx, widths) ? 256 : 65536;  // of a simple font, of a composite one
  for (int code = 0; code < codes; ++code) {
    const int gid = pdf_font_cid_to_gid(ctx, loaded, code);
    if (gid <= 0 || gid >= face->num_glyphs) continue;
    bool drawn = false;
    CxxInMu(ctx, [&] { drawn = pass.glyphsDrawn.count({loaded->font, gid}); });
    if (!drawn) continue;
    // A simple font's width as written (MuPDF keeps whole numbers).
    pdf_obj* written = pdf_is_array(ctx, widths) ? pdf_array_get(ctx, widths, code - first) : nullptr;
    const double given = pdf_is_number(ctx, written) ? pdf_to_real(ctx, written) : pdf_lookup_hmtx(ctx, loaded, code).w;
    const double program = ProgramAdvance(face, gid, pdf_is_array(ctx, widths) && pass.type == kPdfA1);
    if (program < 0) continue;
    CxxInMu(ctx, [&] {
      if (std::abs(program - given) <= kWidthTolerance) pass.agreeingGlyphs.insert(gid);
      else pass.advances.push_back({code, gid, given, program});
    });
  }
  CxxInMu(ctx, [&] {
    std::erase_if(pass.advances, [&](const GlyphWidth& width) { return pass.agreeingGlyphs.count(width.gid) > 0; });
    std::unordered_set<int> widened;  // glyphs some code gives a width
    for (const GlyphWidth& width : pass.advances)
      if (width.given != 0) widened.insert(width.gid);
    std::erase_if(pass.advances, [&](const GlyphWidth& width) { return width.given == 0 && widened.count(width.gid); });
  });
}

// A table of a TrueType or OpenType program: where it lies and its record in the table directory.
struct SfntTable {
  size_t offset = 0, length = 0, record = 0;
};

unsigned U16(const unsigned char* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }
uint32_t U32(const unsigned char* at) { return static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2); }

// The tables of TrueType or OpenType program `data` by tag; none when it is no such program or its
// directory points past its end.
std::map<std::string, SfntTable> SfntTables(const unsigned char* data, size_t size) {
  std::map<std::string, SfntTable> tables;
  if (size < 12) return tables;
  const uint32_t version = U32(data);
  if (version != 0x00010000 && version != 0x74727565 && version != 0x4F54544F) return tables;  // 1.0, true, OTTO
  const unsigned count = U16(data + 4);
  if (12 + 16 * static_cast<size_t>(count) > size) return tables;
  for (unsigned i = 0; i < count; ++i) {
    const size_t record = 12 + 16 * i;
    const uint32_t offset = U32(data + record + 8), length = U32(data + record + 12);
    if (offset > size || length > size - offset) return {};
    tables[std::string(reinterpret_cast<const char*>(data + record), 4)] = {offset, length, record};
  }
  return tables;
}

// Writes the checksum of `table` of program `data` into its directory record.
void UpdateChecksum(unsigned char* data, const SfntTable& table) {
  uint32_t sum = 0;
  for (size_t at = 0; at < table.length; at += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word = word << 8 | (at + k < table.length ? data[table.offset + at + k] : 0);
    sum += word;
  }
  for (int k = 0; k < 4; ++k) data[table.record + 4 + k] = static_cast<unsigned char>(sum >> (24 - 8 * k));
}

// Makes the advances of `widths`' glyphs (widths in thousandths of the em) in the TrueType or
// OpenType program `data` agree with them, in place. False, with the program unchanged, when it has
// no readable head, hhea and hmtx tables, a glyph lies past its long metrics (it shares the last
// advance), one glyph is asked widths no advance agrees with or a width cannot be given in the
// program's units.
bool SetProgramAdvances(unsigned char* data, size_t size, const std::vector<GlyphWidth>& widths) {
  auto tables = SfntTables(data, size);
  const SfntTable head = tables["head"], hhea = tables["hhea"], hmtx = tables["hmtx"];
  if (head.length < 54 || hhea.length < 36 || !hmtx.offset) return false;
  const unsigned unitsPerEm = U16(data + head.offset + 18), longMetrics = U16(data + hhea.offset + 34);
  if (!unitsPerEm || 4 * static_cast<size_t>(longMetrics) > hmtx.length) return false;
  std::map<int, std::pair<double, double>> asked;  // the least and greatest width asked of each glyph
  for (const GlyphWidth& width : widths) {
    auto [it, added] = asked.emplace(width.gid, std::pair(width.given, width.given));
    it->second = {std::min(it->second.first, width.given), std::max(it->second.second, width.given)};
  }
  std::map<int, unsigned> advances;
  for (const auto& [gid, range] : asked) {
    const double width = (range.first + range.second) / 2;
    const long units = std::lround(width * unitsPerEm / 1000);
    if (gid >= static_cast<int>(longMetrics) || units < 0 || units > 0xFFFF) return false;
    for (double end : {range.first, range.second})
      if (std::abs(units * 1000.0 / unitsPerEm - end) > kWidthTolerance) return false;
    if (std::abs(U16(data + hmtx.offset + 4 * gid) * 1000.0 / unitsPerEm - width) > kWidthTolerance)
      advances.emplace(gid, static_cast<unsigned>(units));
  }
  for (const auto& [gid, units] : advances) {
    data[hmtx.offset + 4 * gid] = static_cast<unsigned char>(units >> 8);
    data[hmtx.offset + 4 * gid + 1] = static_cast<unsigned char>(units);
  }
  UpdateChecksum(data, hmtx);
  return true;
}

// Leaves the character map of TrueType program `data` one encoding, in place: the one readers
// look in first for a symbolic font (Microsoft Symbol (3,0), else Macintosh Roman (1,0), else
// Microsoft Unicode (3,1), else the first); the others stay in the table unnamed. False, with the
// program unchanged, when its cmap table cannot be read.
bool KeepOneEncoding(unsigned char* data, size_t size) {
  auto tables = SfntTables(data, size);
  const SfntTable cmap = tables["cmap"];
  if (cmap.length < 4) return false;
  unsigned char* table = data + cmap.offset;
  const unsigned count = U16(table + 2);
  if (!count || 4 + 8 * static_cast<size_t>(count) > cmap.length) return false;
  unsigned keep = 0;
  for (unsigned preferred : {0x00030001u, 0x00010000u, 0x00030000u})  // each over those before
    for (unsigned i = 0; i < count; ++i)
      if (U32(table + 4 + 8 * i) == preferred) keep = i;
  std::swap_ranges(table + 4, table + 12, table + 4 + 8 * keep);
  table[2] = 0;
  table[3] = 1;
  UpdateChecksum(data, cmap);
  return true;
}

// Changes the program of font `font`, described by `descriptor`, with edit(data, size) (which
// returns whether it changed it); a program changed for one font to fit it alone (`exclusive`) is
// not changed again for another that shares it. Whether it was changed. Throws MuPDF errors.
template <class Edit>
bool EditProgram(Pass& pass, pdf_obj* font, pdf_obj* descriptor, bool exclusive, Edit&& edit) {
  fz_context* ctx = pass.ctx;
  pdf_obj* file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2));
  if (!file) file = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
  const int num = pdf_to_num(ctx, file);
  const pdf_obj* owner = pdf_resolve_indirect(ctx, font);
  bool forOther = false;
  CxxInMu(ctx, [&] {
    auto it = pass.programsChanged.find(num);
    forOther = it != pass.programsChanged.end() && it->second && it->second != owner;
  });
  if (!num || (exclusive && forOther)) return false;
  bool edited = false;
  fz_buffer* data = pdf_load_stream(ctx, file);
  fz_try(ctx) {
    CxxInMu(ctx, [&] { edited = edit(data->data, data->len); });
    if (edited) {
      CxxInMu(ctx, [&] {
        if (exclusive) pass.programsChanged[num] = owner;
        else pass.programsChanged.emplace(num, nullptr);
      });
      pdf_update_stream(ctx, pass.doc, file, data, 0);
      if (pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)))
        pdf_dict_put_int(ctx, pdf_resolve_indirect(ctx, file), PDF_NAME(Length1), static_cast<int64_t>(data->len));
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, data); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return edited;
}

// Makes the widths of font `font` (a simple font, or a Type 0 font's descendant, described by
// `descriptor`) and of its program agree, as PDF/A asks: the document's widths are how the page
// places its text, so a TrueType or OpenType program is given them; a program of another kind, or
// one that cannot take them, is refused. Throws MuPDF errors.
void MatchWidths(Pass& pass, pdf_obj* font, pdf_obj* descriptor, pdf_font_desc* loaded, FT_Face face, const char* base,
                 const char* where) {
  CollectWidthMismatches(pass, font, loaded, face);
  if (pass.advances.empty()) return;
  const GlyphWidth mismatch = pass.advances.front();
  const bool set =
      EditProgram(pass, font, descriptor, true, [&](unsigned char* data, size_t size) { return SetProgramAdvances(data, size, pass.advances); });
  if (!set) {
    pass.Refuse("Font %s on %s gives widths unlike its program's (code %d: %g, the program %g)", base, where,
                mismatch.code, mismatch.given, mismatch.program);
    return;
  }
  pass.Log("Advances of the font %s's program made the widths the document gives", base);
}

// Whether the program has a character map of `platform` and `encoding`.
bool HasEncoding(FT_Face face, int platform, int encoding) {
  for (int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->platform_id == platform && face->charmaps[i]->encoding_id == encoding) return true;
  return false;
}

// PDF/A's rules on how a simple TrueType font `font` finds its glyphs. A symbolic font names no
// encoding and its program has one character map (PDF/A-1), or the Microsoft Symbol one among
// others (later levels): its other maps are left unnamed, which keeps the glyphs readers draw, as
// they look in that one first. A nonsymbolic font names MacRomanEncoding or WinAnsiEncoding (later
// levels: or differences from one, where the program maps Unicode). What breaks the rules
// otherwise is refused: another encoding would draw other glyphs. Throws MuPDF errors.
void MatchTrueTypeEncoding(Pass& pass, pdf_obj* font, pdf_obj* descriptor, FT_Face face, const char* base,
                           const char* where) {
  fz_context* ctx = pass.ctx;
  if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(TrueType)) ||
      !pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)))
    return;
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  auto isTextEncoding = [&](pdf_obj* name) {
    return IsOneOf(pdf_to_name(ctx, name), {"WinAnsiEncoding", "MacRomanEncoding"});
  };
  if (pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags)) & PDF_FD_SYMBOLIC) {
    if (encoding) {
      pass.Refuse("The symbolic TrueType font %s on %s names an encoding", base, where);
      return;
    }
    if (face->num_charmaps <= 1 || (pass.type != kPdfA1 && HasEncoding(face, 3, 0))) return;
    if (EditProgram(pass, font, descriptor, false, KeepOneEncoding))
      pass.Log("Character maps of the symbolic TrueType font %s left one", base);
    else
      pass.Refuse("The symbolic TrueType font %s on %s has more than one character map", base, where);
    return;
  }
  bool allowed = isTextEncoding(encoding);
  if (!allowed && pass.type != kPdfA1 && pdf_is_dict(ctx, encoding))
    allowed = isTextEncoding(pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding))) &&
              (!pdf_dict_get(ctx, encoding, PDF_NAME(Differences)) || HasEncoding(face, 3, 1));
  if (!allowed)
    pass.Refuse("The encoding of the TrueType font %s on %s is none %s allows", base, where, pass.Level());
}

// The CIDs the program of a composite font holds, one bit each from the first byte's highest, into
// pass.glyphList: a TrueType program's glyphs through the font's CIDToGIDMap, a CFF program's own
// CIDs.
void MakeCidSet(Pass& pass, pdf_font_desc* loaded, FT_Face face, bool trueType) {
  fz_context* ctx = pass.ctx;
  const int glyphs = static_cast<int>(face->num_glyphs);
  const int cids = trueType && loaded->cid_to_gid ? static_cast<int>(std::min<size_t>(loaded->cid_to_gid_len, 65536))
                                                  : std::min(glyphs, 65536);
  CxxInMu(ctx, [&] { pass.glyphList.assign((cids + 7) / 8, '\0'); });
  for (int cid = 0; cid < cids; ++cid) {
    bool present;
    if (trueType) {
      const int gid = pdf_font_cid_to_gid(ctx, loaded, cid);
      present = gid < glyphs && (gid > 0 || cid == 0);
    } else {
      present = cid == 0 || HasGlyph(face, cid);
    }
    if (present) pass.glyphList[cid / 8] = static_cast<char>(pass.glyphList[cid / 8] | 0x80 >> (cid % 8));
  }
}

// The glyph names of a Type 1 program but .notdef, each after a slash, into pass.glyphList.
void MakeCharSet(Pass& pass, FT_Face face) {
  fz_context* ctx = pass.ctx;
  CxxInMu(ctx, [&] { pass.glyphList.clear(); });
  for (int gid = 0; gid < face->num_glyphs; ++gid) {
    char name[64];
    const bool named = FT_HAS_GLYPH_NAMES(face) && !FT_Get_Glyph_Name(face, gid, name, sizeof name);
    if (named && *name && strcmp(name, ".notdef") != 0) CxxInMu(ctx, [&] { pass.glyphList.append("/").append(name); });
  }
}

// The glyph lists of a subset's descriptor (CIDSet of a composite font, CharSet of a Type 1 font):
// PDF/A-1 asks a subset for one that lists every glyph of its program, so it is made from the
// program (also where the file has one, which may be wrong); later levels take none as well as a
// right one, so it goes. Throws MuPDF errors.
void MatchGlyphList(Pass& pass, pdf_obj* font, pdf_obj* descriptor, pdf_font_desc* loaded, FT_Face face, bool composite,
                    const char* base) {
  fz_context* ctx = pass.ctx;
  const char* key = composite ? "CIDSet" : "CharSet";
  if (!composite) {
    pdf_obj* cff = pdf_dict_get(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3)), PDF_NAME(Subtype));
    const bool type1 = pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_name_eq(ctx, cff, PDF_NAME(Type1C));
    if (!type1) return;
  }
  const bool subset = IsSubsetName(base) || IsSubsetName(NameOr(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontName)), ""));
  const bool present = pdf_dict_gets(ctx, descriptor, key);
  if (pass.type != kPdfA1) {
    if (!present) return;
    pdf_dict_dels(ctx, descriptor, key);
    pass.Log("%s of the font %s removed", key, base);
    return;
  }
  if (!subset && !present) return;
  if (composite) {
    MakeCidSet(pass, loaded, face, pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)));
    fz_buffer* bits = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(pass.glyphList.data()),
                                                     pass.glyphList.size());
    fz_try(ctx) { pdf_dict_puts_drop(ctx, descriptor, key, pdf_add_stream(ctx, pass.doc, bits, nullptr, 0)); }
    fz_always(ctx) { fz_drop_buffer(ctx, bits); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  } else {
    MakeCharSet(pass, face);
    pdf_dict_puts_drop(ctx, descriptor, key, pdf_new_string(ctx, pass.glyphList.data(), pass.glyphList.size()));
  }
  pass.Log("%s of the font %s made from its program", key, base);
}

// Whether character map `cmap` (or one it uses) maps codes to CIDs beyond kMaxCid.
bool MapsBeyondCids(const pdf_cmap* cmap) {
  auto beyond = [](int64_t low, int64_t high, int64_t out) { return out + high - low > kMaxCid; };
  for (int depth = 0; cmap && depth < kMaxDepth; cmap = cmap->usecmap, ++depth) {
    for (int i = 0; i < cmap->rlen; ++i)
      if (beyond(cmap->ranges[i].low, cmap->ranges[i].high, cmap->ranges[i].out)) return true;
    for (int i = 0; i < cmap->xlen; ++i)
      if (beyond(cmap->xranges[i].low, cmap->xranges[i].high, cmap->xranges[i].out)) return true;
  }
  return false;
}

// Whether `code` is the second code standard encoding `names` gives the space or the hyphen
// (WinAnsiEncoding's 160 and 173, MacRomanEncoding's 202): readers name these otherwise (nbspace,
// sfthyphen), which the standard faces lack.
bool IsSecondCode(const char* const (&names)[256], int code) {
  if (!names[code] || (strcmp(names[code], "space") && strcmp(names[code], "hyphen"))) return false;
  for (int other = 0; other < code; ++other)
    if (names[other] && !strcmp(names[other], names[code])) return true;
  return false;
}

void NoteCodesDrawn(Pass& pass);

// Names in the encoding of simple font `font`, whose program `face` finds glyphs by name, the
// glyph a code draws (its gid in `loaded`) where the encoding names it otherwise: a name of its
// differences that the program lacks, which MuPDF resolved to another glyph (uni0020 or .notdef
// drawn as space), or a standard encoding's second space or hyphen in a standard face the pass
// `substituted`. Readers then look up the glyph drawn. A code whose width is unlike that glyph's
// advance keeps its name (the program's advances cannot be changed); where the pages show it (font
// `base`, met first on `where`), a differences name the program lacks stays, and is refused.
// Throws MuPDF errors.
void NameGlyphsDrawn(Pass& pass, pdf_obj* font, pdf_font_desc* loaded, FT_Face face, bool substituted, const char* base,
                     const char* where) {
  fz_context* ctx = pass.ctx;
  if (!face || FT_IS_SFNT(face) || !FT_HAS_GLYPH_NAMES(face) || !loaded->cid_to_gid) return;
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  const char* standard[256] = {};
  const char* names[256] = {};
  if (pdf_is_name(ctx, encoding)) {
    pdf_load_encoding(standard, pdf_to_name(ctx, encoding));
    std::copy(std::begin(standard), std::end(standard), names);
  } else if (pdf_is_dict(ctx, encoding)) {
    if (pdf_obj* name = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)); pdf_is_name(ctx, name))
      pdf_load_encoding(standard, pdf_to_name(ctx, name));
    EncodingNames(ctx, encoding, names);
  } else {
    return;  // the program's own encoding
  }
  // The differences written: the encoding's own, and the glyphs' names where they differ.
  char glyphs[256][64];
  const char* differences[256];
  bool renamed = false;
  for (int code = 0; code < 256; ++code) {
    differences[code] = names[code] != standard[code] ? names[code] : nullptr;
    const int gid = static_cast<size_t>(code) < loaded->cid_to_gid_len ? loaded->cid_to_gid[code] : 0;
    if (!names[code] || gid <= 0 || FT_Get_Glyph_Name(face, gid, glyphs[code], sizeof glyphs[code]) || !*glyphs[code] ||
        FT_Get_Name_Index(face, glyphs[code]) != static_cast<FT_UInt>(gid))
      continue;
    const bool named = differences[code] && strcmp(names[code], glyphs[code]);
    const bool shared = substituted && !differences[code] && IsSecondCode(standard, code);
    if (!named && !shared) continue;
    if (std::abs(pdf_lookup_hmtx(ctx, loaded, code).w - ProgramAdvance(face, gid, pass.type == kPdfA1)) >
        kWidthTolerance) {
      if (named && !pass.codesNoted) NoteCodesDrawn(pass);
      bool shown = false;
      CxxInMu(ctx, [&] { shown = pass.codesDrawn.count({loaded->font, code}) > 0; });
      if (shown && named)
        pass.Refuse("The code %d of the font %s on %s, named %s, which its program lacks, and drawn with its glyph "
                    "%s at another width, stays", code, base, where, names[code], glyphs[code]);
      continue;
    }
    differences[code] = glyphs[code];
    renamed = true;
  }
  if (!renamed) return;
  // A dictionary of its own: another font may share the encoding.
  pdf_obj* own = pdf_new_dict(ctx, pass.doc, 3);
  fz_try(ctx) {
    pdf_dict_put(ctx, own, PDF_NAME(Type), PDF_NAME(Encoding));
    if (pdf_is_name(ctx, encoding)) pdf_dict_put(ctx, own, PDF_NAME(BaseEncoding), encoding);
    else if (pdf_obj* name = pdf_dict_get(ctx, encoding, PDF_NAME(BaseEncoding)))
      pdf_dict_put(ctx, own, PDF_NAME(BaseEncoding), name);
    pdf_dict_put_drop(ctx, own, PDF_NAME(Differences), DifferencesOf(pass, differences));
    pdf_dict_put(ctx, font, PDF_NAME(Encoding), own);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, own); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Encodings of fonts name the glyphs their codes draw");
}

// Makes what the dictionaries of embedded font `font` say agree with its program (`descendant` and
// `descriptor` are the font's or its descendant's): widths and the glyph lists of subsets, unless
// the pass `substituted` the program. A program that cannot be read, or that lacks glyphs the
// pages draw, stays, and is refused. Throws MuPDF errors.
void MatchProgram(Pass& pass, pdf_obj* font, pdf_obj* descendant, pdf_obj* descriptor, const char* base,
                  const char* where, bool substituted) {
  fz_context* ctx = pass.ctx;
  pdf_font_desc* loaded = pdf_load_font(ctx, pass.doc, nullptr, font);
  fz_try(ctx) {
    // A code whose glyph the program lacks draws its .notdef glyph (0).
    bool missing = false;
    CxxInMu(ctx, [&] { missing = pass.glyphsDrawn.count({loaded->font, 0}) > 0; });
    if (missing) pass.Refuse("Font %s on %s draws glyphs its program lacks", base, where);
    if (descendant == font) NameGlyphsDrawn(pass, font, loaded, ProgramFace(loaded), substituted, base, where);
    if (descendant != font && MapsBeyondCids(loaded->encoding))
      pass.Refuse("The character map of the font %s on %s gives CIDs beyond %d", base, where, kMaxCid);
    // A substituted font's dictionary was made from its program.
    FT_Face face = substituted ? nullptr : ProgramFace(loaded);
    if (face) {
      MatchWidths(pass, descendant, descriptor, loaded, face, base, where);
      MatchTrueTypeEncoding(pass, font, descriptor, face, base, where);
      MatchGlyphList(pass, descendant, descriptor, loaded, face, descendant != font, base);
    } else if (!substituted) {
      pass.Refuse("The program of the font %s on %s cannot be read", base, where);
    }
  }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Keeps embedded font `font`, met first on `where`, for MatchPrograms; `substituted` when the
// pass gave it its program.
void KeepEmbeddedFont(Pass& pass, pdf_obj* font, const char* where, bool substituted = false) {
  fz_context* ctx = pass.ctx;
  CxxInMu(ctx, [&] {
    pass.embeddedFonts.reserve(pass.embeddedFonts.size() + 1);
    pass.embeddedFonts.push_back({pdf_keep_obj(ctx, font), where, substituted});
  });
}

// A device that notes the glyphs drawn with each font program.
struct GlyphDevice {
  fz_device super;
  Pass* pass;
};

// Notes the glyphs of `text`. The .notdef glyph of invisible text is left out at PDF/A-1, which
// asks glyphs only of what is rendered (later levels refuse .notdef whatever the rendering).
void NoteGlyphs(fz_context* ctx, fz_device* device, const fz_text* text, bool invisible = false) {
  Pass& pass = *reinterpret_cast<GlyphDevice*>(device)->pass;
  const int least = invisible && pass.type == kPdfA1 ? 1 : 0;
  for (const fz_text_span* span = text->head; span; span = span->next)
    for (int i = 0; i < span->len; ++i)
      if (span->items[i].gid >= least) CxxInMu(ctx, [&] { pass.glyphsDrawn.emplace(span->font, span->items[i].gid); });
}

// Runs page `index` through `device`; a page that cannot be run is left where it failed. Throws
// MuPDF memory errors.
void RunPage(fz_context* ctx, pdf_document* doc, int index, fz_device* device) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    fz_run_page(ctx, page, device, fz_identity, nullptr);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
  }
}

// The glyphs every page draws (its content, annotations and fields) into pass.glyphsDrawn; a page
// that cannot be drawn adds what it drew up to its fault. Throws MuPDF memory errors.
void NoteGlyphsDrawn(Pass& pass) {
  fz_context* ctx = pass.ctx;
  auto* device = fz_new_derived_device(ctx, GlyphDevice);
  device->pass = &pass;
  device->super.fill_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix, fz_colorspace*, const float*,
                               float, fz_color_params) { NoteGlyphs(c, d, t); };
  device->super.stroke_text = [](fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix,
                                 fz_colorspace*, const float*, float, fz_color_params) { NoteGlyphs(c, d, t); };
  device->super.clip_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix, fz_rect) { NoteGlyphs(c, d, t); };
  device->super.clip_stroke_text = [](fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix,
                                      fz_rect) { NoteGlyphs(c, d, t); };
  device->super.ignore_text = [](fz_context* c, fz_device* d, const fz_text* t, fz_matrix) {
    NoteGlyphs(c, d, t, true);
  };
  fz_try(ctx) {
    for (int i = 0, n = pdf_count_pages(ctx, pass.doc); i < n; ++i) RunPage(ctx, pass.doc, i, &device->super);
    fz_close_device(ctx, &device->super);
  }
  fz_always(ctx) { fz_drop_device(ctx, &device->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// A processor that notes the codes each font shows visibly (text render mode other than 3).
struct CodeProcessor {
  pdf_processor super;
  Pass* pass;
  int depth;  // of forms and saved states below
  struct State {
    pdf_font_desc* font;
    int render;
  } states[kMaxDepth + 1];
};

// Notes the codes of `text` (`length` bytes) the current font of `processor` shows.
void NoteCodes(fz_context* ctx, CodeProcessor& processor, const char* text, size_t length) {
  const CodeProcessor::State& state = processor.states[processor.depth];
  if (!state.font || !state.font->encoding || state.render == 3) return;
  const auto* from = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = from + length;
  while (from < end) {
    unsigned int code = 0;
    from += std::max(1, pdf_decode_cmap(state.font->encoding, const_cast<unsigned char*>(from),
                                        const_cast<unsigned char*>(end), &code));
    CxxInMu(ctx, [&] { processor.pass->codesDrawn.emplace(state.font->font, static_cast<int>(code)); });
  }
}

CodeProcessor& self(pdf_processor* processor) { return *reinterpret_cast<CodeProcessor*>(processor); }

// Saves the text state of `processor` (q, a form), or restores it.
void SaveCodeState(fz_context* ctx, CodeProcessor& processor) {
  if (processor.depth >= kMaxDepth) return;
  processor.states[processor.depth + 1] = processor.states[processor.depth];
  pdf_keep_font(ctx, processor.states[++processor.depth].font);
}
void RestoreCodeState(fz_context* ctx, CodeProcessor& processor) {
  if (processor.depth == 0) return;
  pdf_drop_font(ctx, processor.states[processor.depth--].font);
}

// Runs page `index` and its annotations' appearances through `processor`; a page that cannot be
// read is left where it failed. Throws MuPDF memory errors.
void ProcessPage(fz_context* ctx, pdf_document* doc, int index, pdf_processor* processor) {
  pdf_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, index);
    pdf_process_contents(ctx, processor, doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page), nullptr);
    for (pdf_annot* annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
      pdf_process_annot(ctx, processor, annot, nullptr);
  }
  fz_always(ctx) { fz_drop_page(ctx, &page->super); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
  }
}

// The codes every page shows with each font (its content, the forms it draws, its annotations'
// appearances) into pass.codesDrawn, once, when first asked; patterns and Type 3 glyphs are not
// looked into. A page that cannot be read adds what it showed up to its fault. Throws MuPDF
// memory errors.
void NoteCodesDrawn(Pass& pass) {
  fz_context* ctx = pass.ctx;
  pass.codesNoted = true;
  auto* processor = static_cast<CodeProcessor*>(pdf_new_processor(ctx, sizeof(CodeProcessor)));
  processor->pass = &pass;
  processor->super.usage = "View";
  using P = pdf_processor;
  processor->super.drop_processor = [](fz_context* c, P* p) {
    for (int i = 0; i <= self(p).depth; ++i) pdf_drop_font(c, self(p).states[i].font);
  };
  processor->super.op_q = [](fz_context* c, P* p) { SaveCodeState(c, self(p)); };
  processor->super.op_Q = [](fz_context* c, P* p) { RestoreCodeState(c, self(p)); };
  processor->super.op_Tf = [](fz_context* c, P* p, const char*, pdf_font_desc* font, float) {
    CodeProcessor::State& state = self(p).states[self(p).depth];
    pdf_drop_font(c, state.font);
    state.font = pdf_keep_font(c, font);
  };
  processor->super.op_Tr = [](fz_context*, P* p, int render) { self(p).states[self(p).depth].render = render; };
  processor->super.op_Tj = [](fz_context* c, P* p, char* text, size_t length) { NoteCodes(c, self(p), text, length); };
  processor->super.op_squote = [](fz_context* c, P* p, char* text, size_t length) { NoteCodes(c, self(p), text, length); };
  processor->super.op_dquote = [](fz_context* c, P* p, float, float, char* text, size_t length) {
    NoteCodes(c, self(p), text, length);
  };
  processor->super.op_TJ = [](fz_context* c, P* p, pdf_obj* array) {
    for (int i = 0, n = pdf_array_len(c, array); i < n; ++i)
      if (pdf_obj* item = pdf_array_get(c, array, i); pdf_is_string(c, item))
        NoteCodes(c, self(p), pdf_to_str_buf(c, item), pdf_to_str_len(c, item));
  };
  processor->super.op_Do_form = [](fz_context* c, P* p, const char*, pdf_obj* form, pdf_obj* inherited) {
    if (self(p).depth >= kMaxDepth) return;
    pdf_obj* resources = pdf_dict_get(c, form, PDF_NAME(Resources));
    SaveCodeState(c, self(p));
    fz_try(c) {
      pdf_process_contents(c, p, self(p).pass->doc, pdf_is_dict(c, resources) ? resources : inherited, form, nullptr);
    }
    fz_always(c) { RestoreCodeState(c, self(p)); }
    fz_catch(c) { fz_rethrow(c); }
  };
  fz_try(ctx) {
    for (int i = 0, n = pdf_count_pages(ctx, pass.doc); i < n; ++i) {
      ProcessPage(ctx, pass.doc, i, &processor->super);
      while (processor->depth > 0) RestoreCodeState(ctx, *processor);
      pdf_drop_font(ctx, processor->states[0].font);
      processor->states[0] = {};
    }
    pdf_close_processor(ctx, &processor->super);
  }
  fz_always(ctx) { pdf_drop_processor(ctx, &processor->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Whether glyph procedure `glyph` of a Type 3 font begins as PDF asks: d0 with its two numbers or
// d1 with its six (one without operators draws nothing, as readers take it). Throws MuPDF errors.
bool BeginsWithGlyphMetrics(fz_context* ctx, pdf_obj* glyph) {
  fz_stream* in = pdf_open_stream(ctx, glyph);
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  bool begins = true;
  fz_try(ctx) {
    int numbers = 0;
    pdf_token token = pdf_lex(ctx, in, &buf);
    for (; token == PDF_TOK_INT || token == PDF_TOK_REAL; token = pdf_lex(ctx, in, &buf)) ++numbers;
    if (token != PDF_TOK_EOF)
      begins = token == PDF_TOK_KEYWORD &&
               ((!strcmp(buf.scratch, "d0") && numbers == 2) || (!strcmp(buf.scratch, "d1") && numbers == 6));
  }
  fz_always(ctx) {
    pdf_lexbuf_fin(ctx, &buf);
    fz_drop_stream(ctx, in);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return begins;
}

// PDF/A's rules on the dictionary of Type 3 font `font`, met first on `where`: its Type, an
// encoding without a base, glyph procedures that begin with their metrics (one that does not
// stays: readers take its operands differently). Throws MuPDF errors.
void FixType3Font(Pass& pass, pdf_obj* font, const char* where) {
  fz_context* ctx = pass.ctx;
  char base[128];
  fz_strlcpy(base, NameOr(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)), "(unnamed)"), sizeof base);
  GiveFontTypes(pass, font);
  SpellOutType3Encoding(pass, font);
  pdf_obj* glyphs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
  for (int i = 0, n = pdf_dict_len(ctx, glyphs); i < n; ++i) {
    pdf_obj* glyph = pdf_dict_get_val(ctx, glyphs, i);
    if (pdf_is_stream(ctx, glyph) && !BeginsWithGlyphMetrics(ctx, glyph)) {
      pass.Refuse("The glyph %s of the Type 3 font %s on %s, which does not begin with d0 or d1, stays",
                  pdf_to_name(ctx, pdf_dict_get_key(ctx, glyphs, i)), base, where);
      break;
    }
  }
}

// Fixes Type 3 font `font`, met first on `where` (FixType3Font), and keeps it for MatchPrograms.
// Throws MuPDF errors.
void KeepType3Font(Pass& pass, pdf_obj* font, const char* where) {
  fz_context* ctx = pass.ctx;
  FixType3Font(pass, pdf_resolve_indirect(ctx, font), where);
  CxxInMu(ctx, [&] {
    pass.type3Fonts.reserve(pass.type3Fonts.size() + 1);
    pass.type3Fonts.push_back({pdf_keep_obj(ctx, font), where, false});
  });
}

// Gives Type 3 font `font` an empty glyph procedure for each code the pages draw that has none
// (readers draw nothing for it, and validators ask a procedure of every code drawn): named in its
// encoding (a copy of its own), its width the code's (0 beyond the font's widths, as readers take
// it). Throws MuPDF errors.
void GiveType3GlyphsDrawn(Pass& pass, pdf_obj* font) {
  fz_context* ctx = pass.ctx;
  pdf_obj* glyphs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
  pdf_obj* widths = pdf_dict_get(ctx, font, PDF_NAME(Widths));
  int first = pdf_dict_get_int(ctx, font, PDF_NAME(FirstChar)), last = pdf_dict_get_int(ctx, font, PDF_NAME(LastChar));
  if (!pdf_is_dict(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding))) || !pdf_is_dict(ctx, glyphs) ||
      !pdf_is_array(ctx, widths) || first < 0 || last > 255 || first > last ||
      pdf_array_len(ctx, widths) < last - first + 1)
    return;
  bool missing[256] = {};
  bool any = false;
  pdf_font_desc* loaded = pdf_load_font(ctx, pass.doc, nullptr, font);
  fz_try(ctx) {
    for (int code = 0; code < 256; ++code)
      CxxInMu(ctx, [&] {
        missing[code] = !loaded->font->t3procs[code] && pass.glyphsDrawn.count({loaded->font, code});
      });
  }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  for (bool code : missing) any = any || code;
  if (!any) return;
  const char* names[256];
  EncodingNames(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), names);
  const char* standard[256] = {};
  pdf_load_encoding(standard, "StandardEncoding");
  char given[256][32];
  for (int code = 0; code < 256; ++code) {
    if (!missing[code]) continue;
    char* name = given[code];
    if (names[code] && !pdf_dict_gets(ctx, glyphs, names[code])) fz_strlcpy(name, names[code], sizeof given[code]);
    else if (standard[code] && !pdf_dict_gets(ctx, glyphs, standard[code]))
      fz_strlcpy(name, standard[code], sizeof given[code]);
    else std::snprintf(name, sizeof given[code], "g%d", code);
    if (pdf_dict_gets(ctx, glyphs, name)) continue;
    names[code] = name;
    if (code < first || code > last) {
      // The widths spread to the code.
      pdf_obj* spread = pdf_new_array(ctx, pass.doc, 256);
      fz_try(ctx) {
        for (int c = std::min(first, code); c <= std::max(last, code); ++c)
          if (c < first || c > last) pdf_array_push_int(ctx, spread, 0);
          else pdf_array_push(ctx, spread, pdf_array_get(ctx, widths, c - first));
        pdf_dict_put(ctx, font, PDF_NAME(Widths), spread);
      }
      fz_always(ctx) { pdf_drop_obj(ctx, spread); }
      fz_catch(ctx) { fz_rethrow(ctx); }
      first = std::min(first, code), last = std::max(last, code);
      pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), first);
      pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), last);
      widths = pdf_dict_get(ctx, font, PDF_NAME(Widths));
    }
    char metrics[48];
    std::snprintf(metrics, sizeof metrics, "%g 0 d0\n", pdf_array_get_real(ctx, widths, code - first));
    fz_buffer* data =
        fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(metrics), strlen(metrics));
    fz_try(ctx) { pdf_dict_puts_drop(ctx, glyphs, name, pdf_add_stream(ctx, pass.doc, data, nullptr, 0)); }
    fz_always(ctx) { fz_drop_buffer(ctx, data); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
  // An encoding of its own (another font may share it), its names written out.
  pdf_obj* encoding = pdf_new_dict(ctx, pass.doc, 2);
  fz_try(ctx) {
    pdf_dict_put(ctx, encoding, PDF_NAME(Type), PDF_NAME(Encoding));
    pdf_dict_put_drop(ctx, encoding, PDF_NAME(Differences), DifferencesOf(pass, names));
    pdf_dict_put(ctx, font, PDF_NAME(Encoding), encoding);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, encoding); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Codes of Type 3 fonts drawn without a glyph given empty ones");
}

void MatchType3Widths(Pass& pass, pdf_obj* font);

// Makes every embedded font's dictionaries agree with its program (MatchProgram), and every Type 3
// font's glyph procedures with its widths (GiveType3GlyphsDrawn, MatchType3Widths), for the glyphs
// the pages draw. Throws MuPDF errors.
void MatchPrograms(Pass& pass) {
  fz_context* ctx = pass.ctx;
  if (pass.embeddedFonts.empty() && pass.type3Fonts.empty()) return;
  NoteGlyphsDrawn(pass);
  for (const KeptFont& kept : pass.embeddedFonts) {
    pdf_obj* font = kept.font;
    char base[128];
    fz_strlcpy(base, NameOr(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)), "(unnamed)"), sizeof base);
    pdf_obj* descendant = font;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)))
      descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    MatchProgram(pass, font, descendant, pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor)), base,
                 kept.where.c_str(), kept.substituted);
  }
  for (const KeptFont& kept : pass.type3Fonts) {
    GiveType3GlyphsDrawn(pass, kept.font);
    MatchType3Widths(pass, kept.font);
  }
}

// ---- the forms of font programs ----

// What a font program's bytes hold, whatever the font says.
enum class ProgramForm { kUnknown, kType1, kPfb, kTrueType, kOpenTypeCff, kCff };

ProgramForm FormOf(const unsigned char* data, size_t size) {
  if (size < 4) return ProgramForm::kUnknown;
  const uint32_t tag = U32(data);
  if (tag == 0x00010000 || tag == 0x74727565) return ProgramForm::kTrueType;  // 1.0, true
  if (tag == 0x4F54544F) return ProgramForm::kOpenTypeCff;                    // OTTO
  if (data[0] == 0x80 && data[1] == 1) return ProgramForm::kPfb;
  if (data[0] == '%' && data[1] == '!') return ProgramForm::kType1;
  if (data[0] == 1 && data[2] >= 4 && data[3] >= 1 && data[3] <= 4) return ProgramForm::kCff;  // version 1, header size
  return ProgramForm::kUnknown;
}

// The table `tag` of TrueType or OpenType program `data`; none when no record of it lies within
// the program (records that point past its end, which readers skip, are passed over), or it is
// empty and `empty` tables do not count (readers skip them, but for glyf: all glyphs blank).
std::optional<SfntTable> FindSfntTable(const unsigned char* data, size_t size, const char* tag, bool empty = false) {
  if (size < 12) return std::nullopt;
  const unsigned count = U16(data + 4);
  for (size_t i = 0; i < count && 12 + 16 * (i + 1) <= size; ++i) {
    const size_t record = 12 + 16 * i;
    const uint32_t offset = U32(data + record + 8), length = U32(data + record + 12);
    if (!memcmp(data + record, tag, 4) && offset <= size && length <= size - offset && (length || empty))
      return SfntTable{offset, length, record};
  }
  return std::nullopt;
}

// The entry count of the CFF INDEX at `at` and where it ends; nothing when it runs past `size`.
std::optional<std::pair<unsigned, size_t>> CffIndex(const unsigned char* data, size_t size, size_t at) {
  if (at + 2 > size) return std::nullopt;
  const unsigned count = U16(data + at);
  if (!count) return std::pair(0u, at + 2);
  if (at + 3 > size) return std::nullopt;
  const unsigned offSize = data[at + 2];
  const size_t offsets = at + 3, last = offsets + static_cast<size_t>(count) * offSize;
  if (offSize < 1 || offSize > 4 || last + offSize > size) return std::nullopt;
  size_t end = 0;
  for (unsigned k = 0; k < offSize; ++k) end = end << 8 | data[last + k];
  const size_t dataStart = last + offSize - 1;
  if (end < 1 || end > size - dataStart) return std::nullopt;
  return std::pair(count, dataStart + end);
}

// Entry `index` of the CFF INDEX at `at`: where its data begins and ends; nothing when the INDEX
// has no such entry or it lies past `size`.
std::optional<std::pair<size_t, size_t>> CffIndexEntry(const unsigned char* data, size_t size, size_t at,
                                                        unsigned index) {
  auto whole = CffIndex(data, size, at);
  if (!whole || index >= whole->first) return std::nullopt;
  const size_t offSize = data[at + 2], dataStart = at + 3 + (whole->first + 1) * offSize - 1;
  size_t begin = 0, end = 0;
  for (size_t k = 0; k < offSize; ++k) {
    begin = begin << 8 | data[at + 3 + index * offSize + k];
    end = end << 8 | data[at + 3 + (index + 1) * offSize + k];
  }
  if (begin < 1 || end < begin || dataStart + end > size) return std::nullopt;
  return std::pair(dataStart + begin, dataStart + end);
}

// Whether the nibbles of a CFF real from `at` (to its end nibble) spell a number as readers write
// them out and parse them: digits before any exponent (fontbox fails on "E-0", say).
bool IsReadableReal(const unsigned char* data, size_t size, size_t& at) {
  std::string text;
  bool done = false;
  for (; at < size && !done; ++at)
    for (unsigned nibble : {unsigned{data[at]} >> 4, unsigned{data[at]} & 0x0Fu}) {
      if (done) break;
      if (nibble <= 9) text += static_cast<char>('0' + nibble);
      else if (nibble == 0xA) text += '.';
      else if ((nibble == 0xB || nibble == 0xC) && text.find('E') == std::string::npos) text += nibble == 0xB ? "E" : "E-";
      else if (nibble == 0xE) text += '-';
      else if (nibble == 0xF) done = true;
    }
  if (!done) return false;
  if (text.empty()) return true;
  if (text.back() == 'E' || text.back() == '-') text += '0';  // a missing exponent reads as 0
  // -?(digits .? digits* | . digits+)(E -? digits+)?
  size_t p = text[0] == '-' ? 1 : 0;
  auto digits = [&] {
    const size_t from = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    return p - from;
  };
  size_t mantissa = digits();
  if (p < text.size() && text[p] == '.') ++p, mantissa += digits();
  if (!mantissa) return false;
  if (p < text.size() && text[p] == 'E') {
    p += p + 1 < text.size() && text[p + 1] == '-' ? 2 : 1;
    if (!digits()) return false;
  }
  return p == text.size();
}

// Walks the CFF DICT data [begin, end) of `data`, calling op(operator, operands) at each operator
// (escaped operators as 1200 + the second byte; reals count as 0). False when an operand runs
// past the end or a real is not a number readers can parse.
template <class Op>
bool WalkCffDict(const unsigned char* data, size_t begin, size_t end, Op&& op) {
  std::vector<long> operands;
  for (size_t p = begin; p < end;) {
    const unsigned b = data[p];
    if (b <= 21) {
      if (b == 12 && p + 1 >= end) return false;
      op(b == 12 ? 1200 + data[p + 1] : b, operands);
      operands.clear();
      p += b == 12 ? 2 : 1;
    } else if (b == 30) {
      if (!IsReadableReal(data, end, ++p)) return false;
      operands.push_back(0);
    } else {
      const size_t length = b == 28 ? 3 : b == 29 ? 5 : b >= 247 && b <= 254 ? 2 : 1;
      if (p + length > end || b < 28 || b == 31 || b == 255) return false;
      operands.push_back(b == 28   ? static_cast<int16_t>(U16(data + p + 1))
                         : b == 29 ? static_cast<int32_t>(U32(data + p + 1))
                         : b <= 246 ? static_cast<long>(b) - 139
                         : b <= 250 ? (b - 247) * 256L + data[p + 1] + 108
                                    : -(b - 251) * 256L - data[p + 1] - 108);
      p += length;
    }
  }
  return true;
}

// What a CFF program's top dictionary says that the pass needs.
struct CffTop {
  bool cidKeyed = false;       // a ROS entry
  long privateSize = -1, privateAt = -1;
  long fdArray = -1;           // offset of the font dictionaries of a CID-keyed font
};

// The top dictionary of the first font of CFF program `data`; nothing when it cannot be read.
std::optional<CffTop> ReadCffTop(const unsigned char* data, size_t size) {
  if (size < 4 || data[2] >= size) return std::nullopt;
  auto names = CffIndex(data, size, data[2]);
  if (!names || !names->first) return std::nullopt;
  auto top = CffIndexEntry(data, size, names->second, 0);
  if (!top) return std::nullopt;
  CffTop read;
  const bool walked = WalkCffDict(data, top->first, top->second, [&](unsigned op, const std::vector<long>& operands) {
    if (op == 1230) read.cidKeyed = true;
    if (op == 18 && operands.size() == 2) read.privateSize = operands[0], read.privateAt = operands[1];
    if (op == 1236 && operands.size() == 1) read.fdArray = operands[0];
  });
  return walked ? std::optional(read) : std::nullopt;
}

// Whether the first font of CFF program `data` is CID-keyed; nothing when its top dictionary
// cannot be read.
std::optional<bool> IsCidKeyedCff(const unsigned char* data, size_t size) {
  auto top = ReadCffTop(data, size);
  return top ? std::optional(top->cidKeyed) : std::nullopt;
}

// Whether the private dictionary of `size` bytes at `at` lies within CFF program `data` and reads.
bool IsReadablePrivate(const unsigned char* data, size_t size, long privateSize, long at) {
  if (privateSize < 0 || at < 0 || static_cast<size_t>(at) > size || static_cast<size_t>(privateSize) > size - at)
    return false;
  return WalkCffDict(data, at, at + privateSize, [](unsigned, const std::vector<long>&) {});
}

// Why readers that parse the whole CFF program `data` (PDFBox's fontbox) cannot read it, as a
// clause; null when nothing is found. FreeType draws from less. A header longer than 4 bytes,
// which fontbox alone misreads (it reads the name index after 4 bytes whatever the header says),
// counts only for PDF/A-1, where its validator is the judge (`pdfa1`).
const char* CffDamage(const unsigned char* data, size_t size, bool pdfa1) {
  if (size < 4 || data[2] >= size) return "whose header is cut short";
  if (pdfa1 && data[2] != 4) return "whose header is not 4 bytes long (readers take it so)";
  auto names = CffIndex(data, size, data[2]);
  if (!names) return "whose name index is cut short";
  if (!names->first) return "whose name index is empty";
  auto top = ReadCffTop(data, size);
  if (!top) return "whose top dictionary cannot be read";
  if (!top->cidKeyed) {
    if (top->privateSize >= 0 && !IsReadablePrivate(data, size, top->privateSize, top->privateAt))
      return "whose private dictionary cannot be read";
    return nullptr;
  }
  if (top->fdArray < 0 || static_cast<size_t>(top->fdArray) >= size) return "without font dictionaries";
  auto fonts = CffIndex(data, size, static_cast<size_t>(top->fdArray));
  if (!fonts || !fonts->first) return "whose font dictionaries cannot be read";
  for (unsigned i = 0; i < fonts->first; ++i) {
    auto entry = CffIndexEntry(data, size, static_cast<size_t>(top->fdArray), i);
    long privateSize = -1, privateAt = -1;
    if (!entry || !WalkCffDict(data, entry->first, entry->second, [&](unsigned op, const std::vector<long>& operands) {
          if (op == 18 && operands.size() == 2) privateSize = operands[0], privateAt = operands[1];
        }))
      return "whose font dictionaries cannot be read";
    if (privateSize < 0) return "whose font dictionaries lack their private ones";
    if (!IsReadablePrivate(data, size, privateSize, privateAt)) return "whose private dictionaries cannot be read";
  }
  return nullptr;
}

// Why readers that parse every table of TrueType program `data` (fontbox reads each in full, and
// fails where one runs past the end of the program) cannot read it, as a clause; null when nothing
// is found. `cff`: an OpenType program with CFF outlines (no loca and glyf then).
const char* SfntDamage(const unsigned char* data, size_t size, bool cff) {
  if (size >= 4 && U32(data) == 0x74746366) return "a font collection";  // ttcf
  auto table = [&](const char* tag) { return FindSfntTable(data, size, tag); };
  // The bytes from a table's start that a reader reads: within the program.
  auto within = [&](const SfntTable& t, size_t bytes) { return bytes <= size - t.offset; };
  const auto head = table("head"), hhea = table("hhea"), maxp = table("maxp"), hmtx = table("hmtx");
  if (!head || !hhea || !maxp || !hmtx) return "lacking a table every program has (head, hhea, maxp, hmtx)";
  if (!within(*head, 54) || !within(*hhea, 36) || !within(*maxp, 32)) return "whose head, hhea or maxp table is cut short";
  const unsigned glyphs = U16(data + maxp->offset + 4), longMetrics = U16(data + hhea->offset + 34);
  if (!within(*hmtx, 4 * static_cast<size_t>(longMetrics))) return "whose hmtx table is cut short";
  if (!cff) {
    const auto loca = table("loca");
    if (!loca || !FindSfntTable(data, size, "glyf", true)) return "lacking its loca or glyf table";
    const unsigned format = U16(data + head->offset + 50);
    if (format <= 1 && !within(*loca, (glyphs + 1) * static_cast<size_t>(format ? 4 : 2)))
      return "whose loca table is cut short";
  }
  if (const auto post = table("post")) {
    if (!within(*post, 32)) return "whose post table is cut short";
    if (U32(data + post->offset) == 0x00020000) {
      if (!within(*post, 34)) return "whose post table is cut short";
      const size_t count = U16(data + post->offset + 32);
      if (!within(*post, 34 + 2 * count)) return "whose post table is cut short";
      unsigned names = 0;
      for (size_t i = 0; i < count; ++i) {
        const unsigned index = U16(data + post->offset + 34 + 2 * i);
        if (index >= 258 && index <= 32767) names = std::max(names, index - 257);
      }
      size_t at = post->offset + 34 + 2 * count;
      for (unsigned i = 0; i < names; ++i) {  // a name's length byte must be there, its text need not
        if (at >= size) return "whose post table is cut short";
        at += 1 + data[at];
      }
    }
  }
  return nullptr;
}

// Makes the index format of TrueType program `data` (in its head table) 1 where it is neither 0 nor
// 1, as FreeType takes any other value (long offsets), in place. Whether it changed it.
bool MendIndexFormat(unsigned char* data, size_t size) {
  const auto head = FindSfntTable(data, size, "head");
  if (!head || head->length < 54 || U16(data + head->offset + 50) <= 1) return false;
  data[head->offset + 50] = 0;
  data[head->offset + 51] = 1;
  UpdateChecksum(data, *head);
  return true;
}

// The three parts of a Type 1 program as a font file stream holds them: the clear text up to
// eexec and the white space after it, the encrypted part, and the zeros and cleartomark after it.
struct Type1Lengths {
  size_t clear = 0, encrypted = 0, trailer = 0;
};

// Rewrites Type 1 program `program` stored as a PFB file (segments behind 6-byte headers; the
// last may be cut short, text after the encrypted part may lack its header) as its bare segments.
// False when its segments cannot be followed.
bool UnwrapPfb(std::string& program, Type1Lengths& lengths) {
  std::string bare;
  size_t at = 0;
  bool binarySeen = false;
  while (at + 2 <= program.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(program.data()) + at;
    if (p[0] != 0x80 || p[1] < 1 || p[1] > 3) {  // text after the last segment, without its header
      if (!binarySeen) return false;
      bare.append(program, at, std::string::npos);
      lengths.trailer += program.size() - at;
      break;
    }
    if (p[1] == 3 || at + 6 > program.size()) break;
    const size_t length = std::min<size_t>(p[2] | p[3] << 8 | p[4] << 16 | static_cast<size_t>(p[5]) << 24,
                                           program.size() - at - 6);
    bare.append(program, at + 6, length);
    if (p[1] == 2) lengths.encrypted += length, binarySeen = true;
    else (binarySeen ? lengths.trailer : lengths.clear) += length;
    at += 6 + length;
  }
  program = std::move(bare);
  return lengths.clear && lengths.encrypted;
}

// The lengths of the parts of bare Type 1 program `program`, found from its text: the clear text
// ends after "eexec" and the white space that follows, the trailer is the 512 zeros (or fewer)
// and cleartomark at its end. False when it has no eexec or nothing after it.
bool MeasureType1(const std::string& program, Type1Lengths& lengths) {
  const size_t eexec = program.find("eexec");
  if (eexec == std::string::npos) return false;
  size_t clear = eexec + 5;
  while (clear < program.size() && strchr(" \t\r\n", program[clear]) && program[clear]) ++clear;
  size_t trailer = program.size();
  const size_t mark = program.rfind("cleartomark");
  if (mark != std::string::npos && mark > clear) {
    trailer = mark;
    for (int zeros = 0; trailer > clear && zeros < 512 && (program[trailer - 1] == '0' || strchr(" \t\r\n", program[trailer - 1]));
         --trailer)
      zeros += program[trailer - 1] == '0';
    while (trailer > clear && strchr(" \t\r\n", program[trailer - 1]) && program[trailer - 1]) --trailer;
  }
  lengths = {clear, trailer - clear, program.size() - trailer};
  return lengths.encrypted > 0;
}

bool IsType1Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }
bool IsType1Delimiter(char c) { return strchr("()<>[]{}/%", c) && c; }

// Whether the text [from, to) of a Type 1 program holds an empty name (a slash followed by no
// name; readers that lex programs whole fail on it), outside comments and strings.
bool HasEmptyName(const std::string& program, size_t from, size_t to) {
  for (size_t at = from; at < to; ++at) {
    const char c = program[at];
    if (c == '%') {
      while (at < to && program[at] != '\n' && program[at] != '\r') ++at;
    } else if (c == '(') {
      for (int depth = 1; ++at < to && depth;) {
        if (program[at] == '\\') ++at;
        else depth += program[at] == '(' ? 1 : program[at] == ')' ? -1 : 0;
      }
      --at;
    } else if (c == '/' && (at + 1 >= to || IsType1Space(program[at + 1]) || IsType1Delimiter(program[at + 1]))) {
      return true;
    }
  }
  return false;
}

// Whether the encrypted part of a Type 1 program (eexec-encrypted, binary or hexadecimal) reads
// as readers that lex it whole read it: each glyph and subroutine program ends where its length
// says (they skip it by its length, and fail when what follows is not the operator that stores
// it), and no name is empty.
bool HasWholeCharStrings(const std::string& program, const Type1Lengths& lengths) {
  std::string part = program.substr(lengths.clear, lengths.encrypted);
  const bool hex = part.size() >= 4 && std::all_of(part.begin(), part.begin() + 4, [](char c) { return isxdigit(static_cast<unsigned char>(c)); });
  if (hex) {
    std::string bytes;
    int high = -1;
    for (char c : part) {
      if (!isxdigit(static_cast<unsigned char>(c))) continue;
      const int value = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
      if (high < 0) high = value;
      else bytes += static_cast<char>(high << 4 | value), high = -1;
    }
    part = std::move(bytes);
  }
  unsigned short r = 55665;
  for (char& c : part) {
    const auto cipher = static_cast<unsigned char>(c);
    c = static_cast<char>(cipher ^ (r >> 8));
    r = static_cast<unsigned short>((cipher + r) * 52845 + 22719);
  }
  size_t at = 4;  // the random bytes
  for (;;) {
    size_t rd = part.find(" RD ", at), bar = part.find(" -| ", at);
    const size_t op = std::min(rd, bar);
    if (HasEmptyName(part, at, std::min(op, part.size()))) return false;
    if (op == std::string::npos) return true;
    size_t digits = op;
    while (digits > at && isdigit(static_cast<unsigned char>(part[digits - 1]))) --digits;
    if (digits == op || (digits > 0 && !IsType1Space(part[digits - 1]))) {
      at = op + 1;
      continue;
    }
    const size_t length = std::strtoul(part.c_str() + digits, nullptr, 10);
    if (length > part.size() - (op + 4)) return false;
    at = op + 4 + length;
    while (at < part.size() && IsType1Space(part[at])) ++at;
    bool stored = false;
    for (const char* storing : {"NP", "|-", "|", "ND", "noaccess", "readonly", "put", "def"})
      stored = stored || !part.compare(at, strlen(storing), storing);
    if (!stored) return false;
  }
}

// Reads Type 1 program `data` into `program` (bare: PFB headers removed), measuring its parts.
// Null when it reads as readers that lex it whole read it, else why not, as a clause.
[[gnu::noinline]] const char* ReadType1(std::string& program, const unsigned char* data, size_t size, bool pfb,
                                        Type1Lengths& lengths) {
  program.assign(reinterpret_cast<const char*>(data), size);
  if (!(pfb ? UnwrapPfb(program, lengths) : MeasureType1(program, lengths))) return "which has no encrypted part";
  if (HasEmptyName(program, 0, lengths.clear)) return "whose clear text holds an empty name";
  if (!HasWholeCharStrings(program, lengths))
    return "whose encrypted part holds an empty name or glyph programs that do not end where their lengths say";
  return nullptr;
}

// Gives the Type 1 program of font `base` (the stream `file`) the segment lengths its text has
// (validators split it by them), its PFB headers removed. Refused when it cannot be measured or
// readers that lex it whole fail. Throws MuPDF errors.
void MatchType1Lengths(Pass& pass, pdf_obj* file, const char* base, const char* where) {
  fz_context* ctx = pass.ctx;
  fz_buffer* data = pdf_load_stream(ctx, file);
  fz_try(ctx) {
    const char* damage = nullptr;
    Type1Lengths lengths;
    const bool unwrapped = FormOf(data->data, data->len) == ProgramForm::kPfb;
    CxxInMu(ctx, [&] { damage = ReadType1(pass.programText, data->data, data->len, unwrapped, lengths); });
    pdf_obj* stream = pdf_resolve_indirect(ctx, file);
    const bool same = !unwrapped &&
                      pdf_dict_get_int(ctx, stream, PDF_NAME(Length1)) == static_cast<int64_t>(lengths.clear) &&
                      pdf_dict_get_int(ctx, stream, PDF_NAME(Length2)) == static_cast<int64_t>(lengths.encrypted) &&
                      pdf_is_int(ctx, pdf_dict_get(ctx, stream, PDF_NAME(Length3))) &&
                      pdf_dict_get_int(ctx, stream, PDF_NAME(Length3)) == static_cast<int64_t>(lengths.trailer);
    if (damage) {
      pass.Refuse("The Type 1 program of the font %s on %s, %s, stays", base, where, damage);
    } else if (!same) {
      if (unwrapped) {
        fz_buffer* bare = fz_new_buffer_from_copied_data(
            ctx, reinterpret_cast<const unsigned char*>(pass.programText.data()), pass.programText.size());
        fz_try(ctx) { pdf_update_stream(ctx, pass.doc, file, bare, 0); }
        fz_always(ctx) { fz_drop_buffer(ctx, bare); }
        fz_catch(ctx) { fz_rethrow(ctx); }
      }
      pdf_dict_put_int(ctx, stream, PDF_NAME(Length1), static_cast<int64_t>(lengths.clear));
      pdf_dict_put_int(ctx, stream, PDF_NAME(Length2), static_cast<int64_t>(lengths.encrypted));
      pdf_dict_put_int(ctx, stream, PDF_NAME(Length3), static_cast<int64_t>(lengths.trailer));
      pass.Log("Segment lengths of the Type 1 program of the font %s made its own", base);
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, data); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Puts CFF program `program` (the bare CFF, or an OpenType program with CFF outlines, which
// PDF/A-1's PDF 1.4 cannot embed) as the FontFile3 of `descriptor`, of subtype `subtype`, in place
// of stream `file` (which held it under another key or subtype). Throws MuPDF errors.
void PutBareCff(Pass& pass, pdf_obj* descriptor, pdf_obj* file, const unsigned char* program, size_t size,
                pdf_obj* subtype) {
  fz_context* ctx = pass.ctx;
  fz_buffer* bare = fz_new_buffer_from_copied_data(ctx, program, size);
  fz_try(ctx) {
    pdf_update_stream(ctx, pass.doc, file, bare, 0);
    pdf_obj* stream = pdf_resolve_indirect(ctx, file);
    for (pdf_obj* key : {PDF_NAME(Length1), PDF_NAME(Length2), PDF_NAME(Length3)}) pdf_dict_del(ctx, stream, key);
    pdf_dict_put(ctx, stream, PDF_NAME(Subtype), subtype);
    if (pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3)) != file) {
      pdf_dict_put(ctx, descriptor, PDF_NAME(FontFile3), file);
      pdf_dict_del(ctx, descriptor, PDF_NAME(FontFile));
      pdf_dict_del(ctx, descriptor, PDF_NAME(FontFile2));
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, bare); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// The stream of the program that font descriptor `descriptor` embeds; null when there is none.
pdf_obj* ProgramStream(fz_context* ctx, pdf_obj* descriptor) {
  for (pdf_obj* key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)})
    if (pdf_is_stream(ctx, pdf_dict_get(ctx, descriptor, key))) return pdf_dict_get(ctx, descriptor, key);
  return nullptr;
}

// Makes the program of embedded font `font` (`descendant` and `descriptor` are its or its
// descendant's) one the level has, of the kind the font names, where it draws the same glyphs:
// - a CFF program, bare or wrapped in OpenType (which PDF/A-1's PDF 1.4 lacks), is stored bare as
//   a FontFile3. A simple TrueType font holding one becomes a Type 1 font, which readers draw the
//   same way (by glyph name, as any CFF program). A composite TrueType font becomes a CFF one where
//   it maps CIDs to glyphs as that does: through the charset of a CID-keyed program (wrapped or
//   bare alike), as glyph numbers in another (unless a CIDToGIDMap orders them: refused);
// - a TrueType program in a FontFile3 becomes the FontFile2 (the CIDs of a composite font glyph
//   numbers, as before);
// - a Type 1 program gets the segment lengths its text has, and loses PFB headers; in a composite
//   font (PDF has CFF programs there) it is refused.
// Throws MuPDF errors.
void MatchProgramForm(Pass& pass, pdf_obj* font, pdf_obj* descendant, pdf_obj* descriptor, const char* base,
                      const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* const file = ProgramStream(ctx, descriptor);
  if (!pdf_is_indirect(ctx, file)) return;
  const bool inFontFile = file == pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile));
  const bool composite = descendant != font;
  pdf_obj* kind = pdf_dict_get(ctx, descendant, PDF_NAME(Subtype));
  pdf_obj* subtype = pdf_dict_get(ctx, file, PDF_NAME(Subtype));
  const bool inFontFile2 = file == pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2));
  fz_buffer* data = pdf_load_stream(ctx, file);
  fz_try(ctx) {
    const ProgramForm form = FormOf(data->data, data->len);
    const bool type1 = inFontFile && form != ProgramForm::kCff && form != ProgramForm::kOpenTypeCff &&
                       form != ProgramForm::kTrueType;
    const unsigned char* cff = data->data;
    size_t cffSize = data->len;
    std::optional<bool> cidKeyed;
    bool hasOutlines = false;  // a TrueType program's glyf table
    CxxInMu(ctx, [&] {
      hasOutlines = form == ProgramForm::kTrueType && FindSfntTable(data->data, data->len, "glyf");
      if (form == ProgramForm::kOpenTypeCff) {
        auto table = FindSfntTable(data->data, data->len, "CFF ");
        cff = table ? data->data + table->offset : nullptr;
        cffSize = table ? table->length : 0;
      }
      if (cff && (form == ProgramForm::kOpenTypeCff || form == ProgramForm::kCff)) cidKeyed = IsCidKeyedCff(cff, cffSize);
    });
    const bool openTypeAllowed =
        pass.type != kPdfA1 && !inFontFile && !inFontFile2 && pdf_name_eq(ctx, subtype, PDF_NAME(OpenType));
    if (type1 && composite) {
      pass.Refuse("The composite font %s on %s holds a Type 1 program", base, where);
    } else if (type1) {
      MatchType1Lengths(pass, file, base, where);
    } else if (cidKeyed && !openTypeAllowed) {
      pdf_obj* map = composite ? pdf_dict_get(ctx, descendant, PDF_NAME(CIDToGIDMap)) : nullptr;
      const bool sameGlyphs = !map || pdf_name_eq(ctx, map, PDF_NAME(Identity));
      pdf_obj* wanted = composite && *cidKeyed ? PDF_NAME(CIDFontType0C) : PDF_NAME(Type1C);
      const bool fits = form == ProgramForm::kCff && !inFontFile && !inFontFile2 &&
                        (composite ? pdf_name_eq(ctx, kind, PDF_NAME(CIDFontType0)) &&
                                         (pdf_name_eq(ctx, subtype, PDF_NAME(Type1C)) ||
                                          pdf_name_eq(ctx, subtype, PDF_NAME(CIDFontType0C)))
                                   : !pdf_name_eq(ctx, kind, PDF_NAME(TrueType)) && pdf_name_eq(ctx, subtype, wanted));
      if (fits) {
      } else if (!sameGlyphs) {
        pass.Refuse("The OpenType program of the font %s on %s, whose CIDs are not its glyph numbers, stays", base, where);
      } else {
        PutBareCff(pass, descriptor, file, cff, cffSize, wanted);
        if (composite) {
          pdf_dict_put(ctx, descendant, PDF_NAME(Subtype), PDF_NAME(CIDFontType0));
          pdf_dict_del(ctx, descendant, PDF_NAME(CIDToGIDMap));
        } else {
          pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        }
        pass.Log("The CFF program of the font %s embedded bare, as a %s font", base,
                 composite ? "CIDFontType0" : "Type 1");
      }
    } else if (form == ProgramForm::kTrueType && !inFontFile2 && hasOutlines &&
               (composite || pdf_name_eq(ctx, kind, PDF_NAME(TrueType)))) {
      // A CIDFontType0 font draws glyph CID of a TrueType program, as Identity maps it.
      fz_buffer* copy = fz_new_buffer_from_copied_data(ctx, data->data, data->len);
      fz_try(ctx) {
        pdf_update_stream(ctx, pass.doc, file, copy, 0);
        pdf_obj* stream = pdf_resolve_indirect(ctx, file);
        for (pdf_obj* key : {PDF_NAME(Subtype), PDF_NAME(Length2), PDF_NAME(Length3)}) pdf_dict_del(ctx, stream, key);
        pdf_dict_put_int(ctx, stream, PDF_NAME(Length1), static_cast<int64_t>(data->len));
        pdf_dict_put(ctx, descriptor, PDF_NAME(FontFile2), file);
        pdf_dict_del(ctx, descriptor, PDF_NAME(FontFile));
        pdf_dict_del(ctx, descriptor, PDF_NAME(FontFile3));
        if (composite) {
          pdf_dict_put(ctx, descendant, PDF_NAME(Subtype), PDF_NAME(CIDFontType2));
          if (!pdf_dict_get(ctx, descendant, PDF_NAME(CIDToGIDMap)))
            pdf_dict_put(ctx, descendant, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        }
      }
      fz_always(ctx) { fz_drop_buffer(ctx, copy); }
      fz_catch(ctx) { fz_rethrow(ctx); }
      pass.Log("The TrueType program of the font %s embedded as a FontFile2", base);
    } else if (form == ProgramForm::kOpenTypeCff || (form == ProgramForm::kCff && (inFontFile || inFontFile2))) {
      if (!openTypeAllowed) pass.Refuse("The OpenType program of the font %s on %s cannot be read", base, where);
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, data); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Removes the encoding of simple font `font` with a Type 1 or CFF program (`descriptor`) that
// names no encoding MuPDF knows: it draws with the program's own encoding then, as it does without
// one, and PDF/A asks a named encoding to be a standard one.
void DropUnknownEncoding(Pass& pass, pdf_obj* font, pdf_obj* descriptor, const char* base) {
  fz_context* ctx = pass.ctx;
  pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
  if (!pdf_is_name(ctx, encoding) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
      !pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type1)))
    return;
  const char* names[256] = {};
  pdf_load_encoding(names, pdf_to_name(ctx, encoding));
  if (std::any_of(std::begin(names), std::end(names), [](const char* name) { return name != nullptr; })) return;
  pass.Log("The encoding %s of the font %s, which no reader knows, removed", pdf_to_name(ctx, encoding), base);
  pdf_dict_del(ctx, font, PDF_NAME(Encoding));
}

// Refuses the program of embedded font `font` (described by `descriptor`) that readers which
// parse a program whole cannot read, once a TrueType index format FreeType reads as long offsets
// is made 1 (what it draws then stays). A Type 1 program is left to MatchProgramForm. Throws
// MuPDF errors.
void CheckProgramReadable(Pass& pass, pdf_obj* font, pdf_obj* descriptor, const char* base, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* const file = ProgramStream(ctx, descriptor);
  if (!pdf_is_indirect(ctx, file) || file == pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile))) return;
  if (file == pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) &&
      EditProgram(pass, font, descriptor, false, MendIndexFormat))
    pass.Log("Index format of the font %s's program made the one its glyphs are drawn with", base);
  const char* damage = nullptr;
  fz_buffer* data = pdf_load_stream(ctx, file);
  fz_try(ctx) {
    const ProgramForm form = FormOf(data->data, data->len);
    CxxInMu(ctx, [&] {
      if (form == ProgramForm::kCff) {
        damage = CffDamage(data->data, data->len, pass.type == kPdfA1);
      } else if (form == ProgramForm::kOpenTypeCff) {
        damage = SfntDamage(data->data, data->len, true);
        const auto cff = FindSfntTable(data->data, data->len, "CFF ");
        if (!damage)
          damage =
              cff ? CffDamage(data->data + cff->offset, cff->length, pass.type == kPdfA1) : "without its CFF table";
      } else if (form == ProgramForm::kTrueType || (data->len >= 4 && U32(data->data) == 0x74746366)) {
        damage = SfntDamage(data->data, data->len, FindSfntTable(data->data, data->len, "CFF ").has_value());
      }
    });
  }
  fz_always(ctx) { fz_drop_buffer(ctx, data); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (damage) pass.Refuse("The program of the font %s on %s, %s, stays", base, where, damage);
}

// Embeds a standard face for the font `ref` when it is not embedded: the font keeps its encoding
// (the symbol faces their own) and character map, and gets the face's program and widths. An
// embedded font gets its descriptor completed. Throws MuPDF errors.
void EmbedFont(Pass& pass, pdf_obj* ref, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* font = pdf_resolve_indirect(ctx, ref);
  if (!pdf_is_dict(ctx, font) || pass.Seen(ref)) return;
  char base[128];
  fz_strlcpy(base, NameOr(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)), "(unnamed)"), sizeof base);
  pdf_obj* subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) return;
  if (pass.type != kNormalise) GiveFontTypes(pass, font);
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0))) {
    pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* descriptor = pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor));
    if (!IsEmbedded(ctx, descriptor)) {
      pass.Refuse("Composite font %s on %s is not embedded", base, where);
    } else if (pass.type != kNormalise) {
      MatchProgramForm(pass, font, descendant, descriptor, base, where);
      CheckProgramReadable(pass, font, descriptor, base, where);
      CompleteDescriptor(pass, font, descriptor, base);
      MatchCMapDictionary(pass, font, descendant, base, where);
      // A TrueType composite font must name its CIDToGIDMap: Identity, as readers take it when missing.
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, descendant, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)) &&
          !pdf_dict_get(ctx, descendant, PDF_NAME(CIDToGIDMap))) {
        pdf_dict_put(ctx, descendant, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
        pass.Log("CIDToGIDMap of the font %s given", base);
      }
      KeepEmbeddedFont(pass, ref, where);
    }
    return;
  }
  pdf_obj* original = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
  if (IsEmbedded(ctx, original)) {
    if (pass.type != kNormalise) {
      MatchProgramForm(pass, font, font, original, base, where);
      CheckProgramReadable(pass, font, original, base, where);
      DropUnknownEncoding(pass, font, original, base);
      CompleteDescriptor(pass, font, original, base);
      GiveProgramWidths(pass, font, base);
      KeepEmbeddedFont(pass, ref, where);
    }
    return;
  }
  char name[128];
  const char* face = SubstituteFace(ctx, base, original);
  pdf_obj* descriptor = FaceDescriptor(pass, face, name);
  if (!descriptor) {
    pass.Refuse("Font %s on %s is not embedded, and no font was found to replace it", base, where);
    return;
  }
  fz_try(ctx) {
    // A symbol face draws its codes by its own encoding: a text encoding named for it goes.
    if (!strcmp(face, "Symbol") || !strcmp(face, "ZapfDingbats")) {
      pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding));
      if (pdf_is_name(ctx, encoding)) pdf_dict_del(ctx, font, PDF_NAME(Encoding));
      else if (pdf_is_dict(ctx, encoding)) pdf_dict_del(ctx, encoding, PDF_NAME(BaseEncoding));
    }
    UseFace(pass, font, face, descriptor, name);
    if (pass.type != kNormalise) KeepEmbeddedFont(pass, ref, where, true);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, descriptor); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Font %s replaced by the embedded font %s", base, name);
}

// ---- transparency and images ----

// An opacity that differs from 1 by no more than its decimal writing can hide counts as 1, and is
// written so.
bool IsTransparent(fz_context* ctx, pdf_obj* holder, pdf_obj* key) {
  pdf_obj* alpha = pdf_dict_get(ctx, holder, key);
  if (!pdf_is_number(ctx, alpha) || pdf_to_real(ctx, alpha) >= 1) return false;
  if (pdf_to_real(ctx, alpha) < 0.9999f) return true;
  pdf_dict_put_int(ctx, holder, key, 1);
  return false;
}

// What makes a graphics state transparent, null when it is opaque.
const char* TransparencyOf(fz_context* ctx, pdf_obj* state) {
  if (IsTransparent(ctx, state, PDF_NAME(ca)) || IsTransparent(ctx, state, PDF_NAME(CA)))
    return "Transparency (constant alpha)";
  pdf_obj* mask = pdf_dict_get(ctx, state, PDF_NAME(SMask));
  if (mask && !pdf_name_eq(ctx, mask, PDF_NAME(None))) return "Transparency (soft mask)";
  pdf_obj* blend = pdf_dict_get(ctx, state, PDF_NAME(BM));
  if (pdf_is_array(ctx, blend)) blend = pdf_array_get(ctx, blend, 0);
  if (blend && !pdf_name_eq(ctx, blend, PDF_NAME(Normal)) && strcmp(pdf_to_name(ctx, blend), "Compatible") != 0)
    return "Transparency (blend mode)";
  return nullptr;
}

// A transparency group on an opaque page or form changes nothing: PDF/A-1 has none. Transparent
// content in it is refused where it is found.
void RemoveTransparencyGroup(Pass& pass, pdf_obj* holder, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type != kPdfA1 || !pdf_dict_get(ctx, holder, PDF_NAME(Group))) return;
  pdf_dict_del(ctx, holder, PDF_NAME(Group));
  pass.Log("Transparency group of %s removed", where);
}

// Stores a JPEG 2000 image decoded, without loss (the file is compressed with Flate when written):
// PDF/A-1 has no JPEG 2000. Throws MuPDF errors.
void DecodeJpx(Pass& pass, pdf_obj* image, const char* where) {
  fz_context* ctx = pass.ctx;
  fz_image* decoded = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_buffer* samples = nullptr;
  fz_var(decoded);
  fz_var(pixmap);
  fz_var(samples);
  fz_try(ctx) {
    decoded = pdf_load_image(ctx, pass.doc, image);
    pixmap = fz_get_unscaled_pixmap_from_image(ctx, decoded);
    if (pixmap->alpha) {
      pass.Refuse("JPEG 2000 image with transparency on %s stays", where);
      break;
    }
    const int space = fz_colorspace_type(ctx, pixmap->colorspace);
    if (space != FZ_COLORSPACE_GRAY && space != FZ_COLORSPACE_RGB) {
      fz_pixmap* rgb = fz_convert_pixmap(ctx, pixmap, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 0);
      fz_drop_pixmap(ctx, pixmap);
      pixmap = rgb;
    }
    const size_t row = static_cast<size_t>(pixmap->w) * pixmap->n;
    samples = fz_new_buffer(ctx, row * pixmap->h);
    for (int y = 0; y < pixmap->h; ++y)
      fz_append_data(ctx, samples, pixmap->samples + static_cast<size_t>(y) * pixmap->stride, row);
    pdf_update_stream(ctx, pass.doc, image, samples, 0);
    pdf_dict_del(ctx, image, PDF_NAME(Filter));
    pdf_dict_del(ctx, image, PDF_NAME(DecodeParms));
    pdf_dict_del(ctx, image, PDF_NAME(Decode));
    pdf_dict_del(ctx, image, PDF_NAME(SMaskInData));
    pdf_dict_put_int(ctx, image, PDF_NAME(Width), pixmap->w);
    pdf_dict_put_int(ctx, image, PDF_NAME(Height), pixmap->h);
    pdf_dict_put_int(ctx, image, PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put(ctx, image, PDF_NAME(ColorSpace),
                 fz_colorspace_n(ctx, pixmap->colorspace) == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
    pass.Log("JPEG 2000 image on %s stored without loss", where);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, samples);
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_image(ctx, decoded);
  }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    pass.Refuse("JPEG 2000 image on %s cannot be decoded and stays", where);
  }
}

// In PDF/A-1 an image's JPEG 2000 compression goes and its soft mask is refused (the entries no
// level has go from every image: ScanObjects).
void FixImage(Pass& pass, pdf_obj* image, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type != kPdfA1) return;
  if (pdf_dict_get(ctx, image, PDF_NAME(SMask)) || pdf_dict_get_int(ctx, image, PDF_NAME(SMaskInData)))
    pass.Refuse("Image with a soft mask (transparency) on %s stays", where);
  else if (pdf_is_jpx_image(ctx, image)) DecodeJpx(pass, image, where);
}

// ---- colour ----

// The device spaces (kRgb, kCmyk) colour space `space` names: itself, or the base or alternate of
// an indexed, pattern, separation or DeviceN space.
int DeviceSpacesOf(fz_context* ctx, pdf_obj* space, int depth = 0) {
  if (depth > 4) return 0;
  if (pdf_is_name(ctx, space)) {
    if (pdf_name_eq(ctx, space, PDF_NAME(DeviceRGB))) return kRgb;
    return pdf_name_eq(ctx, space, PDF_NAME(DeviceCMYK)) ? kCmyk : 0;
  }
  pdf_obj* family = pdf_array_get(ctx, space, 0);
  if (pdf_name_eq(ctx, family, PDF_NAME(Indexed)) || pdf_name_eq(ctx, family, PDF_NAME(Pattern)))
    return DeviceSpacesOf(ctx, pdf_array_get(ctx, space, 1), depth + 1);
  if (pdf_name_eq(ctx, family, PDF_NAME(Separation)) || pdf_name_eq(ctx, family, PDF_NAME(DeviceN)))
    return DeviceSpacesOf(ctx, pdf_array_get(ctx, space, 2), depth + 1);
  return 0;
}

// Reads past an inline image's data, to the EI that ends it.
void SkipInlineImage(fz_context* ctx, fz_stream* in) {
  int before = ' ', last = ' ';
  for (int c = fz_read_byte(ctx, in);; c = fz_read_byte(ctx, in)) {
    const bool ends = c == EOF || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
    if (ends && last == 'I' && before == 'E') return;
    if (c == EOF) return;
    before = last;
    last = c;
  }
}

// ---- implementation limits ----

// The limits on what a file holds that the level keeps from PDF 1.4 (PDF/A-1) or PDF 1.7.
struct Limits {
  double real;      // greatest magnitude of a real
  size_t string;    // bytes of a string
  int array, dict;  // elements of an array, entries of a dictionary
  int colourants;   // of a DeviceN space
};
constexpr Limits kPdfA1Limits{32767, 65535, 8191, 4095, 8};
constexpr Limits kLaterLimits{3.403e38, 32767, INT_MAX, INT_MAX, 32};
constexpr int64_t kMinInteger = -2147483648LL, kMaxInteger = 2147483647;
// Bytes of a name. MuPDF reads no more of a longer one (its reader keeps 127 bytes), so a name
// of that length may have been longer, and counts as beyond the limit.
constexpr size_t kMaxName = 127;
constexpr int kMaxNesting = 28;  // of q operators
constexpr int kMaxObjects = 8388607;

const Limits& LimitsOf(int type) { return type == kPdfA1 ? kPdfA1Limits : kLaterLimits; }

// A real beyond the level's range that is written as the integer nearest it instead: a change of
// half a unit at most, at a magnitude where readers keep no finer places (PDF/A-1 only, where the
// range of integers is the wider).
bool RoundsToInteger(int type, double real) {
  return type == kPdfA1 && std::isfinite(real) && std::llround(real) >= kMinInteger &&
         std::llround(real) <= kMaxInteger;
}

// ---- content streams ----

// What the operators of a content stream use that matters to PDF/A.
struct ContentUse {
  int spaces = 0;             // the device spaces painted in (kRgb, kCmyk)
  bool interpolated = false;  // an inline image asks for interpolation
  bool rounded = false;       // a real beyond the level's range rounds to an integer
  bool unknownOperators = false;  // operators no reader knows (which readers skip, operands and all)
  bool mendedOperands = false;    // operators given operands they do not take
  bool gluedOperators = false;    // an operator followed by a comment or closing delimiter without a space
  char beyond[96] = "";       // the first thing beyond the level's limits that cannot be mended
};

// A change of a content stream: bytes [from, to) become `text`, or `replacement` when `text` is
// kVerbatim.
struct ContentEdit {
  int64_t from, to;
  const char* text;
  char number[24];
  std::string replacement;
};
constexpr char kVerbatim[] = "";

// Notes in `use` the first thing beyond the limits.
[[gnu::format(printf, 2, 3)]] void NoteBeyond(ContentUse& use, const char* format, ...) {
  if (*use.beyond) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(use.beyond, sizeof use.beyond, format, args);
  va_end(args);
}

// ---- content operators as readers take them ----

// What an operator takes: `numbers` numbers and nothing else, or a name (among other operands), or
// operands not checked here. Readers skip an operator they do not know, with its operands.
enum class OperandKind { kUnknown, kNumbers, kName, kOther };
struct OperatorShape {
  OperandKind kind;
  int numbers;
};

OperatorShape ShapeOf(const char* op) {
  struct Entry {
    const char* op;
    OperatorShape shape;
  };
  static constexpr Entry kOperators[] = {
      {"w", {OperandKind::kNumbers, 1}},   {"J", {OperandKind::kNumbers, 1}},   {"j", {OperandKind::kNumbers, 1}},
      {"M", {OperandKind::kNumbers, 1}},   {"i", {OperandKind::kNumbers, 1}},   {"cm", {OperandKind::kNumbers, 6}},
      {"m", {OperandKind::kNumbers, 2}},   {"l", {OperandKind::kNumbers, 2}},   {"c", {OperandKind::kNumbers, 6}},
      {"v", {OperandKind::kNumbers, 4}},   {"y", {OperandKind::kNumbers, 4}},   {"re", {OperandKind::kNumbers, 4}},
      {"Tc", {OperandKind::kNumbers, 1}},  {"Tw", {OperandKind::kNumbers, 1}},  {"Tz", {OperandKind::kNumbers, 1}},
      {"TL", {OperandKind::kNumbers, 1}},  {"Tr", {OperandKind::kNumbers, 1}},  {"Ts", {OperandKind::kNumbers, 1}},
      {"Td", {OperandKind::kNumbers, 2}},  {"TD", {OperandKind::kNumbers, 2}},  {"Tm", {OperandKind::kNumbers, 6}},
      {"d0", {OperandKind::kNumbers, 2}},  {"d1", {OperandKind::kNumbers, 6}},  {"G", {OperandKind::kNumbers, 1}},
      {"g", {OperandKind::kNumbers, 1}},   {"RG", {OperandKind::kNumbers, 3}},  {"rg", {OperandKind::kNumbers, 3}},
      {"K", {OperandKind::kNumbers, 4}},   {"k", {OperandKind::kNumbers, 4}},   {"h", {OperandKind::kNumbers, 0}},
      {"S", {OperandKind::kNumbers, 0}},   {"s", {OperandKind::kNumbers, 0}},   {"f", {OperandKind::kNumbers, 0}},
      {"F", {OperandKind::kNumbers, 0}},   {"f*", {OperandKind::kNumbers, 0}},  {"B", {OperandKind::kNumbers, 0}},
      {"B*", {OperandKind::kNumbers, 0}},  {"b", {OperandKind::kNumbers, 0}},   {"b*", {OperandKind::kNumbers, 0}},
      {"n", {OperandKind::kNumbers, 0}},   {"W", {OperandKind::kNumbers, 0}},   {"W*", {OperandKind::kNumbers, 0}},
      {"q", {OperandKind::kNumbers, 0}},   {"Q", {OperandKind::kNumbers, 0}},   {"BT", {OperandKind::kNumbers, 0}},
      {"ET", {OperandKind::kNumbers, 0}},  {"T*", {OperandKind::kNumbers, 0}},  {"EMC", {OperandKind::kNumbers, 0}},
      {"BX", {OperandKind::kNumbers, 0}},  {"EX", {OperandKind::kNumbers, 0}},  {"Tf", {OperandKind::kName, 0}},
      {"gs", {OperandKind::kName, 0}},     {"sh", {OperandKind::kName, 0}},     {"Do", {OperandKind::kName, 0}},
      {"cs", {OperandKind::kName, 0}},     {"CS", {OperandKind::kName, 0}},     {"ri", {OperandKind::kName, 0}},
      {"MP", {OperandKind::kName, 0}},     {"d", {OperandKind::kOther, 0}},     {"Tj", {OperandKind::kOther, 0}},
      {"TJ", {OperandKind::kOther, 0}},    {"'", {OperandKind::kOther, 0}},     {"\"", {OperandKind::kOther, 0}},
      {"sc", {OperandKind::kOther, 0}},    {"SC", {OperandKind::kOther, 0}},    {"scn", {OperandKind::kOther, 0}},
      {"SCN", {OperandKind::kOther, 0}},   {"BI", {OperandKind::kOther, 0}},    {"ID", {OperandKind::kOther, 0}},
      {"EI", {OperandKind::kOther, 0}},    {"DP", {OperandKind::kOther, 0}},    {"BMC", {OperandKind::kOther, 0}},
      {"BDC", {OperandKind::kOther, 0}},
  };
  for (const Entry& entry : kOperators)
    if (!strcmp(entry.op, op)) return entry.shape;
  return {OperandKind::kUnknown, 0};
}

// The operands read since the operator before: where they start, how many there are (an array or
// dictionary counts once), the first numbers among them as written, and the first name.
struct Operands {
  int64_t from = 0;
  int count = 0;
  int numbers = 0;
  char number[6][32] = {};
  bool named = false;
  char name[kMaxName + 1] = {};
};

// `name` as a name object is written, after its slash.
std::string NameText(const char* name) {
  std::string text = "/";
  for (const char* c = name; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x21 || byte > 0x7e || strchr("#()<>[]{}/%", byte)) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "#%02X", byte);
      text += escaped;
    } else {
      text += *c;
    }
  }
  return text;
}

// Notes the operand token just read (outside arrays and dictionaries); a real that the level has
// written as an integer is kept so.
void NoteOperand(Operands& operands, pdf_token token, const pdf_lexbuf& buf, int type) {
  ++operands.count;
  if (token == PDF_TOK_NAME && !operands.named) {
    operands.named = true;
    fz_strlcpy(operands.name, buf.scratch, sizeof operands.name);
  }
  if ((token != PDF_TOK_INT && token != PDF_TOK_REAL) || operands.numbers >= 6) return;
  char* number = operands.number[operands.numbers++];
  if (token == PDF_TOK_INT)
    std::snprintf(number, sizeof operands.number[0], "%lld", static_cast<long long>(buf.i));
  else if (!(std::abs(buf.f) <= LimitsOf(type).real) && RoundsToInteger(type, buf.f))
    std::snprintf(number, sizeof operands.number[0], "%lld", std::llround(buf.f));
  else if (strlen(buf.scratch) < sizeof operands.number[0])
    fz_strlcpy(number, buf.scratch, sizeof operands.number[0]);
  else
    std::snprintf(number, sizeof operands.number[0], "%g", buf.f);
}

// Checks operator `op` (its text ends at `end`) against what it takes, noting in `use` and, when
// `edits` is given, into it the change that writes it as MuPDF reads it: an operator it does not
// know goes with its operands (MuPDF skips both); an operator of numbers gets the numbers it takes,
// the first ones given, and zeros for those missing (MuPDF reads them so); an operator that names a
// resource gets the first name given (and Tf the first number), and goes when given none (MuPDF
// fails on it and goes on). Throws MuPDF errors.
void CheckOperator(fz_context* ctx, const char* op, int64_t end, const Operands& operands, ContentUse& use,
                   std::vector<ContentEdit>* edits) {
  const OperatorShape shape = ShapeOf(op);
  const bool size = !strcmp(op, "Tf");
  bool removed = false;  // else its operands are written anew
  if (shape.kind == OperandKind::kUnknown) {
    use.unknownOperators = removed = true;
  } else if (shape.kind == OperandKind::kName && !operands.named) {
    use.mendedOperands = removed = true;
  } else if (shape.kind == OperandKind::kName && (operands.count != 1 + size || operands.numbers != size)) {
    use.mendedOperands = true;
  } else if (shape.kind == OperandKind::kNumbers &&
             (operands.count != operands.numbers || operands.numbers != shape.numbers)) {
    use.mendedOperands = true;
  } else {
    return;
  }
  if (!edits) return;
  CxxInMu(ctx, [&] {
    std::string replacement = " ";
    if (!removed && shape.kind == OperandKind::kName) {
      replacement += NameText(operands.name) + " ";
      if (size) replacement += std::string(operands.numbers ? operands.number[0] : "0") + " ";
    } else if (!removed) {
      for (int i = 0; i < shape.numbers; ++i)
        replacement += std::string(i < operands.numbers ? operands.number[i] : "0") + " ";
    }
    // The changes already noted within the operands are in what is written now.
    while (!edits->empty() && edits->back().from >= operands.from) edits->pop_back();
    edits->push_back({operands.from, removed ? end : end - static_cast<int64_t>(strlen(op)), kVerbatim, "", replacement});
  });
}

// The device spaces the content stream read from `in` paints in (the colour operators of DeviceRGB
// and DeviceCMYK and the spaces named, as operands and in inline images), whether an inline image
// asks for interpolation, and what is beyond `limits` (`nesting` is the depth of q operators the
// stream starts at, and ends at). The changes that mend the stream (no interpolation, reals written
// as integers, operators as MuPDF reads them) go to `edits` when given; `continued` when the stream
// is a part of a page's content after the first. Throws MuPDF errors.
ContentUse ScanContentStream(fz_context* ctx, fz_stream* in, int type, int& nesting,
                             std::vector<ContentEdit>* edits = nullptr, bool continued = false) {
  const Limits& limits = LimitsOf(type);
  ContentUse use;
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  fz_var(use);
  fz_try(ctx) {
    bool imageEntries = false, interpolationKey = false;
    int open[8] = {}, depth = 0;  // elements of the arrays and dictionaries being read
    Operands operands;
    bool first = true;  // no operator read yet
    auto edit = [&](int64_t from, const char* text) {
      if (edits) CxxInMu(ctx, [&] { edits->push_back({from, fz_tell(ctx, in), text, "", {}}); });
    };
    for (pdf_token token = pdf_lex(ctx, in, &buf); token != PDF_TOK_EOF; token = pdf_lex(ctx, in, &buf)) {
      const char* text = buf.scratch;
      const bool isOperator = depth == 0 && token == PDF_TOK_KEYWORD;
      if (isOperator && !(first && continued && operands.count)) {
        // (The first operator of a part after the first may take operands from the part before.)
        CheckOperator(ctx, text, fz_tell(ctx, in), operands, use, edits);
        const int next = strcmp(text, "ID") != 0 ? fz_peek_byte(ctx, in) : EOF;
        if (next != EOF && strchr("%])>{}", next)) {
          use.gluedOperators = true;
          if (edits) CxxInMu(ctx, [&] { edits->push_back({fz_tell(ctx, in), fz_tell(ctx, in), kVerbatim, "", " "}); });
        }
      } else if (depth == 0 && token != PDF_TOK_KEYWORD && token != PDF_TOK_CLOSE_ARRAY && token != PDF_TOK_CLOSE_DICT &&
                 token != PDF_TOK_ERROR) {
        NoteOperand(operands, token, buf, type);
      }
      if (depth > 0 && depth <= 8 && token != PDF_TOK_CLOSE_ARRAY && token != PDF_TOK_CLOSE_DICT) ++open[depth - 1];
      if (token == PDF_TOK_TRUE && interpolationKey) {
        use.interpolated = true;
        edit(fz_tell(ctx, in) - 4, "false");
      }
      interpolationKey = imageEntries && token == PDF_TOK_NAME && (!strcmp(text, "I") || !strcmp(text, "Interpolate"));
      if (token == PDF_TOK_KEYWORD) {
        if (!strcmp(text, "k") || !strcmp(text, "K")) use.spaces |= kCmyk;
        else if (!strcmp(text, "rg") || !strcmp(text, "RG")) use.spaces |= kRgb;
        else if (!strcmp(text, "q") && ++nesting > kMaxNesting)
          NoteBeyond(use, "graphics states nested %d deep", nesting);
        else if (!strcmp(text, "Q") && nesting > 0) --nesting;
        else if (!strcmp(text, "BI")) imageEntries = true;
        else if (!strcmp(text, "ID")) {
          imageEntries = false;
          SkipInlineImage(ctx, in);
        }
      } else if (token == PDF_TOK_NAME) {
        if (!strcmp(text, "DeviceCMYK") || !strcmp(text, "CMYK")) use.spaces |= kCmyk;
        else if (!strcmp(text, "DeviceRGB") || !strcmp(text, "RGB")) use.spaces |= kRgb;
        if (strlen(text) >= kMaxName) NoteBeyond(use, "a name of %zu bytes or more", strlen(text));
      } else if (token == PDF_TOK_INT) {
        if (buf.i < kMinInteger || buf.i > kMaxInteger)
          NoteBeyond(use, "the integer %lld", static_cast<long long>(buf.i));
      } else if (token == PDF_TOK_REAL && !(std::abs(buf.f) <= limits.real)) {
        const int64_t start = fz_tell(ctx, in) - static_cast<int64_t>(strlen(text));
        if (RoundsToInteger(type, buf.f)) {
          use.rounded = true;
          edit(start, nullptr);
        } else {
          NoteBeyond(use, "the real %g", buf.f);
        }
      } else if (token == PDF_TOK_STRING) {
        if (buf.len > limits.string) NoteBeyond(use, "a string of %zu bytes", buf.len);
      } else if (token == PDF_TOK_OPEN_ARRAY || token == PDF_TOK_OPEN_DICT) {
        if (depth < 8) open[depth] = 0;
        ++depth;
      } else if ((token == PDF_TOK_CLOSE_ARRAY || token == PDF_TOK_CLOSE_DICT) && depth > 0) {
        --depth;
        const int count = depth < 8 ? open[depth] : 0;
        if (token == PDF_TOK_CLOSE_ARRAY && count > limits.array) NoteBeyond(use, "an array of %d elements", count);
        if (token == PDF_TOK_CLOSE_DICT && count / 2 > limits.dict)
          NoteBeyond(use, "a dictionary of %d entries", count / 2);
      }
      if (isOperator || token == PDF_TOK_ERROR) {
        operands = Operands();
        operands.from = fz_tell(ctx, in);
        first = false;
      }
    }
  }
  fz_always(ctx) { pdf_lexbuf_fin(ctx, &buf); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return use;
}

// Rewrites content stream `stream` mended: its inline images not interpolated (/I false), its reals
// beyond the level's range written as the integers nearest them, its operators as MuPDF reads them
// (CheckOperator) and apart from a comment or closing delimiter glued to them (which other readers
// take as part of the operator). `continued`: a part of a page's content after the first. Throws
// MuPDF errors.
void MendContent(Pass& pass, pdf_obj* stream, const ContentUse& use, bool continued) {
  fz_context* ctx = pass.ctx;
  std::vector<ContentEdit> edits;
  fz_buffer* data = pdf_load_stream(ctx, stream);
  fz_stream* in = nullptr;
  fz_buffer* fixed = nullptr;
  fz_var(in);
  fz_var(fixed);
  fz_try(ctx) {
    in = fz_open_buffer(ctx, data);
    int nesting = 0;
    ScanContentStream(ctx, in, pass.type, nesting, &edits, continued);
    unsigned char* bytes = nullptr;
    const size_t size = fz_buffer_storage(ctx, data, &bytes);
    fixed = fz_new_buffer(ctx, size + edits.size());
    size_t from = 0;
    for (ContentEdit& edit : edits) {
      const size_t at = static_cast<size_t>(edit.from), to = static_cast<size_t>(edit.to);
      if (at < from || to > size || at > to) continue;
      const char* text = edit.text;
      if (text == kVerbatim) {
        text = edit.replacement.c_str();
      } else if (!text) {
        // A real: its text read again, rounded.
        std::snprintf(edit.number, sizeof edit.number, "%.*s", static_cast<int>(std::min<size_t>(to - at, 23)),
                      reinterpret_cast<const char*>(bytes + at));
        std::snprintf(edit.number, sizeof edit.number, "%lld", std::llround(fz_atof(edit.number)));
        text = edit.number;
      } else if (memcmp(bytes + at, "true", 4) != 0) {
        continue;
      }
      fz_append_data(ctx, fixed, bytes + from, at - from);
      fz_append_string(ctx, fixed, text);
      from = to;
    }
    fz_append_data(ctx, fixed, bytes + from, size - from);
    pdf_update_stream(ctx, pass.doc, stream, fixed, 0);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, fixed);
    fz_drop_stream(ctx, in);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (use.interpolated) pass.Log("Interpolation of inline images removed");
  if (use.rounded) pass.Log("Reals beyond the range %s allows written as integers", pass.Level());
  if (use.unknownOperators) pass.Log("Operators no reader knows removed from content, with their operands");
  if (use.mendedOperands) pass.Log("Content operators given the operands readers take them with");
  if (use.gluedOperators) pass.Log("Content operators written apart from the comment or delimiter after them");
}

// What content stream `stream` uses, from q depth `nesting` on; one that cannot be read counts as
// using both device spaces. Throws MuPDF memory errors.
ContentUse ScanContent(fz_context* ctx, pdf_obj* stream, int type, int& nesting, bool continued) {
  ContentUse use;
  fz_stream* in = nullptr;
  fz_var(in);
  fz_var(use);
  fz_try(ctx) {
    in = pdf_open_stream(ctx, stream);
    use = ScanContentStream(ctx, in, type, nesting, nullptr, continued);
  }
  fz_always(ctx) { fz_drop_stream(ctx, in); }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    use.spaces = kRgb | kCmyk;
  }
  return use;
}

// Writes content stream `stream` as MuPDF decodes it when its data does not decode whole (MuPDF
// reads it up to the fault and draws that): other readers, and validators, then read what it
// draws. Throws MuPDF errors.
void WriteDecodedWhenDamaged(Pass& pass, pdf_obj* stream) {
  fz_context* ctx = pass.ctx;
  if (!pdf_dict_get(ctx, stream, PDF_NAME(Filter))) return;
  const int before = pass.errors.count();
  fz_buffer* data = pdf_load_stream(ctx, stream);
  fz_try(ctx) {
    if (pass.errors.count() != before) {
      pdf_update_stream(ctx, pass.doc, stream, data, 0);
      pass.Log("Content streams that do not decode whole written as readers decode them");
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, data); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// The device spaces content in parts paints in: a stream, an array of streams (a page's, read as
// one) or a dictionary of them (a Type 3 font's glyphs). Streams are mended (MendContent); what is
// beyond the level's limits otherwise is refused. Throws MuPDF errors.
int DeviceSpacesDrawn(Pass& pass, pdf_obj* content, const char* where) {
  fz_context* ctx = pass.ctx;
  int spaces = 0;
  const bool single = pdf_is_stream(ctx, content), array = pdf_is_array(ctx, content);
  const int parts = single ? 1 : array ? pdf_array_len(ctx, content) : pdf_dict_len(ctx, content);
  int nesting = 0;
  for (int i = 0; i < parts; ++i) {
    pdf_obj* part = single ? content : array ? pdf_array_get(ctx, content, i) : pdf_dict_get_val(ctx, content, i);
    if (!pdf_is_stream(ctx, part)) continue;
    if (!array) nesting = 0;
    const bool continued = array && i > 0;
    WriteDecodedWhenDamaged(pass, part);
    const ContentUse use = ScanContent(ctx, part, pass.type, nesting, continued);
    spaces |= use.spaces;
    if (use.interpolated || use.rounded || use.unknownOperators || use.mendedOperands || use.gluedOperators)
      MendContent(pass, part, use, continued);
    if (*use.beyond) pass.Refuse("Content of %s with %s stays", where, use.beyond);
  }
  return spaces;
}

// The device spaces the resources name: colour spaces, images, shadings and shading patterns.
int DeviceSpacesNamed(fz_context* ctx, pdf_obj* resources) {
  int spaces = 0;
  pdf_obj* spacesDict = pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace));
  for (int i = 0, n = pdf_dict_len(ctx, spacesDict); i < n; ++i)
    spaces |= DeviceSpacesOf(ctx, pdf_dict_get_val(ctx, spacesDict, i));
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Image)) &&
        !pdf_dict_get_bool(ctx, xobject, PDF_NAME(ImageMask)))
      spaces |= DeviceSpacesOf(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(ColorSpace)));
  }
  pdf_obj* shadings = pdf_dict_get(ctx, resources, PDF_NAME(Shading));
  for (int i = 0, n = pdf_dict_len(ctx, shadings); i < n; ++i)
    spaces |= DeviceSpacesOf(ctx, pdf_dict_get(ctx, pdf_dict_get_val(ctx, shadings, i), PDF_NAME(ColorSpace)));
  pdf_obj* patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
  for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
    pdf_obj* shading = pdf_dict_get(ctx, pdf_dict_get_val(ctx, patterns, i), PDF_NAME(Shading));
    spaces |= DeviceSpacesOf(ctx, pdf_dict_get(ctx, shading, PDF_NAME(ColorSpace)));
  }
  return spaces;
}

// The ICC based colour space made from the profile set for `space` (made once), null when there
// is none or it cannot be read. Throws MuPDF errors.
pdf_obj* DefaultSpace(Pass& pass, DeviceSpace space) {
  fz_context* ctx = pass.ctx;
  ObjPtr& made = pass.defaultSpaces[space == kCmyk];
  if (made.get()) return made.get();
  std::optional<IccProfile> profile;
  CxxInMu(ctx, [&] { profile = ReadIccProfile(pass.pdf->conformanceProfiles[space == kCmyk]); });
  if (!profile || profile->components != (space == kCmyk ? 4 : 3)) return nullptr;
  fz_buffer* data = fz_new_buffer_from_copied_data(
      ctx, reinterpret_cast<const unsigned char*>(profile->data.data()), profile->data.size());
  pdf_obj* dict = nullptr;
  pdf_obj* array = nullptr;
  fz_var(dict);
  fz_var(array);
  fz_try(ctx) {
    dict = pdf_new_dict(ctx, pass.doc, 1);
    pdf_dict_put_int(ctx, dict, PDF_NAME(N), profile->components);
    array = pdf_new_array(ctx, pass.doc, 2);
    pdf_array_push(ctx, array, PDF_NAME(ICCBased));
    pdf_array_push_drop(ctx, array, pdf_add_stream(ctx, pass.doc, data, dict, 0));
    made.reset(pdf_add_object(ctx, pass.doc, array));
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, array);
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return made.get();
}

// Gives the resources the DefaultRGB and DefaultCMYK spaces of `spaces` (kRgb, kCmyk) they lack,
// from the profiles set for them. `holder` is the stream or page whose resources they are (made
// when it has none; null when they are inherited). Throws MuPDF errors.
void GiveDefaultSpaces(Pass& pass, pdf_obj* holder, pdf_obj* resources, int spaces, const char* where) {
  fz_context* ctx = pass.ctx;
  for (DeviceSpace space : {kRgb, kCmyk}) {
    if (!(spaces & space)) continue;
    const char* key = space == kCmyk ? "DefaultCMYK" : "DefaultRGB";
    const char* name = space == kCmyk ? "DeviceCMYK" : "DeviceRGB";
    if (pdf_dict_gets(ctx, pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace)), key)) continue;
    pdf_obj* calibrated = DefaultSpace(pass, space);
    if (!calibrated) {
      pass.Refuse("%s colour on %s without a profile for it stays", name, where);
      continue;
    }
    if (!pdf_is_dict(ctx, resources)) {
      if (!holder) {
        pass.Refuse("%s colour on %s, whose resources are not its own, stays", name, where);
        continue;
      }
      resources = pdf_dict_put_dict(ctx, holder, PDF_NAME(Resources), 1);
    }
    pdf_obj* spacesDict = pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace));
    if (!pdf_is_dict(ctx, spacesDict)) spacesDict = pdf_dict_put_dict(ctx, resources, PDF_NAME(ColorSpace), 1);
    pdf_dict_puts(ctx, spacesDict, key, calibrated);
    pass.Log("%s colour on %s calibrated by the %s profile", name, where, space == kCmyk ? "CMYK" : "RGB");
  }
}

// Writes the device space `space` where colour space `array` uses it as the base of an indexed
// space, the alternate of a separation or DeviceN space or a DeviceN space's process space, nested
// ones too, as `calibrated`: what
// the default space in the same resources makes of it, written where validators that look at the
// space alone (PDFBox Preflight) find it. Throws MuPDF errors.
void CalibrateWithin(Pass& pass, pdf_obj* array, DeviceSpace space, pdf_obj* calibrated, int depth = 0) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_array(ctx, array) || depth > 4) return;
  const char* family = pdf_to_name(ctx, pdf_array_get(ctx, array, 0));
  const int at = !strcmp(family, "Indexed") || !strcmp(family, "I") ? 1
                 : !strcmp(family, "Separation") || !strcmp(family, "DeviceN") ? 2
                                                                                  : 0;
  if (!at) return;
  auto isDevice = [&](pdf_obj* inner) {
    const char* name = pdf_to_name(ctx, inner);
    return space == kCmyk ? !strcmp(name, "DeviceCMYK") || !strcmp(name, "CMYK")
                          : !strcmp(name, "DeviceRGB") || !strcmp(name, "RGB");
  };
  pdf_obj* inner = pdf_array_get(ctx, array, at);
  if (isDevice(inner)) pdf_array_put(ctx, array, at, calibrated);
  else CalibrateWithin(pass, inner, space, calibrated, depth + 1);
  // A DeviceN space's process space and colourants.
  pdf_obj* attributes = !strcmp(family, "DeviceN") ? pdf_array_get(ctx, array, 4) : nullptr;
  pdf_obj* process = pdf_dict_gets(ctx, attributes, "Process");
  if (isDevice(pdf_dict_get(ctx, process, PDF_NAME(ColorSpace)))) pdf_dict_put(ctx, process, PDF_NAME(ColorSpace), calibrated);
  pdf_obj* colorants = pdf_dict_gets(ctx, attributes, "Colorants");
  for (int i = 0, n = pdf_dict_len(ctx, colorants); i < n; ++i)
    CalibrateWithin(pass, pdf_dict_get_val(ctx, colorants, i), space, calibrated, depth + 1);
}

// The named colour spaces of `resources` written calibrated (CalibrateWithin) for each device
// space of `spaces` the resources give a default for. Throws MuPDF errors.
void CalibrateNamedSpaces(Pass& pass, pdf_obj* resources, int spaces) {
  fz_context* ctx = pass.ctx;
  pdf_obj* named = pdf_dict_get(ctx, resources, PDF_NAME(ColorSpace));
  for (DeviceSpace space : {kRgb, kCmyk}) {
    pdf_obj* calibrated = pdf_dict_gets(ctx, named, space == kCmyk ? "DefaultCMYK" : "DefaultRGB");
    if (!(spaces & space) || !calibrated) continue;
    for (int i = 0, n = pdf_dict_len(ctx, named); i < n; ++i)
      CalibrateWithin(pass, pdf_dict_get_val(ctx, named, i), space, calibrated);
  }
}

// Device colours the output intent does not cover are calibrated: the resources that apply to the
// content of `holder` (`content` its content streams; see GiveDefaultSpaces) get a default space
// for them. The page they are on gets it too (PageSpaces), as validators look for it there.
// Throws MuPDF errors.
void CalibrateDeviceColours(Pass& pass, pdf_obj* holder, pdf_obj* resources, pdf_obj* content, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type == kNormalise) return;
  const int uncovered = (kRgb | kCmyk) & ~pass.intentSpaces;
  int spaces = DeviceSpacesNamed(ctx, resources) |
               DeviceSpacesOf(ctx, pdf_dict_get(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Group)), PDF_NAME(CS)));
  if (content) spaces |= DeviceSpacesDrawn(pass, content, where);
  spaces &= uncovered;
  pass.pageSpaces |= spaces;
  GiveDefaultSpaces(pass, holder, resources, spaces, where);
  CalibrateNamedSpaces(pass, holder ? pdf_dict_get(ctx, holder, PDF_NAME(Resources)) : resources, spaces);
}

// Whether content stream `stream` names `name` (any name when null); one that cannot be read
// counts as naming it. Throws MuPDF memory errors.
bool StreamNames(fz_context* ctx, pdf_obj* stream, const char* name) {
  bool names = false;
  fz_stream* in = nullptr;
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  fz_var(in);
  fz_var(names);
  fz_try(ctx) {
    in = pdf_open_stream(ctx, stream);
    for (pdf_token token = pdf_lex(ctx, in, &buf); token != PDF_TOK_EOF && !names; token = pdf_lex(ctx, in, &buf)) {
      if (token == PDF_TOK_NAME && (!name || !strcmp(buf.scratch, name))) names = true;
      if (token == PDF_TOK_KEYWORD && !strcmp(buf.scratch, "ID")) SkipInlineImage(ctx, in);
    }
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, in);
    pdf_lexbuf_fin(ctx, &buf);
  }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    names = true;
  }
  return names;
}

// Whether content `content` (a stream or a dictionary of them) names `name` (any name when null).
// Throws MuPDF memory errors.
bool ContentNames(fz_context* ctx, pdf_obj* content, const char* name) {
  if (pdf_is_stream(ctx, content)) return StreamNames(ctx, content, name);
  for (int i = 0, n = pdf_dict_len(ctx, content); i < n; ++i) {
    pdf_obj* part = pdf_dict_get_val(ctx, content, i);
    if (pdf_is_stream(ctx, part) && StreamNames(ctx, part, name)) return true;
  }
  return false;
}

// ---- resources, pages and annotations ----

void WalkResources(Pass& pass, pdf_obj* resources, const char* where, int depth);

// Adds to `missing` (an array of names) the fonts content stream `stream` selects (Tf) that are no
// font dictionary in `fonts`. Throws MuPDF errors.
void NoteFontsMissing(fz_context* ctx, pdf_obj* stream, pdf_obj* fonts, pdf_obj* missing) {
  fz_stream* in = pdf_open_stream(ctx, stream);
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  fz_try(ctx) {
    char name[kMaxName + 1] = "";
    for (pdf_token token = pdf_lex(ctx, in, &buf); token != PDF_TOK_EOF; token = pdf_lex(ctx, in, &buf)) {
      if (token == PDF_TOK_NAME) {
        if (!*name) fz_strlcpy(name, buf.scratch, sizeof name);  // MuPDF takes the first
      } else if (token == PDF_TOK_KEYWORD) {
        if (!strcmp(buf.scratch, "ID")) SkipInlineImage(ctx, in);
        if (!strcmp(buf.scratch, "Tf") && *name && !pdf_is_dict(ctx, pdf_dict_gets(ctx, fonts, name))) {
          bool noted = false;
          for (int i = 0, n = pdf_array_len(ctx, missing); i < n && !noted; ++i)
            noted = !strcmp(pdf_to_name(ctx, pdf_array_get(ctx, missing, i)), name);
          if (!noted) pdf_array_push_name(ctx, missing, name);
        }
        *name = '\0';
      }
    }
  }
  fz_always(ctx) {
    pdf_lexbuf_fin(ctx, &buf);
    fz_drop_stream(ctx, in);
  }
  fz_catch(ctx) {
    if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
  }
}

// A font that content of `holder` (a page, form, pattern or Type 3 font, `content` its streams)
// selects but its resources lack (or that is no font dictionary) is drawn by readers with a
// standard face: MuPDF's Times-Roman. That font is given to the resources under the name selected
// (the pass then embeds it), as validators ask every font selected to be there. `inherited` are
// the resources content without its own draws with. Throws MuPDF errors.
void GiveFontsMissing(Pass& pass, pdf_obj* holder, pdf_obj* content, pdf_obj* inherited, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* resources = pdf_dict_get(ctx, holder, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, resources)) resources = inherited;
  pdf_obj* missing = pdf_new_array(ctx, pass.doc, 1);
  pdf_obj* font = nullptr;
  fz_var(font);
  fz_try(ctx) {
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    const bool single = pdf_is_stream(ctx, content), array = pdf_is_array(ctx, content);
    const int parts = single ? 1 : array ? pdf_array_len(ctx, content) : pdf_dict_len(ctx, content);
    for (int i = 0; i < parts; ++i) {
      pdf_obj* part = single ? content : array ? pdf_array_get(ctx, content, i) : pdf_dict_get_val(ctx, content, i);
      if (pdf_is_stream(ctx, part)) NoteFontsMissing(ctx, part, fonts, missing);
    }
    if (pdf_array_len(ctx, missing)) {
      if (!pdf_is_dict(ctx, resources)) resources = pdf_dict_put_dict(ctx, holder, PDF_NAME(Resources), 1);
      if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
      font = pdf_add_new_dict(ctx, pass.doc, 3);
      pdf_dict_put(ctx, font, PDF_NAME(Type), PDF_NAME(Font));
      pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
      pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), "Times-Roman");
      for (int i = 0, n = pdf_array_len(ctx, missing); i < n; ++i) {
        const char* name = pdf_to_name(ctx, pdf_array_get(ctx, missing, i));
        pdf_dict_puts(ctx, fonts, name, font);
        pass.Log("Font %s selected on %s but missing given the face readers draw it with (Times-Roman)", name, where);
      }
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font);
    pdf_drop_obj(ctx, missing);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// What a page, form, tiling pattern, appearance or Type 3 font (`holder`) draws: `content` its
// content streams, and the resources it names: its own, else `inherited` (a form's or a Type 3
// font's from where it is drawn, a page's from its ancestors).
void WalkContent(Pass& pass, pdf_obj* holder, pdf_obj* content, pdf_obj* inherited, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  if (depth > kMaxDepth) return;
  if (pass.type != kNormalise) GiveFontsMissing(pass, holder, content, inherited, where);
  const bool inherits = !pdf_is_dict(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Resources))) && inherited;
  CalibrateDeviceColours(pass, inherits ? nullptr : holder,
                         inherits ? inherited : pdf_dict_get(ctx, holder, PDF_NAME(Resources)), content, where);
  WalkResources(pass, inherits ? inherited : pdf_dict_get(ctx, holder, PDF_NAME(Resources)), where, depth);
}

// A form drawn by itself (an annotation's appearance, an entry of the named appearances).
void WalkForm(Pass& pass, pdf_obj* form, const char* where) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_stream(ctx, form) || pass.Seen(form)) return;
  // An appearance without a box is drawn as nothing (MuPDF maps an empty box onto the annotation):
  // it gets the empty box PDF asks a form to name.
  pdf_obj* box = pdf_dict_get(ctx, form, PDF_NAME(BBox));
  if (pass.type != kNormalise && !(pdf_is_array(ctx, box) && pdf_array_len(ctx, box) == 4)) {
    pdf_dict_put_rect(ctx, form, PDF_NAME(BBox), fz_make_rect(0, 0, 0, 0));
    pass.Log("Appearances without a box, which readers draw as nothing, given an empty one");
  }
  RemoveTransparencyGroup(pass, form, where);
  WalkContent(pass, form, form, nullptr, where, 1);
}

// Makes XObject `xobject` (a stream object) an empty form, which draws nothing. Throws MuPDF errors.
void MakeEmptyForm(Pass& pass, pdf_obj* xobject) {
  fz_context* ctx = pass.ctx;
  fz_buffer* empty = fz_new_buffer(ctx, 1);
  fz_try(ctx) {
    pdf_update_stream(ctx, pass.doc, xobject, empty, 0);
    pdf_dict_put(ctx, xobject, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(ctx, xobject, PDF_NAME(BBox), fz_make_rect(0, 0, 0, 0));
  }
  fz_always(ctx) { fz_drop_buffer(ctx, empty); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// An image whose width or height is not a positive integer, which readers cannot draw (MuPDF
// fails on it and goes on), becomes an empty form. Throws MuPDF errors.
void EmptyUndrawableImage(Pass& pass, pdf_obj* image) {
  fz_context* ctx = pass.ctx;
  pdf_obj* width = pdf_dict_get(ctx, image, PDF_NAME(Width));
  pdf_obj* height = pdf_dict_get(ctx, image, PDF_NAME(Height));
  if ((pdf_is_int(ctx, width) && pdf_to_int(ctx, width) > 0 && pdf_is_int(ctx, height) && pdf_to_int(ctx, height) > 0) ||
      !pdf_is_indirect(ctx, image) || !pdf_is_stream(ctx, image))
    return;
  MakeEmptyForm(pass, image);
  for (pdf_obj* key : {PDF_NAME(Width), PDF_NAME(Height), PDF_NAME(BitsPerComponent), PDF_NAME(ColorSpace),
                       PDF_NAME(ImageMask), PDF_NAME(Decode), PDF_NAME(Mask), PDF_NAME(SMask), PDF_NAME(Intent)})
    pdf_dict_del(ctx, image, key);
  pass.Log("Images without a width and height, which readers cannot draw, removed");
}

// PDF/A has no PostScript: a PostScript XObject (which PDF readers draw as nothing) becomes an
// empty form, and a form loses the PostScript it carries for printers (its content is what it
// shows). Throws MuPDF errors.
void RemovePostScript(Pass& pass, pdf_obj* xobject) {
  fz_context* ctx = pass.ctx;
  const char* subtype = pdf_to_name(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)));
  if (!strcmp(subtype, "PS") && pdf_is_indirect(ctx, xobject) && pdf_is_stream(ctx, xobject)) {
    MakeEmptyForm(pass, xobject);
    pdf_dict_dels(ctx, xobject, "Level1");
    pass.Log("PostScript XObjects removed");
  } else if (!strcmp(subtype, "Form") &&
             (pdf_dict_gets(ctx, xobject, "PS") || pdf_name_eq(ctx, pdf_dict_gets(ctx, xobject, "Subtype2"), PDF_NAME(PS)))) {
    pdf_dict_dels(ctx, xobject, "PS");
    pdf_dict_dels(ctx, xobject, "Subtype2");
    pass.Log("PostScript of forms removed");
  }
}

void WalkXObjects(Pass& pass, pdf_obj* resources, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    if (pass.Seen(xobject)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
    if (pass.type != kNormalise) RemovePostScript(pass, xobject);
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
      RemoveTransparencyGroup(pass, xobject, where);
      WalkContent(pass, xobject, xobject, resources, where, depth + 1);
    } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
      if (pass.type != kNormalise) EmptyUndrawableImage(pass, xobject);
      FixImage(pass, xobject, where);
    }
  }
}

// PDF/A has no transfer functions: a graphics state's TR goes where it changes nothing (Identity),
// and TR2 may only name the default; other functions are refused.
void RemoveTransferFunctions(Pass& pass, pdf_obj* state, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* tr = pdf_dict_get(ctx, state, PDF_NAME(TR));
  pdf_obj* tr2 = pdf_dict_get(ctx, state, PDF_NAME(TR2));
  const bool identity = pdf_name_eq(ctx, tr, PDF_NAME(Identity)) || pdf_name_eq(ctx, tr, PDF_NAME(Default));
  if (tr && identity) {
    pdf_dict_del(ctx, state, PDF_NAME(TR));
    pass.Log("Identity transfer functions removed");
  } else if (tr) {
    pass.Refuse("A transfer function on %s stays", where);
  }
  if (pdf_name_eq(ctx, tr2, PDF_NAME(Identity))) pdf_dict_put(ctx, state, PDF_NAME(TR2), PDF_NAME(Default));
  else if (tr2 && !pdf_name_eq(ctx, tr2, PDF_NAME(Default))) pass.Refuse("A transfer function on %s stays", where);
}

void WalkStates(Pass& pass, pdf_obj* states, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type == kNormalise) return;
  for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
    pdf_obj* state = pdf_dict_get_val(ctx, states, i);
    if (pass.Seen(state)) continue;
    RemoveTransferFunctions(pass, state, where);
    if (pass.type != kPdfA1) continue;
    // Validators take a graphics state's font size for a real, whatever its writing.
    const double size = pdf_to_real(ctx, pdf_array_get(ctx, pdf_dict_get(ctx, state, PDF_NAME(Font)), 1));
    if (std::abs(size) > kPdfA1Limits.real)
      pass.Refuse("The font size %g of a graphics state on %s stays", size, where);
    if (const char* transparency = TransparencyOf(ctx, state)) pass.Refuse("%s on %s stays", transparency, where);
  }
}

// Tiling patterns draw with resources of their own; shading patterns may carry a graphics state.
void WalkPatterns(Pass& pass, pdf_obj* patterns, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
    pdf_obj* pattern = pdf_dict_get_val(ctx, patterns, i);
    if (pass.Seen(pattern)) continue;
    if (pdf_is_stream(ctx, pattern)) WalkContent(pass, pattern, pattern, nullptr, where, depth + 1);
    if (pass.type == kPdfA1) {
      pdf_obj* state = pdf_dict_get(ctx, pattern, PDF_NAME(ExtGState));
      if (const char* transparency = TransparencyOf(ctx, state)) pass.Refuse("%s on %s stays", transparency, where);
    }
  }
}

// The text of Type 3 glyph procedure `text` that gives its width (the first operand of the d0 or
// d1 it starts with): [from, to) and the width. False when it starts otherwise.
bool DeclaredGlyphWidth(const std::string& text, size_t& from, size_t& to, double& width) {
  std::vector<std::pair<size_t, size_t>> tokens;
  for (size_t at = 0; at < text.size() && tokens.size() < 8;) {
    if (IsType1Space(text[at])) {
      ++at;
    } else if (text[at] == '%') {
      while (at < text.size() && text[at] != '\n' && text[at] != '\r') ++at;
    } else {
      const size_t start = at;
      while (at < text.size() && !IsType1Space(text[at]) && !IsType1Delimiter(text[at])) ++at;
      if (at == start) return false;
      const std::string token = text.substr(start, at - start);
      if (token == "d0" || token == "d1") {
        if (tokens.size() != (token == "d0" ? 2u : 6u)) return false;
        char* end = nullptr;
        width = std::strtod(text.c_str() + tokens[0].first, &end);
        from = tokens[0].first;
        to = tokens[0].second;
        return end == text.c_str() + to;
      }
      tokens.emplace_back(start, at);
    }
  }
  return false;
}

// Makes the width glyph procedure `proc` of Type 3 font `base` declares `width`. Throws MuPDF
// errors.
void MatchType3Width(Pass& pass, pdf_obj* proc, double width, const char* base) {
  fz_context* ctx = pass.ctx;
  fz_buffer* text = pdf_load_stream(ctx, proc);
  fz_try(ctx) {
    bool declared = false;
    size_t from = 0, to = 0;
    double given = 0;
    CxxInMu(ctx, [&] {
      pass.programText.assign(reinterpret_cast<const char*>(text->data), text->len);
      declared = DeclaredGlyphWidth(pass.programText, from, to, given);
    });
    if (declared && std::abs(given - width) >= kType3WidthTolerance) {
      char number[32];
      std::snprintf(number, sizeof number, "%g", width);
      CxxInMu(ctx, [&] { pass.programText.replace(from, to - from, number); });
      fz_buffer* mended = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(pass.programText.data()), pass.programText.size());
      fz_try(ctx) { pdf_update_stream(ctx, pass.doc, proc, mended, 0); }
      fz_always(ctx) { fz_drop_buffer(ctx, mended); }
      fz_catch(ctx) { fz_rethrow(ctx); }
      pass.Log("Widths the glyphs of the Type 3 font %s declare made the font's", base);
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, text); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// PDF/A asks the width each glyph procedure of Type 3 font `font` declares (d0, d1) to be the one
// the font's Widths give the code that draws it. Readers place the glyphs by the Widths and draw
// the procedure whatever it declares, so the declaration is made the Widths' where the codes the
// pages draw with it agree on one (a procedure drawn for codes of other widths stays as it is).
// Throws MuPDF errors.
void MatchType3Widths(Pass& pass, pdf_obj* font) {
  fz_context* ctx = pass.ctx;
  pdf_obj* widths = pdf_dict_get(ctx, font, PDF_NAME(Widths));
  pdf_obj* procs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
  const int first = pdf_dict_get_int(ctx, font, PDF_NAME(FirstChar));
  const char* base = NameOr(ctx, pdf_dict_get(ctx, font, PDF_NAME(Name)), "(unnamed)");
  const char* names[256];
  EncodingNames(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), names);
  pdf_font_desc* loaded = pdf_load_font(ctx, pass.doc, nullptr, font);
  fz_try(ctx) {
    CxxInMu(ctx, [&] { pass.glyphWidthsSet.clear(); });
    for (int round = 0; round < 2; ++round)  // the widths each procedure is drawn with, then the mending
      for (int i = 0, n = pdf_array_len(ctx, widths); i < n && first + i < 256; ++i) {
        bool drawn = false;  // a Type 3 glyph is drawn by its code
        CxxInMu(ctx, [&] { drawn = pass.glyphsDrawn.count({loaded->font, first + i}) > 0; });
        const char* name = drawn ? names[first + i] : nullptr;
        pdf_obj* proc = name ? pdf_dict_gets(ctx, procs, name) : nullptr;
        const int num = pdf_to_num(ctx, proc);
        if (!pdf_is_stream(ctx, proc) || !num) continue;
        const double width = pdf_to_real(ctx, pdf_array_get(ctx, widths, i));
        bool agreed = false;
        CxxInMu(ctx, [&] {
          auto [it, added] = pass.glyphWidthsSet.emplace(num, width);
          if (round == 0 && !added && it->second != width) it->second = std::nan("");
          agreed = it->second == width;
        });
        if (round == 1 && agreed) MatchType3Width(pass, proc, width, base);
      }
  }
  fz_always(ctx) { pdf_drop_font(ctx, loaded); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

void WalkResources(Pass& pass, pdf_obj* resources, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_dict(ctx, resources) || depth > kMaxDepth) return;
  pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i) {
    pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3))) {
      EmbedFont(pass, font, where);
    } else if (!pass.Seen(font)) {
      // Glyphs that name no resources draw the same with resources of their own, which is where
      // validators look for the default colour spaces they need.
      if (pass.type != kNormalise) KeepType3Font(pass, font, where);
      pdf_obj* glyphs = pdf_dict_get(ctx, font, PDF_NAME(CharProcs));
      const bool own = pdf_dict_get(ctx, font, PDF_NAME(Resources)) || !ContentNames(ctx, glyphs, nullptr);
      WalkContent(pass, font, glyphs, own ? nullptr : resources, where, depth + 1);
    }
  }
  WalkStates(pass, pdf_dict_get(ctx, resources, PDF_NAME(ExtGState)), where);
  WalkPatterns(pass, pdf_dict_get(ctx, resources, PDF_NAME(Pattern)), where, depth);
  WalkXObjects(pass, resources, where, depth);
}

// The named appearances (/Names/AP): forms that no page draws, looked at as appearances are.
// Throws MuPDF errors.
void WalkNamedAppearances(Pass& pass) {
  fz_context* ctx = pass.ctx;
  pdf_obj* names = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root)), PDF_NAME(Names));
  if (!pdf_dict_get(ctx, names, PDF_NAME(AP))) return;
  pdf_obj* forms = pdf_load_name_tree(ctx, pass.doc, PDF_NAME(AP));
  fz_try(ctx) {
    for (int i = 0, n = pdf_dict_len(ctx, forms); i < n; ++i) WalkForm(pass, pdf_dict_get_val(ctx, forms, i), "a named appearance");
  }
  fz_always(ctx) { pdf_drop_obj(ctx, forms); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// ---- annotations ----

// Media and 3D annotations, and file attachments (PDF/A-2 only holds attached PDF/A files, which
// the pass cannot check): removed with what they hold.
bool IsRemovedAnnotation(Pass& pass, pdf_obj* subtype) {
  const char* type = pdf_to_name(pass.ctx, subtype);
  if (pass.type == kNormalise) return false;
  if (IsOneOf(type, {"Sound", "Movie", "Screen", "3D", "RichMedia"})) return true;
  return pass.type != kPdfA3 && !strcmp(type, "FileAttachment");
}

// Whether the level has the annotation type: PDF/A-1 those of PDF 1.4, PDF/A-2 and 3 those of
// ISO 32000-1 but media and 3D.
bool LevelHasAnnotation(Pass& pass, pdf_obj* subtype) {
  const char* type = pdf_to_name(pass.ctx, subtype);
  if (pass.type == kNormalise ||
      IsOneOf(type, {"Text", "Link", "FreeText", "Line", "Square", "Circle", "Highlight", "Underline", "Squiggly",
                     "StrikeOut", "Stamp", "Ink", "Popup", "Widget", "PrinterMark", "TrapNet"}))
    return true;
  return pass.type != kPdfA1 &&
         IsOneOf(type, {"Polygon", "PolyLine", "Caret", "FileAttachment", "Watermark", "Redact"});
}

// The attached file's name of a file attachment annotation.
const char* AttachedName(fz_context* ctx, pdf_obj* annot) {
  pdf_obj* spec = pdf_dict_get(ctx, annot, PDF_NAME(FS));
  pdf_obj* name = pdf_dict_get(ctx, spec, PDF_NAME(UF));
  if (!name) name = pdf_dict_get(ctx, spec, PDF_NAME(F));
  const char* text = pdf_is_string(ctx, name) ? pdf_to_text_string(ctx, name) : pdf_to_str_buf(ctx, spec);
  return *text ? text : "(unnamed)";
}

// Removes the popups whose annotation is no longer on the page.
void RemoveOrphanPopups(fz_context* ctx, pdf_obj* annots) {
  for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
    pdf_obj* annot = pdf_array_get(ctx, annots, i);
    pdf_obj* parent = pdf_dict_get(ctx, annot, PDF_NAME(Parent));
    if (parent && pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Popup)) &&
        !pdf_array_contains(ctx, annots, parent))
      pdf_array_delete(ctx, annots, i);
  }
}

// The annotations of a page, links and widgets included: media, 3D and attachments go, the others
// lose their forbidden actions (a widget at PDF/A-1 every action) and are printed, never hidden.
void FixAnnotations(Pass& pass, pdf_obj* pageObj, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
  bool flagged = false, removed = false;
  for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
    pdf_obj* annot = pdf_array_get(ctx, annots, i);
    if (!pdf_is_dict(ctx, annot)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if (IsRemovedAnnotation(pass, subtype)) {
      if (pdf_name_eq(ctx, subtype, PDF_NAME(FileAttachment)))
        pass.Log("Embedded file \"%.200s\" of an annotation on %s removed", AttachedName(ctx, annot), where);
      else pass.Log("%s annotation on %s removed", pdf_to_name(ctx, subtype), where);
      pdf_array_delete(ctx, annots, i);
      removed = true;
      continue;
    }
    char what[160];
    std::snprintf(what, sizeof what, "a %s annotation on %s", NameOr(ctx, subtype, "(untyped)"), where);
    RemoveActions(pass, annot, what);
    if (pass.type == kPdfA1 && pdf_name_eq(ctx, subtype, PDF_NAME(Widget)) && pdf_dict_get(ctx, annot, PDF_NAME(A))) {
      pass.Log("%s action of %s removed", NameOr(ctx, pdf_dict_getp(ctx, annot, "A/S"), "An"), what);
      pdf_dict_del(ctx, annot, PDF_NAME(A));
    }
    // PDF/A-2 leaves popups' flags free.
    if (pass.type != kPdfA1 && pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) continue;
    if (pass.type == kPdfA1 && IsTransparent(ctx, annot, PDF_NAME(CA))) pass.Refuse("Transparency of %s stays", what);
    const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    int wanted =
        (flags & ~(PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW | PDF_ANNOT_IS_TOGGLE_NO_VIEW)) |
        PDF_ANNOT_IS_PRINT;
    // PDF/A-1 would have a note's icon neither zoomed nor turned, as readers draw it anyway.
    if (pass.type == kPdfA1 && pdf_name_eq(ctx, subtype, PDF_NAME(Text)))
      wanted |= PDF_ANNOT_IS_NO_ZOOM | PDF_ANNOT_IS_NO_ROTATE;
    if (wanted != flags) flagged = true;
    // Written even when unchanged: PDF/A asks every annotation for its flags, and MuPDF makes
    // appearances only for a document that has changes.
    pdf_dict_put_int(ctx, annot, PDF_NAME(F), wanted);
  }
  if (removed) RemoveOrphanPopups(ctx, annots);
  if (flagged) pass.Log("Annotations on %s made printable", where);
}

// Whether the annotation is a button widget, whose normal appearance is one stream per state.
bool IsButton(fz_context* ctx, pdf_obj* annot) {
  return pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
         pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(FT)), PDF_NAME(Btn));
}

// PDF/A keeps only an annotation's normal appearance (/N): for a button a dictionary of states, for
// every other annotation one stream (of a dictionary, the one its state /AS selects). An
// appearance that cannot be made to fit goes, for one to be made in its place. Gives whether a
// rollover or down appearance went.
bool NormaliseAppearance(Pass& pass, pdf_obj* annot) {
  fz_context* ctx = pass.ctx;
  pdf_obj* ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
  if (!ap) return false;
  if (!pdf_is_dict(ctx, ap) || pdf_is_stream(ctx, ap)) {
    pdf_dict_del(ctx, annot, PDF_NAME(AP));
    return false;
  }
  bool others = false;
  for (int i = pdf_dict_len(ctx, ap) - 1; i >= 0; --i)
    if (!pdf_name_eq(ctx, pdf_dict_get_key(ctx, ap, i), PDF_NAME(N))) {
      pdf_dict_del(ctx, ap, pdf_dict_get_key(ctx, ap, i));
      others = true;
    }
  pdf_obj* normal = pdf_dict_get(ctx, ap, PDF_NAME(N));
  pdf_obj* state = pdf_dict_get(ctx, annot, PDF_NAME(AS));
  if (IsButton(ctx, annot)) {
    if (pdf_is_stream(ctx, normal)) {
      // One look for every state: it becomes the look of the state the button is in.
      if (!pdf_is_name(ctx, state)) {
        pdf_dict_put(ctx, annot, PDF_NAME(AS), PDF_NAME(Off));
        state = PDF_NAME(Off);
      }
      pdf_obj* states = pdf_new_dict(ctx, pass.doc, 1);
      fz_try(ctx) {
        pdf_dict_put(ctx, states, state, normal);
        pdf_dict_put(ctx, ap, PDF_NAME(N), states);
      }
      fz_always(ctx) { pdf_drop_obj(ctx, states); }
      fz_catch(ctx) { fz_rethrow(ctx); }
      return others;
    }
    for (int i = pdf_dict_len(ctx, normal) - 1; i >= 0; --i)
      if (!pdf_is_stream(ctx, pdf_dict_get_val(ctx, normal, i)))
        pdf_dict_del(ctx, normal, pdf_dict_get_key(ctx, normal, i));
    if (!pdf_is_dict(ctx, normal) || !pdf_dict_len(ctx, normal)) pdf_dict_del(ctx, annot, PDF_NAME(AP));
    return others;
  }
  if (!pdf_is_stream(ctx, normal) && pdf_is_dict(ctx, normal)) {
    pdf_obj* chosen = pdf_dict_get(ctx, normal, state);
    if (!pdf_is_stream(ctx, chosen) && pdf_dict_len(ctx, normal) == 1) chosen = pdf_dict_get_val(ctx, normal, 0);
    if (pdf_is_stream(ctx, chosen)) pdf_dict_put(ctx, ap, PDF_NAME(N), chosen);
  }
  if (!pdf_is_stream(ctx, pdf_dict_get(ctx, ap, PDF_NAME(N)))) pdf_dict_del(ctx, annot, PDF_NAME(AP));
  return others;
}

// Annotations other than links and popups that lack an appearance get the one MuPDF makes, where it
// can make one.
void AddAppearances(Pass& pass, pdf_page* page, const char* where) {
  fz_context* ctx = pass.ctx;
  bool added = false;
  for (int list = 0; list < 2; ++list)
    for (pdf_annot* annot = list ? pdf_first_widget(ctx, page) : pdf_first_annot(ctx, page); annot;
         annot = list ? pdf_next_widget(ctx, annot) : pdf_next_annot(ctx, annot)) {
      pdf_obj* obj = pdf_annot_obj(ctx, annot);
      pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup)) || pdf_name_eq(ctx, subtype, PDF_NAME(Link)) ||
          pdf_dict_get(ctx, obj, PDF_NAME(AP)))
        continue;
      // A stamp's icon is Draft unless named; MuPDF draws an unnamed one only when told.
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Stamp)) && !pdf_dict_get(ctx, obj, PDF_NAME(Name)))
        pdf_dict_put(ctx, obj, PDF_NAME(Name), PDF_NAME(Draft));
      pdf_dirty_annot(ctx, annot);
      pdf_update_annot(ctx, annot);
      if (pdf_dict_get(ctx, obj, PDF_NAME(AP))) added = true;
    }
  if (added) pass.Log("Annotations on %s given appearances", where);
}

// Whether the level asks the annotation for an appearance: PDF/A-1 a widget's, PDF/A-2 and 3
// every one's but a popup's, a link's and one of no size.
bool NeedsAppearance(Pass& pass, pdf_obj* annot) {
  fz_context* ctx = pass.ctx;
  pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
  if (pass.type == kPdfA1) return pdf_name_eq(ctx, subtype, PDF_NAME(Widget));
  const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  return !pdf_name_eq(ctx, subtype, PDF_NAME(Popup)) && !pdf_name_eq(ctx, subtype, PDF_NAME(Link)) &&
         (rect.x1 != rect.x0 || rect.y1 != rect.y0);
}

// Gives an annotation that shows nothing (one of no area, a field on no page) the empty appearance
// that says so: a button the look of its state, any other a form. Throws MuPDF errors.
void GiveEmptyAppearance(Pass& pass, pdf_obj* annot) {
  fz_context* ctx = pass.ctx;
  const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  const fz_rect box = fz_make_rect(0, 0, fz_max(rect.x1 - rect.x0, 0), fz_max(rect.y1 - rect.y0, 0));
  fz_buffer* nothing = fz_new_buffer(ctx, 1);
  pdf_obj* form = nullptr;
  fz_var(form);
  fz_try(ctx) {
    form = pdf_new_xobject(ctx, pass.doc, box, fz_identity, nullptr, nothing);
    pdf_obj* ap = pdf_dict_put_dict(ctx, annot, PDF_NAME(AP), 1);
    if (IsButton(ctx, annot)) {
      pdf_obj* state = pdf_dict_get(ctx, annot, PDF_NAME(AS));
      if (!pdf_is_name(ctx, state)) {
        pdf_dict_put(ctx, annot, PDF_NAME(AS), PDF_NAME(Off));
        state = PDF_NAME(Off);
      }
      pdf_dict_put(ctx, pdf_dict_put_dict(ctx, ap, PDF_NAME(N), 1), state, form);
    } else {
      pdf_dict_put(ctx, ap, PDF_NAME(N), form);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, form);
    fz_drop_buffer(ctx, nothing);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

bool HasNoArea(fz_context* ctx, pdf_obj* annot) {
  const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  return rect.x1 <= rect.x0 || rect.y1 <= rect.y0;
}

// The form's widgets on no page show nothing: those the level asks an appearance of get an empty
// one (the pages' own have theirs by now).
void GiveOffPageWidgetsAppearances(Pass& pass, pdf_obj* fields, int depth, bool& given) {
  fz_context* ctx = pass.ctx;
  if (depth > kMaxDepth) return;
  for (int i = 0, n = pdf_array_len(ctx, fields); i < n; ++i) {
    pdf_obj* field = pdf_array_get(ctx, fields, i);
    if (!pdf_is_dict(ctx, field) || pass.Seen(field)) continue;
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, field, PDF_NAME(Subtype)), PDF_NAME(Widget)) &&
        !pdf_dict_get(ctx, field, PDF_NAME(AP)) && NeedsAppearance(pass, field)) {
      GiveEmptyAppearance(pass, field);
      given = true;
    }
    GiveOffPageWidgetsAppearances(pass, pdf_dict_get(ctx, field, PDF_NAME(Kids)), depth + 1, given);
  }
}

void GiveFormAppearances(Pass& pass) {
  fz_context* ctx = pass.ctx;
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root));
  pass.seen.clear();
  bool given = false;
  GiveOffPageWidgetsAppearances(pass, pdf_dict_getp(ctx, root, "AcroForm/Fields"), 0, given);
  if (given) pass.Log("Form fields on no page given empty appearances");
}

// An annotation of a type the level lacks, to be drawn into its page as its appearance shows it.
struct Flattened {
  pdf_obj* form;  // its normal appearance, kept
  fz_matrix ctm;  // from the form's space to the page's
};

// The transformation of the annotation's appearance into its rectangle: the form's box, turned by
// its matrix, fitted to the rectangle.
fz_matrix AppearanceTransform(fz_context* ctx, pdf_obj* annot, pdf_obj* form) {
  const fz_rect rect = pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect));
  const fz_matrix matrix = pdf_dict_get_matrix(ctx, form, PDF_NAME(Matrix));
  const fz_rect box = fz_transform_rect(pdf_dict_get_rect(ctx, form, PDF_NAME(BBox)), matrix);
  const float w = box.x1 - box.x0, h = box.y1 - box.y0;
  const float sx = w != 0 ? (rect.x1 - rect.x0) / w : 1, sy = h != 0 ? (rect.y1 - rect.y0) / h : 1;
  return fz_concat(matrix, fz_make_matrix(sx, 0, 0, sy, rect.x0 - box.x0 * sx, rect.y0 - box.y0 * sy));
}

// After appearances were made: each annotation keeps only its normal appearance, or, lacking one the
// level asks for, is refused; its appearance is looked at. At PDF/A-1 the colours go when the
// output intent is not RGB. Annotation types the level lacks go from the page, and those with an
// appearance are drawn into it (added to `flatten`). Throws MuPDF errors.
void FinishAnnotations(Pass& pass, pdf_obj* pageObj, const char* where, std::vector<Flattened>& flatten) {
  fz_context* ctx = pass.ctx;
  pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
  bool others = false, coloured = false, removed = false, empty = false;
  for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
    pdf_obj* annot = pdf_array_get(ctx, annots, i);
    if (!pdf_is_dict(ctx, annot)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if (pass.type != kNormalise && NormaliseAppearance(pass, annot)) others = true;
    pdf_obj* normal = pdf_dict_getp(ctx, annot, "AP/N");
    if (!LevelHasAnnotation(pass, subtype)) {
      if (pdf_is_stream(ctx, normal)) {
        WalkForm(pass, normal, where);
        const fz_matrix ctm = AppearanceTransform(ctx, annot, normal);
        CxxInMu(ctx, [&] { flatten.push_back({nullptr, ctm}); });
        flatten.back().form = pdf_keep_obj(ctx, normal);
        pass.Log("%s annotation on %s drawn into the page: %s has no such annotations", pdf_to_name(ctx, subtype),
                 where, pass.Level());
      } else {
        pass.Log("%s annotation on %s removed: %s has no such annotations, and it shows nothing",
                 NameOr(ctx, subtype, "An untyped"), where, pass.Level());
      }
      pdf_array_delete(ctx, annots, i);
      removed = true;
      continue;
    }
    if (pass.type != kNormalise && !normal && NeedsAppearance(pass, annot)) {
      // Without an appearance a reader shows nothing of it, but a form field's stays part of the form.
      if (HasNoArea(ctx, annot)) {
        GiveEmptyAppearance(pass, annot);
        empty = true;
      } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Widget))) {
        pass.Refuse("A form field on %s without an appearance, which cannot be made,", where);
      } else {
        pass.Log("%s annotation on %s removed: it has no appearance, and none can be made", NameOr(ctx, subtype, "An untyped"),
                 where);
        pdf_array_delete(ctx, annots, i);
        removed = true;
        continue;
      }
    }
    if (pass.type == kPdfA1 && !(pass.intentSpaces & kRgb) &&
        (pdf_dict_get(ctx, annot, PDF_NAME(C)) || pdf_dict_get(ctx, annot, PDF_NAME(IC)))) {
      pdf_dict_del(ctx, annot, PDF_NAME(C));
      pdf_dict_del(ctx, annot, PDF_NAME(IC));
      coloured = true;
    }
    pdf_obj* appearances = pdf_dict_get(ctx, annot, PDF_NAME(AP));
    for (int j = 0, n = pdf_dict_len(ctx, appearances); j < n; ++j) {
      pdf_obj* appearance = pdf_dict_get_val(ctx, appearances, j);
      if (pdf_is_stream(ctx, appearance)) WalkForm(pass, appearance, where);
      else
        for (int k = 0, states = pdf_dict_len(ctx, appearance); k < states; ++k)
          WalkForm(pass, pdf_dict_get_val(ctx, appearance, k), where);
    }
  }
  if (removed) RemoveOrphanPopups(ctx, annots);
  if (empty) pass.Log("Annotations of no size on %s given empty appearances", where);
  if (others) pass.Log("Rollover and down appearances of annotations on %s removed", where);
  if (coloured) pass.Log("Colours of annotations on %s removed: the output intent is not RGB", where);
}

// Draws the annotations the level lacks into the open page, each as a form of the page's
// resources. 1, or PDF_E_... .
int DrawFlattened(PDF* pdf, const std::vector<Flattened>& flatten) {
  fz_context* ctx = pdf->ctx;
  Canvas* canvas = CanvasOf(pdf);
  if (!canvas) return PDF_E_FAILED;
  pdf_obj* xobjects = nullptr;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        xobjects = pdf_dict_get(ctx, pdf_dict_get_inheritable(ctx, pdf->page.get()->obj, PDF_NAME(Resources)),
                                PDF_NAME(XObject));
      }))
    return result;
  int number = 0;
  try {
    for (const Flattened& item : flatten) {
      std::string name;
      for (bool taken = true; taken;) {
        name = "KwAnnot" + std::to_string(++number);
        if (int result = MuTry(ctx, PDF_E_FAILED, [&] { taken = pdf_dict_gets(ctx, xobjects, name.c_str()); }))
          return result;
      }
      canvas->Use("XObject", name, item.form);
      const fz_matrix& m = item.ctm;
      canvas->ops += "q " + Num(m.a) + " " + Num(m.b) + " " + Num(m.c) + " " + Num(m.d) + " " + Num(m.e) + " " +
                     Num(m.f) + " cm /" + name + " Do Q\n";
    }
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

// The annotations of a page that the pass removed and draws into it (WalkPage), kept until drawn.
struct PageFlattening {
  explicit PageFlattening(fz_context* context) : ctx(context) {}
  PageFlattening(const PageFlattening&) = delete;
  PageFlattening& operator=(const PageFlattening&) = delete;
  ~PageFlattening() {
    for (const Flattened& item : items) pdf_drop_obj(ctx, item.form);
  }
  fz_context* ctx;
  std::vector<Flattened> items;
};

// Page `index` and its annotations. Throws MuPDF errors.
void WalkPage(Pass& pass, int index, std::vector<Flattened>& flatten) {
  fz_context* ctx = pass.ctx;
  char where[32];
  std::snprintf(where, sizeof where, "page %d", index + 1);
  pdf_obj* pageObj = pdf_lookup_page_obj(ctx, pass.doc, index);
  pass.pageSpaces = 0;
  // A page's resources are required: one that has none, not even inherited, gets an empty set.
  if (pass.type != kNormalise && !pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources))))
    pdf_dict_put_dict(ctx, pageObj, PDF_NAME(Resources), 0);
  RemoveActions(pass, pageObj, where);
  RemoveTransparencyGroup(pass, pageObj, where);
  WalkContent(pass, pageObj, pdf_dict_get(ctx, pageObj, PDF_NAME(Contents)),
              pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources)), where, 0);
  FixAnnotations(pass, pageObj, where);
  pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
  if (pass.type != kNormalise)
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) NormaliseAppearance(pass, pdf_array_get(ctx, annots, i));
  pdf_page* page = pdf_load_page(ctx, pass.doc, index);
  fz_try(ctx) { AddAppearances(pass, page, where); }
  fz_always(ctx) { fz_drop_page(ctx, &page->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  FinishAnnotations(pass, pageObj, where, flatten);
  if (pass.pageSpaces) {
    pdf_obj* own = pdf_dict_get(ctx, pageObj, PDF_NAME(Resources));
    pdf_obj* resources = pdf_is_dict(ctx, own) ? own : pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources));
    GiveDefaultSpaces(pass, pageObj, resources, pass.pageSpaces, where);
  }
}

// Walks page `index`, then draws into it the annotations the level lacks. 0, or PDF_E_... .
int ConformPage(Pass& pass, int index) {
  PageFlattening flattening(pass.ctx);
  if (int result = MuTry(pass.ctx, PDF_E_FAILED, [&] { WalkPage(pass, index, flattening.items); })) return result;
  if (flattening.items.empty()) return 0;
  int result = pdfEditPage(pass.pdf, index + 1);
  if (result >= 0) result = DrawFlattened(pass.pdf, flattening.items);
  const int ended = pdfEndPage(pass.pdf);
  if (result >= 0) result = ended;
  return result < 0 ? result : 0;
}

// ---- forms that draw themselves ----

// The resource categories whose entries draw with resources of their own and are walked for
// cycles: forms and tiling patterns (a Type 3 font drawing with itself is left to readers, who
// draw it, and validators take it).
constexpr const char* kDrawerCategories[] = {"XObject", "Pattern"};

// Whether `value`, an entry of resource category `category`, draws with resources of its own: an
// indirect form or tiling pattern.
bool IsDrawer(fz_context* ctx, pdf_obj* value, const char* category) {
  if (!pdf_is_indirect(ctx, value) || !pdf_is_stream(ctx, value)) return false;
  if (!strcmp(category, "XObject"))
    return pdf_name_eq(ctx, pdf_dict_get(ctx, value, PDF_NAME(Subtype)), PDF_NAME(Form));
  return pdf_dict_get_int(ctx, value, PDF_NAME(PatternType)) == 1;
}

// Removes entry `name` of category `category` from the resources of `holder`, which are first
// made its own (shared resources are copied). Throws MuPDF errors.
void RemoveResource(fz_context* ctx, pdf_obj* holder, const char* category, const char* name) {
  pdf_obj* resources = pdf_dict_get(ctx, holder, PDF_NAME(Resources));
  if (pdf_is_indirect(ctx, resources)) {
    pdf_dict_put_drop(ctx, holder, PDF_NAME(Resources), pdf_copy_dict(ctx, resources));
    resources = pdf_dict_get(ctx, holder, PDF_NAME(Resources));
  }
  pdf_obj* entries = pdf_dict_gets(ctx, resources, category);
  if (pdf_is_indirect(ctx, entries)) {
    pdf_dict_puts_drop(ctx, resources, category, pdf_copy_dict(ctx, entries));
    entries = pdf_dict_gets(ctx, resources, category);
  }
  pdf_dict_dels(ctx, entries, name);
}

// Rewrites form `stream` without its operators "/`name` Do". Throws MuPDF errors.
void RemoveDraws(Pass& pass, pdf_obj* stream, const char* name) {
  fz_context* ctx = pass.ctx;
  fz_buffer* data = pdf_load_stream(ctx, stream);
  fz_buffer* kept = nullptr;
  fz_stream* in = nullptr;
  pdf_lexbuf buf;
  pdf_lexbuf_init(ctx, &buf, PDF_LEXBUF_SMALL);
  fz_var(kept);
  fz_var(in);
  fz_try(ctx) {
    unsigned char* bytes = nullptr;
    const size_t size = fz_buffer_storage(ctx, data, &bytes);
    kept = fz_new_buffer(ctx, size);
    in = fz_open_buffer(ctx, data);
    int64_t copied = 0, before = 0, nameFrom = -1;
    for (pdf_token token = pdf_lex(ctx, in, &buf); token != PDF_TOK_EOF; token = pdf_lex(ctx, in, &buf)) {
      const int64_t after = fz_tell(ctx, in);
      if (token == PDF_TOK_KEYWORD && !strcmp(buf.scratch, "Do") && nameFrom >= 0) {
        fz_append_data(ctx, kept, bytes + copied, static_cast<size_t>(nameFrom - copied));
        fz_append_byte(ctx, kept, ' ');
        copied = after;
      }
      nameFrom = token == PDF_TOK_NAME && !strcmp(buf.scratch, name) ? before : -1;
      if (token == PDF_TOK_KEYWORD && !strcmp(buf.scratch, "ID")) SkipInlineImage(ctx, in);
      before = fz_tell(ctx, in);
    }
    fz_append_data(ctx, kept, bytes + copied, size - static_cast<size_t>(copied));
    pdf_update_stream(ctx, pass.doc, stream, kept, 0);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, in);
    pdf_lexbuf_fin(ctx, &buf);
    fz_drop_buffer(ctx, kept);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// A walk over what the pages draw with, forms and tiling patterns, finding the entries that lead
// back to a drawer it lies in.
struct CycleWalk {
  struct Back {
    int holder;  // the drawer whose resources hold the entry
    std::string category, name;
    int target;  // the drawer it lies in
  };
  std::unordered_map<int, int> state;  // 1: on the path walked, 2: walked
  std::vector<Back> used;               // entries back that the holder's content names
  std::unordered_set<int> reached;      // drawers reached (DrawnAvoiding)
};

// Walks the drawers of `resources` (those of `holder`, null for a page) depth first. An entry
// leading back to a drawer on the path that the holder's content does not name is removed (no
// reader draws it); one it names is kept in walk.used. Throws MuPDF errors.
void WalkDrawers(Pass& pass, CycleWalk& walk, pdf_obj* holder, pdf_obj* resources, int depth) {
  fz_context* ctx = pass.ctx;
  if (depth > kMaxDepth) return;
  for (const char* category : kDrawerCategories) {
    pdf_obj* entries = pdf_dict_gets(ctx, resources, category);
    for (int i = pdf_dict_len(ctx, entries) - 1; i >= 0; --i) {
      pdf_obj* value = pdf_dict_get_val(ctx, entries, i);
      if (!IsDrawer(ctx, value, category)) continue;
      const int target = pdf_to_num(ctx, value);
      int state = 0;
      CxxInMu(ctx, [&] { state = walk.state[target]; });
      const char* name = pdf_to_name(ctx, pdf_dict_get_key(ctx, entries, i));
      if (state == 1 && holder && !ContentNames(ctx, holder, name)) {
        RemoveResource(ctx, holder, category, name);
        pass.Log("Resources naming a form or pattern they lie in, which nothing draws, removed");
        entries = pdf_dict_gets(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Resources)), category);
      } else if (state == 1 && holder) {
        CxxInMu(ctx, [&] { walk.used.push_back({pdf_to_num(ctx, holder), category, name, target}); });
      } else if (state == 0) {
        CxxInMu(ctx, [&] { walk.state[target] = 1; });
        WalkDrawers(pass, walk, value, pdf_dict_get(ctx, value, PDF_NAME(Resources)), depth + 1);
        CxxInMu(ctx, [&] { walk.state[target] = 2; });
      }
    }
  }
}

// Adds to walk.reached the drawers of `resources` and those they draw with, but drawer `avoided`
// and what is drawn only through it. Throws MuPDF errors.
void ReachDrawers(Pass& pass, CycleWalk& walk, pdf_obj* resources, int avoided, int depth) {
  fz_context* ctx = pass.ctx;
  if (depth > kMaxDepth) return;
  for (const char* category : kDrawerCategories) {
    pdf_obj* entries = pdf_dict_gets(ctx, resources, category);
    for (int i = 0, n = pdf_dict_len(ctx, entries); i < n; ++i) {
      pdf_obj* value = pdf_dict_get_val(ctx, entries, i);
      const int num = pdf_to_num(ctx, value);
      if (!IsDrawer(ctx, value, category) || num == avoided) continue;
      bool first = false;
      CxxInMu(ctx, [&] { first = walk.reached.insert(num).second; });
      if (first) ReachDrawers(pass, walk, pdf_dict_get(ctx, value, PDF_NAME(Resources)), avoided, depth + 1);
    }
  }
}

// Whether drawer `wanted` is drawn from the pages without passing through drawer `avoided`.
// Throws MuPDF errors.
bool DrawnAvoiding(Pass& pass, CycleWalk& walk, int wanted, int avoided) {
  fz_context* ctx = pass.ctx;
  CxxInMu(ctx, [&] { walk.reached.clear(); });
  for (int i = 0, n = pdf_count_pages(ctx, pass.doc); i < n; ++i)
    ReachDrawers(pass, walk,
                 pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, pass.doc, i), PDF_NAME(Resources)), avoided, 0);
  bool drawn = false;
  CxxInMu(ctx, [&] { drawn = walk.reached.count(wanted) > 0; });
  return drawn;
}

// Forms and tiling patterns whose resources lead back to one they are drawn in
// (`walk` is the caller's, empty): an entry that is not drawn goes; a form drawing a form it is
// always drawn in (it is drawn from the pages through that one only) no longer draws it, as
// readers skip that draw; other cycles are refused. Throws MuPDF errors.
void BreakDrawingCycles(Pass& pass, CycleWalk& walk) {
  fz_context* ctx = pass.ctx;
  for (int i = 0, n = pdf_count_pages(ctx, pass.doc); i < n; ++i)
    WalkDrawers(pass, walk, nullptr,
                pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, pass.doc, i), PDF_NAME(Resources)), 0);
  for (size_t k = 0; k < walk.used.size(); ++k) {
    const CycleWalk::Back& back = walk.used[k];
    pdf_obj* holder = pdf_new_indirect(ctx, pass.doc, back.holder, 0);
    fz_try(ctx) {
      const bool forms = back.category == "XObject" && pdf_is_stream(ctx, holder) &&
                         pdf_name_eq(ctx, pdf_dict_get(ctx, holder, PDF_NAME(Subtype)), PDF_NAME(Form));
      if (forms && !DrawnAvoiding(pass, walk, back.holder, back.target)) {
        RemoveDraws(pass, holder, back.name.c_str());
        RemoveResource(ctx, holder, "XObject", back.name.c_str());
        pass.Log("Forms drawing a form they are drawn in no longer draw it, as readers skip that");
      } else {
        pass.Refuse("A %s drawing itself (object %d) stays", back.category == "XObject" ? "form" : "pattern",
                    back.target);
      }
    }
    fz_always(ctx) { pdf_drop_obj(ctx, holder); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
}

// ---- output intent and references ----

// The components of `profile` when it may be the PDF/A output intent's at the level: a printer or
// monitor profile of a grey, RGB or CMYK space, of ICC version 2 for PDF/A-1 (up to 4 for PDF/A-2
// and 3), whose /N agrees; 0 when it may not. Throws MuPDF errors.
int IntentComponents(Pass& pass, pdf_obj* profile) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_stream(ctx, profile)) return 0;
  fz_buffer* data = pdf_load_stream(ctx, profile);
  unsigned char* bytes = nullptr;
  const size_t size = fz_buffer_storage(ctx, data, &bytes);
  const int components = IccComponents(bytes, size);
  const bool suits = components && (!memcmp(bytes + 12, "prtr", 4) || !memcmp(bytes + 12, "mntr", 4)) &&
                     bytes[8] < (pass.type == kPdfA1 ? 3 : 5) &&
                     pdf_dict_get_int(ctx, profile, PDF_NAME(N)) == components;
  fz_drop_buffer(ctx, data);
  return suits ? components : 0;
}

// Keeps the document's PDF/A output intent when its profile suits the level: the device spaces it
// covers are then its own, other intents of another profile go (PDF/A asks one profile of them
// all), and 0 is given. Without one, 1: the document needs the sRGB intent (pdfAddOutputIntentW),
// which covers DeviceRGB. Throws MuPDF errors.
int KeepOutputIntent(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* intents = pdf_dict_get(ctx, root, PDF_NAME(OutputIntents));
  pdf_obj* kept = nullptr;
  int components = 0;
  for (int i = 0, n = pdf_array_len(ctx, intents); i < n && !kept; ++i) {
    pdf_obj* intent = pdf_array_get(ctx, intents, i);
    if (strcmp(pdf_to_name(ctx, pdf_dict_get(ctx, intent, PDF_NAME(S))), "GTS_PDFA1") != 0) continue;
    pdf_obj* profile = pdf_dict_get(ctx, intent, PDF_NAME(DestOutputProfile));
    components = IntentComponents(pass, profile);
    if (components) kept = profile;
  }
  if (!kept) return 1;
  for (int i = pdf_array_len(ctx, intents) - 1; i >= 0; --i) {
    pdf_obj* profile = pdf_dict_get(ctx, pdf_array_get(ctx, intents, i), PDF_NAME(DestOutputProfile));
    if (profile && pdf_to_num(ctx, profile) != pdf_to_num(ctx, kept)) {
      pass.Log("Output intent \"%.200s\" removed: its profile is not the PDF/A one",
               pdf_dict_get_text_string(ctx, pdf_array_get(ctx, intents, i), PDF_NAME(OutputConditionIdentifier)));
      pdf_array_delete(ctx, intents, i);
    }
  }
  pass.intentSpaces = components == 3 ? kRgb : components == 4 ? kCmyk : 0;
  pass.Log("The document's %s output intent kept", components == 3 ? "RGB" : components == 4 ? "CMYK" : "grey");
  return 0;
}

// Replaces with null every reference in `obj` (and the direct objects in it) to an object number
// past the end of the cross-reference table.
void NullReferencesPast(fz_context* ctx, pdf_obj* obj, int end, int depth) {
  if (depth > kMaxDepth) return;
  if (pdf_is_array(ctx, obj)) {
    for (int i = 0, n = pdf_array_len(ctx, obj); i < n; ++i) {
      pdf_obj* item = pdf_array_get(ctx, obj, i);
      if (pdf_is_indirect(ctx, item)) {
        if (pdf_to_num(ctx, item) >= end) pdf_array_put(ctx, obj, i, PDF_NULL);
      } else {
        NullReferencesPast(ctx, item, end, depth + 1);
      }
    }
  } else if (pdf_is_dict(ctx, obj)) {
    for (int i = pdf_dict_len(ctx, obj) - 1; i >= 0; --i) {
      pdf_obj* value = pdf_dict_get_val(ctx, obj, i);
      if (pdf_is_indirect(ctx, value)) {
        if (pdf_to_num(ctx, value) >= end) pdf_dict_del(ctx, obj, pdf_dict_get_key(ctx, obj, i));
      } else {
        NullReferencesPast(ctx, value, end, depth + 1);
      }
    }
  }
}

// Entries of images and forms that no PDF/A level has: interpolation, alternate images and OPI,
// and the colour space and mask of an image mask.
// (Interpolation is asked of images only, thumbnails among them, which need not say what they are.)
void RemoveImageEntries(Pass& pass, pdf_obj* obj) {
  fz_context* ctx = pass.ctx;
  if (pdf_dict_get(ctx, obj, PDF_NAME(Interpolate))) {
    if (pdf_dict_get_bool(ctx, obj, PDF_NAME(Interpolate))) pass.Log("Interpolation of images removed");
    pdf_dict_del(ctx, obj, PDF_NAME(Interpolate));
  }
  pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) pdf_dict_dels(ctx, obj, "Alternates");
  // An image mask paints in the current colour: a colour space or mask given with it is not read.
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)) && pdf_dict_get_bool(ctx, obj, PDF_NAME(ImageMask)) &&
      (pdf_dict_get(ctx, obj, PDF_NAME(ColorSpace)) || pdf_dict_get(ctx, obj, PDF_NAME(Mask)))) {
    pdf_dict_del(ctx, obj, PDF_NAME(ColorSpace));
    pdf_dict_del(ctx, obj, PDF_NAME(Mask));
    pass.Log("Colour spaces and masks of image masks, which readers do not read, removed");
  }
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Image)) || pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
    pdf_dict_dels(ctx, obj, "OPI");
}

// PDF/A has no LZW compression: stream `num` (dictionary `dict`) compressed with it is compressed
// with Flate instead, its data decoded whole (JPEG and fax images become their samples); one that
// cannot be decoded, or a JPEG 2000 image, stays and is refused. Throws MuPDF errors.
void ReplaceLzw(Pass& pass, int num, pdf_obj* dict) {
  fz_context* ctx = pass.ctx;
  pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  auto names = [&](std::initializer_list<const char*> wanted) {
    if (IsOneOf(pdf_to_name(ctx, filter), wanted)) return true;
    for (int i = 0, n = pdf_array_len(ctx, filter); i < n; ++i)
      if (IsOneOf(pdf_to_name(ctx, pdf_array_get(ctx, filter, i)), wanted)) return true;
    return false;
  };
  if (!names({"LZWDecode", "LZW"})) return;
  fz_buffer* data = nullptr;
  if (!names({"JPXDecode"})) {
    fz_try(ctx) { data = pdf_load_stream_number(ctx, pass.doc, num); }
    fz_catch(ctx) {
      if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    }
  }
  if (!data) {
    pass.Refuse("An LZW-compressed stream that cannot be decoded stays");
    return;
  }
  fz_buffer* packed = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(packed);
  fz_var(ref);
  fz_try(ctx) {
    size_t size = fz_deflate_bound(ctx, data->len);
    packed = fz_new_buffer(ctx, size);
    fz_deflate(ctx, packed->data, &size, data->data, data->len, FZ_DEFLATE_DEFAULT);
    packed->len = size;
    ref = pdf_new_indirect(ctx, pass.doc, num, 0);
    pdf_update_stream(ctx, pass.doc, ref, packed, 1);
    pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, ref);
    fz_drop_buffer(ctx, packed);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("LZW compression replaced by Flate");
}

// Every object of the file, where it may be: a reference to an object the file does not have
// reads as null, and is made null before the pass adds objects, as MuPDF numbers new objects from
// the end of the cross-reference table, and the table of a damaged file, rebuilt, may end before
// numbers still referred to (a reference to a lost font descriptor would otherwise lead to
// whatever object is made next). For PDF/A, images and forms also lose the entries no level has,
// wherever they are drawn from. Objects that cannot be read are left as they are. Throws MuPDF
// memory errors.
void ScanObjects(Pass& pass) {
  fz_context* ctx = pass.ctx;
  const int end = pdf_xref_len(ctx, pass.doc);
  NullReferencesPast(ctx, pdf_trailer(ctx, pass.doc), end, 0);
  for (int num = 1; num < end; ++num) {
    fz_try(ctx) {
      pdf_obj* obj = pdf_load_object(ctx, pass.doc, num);
      fz_try(ctx) {
        NullReferencesPast(ctx, obj, end, 0);
        // A file specification elsewhere than in the removed name tree (a page's associated
        // files, say) loses the file it embeds, as PDF/A-1 and 2 have none.
        if ((pass.type == kPdfA1 || pass.type == kPdfA2) && pdf_is_dict(ctx, obj) && pdf_dict_get(ctx, obj, PDF_NAME(EF))) {
          pdf_dict_del(ctx, obj, PDF_NAME(EF));
          pass.Log("Files embedded in file specifications removed");
        }
        if (pass.type != kNormalise && pdf_obj_num_is_stream(ctx, pass.doc, num)) {
          RemoveImageEntries(pass, obj);
          ReplaceLzw(pass, num, obj);
        }
      }
      fz_always(ctx) { pdf_drop_obj(ctx, obj); }
      fz_catch(ctx) { fz_rethrow(ctx); }
    }
    fz_catch(ctx) {
      if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    }
  }
}

// ---- limits of the objects written ----

// What a walk over the objects to be written for their limits met: objects reached, and kinds of
// what the level's limits refuse, each logged once.
struct LimitWalk {
  std::vector<bool> reached;
  std::vector<int> pending;
  int objects = 0;
  unsigned refused = 0;  // bits of the kinds logged
  bool rounded = false;
};

enum LimitKind { kInteger = 1, kReal = 2, kString = 4, kName = 8, kArray = 16, kDict = 32, kColourants = 64 };

// Where a value sits: the array or dictionary holding it, and its index or key (no holder: it is
// an object of its own, or a key).
struct Slot {
  pdf_obj* holder = nullptr;
  int index = 0;
  pdf_obj* key = nullptr;
};

// Holds `obj`, in object `num` (0: the trailer), at `slot`, to the level's limits: a real beyond
// its range is written there as the integer nearest it where that is allowed (RoundsToInteger),
// the rest is refused, the first of each kind named. References go to walk.pending. Throws MuPDF
// errors.
void CheckLimits(Pass& pass, LimitWalk& walk, pdf_obj* obj, int num, int depth, Slot slot = {}) {
  fz_context* ctx = pass.ctx;
  const Limits& limits = LimitsOf(pass.type);
  char where[32];
  std::snprintf(where, sizeof where, num ? "object %d" : "the trailer", num);
  auto refuse = [&](LimitKind kind, const char* what, long long value) {
    if (walk.refused & kind) return;
    walk.refused |= kind;
    pass.Refuse(what, value, where);
  };
  if (pdf_is_indirect(ctx, obj)) {
    const int ref = pdf_to_num(ctx, obj);
    if (ref > 0 && ref < static_cast<int>(walk.reached.size()) && !walk.reached[ref])
      CxxInMu(ctx, [&] {
        walk.reached[ref] = true;
        walk.pending.push_back(ref);
      });
  } else if (pdf_is_int(ctx, obj)) {
    const int64_t value = pdf_to_int64(ctx, obj);
    if (value < kMinInteger || value > kMaxInteger) refuse(kInteger, "The integer %lld in %s stays", value);
  } else if (pdf_is_real(ctx, obj)) {
    const double value = pdf_to_real(ctx, obj);
    if (std::abs(value) <= limits.real) return;
    if (slot.holder && RoundsToInteger(pass.type, value)) {
      pdf_obj* integer = pdf_new_int(ctx, std::llround(value));
      if (slot.key) pdf_dict_put_drop(ctx, slot.holder, slot.key, integer);
      else pdf_array_put_drop(ctx, slot.holder, slot.index, integer);
      walk.rounded = true;
    } else if (!(walk.refused & kReal)) {
      walk.refused |= kReal;
      pass.Refuse("The real %g in %s stays", value, where);
    }
  } else if (pdf_is_string(ctx, obj)) {
    const size_t length = pdf_to_str_len(ctx, obj);
    if (length > limits.string) refuse(kString, "A string of %lld bytes in %s stays", static_cast<long long>(length));
  } else if (pdf_is_name(ctx, obj)) {
    const size_t length = strlen(pdf_to_name(ctx, obj));
    if (length >= kMaxName) refuse(kName, "A name of %lld bytes or more in %s stays", static_cast<long long>(length));
  } else if (depth < kMaxDepth && pdf_is_array(ctx, obj)) {
    const int n = pdf_array_len(ctx, obj);
    if (n > limits.array) refuse(kArray, "An array of %lld elements in %s stays", n);
    const int colourants = pdf_array_len(ctx, pdf_array_get(ctx, obj, 1));
    if (pdf_name_eq(ctx, pdf_array_get(ctx, obj, 0), PDF_NAME(DeviceN)) && colourants > limits.colourants)
      refuse(kColourants, "A DeviceN colour space of %lld colourants in %s stays", colourants);
    for (int i = 0; i < n; ++i) CheckLimits(pass, walk, pdf_array_get(ctx, obj, i), num, depth + 1, {obj, i, nullptr});
  } else if (depth < kMaxDepth && pdf_is_dict(ctx, obj)) {
    const int n = pdf_dict_len(ctx, obj);
    if (n > limits.dict) refuse(kDict, "A dictionary of %lld entries in %s stays", n);
    for (int i = 0; i < n; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
      CheckLimits(pass, walk, key, num, depth + 1);
      CheckLimits(pass, walk, pdf_dict_get_val(ctx, obj, i), num, depth + 1, {obj, 0, key});
    }
  }
}

// Holds every object the file will be written with (those the trailer leads to) to the level's
// limits (CheckLimits), and their number. Throws MuPDF errors.
void CheckObjectLimits(Pass& pass) {
  fz_context* ctx = pass.ctx;
  LimitWalk walk;
  CxxInMu(ctx, [&] { walk.reached.assign(pdf_xref_len(ctx, pass.doc), false); });
  CheckLimits(pass, walk, pdf_trailer(ctx, pass.doc), 0, 0);
  while (!walk.pending.empty()) {
    int num = 0;
    CxxInMu(ctx, [&] {
      num = walk.pending.back();
      walk.pending.pop_back();
    });
    ++walk.objects;
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) { obj = pdf_load_object(ctx, pass.doc, num); }
    fz_catch(ctx) {
      if (fz_caught(ctx) == FZ_ERROR_MEMORY) fz_rethrow(ctx);
    }
    if (!obj) continue;
    fz_try(ctx) { CheckLimits(pass, walk, obj, num, 0); }
    fz_always(ctx) { pdf_drop_obj(ctx, obj); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
  if (walk.rounded) pass.Log("Reals beyond the range %s allows written as integers", pass.Level());
  if (walk.objects > kMaxObjects) pass.Refuse("%d objects, more than %d, stay", walk.objects, kMaxObjects);
}

// The document's language (/Lang) removed when it is no language tag (letters in parts of up to
// eight, joined by hyphens), which readers cannot use and validators reject. Throws MuPDF errors.
void DropUnreadableLanguage(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* lang = pdf_dict_get(ctx, root, PDF_NAME(Lang));
  if (!lang) return;
  const char* text = pdf_to_text_string(ctx, lang);
  bool tag = pdf_is_string(ctx, lang);
  int run = 0;  // letters of the part being read
  for (const char* c = text; *c && tag; ++c) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) tag = ++run <= 8;
    else tag = *c == '-' && run > 0 && (run = 0) == 0;
  }
  if (tag && (!*text || run > 0)) return;
  pass.Log("The document's language \"%.60s\", which is no language tag, removed", text);
  pdf_dict_del(ctx, root, PDF_NAME(Lang));
}

// A catalogue written directly in the trailer is made an object of its own, as PDF asks (and
// validators look for). Throws MuPDF errors.
void MakeCatalogAnObject(Pass& pass) {
  fz_context* ctx = pass.ctx;
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root));
  if (!pdf_is_dict(ctx, root) || pdf_is_indirect(ctx, root)) return;
  if (!pdf_dict_get(ctx, root, PDF_NAME(Type))) pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Catalog));
  pdf_obj* object = pdf_add_object(ctx, pass.doc, root);
  // (Adding the object may have begun a new trailer.)
  pdf_dict_put_drop(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root), object);
  pass.Log("The catalogue made an object of its own");
}

// ---- identification ----

// "D:YYYYMMDDHHmmSS..." as ISO 8601 with the offset the date gives, empty when it is not such a date.
std::string IsoDate(const char* pdfDate) {
  std::string text = pdfDate ? pdfDate : "";
  if (text.rfind("D:", 0) == 0) text.erase(0, 2);
  if (text.size() < 4) return {};
  for (size_t i = 0; i < std::min<size_t>(text.size(), 14); ++i)
    if (text[i] < '0' || text[i] > '9') return {};
  auto part = [&](size_t at, const char* otherwise) {
    return at + 2 <= text.size() && std::isdigit(static_cast<unsigned char>(text[at])) ? text.substr(at, 2)
                                                                                       : std::string(otherwise);
  };
  std::string iso = text.substr(0, 4) + "-" + part(4, "01") + "-" + part(6, "01") + "T" + part(8, "00") + ":" +
                    part(10, "00") + ":" + part(12, "00");
  const size_t zone = text.find_first_of("Z+-", 14 <= text.size() ? 14 : text.size());
  if (zone == std::string::npos || text[zone] == 'Z') return iso + "Z";
  std::string offset = text.substr(zone + 1);
  std::erase(offset, '\'');
  if (offset.size() < 4) return iso + "Z";
  return iso + text[zone] + offset.substr(0, 2) + ":" + offset.substr(2, 2);
}

// An ISO 8601 date as IsoDate gives it as "D:YYYYMMDDHHmmSS" with its zone ("Z" or "+HH'mm'"),
// empty for an empty one.
std::string PdfDate(const std::string& iso) {
  if (iso.size() < 20) return {};
  std::string date = "D:";
  for (char c : iso.substr(0, 19))
    if (std::isdigit(static_cast<unsigned char>(c))) date += c;
  const std::string zone = iso.substr(19);
  return zone == "Z" || zone.size() < 6 ? date + "Z" : date + zone.substr(0, 3) + "'" + zone.substr(4, 2) + "'";
}

std::string Xmp(const std::map<std::string, std::string>& info, int type) {
  // A carriage return is written as a reference: XML readers take a raw one (and CR LF) as a line
  // feed, and the XMP must give the information dictionary's text as it is.
  auto esc = [](const std::string& text) {
    std::string escaped = kw::XmlEscapeText(text);
    for (size_t at = escaped.find('\r'); at != std::string::npos; at = escaped.find('\r', at))
      escaped.replace(at, 1, "&#13;");
    return escaped;
  };
  std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
      " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
  xmp += "<pdfaid:part>" + std::to_string(type == kPdfA1 ? 1 : type) + "</pdfaid:part>\n";
  xmp += "<pdfaid:conformance>B</pdfaid:conformance>\n";
  auto get = [&](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  if (auto v = get("Title"); !v.empty())
    xmp += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + esc(v) + "</rdf:li></rdf:Alt></dc:title>\n";
  if (auto v = get("Author"); !v.empty())
    xmp += "<dc:creator><rdf:Seq><rdf:li>" + esc(v) + "</rdf:li></rdf:Seq></dc:creator>\n";
  if (auto v = get("Subject"); !v.empty())
    xmp +=
        "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + esc(v) + "</rdf:li></rdf:Alt></dc:description>\n";
  if (auto v = get("Keywords"); !v.empty()) xmp += "<pdf:Keywords>" + esc(v) + "</pdf:Keywords>\n";
  if (auto v = get("Producer"); !v.empty()) xmp += "<pdf:Producer>" + esc(v) + "</pdf:Producer>\n";
  if (auto v = get("Creator"); !v.empty()) xmp += "<xmp:CreatorTool>" + esc(v) + "</xmp:CreatorTool>\n";
  xmp += "<xmp:CreateDate>" + IsoDate(get("CreationDate").c_str()) + "</xmp:CreateDate>\n";
  xmp += "<xmp:ModifyDate>" + IsoDate(get("ModDate").c_str()) + "</xmp:ModifyDate>\n";
  xmp += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return xmp;
}

// Gives the information dictionary the dates XMP mirrors, and reads its text entries (dates as
// written) into `entries`. Throws MuPDF errors.
void ReadIdentity(PDF* pdf, std::map<std::string, std::string>& entries) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  pdf_obj* trailer = pdf_trailer(ctx, doc);
  pdf_obj* info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
  if (!pdf_is_dict(ctx, info)) {
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_add_new_dict(ctx, doc, 4));
    info = pdf_dict_get(ctx, trailer, PDF_NAME(Info));
  }
  char now[32];
  const std::time_t clock = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&clock, &utc);
  std::strftime(now, sizeof now, "D:%Y%m%d%H%M%SZ", &utc);
  // The creation date is written in full with its zone (UTC where it gives none), as the XMP
  // gives it: validators read a date without zone otherwise than its XMP form.
  char created[32] = "";
  const char* written = pdf_to_str_buf(ctx, pdf_dict_get(ctx, info, PDF_NAME(CreationDate)));
  CxxInMu(ctx, [&] { fz_strlcpy(created, PdfDate(IsoDate(written)).c_str(), sizeof created); });
  if (!*created) fz_strlcpy(created, now, sizeof created);
  pdf_dict_put_string(ctx, info, PDF_NAME(CreationDate), created, strlen(created));
  pdf_dict_put_string(ctx, info, PDF_NAME(ModDate), now, strlen(now));
  // An empty entry says nothing and has no place in the XMP, which must hold every entry there is.
  for (int i = pdf_dict_len(ctx, info) - 1; i >= 0; --i) {
    pdf_obj* value = pdf_dict_get_val(ctx, info, i);
    if (pdf_is_string(ctx, value) && !*pdf_to_text_string(ctx, value))
      pdf_dict_del(ctx, info, pdf_dict_get_key(ctx, info, i));
  }
  for (int i = 0, n = pdf_dict_len(ctx, info); i < n; ++i) {
    const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, info, i));
    pdf_obj* value = pdf_dict_get_val(ctx, info, i);
    if (!pdf_is_string(ctx, value)) continue;
    const bool date = !strcmp(key, "CreationDate") || !strcmp(key, "ModDate");
    const char* text = date ? pdf_to_str_buf(ctx, value) : pdf_to_text_string(ctx, value);
    CxxInMu(ctx, [&] { entries[key] = text; });
  }
}

// Writes the XMP metadata stream. Throws MuPDF errors.
void WriteMetadata(PDF* pdf, const std::string& xmp, int type) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  fz_buffer* data = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size());
  pdf_obj* dict = nullptr;
  fz_var(dict);
  fz_try(ctx) {
    dict = pdf_new_dict(ctx, doc, 2);
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
    pdf_dict_put_drop(ctx, root, PDF_NAME(Metadata), pdf_add_stream(ctx, doc, data, dict, 0));
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, data);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  // PDF/A asks for the file identifier in the trailer.
  pdf_obj* trailer = pdf_trailer(ctx, doc);
  if (!pdf_is_array(ctx, pdf_dict_get(ctx, trailer, PDF_NAME(ID)))) {
    unsigned char id[16];
    fz_memrnd(ctx, id, sizeof id);
    pdf_obj* ids = pdf_dict_put_array(ctx, trailer, PDF_NAME(ID), 2);
    pdf_array_push_string(ctx, ids, reinterpret_cast<const char*>(id), sizeof id);
    pdf_array_push_string(ctx, ids, reinterpret_cast<const char*>(id), sizeof id);
  }
  // PDF/A-1 is PDF 1.4, PDF/A-2 and 3 are PDF 1.7; the header says so, and the catalogue names no
  // later version.
  doc->version = type == kPdfA1 ? 14 : 17;
  pdf_dict_del(ctx, root, PDF_NAME(Version));
}

}  // namespace

int pdfCheckConformance(PDF* pdf, int type, uint32_t) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (type < kPdfA1 || type > kPdfA3) return PDF_E_INVALID_ARGUMENT;
  // The file is written without its encryption.
  if (int refused = Allow(pdf, Change::kProtection)) return refused;
  if (pdf->pageNumber) pdfEndPage(pdf);
  pdf->errorLog.clear();
  Pass pass(pdf, type);
  fz_context* ctx = pdf->ctx;
  int pages = 0;
  int needsIntent = 0;
  int result = MuTry(ctx, PDF_E_FAILED, [&] {
    ScanObjects(pass);
    if (type != kNormalise) MakeCatalogAnObject(pass);
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root));
    if (type != kNormalise) DropUnreadableLanguage(pass, root);
    RemoveDocumentActions(pass, root);
    if (type != kNormalise) MendOutlines(pass, root);
    RemoveEmbeddedFiles(pass, root);
    FixOptionalContent(pass, root);
    if (type != kNormalise) needsIntent = KeepOutputIntent(pass, root);
    pages = pdf_count_pages(ctx, pass.doc);
  });
  CycleWalk cycles;
  if (!result && type != kNormalise) result = MuTry(ctx, PDF_E_FAILED, [&] { BreakDrawingCycles(pass, cycles); });
  for (int i = 0; i < pages && !result; ++i) result = ConformPage(pass, i);
  if (!result) result = MuTry(ctx, PDF_E_FAILED, [&] { WalkNamedAppearances(pass); });
  if (!result && type != kNormalise) result = MuTry(ctx, PDF_E_FAILED, [&] { GiveFormAppearances(pass); });
  if (!result && type != kNormalise) result = MuTry(ctx, PDF_E_FAILED, [&] { MatchPrograms(pass); });
  if (!result && type != kNormalise) result = MuTry(ctx, PDF_E_FAILED, [&] { CheckObjectLimits(pass); });
  if (!result && pass.refused) {
    try {
      pdf->errorLog.emplace_back(std::string("The document cannot be made ") + pass.Level());
    } catch (...) {
      result = PDF_E_OUT_OF_MEMORY;
    }
    pdf->OutputChanged();
    return result ? result : PDF_E_NOT_CONFORMING;
  }
  if (!result && type != kNormalise) {
    std::map<std::string, std::string> entries;
    result = MuTry(ctx, PDF_E_FAILED, [&] { ReadIdentity(pdf, entries); });
    std::string xmp;
    if (!result) {
      try {
        xmp = Xmp(entries, type);
      } catch (...) {
        result = PDF_E_OUT_OF_MEMORY;
      }
    }
    if (!result) result = MuTry(ctx, PDF_E_FAILED, [&] { WriteMetadata(pdf, xmp, type); });
  }
  pdf->OutputChanged();
  if (result) return result;
  try {
    if (pass.doc->crypt) pdf->errorLog.emplace_back("Encryption removed");
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  pdf->encryptMethod = PDF_ENCRYPT_NONE;
  return needsIntent;
}

int pdfSetConformanceProfilesW(PDF* pdf, const char16_t* rgbFile, const char16_t* cmykFile) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  try {
    pdf->conformanceProfiles[0] = rgbFile ? kw::Utf16ToUtf8(rgbFile) : std::string();
    pdf->conformanceProfiles[1] = cmykFile ? kw::Utf16ToUtf8(cmykFile) : std::string();
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

int pdfAddOutputIntentW(PDF* pdf, const char16_t* iccFile) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (!iccFile) return PDF_E_INVALID_ARGUMENT;
  std::string name;
  std::optional<IccProfile> profile;
  try {
    const std::string path = kw::Utf16ToUtf8(iccFile);
    name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    profile = ReadIccProfile(path);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  if (!profile) return PDF_E_FILE;
  const int components = profile->components;
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  BufferPtr data(ctx);
  ObjPtr streamDict(ctx), intent(ctx);
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    data.reset(
        fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(profile->data.data()), profile->data.size()));
    streamDict.reset(pdf_new_dict(ctx, doc, 1));
    pdf_dict_put_int(ctx, streamDict.get(), PDF_NAME(N), components);
    intent.reset(pdf_new_dict(ctx, doc, 5));
    pdf_dict_put(ctx, intent.get(), PDF_NAME(Type), PDF_NAME(OutputIntent));
    pdf_dict_put_name(ctx, intent.get(), PDF_NAME(S), "GTS_PDFA1");
    pdf_dict_put_text_string(ctx, intent.get(), PDF_NAME(OutputConditionIdentifier), name.c_str());
    pdf_dict_put_text_string(ctx, intent.get(), PDF_NAME(Info), name.c_str());
    pdf_dict_put_drop(ctx, intent.get(), PDF_NAME(DestOutputProfile),
                      pdf_add_stream(ctx, doc, data.get(), streamDict.get(), 0));
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* intents = pdf_dict_put_array(ctx, root, PDF_NAME(OutputIntents), 1);
    pdf_array_push(ctx, intents, intent.get());
  });
  return result ? result : 1;
}

int pdfGetErrLogMessageCount(PDF* pdf) { return pdf ? static_cast<int>(pdf->errorLog.size()) : PDF_E_INVALID_ARGUMENT; }

int pdfGetErrLogMessage(PDF* pdf, int index, PdfErrLogMessage* message) {
  if (!pdf || !message || message->StructSize != sizeof(PdfErrLogMessage) || index < 0 ||
      index >= static_cast<int>(pdf->errorLog.size()))
    return 0;
  message->Message = pdf->errorLog[index].c_str();
  return 1;
}
