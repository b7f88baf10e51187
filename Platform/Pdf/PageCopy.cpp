#include "Platform/Pdf/PageCopy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kw::pdf {
namespace {

// Nesting of direct objects, of form fields and of outline entries followed; deeper ones are cut.
constexpr int kMaxDepth = 64;
// Outline entries read from one source; a longer outline is cut.
constexpr int kMaxOutlineEntries = 100000;
// Structure elements and parent tree entries read from one source; more are left out.
constexpr int kMaxStructureElements = 1000000;

bool IsName(fz_context* ctx, pdf_obj* obj, pdf_obj* name) { return pdf_name_eq(ctx, obj, name); }

// Appends every element of array `from` to array `to` that `to` does not hold yet.
void AppendNew(fz_context* ctx, pdf_obj* to, pdf_obj* from) {
  for (int i = 0, n = pdf_array_len(ctx, from); i < n; ++i) {
    pdf_obj* item = pdf_array_get(ctx, from, i);
    if (!pdf_array_contains(ctx, to, item)) pdf_array_push(ctx, to, item);
  }
}

// The array under `key` of `dict`, made when missing.
pdf_obj* ArrayOf(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
  pdf_obj* array = pdf_dict_get(ctx, dict, key);
  return pdf_is_array(ctx, array) ? array : pdf_dict_put_array(ctx, dict, key, 4);
}

// Adds the entries of number tree `node` to `entries` (key to value, values not owned); bounded
// in depth and count, as a damaged tree may loop.
void ReadNumberTree(fz_context* ctx, pdf_obj* node, std::map<int, pdf_obj*>& entries, int depth) {
  if (depth > kMaxDepth) return;
  pdf_obj* nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
  for (int i = 0, n = pdf_array_len(ctx, nums); i + 1 < n; i += 2) {
    if (entries.size() >= kMaxStructureElements) return;
    const int key = pdf_array_get_int(ctx, nums, i);
    pdf_obj* value = pdf_array_get(ctx, nums, i + 1);
    CxxInMu(ctx, [&] { entries.emplace(key, value); });
  }
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
    ReadNumberTree(ctx, pdf_array_get(ctx, kids, i), entries, depth + 1);
}

// Adds the entries of name tree `node` to `entries` (name to value, values not owned), the first
// of a name kept; bounded as ReadNumberTree.
void ReadNameTree(fz_context* ctx, pdf_obj* node, std::map<std::string, pdf_obj*>& entries, int depth) {
  if (depth > kMaxDepth) return;
  pdf_obj* names = pdf_dict_get(ctx, node, PDF_NAME(Names));
  for (int i = 0, n = pdf_array_len(ctx, names); i + 1 < n; i += 2) {
    if (entries.size() >= kMaxStructureElements) return;
    pdf_obj* name = pdf_array_get(ctx, names, i);
    if (!pdf_is_string(ctx, name)) continue;
    pdf_obj* value = pdf_array_get(ctx, names, i + 1);
    CxxInMu(ctx, [&] { entries.emplace(std::string(pdf_to_str_buf(ctx, name), pdf_to_str_len(ctx, name)), value); });
  }
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  for (int i = 0, n = pdf_array_len(ctx, kids); i < n; ++i)
    ReadNameTree(ctx, pdf_array_get(ctx, kids, i), entries, depth + 1);
}

bool NameIs(fz_context* ctx, pdf_obj* obj, const char* name) {
  return pdf_is_name(ctx, obj) && !strcmp(pdf_to_name(ctx, obj), name);
}

// The dictionary under `key` of `dict`, made when missing.
pdf_obj* DictUnder(fz_context* ctx, pdf_document* doc, pdf_obj* dict, const char* key) {
  pdf_obj* under = pdf_dict_gets(ctx, dict, key);
  if (pdf_is_dict(ctx, under)) return under;
  pdf_dict_puts_drop(ctx, dict, key, pdf_new_dict(ctx, doc, 4));
  return pdf_dict_gets(ctx, dict, key);
}

// How many kids a structure element's /K holds: an array's elements, or one.
int KidCount(fz_context* ctx, pdf_obj* kids) {
  return pdf_is_array(ctx, kids) ? pdf_array_len(ctx, kids) : kids ? 1 : 0;
}

}  // namespace

HeldObjects::HeldObjects(HeldObjects&& other) noexcept
    : ctx_(other.ctx_), objects_(std::exchange(other.objects_, {})) {}

HeldObjects& HeldObjects::operator=(HeldObjects&& other) noexcept {
  if (this != &other) {
    Drop();
    ctx_ = other.ctx_;
    objects_ = std::exchange(other.objects_, {});
  }
  return *this;
}

void HeldObjects::Hold(fz_context* ctx, pdf_obj* obj) {
  if (!obj) return;
  CxxInMu(ctx, [&] { objects_.reserve(objects_.size() + 1); });
  ctx_ = ctx;
  objects_.push_back(pdf_keep_obj(ctx, obj));
}

void HeldObjects::Drop() {
  for (pdf_obj* obj : objects_) pdf_drop_obj(ctx_, obj);
  objects_.clear();
}

void SourcePages::AddParents(fz_context* ctx, pdf_obj* page) {
  pdf_obj* node = pdf_dict_get(ctx, page, PDF_NAME(Parent));
  for (int depth = 0; node && depth < kMaxDepth; ++depth, node = pdf_dict_get(ctx, node, PDF_NAME(Parent))) {
    const int num = pdf_to_num(ctx, node);
    bool added = false;
    CxxInMu(ctx, [&] { added = tree_.insert(num).second; });
    if (!added) break;
  }
}

// The pages in one walk of the tree, told from its nodes as MuPDF's lookup tells them; false when
// the walk meets what the lookup handles otherwise (a node or page met twice, a page written in
// its node, a tree too deep) or finds other pages than the document counts.
bool SourcePages::Walk(fz_context* ctx, pdf_document* doc) {
  pdf_obj* top = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
  CxxInMu(ctx, [&] {
    path_.clear();
    path_.emplace_back(top, 0);
  });
  while (!path_.empty()) {
    pdf_obj* kids = pdf_dict_get(ctx, path_.back().first, PDF_NAME(Kids));
    const int next = path_.back().second++;
    if (next >= pdf_array_len(ctx, kids)) {
      path_.pop_back();
      continue;
    }
    pdf_obj* kid = pdf_array_get(ctx, kids, next);
    const int num = pdf_to_num(ctx, kid);
    bool added = false;
    if (IsPageTreeNode(ctx, kid)) {
      if (path_.size() >= static_cast<size_t>(kMaxDepth)) return false;
      CxxInMu(ctx, [&] {
        added = num > 0 && tree_.insert(num).second;
        if (added) path_.emplace_back(kid, 0);
      });
      if (!added) return false;
      continue;
    }
    CxxInMu(ctx, [&] {
      added = num > 0 && pages_.insert(num).second;
      if (added) order_.push_back(num);
    });
    if (!added) return false;
    AddParents(ctx, kid);
  }
  return static_cast<int>(order_.size()) == pdf_count_pages(ctx, doc);
}

void SourcePages::LookUp(fz_context* ctx, pdf_document* doc) {
  for (int i = 0, n = pdf_count_pages(ctx, doc); i < n; ++i) {
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, i);
    CxxInMu(ctx, [&] { pages_.insert(pdf_to_num(ctx, page)); });
    AddParents(ctx, page);
  }
}

