// The instance, the output document and the import file, pages and page boxes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

// Drops whatever was derived from the output document and closes the open page. Call it before
// replacing the document, while the objects these hold still have it, and after changes to its
// page tree. With lastPageNumber at 0, PageSize answers 0 until the next pdfEditPage.
void PDF::OutputChanged() {
  writer.reset();
  page.reset();
  pageNumber = 0;
  lastPageNumber = 0;
  bookmarks.reset();
  info.reset();
  fields.reset();
  layerNames.reset();
  annotations.reset();
}

namespace {

// Overwrites a password before letting it go.
void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

// The output goes first, because its copier reads from the import file. The page index goes before
// the import document whose objects it holds.
void PDF::Close() {
  CloseOutput();
  inPages = {};
  in.reset();
  repairSettled.reset();
  inOwner = false;
  inGrants = kAllChanges;
  Wipe(inPassword);
  for (auto& text : inInfo) text.clear();
}

void PDF::CloseOutput() {
  OutputChanged();
  // A copy still under way is dropped, not finished: its target is about to go as well. It has to
  // go before the document it writes to.
  copier.reset();
  pendingSignature.reset();
  out.reset();
  encryptMethod = PDF_ENCRYPT_KEEP;
  permissions = 0;
  keepSignatures = false;
  Wipe(openPassword);
  Wipe(ownerPassword);
  Wipe(outPassword);
  signatureField = 0;
  errorLog.clear();
  outBlank = false;
  // With no file there is nothing to restrict changes; the grants narrow again when a file's own
  // grants are taken over.
  outGrants = kAllChanges;
  refused = false;
  outputPath.clear();
}

namespace {

// US Letter in points, 8.5 by 11 inches at 72 to the inch; used where a page has no usable media
// box.
constexpr fz_rect kLetter{0, 0, 612, 792};

// Puts the lower left corner first, since a file may give two opposite corners in either order:
// 612 792 0 0 becomes 0 0 612 792.
fz_rect Normalised(fz_rect r) {
  return {std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
}

}  // namespace

fz_rect kw::pdf::PageMediaBox(fz_context* ctx, pdf_obj* pageObj) {
  // A missing box reads as MuPDF's empty rectangle, which normalising would turn infinite.
  pdf_obj* entry = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(MediaBox));
  if (!pdf_is_array(ctx, entry)) return kLetter;
  const fz_rect box = Normalised(pdf_to_rect(ctx, entry));
  // A box without area, such as 0 0 0 792, falls back to Letter as a missing one does, so callers
  // get a rectangle with a width and a height.
  return fz_is_empty_rect(box) || fz_is_infinite_rect(box) ? kLetter : box;
}

namespace {

fz_rect MediaBox(fz_context* ctx, pdf_obj* pageObj) { return PageMediaBox(ctx, pageObj); }

// Runs `body` with the page object of page `number` of the output document.
template <class Body>
int WithPageObject(PDF* pdf, int number, Body&& body) {
  if (!pdf->out.get()) return PDF_E_NO_DOCUMENT;
  return MuTry(pdf->ctx, PDF_E_FAILED, [&] {
    if (number < 1 || number > pdf_count_pages(pdf->ctx, pdf->out.get()))
      fz_throw(pdf->ctx, FZ_ERROR_GENERIC, "no such page");
    body(pdf_lookup_page_obj(pdf->ctx, pdf->out.get(), number - 1));
  });
}

// Every page of the import file into the output document from page destPage on; the number of
// the last page written, or PDF_E_... .
int ImportPages(PDF* pdf, int destPage);

fz_rect Scaled(fz_rect r, double sx, double sy) { return fz_make_rect(r.x0 * sx, r.y0 * sy, r.x1 * sx, r.y1 * sy); }

// Scales a page: its boxes, its content (drawn through a matrix of its own) and the rectangles of
// its annotations, whose appearances follow them. Throws MuPDF errors.
void ScalePage(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, double sx, double sy) {
  pdf_obj* const boxes[] = {PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(BleedBox), PDF_NAME(TrimBox),
                            PDF_NAME(ArtBox)};
  for (pdf_obj* box : boxes) {
    // The media and crop boxes may come from a parent node of the page tree, the other three may
    // not. The scaled box is written to the page itself, so siblings that inherit the same box
    // keep their size.
    pdf_obj* value = box == PDF_NAME(MediaBox) || box == PDF_NAME(CropBox) ? pdf_dict_get_inheritable(ctx, pageObj, box)
                                                                           : pdf_dict_get(ctx, pageObj, box);
    if (box == PDF_NAME(MediaBox) && !pdf_is_array(ctx, value)) {
      // The page is shown as Letter when it has no media box, so the scaled Letter size has to be
      // written out: factors of 0.5 give 0 0 306 396. Other missing boxes stay missing, as their
      // defaults follow from the boxes that are there.
      pdf_dict_put_rect(ctx, pageObj, box, Scaled(kLetter, sx, sy));
    } else if (pdf_is_array(ctx, value)) {
      pdf_dict_put_rect(ctx, pageObj, box, Scaled(pdf_to_rect(ctx, value), sx, sy));
    }
  }
  char matrix[128];
  // Factors 2 and 0.5 give "q 2 0 0 0.5 0 0 cm". The q pairs with the Q appended below, so the
  // scale ends with the page's own content.
  fz_snprintf(matrix, sizeof matrix, "q %g 0 0 %g 0 0 cm\n", sx, sy);
  // Made outside the try block: if this throws, there is nothing to drop yet.
  fz_buffer* before =
      fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(matrix), strlen(matrix));
  fz_buffer* after = nullptr;
  fz_try(ctx) {
    // The leading newline keeps Q apart from the last token of the content; 3 is the length
    // without the terminating null.
    after = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("\nQ\n"), 3);
    WrapPageContent(ctx, doc, pageObj, before, after);
    // Annotations are not drawn by the page content, so the matrix does not reach them and their
    // rectangles are scaled one by one.
    pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
      pdf_obj* annot = pdf_array_get(ctx, annots, i);
      pdf_obj* rect = pdf_dict_get(ctx, annot, PDF_NAME(Rect));
      if (pdf_is_array(ctx, rect))
        pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect), Scaled(pdf_to_rect(ctx, rect), sx, sy));
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, before);
    fz_drop_buffer(ctx, after);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Opens a file for import and returns 0 or an error. The previous import file is given up before
