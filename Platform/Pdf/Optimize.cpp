// Image optimisation: images drawn at more than their smallest resolution are resampled and
// recompressed as asked where that keeps the picture (JPEG through libjpeg, CCITT Group 4 through
// MuPDF, Flate); every other image stays as it is.
#include <cmath>
#include <map>
#include <string>

#include "Platform/Image/Jpeg.h"
#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

namespace {

// Images loaded from the document, dropped together.
struct LoadedImages {
  explicit LoadedImages(fz_context* context) : ctx(context) {}
  LoadedImages(const LoadedImages&) = delete;
  LoadedImages& operator=(const LoadedImages&) = delete;
  ~LoadedImages() {
    for (auto& [num, image] : byObject) fz_drop_image(ctx, image);
  }
  fz_context* ctx;
  std::map<int, fz_image*> byObject;
};

// The resolution each image is drawn at on the pages, the highest of its uses.
struct DpiDevice {
  fz_device super;
  std::map<fz_image*, double>* dpi;
};

void FillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
  const double width = std::hypot(ctm.a, ctm.b) / 72, height = std::hypot(ctm.c, ctm.d) / 72;
  if (!(width > 0) || !(height > 0)) return;
  const double dpi = std::min(image->w / width, image->h / height);
  auto* device = reinterpret_cast<DpiDevice*>(dev);
  CxxInMu(ctx, [&] {
    double& best = (*device->dpi)[image];
    best = std::max(best, dpi);
  });
}

enum class Kind { Mono, Grey, Colour };

struct Target {
  int minRes, res, compression;
  Kind kind;
};

// The image decoded at the size of its largest halving (by 2, 4 ... 64, as MuPDF's drawing halves
// pictures it draws smaller) that is still at least `w` x `h`, and the rest left to the scaler: a
// scan page drawn at half its resolution is decoded to a quarter of the samples instead of being
// decoded whole first. Formats MuPDF decodes whole give their whole picture. The image itself when
// no halving fits. Throws MuPDF errors.
fz_image* Reduced(fz_context* ctx, fz_image* image, int w, int h) {
  int halvings = 0;
  while (halvings < 6 && (image->w >> (halvings + 1)) >= w && (image->h >> (halvings + 1)) >= h) ++halvings;
  if (halvings == 0) return fz_keep_image(ctx, image);
  fz_pixmap* tile = image->get_pixmap(ctx, image, nullptr, w, h, &halvings);
  fz_image* reduced = nullptr;
  fz_try(ctx) { reduced = fz_new_image_from_pixmap(ctx, tile, nullptr); }
  fz_always(ctx) { fz_drop_pixmap(ctx, tile); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return reduced;
}

// The image drawn at `w` x `h` pixels in `space` on white.
fz_pixmap* Draw(fz_context* ctx, fz_image* image, int w, int h, fz_colorspace* space) {
  fz_image* reduced = Reduced(ctx, image, w, h);
  fz_pixmap* pixmap = nullptr;
  fz_device* device = nullptr;
  fz_var(pixmap);
  fz_var(device);
  fz_try(ctx) {
    pixmap = fz_new_pixmap(ctx, space, w, h, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pixmap, fz_colorspace_is_subtractive(ctx, space) ? 0 : 255);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_fill_image(ctx, device, reduced, fz_scale(w, h), 1, fz_default_color_params);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device);
    fz_drop_image(ctx, reduced);
  }
  fz_catch(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    fz_rethrow(ctx);
  }
  return pixmap;
}

