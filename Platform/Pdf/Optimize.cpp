// Image optimisation: images drawn at more than their smallest resolution are resampled, and images
// are recompressed as asked (JPEG through libjpeg, CCITT Group 4 through MuPDF, Flate).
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

// Image XObjects of a resource dictionary and the forms in it, by object number. Throws MuPDF errors.
void CollectImages(fz_context* ctx, pdf_obj* resources, std::map<int, pdf_obj*>& images, int depth) {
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

enum class Kind { Mono, Grey, Colour };

struct Target {
  int minRes, res, compression;
  Kind kind;
};

const char* LastFilter(fz_context* ctx, pdf_obj* dict) {
  pdf_obj* filter = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
  if (pdf_is_array(ctx, filter)) filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
  return pdf_to_name(ctx, filter);
}

const char* FilterFor(int compression) {
  switch (compression) {
    case cfFlate: return "FlateDecode";
    case cfJPEG: return "DCTDecode";
    case cfCCITT3:
    case cfCCITT4: return "CCITTFaxDecode";
    default: return nullptr;
  }
}

// The image drawn at `w` x `h` pixels in grey or RGB on white.
fz_pixmap* Draw(fz_context* ctx, fz_image* image, int w, int h, bool grey) {
  fz_pixmap* pixmap = fz_new_pixmap(ctx, grey ? fz_device_gray(ctx) : fz_device_rgb(ctx), w, h, nullptr, 0);
  fz_device* device = nullptr;
  fz_var(device);
  fz_try(ctx) {
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    device = fz_new_draw_device(ctx, fz_identity, pixmap);
    fz_fill_image(ctx, device, image, fz_scale(w, h), 1, fz_default_color_params);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) { fz_drop_device(ctx, device); }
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

// What an image becomes: owned by the caller of the MuPDF work, so that no C++ object lives in a
// frame a MuPDF error can skip.
struct Encoded {
  std::string bits;  // packed rows on the way to CCITT
  std::string data;
  const char* filter = nullptr;  // null: raw, compressed when written
  int bpc = 8;
  bool grey = false;
};

// The pixmap's samples as JPEG into `out`; false when the encoder refuses them.
bool EncodeJpeg(fz_pixmap* pixmap, int quality, std::string& out) {
  kw::RgbPicture picture{static_cast<uint32_t>(pixmap->w), static_cast<uint32_t>(pixmap->h), {}};
  const std::string samples = Samples(pixmap);
  if (pixmap->n == 1) {
    picture.rgb.reserve(samples.size() * 3);
    for (char c : samples) picture.rgb.append(3, c);
  } else {
    picture.rgb = samples;
  }
  auto jpeg = kw::EncodeJpeg(picture, quality);
  if (!jpeg) return false;
  out = std::move(*jpeg);
  return true;
}

// Encodes the drawn image as the target asks. Throws MuPDF errors. Kept out of line: the strings
// it fills must not be locals of a frame that holds an fz_try.
[[gnu::noinline]] void Encode(fz_context* ctx, fz_pixmap* pixmap, const Target& target, int quality, Encoded& out) {
  out.filter = nullptr;
  out.bpc = 8;
  out.grey = pixmap->n == 1;
  if (target.kind == Kind::Mono) {
    out.bpc = 1;
    if (target.compression != cfCCITT3 && target.compression != cfCCITT4) {
      CxxInMu(ctx, [&] { out.data = PackBits(pixmap, false); });  // DeviceGray: 0 is black
      return;
    }
    CxxInMu(ctx, [&] { out.bits = PackBits(pixmap, true); });
    fz_buffer* g4 =
        fz_compress_ccitt_fax_g4(ctx, reinterpret_cast<const unsigned char*>(out.bits.data()), pixmap->w, pixmap->h);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, g4, &data);
    fz_try(ctx) {
      CxxInMu(ctx, [&] { out.data.assign(reinterpret_cast<const char*>(data), size); });
    }
    fz_always(ctx) { fz_drop_buffer(ctx, g4); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    out.filter = "CCITTFaxDecode";
    return;
  }
  if (target.compression == cfJPEG) {
    bool ok = false;
    CxxInMu(ctx, [&] { ok = EncodeJpeg(pixmap, quality, out.data); });
    if (!ok) fz_throw(ctx, FZ_ERROR_GENERIC, "JPEG encoding failed");
    out.filter = "DCTDecode";
    out.grey = false;
    return;
  }
  CxxInMu(ctx, [&] { out.data = Samples(pixmap); });
}

// Resamples and recompresses one image as its target asks. An image that MuPDF cannot decode
// (an error, or a warning while drawing it: damaged data comes out padded) is left as it is and
// throws. Throws MuPDF errors.
void OptimizeImage(PDF* pdf, pdf_obj* obj, fz_image* image, double dpi, const Target& target, int quality,
                   const WarningCounter& warnings, Encoded& encoded) {
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  if (pdf_dict_get_bool(ctx, obj, PDF_NAME(ImageMask)) || pdf_dict_get(ctx, obj, PDF_NAME(SMask)) ||
      pdf_dict_get(ctx, obj, PDF_NAME(Mask)))
    return;
  const int threshold = target.minRes > 0 ? target.minRes : target.res;
  const bool resample = target.res > 0 && dpi > threshold && dpi > target.res;
  const char* wanted = FilterFor(target.compression);
  if (!resample && (!wanted || !strcmp(LastFilter(ctx, obj), wanted))) return;
  Target effective = target;
  if (!wanted || (target.kind == Kind::Mono && target.compression == cfJPEG)) effective.compression = cfFlate;

  const double scale = resample ? target.res / dpi : 1.0;
  const int w = std::max(1, static_cast<int>(std::lround(image->w * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(image->h * scale)));
  const int warned = warnings.count();
  fz_pixmap* pixmap = Draw(ctx, image, w, h, target.kind != Kind::Colour);
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(ctx) {
    if (warnings.count() != warned) fz_throw(ctx, FZ_ERROR_GENERIC, "the image cannot be decoded");
    Encode(ctx, pixmap, effective, quality, encoded);
    buffer = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(encoded.data.data()),
                                            encoded.data.size());
    pdf_update_stream(ctx, doc, obj, buffer, encoded.filter != nullptr);
    pdf_dict_put_int(ctx, obj, PDF_NAME(Width), w);
    pdf_dict_put_int(ctx, obj, PDF_NAME(Height), h);
    pdf_dict_put_int(ctx, obj, PDF_NAME(BitsPerComponent), encoded.bpc);
    pdf_dict_put(ctx, obj, PDF_NAME(ColorSpace), encoded.grey ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
    pdf_dict_del(ctx, obj, PDF_NAME(Decode));
    pdf_dict_del(ctx, obj, PDF_NAME(DecodeParms));
    pdf_dict_del(ctx, obj, PDF_NAME(Filter));
    if (encoded.filter) pdf_dict_put_name(ctx, obj, PDF_NAME(Filter), encoded.filter);
    if (encoded.filter && !strcmp(encoded.filter, "CCITTFaxDecode")) {
      pdf_obj* parms = pdf_dict_put_dict(ctx, obj, PDF_NAME(DecodeParms), 4);
      pdf_dict_put_int(ctx, parms, PDF_NAME(K), -1);
      pdf_dict_put_int(ctx, parms, PDF_NAME(Columns), w);
      pdf_dict_put_int(ctx, parms, PDF_NAME(Rows), h);
      pdf_dict_put_bool(ctx, parms, PDF_NAME(BlackIs1), 1);
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buffer);
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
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

Kind KindOf(fz_context* ctx, pdf_obj* obj, fz_image* image, bool greyToMono) {
  if (pdf_dict_get_int(ctx, obj, PDF_NAME(BitsPerComponent)) == 1 && image->n == 1) return Kind::Mono;
  if (image->n == 1 && !fz_colorspace_is_indexed(ctx, image->colorspace)) return greyToMono ? Kind::Mono : Kind::Grey;
  return Kind::Colour;
}

}  // namespace

int pdfOptimize(PDF* pdf, uint32_t flags, const PdfOptimizeParams* params) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  if (!params || params->StructSize != sizeof(PdfOptimizeParams)) return PDF_E_INVALID_ARGUMENT;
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
  for (auto& [num, obj] : objects) {
    if (result) break;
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
  // after it stay as they are.
  for (int i = 0; i < pages && !result; ++i) {
    const int failed = MuTry(ctx, PDF_E_FAILED, [&] { MeasurePage(ctx, doc, i, dpi); });
    if (failed == PDF_E_OUT_OF_MEMORY) result = failed;
  }
  const WarningCounter warnings(ctx);
  for (auto& [num, image] : images.byObject) {
    if (result) break;
    auto used = dpi.find(image);
    if (used == dpi.end()) continue;  // drawn nowhere
    pdf_obj* obj = objects[num];
    fz_image* drawn = image;
    const int failed = MuTry(ctx, PDF_E_FAILED, [&] {
      const Kind kind = KindOf(ctx, obj, drawn, (flags & ofGrayToMono) != 0);
      OptimizeImage(pdf, obj, drawn, used->second, targets[static_cast<int>(kind)], quality, warnings, encoded);
    });
    // An image that cannot be decoded stays as it is; running out of memory ends the run.
    if (failed == PDF_E_OUT_OF_MEMORY) result = failed;
  }
  pdf->OutputChanged();
  return result ? result : 1;
}
