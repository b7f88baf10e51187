// The raster save formats of the converter (IKwConverter::RasterSave): their names, extensions and
// whether a file holds several pages. A caller that draws pages for a raster save draws only as
// many as the format holds.
#pragma once

#include <cstddef>
#include <string_view>

namespace kw {

struct RasterSaveFormat {
  std::string_view name;
  std::string_view extension;
  bool multiPage;
};

// "TIFF" (every page; 1-bit pages CCITT Group 4, others LZW), "PNG", "JPEG" and "BMP" (the first
// page).
inline constexpr RasterSaveFormat kRasterSaveFormats[] = {
    {"TIFF", "tif", true},
    {"PNG", "png", false},
    {"JPEG", "jpg", false},
    {"BMP", "bmp", false},
};

// The format of that name (ASCII case ignored), or null.
constexpr const RasterSaveFormat* FindRasterSaveFormat(std::string_view name) {
  constexpr auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (const RasterSaveFormat& format : kRasterSaveFormats) {
    if (format.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(format.name[i]) == lower(name[i]);
    if (same) return &format;
  }
  return nullptr;
}

}  // namespace kw