// the new one is tried, so after a failed open there is none.
int OpenImportFile(PDF* pdf, const char* path, int passwordType, const char* password) {
  if (!pdf || !path) return PDF_E_INVALID_ARGUMENT;
  if (passwordType != ptOpen && passwordType != ptOwner) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  // A pending copier still reads from the present import file, so it has to finish before that
  // file goes.
  if (int result = FinishCopy(pdf)) return result;
  pdf->inPages = {};  // before the document its index holds objects of
  pdf->in.reset();
  pdf->repairSettled.reset();
  for (auto& text : pdf->inInfo) text.clear();

  StreamPtr file(ctx);
  // Tried apart from the parsing below, so that a file that cannot be opened gives PDF_E_FILE and
  // one that cannot be parsed PDF_E_DAMAGED.
  if (int result = MuTry(ctx, PDF_E_FILE, [&] { file.reset(fz_open_file(ctx, path)); })) return result;
  DocumentPtr doc(ctx);
  int access = 0;  // pdf_authenticate_password's bits: 1 not encrypted, 2 user, 4 owner
  unsigned grants = 0;
  const bool hasPassword = password && *password;
  bool givenOpened = false;  // the password given opened the file, not the empty one
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        doc.reset(pdf_open_document_with_stream(ctx, file.get()));
        if (!doc.get()->crypt) {
          access = 1;
        } else {
          if (hasPassword) access = pdf_authenticate_password(ctx, doc.get(), password);
          // Recorded before the empty password is tried. If a wrong password is given but the
          // empty one opens the file, access is 2 and this stays false, so the wrong password is
          // not kept.
          givenOpened = access != 0;
          // A refused password spoils the keys; the empty user password may still open the file.
          if (!access) access = pdf_authenticate_password(ctx, doc.get(), "");
        }
        if (access) {
          // MuPDF starts from the first alternative configuration when there is one.
          ApplyLayerConfig(ctx, doc.get(), 0);
          // An unencrypted file counts as opened by its owner. Access 2 alone, the user password,
          // does not.
          grants = GrantedChanges(ctx, doc.get(), (access & (1 | 4)) != 0);
        }
      }))
    return result;

  if (!access) return hasPassword ? PDF_E_WRONG_PASSWORD : PDF_E_PASSWORD_REQUIRED;
  // Access 2 fails here, while 1 (not encrypted), 4 and 6 pass. The error tells whether a password
  // was tried at all.
  if (passwordType == ptOwner && !(access & (1 | 4)))
    return hasPassword ? PDF_E_WRONG_PASSWORD : PDF_E_OWNER_PASSWORD_REQUIRED;
  // Counting can itself fail, which comes back as a negative number; a document without pages is
  // refused as damaged.
  const int pages = SettlePageCount(ctx, doc.get());
  if (pages < 0) return pages;
  if (pages == 0) return PDF_E_DAMAGED;
  try {
    // The assignment can throw, so it comes before the document is handed over to the instance.
    pdf->inPassword = givenOpened ? password : "";
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  pdf->inPages = {};
  pdf->in.reset(doc.release());
  pdf->inOwner = (access & (1 | 4)) != 0;
  pdf->inGrants = grants;
  return 0;
}

