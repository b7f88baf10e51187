// PDF/A: the conformance pass over the output document, its output intent and its error log.
//
// The pass removes what the level forbids where that leaves the pages as they look (actions that
// run code or programs, additional actions, embedded files, JPEG 2000 compression and unused
// transparency groups in PDF/A-1, ...) and embeds a standard face for every font that is not
// embedded. What it cannot remove without changing the pages (transparency and hidden layers in
// PDF/A-1, composite fonts without their program) is named in the error log, and the document is
// then not identified as PDF/A.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unordered_set>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

enum ConformType { kPdfA1 = 0, kNormalise = 1, kPdfA2 = 2, kPdfA3 = 3 };

constexpr int kMaxDepth = 32;  // nesting of forms, fields, outlines and action chains walked

// A standard face embedded once for every font it stands in for.
struct EmbeddedFace {
  int descriptor;  // object number of its font descriptor
  std::string name;
};

struct Pass {
  PDF* pdf;
  fz_context* ctx;
  pdf_document* doc;
  int type;
  std::unordered_set<int> seen;  // objects already looked at
  std::map<std::string, EmbeddedFace> faces;
  int refused = 0;  // what stays and breaks the level

  const char* Level() const { return type == kPdfA1 ? "PDF/A-1b" : type == kPdfA2 ? "PDF/A-2b" : "PDF/A-3b"; }

  // Adds a message to the error log; the text is built inside, so that no C++ object of the caller
  // lives across a MuPDF call.
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CxxInMu(ctx, [&] { pdf->errorLog.emplace_back(text); });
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

// Whether the level forbids the action: normalising removes JavaScript only; PDF/A removes actions
// that run code, programs or media, change the form or the layers, and named actions other than
// page turns.
bool IsForbiddenAction(Pass& pass, pdf_obj* action) {
  fz_context* ctx = pass.ctx;
  const char* type = pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)));
  if (!strcmp(type, "JavaScript")) return true;
  if (pass.type == kNormalise) return false;
  if (IsOneOf(type, {"Launch", "Sound", "Movie", "ResetForm", "ImportData"})) return true;
  if (!strcmp(type, "Named"))
    return !IsOneOf(pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(N))),
                    {"NextPage", "PrevPage", "FirstPage", "LastPage"});
  return pass.type != kPdfA1 && IsOneOf(type, {"Hide", "SetOCGState", "Rendition", "Trans", "GoTo3DView"});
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
    if (IsForbiddenAction(pass, item)) {
      pass.Log("%s action of %s removed", NameOr(ctx, pdf_dict_get(ctx, item, PDF_NAME(S)), "An"), where);
      pdf_array_delete(ctx, next, i);
    } else if (!pass.Seen(item)) {
      FilterNextActions(pass, item, where, depth + 1);
    }
  }
}

// Removes the action `holder[key]` when the level forbids it, else the forbidden ones it chains.
void FilterAction(Pass& pass, pdf_obj* holder, const char* key, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  pdf_obj* action = pdf_dict_gets(ctx, holder, key);
  if (!pdf_is_dict(ctx, action)) return;
  if (IsForbiddenAction(pass, action)) {
    pass.Log("%s action of %s removed", NameOr(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), "An"), where);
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
}

