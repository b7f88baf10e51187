// TrueType glyph outlines as a Windows font of a given cell height gives them: faces are found by
// family name, weight and slant through fontconfig and read with FreeType. Each character is one
// byte of Windows-1252 text; each glyph's outline goes out as integer contours in which every
// quadratic piece has become three points.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/Types.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

namespace kw::vc5 {

// The faces that the texts of one drawing use, each opened once.
class TrueTypeFaces {
 public:
  TrueTypeFaces() = default;
  ~TrueTypeFaces();
  TrueTypeFaces(const TrueTypeFaces&) = delete;
  TrueTypeFaces& operator=(const TrueTypeFaces&) = delete;

  // The face the system's fonts offer for the family (the nearest one when it is not
  // installed); null when there is no font at all.
  FT_FaceRec_* Find(const std::string& family, bool bold, bool italic);

 private:
  struct Entry {
    std::string family;
    bool bold;
    bool italic;
    FT_FaceRec_* face;
  };

  FT_LibraryRec_* library_ = nullptr;
  bool libraryFailed_ = false;
  std::vector<Entry> faces_;
};

// A face at a cell height (ascent plus descent, in pixels), as Windows sizes a font whose height
// is given as a positive number.
struct CellMetrics {
  double pixelsPerUnit;  // font units to pixels
  int ascent;            // pixels, rounded
};
std::optional<CellMetrics> MeasureCell(FT_FaceRec_* face, int cellHeight);

class CFontTTF {
 public:
  CFontTTF(FT_FaceRec_* face, int cellHeight);
  virtual ~CFontTTF() = default;

  // Converts each byte's glyph outline (pixels, y up, the glyph's origin moved right by the
  // advance of the characters before it) and hands it to OutputPolyPolygon. Glyphs without an
  // outline (a space) only advance.
  void DrawText(std::string_view line);

 protected:
  // One glyph: `contours` contours of counts[i] points each, in x, y pairs.
  virtual void OutputPolyPolygon(const LONG* /*points*/, const LONG* /*counts*/, LONG /*contours*/) {}

 private:
  // The glyph's contours into points_ and counts_; false when it has no outline.
  bool ConvertOutline(LONG xOffset);
  unsigned GlyphOfByte(unsigned char byte) const;

  FT_FaceRec_* face_;
  std::optional<CellMetrics> metrics_;
  bool symbolFont_ = false;
  std::vector<LONG> points_;
  std::vector<LONG> counts_;
};

}  // namespace kw::vc5
