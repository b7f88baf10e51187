/*
 * Receives an image from a filter and keeps it as pixel storage, resolution, clip polygons and
 * attributes. Pixels come in one of two ways: CreateRasterStorage makes an empty storage that
 * AddScanline1 and AddScanline2 fill, or PutDib and PutDibKeptInFile replace the storage in one
 * step through StoreDib. A source JPEG is checked against the storage, so it has to follow the
 * pixels, and a later change of pixels drops it. The clip region is independent of the storage and
 * can be set before or after it.
 */
#include "Engine/RasterBlock.h"

#include <cstring>
#include <limits>

#include "Platform/Gdi/Gdi.h"
#include "Platform/Image/Dib.h"
#include "Platform/Image/Jpeg.h"

namespace kw::engine {

namespace {

constexpr LONG kMaxColors = 256;
// Limits points and polygons separately, before any memory is taken for them.
constexpr LONG kMaxClipPoints = 1 << 24;

HRESULT Fail(std::string_view text, HRESULT hr = E_INVALIDARG) { return ReportError(text, IKwRasterBlock::iid, hr); }

// Whether a JPEG frame decodes to the storage's pixels as they are drawn: its size, 8-bit samples,
// Huffman coding (baseline, extended or progressive), one component over a grey ramp or three
// over 24-bit colour.
bool FrameFitsStorage(const JpegFrame& frame, const RasterStorage& storage) {
  // Frame markers 0xC0 to 0xC2 are the three codings wanted; lossless and arithmetic-coded frames
  // have higher numbers, so one comparison turns them away.
  if (frame.width != std::uint32_t(storage.Width()) || frame.height != std::uint32_t(storage.Height()) ||
      frame.precision != 8 || frame.marker > 0xC2) {
    return false;
  }
  if (frame.components == 3) return storage.BitsPerPixel() == 24;
  if (frame.components != 1 || storage.BitsPerPixel() != 8) return false;
  const std::vector<Rgb>& palette = storage.Palette();
  // Entry i must be i in all three channels, 0x808080 at index 128 for instance. With any other
  // palette, such as an inverted ramp, a decoder of the JPEG would show colours that differ from
  // the drawn pixels.
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (palette[i] != (Rgb(i) << 16 | Rgb(i) << 8 | Rgb(i))) return false;
  }
  return true;
}

}  // namespace

HRESULT RasterBlock::EndObject() {
  ended_ = true;
  return S_OK;
}

// Reads the size from the storage, so the new storage must be in place before the call. The crop
// edges are inclusive: a raster 100 pixels wide gets CropMaxX 99. The first Put that fails stops
// the rest.
HRESULT RasterBlock::PutCropAttributes() {
  auto put = [&](const char16_t* name, double value) { return Attributes().Put(name, Variant(value), 2); };
  HRESULT hr = S_OK;
  if (SUCCEEDED(hr)) hr = put(u"CropMinX", 0.0);
  if (SUCCEEDED(hr)) hr = put(u"CropMinY", 0.0);
  if (SUCCEEDED(hr)) hr = put(u"CropMaxX", storage_.Width() - 1.0);
  if (SUCCEEDED(hr)) hr = put(u"CropMaxY", storage_.Height() - 1.0);
  if (SUCCEEDED(hr) && dpiX_ > 0) hr = put(u"LpiX", double(dpiX_));
  if (SUCCEEDED(hr) && dpiY_ > 0) hr = put(u"LpiY", double(dpiY_));
  return hr;
}

HRESULT RasterBlock::CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY,
                                         BSTR compression, LONG noColors, LONG* colorTable) {
  // An existing image is never replaced here, unlike in StoreDib, whether it came from this method
  // or from a DIB.
  if (!storage_.Empty()) return Fail("The raster storage exists already", E_UNEXPECTED);
  if (noColors < 0) return Fail("Negative colour count");
  if (noColors > 0 && colorTable == nullptr) return E_POINTER;
  // A table of 300 colours is cut to its first 256, as many as an 8-bit index can reach. With a
  // count of 0 the span is empty.
  const std::span<const std::uint32_t> table(reinterpret_cast<const std::uint32_t*>(colorTable),
                                             std::size_t(std::min(noColors, kMaxColors)));
  // Sizes that are not positive skip the memory question and go on to Create, which turns them
  // down as out of range.
  if (width > 0 && height > 0 && bitsPerPixel > 0) {
    if (const std::optional<std::string> refused = PictureMemoryRefusal(width, height, bitsPerPixel)) {
      return Fail(*refused, E_OUTOFMEMORY);
    }
  }
  HRESULT hr = storage_.Create(width, height, bitsPerPixel, table);
  if (hr == E_INVALIDARG) return Fail("Raster size or depth out of range");
  if (FAILED(hr)) return Fail("The raster is too large", hr);
  dpiX_ = std::max<LONG>(dpiX, 0);
  dpiY_ = std::max<LONG>(dpiY, 0);
  compression_ = BstrToUtf8(compression);
  sourceJpeg_.reset();
  return PutCropAttributes();
}

