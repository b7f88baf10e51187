/*
 * Writes small files whose headers declare enormous pictures, to see how a reader copes with a
 * size its data cannot back. Both formats are written with the low byte first.
 */
#include "Interfaces/testing/LyingPictures.h"

#include <iterator>
#include <utility>

namespace kw::testing {

std::vector<std::uint8_t> GifClaimingAGigabyte(int screen, int picture) {
  auto word = [](int value) { return std::vector<std::uint8_t>{std::uint8_t(value), std::uint8_t(value >> 8)}; };
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  for (const auto& part : {word(screen), word(screen), std::vector<std::uint8_t>{0x80, 0, 0, 0, 0, 0, 255, 255, 255},
                           std::vector<std::uint8_t>{','}, word(0), word(0), word(picture), word(picture),
                           std::vector<std::uint8_t>{0, 2, 5, 0x84, 0x8f, 0xa9, 0xcb, 0xed, 0, ';'}}) {
    gif.insert(gif.end(), part.begin(), part.end());
  }
  return gif;
}

std::vector<std::uint8_t> TiffClaimingAGigabyte() {
  std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 24, 0, 0, 0};
  // The header gives 24 as the place of the directory, so the file is padded with zeros up to
  // there before the entries follow.
  tiff.resize(24);
  const std::uint32_t size = 16000;
  const std::pair<std::uint16_t, std::uint32_t> entries[] = {
      {256, size}, {257, size}, {258, 8}, {259, 1}, {262, 2}, {273, 8}, {277, 3}, {278, size}, {279, size * size * 3}};
  auto put = [&tiff](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(std::uint8_t(value >> (8 * i)));
  };
  put(std::size(entries), 2);
  for (const auto& [tag, value] : entries) {
    // These tags carry 16-bit values (type 3), the others 32-bit ones (type 4). With the low byte
    // first, a short value written as four bytes still sits at the start of its field.
    const bool shortValue = tag == 258 || tag == 259 || tag == 262 || tag == 277;
    put(tag, 2);
    put(shortValue ? 3 : 4, 2);
    put(1, 4);
    put(value, 4);
  }
  put(0, 4);
  return tiff;
}

}  // namespace kw::testing
