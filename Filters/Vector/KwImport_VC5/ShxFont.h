// AutoCAD shape fonts (SHX): loading a compiled shape or unicode font and interpreting the shape
// bytes of its glyphs. The strokes of a text go out through the MoveTo and LineTo hooks, in text
// units with y up; the subclass places them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kw::vc5 {

// A loaded font: the whole file, zero-padded behind its end, and where each glyph's shape bytes
// lie in it.
class ShxFontData {
 public:
  // Any readable file loads: a unicode font when it starts with "AutoCAD-86 unifont", a shape
  // font otherwise (one that holds no glyphs draws nothing). Null for a file that cannot be read
  // or is larger than any font.
  static std::shared_ptr<const ShxFontData> Load(const std::string& path);
  static std::shared_ptr<const ShxFontData> FromBytes(std::string_view bytes);

  struct Glyph {
    std::uint32_t start = 0;  // first shape byte
    std::uint32_t end = 0;    // the end of the glyph's definition
  };
  // The glyph of a character code (0-255), or null.
  const Glyph* Find(int code) const;
  int Height() const { return height_; }
  // The byte at `position` of a glyph; 0 (the end of a glyph) at or beyond its end.
  std::uint8_t Byte(const Glyph& glyph, std::uint32_t position) const {
    return position < glyph.end ? bytes_[position] : 0;
  }

 private:
  void IndexUnicodeFont();
  void IndexShapeFont();
  std::uint16_t U16(std::uint64_t position) const;
  void Enter(int code, std::uint64_t start, std::uint64_t end);

  std::vector<std::uint8_t> bytes_;
  std::size_t fileSize_ = 0;
  std::array<Glyph, 256> glyphs_{};
  std::array<bool, 256> present_{};
  int height_ = 1;
};

class CFontSHX {
 public:
  virtual ~CFontSHX() = default;

  // Forgets a loaded font and loads the file at path; true when a font is loaded.
  bool Open(const std::string& path);
  bool Load();
  // Uses a font loaded before.
  void Use(std::shared_ptr<const ShxFontData> font) { font_ = std::move(font); }
  void Close() { font_.reset(); }
  bool IsLoaded() const { return font_ != nullptr; }

  // Draws the text at height h with the width factor w, from (0, 0) along x. %% sequences: %%%
  // is '%', %%o and %%u toggle overline and underline, %%p, %%c and %%d are the plus-minus,
  // diameter and degree signs, %%nnn a character code; code 127 draws nothing.
  void DrawText(std::string_view text, double h, double w);

 protected:
  virtual void MoveTo(double /*x*/, double /*y*/) {}
  virtual void LineTo(double /*x*/, double /*y*/) {}

 private:
  class Interpreter;

  std::string path_;
  std::shared_ptr<const ShxFontData> font_;
};

}  // namespace kw::vc5
