// Text of FelixCAD drawings, drawn as strokes: with the shape font (.fsh) a text style names, or
// with the reader's own stroke font when no shape font can be had.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Filters/Vector/KwImport_FelixCAD/FelixRecords.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixTransform.h"

namespace kw::felix {

// Where the strokes of a text go, in drawing coordinates.
class StrokeSink {
 public:
  virtual void Line(const Point3& from, const Point3& to) = 0;
  // An open outline through the points.
  virtual void Outline(std::span<const Point3> points) = 0;

 protected:
  ~StrokeSink() = default;
};

struct TextPlacement {
  Point3 at;               // the insertion point
  double height = 0;       // h
  double rotation = 0;     // radians
  double widthFactor = 1;  // f; a character is h * f wide
};

// A shape font file: a 20-byte header starting "FCAD-Font" or "FCAD-BigFont", then records that
// start with a 16-bit opcode. Shape records (opcode 0) begin the shapes, indexed by shape number
// (0 to 259) in a font; the shapes of a big font are not indexed, so it draws nothing.
class ShapeFont {
 public:
  // A font that did not load (no such file, a file too large, another header) has no shapes.
  static std::unique_ptr<ShapeFont> Load(const std::string& path);
  static std::unique_ptr<ShapeFont> FromBytes(std::string bytes);

  // Whether the file was a shape font; a font that is one may still have no shapes.
  bool Loaded() const { return loaded_; }
  bool HasShape(int code) const;

  void DrawText(StrokeSink& sink, const TextPlacement& placement, std::string_view text);

 private:
  class Pen;

  ShapeFont() = default;
  void Index();
  // The size of the record at `at` (opcode included), or 0 when it does not fit the data.
  std::size_t RecordSize(std::size_t at) const;
  int Opcode(std::size_t at) const;
  std::int16_t Int16At(std::size_t at) const;
  void DrawShape(Pen& pen, std::size_t shapeRecord);

  std::string data_;
  bool loaded_ = false;
  bool big_ = false;
  int above_ = 0, below_ = 0;
  std::array<std::int64_t, 260> index_{};  // record positions, -1 without a shape
  // Pushed pen positions; kept across the characters and texts drawn with the font.
  std::vector<std::array<double, 2>> stack_;
};

// Draws a text with the reader's own stroke font.
void DrawStrokeFontText(StrokeSink& sink, const TextPlacement& placement, std::string_view text);

// The strokes (x1, y1, x2, y2 in a cell of height 1, 0.75 wide) and the advance (in character
// widths) of the stroke font's glyph of a character code from 32 to 130.
struct StrokeGlyph {
  std::vector<std::array<float, 4>> strokes;
  double advance = 1;
};
const StrokeGlyph& StrokeFontGlyph(int code);

// The shape fonts of one load, looked up through the text style table: at most 25, each loaded
// on first use. A style's font file is looked for beside the document, as named, and then in
// each font folder with the extension ".fsh"; only the file-name part of the name counts.
class FontLibrary {
 public:
  static constexpr std::size_t kSlots = 25;

  // documentFolder: where the drawing lies (empty: unknown). fontFolders: the folders to look
  // in; an empty list is one empty entry, which stands for the document's folder.
  FontLibrary(const std::vector<TextStyle>& styles, std::string documentFolder,
              std::vector<std::string> fontFolders = {});

  void DrawText(StrokeSink& sink, const TextPlacement& placement, std::string_view text, std::string_view style);

 private:
  struct Slot {
    std::string style;
    std::unique_ptr<ShapeFont> font;
  };
  // The shape font of a style, or null for the stroke font.
  ShapeFont* FontOfStyle(std::string_view style);
  std::string FindFontFile(std::string_view fontFile) const;

  const std::vector<TextStyle>& styles_;
  std::string documentFolder_;
  std::vector<std::string> fontFolders_;
  std::vector<Slot> slots_;
};

}  // namespace kw::felix
