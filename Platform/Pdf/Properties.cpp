// Document information and form fields.
#include <unordered_set>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

// The information keys with codes, the first seven in the order of their codes.
constexpr NamedCode kInfoKeys[] = {{"Author", diAuthor},
                                   {"Creator", diCreator},
                                   {"Keywords", diKeywords},
                                   {"Producer", diProducer},
                                   {"Subject", diSubject},
                                   {"Title", diTitle},
                                   {"Company", diCompany},
                                   {"GTS_PDFXVersion", diPDFX_Ver},
                                   {"GTS_PDFXConformance", diPDFX_Conf},
                                   {"CreationDate", diCreationDate},
                                   {"ModDate", diModDate},
                                   {"Trapped", diTrapped}};

// Gives null when the trailer has no /Info. MuPDF can raise an error here, so callers run it
// inside MuTry.
pdf_obj* InfoDict(fz_context* ctx, pdf_document* doc) {
  return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
}

// The entries of the information dictionary whose values are texts, in dictionary order.
int ReadInfo(PDF* pdf, std::vector<InfoEntry>& list) {
  fz_context* ctx = pdf->ctx;
  pdf_obj* info = nullptr;
  int count = 0;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        info = InfoDict(ctx, pdf->out.get());
        // The length of a missing dictionary is 0, so a file without /Info gives an empty list and
        // no error.
        count = pdf_dict_len(ctx, info);
      }))
    return result;
  for (int i = 0; i < count; ++i) {
    const char* key = nullptr;
    const char* value = nullptr;
    // Each entry gets its own MuTry, so a damaged one is skipped and the rest are still listed.
    if (MuTry(ctx, PDF_E_DAMAGED,
              [&] {
                key = pdf_to_name(ctx, pdf_dict_get_key(ctx, info, i));
                value = TextOf(ctx, pdf_dict_get_val(ctx, info, i));
              }) ||
        !*key || !value)
      continue;
    list.push_back({CodeOf(key, kInfoKeys, diCustom), key, value});
  }
  return 0;
}

int FieldType(int widgetType) {
  switch (widgetType) {
    case PDF_WIDGET_TYPE_BUTTON: return ftButton;
    case PDF_WIDGET_TYPE_CHECKBOX: return ftCheckBox;
    case PDF_WIDGET_TYPE_RADIOBUTTON: return ftRadioBtn;
    case PDF_WIDGET_TYPE_COMBOBOX: return ftComboBox;
    case PDF_WIDGET_TYPE_LISTBOX: return ftListBox;
    case PDF_WIDGET_TYPE_TEXT: return ftText;
    case PDF_WIDGET_TYPE_SIGNATURE: return ftSignature;
    default: return ftUnknown;
  }
}

// pdf_field_name hands over memory that the caller must free; TextPtr does so on every way out of
// a loop pass.
void FreeText(fz_context* ctx, char* text) { fz_free(ctx, text); }
using TextPtr = MuPtr<char, FreeText>;

// A field is terminal when none of its kids is a field (a dictionary with /T); the others group.
// Reads a terminal field's type and name, or queues a group's kids in `pending`.
struct FieldNode {
  // Stays false for a node that was not read, which is how ReadFields skips nodes it has already
  // seen.
  bool isDict = false;
  bool terminal = true;
  int type = ftUnknown;
};

FieldNode ReadFieldNode(fz_context* ctx, pdf_obj* node, TextPtr& name, std::vector<pdf_obj*>& pending) {
  FieldNode result;
  result.isDict = pdf_is_dict(ctx, node);
  if (!result.isDict) return result;
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  const int count = pdf_array_len(ctx, kids);
  // Kids without /T are mere widgets of this field, so a radio group with three such kids is one
  // terminal field. A node without kids is terminal too.
  for (int i = 0; i < count && result.terminal; ++i)
    if (pdf_dict_get(ctx, pdf_array_get(ctx, kids, i), PDF_NAME(T))) result.terminal = false;
  if (result.terminal) {
    result.type = FieldType(pdf_field_type(ctx, node));
    name.reset(pdf_field_name(ctx, node));
    return result;
  }
  // `pending` is a stack, so the kids go in backwards: A, B, C are pushed as C, B, A, and A is
  // popped first, with its whole subtree read before B.
  for (int i = count - 1; i >= 0; --i) {
    pdf_obj* kid = pdf_array_get(ctx, kids, i);
    // push_back can throw a C++ exception while MuPDF's error handling is active, hence the
    // wrapper.
    CxxInMu(ctx, [&] { pending.push_back(kid); });
  }
  return result;
}