void FilterOutlineActions(Pass& pass, pdf_obj* item, int depth) {
  fz_context* ctx = pass.ctx;
  for (; pdf_is_dict(ctx, item) && depth <= kMaxDepth && !pass.Seen(item);
       item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
    char where[160];
    std::snprintf(where, sizeof where, "the bookmark \"%.120s\"", pdf_dict_get_text_string(ctx, item, PDF_NAME(Title)));
    FilterAction(pass, item, "A", where, 0);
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

bool IsEmbedded(fz_context* ctx, pdf_obj* descriptor) {
  return pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
         pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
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

// The font descriptor of standard face `face` with its program embedded (made once per face), or
// null when MuPDF has no program for it. Its font name goes to `name`. Throws MuPDF errors.
pdf_obj* FaceDescriptor(Pass& pass, const char* face, char (&name)[128]) {
  fz_context* ctx = pass.ctx;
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
  pdf_obj* widths = nullptr;
  fz_var(loaded);
  fz_var(widths);
  fz_try(ctx) {
    pdf_dict_put(ctx, probe, PDF_NAME(Type), PDF_NAME(Font));
    pdf_dict_put(ctx, probe, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, probe, PDF_NAME(BaseFont), face);
    pdf_dict_put(ctx, probe, PDF_NAME(FontDescriptor), descriptor);
    if (pdf_obj* encoding = pdf_dict_get(ctx, font, PDF_NAME(Encoding)))
      pdf_dict_put(ctx, probe, PDF_NAME(Encoding), encoding);
    loaded = pdf_load_font(ctx, pass.doc, nullptr, probe);
    widths = pdf_new_array(ctx, pass.doc, 256);
    for (int code = 0; code < 256; ++code) pdf_array_push_int(ctx, widths, pdf_lookup_hmtx(ctx, loaded, code).w);
    pdf_dict_put(ctx, font, PDF_NAME(Widths), widths);
    pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 0);
    pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 255);
    pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
    pdf_dict_put_name(ctx, font, PDF_NAME(BaseFont), name);
    pdf_dict_put(ctx, font, PDF_NAME(FontDescriptor), descriptor);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, widths);
    pdf_drop_font(ctx, loaded);
    pdf_drop_obj(ctx, probe);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Embeds a standard face for the font `ref` when it is not embedded: the font keeps its encoding
// and character map, and gets the face's program and widths. Throws MuPDF errors.
void EmbedFont(Pass& pass, pdf_obj* ref, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* font = pdf_resolve_indirect(ctx, ref);
  if (!pdf_is_dict(ctx, font) || pass.Seen(ref)) return;
  char base[128];
  fz_strlcpy(base, NameOr(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)), "(unnamed)"), sizeof base);
  pdf_obj* subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) return;
  if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0))) {
    pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    if (!IsEmbedded(ctx, pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor))))
      pass.Refuse("Composite font %s on %s is not embedded", base, where);
    return;
  }
  pdf_obj* original = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
  if (IsEmbedded(ctx, original)) return;
  char name[128];
  const char* face = SubstituteFace(ctx, base, original);
  pdf_obj* descriptor = FaceDescriptor(pass, face, name);
  if (!descriptor) {
    pass.Refuse("Font %s on %s is not embedded, and no font was found to replace it", base, where);
    return;
  }
  fz_try(ctx) { UseFace(pass, font, face, descriptor, name); }
  fz_always(ctx) { pdf_drop_obj(ctx, descriptor); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Font %s replaced by the embedded font %s", base, name);
}

// ---- transparency and images ----

// What makes a graphics state transparent, null when it is opaque.
const char* TransparencyOf(fz_context* ctx, pdf_obj* state) {
  pdf_obj* alpha[] = {pdf_dict_get(ctx, state, PDF_NAME(ca)), pdf_dict_get(ctx, state, PDF_NAME(CA))};
  for (pdf_obj* value : alpha)
    if (pdf_is_number(ctx, value) && pdf_to_real(ctx, value) < 1) return "Transparency (constant alpha)";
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

// An image's entries that PDF/A forbids: interpolation, alternates and OPI go; in PDF/A-1 its
// JPEG 2000 compression goes and its soft mask is refused.
void FixImage(Pass& pass, pdf_obj* image, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type == kNormalise) return;
  for (const char* key : {"Interpolate", "Alternates", "OPI"}) pdf_dict_dels(ctx, image, key);
  if (pass.type != kPdfA1) return;
  if (pdf_dict_get(ctx, image, PDF_NAME(SMask)) || pdf_dict_get_int(ctx, image, PDF_NAME(SMaskInData)))
    pass.Refuse("Image with a soft mask (transparency) on %s stays", where);
  else if (pdf_is_jpx_image(ctx, image)) DecodeJpx(pass, image, where);
}

// ---- resources, pages and annotations ----

void WalkResources(Pass& pass, pdf_obj* resources, const char* where, int depth);

void WalkXObjects(Pass& pass, pdf_obj* xobjects, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    if (pass.Seen(xobject)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
      RemoveTransparencyGroup(pass, xobject, where);
      WalkResources(pass, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), where, depth + 1);
    } else if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) {
      FixImage(pass, xobject, where);
    }
  }
}

void WalkStates(Pass& pass, pdf_obj* states, const char* where) {
  fz_context* ctx = pass.ctx;
  if (pass.type != kPdfA1) return;
  for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
    pdf_obj* state = pdf_dict_get_val(ctx, states, i);
    if (pass.Seen(state)) continue;
    if (const char* transparency = TransparencyOf(ctx, state)) pass.Refuse("%s on %s stays", transparency, where);
  }
}