void SourcePages::Read(fz_context* ctx, pdf_document* doc) {
  if (read_) return;
  if (!Walk(ctx, doc)) {
    // Each page looked up in the tree, as MuPDF finds it.
    order_.clear();
    pages_.clear();
    tree_.clear();
    LookUp(ctx, doc);
  }
  path_.clear();
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  CxxInMu(ctx, [&] { tree_.insert(pdf_to_num(ctx, root)); });
  read_ = true;
}

int PageCopier::Map(int num) {
  if (num <= 0) return 0;
  if (auto found = map_.find(num); found != map_.end()) return found->second;
  if (pages_.IsTreeNode(num) && !pages_.IsPage(num)) return 0;
  const int copy = pdf_create_object(ctx_, dst_);
  // Pages get their object when they are copied; anything else is copied from the queue.
  CxxInMu(ctx_, [&] {
    map_.emplace(num, copy);
    sourceOf_.emplace(copy, num);
    if (!pages_.IsPage(num)) queue_.push_back(num);
  });
  return copy;
}

pdf_obj* PageCopier::Copy(pdf_obj* obj, int depth) {
  if (pdf_is_indirect(ctx_, obj)) {
    const int num = Map(pdf_to_num(ctx_, obj));
    return num ? pdf_new_indirect(ctx_, dst_, num, 0) : PDF_NULL;
  }
  if (depth > kMaxDepth) return PDF_NULL;
  if (pdf_is_dict(ctx_, obj)) {
    const int n = pdf_dict_len(ctx_, obj);
    pdf_obj* dict = pdf_new_dict(ctx_, dst_, n);
    fz_try(ctx_) {
      for (int i = 0; i < n; ++i)
        pdf_dict_put_drop(ctx_, dict, pdf_dict_get_key(ctx_, obj, i), Copy(pdf_dict_get_val(ctx_, obj, i), depth + 1));
    }
    fz_catch(ctx_) {
      pdf_drop_obj(ctx_, dict);
      fz_rethrow(ctx_);
    }
    return dict;
  }
  if (pdf_is_array(ctx_, obj)) {
    const int n = pdf_array_len(ctx_, obj);
    pdf_obj* array = pdf_new_array(ctx_, dst_, n);
    fz_try(ctx_) {
      for (int i = 0; i < n; ++i) pdf_array_push_drop(ctx_, array, Copy(pdf_array_get(ctx_, obj, i), depth + 1));
    }
    fz_catch(ctx_) {
      pdf_drop_obj(ctx_, array);
      fz_rethrow(ctx_);
    }
    return array;
  }
  return pdf_keep_obj(ctx_, obj);  // names, numbers, strings, booleans and null belong to no document
}

void PageCopier::CopyQueued() {
  while (!queue_.empty()) {
    const int num = queue_.back();
    queue_.pop_back();
    const int copy = map_.find(num)->second;
    pdf_obj* ref = pdf_new_indirect(ctx_, src_, num, 0);
    pdf_obj* value = nullptr;
    pdf_obj* copyRef = nullptr;
    fz_buffer* stream = nullptr;
    fz_var(value);
    fz_var(copyRef);
    fz_var(stream);
    fz_try(ctx_) {
      value = Copy(pdf_resolve_indirect(ctx_, ref), 1);
      pdf_update_object(ctx_, dst_, copy, value);
      if (pdf_is_stream(ctx_, ref)) {
        // Raw: decrypted, still in its filters.
        stream = pdf_load_raw_stream_number(ctx_, src_, num);
        copyRef = pdf_new_indirect(ctx_, dst_, copy, 0);
        pdf_update_stream(ctx_, dst_, copyRef, stream, 1);
      }
    }
    fz_always(ctx_) {
      fz_drop_buffer(ctx_, stream);
      pdf_drop_obj(ctx_, copyRef);
      pdf_drop_obj(ctx_, value);
      pdf_drop_obj(ctx_, ref);
    }
    fz_catch(ctx_) { fz_rethrow(ctx_); }
  }
}

void PageCopier::CopyPage(int index, int at) {
  pages_.Read(ctx_, src_);
  // The page by its number when the tree was walked, as a lookup takes longer the more pages the
  // tree holds.
  pdf_obj* pageRef = nullptr;
  if (const int known = pages_.PageNumber(index)) pageRef = pdf_new_indirect(ctx_, src_, known, 0);
  pdf_obj* copy = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(copy);
  fz_var(ref);
  fz_try(ctx_) {
    pdf_obj* page = pageRef ? pdf_resolve_indirect(ctx_, pageRef) : pdf_lookup_page_obj(ctx_, src_, index);
    const int num = Map(pdf_to_num(ctx_, pageRef ? pageRef : page));
    copy = pdf_new_dict(ctx_, dst_, pdf_dict_len(ctx_, page) + 4);
    for (int i = 0, n = pdf_dict_len(ctx_, page); i < n; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx_, page, i);
      // The page tree and article threads stay in the source.
      if (IsName(ctx_, key, PDF_NAME(Parent)) || IsName(ctx_, key, PDF_NAME(B))) continue;
      pdf_dict_put_drop(ctx_, copy, key, Copy(pdf_dict_get_val(ctx_, page, i), 1));
    }
    pdf_obj* const inherited[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};
    for (pdf_obj* key : inherited) {
      if (pdf_dict_get(ctx_, copy, key)) continue;
      if (pdf_obj* value = pdf_dict_get_inheritable(ctx_, page, key))
        pdf_dict_put_drop(ctx_, copy, key, Copy(value, 1));
    }
    pdf_update_object(ctx_, dst_, num, copy);
    CopyQueued();
    ref = pdf_new_indirect(ctx_, dst_, num, 0);
    pdf_insert_page(ctx_, dst_, at, ref);
    if (!copiedPages_) copiedPages_ = pdf_new_array(ctx_, dst_, 8);
    pdf_array_push(ctx_, copiedPages_, ref);
    pdf_obj* annots = pdf_dict_get(ctx_, copy, PDF_NAME(Annots));
    CxxInMu(ctx_, [&] {
      copiedIndexes_.insert(index);
      filledPages_.insert(num);
      for (int i = 0, n = pdf_array_len(ctx_, annots); i < n; ++i)
        keptAnnotations_.insert(pdf_to_num(ctx_, pdf_array_get(ctx_, annots, i)));
    });
  }
  fz_always(ctx_) {
    pdf_drop_obj(ctx_, ref);
    pdf_drop_obj(ctx_, copy);
    pdf_drop_obj(ctx_, pageRef);
  }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
}

pdf_obj* PageCopier::SourceDestination(pdf_obj* item) {
  pdf_obj* dest = pdf_dict_get(ctx_, item, PDF_NAME(Dest));
  if (!dest) {
    pdf_obj* action = pdf_dict_get(ctx_, item, PDF_NAME(A));
    if (!IsName(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo))) return nullptr;
    dest = pdf_dict_get(ctx_, action, PDF_NAME(D));
  }
  if (pdf_is_name(ctx_, dest) || pdf_is_string(ctx_, dest)) dest = pdf_lookup_dest(ctx_, src_, dest);
  if (pdf_is_dict(ctx_, dest)) dest = pdf_dict_get(ctx_, dest, PDF_NAME(D));
  return pdf_is_array(ctx_, dest) ? dest : nullptr;
}

