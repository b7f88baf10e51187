#include "Platform/Pdf/PageCopy.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kw::pdf {
namespace {

// Nesting of direct objects, of form fields and of outline entries followed; deeper ones are cut.
constexpr int kMaxDepth = 64;
// Outline entries read from one source; a longer outline is cut.
constexpr int kMaxOutlineEntries = 100000;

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

}  // namespace

void PageCopier::ReadSourceTree() {
  if (treeRead_) return;
  for (int i = 0, n = pdf_count_pages(ctx_, src_); i < n; ++i) {
    pdf_obj* page = pdf_lookup_page_obj(ctx_, src_, i);
    CxxInMu(ctx_, [&] { sourcePages_.insert(pdf_to_num(ctx_, page)); });
    // The page-tree nodes above it (bounded: a damaged tree may loop).
    pdf_obj* node = pdf_dict_get(ctx_, page, PDF_NAME(Parent));
    for (int depth = 0; node && depth < kMaxDepth; ++depth, node = pdf_dict_get(ctx_, node, PDF_NAME(Parent))) {
      const int num = pdf_to_num(ctx_, node);
      bool added = false;
      CxxInMu(ctx_, [&] { added = sourceTree_.insert(num).second; });
      if (!added) break;
    }
  }
  pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, src_), PDF_NAME(Root));
  CxxInMu(ctx_, [&] { sourceTree_.insert(pdf_to_num(ctx_, root)); });
  treeRead_ = true;
}

int PageCopier::Map(int num) {
  if (num <= 0) return 0;
  if (auto found = map_.find(num); found != map_.end()) return found->second;
  if (sourceTree_.count(num) && !sourcePages_.count(num)) return 0;
  const int copy = pdf_create_object(ctx_, dst_);
  // Pages get their object when they are copied; anything else is copied from the queue.
  CxxInMu(ctx_, [&] {
    map_.emplace(num, copy);
    sourceOf_.emplace(copy, num);
    if (!sourcePages_.count(num)) queue_.push_back(num);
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
  ReadSourceTree();
  pdf_obj* page = pdf_lookup_page_obj(ctx_, src_, index);
  const int num = Map(pdf_to_num(ctx_, page));
  pdf_obj* copy = pdf_new_dict(ctx_, dst_, pdf_dict_len(ctx_, page) + 4);
  pdf_obj* ref = nullptr;
  fz_var(ref);
  fz_try(ctx_) {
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
  if (!pdf_is_dict(ctx_, form) || keptAnnotations_.empty()) return;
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

pdf_obj* PageCopier::CopyOutlineEntry(pdf_obj* item, int depth) {
  const int num = pdf_to_num(ctx_, item);
  bool fresh = false;
  CxxInMu(ctx_, [&] { fresh = outlineSeen_.insert(num).second; });
  if (!fresh || depth > kMaxDepth || ++outlineEntries_ > kMaxOutlineEntries) return nullptr;

  pdf_obj* entry = pdf_new_dict(ctx_, dst_, 8);
  pdf_obj* ref = nullptr;
  pdf_obj* dest = nullptr;
  fz_var(ref);
  fz_var(dest);
  fz_try(ctx_) {
    pdf_obj* last = nullptr;
    int count = 0;
    for (pdf_obj* child = pdf_dict_get(ctx_, item, PDF_NAME(First)); child;
         child = pdf_dict_get(ctx_, child, PDF_NAME(Next))) {
      // A sibling seen before closes a loop of a damaged outline.
      if (outlineSeen_.count(pdf_to_num(ctx_, child)) || outlineEntries_ > kMaxOutlineEntries) break;
      pdf_obj* kept = CopyOutlineEntry(child, depth + 1);
      if (!kept) continue;
      if (last) {
        pdf_dict_put(ctx_, last, PDF_NAME(Next), kept);
        pdf_dict_put(ctx_, kept, PDF_NAME(Prev), last);
      } else {
        pdf_dict_put(ctx_, entry, PDF_NAME(First), kept);
      }
      pdf_drop_obj(ctx_, last);
      last = kept;
      ++count;
    }
    if (last) {
      pdf_dict_put(ctx_, entry, PDF_NAME(Last), last);
      pdf_drop_obj(ctx_, last);
      // Open entries count their children, closed ones the negative of it.
      pdf_dict_put_int(ctx_, entry, PDF_NAME(Count),
                       pdf_dict_get_int(ctx_, item, PDF_NAME(Count)) < 0 ? -count : count);
    }
    pdf_obj* sourceDest = SourceDestination(item);
    const bool leadsHere = sourceDest && LeadsToCopiedPage(sourceDest);
    pdf_obj* action = pdf_dict_get(ctx_, item, PDF_NAME(A));
    const bool otherAction =
        action && !sourceDest && !IsName(ctx_, pdf_dict_get(ctx_, action, PDF_NAME(S)), PDF_NAME(GoTo));
    if (!leadsHere && !otherAction && !last) {
      pdf_drop_obj(ctx_, entry);
      entry = nullptr;
    } else {
      pdf_obj* const keys[] = {PDF_NAME(Title), PDF_NAME(C), PDF_NAME(F)};
      for (pdf_obj* key : keys)
        if (pdf_obj* value = pdf_dict_get(ctx_, item, key)) pdf_dict_put_drop(ctx_, entry, key, Copy(value, 1));
      if (leadsHere) {
        dest = Copy(sourceDest, 1);
        pdf_dict_put(ctx_, entry, PDF_NAME(Dest), dest);
      } else if (otherAction) {
        pdf_dict_put_drop(ctx_, entry, PDF_NAME(A), Copy(action, 1));
      }
      ref = pdf_add_object(ctx_, dst_, entry);
      // The children point to their entry, now that it has an object of its own.
      for (pdf_obj* child = pdf_dict_get(ctx_, entry, PDF_NAME(First)); child;
           child = pdf_dict_get(ctx_, child, PDF_NAME(Next)))
        pdf_dict_put(ctx_, child, PDF_NAME(Parent), ref);
    }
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
  pdf_obj* root = pdf_dict_get(ctx_, pdf_trailer(ctx_, dst_), PDF_NAME(Root));
  pdf_obj* top = CopyOutlineEntry(outline, 0);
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

void PageCopier::Finish() {
  if (!copiedPages_) return;
  FixLinks();
  AddFields();
  AddLayers();
  AddOutline();
  // Pages that objects refer to but that were not copied are nothing in the output.
  for (const auto& [sourceNum, num] : map_)
    if (sourcePages_.count(sourceNum) && !IsCopiedPage(num)) pdf_update_object(ctx_, dst_, num, PDF_NULL);
}

}  // namespace kw::pdf