// Patterns draw with resources of their own; shading patterns may carry a graphics state.
void WalkPatterns(Pass& pass, pdf_obj* patterns, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
    pdf_obj* pattern = pdf_dict_get_val(ctx, patterns, i);
    if (pass.Seen(pattern)) continue;
    WalkResources(pass, pdf_dict_get(ctx, pattern, PDF_NAME(Resources)), where, depth + 1);
    if (pass.type == kPdfA1) {
      pdf_obj* state = pdf_dict_get(ctx, pattern, PDF_NAME(ExtGState));
      if (const char* transparency = TransparencyOf(ctx, state)) pass.Refuse("%s on %s stays", transparency, where);
    }
  }
}

void WalkResources(Pass& pass, pdf_obj* resources, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_dict(ctx, resources) || depth > kMaxDepth) return;
  pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i) {
    pdf_obj* font = pdf_dict_get_val(ctx, fonts, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)) && !pass.Seen(font))
      WalkResources(pass, pdf_dict_get(ctx, font, PDF_NAME(Resources)), where, depth + 1);
    else EmbedFont(pass, font, where);
  }
  WalkStates(pass, pdf_dict_get(ctx, resources, PDF_NAME(ExtGState)), where);
  WalkPatterns(pass, pdf_dict_get(ctx, resources, PDF_NAME(Pattern)), where, depth);
  WalkXObjects(pass, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), where, depth);
}

// Every appearance stream of an annotation: normal, rollover and down, each one stream or one per
// state.
void WalkAppearances(Pass& pass, pdf_obj* annot, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* appearances = pdf_dict_get(ctx, annot, PDF_NAME(AP));
  for (int i = 0, n = pdf_dict_len(ctx, appearances); i < n; ++i) {
    pdf_obj* appearance = pdf_dict_get_val(ctx, appearances, i);
    if (pdf_is_stream(ctx, appearance)) {
      if (pass.Seen(appearance)) continue;
      RemoveTransparencyGroup(pass, appearance, where);
      WalkResources(pass, pdf_dict_get(ctx, appearance, PDF_NAME(Resources)), where, 1);
      continue;
    }
    for (int j = 0, states = pdf_dict_len(ctx, appearance); j < states; ++j) {
      pdf_obj* state = pdf_dict_get_val(ctx, appearance, j);
      if (!pdf_is_stream(ctx, state) || pass.Seen(state)) continue;
      RemoveTransparencyGroup(pass, state, where);
      WalkResources(pass, pdf_dict_get(ctx, state, PDF_NAME(Resources)), where, 1);
    }
  }
}

// Annotation types the level does not have: media, 3D, and file attachments (PDF/A-2 only holds
// attached PDF/A files, which the pass cannot check).
bool IsForbiddenAnnotation(Pass& pass, pdf_obj* subtype) {
  const char* type = pdf_to_name(pass.ctx, subtype);
  if (pass.type == kNormalise) return false;
  if (IsOneOf(type, {"Sound", "Movie", "Screen", "3D", "RichMedia"})) return true;
  return pass.type != kPdfA3 && !strcmp(type, "FileAttachment");
}

// The attached file's name of a file attachment annotation.
const char* AttachedName(fz_context* ctx, pdf_obj* annot) {
  pdf_obj* spec = pdf_dict_get(ctx, annot, PDF_NAME(FS));
  pdf_obj* name = pdf_dict_get(ctx, spec, PDF_NAME(UF));
  if (!name) name = pdf_dict_get(ctx, spec, PDF_NAME(F));
  const char* text = pdf_is_string(ctx, name) ? pdf_to_text_string(ctx, name) : pdf_to_str_buf(ctx, spec);
  return *text ? text : "(unnamed)";
}

// The annotations of a page, links and widgets included: those the level does not have go, the
// others lose their forbidden actions and are printed, never hidden.
void FixAnnotations(Pass& pass, pdf_obj* pageObj, const char* where) {
  fz_context* ctx = pass.ctx;
  pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
  bool flagged = false;
  for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
    pdf_obj* annot = pdf_array_get(ctx, annots, i);
    if (!pdf_is_dict(ctx, annot)) continue;
    pdf_obj* subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if (IsForbiddenAnnotation(pass, subtype)) {
      if (pdf_name_eq(ctx, subtype, PDF_NAME(FileAttachment)))
        pass.Log("Embedded file \"%.200s\" of an annotation on %s removed", AttachedName(ctx, annot), where);
      else pass.Log("%s annotation on %s removed", pdf_to_name(ctx, subtype), where);
      pdf_array_delete(ctx, annots, i);
      continue;
    }
    char what[160];
    std::snprintf(what, sizeof what, "a %s annotation on %s", NameOr(ctx, subtype, "(untyped)"), where);
    RemoveActions(pass, annot, what);
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) continue;
    if (pass.type == kPdfA1) {
      pdf_obj* alpha = pdf_dict_get(ctx, annot, PDF_NAME(CA));
      if (pdf_is_number(ctx, alpha) && pdf_to_real(ctx, alpha) < 1) pass.Refuse("Transparency of %s stays", what);
    }
    const int flags = pdf_dict_get_int(ctx, annot, PDF_NAME(F));
    const int wanted =
        (flags & ~(PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW | PDF_ANNOT_IS_TOGGLE_NO_VIEW)) |
        PDF_ANNOT_IS_PRINT;
    if (wanted != flags) {
      pdf_dict_put_int(ctx, annot, PDF_NAME(F), wanted);
      flagged = true;
    }
  }
  if (flagged) pass.Log("Annotations on %s made printable", where);
}