bool PageCopier::LeadsToCopiedPage(pdf_obj* destination) {
  pdf_obj* page = pdf_array_get(ctx_, destination, 0);
  if (!pdf_is_indirect(ctx_, page)) return false;
  const auto found = map_.find(pdf_to_num(ctx_, page));
  return found != map_.end() && IsCopiedPage(found->second);
}

// Links are copied as the source has them: a named destination is written out as the page it names
// (the output has no name tree of the source), and a link to a page that was not copied is left out.
void PageCopier::FixLinks() {
  for (int k = 0, pages = pdf_array_len(ctx_, copiedPages_); k < pages; ++k) {
    pdf_obj* annots = pdf_dict_get(ctx_, pdf_array_get(ctx_, copiedPages_, k), PDF_NAME(Annots));
    for (int i = pdf_array_len(ctx_, annots) - 1; i >= 0; --i) FixLink(annots, i);
  }
  CopyQueued();
}

void PageCopier::FixLink(pdf_obj* annots, int index) {
  pdf_obj* annot = pdf_array_get(ctx_, annots, index);
  if (!IsName(ctx_, pdf_dict_get(ctx_, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) return;
  const auto source = sourceOf_.find(pdf_to_num(ctx_, annot));
  if (source == sourceOf_.end()) return;
  pdf_obj* sourceAnnot = pdf_load_object(ctx_, src_, source->second);
  pdf_obj* dest = nullptr;
  fz_var(dest);
  fz_try(ctx_) {
    const bool goesToPage = pdf_dict_get(ctx_, sourceAnnot, PDF_NAME(Dest)) ||
                            IsName(ctx_, pdf_dict_getp(ctx_, sourceAnnot, "A/S"), PDF_NAME(GoTo));
    pdf_obj* sourceDest = goesToPage ? SourceDestination(sourceAnnot) : nullptr;
    if (sourceDest && LeadsToCopiedPage(sourceDest)) {
      dest = Copy(sourceDest, 1);
      pdf_dict_del(ctx_, annot, PDF_NAME(A));
      pdf_dict_put(ctx_, annot, PDF_NAME(Dest), dest);
    } else if (goesToPage) {
      CxxInMu(ctx_, [&] { keptAnnotations_.erase(pdf_to_num(ctx_, annot)); });
      pdf_array_delete(ctx_, annots, index);
    }
  }
  fz_always(ctx_) {
    pdf_drop_obj(ctx_, dest);
    pdf_drop_obj(ctx_, sourceAnnot);
  }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
}

// Removes the kids of an output field that are widgets on pages that were not copied, and fields
// left without kids.
void PageCopier::KeepFieldKids(pdf_obj* field, int depth) {
  pdf_obj* kids = pdf_dict_get(ctx_, field, PDF_NAME(Kids));
  for (int i = pdf_array_len(ctx_, kids) - 1; i >= 0; --i) {
    pdf_obj* kid = pdf_array_get(ctx_, kids, i);
    const bool widget = IsName(ctx_, pdf_dict_get(ctx_, kid, PDF_NAME(Subtype)), PDF_NAME(Widget));
    if (widget && !keptAnnotations_.count(pdf_to_num(ctx_, kid))) {
      pdf_array_delete(ctx_, kids, i);
      continue;
    }
    if (widget || depth >= kMaxDepth) continue;
    KeepFieldKids(kid, depth + 1);
    if (pdf_array_len(ctx_, pdf_dict_get(ctx_, kid, PDF_NAME(Kids))) == 0) pdf_array_delete(ctx_, kids, i);
  }
}

void PageCopier::RenameIfClashing(pdf_obj* root) {
  pdf_obj* fields = pdf_dict_getp(ctx_, pdf_trailer(ctx_, dst_), "Root/AcroForm/Fields");
  const char* name = pdf_dict_get_text_string(ctx_, root, PDF_NAME(T));
  const auto taken = [&](const char* candidate) {
    for (int i = 0, n = pdf_array_len(ctx_, fields); i < n; ++i) {
      pdf_obj* other = pdf_array_get(ctx_, fields, i);
      if (pdf_objcmp(ctx_, other, root) && !strcmp(pdf_dict_get_text_string(ctx_, other, PDF_NAME(T)), candidate))
        return true;
    }
    return false;
  };
  if (!*name || !taken(name)) return;
  char renamed[512];
  for (int suffix = 2; suffix < 100000; ++suffix) {
    fz_snprintf(renamed, sizeof renamed, "%.480s_%d", name, suffix);
    if (!taken(renamed)) break;
  }
  pdf_dict_put_text_string(ctx_, root, PDF_NAME(T), renamed);
}

void PageCopier::AddFields() {
  pdf_obj* form = pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/AcroForm");
  if (!pdf_is_dict(ctx_, form)) return;
  FindFieldsOffThePages(form);
  if (keptAnnotations_.empty() && offThePages_.empty()) return;
  pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
  pdf_obj* outputForm = pdf_dict_get(ctx_, root, PDF_NAME(AcroForm));
  if (!pdf_is_dict(ctx_, outputForm)) {
    // The form's settings as the source has them; its fields follow from the kept widgets. The
    // XFA part and the calculation order would describe fields that are not all there.
    outputForm = pdf_dict_put_dict(ctx_, root, PDF_NAME(AcroForm), 4);
    const char* const keys[] = {"DA", "DR", "Q", "NeedAppearances", "SigFlags"};
    for (const char* key : keys)
      if (pdf_obj* value = pdf_dict_gets(ctx_, form, key)) pdf_dict_puts_drop(ctx_, outputForm, key, Copy(value, 1));
  } else {
    // Fonts of the default resources that the output's form lacks.
    pdf_obj* fonts = pdf_dict_getp(ctx_, form, "DR/Font");
    if (pdf_is_dict(ctx_, fonts)) {
      pdf_obj* outputResources = pdf_dict_get(ctx_, outputForm, PDF_NAME(DR));
      if (!pdf_is_dict(ctx_, outputResources)) outputResources = pdf_dict_put_dict(ctx_, outputForm, PDF_NAME(DR), 1);
      pdf_obj* outputFonts = pdf_dict_get(ctx_, outputResources, PDF_NAME(Font));
      if (!pdf_is_dict(ctx_, outputFonts)) outputFonts = pdf_dict_put_dict(ctx_, outputResources, PDF_NAME(Font), 4);
      for (int i = 0, n = pdf_dict_len(ctx_, fonts); i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx_, fonts, i);
        if (!pdf_dict_get(ctx_, outputFonts, key))
          pdf_dict_put_drop(ctx_, outputFonts, key, Copy(pdf_dict_get_val(ctx_, fonts, i), 1));
      }
    }
    if (pdf_to_bool(ctx_, pdf_dict_gets(ctx_, form, "NeedAppearances")))
      pdf_dict_puts(ctx_, outputForm, "NeedAppearances", PDF_TRUE);
  }
  CopyQueued();
  pdf_obj* fields = ArrayOf(ctx_, outputForm, PDF_NAME(Fields));
  // The top field of every kept widget, each once, in page and widget order.
  for (int k = 0, pages = pdf_array_len(ctx_, copiedPages_); k < pages; ++k) {
    pdf_obj* annots = pdf_dict_get(ctx_, pdf_array_get(ctx_, copiedPages_, k), PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx_, annots); i < n; ++i) {
      pdf_obj* field = pdf_array_get(ctx_, annots, i);
      if (!IsName(ctx_, pdf_dict_get(ctx_, field, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
      for (int depth = 0; pdf_is_dict(ctx_, pdf_dict_get(ctx_, field, PDF_NAME(Parent))) && depth < kMaxDepth; ++depth)
        field = pdf_dict_get(ctx_, field, PDF_NAME(Parent));
      if (pdf_array_contains(ctx_, fields, field)) continue;
      KeepFieldKids(field, 0);
      pdf_array_push(ctx_, fields, field);
      RenameIfClashing(field);
    }
  }
  AddFieldsOffThePages(fields);
}

void PageCopier::ReadWidgets(pdf_obj* field, std::vector<int>& widgets, int depth) {
  // A field met before (a damaged form loops or shares kids) is not looked at again.
  bool fresh = true;
  if (const int num = pdf_to_num(ctx_, field)) CxxInMu(ctx_, [&] { fresh = seen_.insert(num).second; });
  if (!fresh) return;
  pdf_obj* kids = pdf_dict_get(ctx_, field, PDF_NAME(Kids));
  if (IsName(ctx_, pdf_dict_get(ctx_, field, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
    pdf_obj* page = pdf_dict_get(ctx_, field, PDF_NAME(P));
    CxxInMu(ctx_, [&] { widgets.push_back(pdf_is_indirect(ctx_, page) ? pdf_to_num(ctx_, page) : 0); });
    return;
  }
  if (depth >= kMaxDepth) return;
  for (int i = 0, n = pdf_array_len(ctx_, kids); i < n; ++i)
    ReadWidgets(pdf_array_get(ctx_, kids, i), widgets, depth + 1);
}

void PageCopier::ReadFields(pdf_obj* form) {
  SourceFields& read = pages_.fields;
  if (read.read) return;
  CxxInMu(ctx_, [&] {
    read = {};
    seen_.clear();
  });
  pdf_obj* sourceFields = pdf_dict_get(ctx_, form, PDF_NAME(Fields));
  for (int i = 0, n = pdf_array_len(ctx_, sourceFields); i < n; ++i) {
    pdf_obj* field = pdf_array_get(ctx_, sourceFields, i);
    if (!pdf_is_indirect(ctx_, field) || !pdf_is_dict(ctx_, field)) continue;
    CxxInMu(ctx_, [&] { read.fields.push_back({pdf_to_num(ctx_, field), {}}); });
    ReadWidgets(field, read.fields.back().widgets, 0);
  }
  CxxInMu(ctx_, [&] { seen_.clear(); });
  read.read = true;
}

// Fields of the source form that no page's annotations hold (an invisible signature whose widget
// only names its page, a field without a widget) go with the copied page their widgets name, or,
// having none, with the source's first page. Notes them in `offThePages_`; fields already added
// through their widgets are left out when adding.
void PageCopier::FindFieldsOffThePages(pdf_obj* form) {
  ReadFields(form);
  CxxInMu(ctx_, [&] {
    offThePages_.clear();
    for (const SourceFields::Field& field : pages_.fields.fields) {
      // A widget that names no page may lie on any.
      bool copied = false, other = false;
      for (const int page : field.widgets) {
        const auto found = page ? map_.find(page) : map_.end();
        (found != map_.end() && IsCopiedPage(found->second) ? copied : other) = true;
      }
      if (copied || (!other && copiedIndexes_.count(0))) offThePages_.push_back(field.num);
    }
  });
}

void PageCopier::AddFieldsOffThePages(pdf_obj* fields) {
  for (const int num : offThePages_) {
    const auto mapped = map_.find(num);
    if (mapped != map_.end() && IsAnOutputField(fields, mapped->second)) continue;
    pdf_obj* field = pdf_new_indirect(ctx_, src_, num, 0);
    pdf_obj* volatile copy = nullptr;  // set inside fz_try, dropped in fz_always
    fz_try(ctx_) {
      copy = Copy(field);
      pdf_array_push(ctx_, fields, copy);
      CopyQueued();
      RenameIfClashing(copy);
    }
    fz_always(ctx_) {
      pdf_drop_obj(ctx_, copy);
      pdf_drop_obj(ctx_, field);
    }
    fz_catch(ctx_) { fz_rethrow(ctx_); }
  }
}

bool PageCopier::IsAnOutputField(pdf_obj* fields, int num) {
  for (int i = 0, n = pdf_array_len(ctx_, fields); i < n; ++i)
    if (pdf_to_num(ctx_, pdf_array_get(ctx_, fields, i)) == num) return true;
  return false;
}

// The source's layers join the output's: their groups, the default configuration's on and off
// lists and its order; other configurations only when the output has none of its own.
void PageCopier::AddLayers() {
  pdf_obj* properties = pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/OCProperties");
  if (!pdf_is_dict(ctx_, properties) || !copiedPages_) return;
  pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
  pdf_obj* copy = Copy(properties, 1);
  fz_try(ctx_) {
    pdf_obj* existing = pdf_dict_get(ctx_, root, PDF_NAME(OCProperties));
    if (!pdf_is_dict(ctx_, existing)) {
      pdf_dict_put(ctx_, root, PDF_NAME(OCProperties), copy);
    } else {
      AppendNew(ctx_, ArrayOf(ctx_, existing, PDF_NAME(OCGs)), pdf_dict_get(ctx_, copy, PDF_NAME(OCGs)));
      pdf_obj* config = pdf_dict_get(ctx_, copy, PDF_NAME(D));
      pdf_obj* outputConfig = pdf_dict_get(ctx_, existing, PDF_NAME(D));
      if (!pdf_is_dict(ctx_, outputConfig)) outputConfig = pdf_dict_put_dict(ctx_, existing, PDF_NAME(D), 4);
      pdf_obj* const lists[] = {PDF_NAME(ON), PDF_NAME(OFF), PDF_NAME(Order), PDF_NAME(Locked), PDF_NAME(RBGroups)};
      for (pdf_obj* key : lists) {
        pdf_obj* from = pdf_dict_get(ctx_, config, key);
        if (pdf_is_array(ctx_, from)) AppendNew(ctx_, ArrayOf(ctx_, outputConfig, key), from);
      }
    }
  }
  fz_always(ctx_) { pdf_drop_obj(ctx_, copy); }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
  CopyQueued();
}

int PageCopier::ReadOutlineEntry(pdf_obj* item, int depth, int& count) {
  const int num = pdf_to_num(ctx_, item);
  bool fresh = false;
  CxxInMu(ctx_, [&] { fresh = seen_.insert(num).second; });
  if (!fresh || depth > kMaxDepth || ++count > kMaxOutlineEntries) return -1;
  std::vector<SourceOutline::Entry>& entries = pages_.outline.entries;
  const int index = static_cast<int>(entries.size());
  CxxInMu(ctx_, [&] { entries.push_back({item, 0, false, {}}); });
  pages_.held.Hold(ctx_, pdf_resolve_indirect(ctx_, item));
  for (pdf_obj* child = pdf_dict_get(ctx_, item, PDF_NAME(First)); child;
       child = pdf_dict_get(ctx_, child, PDF_NAME(Next))) {
    // A sibling seen before closes a loop of a damaged outline.
    if (seen_.count(pdf_to_num(ctx_, child)) || count > kMaxOutlineEntries) break;
    const int kid = ReadOutlineEntry(child, depth + 1, count);
    if (kid >= 0) CxxInMu(ctx_, [&] { entries[index].kids.push_back(kid); });
  }
  pdf_obj* dest = SourceDestination(item);
  pdf_obj* page = pdf_array_get(ctx_, dest, 0);
  pdf_obj* action = pdf_dict_get(ctx_, item, PDF_NAME(A));
  entries[index].page = pdf_is_indirect(ctx_, page) ? pdf_to_num(ctx_, page) : 0;
  entries[index].otherAction =
      action && !dest && !IsName(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo));
  return index;
}

void PageCopier::ReadOutline() {
  if (pages_.outline.read) return;
  CxxInMu(ctx_, [&] {
    pages_.outline.entries.clear();
    seen_.clear();
  });
  int count = 0;
  // The entries point into the catalog and into each other.
  pages_.held.Hold(ctx_, pdf_dict_get(ctx_, pdf_trailer(ctx_, src_), PDF_NAME(Root)));
  ReadOutlineEntry(pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/Outlines"), 0, count);
  CxxInMu(ctx_, [&] { seen_.clear(); });
  pages_.outline.read = true;
}

std::vector<char> PageCopier::KeptOutlineEntries() {
  const std::vector<SourceOutline::Entry>& entries = pages_.outline.entries;
  std::vector<char> kept(entries.size(), 0);
  // Children come after their entry: the last entry first.
  for (size_t i = entries.size(); i-- > 0;) {
    const SourceOutline::Entry& entry = entries[i];
    bool stays = entry.otherAction;
    if (!stays && entry.page) {
      const auto found = map_.find(entry.page);
      stays = found != map_.end() && IsCopiedPage(found->second);
    }
    for (const int kid : entry.kids) stays = stays || kept[kid];
    kept[i] = stays;
  }
  return kept;
}

pdf_obj* PageCopier::CopyOutlineEntry(int index, const std::vector<char>& kept) {
  const SourceOutline::Entry& source = pages_.outline.entries[index];
  pdf_obj* item = source.item;
  pdf_obj* entry = pdf_new_dict(ctx_, dst_, 8);
  pdf_obj* ref = nullptr;
  pdf_obj* dest = nullptr;
  fz_var(ref);
  fz_var(dest);
  fz_try(ctx_) {
    pdf_obj* last = nullptr;
    int count = 0;
    for (const int kid : source.kids) {
      if (!kept[kid]) continue;
      pdf_obj* child = CopyOutlineEntry(kid, kept);
      if (last) {
        pdf_dict_put(ctx_, last, PDF_NAME(Next), child);
        pdf_dict_put(ctx_, child, PDF_NAME(Prev), last);
      } else {
        pdf_dict_put(ctx_, entry, PDF_NAME(First), child);
      }
      pdf_drop_obj(ctx_, last);
      last = child;
      ++count;
    }
    if (last) {
      pdf_dict_put(ctx_, entry, PDF_NAME(Last), last);
      pdf_drop_obj(ctx_, last);
      // Open entries count their children, closed ones the negative of it.
      pdf_dict_put_int(ctx_, entry, PDF_NAME(Count),
                       pdf_dict_get_int(ctx_, item, PDF_NAME(Count)) < 0 ? -count : count);
    }
    pdf_obj* const keys[] = {PDF_NAME(Title), PDF_NAME(C), PDF_NAME(F)};
    for (pdf_obj* key : keys)
      if (pdf_obj* value = pdf_dict_get(ctx_, item, key)) pdf_dict_put_drop(ctx_, entry, key, Copy(value, 1));
    pdf_obj* sourceDest = SourceDestination(item);
    if (sourceDest && LeadsToCopiedPage(sourceDest)) {
      dest = Copy(sourceDest, 1);
      pdf_dict_put(ctx_, entry, PDF_NAME(Dest), dest);
    } else if (source.otherAction) {
      pdf_dict_put_drop(ctx_, entry, PDF_NAME(A), Copy(pdf_dict_get(ctx_, item, PDF_NAME(A)), 1));
    }
    ref = pdf_add_object(ctx_, dst_, entry);
    // The children point to their entry, now that it has an object of its own.
    for (pdf_obj* child = pdf_dict_get(ctx_, entry, PDF_NAME(First)); child;
         child = pdf_dict_get(ctx_, child, PDF_NAME(Next)))
      pdf_dict_put(ctx_, child, PDF_NAME(Parent), ref);
  }
  fz_always(ctx_) {
    pdf_drop_obj(ctx_, dest);
    pdf_drop_obj(ctx_, entry);
  }
  fz_catch(ctx_) {
    pdf_drop_obj(ctx_, ref);
    fz_rethrow(ctx_);
  }
  return ref;
}

void PageCopier::AddOutline() {
  pdf_obj* outline = pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/Outlines");
  if (!pdf_is_dict(ctx_, outline) || !copiedPages_) return;
  ReadOutline();
  CxxInMu(ctx_, [&] { keptOutline_ = KeptOutlineEntries(); });
  pdf_obj* top = !keptOutline_.empty() && keptOutline_[0] ? CopyOutlineEntry(0, keptOutline_) : nullptr;
  pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
  fz_try(ctx_) {
    pdf_obj* first = pdf_dict_get(ctx_, top, PDF_NAME(First));
    if (first) {
      pdf_obj* outputOutline = pdf_dict_get(ctx_, root, PDF_NAME(Outlines));
      if (!pdf_is_dict(ctx_, outputOutline)) {
        pdf_dict_put(ctx_, top, PDF_NAME(Type), PDF_NAME(Outlines));
        pdf_dict_del(ctx_, top, PDF_NAME(Title));
        pdf_dict_del(ctx_, top, PDF_NAME(Dest));
        pdf_dict_del(ctx_, top, PDF_NAME(A));
        pdf_dict_put(ctx_, root, PDF_NAME(Outlines), top);
      } else {
        // The source's top entries follow the output's.
        pdf_obj* last = pdf_dict_get(ctx_, outputOutline, PDF_NAME(Last));
        if (last) {
          pdf_dict_put(ctx_, last, PDF_NAME(Next), first);
          pdf_dict_put(ctx_, first, PDF_NAME(Prev), last);
        } else {
          pdf_dict_put(ctx_, outputOutline, PDF_NAME(First), first);
        }
        pdf_dict_put(ctx_, outputOutline, PDF_NAME(Last), pdf_dict_get(ctx_, top, PDF_NAME(Last)));
        for (pdf_obj* child = first; child; child = pdf_dict_get(ctx_, child, PDF_NAME(Next)))
          pdf_dict_put(ctx_, child, PDF_NAME(Parent), outputOutline);
        pdf_dict_put_int(
            ctx_, outputOutline, PDF_NAME(Count),
            pdf_dict_get_int(ctx_, outputOutline, PDF_NAME(Count)) + pdf_dict_get_int(ctx_, top, PDF_NAME(Count)));
      }
    }
  }
  fz_always(ctx_) { pdf_drop_obj(ctx_, top); }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
  CopyQueued();
}

bool PageCopier::OnCopiedPage(pdf_obj* page) {
  if (!pdf_is_indirect(ctx_, page)) return false;
  const auto found = map_.find(pdf_to_num(ctx_, page));
  return found != map_.end() && IsCopiedPage(found->second);
}

int PageCopier::ReadStructureKids(pdf_obj* kids, pdf_obj* page, int depth, int& count) {
  SourceStructure& tree = pages_.structure;
  const int n = KidCount(ctx_, kids);
  const int first = static_cast<int>(tree.kids.size());
  CxxInMu(ctx_, [&] { tree.kids.resize(first + n); });
  for (int i = 0; i < n; ++i) {
    pdf_obj* kid = pdf_is_array(ctx_, kids) ? pdf_array_get(ctx_, kids, i) : kids;
    SourceStructure::Kid read;
    read.obj = kid;
    read.hasPage = page != nullptr;
    read.page = pdf_is_indirect(ctx_, page) ? pdf_to_num(ctx_, page) : 0;
    if (pdf_is_int(ctx_, kid)) {
      read.kind = SourceStructure::Kid::kMarkedContent;
      read.hasMcid = true;
      read.mcid = pdf_to_int(ctx_, kid);
    } else if (pdf_is_dict(ctx_, kid)) {
      pdf_obj* type = pdf_dict_get(ctx_, kid, PDF_NAME(Type));
      const bool reference = NameIs(ctx_, type, "MCR"), object = NameIs(ctx_, type, "OBJR");
      if (reference || object) {
        if (pdf_obj* own = pdf_dict_gets(ctx_, kid, "Pg")) {
          read.hasPage = true;
          read.page = pdf_is_indirect(ctx_, own) ? pdf_to_num(ctx_, own) : 0;
        }
        pdf_obj* mcid = pdf_dict_gets(ctx_, kid, "MCID");
        read.kind = reference ? SourceStructure::Kid::kReference : SourceStructure::Kid::kObject;
        read.hasMcid = pdf_is_int(ctx_, mcid);
        read.mcid = pdf_to_int(ctx_, mcid);
        pdf_obj* target = pdf_dict_gets(ctx_, kid, "Obj");
        read.object = pdf_is_indirect(ctx_, target) ? pdf_to_num(ctx_, target) : 0;
        read.annotation = pdf_dict_get(ctx_, target, PDF_NAME(Rect)) && pdf_dict_get(ctx_, target, PDF_NAME(Subtype));
      } else {
        read.kind = SourceStructure::Kid::kElement;
        read.element = ReadStructureElement(kid, page, depth + 1, count);
      }
    }
    tree.kids[first + i] = read;
  }
  return first;
}

int PageCopier::ReadStructureElement(pdf_obj* element, pdf_obj* page, int depth, int& count) {
  const int num = pdf_to_num(ctx_, element);
  if (depth > kMaxDepth || ++count > kMaxStructureElements) return -1;
  if (num) {
    // An element met twice (a damaged tree loops or shares) is kept where it was met first.
    bool fresh = false;
    CxxInMu(ctx_, [&] { fresh = seen_.insert(num).second; });
    if (!fresh) return -1;
  }
  SourceStructure& tree = pages_.structure;
  pdf_obj* const own = pdf_dict_gets(ctx_, element, "Pg");
  pdf_obj* const contentPage = own ? own : page;
  const int index = static_cast<int>(tree.elements.size());
  CxxInMu(ctx_, [&] {
    tree.elements.push_back({element, num, contentPage != nullptr,
                             pdf_is_indirect(ctx_, contentPage) ? pdf_to_num(ctx_, contentPage) : 0, 0, 0});
  });
  pages_.held.Hold(ctx_, pdf_resolve_indirect(ctx_, element));
  const int first = ReadStructureKids(pdf_dict_get(ctx_, element, PDF_NAME(K)), contentPage, depth, count);
  tree.elements[index].firstKid = first;
  tree.elements[index].endKid = first + KidCount(ctx_, pdf_dict_get(ctx_, element, PDF_NAME(K)));
  return index;
}

void PageCopier::ReadStructure(pdf_obj* sourceRoot) {
  SourceStructure& tree = pages_.structure;
  if (tree.read) return;
  CxxInMu(ctx_, [&] {
    tree = {};
    seen_.clear();
  });
  int count = 0;
  // The kids point into the root and the elements, the trees' values are the source's own.
  pages_.held.Hold(ctx_, sourceRoot);
  pdf_obj* kids = pdf_dict_get(ctx_, sourceRoot, PDF_NAME(K));
  tree.rootKids = KidCount(ctx_, kids);
  ReadStructureKids(kids, nullptr, 0, count);
  ReadNumberTree(ctx_, pdf_dict_gets(ctx_, sourceRoot, "ParentTree"), tree.parentTree, 0);
  pdf_obj* ids = pdf_dict_gets(ctx_, sourceRoot, "IDTree");
  if (pdf_is_dict(ctx_, ids)) ReadNameTree(ctx_, ids, tree.ids, 0);
  for (const auto& [key, value] : tree.parentTree) pages_.held.Hold(ctx_, value);
  for (const auto& [id, element] : tree.ids) pages_.held.Hold(ctx_, element);
  CxxInMu(ctx_, [&] { seen_.clear(); });
  tree.read = true;
}

void PageCopier::ReadMarkedContentOfCopiedPages() {
  const std::map<int, pdf_obj*>& parentTree = pages_.structure.parentTree;
  for (int k = 0, pages = pdf_array_len(ctx_, copiedPages_); k < pages; ++k) {
    const auto source = sourceOf_.find(pdf_to_num(ctx_, pdf_array_get(ctx_, copiedPages_, k)));
    if (source == sourceOf_.end()) continue;
    pdf_obj* page = pdf_load_object(ctx_, src_, source->second);
    pdf_obj* key = pdf_dict_get(ctx_, page, PDF_NAME(StructParents));
    const auto entry = pdf_is_int(ctx_, key) ? parentTree.find(pdf_to_int(ctx_, key)) : parentTree.end();
    pdf_drop_obj(ctx_, page);
    if (entry == parentTree.end()) continue;
    // The entry lists the element of each marked-content id of the page, in order.
    for (int i = 0, n = pdf_array_len(ctx_, entry->second); i < n; ++i) {
      const int element = pdf_to_num(ctx_, pdf_array_get(ctx_, entry->second, i));
      if (element) CxxInMu(ctx_, [&] { markedOnCopiedPages_.emplace(element, i); });
    }
  }
}

bool PageCopier::KidStays(const SourceStructure::Kid& kid, int parentNum, const KeptStructure& kept) {
  using Kid = SourceStructure::Kid;
  const auto onCopiedPage = [&] {
    const auto found = kid.page ? map_.find(kid.page) : map_.end();
    return found != map_.end() && IsCopiedPage(found->second);
  };
  // Marked content on the page named, or, with none named, on a copied page whose parent tree entry
  // names the element for that id.
  const auto marked = [&] {
    if (kid.hasPage) return onCopiedPage();
    return kid.hasMcid && parentNum && markedOnCopiedPages_.count({parentNum, kid.mcid}) != 0;
  };
  switch (kid.kind) {
    case Kid::kMarkedContent:
    case Kid::kReference: return marked();
    case Kid::kObject: {
      // The object must have been copied, and an annotation kept on its page; without a page named
      // anywhere above, the object tells where it lies.
      if (kid.hasPage && !onCopiedPage()) return false;
      const auto found = kid.object ? map_.find(kid.object) : map_.end();
      if (found == map_.end()) return false;
      return !kid.annotation || keptAnnotations_.count(found->second) != 0;
    }
    case Kid::kElement: return kid.element >= 0 && kept.elements[kid.element];
    default: return false;
  }
}

void PageCopier::KeepStructure(KeptStructure& kept) {
  const SourceStructure& tree = pages_.structure;
  kept.kids.assign(tree.kids.size(), 0);
  kept.elements.assign(tree.elements.size(), 0);
  // Elements come before the elements under them: the last first.
  for (size_t i = tree.elements.size(); i-- > 0;) {
    const SourceStructure::Element& element = tree.elements[i];
    bool any = false;
    for (int k = element.firstKid; k < element.endKid; ++k)
      any |= kept.kids[k] = KidStays(tree.kids[k], element.num, kept);
    bool onCopiedPage = false;
    if (element.page) {
      const auto found = map_.find(element.page);
      onCopiedPage = found != map_.end() && IsCopiedPage(found->second);
    }
    kept.elements[i] = any || (element.firstKid == element.endKid && (!element.hasPage || onCopiedPage));
  }
  for (int k = 0; k < tree.rootKids; ++k) kept.kids[k] = KidStays(tree.kids[k], 0, kept);
}

pdf_obj* PageCopier::CopyStructureKid(const SourceStructure::Kid& kid, pdf_obj* parent, const KeptStructure& kept) {
  if (kid.kind == SourceStructure::Kid::kElement) return CopyStructureElement(kid.element, parent, kept);
  return kid.kind == SourceStructure::Kid::kMarkedContent ? pdf_keep_obj(ctx_, kid.obj) : Copy(kid.obj, 1);
}

pdf_obj* PageCopier::CopyStructureElement(int index, pdf_obj* parent, const KeptStructure& kept) {
  const SourceStructure& tree = pages_.structure;
  const SourceStructure::Element& source = tree.elements[index];
  pdf_obj* element = source.element;
  // The element's object comes first, so that its kids can name it as their parent.
  pdf_obj* ref = pdf_add_new_dict(ctx_, dst_, pdf_dict_len(ctx_, element) + 1);
  const int copy = pdf_to_num(ctx_, ref);
  pdf_obj* kids = nullptr;
  fz_var(ref);
  fz_var(kids);
  fz_try(ctx_) {
    if (source.num) {
      CxxInMu(ctx_, [&] {
        map_.emplace(source.num, copy);
        sourceOf_.emplace(copy, source.num);
        structureCopies_.insert(copy);
      });
    }
    kids = pdf_new_array(ctx_, dst_, 4);
    for (int k = source.firstKid; k < source.endKid; ++k)
      if (kept.kids[k]) pdf_array_push_drop(ctx_, kids, CopyStructureKid(tree.kids[k], ref, kept));
    pdf_obj* dict = pdf_resolve_indirect(ctx_, ref);
    for (int i = 0, count = pdf_dict_len(ctx_, element); i < count; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx_, element, i);
      if (IsName(ctx_, key, PDF_NAME(K)) || IsName(ctx_, key, PDF_NAME(P))) continue;
      // A page of its own that was not copied is no page of the output.
      if (NameIs(ctx_, key, "Pg") && !OnCopiedPage(pdf_dict_get_val(ctx_, element, i))) continue;
      pdf_dict_put_drop(ctx_, dict, key, Copy(pdf_dict_get_val(ctx_, element, i), 1));
    }
    pdf_dict_put(ctx_, dict, PDF_NAME(P), parent);
    if (source.endKid > source.firstKid) pdf_dict_put(ctx_, dict, PDF_NAME(K), kids);
  }
  fz_always(ctx_) { pdf_drop_obj(ctx_, kids); }
  fz_catch(ctx_) {
    pdf_drop_obj(ctx_, ref);
    fz_rethrow(ctx_);
  }
  return ref;
}

pdf_obj* PageCopier::CopyParentTreeValue(pdf_obj* value) {
  const auto element = [&](pdf_obj* item) -> pdf_obj* {
    const auto found = map_.find(pdf_to_num(ctx_, item));
    if (!pdf_is_indirect(ctx_, item) || found == map_.end() || !structureCopies_.count(found->second)) return PDF_NULL;
    return pdf_new_indirect(ctx_, dst_, found->second, 0);
  };
  if (!pdf_is_array(ctx_, value)) return element(value);
  const int n = pdf_array_len(ctx_, value);
  pdf_obj* array = pdf_new_array(ctx_, dst_, n);
  fz_try(ctx_) {
    for (int i = 0; i < n; ++i) pdf_array_push_drop(ctx_, array, element(pdf_array_get(ctx_, value, i)));
  }
  fz_catch(ctx_) {
    pdf_drop_obj(ctx_, array);
    fz_rethrow(ctx_);
  }
  return array;
}

void PageCopier::RenumberStructureKeys(std::optional<int> offset) {
  pdf_obj* const keys[] = {PDF_NAME(StructParents), PDF_NAME(StructParent)};
  for (const auto& [sourceNum, num] : map_) {
    if (structureCopies_.count(num)) continue;
    pdf_obj* object = pdf_load_object(ctx_, dst_, num);
    fz_try(ctx_) {
      for (pdf_obj* key : keys) {
        pdf_obj* value = pdf_dict_get(ctx_, object, key);
        if (!pdf_is_int(ctx_, value)) continue;
        if (!offset) {
          pdf_dict_del(ctx_, object, key);
          continue;
        }
        const int sourceKey = pdf_to_int(ctx_, value);
        CxxInMu(ctx_, [&] { structureKeys_.insert(sourceKey); });
        pdf_dict_put_int(ctx_, object, key, int64_t{sourceKey} + *offset);
      }
    }
    fz_always(ctx_) { pdf_drop_obj(ctx_, object); }
    fz_catch(ctx_) { fz_rethrow(ctx_); }
  }
}

// The source's structure elements join the output's structure tree root (made when the output has
// none), with their role and class maps; the parent tree entries of the copied pages, annotations
// and forms follow the output's under new keys, which those objects are given.
void PageCopier::AddStructure() {
  pdf_obj* sourceRoot = pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/StructTreeRoot");
  if (!copiedPages_) return;
  // Keys of a source without a structure tree lead nowhere; in the output they would lead into
  // another file's.
  if (!pdf_is_dict(ctx_, sourceRoot)) return RenumberStructureKeys(std::nullopt);
  pdf_obj* catalog = pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
  pdf_obj* root = pdf_dict_gets(ctx_, catalog, "StructTreeRoot");
  if (!pdf_is_dict(ctx_, root)) {
    pdf_obj* made = pdf_add_new_dict(ctx_, dst_, 4);
    pdf_dict_puts_drop(ctx_, catalog, "StructTreeRoot", made);
    root = made;
    pdf_dict_put_drop(ctx_, root, PDF_NAME(Type), pdf_new_name(ctx_, "StructTreeRoot"));
  }
  pdf_obj* rootRef = pdf_dict_gets(ctx_, catalog, "StructTreeRoot");
  // The output's top elements as an array.
  pdf_obj* top = pdf_dict_get(ctx_, root, PDF_NAME(K));
  if (!pdf_is_array(ctx_, top)) {
    pdf_obj* array = pdf_new_array(ctx_, dst_, 4);
    if (top) pdf_array_push(ctx_, array, top);
    pdf_dict_put_drop(ctx_, root, PDF_NAME(K), array);
    top = array;
  }
  // The output's parent tree as one flat list of numbers, and the first key free in it.
  pdf_obj* parentTree = pdf_dict_gets(ctx_, root, "ParentTree");
  if (!pdf_is_dict(ctx_, parentTree)) {
    pdf_obj* made = pdf_add_new_dict(ctx_, dst_, 1);
    pdf_dict_puts_drop(ctx_, root, "ParentTree", made);
    parentTree = made;
  }
  CxxInMu(ctx_, [&] { parentEntries_.clear(); });
  ReadNumberTree(ctx_, parentTree, parentEntries_, 0);
  int offset = std::max(0, pdf_to_int(ctx_, pdf_dict_gets(ctx_, root, "ParentTreeNextKey")));
  if (!parentEntries_.empty()) offset = std::max(offset, parentEntries_.rbegin()->first + 1);
  pdf_obj* nums = pdf_dict_get(ctx_, parentTree, PDF_NAME(Nums));
  if (pdf_dict_get(ctx_, parentTree, PDF_NAME(Kids)) || !pdf_is_array(ctx_, nums)) {
    nums = pdf_dict_put_array(ctx_, parentTree, PDF_NAME(Nums), 2 * int(parentEntries_.size()) + 8);
    for (const auto& [key, value] : parentEntries_) {
      pdf_array_push_int(ctx_, nums, key);
      pdf_array_push(ctx_, nums, value);
    }
    pdf_dict_del(ctx_, parentTree, PDF_NAME(Kids));
  }

  // The source's root stands for the output's: its top elements name it as their parent.
  const int sourceRootNum = pdf_to_num(ctx_, pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/StructTreeRoot"));
  if (sourceRootNum) CxxInMu(ctx_, [&] { map_.emplace(sourceRootNum, pdf_to_num(ctx_, rootRef)); });
  ReadStructure(sourceRoot);
  ReadMarkedContentOfCopiedPages();
  CxxInMu(ctx_, [&] { KeepStructure(keptStructure_); });
  const SourceStructure& tree = pages_.structure;
  for (int k = 0; k < tree.rootKids; ++k)
    if (keptStructure_.kids[k]) pdf_array_push_drop(ctx_, top, CopyStructureKid(tree.kids[k], rootRef, keptStructure_));
  const char* const maps[] = {"RoleMap", "ClassMap"};
  for (const char* key : maps) {
    pdf_obj* from = pdf_dict_gets(ctx_, sourceRoot, key);
    if (!pdf_is_dict(ctx_, from)) continue;
    pdf_obj* into = DictUnder(ctx_, dst_, root, key);
    for (int i = 0, count = pdf_dict_len(ctx_, from); i < count; ++i) {
      pdf_obj* name = pdf_dict_get_key(ctx_, from, i);
      if (!pdf_dict_get(ctx_, into, name))
        pdf_dict_put_drop(ctx_, into, name, Copy(pdf_dict_get_val(ctx_, from, i), 1));
    }
  }

  // The copied objects' keys follow the output's; their entries come along under the new keys.
  RenumberStructureKeys(offset);
  CxxInMu(ctx_, [&] { parentEntries_.clear(); });
  int next = offset;
  for (const auto& [key, value] : pages_.structure.parentTree) {
    if (!structureKeys_.count(key)) continue;
    pdf_array_push_int(ctx_, nums, int64_t{key} + offset);
    pdf_array_push_drop(ctx_, nums, CopyParentTreeValue(value));
    next = std::max(next, key + offset + 1);
  }
  pdf_dict_puts_drop(ctx_, root, "ParentTreeNextKey", pdf_new_int(ctx_, next));
  CxxInMu(ctx_, [&] { parentEntries_.clear(); });
  AddElementIds(root, sourceRoot);
  if (pdf_to_bool(ctx_, pdf_dict_getp(ctx_, pdf_trailer(ctx_, src_), "Root/MarkInfo/Marked")))
    pdf_dict_puts(ctx_, DictUnder(ctx_, dst_, catalog, "MarkInfo"), "Marked", PDF_TRUE);
  CopyQueued();
}

// The identifiers of the kept elements join the output's identifier tree, written as one sorted
// list; an identifier the output already has is taken from the element that came later.
void PageCopier::AddElementIds(pdf_obj* root, pdf_obj* sourceRoot) {
  pdf_obj* sourceTree = pdf_dict_gets(ctx_, sourceRoot, "IDTree");
  if (!pdf_is_dict(ctx_, sourceTree)) return;
  const std::map<std::string, pdf_obj*>& sourceIds = pages_.structure.ids;
  CxxInMu(ctx_, [&] { ids_.clear(); });
  ReadNameTree(ctx_, pdf_dict_gets(ctx_, root, "IDTree"), ids_, 0);
  pdf_obj* names = pdf_new_array(ctx_, dst_, 2 * int(ids_.size() + sourceIds.size()));
  pdf_obj* tree = nullptr;
  fz_var(tree);
  fz_try(ctx_) {
    for (const auto& [id, element] : sourceIds) {
      const auto found = map_.find(pdf_to_num(ctx_, element));
      if (!pdf_is_indirect(ctx_, element) || found == map_.end() || !structureCopies_.count(found->second)) continue;
      pdf_obj* copy = pdf_load_object(ctx_, dst_, found->second);
      if (ids_.count(id)) pdf_dict_dels(ctx_, copy, "ID");
      pdf_drop_obj(ctx_, copy);
      if (ids_.count(id)) continue;
      pdf_array_push_drop(ctx_, names, pdf_new_string(ctx_, id.data(), id.size()));
      pdf_array_push_drop(ctx_, names, pdf_new_indirect(ctx_, dst_, found->second, 0));
    }
    // Merged with the output's own, in order.
    for (const auto& [id, element] : ids_) {
      pdf_array_push_drop(ctx_, names, pdf_new_string(ctx_, id.data(), id.size()));
      pdf_array_push(ctx_, names, element);
    }
    const int n = pdf_array_len(ctx_, names) / 2;
    tree = pdf_new_dict(ctx_, dst_, 1);
    pdf_obj* sorted = pdf_dict_put_array(ctx_, tree, PDF_NAME(Names), 2 * n);
    CxxInMu(ctx_, [&] { order_.clear(); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* name = pdf_array_get(ctx_, names, 2 * i);
      CxxInMu(ctx_, [&] { order_.emplace(std::string(pdf_to_str_buf(ctx_, name), pdf_to_str_len(ctx_, name)), i); });
    }
    for (const auto& [id, i] : order_) {
      pdf_array_push(ctx_, sorted, pdf_array_get(ctx_, names, 2 * i));
      pdf_array_push(ctx_, sorted, pdf_array_get(ctx_, names, 2 * i + 1));
    }
    pdf_dict_puts(ctx_, root, "IDTree", tree);
  }
  fz_always(ctx_) {
    pdf_drop_obj(ctx_, tree);
    pdf_drop_obj(ctx_, names);
  }
  fz_catch(ctx_) { fz_rethrow(ctx_); }
  CxxInMu(ctx_, [&] {
    ids_.clear();
    order_.clear();
  });
}

void PageCopier::Finish() {
  if (!copiedPages_) return;
  FixLinks();
  AddFields();
  AddLayers();
  AddOutline();
  AddStructure();
  // Pages that objects refer to but that were not copied are nothing in the output.
  for (const auto& [sourceNum, num] : map_)
    if (pages_.IsPage(sourceNum) && !IsCopiedPage(num)) pdf_update_object(ctx_, dst_, num, PDF_NULL);
}

}  // namespace kw::pdf
