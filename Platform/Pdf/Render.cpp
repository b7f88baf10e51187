// Drawing a page into a caller's image.
#include <bit>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

// Cairo's ARGB32 pixels are native-endian 32-bit words: B, G, R, A bytes on a little-endian
// machine, which is MuPDF's BGR pixmap with alpha (premultiplied, as Cairo's).
static_assert(std::endian::native == std::endian::little, "ARGB32 is drawn as BGRA bytes");

namespace {

// Whether running the page marks nothing at all. `bounds` and `marked` belong to the caller, so
// that a throw out of the run leaves nothing to release here.
bool DrawsNothing(fz_context* ctx, pdf_page* page, fz_matrix ctm, DevicePtr& bounds, fz_rect& marked) {
  marked = fz_empty_rect;
  bounds.reset(fz_new_bbox_device(ctx, &marked));
  pdf_run_page_with_usage(ctx, page, bounds.get(), ctm, "View", nullptr);
  fz_close_device(ctx, bounds.get());
  return fz_is_empty_rect(marked);
}

}  // namespace

int pdfRenderPageToImage(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width, int height,
                         int stride) {
  if (!ctm || !pixels || width <= 0 || height <= 0 || stride < 4LL * width) return PDF_E_INVALID_ARGUMENT;
  const int count = pdfGetPageCount(pdf);
  if (count < 0) return count;
  if (page < 1 || page > count) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  PagePtr loaded(ctx);
  PixmapPtr target(ctx);
  DevicePtr device(ctx);
  DevicePtr bounds(ctx);
  fz_rect marked = fz_empty_rect;
  // Set before the throw that ends the run, so kept in memory across it.
  volatile bool uninterpretable = false;
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    loaded.reset(pdf_load_page(ctx, pdf->out.get(), page - 1));
    target.reset(fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, nullptr, 1, stride, pixels));
    device.reset(fz_new_draw_device(ctx, fz_identity, target.get()));
    const fz_matrix m{static_cast<float>(ctm->a), static_cast<float>(ctm->b), static_cast<float>(ctm->c),
                      static_cast<float>(ctm->d), static_cast<float>(ctm->e), static_cast<float>(ctm->f)};
    fz_cookie cookie{};
    pdf_run_page_with_usage(ctx, loaded.get(), device.get(), m, "View", &cookie);
    fz_close_device(ctx, device.get());
    if (cookie.errors > 0 && DrawsNothing(ctx, loaded.get(), m, bounds, marked)) {
      uninterpretable = true;
      fz_throw(ctx, FZ_ERROR_GENERIC, "the page's content cannot be interpreted");
    }
  });
  if (uninterpretable) return PDF_E_CONTENT;
  return result ? result : 1;
}

int pdfSetAntialiasing(PDF* pdf, int antialias) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  // MuPDF's levels: 8 bits of coverage, or none.
  fz_set_aa_level(pdf->ctx, antialias ? 8 : 0);
  return 1;
}
