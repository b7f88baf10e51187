// Form fields of the output document: values, colours and the XFA part.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

namespace {

// The object of field `handle` (pdfGetFieldEx), null when there is none.
pdf_obj* FieldObject(PDF* pdf, int handle) {
  if (handle < 1 || handle > pdfGetFieldCount(pdf)) return nullptr;
  const int number = (*pdf->fields)[handle - 1].object;
  if (!number) return nullptr;
  pdf_obj* object = nullptr;
  MuTry(pdf->ctx, PDF_E_DAMAGED, [&] { object = pdf_load_object(pdf->ctx, pdf->out.get(), number); });
  return object;
}

bool BelongsTo(fz_context* ctx, pdf_obj* widget, pdf_obj* field) {
  for (int depth = 0; widget && depth < 32; ++depth, widget = pdf_dict_get(ctx, widget, PDF_NAME(Parent)))
    if (!pdf_objcmp(ctx, widget, field)) return true;
  return false;
}

// Draws the appearances of the field's widgets again. Throws MuPDF errors.
void RedrawWidgets(PDF* pdf, pdf_obj* field) {
  fz_context* ctx = pdf->ctx;
  const int pages = pdf_count_pages(ctx, pdf->out.get());
  for (int i = 0; i < pages; ++i) {
    pdf_page* page = pdf_load_page(ctx, pdf->out.get(), i);
    fz_try(ctx) {
      for (pdf_annot* widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget))
        if (BelongsTo(ctx, pdf_annot_obj(ctx, widget), field)) {
          pdf_dirty_annot(ctx, widget);
          pdf_update_annot(ctx, widget);
        }
    }
    fz_always(ctx) { fz_drop_page(ctx, &page->super); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
}

// Default appearance `da` (font, size and colour operators) with its text colour made `rgb`: its
// colour operators (g, rg, k with their operands) give way to one rg; its font stays the one the
// form's resources hold.
std::string WithTextColour(const std::string& da, const float rgb[3]) {
  std::vector<std::string> tokens;
  std::istringstream in(da);
  for (std::string token; in >> token;) {
    const size_t operands = token == "g" ? 1 : token == "rg" ? 3 : token == "k" ? 4 : 0;
    if (operands && tokens.size() >= operands) tokens.resize(tokens.size() - operands);
    else tokens.push_back(token);
  }
  char colour[64];
  std::snprintf(colour, sizeof colour, "%.4g %.4g %.4g rg", rgb[0], rgb[1], rgb[2]);
  std::string text;
  for (const std::string& token : tokens) text += token + " ";
  return text + colour;
}

}  // namespace

int pdfGetInIsXFAForm(PDF* pdf) {
  if (PDF::CheckOutput(pdf)) return 0;
  int has = 0;
  MuTry(pdf->ctx, PDF_E_DAMAGED,
        [&] { has = pdf_dict_getp(pdf->ctx, pdf_trailer(pdf->ctx, pdf->out.get()), "Root/AcroForm/XFA") != nullptr; });
  return has;
}

int pdfDeleteXFAForm(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  // Part of filling a form that has both kinds: readers then show the values filled.
  if (int refused = Allow(pdf, Change::kFormValues)) return refused;
  fz_context* ctx = pdf->ctx;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        pdf_obj* form = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf->out.get()), "Root/AcroForm");
        if (pdf_is_dict(ctx, form)) pdf_dict_del(ctx, form, PDF_NAME(XFA));
      }))
    return result;
  return 1;
}

int pdfSetTextFieldValueExA(PDF* pdf, int handle, const char* value) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  fz_context* ctx = pdf->ctx;
  ObjPtr field(ctx, FieldObject(pdf, handle));
  if (!field.get() || (*pdf->fields)[handle - 1].type != ftText) return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kFormValues)) return refused;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        pdf_set_field_value(ctx, pdf->out.get(), field.get(), value ? value : "", 1);
        RedrawWidgets(pdf, field.get());
      }))
    return result;
  return 1;
}

int pdfSetFieldColor(PDF* pdf, int handle, int kind, int colorSpace, uint32_t color) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (kind < 0 || kind > 2 || colorSpace != 0) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  ObjPtr field(ctx, FieldObject(pdf, handle));
  if (!field.get()) return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kFields)) return refused;
  // The text colour goes into the field's own default appearance: MuPDF would write it with a font
  // of its choosing, which the form's resources need not hold.
  std::string da;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        pdf_obj* own = pdf_dict_get_inheritable(ctx, field.get(), PDF_NAME(DA));
        if (!own) own = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf->out.get()), "Root/AcroForm/DA");
        CxxInMu(ctx, [&] { da = pdf_to_str_buf(ctx, own); });
      }))
    return result;
  std::string coloured;
  if (kind == 2 && color != PDF_NO_COLOR && da.find("Tf") != std::string::npos) {
    const float rgb[3] = {(color & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, ((color >> 16) & 0xFF) / 255.0f};
    try {
      coloured = WithTextColour(da, rgb);
    } catch (...) {
      return PDF_E_OUT_OF_MEMORY;
    }
  }
  ObjPtr rgb(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        if (color != PDF_NO_COLOR) {
          rgb.reset(pdf_new_array(ctx, pdf->out.get(), 3));
          for (int shift = 0; shift <= 16; shift += 8)
            pdf_array_push_real(ctx, rgb.get(), ((color >> shift) & 0xFF) / 255.0);
        }
        if (kind == 2 && !coloured.empty()) {
          pdf_dict_put_string(ctx, field.get(), PDF_NAME(DA), coloured.c_str(), coloured.size());
        } else if (kind == 2) {
          if (rgb.get()) pdf_field_set_text_color(ctx, field.get(), rgb.get());
        } else if (kind == 0 && rgb.get()) {
          pdf_field_set_fill_color(ctx, field.get(), rgb.get());
        } else {
          pdf_obj* mk = pdf_dict_get(ctx, field.get(), PDF_NAME(MK));
          pdf_obj* key = kind == 0 ? PDF_NAME(BG) : PDF_NAME(BC);
          if (rgb.get()) {
            if (!pdf_is_dict(ctx, mk)) mk = pdf_dict_put_dict(ctx, field.get(), PDF_NAME(MK), 2);
            pdf_dict_put(ctx, mk, key, rgb.get());
          } else if (pdf_is_dict(ctx, mk)) {
            pdf_dict_del(ctx, mk, key);
          }
        }
        RedrawWidgets(pdf, field.get());
      }))
    return result;
  return 1;
}
