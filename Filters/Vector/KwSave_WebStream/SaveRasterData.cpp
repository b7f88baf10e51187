/*
 * Gathers one raster block into a memory bitmap and hands it to the exporter at its place on the
 * page. CreateRasterStorage must succeed before AddScanline1 can store rows, and EndObject then
 * colours, places and releases the image. Image rows count from the top while the bitmap is stored
 * bottom-up, so row access goes through DibRow. Nothing reaches the exporter before EndObject, and
 * a skipped block still accepts its rows.
 */
#include "Filters/Vector/KwSave_WebStream/SaveRasterData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/Dib.h"
#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

namespace {

// Sets the pixels from `from` up to but not including `to`, leftmost pixel in the highest bit.
// From 6 to 10 this ORs 0x03 into byte 0 and 0xC0 into byte 1. Bits are only added, so the row
// must be cleared beforehand.
void SetBits(BYTE* row, LONG from, LONG to) {
  for (LONG x = from; x < to; ++x) row[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
}

}  // namespace

HRESULT CKwSaveRasterData::PutAttribute(BSTR name, VARIANT value) {
  if (EqualsIgnoringCase(BstrToUtf8(name), "ForeColor") && value.vt == VT_I4)
    foreColor_ = static_cast<COLORREF>(value.lVal);
  return S_OK;
}

HRESULT CKwSaveRasterData::CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG, LONG, BSTR,
                                               LONG noColors, LONG* colorTable) {
  if (!IsDibBitCount(bitsPerPixel)) return E_FAIL;
  if (width <= 0 || height <= 0) return E_INVALIDARG;
  const auto bits = static_cast<WORD>(bitsPerPixel);
  const std::size_t stride = DibRowBytes(std::uint64_t(width), bits);
  const std::optional<std::size_t> imageBytes = ImageBytes(stride, std::uint64_t(height));
  if (!imageBytes) return E_OUTOFMEMORY;
  // Up to 8 bits the palette is full size, such as 16 entries for 4 bits; deeper images have none.
  const std::size_t entries = bits <= 8 ? std::size_t{1} << bits : 0;
  // The image is built in a local buffer and moved into the members at the end, so a failed call
  // leaves an earlier image and its dimensions unchanged.
  PackedDib dib;
  try {
    dib.assign(sizeof(BITMAPINFOHEADER) + entries * 4 + *imageBytes, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  const BITMAPINFOHEADER header = DibHeader(width, height, bits);
  std::memcpy(dib.data(), &header, sizeof header);
  BYTE* table = dib.data() + sizeof header;
  // The copy is limited to the palette's size: 300 colours offered for a 4-bit image copy 16
  // entries, or 64 bytes.
  if (colorTable != nullptr && noColors > 0)
    std::memcpy(table, colorTable, std::min<std::size_t>(noColors, entries) * 4);
  // A 1-bit image ignores the caller's colours. Entry 0 is white and entry 1 black, so the bits
  // set by the run lists come out as ink.
  if (bits == 1) {
    const BYTE whiteThenBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    std::memcpy(table, whiteThenBlack, sizeof whiteThenBlack);
  }
  dib_ = std::move(dib);
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bits;
  stride_ = stride;
  return S_OK;
}

// With a height of 100, image row 0 lies 99 strides into the pixels and row 99 at their start. The
// caller must have checked the range.
BYTE* CKwSaveRasterData::DibRow(LONG imageRow) {
  return DibBits(dib_.data()) + static_cast<std::size_t>(height_ - 1 - imageRow) * stride_;
}

// Reads little-endian 16-bit pairs of start and exclusive end until a start of 0xFFFF or an
// incomplete pair. The bytes 02 00 05 00 FF FF set pixels 2, 3 and 4. Both values are limited to
// the width, so no run leaves the row.
void CKwSaveRasterData::StoreRunList16(BYTE* row, const BYTE* source, std::size_t bytes) const {
  for (std::size_t at = 0; at + 2 <= bytes; at += 4) {
    const unsigned start = source[at] | (source[at + 1] << 8);
    if (start == 0xFFFF || at + 4 > bytes) break;
    const unsigned end = source[at + 2] | (source[at + 3] << 8);
    SetBits(row, static_cast<LONG>(std::min<unsigned>(start, width_)),
            static_cast<LONG>(std::min<unsigned>(end, width_)));
  }
}

// The same scheme with signed 32-bit values, ended by a start of -1. Other negative starts are
// clamped, so a run from -5 to 3 sets pixels 0 to 2. The values are copied out because the source
// need not be aligned.
void CKwSaveRasterData::StoreRunList32(BYTE* row, const BYTE* source, std::size_t bytes) const {
  for (std::size_t at = 0; at + 4 <= bytes; at += 8) {
    std::int32_t start = 0, end = 0;
    std::memcpy(&start, source + at, 4);
    if (start == -1 || at + 8 > bytes) break;
    std::memcpy(&end, source + at + 4, 4);
    SetBits(row, std::clamp<LONG>(start, 0, width_), std::clamp<LONG>(end, 0, width_));
  }
}

HRESULT CKwSaveRasterData::AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                                        BYTE* scanlines) {
  if (dib_.empty()) return E_FAIL;
  if (noLines < 0 || bytesPerLine < 0) return E_INVALIDARG;
  if (noLines > 0 && scanlines == nullptr) return E_POINTER;
  const auto rowBytes = static_cast<std::size_t>(bytesPerLine);
  for (LONG i = 0; i < noLines; ++i) {
    // The sum is taken in 64 bits so that a large start line cannot overflow. Rows outside the
    // image are passed over and the rest are still stored.
    const std::int64_t imageRow = std::int64_t{startLine} + i;
    if (imageRow < 0 || imageRow >= height_) continue;
    BYTE* row = DibRow(static_cast<LONG>(imageRow));
    const BYTE* source = scanlines + static_cast<std::size_t>(i) * rowBytes;
    switch (dataType) {
      case KW_RASTER_BW:  // packed 1-bit rows, stored like the other plain rows
      case KW_RASTER_RGB:
      case KW_RASTER_RGBA:
      case KW_RASTER_INDEX_4:
      // The shorter of the two row lengths is copied; if the source row is shorter, the rest of
      // the bitmap row keeps its bytes.
      case KW_RASTER_INDEX_8: std::memcpy(row, source, std::min(stride_, rowBytes)); break;
      case KW_RASTER_RLC_16:
        // Clearing first removes the pixels of an earlier delivery of the same row, since runs
        // only add bits.
        std::memset(row, 0, stride_);
        if (bitsPerPixel_ == 1) StoreRunList16(row, source, rowBytes);
        break;
      case KW_RASTER_RLC_32:
        std::memset(row, 0, stride_);
        if (bitsPerPixel_ == 1) StoreRunList32(row, source, rowBytes);
        break;
      default: break;
    }
  }
  return S_OK;
}

void CKwSaveRasterData::ApplyForeColor() {
  if (bitsPerPixel_ != 1 || foreColor_ == 0) return;
  // Entry 1 is the ink colour of a 1-bit image; it is replaced only while it is still black.
  auto* entry = reinterpret_cast<RGBQUAD*>(dib_.data() + sizeof(BITMAPINFOHEADER)) + 1;
  if (entry->rgbRed != 0 || entry->rgbGreen != 0 || entry->rgbBlue != 0) return;
  entry->rgbRed = GetRValue(foreColor_);
  entry->rgbGreen = GetGValue(foreColor_);
  entry->rgbBlue = GetBValue(foreColor_);
}

// Chooses between four placements: pixel size at the origin without a descriptor, a scaled box
// when unrotated, a turned bitmap for quarter turns, and a bounding box for other angles.
HRESULT CKwSaveRasterData::PlaceImage() {
  CExport& exporter = *exporter_;
  const double width = width_, height = height_;
  if (descriptor_ == nullptr) return exporter.Image(0, 0, width, height, dib_);
  LONG x1 = 0, y1 = 0, x2 = width_, y2 = height_;
  descriptor_->TransformPoint2D(KW_MATRIX_NORMAL, &x1, &y1);
  descriptor_->TransformPoint2D(KW_MATRIX_NORMAL, &x2, &y2);
  double angle = 0.0;
  BOOL rotated = FALSE;
  if (SUCCEEDED(descriptor_->IsRotated(&rotated)) && rotated) {
    // The angle is that of the image's top edge after the transform. An edge mapped from (0,0) to
    // (0,50) gives atan2(50, 0), which is 90 degrees.
    LONG ax = 0, ay = 0, bx = width_, by = 0;
    descriptor_->TransformPoint2D(KW_MATRIX_NORMAL, &ax, &ay);
    descriptor_->TransformPoint2D(KW_MATRIX_NORMAL, &bx, &by);
    angle = std::atan2(static_cast<double>(by - ay), static_cast<double>(bx - ax));
  }
  if (angle == 0.0) {
    // The scale is the transformed extent over the pixel extent: 200 pixels mapped to 50..450 give
    // 2, and the right edge becomes 50 + 200 * 2 = 450.
    const double scaleX = std::abs(static_cast<double>(x2) - x1) / width;
    const double scaleY = std::abs(static_cast<double>(y2) - y1) / height;
    const double originX = directionY_ ? x1 : std::min(x1, x2);
    const double originY = directionY_ ? y2 : std::min(y1, y2);
    return exporter.Image(originX, originY, originX + width * scaleX, originY + height * scaleY, dib_);
  }
  double degrees = angle * 180.0 / CExport::kPi;
  if (degrees < 0) degrees += 360.0;
  // The cast below truncates, so 89.9999999 would become 89 and miss the quarter turn; values this
  // close to a whole degree are rounded first.
  if (std::abs(degrees - std::round(degrees)) < 1e-6) degrees = std::round(degrees);
  const PackedDib turned = RotateDib(dib_, static_cast<int>(degrees));
  if (!turned.empty()) return exporter.Image(x1, y1, x2, y2, turned);
  // Not a quarter turn: the picture unturned in the box around its turned corners.
  LONG cx[4] = {0, width_, width_, 0}, cy[4] = {0, 0, height_, height_};
  for (int i = 0; i < 4; ++i) descriptor_->TransformPoint2D(KW_MATRIX_NORMAL, &cx[i], &cy[i]);
  return exporter.Image(*std::min_element(cx, cx + 4), *std::min_element(cy, cy + 4), *std::max_element(cx, cx + 4),
                        *std::max_element(cy, cy + 4), dib_);
}

HRESULT CKwSaveRasterData::EndObject() {
  HRESULT hr = S_OK;
  if (!skip_ && !dib_.empty()) {
    CExport& exporter = *exporter_;
    exporter.BeginBlock(u"Block " + Utf8ToUtf16(std::to_string(exporter.nextBlockNumber++)), 128);
    ApplyForeColor();
    hr = PlaceImage();
    // The block is ended even when placing the image failed, so each begun block is matched; the
    // failure is still returned.
    exporter.EndBlock();
  }
  dib_.clear();
  dib_.shrink_to_fit();
  return hr;
}

}  // namespace kw::websave
