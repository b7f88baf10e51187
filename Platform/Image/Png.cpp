#include "Platform/Image/Png.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"

namespace kw {
namespace {

// Where libpng's output goes; outOfMemory tells a failed append from other libpng errors.
struct PngOutput {
  std::string* bytes;
  bool outOfMemory = false;
};

void AppendPngData(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
  try {
    out->bytes->append(reinterpret_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    out->outOfMemory = true;
  }
  if (out->outOfMemory) png_error(png, "out of memory");
}

void FlushPngData(png_structp) {}

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

int ColorType(PngPicture::Kind kind) {
  switch (kind) {
    case PngPicture::Kind::Palette: return PNG_COLOR_TYPE_PALETTE;
    case PngPicture::Kind::RgbAlpha: return PNG_COLOR_TYPE_RGB_ALPHA;
    case PngPicture::Kind::Rgb: break;
  }
  return PNG_COLOR_TYPE_RGB;
}

// Runs libpng over the picture; false when libpng reported an error. The frames between here and
// libpng's longjmp hold no object with a destructor.
bool RunPngEncoder(png_structp png, png_infop info, const PngPicture* picture, const png_color* palette,
                   std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, picture->width, picture->height, picture->bitDepth, ColorType(picture->kind),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture->kind == PngPicture::Kind::Palette) {
    png_set_PLTE(png, info, palette, static_cast<int>(picture->palette.size()));
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  }
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture->height; ++y) {
    picture->fillRow(y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

// 8-bit RGB pictures whose filtered rows take at most this many bytes are compressed in one piece
// by libdeflate, which makes them as small as zlib's default does in about half the time; larger
// ones go through libpng row by row, in bounded memory.
constexpr std::size_t kMostWholePictureBytes = std::size_t{64} << 20;
constexpr int kWholePictureLevel = 6;
constexpr std::uint8_t kFilterUp = 2;

void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
  AppendU32BE(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.append(type);
  png.append(data);
  const auto* checked = reinterpret_cast<const Bytef*>(png.data() + start);
  AppendU32BE(png,
              static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), checked, static_cast<uInt>(png.size() - start))));
}

// The picture's rows, each behind its filter byte, filtered with Up as libpng is told to below.
// The buffers of a whole picture are left uninitialised: every byte of this one is written, and
// of the compressor's only what it uses is ever touched.
std::unique_ptr<std::uint8_t[]> FilteredRgbRows(const PngPicture& picture, std::size_t rowBytes) {
  auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>((rowBytes + 1) * picture.height);
  std::vector<std::uint8_t> previous(rowBytes, 0), row(rowBytes);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    picture.fillRow(y, row.data());
    std::uint8_t* out = filtered.get() + (rowBytes + 1) * y;
    out[0] = kFilterUp;
    for (std::size_t x = 0; x < rowBytes; ++x) out[x + 1] = static_cast<std::uint8_t>(row[x] - previous[x]);
    previous.swap(row);
  }
  return filtered;
}

HRESULT EncodeWholeRgbPicture(const PngPicture& picture, std::string& png) {
  const std::size_t rowBytes = PngRowBytes(picture);
  const std::size_t filteredBytes = (rowBytes + 1) * picture.height;
  const std::unique_ptr<std::uint8_t[]> filtered = FilteredRgbRows(picture, rowBytes);
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kWholePictureLevel), &libdeflate_free_compressor);
  if (!compressor) return E_OUTOFMEMORY;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
  const auto compressed = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredBytes, compressed.get(), bound);
  if (size == 0) return E_FAIL;

  std::string header;
  AppendU32BE(header, picture.width);
  AppendU32BE(header, picture.height);
  header += std::string_view("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  png.assign("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", std::string_view(compressed.get(), size));
  AppendChunk(png, "IEND", {});
  return S_OK;
}

struct PngWriteStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool IsValid(const PngPicture& picture) {
  if (picture.width == 0 || picture.height == 0 || !picture.fillRow) return false;
  if (picture.width > PNG_USER_WIDTH_MAX || picture.height > PNG_USER_HEIGHT_MAX) return false;
  if (picture.kind != PngPicture::Kind::Palette) return picture.bitDepth == 8;
  const int depth = picture.bitDepth;
  return (depth == 1 || depth == 2 || depth == 4 || depth == 8) && !picture.palette.empty() &&
         picture.palette.size() <= (std::size_t{1} << depth);
}

}  // namespace

std::size_t PngRowBytes(const PngPicture& picture) {
  switch (picture.kind) {
    case PngPicture::Kind::Palette: return PaddedRowBytes(picture.width, std::uint64_t(picture.bitDepth), 1);
    case PngPicture::Kind::RgbAlpha: return std::size_t{picture.width} * 4;
    case PngPicture::Kind::Rgb: break;
  }
  return std::size_t{picture.width} * 3;
}

HRESULT EncodePng(const PngPicture& picture, std::string& png) {
  png.clear();
  if (!IsValid(picture)) return E_INVALIDARG;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> row;
  try {
    for (const PngPicture::Color& c : picture.palette) palette.push_back({c.red, c.green, c.blue});
    row.resize(PngRowBytes(picture));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (picture.kind == PngPicture::Kind::Rgb && (row.size() + 1) * picture.height <= kMostWholePictureBytes) {
    try {
      const HRESULT hr = EncodeWholeRgbPicture(picture, png);
      if (FAILED(hr)) png.clear();
      return hr;
    } catch (const std::bad_alloc&) {
      png.clear();
      return E_OUTOFMEMORY;
    }
  }
  PngWriteStruct writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (writer.png == nullptr) return E_OUTOFMEMORY;
  writer.info = png_create_info_struct(writer.png);
  if (writer.info == nullptr) return E_OUTOFMEMORY;
  PngOutput output{&png};
  png_set_write_fn(writer.png, &output, AppendPngData, FlushPngData);
  if (!RunPngEncoder(writer.png, writer.info, &picture, palette.data(), row.data())) {
    png.clear();
    return output.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
  }
  return S_OK;
}

HRESULT EncodeRgb24SurfaceAsPng(cairo_surface_t* surface, std::string& png) {
  png.clear();
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24) {
    return E_INVALIDARG;
  }
  cairo_surface_flush(surface);
  const std::uint8_t* pixels = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  if (pixels == nullptr || width <= 0 || height <= 0) return E_INVALIDARG;

  PngPicture picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.fillRow = [pixels, stride, width](std::uint32_t y, std::uint8_t* row) {
    // Cairo keeps each pixel as one native-endian 32-bit word 0xXXRRGGBB.
    const std::uint8_t* in = pixels + stride * y;
    for (int x = 0; x < width; ++x, in += 4, row += 3) {
      std::uint32_t pixel;
      std::memcpy(&pixel, in, sizeof pixel);
      row[0] = static_cast<std::uint8_t>(pixel >> 16);
      row[1] = static_cast<std::uint8_t>(pixel >> 8);
      row[2] = static_cast<std::uint8_t>(pixel);
    }
  };
  return EncodePng(picture, png);
}

}  // namespace kw