// Packed 1-bit rows, 1 for dark pixels when `darkIsOne`.
std::string PackBits(fz_pixmap* grey, bool darkIsOne) {
  const int w = grey->w, h = grey->h, rowBytes = (w + 7) / 8;
  std::string bits(static_cast<size_t>(rowBytes) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool dark = grey->samples[static_cast<size_t>(y) * grey->stride + x] < 128;
      if (dark == darkIsOne) bits[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
  return bits;
}

std::string Samples(fz_pixmap* pixmap) {
  std::string data;
  const size_t row = static_cast<size_t>(pixmap->w) * pixmap->n;
  data.reserve(row * pixmap->h);
  for (int y = 0; y < pixmap->h; ++y)
    data.append(reinterpret_cast<const char*>(pixmap->samples + static_cast<size_t>(y) * pixmap->stride), row);
  return data;
}

// The palette indices of an image of `w` x `h` indices of `bpc` bits, taken at `width` x
// `height` by the nearest index: a palette picture keeps its colours.
std::string SampleIndices(const unsigned char* data, int w, int h, int bpc, int width, int height) {
  const size_t inRow = (static_cast<size_t>(w) * bpc + 7) / 8, outRow = (static_cast<size_t>(width) * bpc + 7) / 8;
  const int mask = (1 << bpc) - 1;
  std::string out(outRow * height, '\0');
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + inRow * ((static_cast<size_t>(y) * 2 + 1) * h / (2 * height));
    for (int x = 0; x < width; ++x) {
      const size_t bit = static_cast<size_t>((static_cast<int64_t>(x) * 2 + 1) * w / (2 * width)) * bpc;
      const int index = (row[bit / 8] >> (8 - bpc - bit % 8)) & mask;
      const size_t at = static_cast<size_t>(x) * bpc;
      out[outRow * y + at / 8] |= static_cast<char>(index << (8 - bpc - at % 8));
    }
  }
  return out;
}

// What an image becomes: owned by the caller of the MuPDF work, so that no C++ object lives in a
// frame a MuPDF error can skip.
struct Encoded {
  std::string data;              // as stored in the file
  const char* filter = nullptr;  // FlateDecode, DCTDecode or CCITTFaxDecode
  int bpc = 8;
  bool keepDecode = false;  // the samples are the image's own (palette indices), /Decode still applies
};

// `data` compressed with Flate into `out`. Throws MuPDF errors.
void Deflate(fz_context* ctx, const std::string& data, Encoded& out) {
  size_t size = 0;
  unsigned char* deflated = fz_new_deflated_data(ctx, &size, reinterpret_cast<const unsigned char*>(data.data()),
                                                 data.size(), FZ_DEFLATE_BEST);
  fz_try(ctx) {
    CxxInMu(ctx, [&] { out.data.assign(reinterpret_cast<const char*>(deflated), size); });
  }
  fz_always(ctx) { fz_free(ctx, deflated); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  out.filter = "FlateDecode";
}

// The drawn grey picture as 1-bit rows, CCITT Group 4 when asked, else Flate. Throws MuPDF errors.
[[gnu::noinline]] void EncodeMono(fz_context* ctx, fz_pixmap* grey, int compression, Encoded& out) {
  out.bpc = 1;
  std::string* bits = nullptr;
  CxxInMu(ctx, [&] { bits = new std::string(PackBits(grey, compression == cfCCITT3 || compression == cfCCITT4)); });
  fz_buffer* g4 = nullptr;
  fz_var(g4);
  fz_try(ctx) {
    if (compression != cfCCITT3 && compression != cfCCITT4) {
      Deflate(ctx, *bits, out);  // DeviceGray: 0 is black
    } else {
      g4 = fz_compress_ccitt_fax_g4(ctx, reinterpret_cast<const unsigned char*>(bits->data()), grey->w, grey->h);
      unsigned char* data = nullptr;
      const size_t size = fz_buffer_storage(ctx, g4, &data);
      CxxInMu(ctx, [&] { out.data.assign(reinterpret_cast<const char*>(data), size); });
      out.filter = "CCITTFaxDecode";
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, g4);
    delete bits;
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// The drawn picture as JPEG when asked and JPEG can hold its colour space (grey or RGB), else
// Flate. Throws MuPDF errors.
[[gnu::noinline]] void EncodeContone(fz_context* ctx, fz_pixmap* pixmap, int compression, int quality, Encoded& out) {
  out.bpc = 8;
  bool jpeg = false;
  CxxInMu(ctx, [&] {
    const std::string samples = Samples(pixmap);
    if (compression == cfJPEG && (pixmap->n == 1 || pixmap->n == 3)) {
      auto encoded = pixmap->n == 1 ? kw::EncodeGreyJpeg(pixmap->w, pixmap->h, samples, quality)
                                    : kw::EncodeJpeg(kw::RgbPicture{static_cast<uint32_t>(pixmap->w),
                                                                    static_cast<uint32_t>(pixmap->h), samples},
                                                     quality);
      if (encoded) {
        out.data = std::move(*encoded);
        jpeg = true;
        return;
      }
    }
    out.data = samples;
  });
  if (jpeg) out.filter = "DCTDecode";
  else Deflate(ctx, out.data, out);
}

// The colour space an image is drawn in when resampled: its own for grey, RGB and CMYK spaces
// (ICC-based ones included), null for others, which are left as they are.
fz_colorspace* DrawingSpace(fz_context* ctx, fz_image* image) {
  fz_colorspace* space = image->colorspace;
  if (!space) return nullptr;
  const int type = fz_colorspace_type(ctx, space);
  return type == FZ_COLORSPACE_GRAY || type == FZ_COLORSPACE_RGB || type == FZ_COLORSPACE_CMYK ? space : nullptr;
}

// The size in the file of the stream `obj`: its data as stored.
size_t StoredSize(fz_context* ctx, pdf_obj* obj) {
  fz_buffer* raw = pdf_load_raw_stream(ctx, obj);
  const size_t size = raw->len;
  fz_drop_buffer(ctx, raw);
  return size;
}

// Replaces the image's data with `encoded` at `w` x `h`; its colour space stays, and is named for
// JPEG 2000 images, which carry theirs in the data. Throws MuPDF errors.
void StoreImage(fz_context* ctx, pdf_document* doc, pdf_obj* obj, fz_image* image, int w, int h,
                const Encoded& encoded) {
  fz_buffer* buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(encoded.data.data()),
                                                     encoded.data.size());
  fz_try(ctx) {
    if (!pdf_dict_get(ctx, obj, PDF_NAME(ColorSpace))) {
      const int n = fz_colorspace_n(ctx, image->colorspace);
      pdf_dict_put(ctx, obj, PDF_NAME(ColorSpace),
                   n == 1   ? PDF_NAME(DeviceGray)
                   : n == 4 ? PDF_NAME(DeviceCMYK)
                            : PDF_NAME(DeviceRGB));
    }
    pdf_update_stream(ctx, doc, obj, buffer, 1);
    pdf_dict_put_int(ctx, obj, PDF_NAME(Width), w);
    pdf_dict_put_int(ctx, obj, PDF_NAME(Height), h);
    pdf_dict_put_int(ctx, obj, PDF_NAME(BitsPerComponent), encoded.bpc);
    if (!encoded.keepDecode) pdf_dict_del(ctx, obj, PDF_NAME(Decode));
    pdf_dict_del(ctx, obj, PDF_NAME(DecodeParms));
    pdf_dict_del(ctx, obj, PDF_NAME(SMaskInData));
    pdf_dict_put_name(ctx, obj, PDF_NAME(Filter), encoded.filter);
    if (!strcmp(encoded.filter, "CCITTFaxDecode")) {
      pdf_obj* parms = pdf_dict_put_dict(ctx, obj, PDF_NAME(DecodeParms), 4);
      pdf_dict_put_int(ctx, parms, PDF_NAME(K), -1);
      pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), w);
      pdf_dict_put_int(ctx, parms, PDF_NAME(Rows), h);
      pdf_dict_put_bool(ctx, parms, PDF_NAME(BlackIs1), 1);
    }
  }
  fz_always(ctx) { fz_drop_buffer(ctx, buffer); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Kept out of line: the string it fills must not be a temporary of a frame that holds an fz_try.
[[gnu::noinline]] void SampleInto(fz_context* ctx, const unsigned char* data, fz_image* image, int w, int h,
                                  Encoded& out) {
  CxxInMu(ctx, [&] { out.data = SampleIndices(data, image->w, image->h, image->bpc, w, h); });
}

// The palette indices of an indexed image resampled to `w` x `h`, Flate compressed. Throws MuPDF
// errors.
void ResamplePalette(fz_context* ctx, pdf_obj* obj, fz_image* image, int w, int h, Encoded& out) {
  const int bpc = image->bpc;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8) fz_throw(ctx, FZ_ERROR_GENERIC, "palette depth");
  fz_buffer* indices = pdf_load_stream(ctx, obj);
  fz_try(ctx) {
    if (indices->len < (static_cast<size_t>(image->w) * bpc + 7) / 8 * image->h)
      fz_throw(ctx, FZ_ERROR_GENERIC, "short image data");
    SampleInto(ctx, indices->data, image, w, h, out);
    Deflate(ctx, out.data, out);
    out.bpc = bpc;
    out.keepDecode = true;
  }
  fz_always(ctx) { fz_drop_buffer(ctx, indices); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Resamples an image drawn at more than its target's resolution, compressed as the target asks where
// the compression can hold the picture: a palette image keeps its palette (Flate), a 1-bit or
// mono-bound image becomes 1-bit (CCITT or Flate), others keep their colour space (JPEG for grey
// and RGB when asked, else Flate). Images that need no resampling, and results no smaller than
// what they replace, stay as they are. An image that MuPDF cannot decode (an error, or a warning
// while decoding it: damaged data comes out padded) is left as it is and throws. Throws MuPDF
// errors.
void OptimizeImage(PDF* pdf, pdf_obj* obj, fz_image* image, double dpi, const Target& target, int quality,
                   const WarningCounter& warnings, Encoded& encoded) {
  fz_context* ctx = pdf->ctx;
  if (pdf_dict_get_bool(ctx, obj, PDF_NAME(ImageMask)) || pdf_dict_get(ctx, obj, PDF_NAME(SMask)) ||
      pdf_dict_get(ctx, obj, PDF_NAME(Mask)) || pdf_dict_get_int(ctx, obj, PDF_NAME(SMaskInData)))
    return;
  const int threshold = target.minRes > 0 ? target.minRes : target.res;
  if (!(target.res > 0 && dpi > threshold && dpi > target.res)) return;
  const double scale = target.res / dpi;
  const int w = std::max(1, static_cast<int>(std::lround(image->w * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image->h * scale)));
  encoded = Encoded{};
  const int warned = warnings.count();
  if (fz_colorspace_is_indexed(ctx, image->colorspace)) {
    ResamplePalette(ctx, obj, image, w, h, encoded);
    if (warnings.count() != warned) fz_throw(ctx, FZ_ERROR_GENERIC, "the image cannot be decoded");
  } else {
    fz_colorspace* space = target.kind == Kind::Mono ? fz_device_gray(ctx) : DrawingSpace(ctx, image);
    if (!space) return;
    fz_pixmap* pixmap = Draw(ctx, image, w, h, space);
    fz_try(ctx) {
      if (warnings.count() != warned) fz_throw(ctx, FZ_ERROR_GENERIC, "the image cannot be decoded");
      if (target.kind == Kind::Mono) EncodeMono(ctx, pixmap, target.compression, encoded);
      else EncodeContone(ctx, pixmap, target.compression, quality, encoded);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pixmap); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
  if (encoded.data.size() >= StoredSize(ctx, obj)) return;
  StoreImage(ctx, pdf->out.get(), obj, image, w, h, encoded);
}

// Records the resolution each image of page `index` is drawn at. Throws MuPDF errors.
void MeasurePage(fz_context* ctx, pdf_document* doc, int index, std::map<fz_image*, double>& dpi) {
  pdf_page* page = pdf_load_page(ctx, doc, index);
  DpiDevice* device = nullptr;
  fz_var(device);
  fz_try(ctx) {
    device = fz_new_derived_device(ctx, DpiDevice);
    device->super.fill_image = FillImage;
    device->dpi = &dpi;
    pdf_run_page_contents(ctx, page, &device->super, fz_identity, nullptr);
    fz_close_device(ctx, &device->super);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, device ? &device->super : nullptr);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// The target an image follows: 1-bit grey images (and grey ones when asked) are mono, palette
// images follow their base colour space.
Kind KindOf(fz_context* ctx, fz_image* image, bool greyToMono) {
  fz_colorspace* space = image->colorspace;
  const bool indexed = space && fz_colorspace_is_indexed(ctx, space);
  const int n = indexed ? fz_colorspace_n(ctx, space->u.indexed.base) : image->n;
  if (n != 1) return Kind::Colour;
  if (indexed) return Kind::Grey;
  return image->bpc == 1 || greyToMono ? Kind::Mono : Kind::Grey;
}

}  // namespace

void kw::pdf::CollectImages(fz_context* ctx, pdf_obj* resources, std::map<int, pdf_obj*>& images, int depth) {
  pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  if (depth > 16) return;
  for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n; ++i) {
    pdf_obj* xobject = pdf_dict_get_val(ctx, xobjects, i);
    const int num = pdf_to_num(ctx, xobject);
    pdf_obj* subtype = pdf_dict_get(ctx, xobject, PDF_NAME(Subtype));
    if (num && pdf_name_eq(ctx, subtype, PDF_NAME(Image))) CxxInMu(ctx, [&] { images.emplace(num, xobject); });
    else if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)))
      CollectImages(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Resources)), images, depth + 1);
  }
}

