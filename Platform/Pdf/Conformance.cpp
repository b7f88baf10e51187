// PDF/A: the conformance pass over the output document, its output intent and its error log.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_set>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

enum ConformType { kPdfA1 = 0, kNormalise = 1, kPdfA2 = 2, kPdfA3 = 3 };

struct Pass {
  PDF* pdf;
  fz_context* ctx;
  pdf_document* doc;
  int type;
  std::unordered_set<int> seen;  // objects already looked at

  // Adds a message to the error log; the text is built inside, so that no C++ object of the caller
  // lives across a MuPDF call.
  void Log(const char* format, const char* a = "", const char* b = "") {
    char text[512];
    std::snprintf(text, sizeof text, format, a, b);
    CxxInMu(ctx, [&] { pdf->errorLog.emplace_back(text); });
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

// ---- JavaScript and XFA ----

bool IsJavaScriptAction(fz_context* ctx, pdf_obj* action) {
  return pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(JavaScript));
}

void RemoveActions(Pass& pass, pdf_obj* holder, const char* what) {
  fz_context* ctx = pass.ctx;
  if (pdf_dict_get(ctx, holder, PDF_NAME(AA))) {
    pdf_dict_del(ctx, holder, PDF_NAME(AA));
    pass.Log("Additional actions of %s removed", what);
  }
  if (IsJavaScriptAction(ctx, pdf_dict_get(ctx, holder, PDF_NAME(A)))) {
    pdf_dict_del(ctx, holder, PDF_NAME(A));
    pass.Log("JavaScript action of %s removed", what);
  }
}

void RemoveJavaScript(Pass& pass, pdf_obj* root) {
  fz_context* ctx = pass.ctx;
  pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
  if (pdf_dict_get(ctx, names, PDF_NAME(JavaScript))) {
    pdf_dict_del(ctx, names, PDF_NAME(JavaScript));
    pass.Log("Document JavaScript removed");
  }
  if (IsJavaScriptAction(ctx, pdf_dict_gets(ctx, root, "OpenAction"))) {
    pdf_dict_dels(ctx, root, "OpenAction");
    pass.Log("JavaScript open action removed");
  }
  RemoveActions(pass, root, "the document");
  pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
  if (pdf_dict_get(ctx, form, PDF_NAME(XFA))) {
    pdf_dict_del(ctx, form, PDF_NAME(XFA));
    pass.Log("XFA form removed");
  }
  if (pdf_is_dict(ctx, form)) pdf_dict_dels(ctx, form, "NeedAppearances");
}

// ---- fonts ----

bool IsEmbedded(fz_context* ctx, pdf_obj* descriptor) {
  return pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
         pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3));
}

// The Arial that replaces a font: weights below 500 become 400, the italic stays. Its face name
// goes to `face`.
fz_font* ReplacementFont(Pass& pass, const char* base, pdf_obj* descriptor, char (&face)[128]) {
  fz_context* ctx = pass.ctx;
  const int flags = pdf_dict_get_int(ctx, descriptor, PDF_NAME(Flags));
  int weight = pdf_to_int(ctx, pdf_dict_gets(ctx, descriptor, "FontWeight"));
  if (!weight) weight = strstr(base, "Bold") || (flags & (1 << 18)) ? 700 : 400;
  if (weight < 500) weight = 400;
  const bool italic = (flags & (1 << 6)) || strstr(base, "Italic") || strstr(base, "Oblique");
  char file[1024] = "";
  int index = 0;
  CxxInMu(ctx, [&] {
    std::string path;
    if (MatchFont("Arial", weight, italic, 0, path, index)) std::snprintf(file, sizeof file, "%s", path.c_str());
  });
  if (!*file) return nullptr;
  fz_font* replacement = fz_new_font_from_file(ctx, nullptr, file, index, 0);
  fz_strlcpy(face, fz_font_name(ctx, replacement), sizeof face);
  return replacement;
}

// Embeds the font `ref` of the resource dictionary `fonts` under `key`. Throws MuPDF errors.
void EmbedFont(Pass& pass, pdf_obj* fonts, pdf_obj* key, pdf_obj* ref) {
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
      pass.Log("Font %s is a composite font that is not embedded; it cannot be embedded", base);
    return;
  }
  pdf_obj* descriptor = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
  if (IsEmbedded(ctx, descriptor)) return;
  char face[128];
  fz_font* replacement = ReplacementFont(pass, base, descriptor, face);
  if (!replacement) {
    pass.Log("Font %s is not embedded, and no font was found to replace it", base);
    return;
  }
  pdf_obj* added = nullptr;
  fz_var(added);
  fz_try(ctx) {
    added = pdf_add_simple_font(ctx, pass.doc, replacement, PDF_SIMPLE_ENCODING_LATIN);
    if (pdf_is_indirect(ctx, ref))
      pdf_update_object(ctx, pass.doc, pdf_to_num(ctx, ref), pdf_resolve_indirect(ctx, added));
    else pdf_dict_put(ctx, fonts, key, added);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, added);
    fz_drop_font(ctx, replacement);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  pass.Log("Font %s replaced by the embedded font %s", base, face);
}

// ---- transparency (PDF/A-1) ----

