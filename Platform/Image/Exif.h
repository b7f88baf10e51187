// What EXIF data says of a picture: its orientation and resolution, from the first directory of
// the TIFF structure that holds it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kw {

// Defaults for what the data does not say or what cannot be read.
struct ExifFacts {
  int orientation = 1;     // 1 to 8
  double resolutionX = 0;  // per unit; 0: none
  double resolutionY = 0;
  double unitsPerInch = 1;  // 1 for inches, 2.54 for centimetres, 0 for none
};

// EXIF data: a TIFF structure ("II*\0" or "MM\0*"), alone as in a PNG eXIf chunk, or behind
// "Exif\0\0" as in a JPEG APP1 segment. Orientation and resolution unit may be of any integer
// type (cameras write SHORT, some LONG or SLONG).
ExifFacts ReadExif(std::span<const std::uint8_t> data);

// The EXIF data of ImageMagick's PNG text chunk "Raw profile type exif" (or "APP1"): a line
// naming the profile, its length in decimal, then the bytes in hexadecimal over many lines.
// Empty when the text is not of that form.
std::vector<std::uint8_t> RawProfileBytes(std::string_view text);

}  // namespace kw