HRESULT RasterBlock::AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                                  BYTE* scanlines) {
  if (storage_.Empty()) return Fail("No raster storage", E_UNEXPECTED);
  if (noLines < 0 || bytesPerLine < 0) return Fail("Negative row count or length");
  if (noLines > 0 && bytesPerLine > 0 && scanlines == nullptr) return E_POINTER;
  // Dropped before the first row is put, because even a call that fails halfway may have changed
  // pixels that the JPEG was meant to equal.
  sourceJpeg_.reset();
  for (LONG i = 0; i < noLines; ++i) {
    // The sum is taken in 64 bits, as startLine may lie near either end of LONG. With startLine -2
    // and 5 rows, the first two are passed over and the third becomes image row 0.
    const long long y = (long long)startLine + i;
    if (y < 0 || y >= storage_.Height()) continue;
    const std::span<const std::uint8_t> row(scanlines + std::size_t(i) * std::size_t(bytesPerLine),
                                            std::size_t(bytesPerLine));
    HRESULT hr = storage_.PutRow(dataType, y, row);
    if (FAILED(hr)) return Fail("Row format does not fit the raster storage");
  }
  return S_OK;
}

HRESULT RasterBlock::AddScanline2(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG* bytesPerLine,
                                  LONG bufferSize, BYTE* scanlines) {
  if (storage_.Empty()) return Fail("No raster storage", E_UNEXPECTED);
  if (noLines < 0 || bufferSize < 0) return Fail("Negative row count or buffer size");
  if (noLines > 0 && bytesPerLine == nullptr) return E_POINTER;
  if (bufferSize > 0 && scanlines == nullptr) return E_POINTER;
  // The lengths are checked in a pass of their own, so a bad one refuses the call before any pixel
  // changes. Lengths 10 and 20 against a buffer of 25 bytes fail at the second, where the total is
  // 30.
  long long total = 0;
  for (LONG i = 0; i < noLines; ++i) {
    if (bytesPerLine[i] < 0) return Fail("Negative row length");
    total += bytesPerLine[i];
    if (total > bufferSize) return Fail("Row lengths exceed the buffer");
  }
  sourceJpeg_.reset();
  std::size_t at = 0;
  for (LONG i = 0; i < noLines; ++i) {
    const std::size_t length = std::size_t(bytesPerLine[i]);
    const long long y = (long long)startLine + i;
    if (y >= 0 && y < storage_.Height()) {
      HRESULT hr = storage_.PutRow(dataType, y, {scanlines + at, length});
      if (FAILED(hr)) return Fail("Row format does not fit the raster storage");
    }
    // Moves on for rows outside the image too, or the next row would start in the wrong place.
    // Lengths 10, 4 and 6 begin at 0, 10 and 14.
    at += length;
  }
  return S_OK;
}

