#include "Platform/Image/Png.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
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

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

// The bytes of a row filtered with Up: each less the byte above it.
void FilterUp(const std::uint8_t* row, const std::uint8_t* above, std::uint8_t* out, std::size_t bytes) {
  for (std::size_t x = 0; x < bytes; ++x) out[x] = static_cast<std::uint8_t>(row[x] - above[x]);
}

// The filter of an RGB or RGBA picture: the one that packs a sample of its rows tighter, None or Up: a few bands spread over
// its height, compressed both ways (None when they pack alike). A band is read through fillRow
// with the row above it, so the picture may be held nowhere whole.
std::uint8_t ChooseFilter(const PngPicture& picture, std::size_t rowBytes, libdeflate_compressor* compressor) {
  constexpr std::uint32_t kBands = 4;
  constexpr std::uint32_t kBandRows = 8;
  const std::uint32_t bandRows = std::min(kBandRows, picture.height);
  std::vector<std::uint8_t> none, up, above(rowBytes), row(rowBytes), filtered(rowBytes);
  none.reserve((rowBytes + 1) * kBands * bandRows);
  up.reserve(none.capacity());
  for (std::uint32_t band = 0; band < kBands; ++band) {
    const std::uint32_t middle = static_cast<std::uint32_t>(std::uint64_t{picture.height} * (2 * band + 1) / (2 * kBands));
    const std::uint32_t top = std::min(middle - std::min(middle, bandRows / 2), picture.height - bandRows);
    std::fill(above.begin(), above.end(), 0);
    if (top > 0) picture.fillRow(top - 1, above.data());
    for (std::uint32_t y = top; y < top + bandRows; ++y) {
      picture.fillRow(y, row.data());
      FilterUp(row.data(), above.data(), filtered.data(), rowBytes);
      none.push_back(kFilterNone);
      none.insert(none.end(), row.begin(), row.end());
      up.push_back(kFilterUp);
      up.insert(up.end(), filtered.begin(), filtered.end());
      above.swap(row);
    }
  }
  std::vector<std::uint8_t> packed(libdeflate_zlib_compress_bound(compressor, none.size()));
  const std::size_t noneBytes = libdeflate_zlib_compress(compressor, none.data(), none.size(), packed.data(), packed.size());
  const std::size_t upBytes = libdeflate_zlib_compress(compressor, up.data(), up.size(), packed.data(), packed.size());
  return upBytes != 0 && upBytes < noneBytes ? kFilterUp : kFilterNone;
}

// Runs libpng over the picture; false when libpng reported an error. The frames between here and
// libpng's longjmp hold no object with a destructor.
bool RunPngEncoder(png_structp png, png_infop info, const PngPicture* picture, const png_color* palette,
                   std::uint8_t* row, std::uint8_t filter) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, picture->width, picture->height, picture->bitDepth, ColorType(picture->kind),
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture->kind == PngPicture::Kind::Palette) {
    png_set_PLTE(png, info, palette, static_cast<int>(picture->palette.size()));
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter == kFilterUp ? PNG_FILTER_UP : PNG_FILTER_NONE);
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
// by libdeflate, which makes them smaller than zlib's default does in about half the time; larger
// ones go through libpng row by row, in bounded memory.
constexpr std::size_t kMostWholePictureBytes = std::size_t{64} << 20;
constexpr int kCompressionLevel = 6;

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

Compressor MakeCompressor() { return {libdeflate_alloc_compressor(kCompressionLevel), &libdeflate_free_compressor}; }

void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
  AppendU32BE(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.append(type);
  png.append(data);
  const auto* checked = reinterpret_cast<const Bytef*>(png.data() + start);
  AppendU32BE(png,
              static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), checked, static_cast<uInt>(png.size() - start))));
}

// The picture's rows, each behind its filter byte. The rows are read into place and, for Up,
// filtered there from the bottom up, so that each row is taken from the one above while that is
// still unfiltered. The buffers of a whole picture are left uninitialised: every byte of this one
// is written, and of the compressor's only what it uses is ever touched.
std::unique_ptr<std::uint8_t[]> FilteredRgbRows(const PngPicture& picture, std::size_t rowBytes, std::uint8_t filter) {
  const std::size_t stride = rowBytes + 1;
  auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(stride * picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    rows[stride * y] = filter;
    picture.fillRow(y, rows.get() + stride * y + 1);
  }
  if (filter == kFilterUp) {
    for (std::uint32_t y = picture.height - 1; y > 0; --y) {
      std::uint8_t* row = rows.get() + stride * y + 1;
      FilterUp(row, row - stride, row, rowBytes);
    }
  }
  return rows;
}

HRESULT EncodeWholeRgbPicture(const PngPicture& picture, libdeflate_compressor* compressor, std::uint8_t filter,
                              std::string& png) {
  const std::size_t rowBytes = PngRowBytes(picture);
  const std::size_t filteredBytes = (rowBytes + 1) * picture.height;
  const std::unique_ptr<std::uint8_t[]> filtered = FilteredRgbRows(picture, rowBytes, filter);
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredBytes);
  const auto compressed = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t size = libdeflate_zlib_compress(compressor, filtered.get(), filteredBytes, compressed.get(), bound);
  if (size == 0) return E_FAIL;

  std::string header;
  AppendU32BE(header, picture.width);
  AppendU32BE(header, picture.height);
  header += std::string_view("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  png.reserve(8 + 3 * 12 + header.size() + size);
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
  std::uint8_t filter = kFilterNone;
  if (picture.kind != PngPicture::Kind::Palette) {
    try {
      const Compressor compressor = MakeCompressor();
      if (!compressor) return E_OUTOFMEMORY;
      filter = ChooseFilter(picture, row.size(), compressor.get());
      if (picture.kind == PngPicture::Kind::Rgb && (row.size() + 1) * picture.height <= kMostWholePictureBytes) {
        const HRESULT hr = EncodeWholeRgbPicture(picture, compressor.get(), filter, png);
        if (FAILED(hr)) png.clear();
        return hr;
      }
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
  if (!RunPngEncoder(writer.png, writer.info, &picture, palette.data(), row.data(), filter)) {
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