// Makes the document and stores the path before touching the old output, so that running out of
// memory leaves the old document in place. An unfinished copy into the old output is dropped with
// it.
int CreateNewPDF(PDF* pdf, const char* outputPath) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  DocumentPtr doc(pdf->ctx);
  if (int result = MuTry(pdf->ctx, PDF_E_FAILED, [&] { doc.reset(pdf_create_document(pdf->ctx)); })) return result;
  try {
    pdf->outputPath = outputPath ? outputPath : "";
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  pdf->OutputChanged();
  pdf->copier.reset();
  pdf->out.reset(doc.release());
  // Tells ImportPages that nothing has been put in yet, so it may take the import file over whole
  // instead of copying its pages.
  pdf->outBlank = true;
  pdf->outGrants = kAllChanges;
  pdf->refused = false;
  pdf->signatureField = 0;
  pdf->errorLog.clear();
  return 1;
}

// The media box size of the page open for editing, or of the one open last.
double PageSize(PDF* pdf, bool width) {
  if (!pdf || !pdf->lastPageNumber) return 0;
  fz_rect box{};
  if (WithPageObject(pdf, pdf->lastPageNumber, [&](pdf_obj* pageObj) { box = MediaBox(pdf->ctx, pageObj); })) return 0;
  return width ? box.x1 - box.x0 : box.y1 - box.y0;
}

}  // namespace

PDF* pdfNewPDF() {
  fz_context* ctx = NewContext();
  if (!ctx) return nullptr;
  try {
    return new PDF(ctx);
  } catch (...) {
    // The constructor did not complete, so no PDF owns the context and it is dropped here.
    fz_drop_context(ctx);
    return nullptr;
  }
}

// Empties the instance but keeps it alive for further use; pdfDeletePDF also destroys it.
void pdfFreePDF(PDF* pdf) {
  if (pdf) pdf->Close();
}

void pdfDeletePDF(PDF* pdf) {
  if (!pdf) return;
  pdf->Close();
  delete pdf;
}

int pdfCreateNewPDFA(PDF* pdf, const char* outputPath) { return CreateNewPDF(pdf, outputPath); }

int pdfCreateNewPDFW(PDF* pdf, const char16_t* outputPath) {
  try {
    // The converted string lives until the end of this full expression, so its pointer stays valid
    // for the whole call.
    return CreateNewPDF(pdf, outputPath ? kw::Utf16ToUtf8(outputPath).c_str() : nullptr);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

// The flags are accepted and have no effect; the answer depends only on the instance.
int pdfSetImportFlags(PDF* pdf, uint32_t) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }

int pdfSetImportFlags2(PDF* pdf, uint32_t) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }

int pdfSetCMapDirW(PDF* pdf, const char16_t*, uint32_t) { return pdf ? 0 : PDF_E_INVALID_ARGUMENT; }

int pdfOpenImportFileA(PDF* pdf, const char* path, int passwordType, const char* password) {
  return OpenImportFile(pdf, path, passwordType, password);
}

