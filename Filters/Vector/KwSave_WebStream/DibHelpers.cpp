/*
 * Turns packed DIBs into other packed DIBs (resized or rotated) and into PNG data or files.
 * Incoming bytes pass through CheckedDibHeader first; the row arithmetic after it relies on that
 * check and does no bounds tests of its own. FitDib works out a size and leaves the scaling to
 * StretchDib, which draws through GDI into a DIB from AllocDib, while RotateDib moves single
 * pixels without GDI. EncodeDibAsPng hands the PNG encoder a callback that delivers one row at a
 * time, and WriteDibAsPng saves the finished bytes. Failures come back as an empty PackedDib or an
 * HRESULT, and bad_alloc is caught where the pixel buffers are allocated.
 */
#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Common/Dib.h"
#include "Platform/Image/Dib.h"
#include "Platform/Image/Png.h"
#include "Platform/System/AtomicFile.h"

namespace kw::websave {

namespace {

// 2 entries for 1 bit, 16 for 4 bits and 256 for 8 bits; deeper pixels hold their colour
// themselves, so they get 0.
WORD TableEntries(WORD bits) { return bits <= 8 ? static_cast<WORD>(1u << bits) : 0; }

// The colour table as DibBits skips it.
std::size_t PaletteBytes(const BITMAPINFOHEADER& header) { return DibPaletteSize(header); }

// The first byte of picture row y (0 the top row) of a checked DIB.
const BYTE* PictureRow(const BYTE* bits, const BITMAPINFOHEADER& header, LONG y) {
  const LONG height = std::abs(header.biHeight);
  // A positive biHeight means the bottom row is stored first: with 3 rows, picture row 0 is stored
  // row 2. A negative one means the stored order is already the picture order.
  const LONG stored = header.biHeight > 0 ? height - 1 - y : y;
  return bits + static_cast<std::size_t>(stored) * DibRowBytes(header.biWidth, header.biBitCount);
}

// unique_ptr calls its deleter just for a non-null handle, so a failed create call leads to no
// delete call.
struct DcDeleter {
  void operator()(HDC__* dc) const { DeleteDC(dc); }
};
struct ObjectDeleter {
  void operator()(HBITMAP__* bitmap) const { DeleteObject(bitmap); }
};

}  // namespace

// The result points into the bytes of `dib`, so it is valid only as long as they stay alive and in
// place.
const BITMAPINFOHEADER* CheckedDibHeader(std::span<const BYTE> dib) {
  if (!CheckUncompressedDib(dib)) return nullptr;
  return reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
}

PackedDib AllocDib(LONG width, LONG height, WORD bitsPerPixel) {
  if (width <= 0 || height <= 0 || !IsDibBitCount(bitsPerPixel)) return {};
  const WORD entries = TableEntries(bitsPerPixel);
  // The size is computed in 64 bits and comes back as an optional, so an image too large to
  // describe ends here and not in a wrapped allocation size.
  const std::optional<std::size_t> imageSize =
      ImageBytes(DibRowBytes(std::uint64_t(width), bitsPerPixel), std::uint64_t(height));
  if (!imageSize) return {};
  PackedDib dib;
  try {
    dib.assign(sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD) + *imageSize, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  BITMAPINFOHEADER header = DibHeader(width, height, bitsPerPixel);
  header.biSizeImage = static_cast<DWORD>(*imageSize);
  header.biXPelsPerMeter = 2953;
  header.biYPelsPerMeter = 2953;
  // The full table size is written out, and StretchDib later reads it back as the room available
  // for colours.
  header.biClrUsed = entries;
  std::memcpy(dib.data(), &header, sizeof header);
  return dib;
}

// When the picture already fits, S_OK leaves both `dib` and `scaled` untouched. After scaling,
// `dib` points into `scaled`, so the caller must keep `scaled` alive and unchanged while it uses
// `dib`.
HRESULT FitDib(std::span<const BYTE>& dib, LONG limit, PackedDib& scaled) {
  const BITMAPINFOHEADER* header = CheckedDibHeader(dib);
  if (header == nullptr) return E_INVALIDARG;
  const LONG width = header->biWidth;
  const LONG height = std::abs(header->biHeight);
  if (limit <= 0 || (width <= limit && height <= limit)) return S_OK;
  // The smaller ratio wins, so that both sides end within the limit.
  const double factor = std::min(static_cast<double>(limit) / width, static_cast<double>(limit) / height);
  // Adding 0.9 before the cut rounds most fractions up without pushing the long side past the
  // limit: 1000 x 333 with limit 100 gives 100.9 and 34.2, so 100 x 34.
  scaled = StretchDib(dib, static_cast<LONG>(width * factor + 0.9), static_cast<LONG>(height * factor + 0.9));
  if (scaled.empty()) return E_FAIL;
  dib = scaled;
  return S_OK;
}

PackedDib StretchDib(std::span<const BYTE> dib, LONG width, LONG height) {
  const BITMAPINFOHEADER* source = CheckedDibHeader(dib);
  if (source == nullptr) return {};
  PackedDib result = AllocDib(width, height, source->biBitCount);
  if (result.empty()) return {};
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(result.data());
  if (source->biBitCount <= 8) {
    // The source may declare fewer colours than its depth allows. An 8-bit DIB with 10 colours
    // copies 10 entries, and the other 246 stay black from AllocDib.
    const std::size_t count = std::min<std::size_t>(DibColorCount(*source), header->biClrUsed);
    // The source table starts after biSize bytes, as its header may be longer than the 40 bytes of
    // the new one.
    std::memcpy(result.data() + sizeof(BITMAPINFOHEADER), dib.data() + source->biSize, count * sizeof(RGBQUAD));
  }
  std::unique_ptr<HDC__, DcDeleter> dc(CreateCompatibleDC(nullptr));
  if (!dc) return {};
  void* pixels = nullptr;
  // The section is described by the new DIB's own header, so its pixels have the same row order
  // and padding and can be copied back as one block.
  std::unique_ptr<HBITMAP__, ObjectDeleter> section(CreateDIBSection(
      dc.get(), reinterpret_cast<const BITMAPINFO*>(result.data()), DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!section || pixels == nullptr) return result;  // the new DIB with its zero pixels
  HGDIOBJ previous = SelectObject(dc.get(), section.get());
  // COLORONCOLOR drops surplus pixels and so adds no blended colours; HALFTONE averages them,
  // which suits pictures without a colour table.
  SetStretchBltMode(dc.get(), source->biBitCount < 24 ? COLORONCOLOR : HALFTONE);
  const int lines =
      StretchDIBits(dc.get(), 0, 0, width, height, 0, 0, source->biWidth, std::abs(source->biHeight),
                    DibBits(dib.data()), reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
  // `pixels` belongs to the section, so the copy has to happen before the section is deleted on
  // return.
  if (lines != 0) std::memcpy(DibBits(result.data()), pixels, header->biSizeImage);
  // A bitmap must not be deleted while it is selected into a DC, so the old one goes back before
  // the deleters run, first for the section and then for the DC.
  SelectObject(dc.get(), previous);
  return lines != 0 ? result : PackedDib{};
}

PackedDib RotateDib(std::span<const BYTE> dib, int angle) {
  if (angle != 90 && angle != 180 && angle != 270) return {};
  const BITMAPINFOHEADER* source = CheckedDibHeader(dib);
  // Header and colour table are copied below as one block, which needs a header of exactly 40
  // bytes, and the new height is written as positive, which needs a bottom-up source.
  if (source == nullptr || source->biSize != sizeof(BITMAPINFOHEADER) || source->biHeight < 0) return {};
  const LONG width = source->biWidth;
  const LONG height = source->biHeight;
  const WORD bits = source->biBitCount;
  const bool quarter = angle != 180;
  const LONG newWidth = quarter ? height : width;
  const LONG newHeight = quarter ? width : height;
  const std::size_t tableBytes = PaletteBytes(*source);
  const std::size_t rowSize = DibRowBytes(std::uint64_t(newWidth), bits);
  PackedDib result;
  try {
    result.assign(sizeof(BITMAPINFOHEADER) + tableBytes + rowSize * newHeight, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The copy keeps the declared colour count, so the pixels of the result start at the same offset
  // as in the source. Only the fields that depend on the size are changed afterwards.
  std::memcpy(result.data(), dib.data(), sizeof(BITMAPINFOHEADER) + tableBytes);
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(result.data());
  header->biWidth = newWidth;
  header->biHeight = newHeight;
  // An uncompressed DIB may give its image size as 0; such a 0 is kept.
  if (header->biSizeImage != 0) header->biSizeImage = static_cast<DWORD>(rowSize * newHeight);
  const BYTE* sourceBits = DibBits(dib.data());
  BYTE* targetBits = result.data() + sizeof(BITMAPINFOHEADER) + tableBytes;
  // The loops run over the target, so each target pixel is written exactly once and the row
  // padding keeps its zeros.
  for (LONG y = 0; y < newHeight; ++y) {
    BYTE* targetRow = const_cast<BYTE*>(PictureRow(targetBits, *header, y));
    for (LONG x = 0; x < newWidth; ++x) {
      // The source pixel that lands at (x, y), in picture coordinates.
      LONG sx = 0, sy = 0;
      if (angle == 90) {
        // For a 4 x 3 source the target is 3 x 4: its top left pixel comes from (3, 0) and its
        // bottom left from (0, 0), so the old top edge runs up the left side.
        sx = width - 1 - y, sy = x;
      } else if (angle == 270) {
        sx = y, sy = height - 1 - x;
      } else {
        sx = width - 1 - x, sy = height - 1 - y;
      }
      PutDibPixelValue(targetRow, std::size_t(x), bits,
                       DibPixelValue(PictureRow(sourceBits, *source, sy), std::size_t(sx), bits));
    }
  }
  return result;
}

namespace {

// Row y (from the top) of a checked DIB of more than 8 bits in the PNG's layout: RGB, or RGBA for
// 32 bits.
void FillPngRow(const BYTE* bits, const BITMAPINFOHEADER& header, LONG y, BYTE* out) {
  const BYTE* in = PictureRow(bits, header, y);
  const LONG width = header.biWidth;
  switch (header.biBitCount) {
    case 16:
      for (LONG x = 0; x < width; ++x, out += 3) {
        // Each pixel is two bytes, low byte first, with red in bits 10 to 14, green in 5 to 9 and
        // blue in 0 to 4; the top bit is ignored.
        const unsigned pixel = in[2 * x] | (in[2 * x + 1] << 8);
        // Scales 0 to 31 onto 0 to 255: 31 gives 255 and 16 gives 131.
        out[0] = static_cast<BYTE>(((pixel >> 10) & 31) * 255 / 31);
        out[1] = static_cast<BYTE>(((pixel >> 5) & 31) * 255 / 31);
        out[2] = static_cast<BYTE>((pixel & 31) * 255 / 31);
      }
      break;
    case 24:
      for (LONG x = 0; x < width; ++x, in += 3, out += 3) {
        // DIBs store blue, green, red, while PNG wants red first.
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
      }
      break;
    default:
      for (LONG x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
      }
  }
}

}  // namespace

HRESULT EncodeDibAsPng(std::span<const BYTE> dib, std::string& png) {
  png.clear();
  const BITMAPINFOHEADER* header = CheckedDibHeader(dib);
  if (header == nullptr) return E_INVALIDARG;
  const BYTE* bits = DibBits(dib.data());
  const WORD bitCount = header->biBitCount;
  PngPicture picture;
  picture.width = static_cast<std::uint32_t>(header->biWidth);
  picture.height = static_cast<std::uint32_t>(std::abs(header->biHeight));
  std::array<PngPicture::Color, 256> palette{};
  if (bitCount <= 8) {
    picture.kind = PngPicture::Kind::Palette;
    picture.bitDepth = bitCount;
    const int entries = TableEntries(bitCount);
    const auto* table = reinterpret_cast<const RGBQUAD*>(dib.data() + header->biSize);
    // The PNG table has 2^bits entries, so every index a pixel can hold has a colour, even when
    // the DIB declares fewer.
    const int own = std::min<int>(DibColorCount(*header), entries);
    for (int i = 0; i < own; ++i) palette[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
    picture.palette = std::span(palette).first(static_cast<std::size_t>(entries));
    // PNG rows end at a whole byte and DIB rows at a multiple of four: 10 pixels of 1 bit take 2
    // bytes here and 4 in the DIB. Both pack the leftmost pixel into the highest bits, so the row
    // can be copied as it is. Kind, depth and width must be set before this call.
    const std::size_t rowBytes = PngRowBytes(picture);
    picture.fillRow = [bits, header, rowBytes](std::uint32_t y, std::uint8_t* row) {
      std::memcpy(row, PictureRow(bits, *header, static_cast<LONG>(y)), rowBytes);
    };
  } else {
    picture.kind = bitCount == 32 ? PngPicture::Kind::RgbAlpha : PngPicture::Kind::Rgb;
    // The callback keeps pointers into `dib`, which is enough because `picture` does not outlive
    // this call.
    picture.fillRow = [bits, header](std::uint32_t y, std::uint8_t* row) {
      FillPngRow(bits, *header, static_cast<LONG>(y), row);
    };
  }
  return EncodePng(picture, png);
}

HRESULT WriteDibAsPng(std::span<const BYTE> dib, const std::string& path) {
  std::string png;
  // The whole PNG is built in memory first, so a picture that cannot be encoded leaves the file at
  // `path` alone.
  if (const HRESULT hr = EncodeDibAsPng(dib, png); FAILED(hr)) return hr;
  const Result<void> written = WriteFileAtomically(path, png);
  return written ? S_OK : HresultFromErrno(written.error().value());
}

}  // namespace kw::websave
