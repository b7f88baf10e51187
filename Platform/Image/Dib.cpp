/*
 * Answers two questions about a picture from its dimensions alone, before its pixels are touched:
 * whether its rows fit the run's memory limit, and what row layout a DIB header describes.
 */
#include "Platform/Image/Dib.h"

#include <climits>
#include <cmath>

#include "Platform/System/Process.h"

namespace kw {

std::optional<std::string> PictureMemoryRefusal(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel) {
  const std::uint64_t limitMb = RunMemoryLimitMb();
  if (limitMb == 0 || width == 0 || height == 0) return std::nullopt;
  const std::uint64_t rowBytes = DibRowBytes(width, bitsPerPixel);
  const std::uint64_t limitBytes = limitMb << 20;
  // Dividing the limit avoids overflow in rowBytes * height. With 1 MB and 1024 rows, a row may
  // take up to 1024 bytes. Zero heights have returned above, so the division is defined.
  if (rowBytes <= limitBytes / height) return std::nullopt;
  const double megabytes = std::ceil(double(rowBytes) * double(height) / double(1 << 20));
  return "The picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels would take " +
         std::to_string(static_cast<unsigned long long>(megabytes)) + " MB, more than the run's memory limit of " +
         std::to_string(limitMb) + " MB";
}

std::optional<DibGeometry> MeasureDib(const BITMAPINFOHEADER& header) {
  if (!IsDibBitCount(header.biBitCount)) return std::nullopt;
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return std::nullopt;
  DibGeometry geometry;
  geometry.width = header.biWidth;
  geometry.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  geometry.topDown = header.biHeight < 0;
  geometry.bitCount = header.biBitCount;
  const std::uint64_t stride = DibRowBytes(std::uint64_t(geometry.width), geometry.bitCount);
  const std::optional<std::size_t> imageSize = ImageBytes(stride, std::uint64_t(geometry.height));
  // Checking the total first means the stride also fits its narrower type.
  if (!imageSize) return std::nullopt;
  geometry.stride = std::size_t(stride);
  geometry.imageSize = *imageSize;
  return geometry;
}

}  // namespace kw