int pdfOpenImportFileW(PDF* pdf, const char16_t* path, int passwordType, const char* password) {
  if (!path) return PDF_E_INVALID_ARGUMENT;
  try {
    return OpenImportFile(pdf, kw::Utf16ToUtf8(path).c_str(), passwordType, password);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

// Finishes a pending copy while its source is still open. The file is closed even if that fails,
// and the failure is what the caller gets. An output document taken over from the import file
// stays, as it holds its own reference.
int pdfCloseImportFile(PDF* pdf) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->in.get()) return PDF_E_NO_IMPORT_FILE;
  const int finished = FinishCopy(pdf);
  pdf->inPages = {};  // before the document its index holds objects of
  pdf->in.reset();
  pdf->repairSettled.reset();
  pdf->inOwner = false;
  pdf->inGrants = kAllChanges;
  for (auto& text : pdf->inInfo) text.clear();
  return finished ? finished : 1;
}

// Completes the copying begun by ImportPages or pdfImportPageEx; 0 when there is none or it
// succeeds. The copier is dropped on failure too, so a second call does not try again. It also
// closes the open page, through OutputChanged.
int kw::pdf::FinishCopy(PDF* pdf) {
  if (!pdf->copier) return 0;
  const int result = MuTry(pdf->ctx, PDF_E_FAILED, [&] { pdf->copier->Finish(); });
  pdf->copier.reset();
  pdf->OutputChanged();
  return result;
}

namespace {

bool ValidScales(double scaleX, double scaleY) {
  // NaN fails the comparisons with 0, and isfinite turns away infinity.
  return scaleX > 0 && scaleY > 0 && std::isfinite(scaleX) && std::isfinite(scaleY);
}

}  // namespace

// Imports the pages at their own size first and scales them in the output afterwards, so the
// import file's pages keep their size unless the file has become the output.
int pdfImportPDFFile(PDF* pdf, int destPage, double scaleX, double scaleY) {
  if (!pdf || destPage < 1 || !ValidScales(scaleX, scaleY)) return PDF_E_INVALID_ARGUMENT;
  const int last = ImportPages(pdf, destPage);
  if (last < 0 || (scaleX == 1.0 && scaleY == 1.0)) return last;
  if (int refused = Allow(pdf, Change::kContent)) return refused;
  fz_context* ctx = pdf->ctx;
  // The imported pages: those up to `last`, as many as the import file has.
  int imported = 0;
  if (!SettleRepairedPageTree(pdf, pdf->in.get()))
    MuTry(ctx, PDF_E_DAMAGED, [&] { imported = pdf_count_pages(ctx, pdf->in.get()); });
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        // Counted back from the last page, since destPage may lie beyond the end. With 1 page in
        // the output, 4 imported and destPage 10, last is 5 and pages 2 to 5 are scaled.
        for (int page = std::max(1, last - imported + 1); page <= last; ++page)
          ScalePage(ctx, pdf->out.get(), pdf_lookup_page_obj(ctx, pdf->out.get(), page - 1), scaleX, scaleY);
      }))
    return result;
  // What was derived from the pages before the scaling is out of date now.
  pdf->OutputChanged();
  return last;
}

