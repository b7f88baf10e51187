/*
 * Turns a HEIF file on disk into a packed bitmap through libheif's C interface. DecodeHeicFile
 * takes the primary image's handle, checks the size it declares, has libheif decode it to
 * interleaved bytes and passes that plane to PackedDib, which flips the rows and reorders the
 * channels. The context, handle and image are held by unique_ptr with the deleters here, so an
 * early return releases whatever was obtained so far.
 */
#include "Filters/Raster/KwImport_HEIC/HeicImage.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "Platform/Image/Dib.h"

namespace {

constexpr std::size_t kDibHeaderBytes = 40;

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};

}  // namespace

bool HasHeicSignature(std::span<const BYTE> start) {
  // Index 12 is read in this same condition, so the test for 13 bytes must stand before it; a
  // shorter or empty span is refused.
  if (start.size() < 13 || start[12] != 0) return false;
  const std::string_view box(reinterpret_cast<const char*>(start.data()) + 4, 8);
  // The still-image brands of HEVC-coded HEIF that libheif decodes (8-bit, 10-bit, multi-view
  // and scalable), and the generic image brand.
  constexpr std::string_view kBrands[] = {"ftypheic", "ftypheix", "ftypheim", "ftypheis", "ftypmif1"};
  return std::find(std::begin(kBrands), std::end(kBrands), box) != std::end(kBrands);
}

std::vector<BYTE> PackedDib(int width, int height, int bytesPerPixel, const BYTE* pixels, std::size_t stride) {
  if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return {};
  // Sizes are worked out in 64 bits and held against kMaxImageBytes before anything is allocated.
  // A 3 by 2 picture at 3 bytes a pixel has 9-byte rows padded to 12, so it takes 40 + 2 * 12 = 64
  // bytes.
  const std::uint64_t rowBytes = kw::DibRowBytes(std::uint64_t(width), std::uint64_t(bytesPerPixel) * 8);
  const std::uint64_t size = kDibHeaderBytes + rowBytes * std::uint64_t(height);
  if (size > kw::kMaxImageBytes) return {};

  // The zero fill also sets the padding at the end of the rows, which the loops below do not
  // write.
  std::vector<BYTE> dib(size, 0);
  const BITMAPINFOHEADER header = kw::DibHeader(width, height, static_cast<WORD>(bytesPerPixel * 8));
  std::memcpy(dib.data(), &header, kDibHeaderBytes);

  for (int y = 0; y < height; ++y) {
    const BYTE* in = pixels + std::size_t(y) * stride;
    // With a height of 2, input row 0 lands in output row 1 and input row 1 in output row 0.
    BYTE* out = dib.data() + kDibHeaderBytes + std::size_t(height - 1 - y) * rowBytes;
    for (int x = 0; x < width; ++x, in += bytesPerPixel, out += bytesPerPixel) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      if (bytesPerPixel == 4) out[3] = in[3];
    }
  }
  return dib;
}

HRESULT DecodeHeicFile(const std::string& path, HeicPicture& picture) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return E_OUTOFMEMORY;
  if (heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok) {
    return E_FAIL;
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
    return E_FAIL;
  }
  std::unique_ptr<const heif_image_handle, HandleRelease> handle(rawHandle);
  // Images with transparency keep it: the engine draws them over the page.
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int declaredWidth = heif_image_handle_get_width(handle.get());
  const int declaredHeight = heif_image_handle_get_height(handle.get());
  if (declaredWidth > 0 && declaredHeight > 0) {
    if (std::optional<std::string> refused =
            kw::PictureMemoryRefusal(std::uint64_t(declaredWidth), std::uint64_t(declaredHeight), alpha ? 32 : 24)) {
      picture.refusal = std::move(*refused);
      return E_OUTOFMEMORY;
    }
  }
  heif_image* rawImage = nullptr;
  heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
  // The decoder's error code is not kept: a pointer still null after the call is what marks a
  // failed decode, which is why rawImage starts as null.
  std::unique_ptr<const heif_image, ImageRelease> image(rawImage);
  if (!image) return E_FAIL;

  int stride = 0;
  const BYTE* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int bits = heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved);
  if (plane == nullptr || stride <= 0 || (bits != 24 && bits != 32)) return E_FAIL;
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  // PackedDib reads width * (bits / 8) bytes from each row, so a row must fit in the stride: 45
  // pixels at 24 bits need 135 bytes. The product is taken in 64 bits so that it cannot overflow.
  if (std::int64_t(width) * (bits / 8) > stride) return E_FAIL;

  std::vector<BYTE> dib = PackedDib(width, height, bits / 8, plane, std::size_t(stride));
  if (dib.empty()) return E_OUTOFMEMORY;
  picture.bitsPerPixel = bits;
  picture.dib = std::move(dib);
  return S_OK;
}
