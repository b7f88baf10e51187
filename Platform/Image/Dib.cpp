#include "Platform/Image/Dib.h"

#include <climits>

namespace kw {

std::optional<DibGeometry> MeasureDib(const BITMAPINFOHEADER& header) {
  if (!IsDibBitCount(header.biBitCount)) return std::nullopt;
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return std::nullopt;
  DibGeometry geometry;
  geometry.width = header.biWidth;
  geometry.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  geometry.topDown = header.biHeight < 0;
  geometry.bitCount = header.biBitCount;
  const std::uint64_t stride = DibRowBytes(std::uint64_t(geometry.width), geometry.bitCount);
  const std::optional<std::size_t> imageSize = ImageBytes(stride, std::uint64_t(geometry.height));
  if (!imageSize) return std::nullopt;
  geometry.stride = std::size_t(stride);
  geometry.imageSize = *imageSize;
  return geometry;
}

}  // namespace kw
