// CKwSaveRasterData: the save object of a raster block. It collects the image the engine hands over
// row by row in one packed bottom-up DIB, places it on the page through the block's descriptor and
// passes it to the exporter inside a block of its own.
#pragma once

#include <memory>

#include "Filters/Vector/KwSave_WebStream/DibHelpers.h"
#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Interfaces/KwSaveInterfaces.h"
#include "Platform/Com/ComObject.h"

namespace kw::websave {

class CKwSaveRasterData final : public ComObject<CKwSaveRasterData, IKwSaveRasterData> {
 public:
  CKwSaveRasterData(std::shared_ptr<CExport> exporter, IKwDescriptorNative* descriptor, bool skip, bool directionY)
      : exporter_(std::move(exporter)), descriptor_(descriptor), skip_(skip), directionY_(directionY) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  HRESULT EndObject() override;
  HRESULT CreateRasterStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY, BSTR compression,
                              LONG noColors, LONG* colorTable) override;
  HRESULT AddScanline1(KW_RASTER_TYPE dataType, LONG startLine, LONG noLines, LONG bytesPerLine,
                       BYTE* scanlines) override;
  HRESULT AddScanline2(KW_RASTER_TYPE, LONG, LONG, LONG*, LONG, BYTE*) override { return S_OK; }
  HRESULT StartPolyClipRegion(LONG, LONG*, LONG, LONG*, LONG) override { return S_OK; }
  HRESULT AppendPolyClipRegion(LONG, LONG*, LONG, LONG*, LONG) override { return S_OK; }

 private:
  BYTE* DibRow(LONG imageRow);
  void StoreRunList16(BYTE* row, const BYTE* source, std::size_t bytes) const;
  void StoreRunList32(BYTE* row, const BYTE* source, std::size_t bytes) const;
  void ApplyForeColor();
  HRESULT PlaceImage();

  std::shared_ptr<CExport> exporter_;
  IKwDescriptorNative* descriptor_;  // no reference
  bool skip_;
  bool directionY_;
  COLORREF foreColor_ = 0;
  LONG width_ = 0;
  LONG height_ = 0;
  WORD bitsPerPixel_ = 0;
  std::size_t stride_ = 0;
  PackedDib dib_;
};

}  // namespace kw::websave