bool IsTransparentState(fz_context* ctx, pdf_obj* state) {
  pdf_obj* alpha[] = {pdf_dict_get(ctx, state, PDF_NAME(ca)), pdf_dict_get(ctx, state, PDF_NAME(CA))};
  for (pdf_obj* value : alpha)
    if (pdf_is_number(ctx, value) && pdf_to_real(ctx, value) < 1) return true;
  pdf_obj* mask = pdf_dict_get(ctx, state, PDF_NAME(SMask));
  if (mask && !pdf_name_eq(ctx, mask, PDF_NAME(None))) return true;
  pdf_obj* blend = pdf_dict_get(ctx, state, PDF_NAME(BM));
  if (pdf_is_array(ctx, blend)) blend = pdf_array_get(ctx, blend, 0);
  return blend && !pdf_name_eq(ctx, blend, PDF_NAME(Normal)) && strcmp(pdf_to_name(ctx, blend), "Compatible") != 0;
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
      WalkResources(pass, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), where, depth + 1);
      if (pass.type == kPdfA1 && pdf_dict_get(ctx, xobject, PDF_NAME(Group)))
        pass.Log("Transparency group on %s is not allowed in PDF/A-1 and stays", where);
    } else if (pass.type == kPdfA1 && pdf_name_eq(ctx, subtype, PDF_NAME(Image)) &&
               pdf_dict_get(ctx, xobject, PDF_NAME(SMask))) {
      pass.Log("Image with a soft mask on %s is not allowed in PDF/A-1 and stays", where);
    }
  }
}

void WalkResources(Pass& pass, pdf_obj* resources, const char* where, int depth) {
  fz_context* ctx = pass.ctx;
  if (!pdf_is_dict(ctx, resources) || depth > 16) return;
  pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  for (int i = 0, n = pdf_dict_len(ctx, fonts); i < n; ++i)
    EmbedFont(pass, fonts, pdf_dict_get_key(ctx, fonts, i), pdf_dict_get_val(ctx, fonts, i));
  if (pass.type == kPdfA1) {
    pdf_obj* states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
    for (int i = 0, n = pdf_dict_len(ctx, states); i < n; ++i) {
      pdf_obj* state = pdf_dict_get_val(ctx, states, i);
      if (!pass.Seen(state) && IsTransparentState(ctx, state))
        pass.Log("Transparency on %s is not allowed in PDF/A-1 and stays", where);
    }
  }
  WalkXObjects(pass, pdf_dict_get(ctx, resources, PDF_NAME(XObject)), where, depth);
}

void FixAnnotations(Pass& pass, pdf_page* page, const char* where) {
  fz_context* ctx = pass.ctx;
  int fixed = 0;
  for (pdf_annot* annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot)) {
    pdf_obj* obj = pdf_annot_obj(ctx, annot);
    char what[64];
    std::snprintf(what, sizeof what, "an annotation on %s", where);
    RemoveActions(pass, obj, what);
    pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup))) continue;
    // Printed, never hidden, invisible or kept off the screen.
    const int flags = pdf_dict_get_int(ctx, obj, PDF_NAME(F));
    const int wanted =
        (flags & ~(PDF_ANNOT_IS_INVISIBLE | PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW)) | PDF_ANNOT_IS_PRINT;
    if (wanted != flags) {
      pdf_dict_put_int(ctx, obj, PDF_NAME(F), wanted);
      ++fixed;
    }
    if (!pdf_name_eq(ctx, subtype, PDF_NAME(Link)) && !pdf_dict_get(ctx, obj, PDF_NAME(AP))) {
      pdf_dirty_annot(ctx, annot);
      pdf_update_annot(ctx, annot);
      ++fixed;
    }
    if (pdf_obj* ap = pdf_dict_get(ctx, obj, PDF_NAME(AP)))
      WalkResources(pass, pdf_dict_get(ctx, pdf_dict_get(ctx, ap, PDF_NAME(N)), PDF_NAME(Resources)), where, 1);
  }
  if (fixed) pass.Log("Annotations on %s made printable with appearances", where);
}

void WalkPage(Pass& pass, int index) {
  fz_context* ctx = pass.ctx;
  char where[32];
  std::snprintf(where, sizeof where, "page %d", index + 1);
  pdf_page* page = pdf_load_page(ctx, pass.doc, index);
  fz_try(ctx) {
    pdf_obj* pageObj = page->obj;
    RemoveActions(pass, pageObj, where);
    WalkResources(pass, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources)), where, 0);
    if (pass.type == kPdfA1 && pdf_dict_get(ctx, pageObj, PDF_NAME(Group)))
      pass.Log("Transparency group on %s is not allowed in PDF/A-1 and stays", where);
    FixAnnotations(pass, page, where);
  }
  fz_always(ctx) { fz_drop_page(ctx, &page->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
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
  // PDF/A-1 is PDF 1.4.
  if (type == kPdfA1) doc->version = 14;
  else if (doc->version < 17) doc->version = 17;
}

}  // namespace

int pdfCheckConformance(PDF* pdf, int type, uint32_t) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (type < kPdfA1 || type > kPdfA3) return PDF_E_INVALID_ARGUMENT;
  if (pdf->pageNumber) pdfEndPage(pdf);
  pdf->errorLog.clear();
  Pass pass{pdf, pdf->ctx, pdf->out.get(), type, {}};
  fz_context* ctx = pdf->ctx;
  int pages = 0;
  int result = MuTry(ctx, PDF_E_FAILED, [&] {
    RemoveJavaScript(pass, pdf_dict_get(ctx, pdf_trailer(ctx, pass.doc), PDF_NAME(Root)));
    pages = pdf_count_pages(ctx, pass.doc);
  });
  for (int i = 0; i < pages && !result; ++i) result = MuTry(ctx, PDF_E_FAILED, [&] { WalkPage(pass, i); });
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
