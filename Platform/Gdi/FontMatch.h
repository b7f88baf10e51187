// Font files found through fontconfig, the one way the system picks a face for text that it draws
// or embeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw::gdi {

struct FontFile {
  std::string path;
  int index = 0;  // the face within the file
};

// The scalable face fontconfig matches for the family (empty: its default), weight (OpenType
// weight, 0 for 400) and slant; with a character other than 0, one that has a glyph for it.
std::optional<FontFile> FindFontFile(std::string_view family, int weight, bool italic, char32_t character = 0);

}  // namespace kw::gdi
