/*
 * Turns lines of Windows-1252 text into filled integer outlines. TrueTypeFaces asks fontconfig for
 * a font file, opens it with FreeType and keeps the answer, a null one too, until it is destroyed.
 * CFontTTF borrows such a face: DrawText loads one glyph at a time in font units, ConvertOutline
 * scales it to 16.16 pixels and flattens its contours through WalkContour and ContourBuilder, and
 * the subclass receives the result in OutputPolyPolygon. Since the face's glyph slot and the two
 * point buffers are reused, a glyph has to be consumed before the next one is loaded.
 */
#include "Filters/Vector/KwImport_VC5/TrueTypeFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "Common/Geometry.h"

namespace kw::vc5 {

namespace {

// Unicode of the Windows-1252 bytes 0x80 to 0x9F; the others are their own code points.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t UnicodeOfByte(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char32_t(byte);
}

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// A point in 16.16 fixed point.
struct Fixed {
  std::int64_t x, y;
};

// Half-up rounding of a fixed value: its integer part, plus one when the fraction's top bit is
// set.
LONG IntOfFixed(std::int64_t value) { return ClampToInt((value >> 16) + ((value >> 15) & 1)); }

LONG FloorOfFixed(std::int64_t value) { return ClampToInt(value >> 16); }

Fixed Midpoint(const Fixed& a, const Fixed& b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// The points of one glyph's contours, converted as the outline is walked.
class ContourBuilder {
 public:
  ContourBuilder(std::vector<LONG>& points, std::vector<LONG>& counts) : points_(points), counts_(counts) {}

  // Only remembers the start; End appends it. first_ marks where this contour begins in the shared
  // points_, which may already hold earlier contours of the glyph.
  void Start(const Fixed& start) {
    start_ = current_ = start;
    first_ = points_.size();
  }
  void LineTo(const Fixed& p) {
    Append(IntOfFixed(p.x), IntOfFixed(p.y));
    current_ = p;
  }
  // A quadratic piece from the current point: its two halved points and its end.
  void ConicTo(const Fixed& control, const Fixed& end) {
    // The control polygon is rounded to whole pixels before it is halved, and the halves truncate
    // towards zero. From (0, 0) with control (10, 20) and end (20, 0) the points are (5, 10), (15,
    // 10) and (20, 0). current_ keeps the unrounded end so that rounding does not build up.
    const LONG ax = IntOfFixed(current_.x), ay = IntOfFixed(current_.y);
    const LONG bx = IntOfFixed(control.x), by = IntOfFixed(control.y);
    const LONG cx = IntOfFixed(end.x), cy = IntOfFixed(end.y);
    Append(LONG((std::int64_t{ax} + bx) / 2), LONG((std::int64_t{ay} + by) / 2));
    Append(LONG((std::int64_t{bx} + cx) / 2), LONG((std::int64_t{by} + cy) / 2));
    Append(cx, cy);
    current_ = end;
  }
  // A cubic piece (fonts with PostScript outlines) as three points along it.
  void CubicTo(const Fixed& c1, const Fixed& c2, const Fixed& end) {
    for (int i = 1; i <= 3; ++i) {
      const double t = i / 3.0, u = 1 - t;
      const double x = u * u * u * current_.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x;
      const double y = u * u * u * current_.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y;
      Append(IntOfFixed(std::int64_t(x)), IntOfFixed(std::int64_t(y)));
    }
    current_ = end;
  }
  // Closes the contour with its start point (integer part) and its first point again.
  void End() {
    // points_ holds two numbers per point. A contour of a single on-curve point has appended
    // nothing, so it leaves no entry in counts_; otherwise the count covers the two closing points
    // as well, for example 5 for three appended ones.
    const std::size_t appended = (points_.size() - first_) / 2;
    if (appended == 0) return;
    const LONG firstX = points_[first_], firstY = points_[first_ + 1];
    Append(FloorOfFixed(start_.x), FloorOfFixed(start_.y));
    Append(firstX, firstY);
    counts_.push_back(LONG(appended + 2));
  }

 private:
  void Append(LONG x, LONG y) {
    points_.push_back(x);
    points_.push_back(y);
  }

  std::vector<LONG>& points_;
  std::vector<LONG>& counts_;
  Fixed start_{}, current_{};
  std::size_t first_ = 0;
};

// Walks one contour as the TrueType rasteriser hands it out: from its first on-curve point (or
// the point between its ends when both are off the curve), consecutive off-curve points joined
// by their midpoints, back to the start.
void WalkContour(const FT_Outline& outline, int first, int last, double scale, ContourBuilder& builder) {
  auto fixed = [&](int i) {
    const auto convert = [&](FT_Pos v) {
      return std::int64_t(std::clamp(std::trunc(double(v) * scale * 65536.0), -9.0e15, 9.0e15));
    };
    return Fixed{convert(outline.points[i].x), convert(outline.points[i].y)};
  };
  auto tag = [&](int i) { return FT_CURVE_TAG(outline.tags[i]); };

  Fixed start{};
  int from = first, to = last;
  if (tag(first) == FT_CURVE_TAG_ON) {
    start = fixed(first);
    from = first + 1;
  } else if (tag(last) == FT_CURVE_TAG_ON) {
    start = fixed(last);
    to = last - 1;
  } else {
    start = Midpoint(fixed(first), fixed(last));
  }
  builder.Start(start);

  std::optional<Fixed> conic;
  std::vector<Fixed> cubic;
  for (int i = from; i <= to; ++i) {
    const Fixed p = fixed(i);
    switch (tag(i)) {
      case FT_CURVE_TAG_ON:
        if (conic) {
          builder.ConicTo(*conic, p);
          conic.reset();
        } else if (cubic.size() == 2) {
          builder.CubicTo(cubic[0], cubic[1], p);
        } else {
          builder.LineTo(p);
        }
        cubic.clear();
        break;
      case FT_CURVE_TAG_CONIC:
        // Two off-curve points in a row imply an on-curve point halfway between them, which ends
        // the pending piece; the new point then waits as the next control.
        if (conic) builder.ConicTo(*conic, Midpoint(*conic, p));
        conic = p;
        break;
      default:  // cubic control point
        if (cubic.size() < 2) cubic.push_back(p);
        break;
    }
  }
  // Control points still pending belong to the piece that runs back to the start. A straight
  // closing edge needs nothing here, since End adds the start point.
  if (conic) {
    builder.ConicTo(*conic, start);
  } else if (cubic.size() == 2) {
    builder.CubicTo(cubic[0], cubic[1], start);
  }
  builder.End();
}

}  // namespace

// ---- TrueTypeFaces ----

TrueTypeFaces::~TrueTypeFaces() {
  // Faces go first: FT_Done_FreeType also destroys the faces that still belong to the library, and
  // their pointers must not be released after that.
  for (const Entry& entry : faces_) {
    if (entry.face != nullptr) FT_Done_Face(entry.face);
  }
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

FT_FaceRec_* TrueTypeFaces::Find(const std::string& family, bool bold, bool italic) {
  // Failed lookups are stored as null faces, so a family without a usable font is searched for
  // only once.
  for (const Entry& entry : faces_) {
    if (entry.family == family && entry.bold == bold && entry.italic == italic) return entry.face;
  }
  if (library_ == nullptr && !libraryFailed_) {
    libraryFailed_ = FT_Init_FreeType(&library_) != 0;
    if (libraryFailed_) library_ = nullptr;
  }
  FT_Face face = nullptr;
  if (library_ != nullptr) {
    Pattern pattern(FcPatternCreate());
    if (pattern) {
      FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
      FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
      FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      FcPatternAddString(pattern.get(), FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
      FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
      FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
      FcDefaultSubstitute(pattern.get());
      FcResult result = FcResultNoMatch;
      Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
      FcChar8* file = nullptr;
      int index = 0;
      // file points into match, so the face has to be opened while match is alive. The index picks
      // the face inside a collection file.
      if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
        if (FT_New_Face(library_, reinterpret_cast<const char*>(file), index, &face) != 0) {
          face = nullptr;
        }
      }
    }
  }
  faces_.push_back({family, bold, italic, face});
  return face;
}

// ---- metrics ----

std::optional<CellMetrics> MeasureCell(FT_FaceRec_* face, int cellHeight) {
  if (face == nullptr || !FT_IS_SCALABLE(face)) return std::nullopt;
  double ascent = face->ascender;
  double units = double(face->ascender) - face->descender;
  // The Windows ascent and descent of the OS/2 table replace the general ones when they are there.
  // With 1854 and 434 units and a cell of 96 pixels, a unit is 96 / 2288 = 0.04196 pixels and the
  // ascent 77.79 rounds to 78.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    units = double(os2->usWinAscent) + os2->usWinDescent;
  }
  if (!(units > 0)) return std::nullopt;
  const double pixelsPerUnit = cellHeight / units;
  return CellMetrics{pixelsPerUnit, TruncateToInt(std::round(ascent * pixelsPerUnit))};
}

// ---- CFontTTF ----

CFontTTF::CFontTTF(FT_FaceRec_* face, int cellHeight) : face_(face), metrics_(MeasureCell(face, cellHeight)) {
  if (face_ != nullptr && FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) {
    symbolFont_ = FT_Select_Charmap(face_, FT_ENCODING_MS_SYMBOL) == 0;
  }
}

unsigned CFontTTF::GlyphOfByte(unsigned char byte) const {
  // Symbol fonts place their characters at 0xF000 and up.
  const FT_ULong code = symbolFont_ ? 0xF000 + byte : FT_ULong(UnicodeOfByte(byte));
  return FT_Get_Char_Index(face_, code);
}

void CFontTTF::DrawText(std::string_view line) {
  if (face_ == nullptr || !metrics_) return;
  LONG advance = 0;
  for (const char c : line) {
    const unsigned glyph = GlyphOfByte(static_cast<unsigned char>(c));
    // Unscaled loading keeps outline and advance in font units for pixelsPerUnit to scale. A glyph
    // that fails to load is neither drawn nor advanced over.
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
    if (ConvertOutline(advance)) {
      OutputPolyPolygon(points_.data(), counts_.data(), LONG(counts_.size()));
    }
    // Each advance is rounded before it is added: 1139 units at 0.04196 are 47.79, so three such
    // characters take 144 pixels and not 143.
    const double increment = double(face_->glyph->metrics.horiAdvance) * metrics_->pixelsPerUnit;
    advance = ClampToInt(std::int64_t{advance} + TruncateToInt(std::round(increment)));
  }
}

bool CFontTTF::ConvertOutline(LONG xOffset) {
  points_.clear();
  counts_.clear();
  const FT_GlyphSlot slot = face_->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  const FT_Outline& outline = slot->outline;
  ContourBuilder builder(points_, counts_);
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int last = outline.contours[c];
    // contours[c] is the index of the contour's last point. Indices that go backwards or beyond
    // the points end the walk; contours converted before that are kept.
    if (last < first || last >= outline.n_points) break;
    WalkContour(outline, first, last, metrics_->pixelsPerUnit, builder);
    first = last + 1;
  }
  if (counts_.empty()) return false;
  // The offset is added in whole pixels after rounding, so a character has the same shape wherever
  // it stands in the line.
  for (std::size_t i = 0; i < points_.size(); i += 2) {
    points_[i] = ClampToInt(std::int64_t{points_[i]} + xOffset);
  }
  return true;
}

}  // namespace kw::vc5
