// A small raster format for exercising the shared raster reader: "KWRASTER", width and height
// (16-bit little-endian), then one byte per pixel, rows from the top.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Framework/KwStreamReader.h"

class TestRasterFilter final : public kw::filter::RasterImportFilter<TestRasterFilter> {
 public:
  // The file of a width x height picture, cut to `bytes` bytes when given.
  static std::vector<BYTE> File(int width, int height, std::size_t bytes = SIZE_MAX) {
    std::vector<BYTE> file = {
        'K', 'W', 'R', 'A', 'S', 'T', 'E', 'R', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8)};
    const std::size_t size = std::min(bytes, file.size() + std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; file.size() < size; ++i) file.push_back(BYTE(i * 7));
    return file;
  }

  int imagesRead = 0;

 protected:
  std::string_view DocumentFormat() const override { return "Test Raster"; }

  HRESULT ReadHeader(IStream* stream) override {
    kw::filter::StreamReader in(stream, 64);
    BYTE magic[8];
    if (!in.Read(magic) || std::string_view(reinterpret_cast<char*>(magic), 8) != "KWRASTER" || !in.ReadU16LE(width_) ||
        !in.ReadU16LE(height_)) {
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT PutCreationAttributes(IKwContainer* page) override {
    return kw::filter::PutAttribute(page, "DirectionY", kw::Variant(false), 0);
  }

  HRESULT ReadImage(IStream* stream, IKwContainer* /*page*/, kw::filter::RasterOutput& output) override {
    ++imagesRead;
    kw::filter::StreamReader in(stream, 64);
    in.Seek(12);
    if (HRESULT hr = output.CreateStorage(width_, height_, 8, 0, 0, "None", 0, nullptr); FAILED(hr)) {
      return hr;
    }
    std::vector<BYTE> row(kw::filter::RasterRowBytes(width_, 8));
    for (LONG y = 0; y < height_; ++y) {
      if (!output.Progress(y, height_)) return S_OK;
      if (!in.Read(std::span(row).first(width_))) return E_FAIL;
      if (HRESULT hr = output.AddRow(KW_RASTER_INDEX_8, y, row); FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
};