// Adds polygons to whatever clip_ holds. When memory runs out some may already be added, so both
// callers undo the change on failure.
HRESULT RasterBlock::AddClipPolygons(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) {
  if (noPoints < 0 || polys < 0) return Fail("Negative point or polygon count");
  if (noPoints > kMaxClipPoints || polys > kMaxClipPoints) return Fail("Too many clip points", E_OUTOFMEMORY);
  if ((noPoints > 0 && region == nullptr) || (polys > 0 && polyCounts == nullptr)) return E_POINTER;
  long long total = 0;
  for (LONG i = 0; i < polys; ++i) {
    if (polyCounts[i] < 0) return Fail("Negative polygon point count");
    total += polyCounts[i];
    if (total > noPoints) return Fail("Polygon point counts exceed the points");
  }
  try {
    for (LONG i = 0; i < polys; ++i) clip_.counts.push_back(std::size_t(polyCounts[i]));
    // Copies only the points that the polygons account for: counts 3 and 4 take 14 coordinates,
    // even if noPoints is 10.
    for (long long i = 0; i < 2 * total; ++i) clip_.points.push_back(region[i]);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // One fill rule covers the whole region, so the last successful call decides it for the earlier
  // polygons as well.
  clip_.evenOdd = evenOdd != 0;
  return S_OK;
}

HRESULT RasterBlock::StartPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) {
  // The old region is set aside and comes back if the new one is refused. A call with no polygons
  // succeeds and leaves the clip empty.
  ClipPolygons previous = std::move(clip_);
  clip_ = ClipPolygons();
  HRESULT hr = AddClipPolygons(noPoints, region, polys, polyCounts, evenOdd);
  if (FAILED(hr)) clip_ = std::move(previous);
  return hr;
}

HRESULT RasterBlock::AppendPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) {
  // On failure the vectors are cut back to these sizes. The fill rule needs no undoing, since it
  // is set only after all points are in.
  const std::size_t counts = clip_.counts.size();
  const std::size_t points = clip_.points.size();
  HRESULT hr = AddClipPolygons(noPoints, region, polys, polyCounts, evenOdd);
  if (FAILED(hr)) {
    clip_.counts.resize(counts);
    clip_.points.resize(points);
  }
  return hr;
}

HRESULT RasterBlock::PutSourceJpeg(LONG size, BYTE* data) {
  if (data == nullptr) return E_POINTER;
  if (storage_.Empty()) return Fail("No raster storage", E_UNEXPECTED);
  if (size <= 0 || std::uint64_t(size) > RasterStorage::kMaxBytes) return Fail("JPEG size out of range");
  const std::span<const std::uint8_t> bytes(data, std::size_t(size));
  // Only the frame's description is compared with the storage, not the pixel values.
  const std::optional<JpegFrame> frame = ReadJpegFrame(bytes);
  if (!frame || !FrameFitsStorage(*frame, storage_)) return Fail("The JPEG's frame is not the raster's size and depth");
  try {
    // The bytes are copied, so the caller keeps its buffer. The pointer is assigned only after the
    // copy exists, so if memory runs out an earlier JPEG stays.
    sourceJpeg_ = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT RasterBlock::SetDibSize(LONG size) {
  if (size < LONG(sizeof(BITMAPINFOHEADER))) return Fail("DIB size too small");
  // The margin above the pixel limit leaves room for the header and colour table: 40 bytes and 256
  // entries of 4 make 1064.
  if (std::uint64_t(size) > RasterStorage::kMaxBytes + 2048) return Fail("The DIB is too large", E_OUTOFMEMORY);
  announcedDibSize_ = size;
  return S_OK;
}

HRESULT RasterBlock::PutDib(LONG size, BYTE* dib) {
  if (dib == nullptr) return E_POINTER;
  if (size < LONG(sizeof(BITMAPINFOHEADER))) return Fail("DIB size too small");
  // The size starts at -1, so a DIB that was never announced is not held to one. An announced size
  // stays in force for later calls too.
  if (announcedDibSize_ >= 0 && size != announcedDibSize_) return Fail("DIB size differs from SetDibSize");
  return StoreDib({dib, std::size_t(size)}, RasterStorage::Keeping::InMemory);
}

HRESULT RasterBlock::PutDibKeptInFile(std::span<const std::uint8_t> dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return Fail("DIB size too small");
  return StoreDib(dib, RasterStorage::Keeping::InTemporaryFile);
}

HRESULT RasterBlock::StoreDib(std::span<const std::uint8_t> dib, RasterStorage::Keeping keeping) {
  // The DIB is read into a local storage first, so one that is refused leaves the block's present
  // image, JPEG and resolution as they were.
  RasterStorage storage;
  LONG dpiX = 0, dpiY = 0;
  HRESULT hr = storage.CreateFromDib(dib, &dpiX, &dpiY, keeping);
  if (hr == E_INVALIDARG) return Fail("Not an uncompressed packed DIB that fits its size");
  if (FAILED(hr)) return Fail("The DIB is too large", hr);
  storage_ = std::move(storage);
  sourceJpeg_.reset();
  dpiX_ = dpiX;
  dpiY_ = dpiY;
  return PutCropAttributes();
}

}  // namespace kw::engine