namespace {

// Has two ways: a blank output takes over the import document itself, anything else gets copies of
// its pages. Both return the number of the last page written.
int ImportPages(PDF* pdf, int destPage) {
  if (!pdf->in.get()) return PDF_E_NO_IMPORT_FILE;
  if (!pdf->out.get()) return PDF_E_NO_DOCUMENT;
  fz_context* ctx = pdf->ctx;
  int count = 0;
  // Comes before the count, because a repair can change the page tree that is counted.
  if (int result = SettleRepairedPageTree(pdf, pdf->in.get())) return result;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] { count = pdf_count_pages(ctx, pdf->in.get()); })) return result;
  if (count <= 0) return PDF_E_DAMAGED;  // a repair after the open lost every page

  // Every page into a new, empty document: the import file becomes the output document, with its
  // outline, layers and information, and nothing is copied.
  if (pdf->outBlank && destPage == 1) {
    try {
      // The step that can throw comes before anything has changed.
      pdf->outPassword = pdf->inPassword;
    } catch (...) {
      return PDF_E_OUT_OF_MEMORY;
    }
    pdf->OutputChanged();
    // Both sides now hold a reference to one document, so a change to the output is a change to
    // the import file. The identity test below and the one in pdfImportPageEx look for this state.
    pdf->out.reset(pdf_keep_document(ctx, pdf->in.get()));
    pdf->inPages = {};  // the import file may now change as the output
    pdf->outBlank = false;
    // The output is now the file itself, so what its permissions grant applies to later changes.
    pdf->outGrants = pdf->inGrants;
    return count;
  }

  // Copying a document's pages into itself would put the same page objects in its page tree twice.
  if (pdf->in.get() == pdf->out.get()) return PDF_E_INVALID_ARGUMENT;
  if (int refused = AllowCopy(pdf)) return refused;
  if (int result = FinishCopy(pdf)) return result;
  int at = 0;
  pdf->OutputChanged();
  pdf->outBlank = false;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        // A destination past the end appends. With 3 pages, destPage 10 gives min(9, 3) = 3, after
        // the last page, and destPage 2 gives 1, before the present page 2.
        at = std::min(destPage - 1, pdf_count_pages(ctx, pdf->out.get()));
        CxxInMu(ctx, [&] { pdf->copier = std::make_unique<PageCopier>(ctx, pdf->in.get(), pdf->out.get(), pdf->inPages); });
        // Each copy moves the pages after it up by one, so adding i keeps the imported pages in
        // their order.
        for (int i = 0; i < count; ++i) pdf->copier->CopyPage(i, at + i);
      }))
    return result;
  // The whole file is in, so the copier is finished at once; pdfImportPageEx keeps it open for the
  // next call.
  if (int result = FinishCopy(pdf)) return result;
  return at + count;
}

}  // namespace

// Gives the count or a negative error, so callers have to test for a negative value before using
// it as a number.
int pdfGetPageCount(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  int count = 0;
  if (int result = SettleRepairedPageTree(pdf, pdf->out.get())) return result;
  if (int result = MuTry(pdf->ctx, PDF_E_DAMAGED, [&] { count = pdf_count_pages(pdf->ctx, pdf->out.get()); }))
    return result;
  return count;
}

PdfPage* pdfGetPageObject(PDF* pdf, int page) {
  int count = pdfGetPageCount(pdf);
  // A negative error count ends here as well: no page from 1 on is within it.
  if (page < 1 || page > count) return nullptr;
  try {
    // Handles are made once for each number and owned by the instance, so asking again gives the
    // same pointer. A handle holds only the number and thus stands for whatever page has that
    // position when it is used.
    auto& handle = pdf->pageHandles[page];
    if (!handle) handle.reset(new PdfPage{pdf, page});
    return handle.get();
  } catch (...) {
    return nullptr;
  }
}

int pdfEditPage(PDF* pdf, int page) {
  const int count = pdfGetPageCount(pdf);
  if (count < 0) return count;
  if (page < 1 || page > count) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  // One page is open at a time. The answer is ignored, as it is an error whenever no page was
  // open.
  pdfEndPage(pdf);
  PagePtr loaded(ctx);
  // Loaded into a local owner first, so a page that cannot be loaded leaves no page open rather
  // than a half-set state.
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] { loaded.reset(pdf_load_page(ctx, pdf->out.get(), page - 1)); }))
    return result;
  pdf->page.reset(loaded.release());
  pdf->pageNumber = pdf->lastPageNumber = page;
  return 1;
}

int pdfEndPage(PDF* pdf) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->pageNumber) return PDF_E_NO_OPEN_PAGE;
  // Runs while the page is still loaded. The page is closed below whatever the outcome, and a
  // failure is passed on at the end.
  const int finished = FinishOpenPage(pdf);
  pdf->page.reset();
  pdf->pageNumber = 0;
  pdf->annotations.reset();
  return finished < 0 ? finished : 1;
}

double pdfGetPageWidth(PDF* pdf) { return PageSize(pdf, true); }

double pdfGetPageHeight(PDF* pdf) { return PageSize(pdf, false); }

// Never fails: without an open page, or with a missing, zero, negative or infinite entry, the unit
// is 1. The entry is read from the page alone, as it is not inheritable.
float pdfGetUserUnit(PDF* pdf) {
  if (!pdf || !pdf->pageNumber) return 1;
  float unit = 1;
  MuTry(pdf->ctx, PDF_E_FAILED, [&] {
    pdf_obj* value = pdf_dict_get(pdf->ctx, pdf->page.get()->obj, PDF_NAME(UserUnit));
    if (pdf_is_number(pdf->ctx, value)) unit = pdf_to_real(pdf->ctx, value);
  });
  return std::isfinite(unit) && unit > 0 ? unit : 1;
}

