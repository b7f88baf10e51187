/*
 * Passes a reader's rows on to the raster output, turning them upright on the way. Begin must come
 * first: it judges the size, reserves the buffers and creates the storage, and the row size it
 * computes bounds what PutRow and End touch. Orientations 1 to 4 leave row by row from PutRow,
 * while 5 to 8 are gathered in stored_ and leave only from End.
 */
#include "Filters/Raster/KwImport_Image/PictureSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "Platform/Com/Variant.h"
#include "Platform/Image/Dib.h"

namespace kw::image {

namespace {

// The largest picture the engine keeps (its raster storage limit).
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t(1) << 30;

// Copies pixel x of `from` to pixel `to` of `into`, both rows of `bits` bits per pixel.
void CopyPixel(const BYTE* from, std::size_t x, BYTE* into, std::size_t to, LONG bits) {
  if (bits == 1) {
    const bool set = (from[x / 8] >> (7 - x % 8)) & 1;
    const BYTE mask = BYTE(0x80 >> (to % 8));
    // Clears the bit as well as setting it, since row_ is reused and still holds the previous row.
    // Pixel 10 is mask 0x20 of byte 1.
    into[to / 8] = set ? BYTE(into[to / 8] | mask) : BYTE(into[to / 8] & ~mask);
    return;
  }
  const std::size_t bytes = std::size_t(bits) / 8;
  std::memcpy(into + to * bytes, from + x * bytes, bytes);
}

// The row type of a picture's storage: RGBA says its fourth byte is real alpha.
KW_RASTER_TYPE RowType(const PictureLayout& layout) {
  switch (layout.bitsPerPixel) {
    case 1: return KW_RASTER_BW;
    case 8: return KW_RASTER_INDEX_8;
    case 32: return layout.realAlpha ? KW_RASTER_RGBA : KW_RASTER_RGB;
    // Begin admits only 1, 8, 24 and 32 bits, so this is the 24-bit case.
    default: return KW_RASTER_RGB;
  }
}

}  // namespace

void SetResolution(PictureLayout& layout, double perUnitX, double perUnitY, double unitsPerInch) {
  const double x = perUnitX * unitsPerInch;
  const double y = (perUnitY > 0 ? perUnitY : perUnitX) * unitsPerInch;
  const auto sound = [](double dpi) { return std::isfinite(dpi) && dpi >= 1 && dpi <= 1e6; };
  // Returning here leaves the layout's earlier values in place. 300 x 2 is dropped, as 300 > 4 *
  // 2; 204 x 98 is kept.
  if (!sound(x) || !sound(y) || std::max(x, y) > kMaxResolutionAspect * std::min(x, y)) return;
  layout.dpiX = x;
  layout.dpiY = y;
}

// Both mirror tests speak of the stored picture's axes, before any quarter turn: 6 reads its rows
// from the bottom, 8 its columns from the right.
bool PictureSink::MirroredX() const {
  const int o = layout_.orientation;
  return o == 2 || o == 3 || o == 7 || o == 8;
}

bool PictureSink::MirroredY() const {
  const int o = layout_.orientation;
  return o == 3 || o == 4 || o == 6 || o == 7;
}

HRESULT PictureSink::Begin(const PictureLayout& layout) {
  layout_ = layout;
  if (layout_.orientation < 1 || layout_.orientation > 8) layout_.orientation = 1;
  const LONG bits = layout_.bitsPerPixel;
  if (layout_.width < 1 || layout_.height < 1 || (bits != 1 && bits != 8 && bits != 24 && bits != 32)) {
    return E_INVALIDARG;
  }
  // A file that cannot hold its picture is answered as that before the picture's size is judged.
  if (layout_.mostPixelsPerByte > 0) output_.SetMostPixelsPerByte(layout_.mostPixelsPerByte);
  if (HRESULT hr = output_.CheckDeclaredSize(std::uint64_t(layout_.width), std::uint64_t(layout_.height)); FAILED(hr)) {
    return hr;
  }
  rowBytes_ = std::size_t(DibRowBytes(std::uint64_t(layout_.width), std::uint64_t(bits)));
  const LONG width = Turned() ? layout_.height : layout_.width;
  const LONG height = Turned() ? layout_.width : layout_.height;
  const std::uint64_t uprightRow = DibRowBytes(std::uint64_t(width), std::uint64_t(bits));
  // At 24 bits, 15000 x 15000 takes 675,000,000 bytes and passes; 20000 x 20000 takes
  // 1,200,000,000 and is refused before anything is reserved.
  if (uprightRow * std::uint64_t(height) > kMaxPictureBytes) {
    return ReportError("The picture of " + std::to_string(layout_.width) + " x " + std::to_string(layout_.height) +
                           " pixels is larger than the engine keeps",
                       IID_IKwFilter, E_OUTOFMEMORY);
  }
  try {
    row_.assign(std::size_t(uprightRow), 0);
    if (Turned()) stored_.assign(rowBytes_ * std::size_t(layout_.height), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A quarter turn swaps the axes' resolutions along with the sides.
  const double dpiX = Turned() ? layout_.dpiY : layout_.dpiX;
  const double dpiY = Turned() ? layout_.dpiX : layout_.dpiY;
  using filter::PutAttribute;
  HRESULT hr = PutAttribute(page_, "Compression", Variant(layout_.compression), 2);
  if (SUCCEEDED(hr)) hr = PutAttribute(page_, "BitsPerPixel", Variant(bits), 2);
  if (SUCCEEDED(hr)) hr = PutAttribute(page_, "LpiX", Variant(dpiX), 0);
  if (SUCCEEDED(hr)) hr = PutAttribute(page_, "LpiY", Variant(dpiY), 0);
  if (FAILED(hr)) return hr;
  return output_.CreateStorage(width, height, bits, LONG(std::lround(dpiX)), LONG(std::lround(dpiY)),
                               layout_.compression, LONG(layout_.colorTable.size()),
                               layout_.colorTable.empty() ? nullptr : layout_.colorTable.data());
}

HRESULT PictureSink::PutRow(LONG y, std::span<const BYTE> row) {
  if (y < 0 || y >= layout_.height || row.size() < rowBytes_) return E_INVALIDARG;
  // Counts calls rather than using y, so progress advances steadily even when rows arrive out of
  // order. S_FALSE passes a FAILED test, so callers must look for it themselves.
  if (!output_.Progress(rowsPut_++, layout_.height)) return S_FALSE;
  if (Turned()) {
    std::memcpy(stored_.data() + std::size_t(y) * rowBytes_, row.data(), rowBytes_);
    return S_OK;
  }
  const LONG line = MirroredY() ? layout_.height - 1 - y : y;
  if (!MirroredX()) return output_.AddRow(RowType(layout_), line, row.first(rowBytes_));
  const auto width = std::size_t(layout_.width);
  // Goes pixel by pixel because the row's padding must stay at its right end: in a 1-bit row of
  // 61, pixel 0 moves to pixel 60, not to the last bit of the last byte.
  for (std::size_t x = 0; x < width; ++x) CopyPixel(row.data(), x, row_.data(), width - 1 - x, layout_.bitsPerPixel);
  return output_.AddRow(RowType(layout_), line, row_);
}

HRESULT PictureSink::End() {
  if (!Turned()) return S_OK;
  // Upright row r is stored column x (from the right when mirrored), its pixel c stored row y
  // (from the bottom when mirrored).
  const auto width = std::size_t(layout_.width);
  const auto height = std::size_t(layout_.height);
  // With orientation 6, a stored 61 x 43 picture leaves as 61 rows of 43 pixels, the first pixel
  // coming from stored row 42, column 0.
  for (std::size_t r = 0; r < width; ++r) {
    const std::size_t x = MirroredX() ? width - 1 - r : r;
    for (std::size_t c = 0; c < height; ++c) {
      const std::size_t y = MirroredY() ? height - 1 - c : c;
      CopyPixel(stored_.data() + y * rowBytes_, x, row_.data(), c, layout_.bitsPerPixel);
    }
    if (HRESULT hr = output_.AddRow(RowType(layout_), LONG(r), row_); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace kw::image
