// What an encrypted file's permissions grant, as a reader that honours them reads them.
#include "Platform/Pdf/Instance.h"

namespace kw::pdf {

unsigned GrantedChanges(fz_context* ctx, pdf_document* doc, bool owner) {
  if (owner || !doc->crypt) return kAllChanges;
  const int p = pdf_crypt_permissions(ctx, doc->crypt);
  // Bits 9, 11 and 12 came with revision 3; before it, bit 4 governed assembling too.
  const bool revision3 = pdf_crypt_revision(ctx, doc->crypt) >= 3;
  // Every bit of the mask must be set, so a mask of several bits fails when one is missing.
  const auto has = [p](int bits) { return (p & bits) == bits; };
  const bool modify = has(PDF_PERM_MODIFY), annotate = has(PDF_PERM_ANNOTATE);
  unsigned granted = 0;
  const auto grant = [&granted](bool yes, Change change) {
    if (yes) granted |= static_cast<unsigned>(change);
  };
  grant(modify, Change::kContent);
  grant(annotate, Change::kAnnotations);
  grant(modify && annotate, Change::kFields);
  // The right to annotate covers filling in forms; the separate form bit counts only from revision
  // 3.
  grant(annotate || (revision3 && has(PDF_PERM_FORM)), Change::kFormValues);
  grant(revision3 ? has(PDF_PERM_ASSEMBLE) : modify, Change::kPages);
  const int everything = PDF_PERM_PRINT | PDF_PERM_MODIFY | PDF_PERM_COPY | PDF_PERM_ANNOTATE |
                         (revision3 ? PDF_PERM_FORM | PDF_PERM_ASSEMBLE | PDF_PERM_PRINT_HQ : 0);
  // Changing the protection needs every right at once: a revision 3 file that lacks only
  // PDF_PERM_PRINT_HQ is denied, while before revision 3 that bit is not asked for.
  grant(has(everything), Change::kProtection);
  return granted;
}

// Returns 0 when allowed. A denial also sets `refused`, which RefusedChange reports later.
int Allow(PDF* pdf, Change change) {
  if (pdf->outGrants & static_cast<unsigned>(change)) return 0;
  pdf->refused = true;
  return PDF_E_ACCESS_DENIED;
}

// Needs full rights on the input and the page right on the output.
int AllowCopy(PDF* pdf) {
  if (!(pdf->inGrants & static_cast<unsigned>(Change::kProtection))) {
    pdf->refused = true;
    return PDF_E_ACCESS_DENIED;
  }
  return Allow(pdf, Change::kPages);
}

bool RefusedChange(PDF* pdf) { return pdf && pdf->refused; }

// Only asks, so unlike Allow it leaves `refused` alone. With no input open, nothing restricts the
// change.
bool Permits(PDF* pdf, Change change) {
  return !pdf || !pdf->in.get() || (pdf->inGrants & static_cast<unsigned>(change)) != 0;
}

}  // namespace kw::pdf
