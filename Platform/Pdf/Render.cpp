// Drawing a page into a caller's image.
//
// The page is first recorded into a display list, then the list is drawn: an error that ends the
// recording has touched no pixel, so the page can be recorded again without what caused it.
#include <bit>
#include <vector>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

// Cairo's ARGB32 pixels are native-endian 32-bit words: B, G, R, A bytes on a little-endian
// machine, which is MuPDF's BGR pixmap with alpha (premultiplied, as Cairo's).
static_assert(std::endian::native == std::endian::little, "ARGB32 is drawn as BGRA bytes");

namespace {

using DisplayListPtr = MuPtr<fz_display_list, fz_drop_display_list>;
using ImagePtr = MuPtr<fz_image, fz_drop_image>;

// Records the page, its annotations and form fields as the viewer shows them. Throws MuPDF errors.
void Record(fz_context* ctx, pdf_page* page, DisplayListPtr& list, DevicePtr& device, fz_cookie& cookie) {
  cookie = {};
  device.reset();
  list.reset(fz_new_display_list(ctx, fz_infinite_rect));
  device.reset(fz_new_list_device(ctx, list.get()));
  pdf_run_page_with_usage(ctx, page, device.get(), fz_identity, "View", &cookie);
  fz_close_device(ctx, device.get());
}

// Whether the recorded page marks nothing at all. `bounds` and `marked` belong to the caller, so
// that a throw out of the run leaves nothing to release here.
bool DrawsNothing(fz_context* ctx, fz_display_list* list, DevicePtr& bounds, fz_rect& marked) {
  marked = fz_empty_rect;
  bounds.reset(fz_new_bbox_device(ctx, &marked));
  fz_run_display_list(ctx, list, bounds.get(), fz_identity, fz_infinite_rect, nullptr);
  fz_close_device(ctx, bounds.get());
  return fz_is_empty_rect(marked);
}

// Whether the page's content cannot be read at all: reading it reports an error before it gives a
// single byte (data its filter cannot decode, an object that is missing). Content that ends early
// or breaks off part way is drawn as far as it goes.
bool ContentCannotBeRead(fz_context* ctx, pdf_page* page, StreamPtr& stream) {
  const ErrorCounter errors(ctx);
  stream.reset(pdf_open_contents_stream(ctx, page->doc, pdf_page_contents(ctx, page)));
  unsigned char first;
  return fz_read(ctx, stream.get(), &first, 1) == 0 && errors.count() > 0;
}

// Stands a transparent picture in the resource store for each image of the page that MuPDF cannot
// load, so that drawing the page again leaves those images out and draws the rest; the pictures
// leave the store when this goes, so other users of the document meet the images as they are.
class UnloadableImages {
 public:
  explicit UnloadableImages(fz_context* ctx) : ctx_(ctx) {}
  UnloadableImages(const UnloadableImages&) = delete;
  UnloadableImages& operator=(const UnloadableImages&) = delete;
  ~UnloadableImages() {
    for (pdf_obj* image : replaced_) {
      fz_try(ctx_) { pdf_remove_item(ctx_, fz_drop_image_imp, image); }
      fz_catch(ctx_) {}
    }
  }

  // The number of images replaced; 0 when every image loads. `images` is the caller's, so that a
  // throw leaves nothing to release here. Throws MuPDF errors.
  size_t Replace(pdf_page* page, std::map<int, pdf_obj*>& images) {
    CollectImages(ctx_, pdf_page_resources(ctx_, page), images);
    pdf_obj* annotations = pdf_dict_get(ctx_, page->obj, PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx_, annotations); i < n; ++i) {
      pdf_obj* normal = pdf_dict_getp(ctx_, pdf_array_get(ctx_, annotations, i), "AP/N");
      if (pdf_is_stream(ctx_, normal)) {
        CollectImages(ctx_, pdf_dict_get(ctx_, normal, PDF_NAME(Resources)), images);
        continue;
      }
      for (int s = 0, states = pdf_dict_len(ctx_, normal); s < states; ++s)
        CollectImages(ctx_, pdf_dict_get(ctx_, pdf_dict_get_val(ctx_, normal, s), PDF_NAME(Resources)), images);
    }
    for (const auto& [num, image] : images) {
      if (!Loads(page->doc, image)) Stand(image);
    }
    return replaced_.size();
  }

 private:
  // Whether MuPDF loads the image; out of memory is thrown on.
  bool Loads(pdf_document* doc, pdf_obj* image) {
    fz_try(ctx_) { fz_drop_image(ctx_, pdf_load_image(ctx_, doc, image)); }
    fz_catch(ctx_) {
      fz_rethrow_if(ctx_, FZ_ERROR_MEMORY);
      return false;
    }
    return true;
  }

