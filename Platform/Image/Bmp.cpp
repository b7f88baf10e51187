/*
 * Writes a picture as file header, info header, colour table and pixel rows, in that order,
 * through an AtomicFile that is committed last. Sizes are worked out in 64 bits and checked before
 * the file is created. The rows are asked of the picture one by one, last row first, so only a
 * band of them is held in memory.
 */
#include "Platform/Image/Bmp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/System/AtomicFile.h"

namespace kw {
namespace {

template <class T>
std::string_view BytesOf(const T& value) {
  return {reinterpret_cast<const char*>(&value), sizeof value};
}

}  // namespace

Result<void> WriteBmp(const std::string& path, const RasterPicture& picture) {
  if (!IsWritablePicture(picture)) return ErrnoError(EINVAL);
  const std::uint64_t rowBytes = DibRowBytes(picture.width, std::uint64_t(picture.bitsPerPixel));
  const std::uint64_t tableBytes = picture.palette.size() * sizeof(RGBQUAD);
  const std::uint64_t offset = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + tableBytes;
  const std::uint64_t fileSize = offset + rowBytes * picture.height;
  // The header fields are 32 bits wide, and width and height are signed, so larger values would be
  // cut by the casts below.
  if (fileSize > 0xFFFFFFFFu || picture.width > 0x7FFFFFFFu || picture.height > 0x7FFFFFFFu) return ErrnoError(EINVAL);

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = DWORD(fileSize);
  file.bfOffBits = DWORD(offset);
  BITMAPINFOHEADER header = DibHeader(LONG(picture.width), LONG(picture.height), WORD(picture.bitsPerPixel));
  header.biSizeImage = DWORD(rowBytes * picture.height);
  // An inch is 0.0254 m: 96 dots per inch become 3780 per metre. Zero stands for an unknown
  // resolution.
  const LONG perMetre = picture.dotsPerInch > 0 ? LONG(std::lround(picture.dotsPerInch / 0.0254)) : 0;
  header.biXPelsPerMeter = header.biYPelsPerMeter = perMetre;

  Result<AtomicFile> out = AtomicFile::Create(path);
  if (!out) return out.error();
  Result<void> written = out->Write(BytesOf(file));
  if (written) written = out->Write(BytesOf(header));
  if (written && tableBytes > 0) {
    written = out->Write({reinterpret_cast<const char*>(picture.palette.data()), std::size_t(tableBytes)});
  }
  // The rows go bottom-up, a band of them at a time.
  constexpr std::uint64_t kBandBytes = 1 << 20;
  // At least one row goes in a band, even if it is longer than 1 MiB. Rows of 9000 bytes give
  // bands of 116.
  const std::uint32_t bandRows = std::uint32_t(std::max<std::uint64_t>(1, kBandBytes / rowBytes));
  std::vector<std::uint8_t> band(std::size_t(rowBytes) * std::min(bandRows, picture.height));
  for (std::uint32_t done = 0; written && done < picture.height;) {
    const std::uint32_t rows = std::min(bandRows, picture.height - done);
    for (std::uint32_t i = 0; i < rows; ++i) {
      std::uint8_t* row = band.data() + std::size_t(rowBytes) * i;
      // Clearing gives the padding bytes a fixed value and removes what the previous band left.
      std::memset(row, 0, std::size_t(rowBytes));
      picture.fillRow(picture.height - 1 - (done + i), row);
    }
    written = out->Write({reinterpret_cast<const char*>(band.data()), std::size_t(rowBytes) * rows});
    done += rows;
  }
  // Any failed write skips this step and its error is returned.
  if (written) written = out->Commit();
  return written;
}

}  // namespace kw