int pdfOptimize(PDF* pdf, uint32_t flags, const PdfOptimizeParams* params) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (!params || params->StructSize != sizeof(PdfOptimizeParams)) return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kContent)) return refused;
  if (pdf->pageNumber) pdfEndPage(pdf);
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  const int quality = params->JPEGQuality >= 1 && params->JPEGQuality <= 100 ? params->JPEGQuality : 75;
  const Target targets[] = {{params->MinMonoRes, params->ResMono, params->CompressMono, Kind::Mono},
                            {params->MinGrayRes, params->ResGray, params->CompressGray, Kind::Grey},
                            {params->MinColorRes, params->ResColor, params->CompressColor, Kind::Colour}};
  std::map<int, pdf_obj*> objects;
  LoadedImages images(ctx);  // kept, so that the pages draw these very images
  std::map<fz_image*, double> dpi;
  Encoded encoded;
  int pages = 0;
  int result = MuTry(ctx, PDF_E_FAILED, [&] {
    pages = pdf_count_pages(ctx, doc);
    for (int i = 0; i < pages; ++i)
      CollectImages(ctx, pdf_dict_get_inheritable(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Resources)), objects,
                    0);
  });
  for (const auto& entry : objects) {
    if (result) break;
    const int num = entry.first;
    pdf_obj* obj = entry.second;  // a variable of its own: clang's lambdas take no structured binding
    fz_image* image = nullptr;
    if (MuTry(ctx, PDF_E_FAILED, [&] { image = pdf_load_image(ctx, doc, obj); }))
      continue;  // an image MuPDF cannot decode stays as it is
    try {
      images.byObject.emplace(num, image);
    } catch (...) {
      fz_drop_image(ctx, image);
      result = PDF_E_OUT_OF_MEMORY;
    }
  }
  // A page whose run stops at an image MuPDF cannot load has the images before it measured; those
  // after it stay as they are. An image that cannot be decoded stays as it is. Only running out of
  // memory ends the optimisation.
  auto fatal = [](int failure) { return failure == PDF_E_OUT_OF_MEMORY ? failure : 0; };
  for (int i = 0; i < pages && !result; ++i)
    result = fatal(MuTry(ctx, PDF_E_FAILED, [&] { MeasurePage(ctx, doc, i, dpi); }));
  const WarningCounter warnings(ctx);
  for (auto& [num, image] : images.byObject) {
    if (result) break;
    auto used = dpi.find(image);
    if (used == dpi.end()) continue;  // drawn nowhere
    pdf_obj* obj = objects[num];
    fz_image* drawn = image;
    result = fatal(MuTry(ctx, PDF_E_FAILED, [&] {
      const Kind kind = KindOf(ctx, drawn, (flags & ofGrayToMono) != 0);
      OptimizeImage(pdf, obj, drawn, used->second, targets[static_cast<int>(kind)], quality, warnings, encoded);
    }));
  }
  pdf->OutputChanged();
  return result ? result : 1;
}