  void Stand(pdf_obj* image) {
    CxxInMu(ctx_, [&] { replaced_.reserve(replaced_.size() + 1); });
    fz_pixmap* pixel = fz_new_pixmap(ctx_, fz_device_gray(ctx_), 1, 1, nullptr, 1);
    fz_image* clear = nullptr;
    fz_try(ctx_) {
      fz_clear_pixmap(ctx_, pixel);
      clear = fz_new_image_from_pixmap(ctx_, pixel, nullptr);
      pdf_store_item(ctx_, image, clear, fz_image_size(ctx_, clear));
    }
    fz_always(ctx_) {
      fz_drop_image(ctx_, clear);
      fz_drop_pixmap(ctx_, pixel);
    }
    fz_catch(ctx_) { fz_rethrow(ctx_); }
    replaced_.push_back(image);
  }

  fz_context* ctx_;
  std::vector<pdf_obj*> replaced_;
};

// Draws the page over a caller's pixels: `grey` one byte a pixel, else Cairo's ARGB32.
int RenderPageOver(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width, int height, int stride,
                   bool grey) {
  const long long pixelBytes = grey ? 1 : 4;
  if (!ctm || !pixels || width <= 0 || height <= 0 || stride < pixelBytes * width) return PDF_E_INVALID_ARGUMENT;
  const int count = pdfGetPageCount(pdf);
  if (count < 0) return count;
  if (page < 1 || page > count) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  PagePtr loaded(ctx);
  DisplayListPtr list(ctx);
  DevicePtr recorder(ctx);
  fz_cookie cookie{};
  UnloadableImages unloadable(ctx);
  int errors = 0;
  int result = 0;
  {
    const ErrorCounter reported(ctx);
    result = MuTry(ctx, PDF_E_FAILED, [&] {
      loaded.reset(pdf_load_page(ctx, pdf->out.get(), page - 1));
      Record(ctx, loaded.get(), list, recorder, cookie);
    });
    // An image MuPDF cannot load ends the recording; the page is recorded again without it.
    if (result == PDF_E_FAILED && loaded.get()) {
      size_t replaced = 0;
      std::map<int, pdf_obj*> images;
      result = MuTry(ctx, PDF_E_FAILED, [&] { replaced = unloadable.Replace(loaded.get(), images); });
      if (!result) {
        result = replaced ? MuTry(ctx, PDF_E_FAILED, [&] { Record(ctx, loaded.get(), list, recorder, cookie); })
                          : PDF_E_FAILED;
      }
    }
    errors = reported.count();
  }
  if (result) return result;

  DevicePtr bounds(ctx);
  fz_rect marked = fz_empty_rect;
  StreamPtr content(ctx);
  bool unreadable = false;
  result = MuTry(ctx, PDF_E_FAILED, [&] {
    unreadable = (cookie.errors > 0 && DrawsNothing(ctx, list.get(), bounds, marked)) ||
                 (errors > 0 && ContentCannotBeRead(ctx, loaded.get(), content));
  });
  if (result) return result;
  if (unreadable) return PDF_E_CONTENT;

  PixmapPtr target(ctx);
  DevicePtr device(ctx);
  fz_cookie drawing{};
  result = MuTry(ctx, PDF_E_FAILED, [&] {
    target.reset(grey ? fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), width, height, nullptr, 0, stride, pixels)
                      : fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, nullptr, 1, stride, pixels));
    device.reset(fz_new_draw_device(ctx, fz_identity, target.get()));
    const fz_matrix m{static_cast<float>(ctm->a), static_cast<float>(ctm->b), static_cast<float>(ctm->c),
                      static_cast<float>(ctm->d), static_cast<float>(ctm->e), static_cast<float>(ctm->f)};
    fz_run_display_list(ctx, list.get(), device.get(), m, fz_infinite_rect, &drawing);
    fz_close_device(ctx, device.get());
  });
  // The list goes on past a command that fails to draw (memory, an image that fails to decode
  // while drawn); the page fails as it would have without the list.
  if (!result && drawing.errors > 0) result = PDF_E_FAILED;
  return result ? result : 1;
}

}  // namespace

int pdfRenderPageToImage(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width, int height,
                         int stride) {
  return RenderPageOver(pdf, page, ctm, pixels, width, height, stride, false);
}

int pdfRenderPageToGray(PDF* pdf, int page, const PdfMatrix* ctm, unsigned char* pixels, int width, int height,
                        int stride) {
  return RenderPageOver(pdf, page, ctm, pixels, width, height, stride, true);
}

int pdfSetAntialiasing(PDF* pdf, int antialias) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  // MuPDF's levels: 8 bits of coverage, or none.
  fz_set_aa_level(pdf->ctx, antialias ? 8 : 0);
  return 1;
}