int pdfGetPageOrientation(PdfPage* page) {
  if (!page) return 0;
  int rotate = 0;
  WithPageObject(page->pdf, page->number, [&](pdf_obj* pageObj) {
    rotate = pdf_to_int(page->pdf->ctx, pdf_dict_get_inheritable(page->pdf->ctx, pageObj, PDF_NAME(Rotate)));
  });
  // The quarter turns MuPDF draws (it takes the angle modulo 360 and rounds to the nearest 90), with
  // the sign the file gives: -90 stays -90.
  int drawn = rotate % 360;
  if (drawn < 0) drawn += 360;
  // Adding 45 before the integer division rounds to the nearest quarter: 44 gives 0, 100 gives 90,
  // and 350 gives 360, which the last modulo turns into 0.
  drawn = (drawn + 45) / 90 * 90 % 360;
  // For -90, drawn is 270 here and becomes -90 again. The test of drawn keeps -360 at 0 instead of
  // -360.
  return rotate < 0 && drawn ? drawn - 360 : drawn;
}

// Returns 1 with the box filled in, or 0 with the rectangle untouched. A page without a crop box
// gives 0 for it, so the caller can tell that case from a crop box equal to the media box.
int pdfGetPageBBox(PdfPage* page, int box, PdfFloatRect* rect) {
  if (!page || !rect || (box != pbCropBox && box != pbMediaBox)) return 0;
  fz_context* ctx = page->pdf->ctx;
  bool found = false;
  fz_rect r{};
  WithPageObject(page->pdf, page->number, [&](pdf_obj* pageObj) {
    if (box == pbMediaBox) {
      r = MediaBox(ctx, pageObj);
      found = true;
    } else if (pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(CropBox))) {
      // The visible box as MuPDF lays the page out: the crop box cut to the media box.
      fz_matrix unused;
      pdf_page_obj_transform(ctx, pageObj, &r, &unused);
      found = true;
    }
  });
  if (!found) return 0;
  *rect = {r.x0, r.y0, r.x1, r.y1};
  return 1;
}

int pdfSetUseGlobalImpFiles(PDF* pdf, int) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }

int pdfGetInPageCount(PDF* pdf) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->in.get()) return PDF_E_NO_IMPORT_FILE;
  int count = 0;
  if (int result = SettleRepairedPageTree(pdf, pdf->in.get())) return result;
  if (int result = MuTry(pdf->ctx, PDF_E_DAMAGED, [&] { count = pdf_count_pages(pdf->ctx, pdf->in.get()); }))
    return result;
  return count;
}

// Appends one page of the import file to the output and returns its new number. Pages cannot be
// imported once the output has become the import document itself.
int pdfImportPageEx(PDF* pdf, int page, double scaleX, double scaleY) {
  if (!pdf || !ValidScales(scaleX, scaleY)) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->out.get()) return PDF_E_NO_DOCUMENT;
  const int count = pdfGetInPageCount(pdf);
  if (count < 0) return count;
  if (page < 1 || page > count || pdf->in.get() == pdf->out.get()) return PDF_E_INVALID_ARGUMENT;
  if (int refused = AllowCopy(pdf)) return refused;
  fz_context* ctx = pdf->ctx;
  // Closes the open page and drops the caches, since the page tree is about to grow.
  pdf->OutputChanged();
  pdf->outBlank = false;
  // A page copied again gets copies of its own: what the first copy has is finished first.
  if (pdf->copier && pdf->copier->HasCopied(page - 1))
    if (int result = FinishCopy(pdf)) return result;
  int number = 0;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        // The copier stays between calls and serves a run of different pages; a repeated page, or
        // opening or closing an import file, finishes it.
        if (!pdf->copier)
          CxxInMu(ctx, [&] { pdf->copier = std::make_unique<PageCopier>(ctx, pdf->in.get(), pdf->out.get(), pdf->inPages); });
        pdf->copier->CopyPage(page - 1, pdf_count_pages(ctx, pdf->out.get()));
        // The page went to the end, so the count after the copy is its number.
        number = pdf_count_pages(ctx, pdf->out.get());
        if (scaleX != 1.0 || scaleY != 1.0)
          ScalePage(ctx, pdf->out.get(), pdf_lookup_page_obj(ctx, pdf->out.get(), number - 1), scaleX, scaleY);
      }))
    return result;
  return number;
}

