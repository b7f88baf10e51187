// Pictures whose headers claim far more than their data holds, written byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace kw::testing {

// A GIF whose canvas is screen x screen pixels and whose picture, at its top left, picture x
// picture pixels: its pixels are five bytes, the file 38.
std::vector<std::uint8_t> GifClaimingAGigabyte(int screen = 32000, int picture = 32000);

// A TIFF of a 16000 x 16000 colour picture, uncompressed, in one strip of 768 MB said to start at
// byte 8: the file is 138 bytes.
std::vector<std::uint8_t> TiffClaimingAGigabyte();

}  // namespace kw::testing
