// Optional content groups (layers) and their configurations.
#include <algorithm>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

namespace {

// Null when the catalog has no /OCProperties. MuPDF's dictionary and array getters take null as
// empty, so callers needn't test for it.
pdf_obj* OCProperties(fz_context* ctx, pdf_document* doc) {
  return pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/OCProperties");
}

// Entries that are not in /OCGs get number -1 and are skipped; a missing list has length 0 and
// changes nothing.
void SetGroups(fz_context* ctx, pdf_document* doc, pdf_obj* list, int visible) {
  for (int i = 0, n = pdf_array_len(ctx, list); i < n; ++i) {
    const int number = LayerNumber(ctx, doc, pdf_array_get(ctx, list, i));
    if (number >= 0) pdf_enable_layer(ctx, doc, number, visible);
  }
}

int LayerCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  int count = 0;
  if (int result = MuTry(pdf->ctx, PDF_E_DAMAGED, [&] { count = pdf_count_layers(pdf->ctx, pdf->out.get()); }))
    return result;
  return count;
}

}  // namespace

int kw::pdf::LayerNumber(fz_context* ctx, pdf_document* doc, pdf_obj* group) {
  pdf_obj* groups = pdf_dict_get(ctx, OCProperties(ctx, doc), PDF_NAME(OCGs));
  // The smaller of the two counts keeps a returned number valid both as an index into /OCGs and as
  // a layer number for MuPDF.
  const int count = std::min(pdf_count_layers(ctx, doc), pdf_array_len(ctx, groups));
  group = pdf_resolve_indirect_chain(ctx, group);
  // Without this test a group that resolves to null would match a null entry of /OCGs below.
  if (!pdf_is_dict(ctx, group)) return -1;
  for (int i = 0; i < count; ++i)
    if (pdf_resolve_indirect_chain(ctx, pdf_array_get(ctx, groups, i)) == group) return i;
  return -1;
}

void kw::pdf::ApplyLayerConfig(fz_context* ctx, pdf_document* doc, int index) {
  pdf_obj* properties = OCProperties(ctx, doc);
  // Index 3, for example, takes entry 2 of /Configs.
  pdf_obj* config = index == 0 ? pdf_dict_get(ctx, properties, PDF_NAME(D))
                               : pdf_array_get(ctx, pdf_dict_get(ctx, properties, PDF_NAME(Configs)), index - 1);
  const int count =
      std::min(pdf_count_layers(ctx, doc), pdf_array_len(ctx, pdf_dict_get(ctx, properties, PDF_NAME(OCGs))));
  pdf_obj* base = pdf_dict_get(ctx, config, PDF_NAME(BaseState));
  // The base state goes first, as the lists below are exceptions to it. A missing /BaseState
  // counts as ON; Unchanged leaves each group as it is now.
  if (!pdf_name_eq(ctx, base, PDF_NAME(Unchanged))) {
    const int visible = !pdf_name_eq(ctx, base, PDF_NAME(OFF));
    for (int i = 0; i < count; ++i) pdf_enable_layer(ctx, doc, i, visible);
  }
  SetGroups(ctx, doc, pdf_dict_get(ctx, config, PDF_NAME(ON)), 1);
  // Applied last, so a group in both lists ends up hidden.
  SetGroups(ctx, doc, pdf_dict_get(ctx, config, PDF_NAME(OFF)), 0);
}

int pdfGetOCGCount(PDF* pdf) { return LayerCount(pdf); }

int pdfGetOCG(PDF* pdf, int handle, PdfOCG* ocg) {
  // An error from LayerCount is negative, so it fails the range test too, a null `pdf` included.
  if (!ocg || ocg->StructSize != sizeof(PdfOCG) || handle < 0 || handle >= LayerCount(pdf)) return 0;
  fz_context* ctx = pdf->ctx;
  try {
    if (!pdf->layerNames) {
      std::vector<std::string> names;
      for (int i = 0, count = LayerCount(pdf); i < count; ++i) {
        const char* name = nullptr;
        // The result is ignored on purpose: a name that cannot be read becomes an empty one, so
        // that names[i] still belongs to layer i.
        MuTry(ctx, PDF_E_DAMAGED, [&] {
          pdf_obj* group = pdf_array_get(ctx, pdf_dict_get(ctx, OCProperties(ctx, pdf->out.get()), PDF_NAME(OCGs)), i);
          name = TextOf(ctx, pdf_dict_get(ctx, group, PDF_NAME(Name)));
        });
        names.emplace_back(name ? name : "");
      }
      // Stored only when complete: after an exception the list stays unset and the next call reads
      // it again.
      pdf->layerNames = std::move(names);
    }
  } catch (...) {
    return 0;
  }
  int visible = 0;
  // Read on each call, unlike the names, because pdfSetOCGVisible and pdfLoadLayerConfig change
  // it.
  MuTry(ctx, PDF_E_DAMAGED, [&] { visible = pdf_layer_is_enabled(ctx, pdf->out.get(), handle); });
  ocg->Handle = handle;
  ocg->Flags = visible ? uint32_t{ocfVisible} : 0;
  // Points into the instance's list: the caller must not free it, nor use it once layerNames is
  // reset.
  ocg->Name = (*pdf->layerNames)[handle].c_str();
  return 1;
}

// Two entries in /Configs give 3, so indexes 0 to 2 load; without /OCProperties the count is 0 and
// pdfLoadLayerConfig refuses every index.
int pdfGetLayerConfigCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  int count = 0;
  if (int result = MuTry(pdf->ctx, PDF_E_DAMAGED, [&] {
        pdf_obj* properties = OCProperties(pdf->ctx, pdf->out.get());
        if (pdf_is_dict(pdf->ctx, properties))
          count = 1 + pdf_array_len(pdf->ctx, pdf_dict_get(pdf->ctx, properties, PDF_NAME(Configs)));
      }))
    return result;
  return count;
}

int pdfLoadLayerConfig(PDF* pdf, int index) {
  const int count = pdfGetLayerConfigCount(pdf);
  if (count < 0) return count;
  if (index < 0 || index >= count) return PDF_E_INVALID_ARGUMENT;
  if (int result = MuTry(pdf->ctx, PDF_E_DAMAGED, [&] { ApplyLayerConfig(pdf->ctx, pdf->out.get(), index); }))
    return result;
  return 1;
}

int pdfSetOCGVisible(PDF* pdf, int handle, int visible) {
  const int count = LayerCount(pdf);
  if (count < 0) return count;
  if (handle < 0 || handle >= count) return PDF_E_INVALID_ARGUMENT;
  if (int result =
          MuTry(pdf->ctx, PDF_E_FAILED, [&] { pdf_enable_layer(pdf->ctx, pdf->out.get(), handle, visible != 0); }))
    return result;
  return 1;
}
