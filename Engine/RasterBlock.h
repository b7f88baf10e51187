// The raster block (KW_RASTER_BLOCK): an image that a filter hands over row by row, or as one
// packed DIB, with an optional polygon clip region.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Engine/EngineObject.h"
#include "Engine/RasterStorage.h"
#include "Interfaces/KwRasterSource.h"

namespace kw::engine {

struct ClipPolygons {
  std::vector<double> points;       // x, y pairs of every polygon
  std::vector<std::size_t> counts;  // points per polygon
  bool evenOdd = false;
  bool Empty() const { return counts.empty(); }
};

class RasterBlockData : public EngineObject {
 public:
  KW_OBJECT_TYPE ObjectType() const override { return KW_RASTER_BLOCK; }

  const RasterStorage& Storage() const { return storage_; }
  LONG DpiX() const { return dpiX_; }
  LONG DpiY() const { return dpiY_; }
  const std::string& Compression() const { return compression_; }
  const ClipPolygons& Clip() const { return clip_; }
  bool Ended() const { return ended_; }
  // The JPEG file that the pixels are, as a PDF reader decodes it (IKwRasterSource); null when
  // the block has none.
  const std::shared_ptr<const std::vector<std::uint8_t>>& SourceJpeg() const { return sourceJpeg_; }

 protected:
  RasterStorage storage_;
  LONG dpiX_ = 0;
  LONG dpiY_ = 0;
  std::string compression_;
  ClipPolygons clip_;
  bool ended_ = false;
  LONG announcedDibSize_ = -1;
  std::shared_ptr<const std::vector<std::uint8_t>> sourceJpeg_;
};

// Every count and size a filter passes is checked against the others and against the storage;
// rows outside the image are passed over. The attribute "ForeColor" (VT_I4, 0x00BBGGRR) colours
// the set pixels of a 1-bit image whose index 1 is black.
class RasterBlock final
    : public EngineComObject<RasterBlock, RasterBlockData, IKwRasterBlock, IKwRasterSource, IKwAttributes> {
 public:
  HRESULT EndObject() override;
  // Puts CropMinX/Y (0) and CropMaxX/Y (width - 1, height - 1) on the block, and LpiX/Y when the
  // resolutions are given.
  HRESULT CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY, BSTR compression,
                              LONG noColors, LONG* colorTable) override;
  HRESULT AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                       BYTE* scanlines) override;
  HRESULT AddScanline2(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG* bytesPerLine, LONG bufferSize,
                       BYTE* scanlines) override;
  HRESULT StartPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) override;
  HRESULT AppendPolyClipRegion(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd) override;
  HRESULT SetDibSize(LONG size) override;
  // The whole image: a packed DIB (BI_RGB, 1 to 32 bits, bottom-up or top-down) of `size` bytes
  // that replaces the storage.
  HRESULT PutDib(LONG size, BYTE* dib) override;
  // As PutDib, the pixels kept in a temporary file: a page of a document built from DIBs, held
  // until it is saved.
  HRESULT PutDibKeptInFile(std::span<const std::uint8_t> dib);
  // Kept while no row, storage or DIB is put after it.
  HRESULT PutSourceJpeg(LONG size, BYTE* data) override;

 private:
  HRESULT StoreDib(std::span<const std::uint8_t> dib, RasterStorage::Keeping keeping);
  HRESULT PutCropAttributes();
  HRESULT AddClipPolygons(LONG noPoints, LONG* region, LONG polys, LONG* polyCounts, LONG evenOdd);
};

}  // namespace kw::engine