int pdfSetPageBBox(PdfPage* page, int box, const PdfFloatRect* rect) {
  if (!page || !rect || (box != pbCropBox && box != pbMediaBox)) return 0;
  // Corners may come in any order. If one of two coordinates is NaN, fmin and fmax both return the
  // other, so the box has no extent and the next test turns it away.
  const fz_rect r = Normalised(fz_make_rect(rect->Left, rect->Bottom, rect->Right, rect->Top));
  if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1) || r.x0 == r.x1 ||
      r.y0 == r.y1)
    return 0;
  PDF* pdf = page->pdf;
  // This function has no error codes: a missing document and a refused change both come back as 0.
  if (!pdf->out.get() || Allow(pdf, Change::kContent)) return 0;
  const int result = WithPageObject(pdf, page->number, [&](pdf_obj* pageObj) {
    // Set on the page itself, where it overrides a box inherited from the page tree for this page
    // only.
    pdf_dict_put_rect(pdf->ctx, pageObj, box == pbMediaBox ? PDF_NAME(MediaBox) : PDF_NAME(CropBox), r);
  });
  return result ? 0 : 1;
}

int pdfHaveOpenDoc(PDF* pdf) { return pdf && pdf->out.get() ? 1 : 0; }

namespace {

// The (index, label dictionary) pairs of a page label number tree, flat. Throws MuPDF errors.
void CollectLabels(fz_context* ctx, pdf_obj* node, std::vector<std::pair<int, pdf_obj*>>& ranges, int depth) {
  if (!pdf_is_dict(ctx, node) || depth > 32) return;
  pdf_obj* nums = pdf_dict_get(ctx, node, PDF_NAME(Nums));
  // Pairs are read only when complete; a last index without a dictionary is left out.
  for (int i = 0; i + 1 < pdf_array_len(ctx, nums); i += 2)
    CxxInMu(ctx, [&] { ranges.emplace_back(pdf_array_get_int(ctx, nums, i), pdf_array_get(ctx, nums, i + 1)); });
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  for (int i = 0; i < pdf_array_len(ctx, kids); ++i) CollectLabels(ctx, pdf_array_get(ctx, kids, i), ranges, depth + 1);
}

}  // namespace

// Starts a label range at a page, replacing one that begins there. The document is changed only by
// the last step, so an error before it leaves the old labels as they were.
int pdfAddPageLabelW(PDF* pdf, int startPage, int format, const char16_t* prefix, int firstNumber) {
  const int count = pdfGetPageCount(pdf);
  if (count < 0) return count;
  if (startPage < 1 || startPage > count || format < plfDecimal || format > plfNone) return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kPages)) return refused;
  std::string prefixText;
  try {
    if (prefix) prefixText = kw::Utf16ToUtf8(prefix);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  // Decimal, upper and lower case Roman, upper and lower case letters, indexed by the format.
  // plfNone has no entry and must not be used as an index.
  static const char* const kStyles[] = {"D", "R", "r", "A", "a"};
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  std::vector<std::pair<int, pdf_obj*>> ranges;
  ObjPtr label(ctx), labels(ctx);
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    CollectLabels(ctx, pdf_dict_gets(ctx, root, "PageLabels"), ranges, 0);
    label.reset(pdf_new_dict(ctx, doc, 3));
    if (format != plfNone) pdf_dict_put_name(ctx, label.get(), PDF_NAME(S), kStyles[format]);
    if (!prefixText.empty()) pdf_dict_put_text_string(ctx, label.get(), PDF_NAME(P), prefixText.c_str());
    // Numbering starts at 1 when the entry is absent, so it is written only for a higher number.
    if (format != plfNone && firstNumber > 1) pdf_dict_puts_drop(ctx, label.get(), "St", pdf_new_int(ctx, firstNumber));
    CxxInMu(ctx, [&] {
      // The tree counts pages from 0. With ranges at 0 and 4 and startPage 3, index 2 is added and
      // the list is sorted to 0, 2, 4; a number tree needs ascending keys.
      std::erase_if(ranges, [&](const auto& range) { return range.first == startPage - 1; });
      ranges.emplace_back(startPage - 1, label.get());
      std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    });
    // The new tree is one flat node, whatever depth the old one had.
    labels.reset(pdf_new_dict(ctx, doc, 1));
    pdf_obj* nums = pdf_dict_put_array(ctx, labels.get(), PDF_NAME(Nums), 2 * static_cast<int>(ranges.size()));
    for (const auto& [index, dict] : ranges) {
      pdf_array_push_int(ctx, nums, index);
      // The array takes its own reference to each dictionary, so the borrowed ones outlive the old
      // tree replaced below.
      pdf_array_push(ctx, nums, dict);
    }
    pdf_dict_puts(ctx, root, "PageLabels", labels.get());
  });
  return result ? result : 1;
}

