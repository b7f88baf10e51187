// Test data: page files, JPEG images read back, zlib streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/PageFile.h"

namespace kw::test {

// A 24-bit thumbnail: pixels as 0xRRGGBB, row 0 at the top.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// A picture of that size: the top half red, the bottom half blue, and a white first column.
Picture SamplePicture(std::uint32_t width, std::uint32_t height);

struct PageFileParts {
  std::string magic = std::string(pagefile::kMagicPage);
  std::uint32_t flags = 1;
  std::string block1 = std::string(300, 'x');
  std::string block2 = "second block";
  // The packed DIB; SetPicture fills it.
  std::string dib;
  // When set, the header fields written in place of the true ones.
  std::int64_t compressedSize = -1;
  std::int64_t inflatedSize = -1;
  // Bytes cut from the end of the file.
  std::size_t truncate = 0;

  void SetPicture(const Picture& picture);
};

// The bytes of a page file.
std::string MakePageFile(const PageFileParts& parts);

// A JPEG image decoded to RGB pixels; width 0 when the bytes are no JPEG.
Picture DecodeJpeg(const std::string& jpeg);

// Whether two colours differ in no channel by more than `tolerance`.
bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance = 40);

// How often `what` occurs in the text.
int CountOf(const std::string& text, std::string_view what);

// One zlib stream of the bytes.
std::string Deflate(std::string_view bytes);

// PDF operators that fill a black square of 2 x 2 inches with its lower-left corner at (x, y) points.
inline std::string Square(int x, int y) {
  return "0 0 0 rg " + std::to_string(x) + " " + std::to_string(y) + " 144 144 re f\n";
}

// A markup file with one filled green rectangle with a red frame on page 1, from 5 to 7 inches
// right and down of the top-left corner (600 document units to the inch).
inline constexpr char kMarkups[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n  <set name=\"Review\" author=\"ann\">\n"
    "    <markup id=\"1\" layer=\"0\" layout=\"\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" x1=\"3000\" "
    "y1=\"3000\" "
    "x2=\"4200\" y2=\"4200\" linewidth=\"40\" linecolor=\"#FF0000\" fillcolor=\"#00FF00\" fillstyle=\"2\"/>\n"
    "  </set>\n</markups>\n";

// A PDF of Letter pages made by MuPDF's mutool, each page drawn by its content stream (PDF
// operators, y up from the bottom left); nothing when mutool is missing or fails.
std::optional<std::string> MakePdf(const std::string& path, const std::vector<std::string>& pageContents);

}  // namespace kw::test