// Annotations other than links get the appearance they lack.
void AddAppearances(Pass& pass, pdf_page* page, const char* where) {
  fz_context* ctx = pass.ctx;
  bool added = false;
  for (int list = 0; list < 2; ++list)
    for (pdf_annot* annot = list ? pdf_first_widget(ctx, page) : pdf_first_annot(ctx, page); annot;
         annot = list ? pdf_next_widget(ctx, annot) : pdf_next_annot(ctx, annot)) {
      pdf_obj* obj = pdf_annot_obj(ctx, annot);
      pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup)) || pdf_dict_get(ctx, obj, PDF_NAME(AP))) continue;
      pdf_dirty_annot(ctx, annot);
      pdf_update_annot(ctx, annot);
      added = true;
    }
  if (added) pass.Log("Annotations on %s given appearances", where);
}

void WalkPage(Pass& pass, int index) {
  fz_context* ctx = pass.ctx;
  char where[32];
  std::snprintf(where, sizeof where, "page %d", index + 1);
  pdf_obj* pageObj = pdf_lookup_page_obj(ctx, pass.doc, index);
  RemoveActions(pass, pageObj, where);
  RemoveTransparencyGroup(pass, pageObj, where);
  WalkResources(pass, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources)), where, 0);
  FixAnnotations(pass, pageObj, where);
  pdf_page* page = pdf_load_page(ctx, pass.doc, index);
  fz_try(ctx) { AddAppearances(pass, page, where); }
  fz_always(ctx) { fz_drop_page(ctx, &page->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
  for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i)
    WalkAppearances(pass, pdf_array_get(ctx, annots, i), where);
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

std::string Xmp(const std::map<std::string, std::string>& info, int type) {
  auto esc = [](const std::string& text) { return kw::XmlEscapeText(text); };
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
  bool validCreation = false;
  const char* created = pdf_to_str_buf(ctx, pdf_dict_get(ctx, info, PDF_NAME(CreationDate)));
  CxxInMu(ctx, [&] { validCreation = !IsoDate(created).empty(); });
  if (!validCreation) pdf_dict_put_string(ctx, info, PDF_NAME(CreationDate), now, strlen(now));
  pdf_dict_put_string(ctx, info, PDF_NAME(ModDate), now, strlen(now));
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
  Pass pass{pdf, pdf->ctx, pdf->out.get(), type, {}, {}};
  fz_context* ctx = pdf->ctx;
  int pages = 0;
  int result = MuTry(ctx, PDF_E_FAILED, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root));
    RemoveDocumentActions(pass, root);
    RemoveEmbeddedFiles(pass, root);
    FixOptionalContent(pass, root);
    pages = pdf_count_pages(ctx, pass.doc);
  });
  for (int i = 0; i < pages && !result; ++i) result = MuTry(ctx, PDF_E_FAILED, [&] { WalkPage(pass, i); });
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
  return type == kNormalise ? 0 : 1;
}

int pdfAddOutputIntentW(PDF* pdf, const char16_t* iccFile) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (!iccFile) return PDF_E_INVALID_ARGUMENT;
  std::string path, name;
  try {
    path = kw::Utf16ToUtf8(iccFile);
    name = path.substr(path.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  const auto profile = kw::ReadFile(path, 16u << 20);
  if (!profile || profile->size() < 128 || profile->compare(36, 4, "acsp") != 0) return PDF_E_FILE;
  const std::string space = profile->substr(16, 4);
  const int components = space == "RGB " ? 3 : space == "CMYK" ? 4 : space == "GRAY" ? 1 : 0;
  if (!components) return PDF_E_FILE;
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  BufferPtr data(ctx);
  ObjPtr streamDict(ctx), intent(ctx);
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    data.reset(
        fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(profile->data()), profile->size()));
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