namespace kw::pdf {
namespace {

class ErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "pdf"; }
  std::string message(int value) const override {
    switch (value) {
      case PDF_E_INVALID_ARGUMENT: return "invalid argument";
      case PDF_E_NO_DOCUMENT: return "no output document";
      case PDF_E_NO_IMPORT_FILE: return "no import file";
      case PDF_E_NO_OPEN_PAGE: return "no page open";
      case PDF_E_FILE: return "the file cannot be opened, read or written";
      case PDF_E_DAMAGED: return "not a PDF, or damaged beyond repair";
      case PDF_E_OUT_OF_MEMORY: return "out of memory";
      case PDF_E_ABORTED: return "aborted";
      case PDF_E_CONTENT: return "the page content cannot be interpreted";
      case PDF_E_OWNER_PASSWORD_REQUIRED: return "the owner password is needed";
      case PDF_E_WRONG_PASSWORD: return "the password is not accepted";
      case PDF_E_PASSWORD_REQUIRED: return "a password is needed";
      case PDF_E_ACCESS_DENIED: return "the file's permissions do not grant the change";
      default: return "the PDF library failed";
    }
  }
};

}  // namespace

// One object for the whole program, because error categories are compared by address.
const std::error_category& ErrorCategory() {
  static const ErrorCategoryImpl category;
  return category;
}

namespace {

// Reads every object of the document. The table may grow or shrink with a repair; an object that
// cannot be read even then is left to the write to report.
void ReadEveryObject(fz_context* ctx, pdf_document* doc) {
  // Object 0 heads the free list and is never a real object. The length is asked again on each
  // round, and each object has its own MuTry, so that one unreadable object does not end the pass.
  for (int num = 1; num < pdf_xref_len(ctx, doc); ++num)
    MuTry(ctx, PDF_E_DAMAGED, [&] { pdf_drop_obj(ctx, pdf_load_object(ctx, doc, num)); });
}

}  // namespace

// The handle owns the instance from the start, so the error return frees it.
Result<Handle> Create(const std::string& output) {
  Handle pdf(pdfNewPDF());
  if (!pdf) return MakeError(PDF_E_OUT_OF_MEMORY);
  if (int result = CreateNewPDF(pdf.get(), output.empty() ? nullptr : output.c_str()); result < 0)
    return MakeError(result);
  return pdf;
}

// Creates an empty output, opens the file for import and, if asked, takes it over as the output.
// Without importPages the output stays blank and the file is only open for import.
Result<Handle> Open(const std::string& path, const OpenOptions& options) {
  Result<Handle> created = Create(options.output);
  if (!created) return created;
  Handle pdf = std::move(*created);
  std::string password;
  try {
    // A copy of our own, so that it can be overwritten as soon as the file has been opened,
    // whether that succeeded or not.
    password.assign(options.password);
  } catch (...) {
    return MakeError(PDF_E_OUT_OF_MEMORY);
  }
  int result =
      OpenImportFile(pdf.get(), path.c_str(), options.passwordType, password.empty() ? nullptr : password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  // The output was just created and is blank, so importing at page 1 takes the file over without
  // copying.
  if (result >= 0 && options.importPages) result = ImportPages(pdf.get(), 1);
  // A file taken whole to be written is read whole first: MuPDF repairs a damaged file when it
  // meets an object that is not where the file's table says, and a repair forgets every change
  // made before it.
  if (result >= 0 && options.importPages && !options.output.empty()) ReadEveryObject(pdf->ctx, pdf->out.get());
  if (result < 0) return MakeError(result);
  return pdf;
}

}  // namespace kw::pdf
