/*
 * Decides from the description alone, without asking for a row; 4 bits need exactly 16 palette
 * entries, while a 24-bit picture's palette is ignored.
 */
#include "Platform/Image/RasterPicture.h"

namespace kw {

bool IsWritablePicture(const RasterPicture& picture) {
  const int bits = picture.bitsPerPixel;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return false;
  if (picture.width == 0 || picture.height == 0 || !picture.fillRow) return false;
  if (!ImageBytes(DibRowBytes(picture.width, std::uint64_t(bits)), picture.height)) return false;
  return bits == 24 || picture.palette.size() == std::size_t{1} << bits;
}

}  // namespace kw