// The terminal fields of the form, depth first in /Fields order. Nodes reached twice (a cycle in a
// damaged file) are read once.
int ReadFields(PDF* pdf, std::vector<Field>& list) {
  fz_context* ctx = pdf->ctx;
  // These are borrowed pointers that hold no reference, so the document must not change during the
  // walk.
  std::vector<pdf_obj*> pending;
  std::unordered_set<pdf_obj*> seen;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        pdf_obj* fields = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf->out.get()), "Root/AcroForm/Fields");
        for (int i = pdf_array_len(ctx, fields) - 1; i >= 0; --i) {
          pdf_obj* field = pdf_array_get(ctx, fields, i);
          CxxInMu(ctx, [&] { pending.push_back(field); });
        }
      }))
    return result;
  while (!pending.empty()) {
    pdf_obj* node = pending.back();
    pending.pop_back();
    TextPtr name(ctx);
    FieldNode read;
    int object = 0;
    if (MuTry(ctx, PDF_E_DAMAGED,
              [&] {
                // The number must be taken before resolving, because only the reference carries
                // it. A field written directly into the array gets 0.
                object = pdf_to_num(ctx, node);
                node = pdf_resolve_indirect_chain(ctx, node);
                // Two references to one object are different pointers until resolved, so `seen`
                // holds resolved nodes.
                if (!seen.count(node)) read = ReadFieldNode(ctx, node, name, pending);
              }) ||
        !read.isDict)
      continue;
    seen.insert(node);
    if (read.terminal) list.push_back({read.type, name.get() ? name.get() : "", object});
  }
  return 0;
}

}  // namespace

// Returns the length in UTF-16 units. A missing entry gives 0 and leaves `*value` null. The text
// stays valid until the same key is asked for again.
int pdfGetInDocInfo(PDF* pdf, int key, const char16_t** value) {
  if (!value) return PDF_E_INVALID_ARGUMENT;
  *value = nullptr;
  // This range also keeps `key` within the first seven rows of kInfoKeys, which are indexed by
  // code below.
  if (!pdf || key < diAuthor || key > diCompany) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->in.get()) return PDF_E_NO_IMPORT_FILE;
  fz_context* ctx = pdf->ctx;
  const char* text = nullptr;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        text = TextOf(ctx, pdf_dict_gets(ctx, InfoDict(ctx, pdf->in.get()), kInfoKeys[key].name));
      }))
    return result;
  if (!text) return 0;
  try {
    std::u16string& stored = pdf->inInfo[key];
    stored = kw::Utf8ToUtf16(text);
    *value = stored.c_str();
    return static_cast<int>(stored.size());
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

int pdfGetDocInfoCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  // The list is kept in `pdf->info` until pdfSetDocInfoW drops it.
  return CachedCount(pdf->info, [&](auto& list) { return ReadInfo(pdf, list); });
}

int pdfGetDocInfoEx(PDF* pdf, int index, int* type, const char** key, const char** value, int* unicode) {
  if (!type || !key || !value || !unicode) return PDF_E_INVALID_ARGUMENT;
  // This call also checks `pdf` and fills the cache that is dereferenced below.
  const int count = pdfGetDocInfoCount(pdf);
  if (count < 0) return count;
  if (index < 0 || index >= count) return PDF_E_INVALID_ARGUMENT;
  // The caller receives pointers into the cached entry, which the next successful start of an edit
  // in pdfSetDocInfoW invalidates.
  const InfoEntry& entry = (*pdf->info)[index];
  *type = entry.type;
  *key = entry.key.c_str();
  *value = entry.value.c_str();
  *unicode = 0;
  // Counts UTF-8 bytes, not characters: a lone "é" gives 2.
  return static_cast<int>(entry.value.size());
}

int pdfGetFieldCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  return CachedCount(pdf->fields, [&](auto& list) { return ReadFields(pdf, list); });
}

int pdfGetFieldEx(PDF* pdf, int index, PdfField* field) {
  // The caller must set StructSize beforehand. An error code from pdfGetFieldCount is negative, so
  // every index that gets this far is at least as large and the call returns 0. On success the
  // count has filled the cache read next.
  if (!field || field->StructSize != sizeof(PdfField) || index < 0 || index >= pdfGetFieldCount(pdf)) return 0;
  const Field& entry = (*pdf->fields)[index];
  field->FieldType = entry.type;
  // Handles start at 1: index 0 gives handle 1.
  field->Handle = index + 1;
  field->Name = entry.name.c_str();
  return 1;
}

// Null removes the entry, while an empty string stores an empty text.
int pdfSetDocInfoW(PDF* pdf, int key, const char16_t* value) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (key < diAuthor || key > diCompany) return PDF_E_INVALID_ARGUMENT;
  // Asked after the argument checks, so a bad key does not mark the document as refused.
  if (int refused = Allow(pdf, Change::kContent)) return refused;
  std::string text;
  // Converting first means that running out of memory here leaves both document and cache
  // untouched.
  try {
    if (value) text = kw::Utf16ToUtf8(value);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  // Dropped before the edit, so the next count reads the dictionary afresh even if the edit fails
  // halfway.
  pdf->info.reset();
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        pdf_obj* info = InfoDict(ctx, doc);
        if (!pdf_is_dict(ctx, info)) {
          // Nothing to remove, so no dictionary is created and the call still succeeds.
          if (!value) return;
          pdf_obj* created = pdf_add_new_dict(ctx, doc, 8);
          // The put gives our reference to the trailer, so the dictionary is fetched again as a
          // borrowed pointer.
          pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), created);
          info = InfoDict(ctx, doc);
        }
        if (value) pdf_dict_puts_drop(ctx, info, kInfoKeys[key].name, pdf_new_text_string(ctx, text.c_str()));
        else pdf_dict_dels(ctx, info, kInfoKeys[key].name);
      }))
    return result;
  return 1;
}
