// Writes compiled shape fonts (SHX), shape and unicode, as the reader's tests need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::vc5::testing {

struct ShxGlyph {
  int number;                       // shape number or character code
  std::vector<std::uint8_t> shape;  // the shape bytes; the terminating 0 is added
};

inline void PutU16(std::string& out, unsigned value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}

// A shape font. With font information (shape 0: name, above, below) glyph definitions have an
// empty name; without it every glyph carries a four-letter name.
inline std::string ShapeFont(int above, const std::vector<ShxGlyph>& glyphs, bool withInfo = true) {
  std::vector<std::pair<int, std::string>> definitions;
  if (withInfo) {
    std::string info = "TEST";
    info += '\0';
    info += char(above);
    info += char(2);  // below
    info += char(0);  // modes
    info += '\0';
    definitions.emplace_back(0, info);
  }
  for (const ShxGlyph& glyph : glyphs) {
    std::string definition = withInfo ? std::string(1, '\0') : std::string("GLYP") + '\0';
    definition.append(glyph.shape.begin(), glyph.shape.end());
    definition += '\0';
    definitions.emplace_back(glyph.number, definition);
  }
  std::string font = "AutoCAD-86 shapes 1.0\r\n\x1a";
  PutU16(font, 0);
  PutU16(font, 0);
  PutU16(font, unsigned(definitions.size()));
  for (const auto& [number, definition] : definitions) {
    PutU16(font, unsigned(number));
    PutU16(font, unsigned(definition.size()));
  }
  for (const auto& definition : definitions) font += definition.second;
  return font;
}

// A unicode font: font information, then each glyph as code, length and definition.
inline std::string UnicodeFont(int above, int below, const std::vector<ShxGlyph>& glyphs) {
  std::string font = "AutoCAD-86 unifont 1.0\r\n\x1a";
  font.append(4, '\0');  // the number of glyphs, not read
  std::string info = "UNI";
  info += '\0';
  info += char(above);
  info += char(below);
  info += char(0);
  PutU16(font, unsigned(info.size()));
  font += info;
  for (const ShxGlyph& glyph : glyphs) {
    std::string definition(1, '\0');
    definition.append(glyph.shape.begin(), glyph.shape.end());
    definition += '\0';
    PutU16(font, unsigned(glyph.number));
    PutU16(font, unsigned(definition.size()));
    font += definition;
  }
  return font;
}

}  // namespace kw::vc5::testing
