/*
 * Draws the text of a drawing as lines and outlines on a StrokeSink. FontLibrary picks the font
 * for a style: a ShapeFont read from a file, or else the built-in stroke font. Both fonts split
 * the text with ForEachTextItem, which resolves the %% codes, and both place their points in
 * unrotated text space, which TextSpace turns into drawing coordinates. A shape font is indexed
 * once when it is loaded; its characters are then drawn by running their records as pen commands
 * from the indexed position.
 */
#include "Filters/Vector/KwImport_FelixCAD/FelixText.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "Common/Text.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"

namespace kw::felix {

namespace {

constexpr double kDegree = std::numbers::pi / 180;
constexpr std::size_t kMostFontBytes = 16 << 20;
// Limits how many pen positions the records of a shape font can have stored at once.
constexpr std::size_t kMostPushes = 10;

// What a text holds, item by item: characters, numbered characters (%%nnn), the signs %%c, %%d
// and %%p, the overline and underline switches %%o and %%u, and line ends.
struct TextItem {
  enum Kind { kCharacter, kNumbered, kDiameter, kDegree, kPlusMinus, kOverline, kUnderline, kNewline };
  Kind kind;
  // Set for kCharacter (0 to 255) and kNumbered (0 to 999); it stays 0 for the other kinds.
  int code = 0;
};

template <class Handle>
void ForEachTextItem(std::string_view text, Handle&& handle) {
  // Hands the items over one by one in text order without building a list. Every turn of the loop
  // moves `i` forward or returns, so it ends for any input.
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      handle(TextItem{TextItem::kNewline});
      ++i;
      continue;
    }
    // A single percent sign, also at the very end of the text, is an ordinary character.
    if (c != '%' || i + 1 >= text.size() || text[i + 1] != '%') {
      // The cast keeps bytes from 128 up positive; as a plain char they could come out negative
      // and miss the glyph tables.
      handle(TextItem{TextItem::kCharacter, static_cast<unsigned char>(c)});
      ++i;
      continue;
    }
    if (i + 2 >= text.size()) return;  // a %% that the text cuts short
    const char code = text[i + 2];
    if (code >= '0' && code <= '9') {
      int value = 0;
      std::size_t j = i + 2;
      // Takes three digits at most, and fewer if something else follows: "%%0651" gives the number
      // 65 and then the character '1', and "%%65x" gives 65 and then 'x'.
      for (; j < text.size() && j < i + 5 && text[j] >= '0' && text[j] <= '9'; ++j) {
        value = value * 10 + (text[j] - '0');
      }
      handle(TextItem{TextItem::kNumbered, value});
      i = j;
      continue;
    }
    switch (code) {
      // Three percent signs in a row stand for one that is drawn.
      case '%': handle(TextItem{TextItem::kCharacter, '%'}); break;
      case 'c':
      case 'C': handle(TextItem{TextItem::kDiameter}); break;
      case 'd':
      case 'D': handle(TextItem{TextItem::kDegree}); break;
      case 'p':
      case 'P': handle(TextItem{TextItem::kPlusMinus}); break;
      case 'o':
      case 'O': handle(TextItem{TextItem::kOverline}); break;
      case 'u':
      case 'U': handle(TextItem{TextItem::kUnderline}); break;
      default: break;  // dropped with its two percent signs
    }
    // Passes both percent signs and the letter.
    i += 3;
  }
}

// Text space: unrotated, with the insertion point as origin of the turn. A point (x, y) of it
// lies in the drawing at the insertion point plus (x - x0, y - y0) turned by the rotation.
class TextSpace {
 public:
  // The rotation goes straight into cos and sin, so it has to be in radians, whereas the text
  // records hold degrees. Both values are computed once for all the points of a text.
  explicit TextSpace(const TextPlacement& p)
      : x0_(p.at.x), y0_(p.at.y), z_(p.at.z), cos_(std::cos(p.rotation)), sin_(std::sin(p.rotation)) {}

  // Turns about the insertion point and leaves z as it is. With a rotation of 90 degrees, a point
  // 2 to the right of the insertion point lands 2 above it.
  Point3 ToDrawing(double x, double y) const {
    return {x0_ + (x - x0_) * cos_ - (y - y0_) * sin_, y0_ + (y - y0_) * cos_ + (x - x0_) * sin_, z_};
  }
  double X0() const { return x0_; }
  double Y0() const { return y0_; }

 private:
  double x0_, y0_, z_, cos_, sin_;
};

// The centre of the arc from (x1, y1) to (x2, y2) with bulge b (not 0).
std::array<double, 2> BulgeCentre(double x1, double y1, double x2, double y2, double b) {
  // The centre lies on the perpendicular through the middle of the chord, at k times the chord's
  // length. From (0, 0) to (2, 0) with b = 0.5, k is 0.75 / 2 = 0.375 and the centre is (1, 0.75).
  // With b = 1, k is 0 and the arc is a half circle around the midpoint.
  const double k = (1 - b * b) / (4 * b);
  return {(x1 + x2) / 2 + (y1 - y2) * k, (y1 + y2) / 2 - (x1 - x2) * k};
}

// The direction from the centre to a point in degrees, from 0 up to 360.
double DirectionDegrees(double cx, double cy, double x, double y) {
  // atan2 gives -180 to 180, so a point straight below the centre comes out as -90 and is moved to
  // 270.
  double angle = std::atan2(y - cy, x - cx) / kDegree;
  if (angle < 0) angle += 360;
  return angle;
}

// ---- the stroke font ----

struct GlyphSource {
  const char* strokes;  // polylines of points "xy" in eighths; y 'a' and 'b' are -1 and -2
  // An index into kAdvance, so it has to stay from 0 to 3.
  int advanceClass;
};

// The glyphs of the character codes 32 to 130 (127 degree, 128 plus-minus, 129 diameter) in a
// cell 6 eighths wide and 8 high.
constexpr GlyphSource kGlyphSources[] = {
    {"", 0},                                  // code 32
    {"1812 1110", 2},                         // '!'
    {"1816 3836", 1},                         // '"'
    {"1117 4147 0252 0555", 0},               // '#'
    {"6717060514546361501001 3830", 0},       // '$'
    {"0048 0818170708 3141403031", 1},        // '%'
    {"601617283847460201103063", 0},          // '&'
    {"1816", 2},                              // "'"
    {"38161230", 1},                          // '('
    {"18363210", 1},                          // ')'
    {"2622 0543 0345", 1},                    // '*'
    {"2226 0444", 1},                         // '+'
    {"11100a", 2},                            // ','
    {"0444", 1},                              // '-'
    {"1110", 2},                              // '.'
    {"0048", 1},                              // '/'
    {"100107183847413010 0147", 1},           // '0'
    {"062820 0040", 1},                       // '1'
    {"07185867650060", 0},                    // '2'
    {"07185867655424 546361501001", 0},       // '3'
    {"50580262", 0},                          // '4'
    {"680805556461501001", 0},                // '5'
    {"6758180701105061635404", 0},            // '6'
    {"086820", 0},                            // '7'
    {"14050718586765541403011050616354", 0},  // '8'
    {"6414050718586761501001", 0},            // '9'
    {"1615 1211", 2},                         // ':'
    {"1615 12110a", 2},                       // ';'
    {"470441", 1},                            // '<'
    {"0343 0545", 1},                         // '='
    {"074401", 1},                            // '>'
    {"07183847452322 2120", 1},               // '?'
    {"615010010718586763524345252343", 0},    // '@'
    {"000628486660 0363", 0},                 // 'A'
    {"00085867655404 5463615000", 0},         // 'B'
    {"6758180701105061", 0},                  // 'C'
    {"00084866624000", 0},                    // 'D'
    {"48080040 0434", 1},                     // 'E'
    {"480800 0434", 1},                       // 'F'
    {"67581807011050616434", 0},              // 'G'
    {"0008 6068 0464", 0},                    // 'H'
    {"1018", 3},                              // 'I'
    {"686150100102", 0},                      // 'J'
    {"0008 6802 2460", 0},                    // 'K'
    {"080040", 1},                            // 'L'
    {"0008346860", 0},                        // 'M'
    {"00086068", 0},                          // 'N'
    {"100107185867615010", 0},                // 'O'
    {"00085867655404", 0},                    // 'P'
    {"100107185867615010 4260", 0},           // 'Q'
    {"00085867655404 3460", 0},               // 'R'
    {"675818070514546361501001", 0},          // 'S'
    {"0868 3830", 0},                         // 'T'
    {"080110506168", 0},                      // 'U'
    {"083068", 0},                            // 'V'
    {"0810345068", 0},                        // 'W'
    {"0068 0860", 0},                         // 'X'
    {"083468 3430", 0},                       // 'Y'
    {"08680060", 0},                          // 'Z'
    {"38181030", 1},                          // '['
    {"0840", 1},                              // '\\'
    {"18383010", 1},                          // ']'
    {"052845", 1},                            // '^'
    {"0060", 0},                              // '_'
    {"0816", 2},                              // '`'
    {"4540 4435150401103041", 1},             // 'a'
    {"0800 0415354441301001", 1},             // 'b'
    {"4435150401103041", 1},                  // 'c'
    {"4840 4435150401103041", 1},             // 'd'
    {"03434435150401103041", 1},              // 'e'
    {"4738281710 0535", 1},                   // 'f'
    {"454a3b1b0a 4435150402113142", 1},       // 'g'
    {"0800 0415354440", 1},                   // 'h'
    {"1510 1716", 3},                         // 'i'
    {"252a1b0b 2726", 2},                     // 'j'
    {"0800 4502 1340", 1},                    // 'k'
    {"1810", 3},                              // 'l'
    {"0500 04152420 24354440", 1},            // 'm'
    {"0500 0415354440", 1},                   // 'n'
    {"100104153544413010", 1},                // 'o'
    {"050b 0415354442311102", 1},             // 'p'
    {"454b 4435150402113142", 1},             // 'q'
    {"0500 032545", 1},                       // 'r'
    {"44351504034241301001", 1},              // 's'
    {"17112030 0535", 1},                     // 't'
    {"0501103041 4540", 1},                   // 'u'
    {"052045", 1},                            // 'v'
    {"0510233045", 1},                        // 'w'
    {"0045 0540", 1},                         // 'x'
    {"0520 451b", 1},                         // 'y'
    {"05450040", 1},                          // 'z'
    {"28171504131120", 2},                    // '{'
    {"1018", 2},                              // '|'
    {"08171524131100", 3},                    // '}'
    {"04153344", 1},                          // '~'
    {"1827160718", 2},                        // code 127
    {"1713 0525 0121", 2},                    // code 128
    {"01041524211001 0025", 3},               // code 129
    {"03434435150401103041 2637", 0},         // code 130
};
// The codes 32 to 130 are 99 glyphs. StrokeFontGlyph finds a glyph by its place alone, so a
// missing entry would shift the ones behind it and let the last code run past the end.
static_assert(std::size(kGlyphSources) == 99);

// How far the pen moves on, as a share of the character width: class 0 is a full width, class 3
// four tenths.
constexpr double kAdvance[4] = {1.0, 0.8, 0.6, 0.4};

// Unpacks the polylines into single segments in units of the cell height. "1812" in the '!'
// becomes one segment from (0.125, 1) down to (0.125, 0.25). An empty string, as for the space,
// gives a glyph that only advances.
std::vector<StrokeGlyph> MakeStrokeFont() {
  std::vector<StrokeGlyph> glyphs;
  for (const GlyphSource& source : kGlyphSources) {
    StrokeGlyph glyph;
    glyph.advance = kAdvance[source.advanceClass];
    const std::string_view text(source.strokes);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      auto coordinate = [](char c) { return (c == 'a' ? -1.0f : c == 'b' ? -2.0f : float(c - '0')) / 8; };
      // Steps by one point but takes two, so neighbouring segments share a point: the six digits
      // of "080040" are three points and give two segments.
      for (std::size_t i = start; i + 3 < end; i += 2) {
        glyph.strokes.push_back(
            {coordinate(text[i]), coordinate(text[i + 1]), coordinate(text[i + 2]), coordinate(text[i + 3])});
      }
      start = end + 1;
    }
    glyphs.push_back(std::move(glyph));
  }
  return glyphs;
}

}  // namespace

// The font is built on the first call and kept, so the reference stays good for later use. Codes
// outside 32 to 130 are clamped and get the first or last glyph; callers that want nothing drawn
// for them have to test first.
const StrokeGlyph& StrokeFontGlyph(int code) {
  static const std::vector<StrokeGlyph> glyphs = MakeStrokeFont();
  return glyphs[std::size_t(std::clamp(code, 32, 130) - 32)];
}

void DrawStrokeFontText(StrokeSink& sink, const TextPlacement& placement, std::string_view text) {
  const TextSpace space(placement);
  const double h = placement.height;
  // Glyph x values and advances are scaled by this width, y values by the height alone, so the
  // width factor stretches text only along its line.
  const double w = h * placement.widthFactor;
  double x = space.X0(), y = space.Y0();
  int lines = 1;
  // An overline or underline in progress. The line is drawn only when it is switched off, from the
  // place noted here to where the pen has got to by then.
  struct Rule {
    bool on = false;
    double x = 0, y = 0;
    double offset;
  };
  Rule underline{false, 0, 0, -0.1 * h}, overline{false, 0, 0, 1.1 * h};
  auto finish = [&](Rule& rule) {
    sink.Line(space.ToDrawing(rule.x, rule.y + rule.offset), space.ToDrawing(x, y + rule.offset));
    rule.on = false;
  };
  auto toggle = [&](Rule& rule) {
    if (rule.on) {
      finish(rule);
    } else {
      // The whole rule is replaced, so its offset has to be handed back in.
      rule = {true, x, y, rule.offset};
    }
  };
  auto glyph = [&](int code) {
    // Comes before StrokeFontGlyph, which would clamp the code: a control character is dropped
    // here and does not move the pen.
    if (code < 32 || code > 130) return;
    const StrokeGlyph& g = StrokeFontGlyph(code);
    for (const auto& [x1, y1, x2, y2] : g.strokes) {
      sink.Line(space.ToDrawing(x + x1 * w, y + y1 * h), space.ToDrawing(x + x2 * w, y + y2 * h));
    }
    x += g.advance * w;
  };
  ForEachTextItem(text, [&](const TextItem& item) {
    switch (item.kind) {
      case TextItem::kNewline:
        x = space.X0();
        // Counted from the insertion point rather than from the current y, one text height per
        // line: the third line starts 2 * h below the first.
        y = space.Y0() - lines * h;
        ++lines;
        break;
      case TextItem::kCharacter: glyph(item.code); break;
      // Numbers from 130 up show as a question mark, while those below 32 go through and are then
      // dropped by `glyph`.
      case TextItem::kNumbered: glyph(item.code < 130 ? item.code : '?'); break;
      case TextItem::kDiameter: glyph(129); break;
      case TextItem::kDegree: glyph(127); break;
      case TextItem::kPlusMinus: glyph(128); break;
      case TextItem::kOverline: toggle(overline); break;
      case TextItem::kUnderline: toggle(underline); break;
    }
  });
  // A rule that the text does not switch off runs to the end of the text.
  if (underline.on) finish(underline);
  if (overline.on) finish(overline);
}

// ---- shape fonts ----

// The pen of a shape font text: its place in text space, whether it draws, the length unit.
class ShapeFont::Pen {
 public:
  Pen(StrokeSink& sink, const TextPlacement& placement)
      : sink_(sink), space_(placement), x(space_.X0()), y(space_.Y0()), widthFactor(placement.widthFactor) {}

  // The pen moves whether or not it draws. Coordinates are in text space and are turned only as
  // they go to the sink.
  void MoveTo(double toX, double toY) {
    if (down) sink_.Line(space_.ToDrawing(x, y), space_.ToDrawing(toX, toY));
    x = toX;
    y = toY;
  }
  void MoveBy(double dx, double dy) { MoveTo(x + dx, y + dy); }
  // Passes the points on as one polyline. It looks neither at `down` nor at the pen's place, and
  // leaves both unchanged.
  void Outline(const std::vector<std::array<double, 2>>& points) {
    std::vector<Point3> drawn;
    drawn.reserve(points.size());
    for (const auto& [px, py] : points) drawn.push_back(space_.ToDrawing(px, py));
    sink_.Outline(drawn);
  }
  // For the underline and overline, which are drawn whatever the pen's state and must not move it.
  void Line(double x1, double y1, double x2, double y2) {
    sink_.Line(space_.ToDrawing(x1, y1), space_.ToDrawing(x2, y2));
  }

  const TextSpace& Space() const { return space_; }

 private:
  StrokeSink& sink_;
  TextSpace space_;

 public:
  // Has to stay declared behind space_: members are initialised in the order of declaration, and x
  // and y start from space_.
  double x, y;
  double unit = 1;
  double widthFactor;
  bool down = true;
};

// A file that can't be read is treated like an empty one, so the caller gets a font object that
// has no shapes rather than a null pointer.
std::unique_ptr<ShapeFont> ShapeFont::Load(const std::string& path) {
  Result<std::string> bytes = ReadFile(path, kMostFontBytes);
  return FromBytes(bytes ? std::move(*bytes) : std::string());
}

// Returns a font in every case; without one of the two signatures it stays unloaded, and with an
// index full of -1 it draws nothing.
std::unique_ptr<ShapeFont> ShapeFont::FromBytes(std::string bytes) {
  std::unique_ptr<ShapeFont> font(new ShapeFont());
  font->index_.fill(-1);
  // A view into `bytes`, so the signature tests have to be done before the bytes are moved into
  // the font.
  const std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 20));
  if (StartsWithIgnoringCase(head, "FCAD-BigFont")) {
    font->big_ = true;
  } else if (!StartsWithIgnoringCase(head, "FCAD-Font")) {
    return font;
  }
  font->loaded_ = true;
  font->data_ = std::move(bytes);
  // Needs both data_ and big_ to be set, as the record layout depends on the kind of font.
  font->Index();
  return font;
}

bool ShapeFont::HasShape(int code) const {
  // The range test comes first because %%nnn can give numbers up to 999. A negative entry means
  // that the font has no such shape.
  return code >= 0 && code < int(index_.size()) && index_[std::size_t(code)] >= 0;
}

// Little-endian, low byte first, with no range check; callers make sure through RecordSize or a
// test of their own that both bytes exist.
std::int16_t ShapeFont::Int16At(std::size_t at) const {
  return static_cast<std::int16_t>(static_cast<unsigned char>(data_[at]) | static_cast<unsigned char>(data_[at + 1])
                                                                               << 8);
}

int ShapeFont::Opcode(std::size_t at) const { return Int16At(at); }

// The full size of the record at `at`, including its two-byte opcode, or 0 when the data ends
// inside it. The size is otherwise at least 2, so the loops that add it move on each time and end
// at the 0.
std::size_t ShapeFont::RecordSize(std::size_t at) const {
  if (at + 2 > data_.size()) return 0;
  std::size_t size = 2;
  switch (Opcode(at)) {
    case 0: {
      const std::size_t lengthAt = at + (big_ ? 12 : 10);
      if (lengthAt + 2 > data_.size()) return 0;
      // A shape's record is 12 fixed bytes, 14 in a big font, and as many more as its length field
      // says: a length of 5 gives 17 bytes. The cast keeps lengths from 32768 up from turning
      // negative.
      size = (big_ ? 14 : 12) + static_cast<std::uint16_t>(Int16At(lengthAt));
      break;
    }
    case 1: size = 6; break;
    case 2:
    case 3:
    case 6:
    case 8: size = 4; break;
    case 4:
    case 5:
    case 11: size = 3; break;
    case 9:
    case 14: size = 5; break;
    case 13: size = 9; break;
    default: size = 2; break;
  }
  return at + size <= data_.size() ? size : 0;
}

void ShapeFont::Index() {
  // The records start behind the 20 bytes that FromBytes looks at for the signature.
  std::size_t at = 20;
  while (true) {
    const std::size_t size = RecordSize(at);
    if (size == 0) break;
    const int opcode = Opcode(at);
    if (opcode < 0 || opcode > 15) break;
    if (opcode == 0) {
      const std::size_t fields = at + (big_ ? 6 : 4);
      // Taken from the first shape, and again from later ones for as long as either value is 0.
      // DrawText falls back on above_ for shapes that have no height of their own.
      if (above_ == 0 || below_ == 0) {
        above_ = Int16At(fields);
        below_ = Int16At(fields + 2);
      }
      const int number = Int16At(at + 2);
      // Shapes of a big font are not entered, so HasShape denies them all and such a font draws
      // nothing. When a number occurs twice, the later shape is used.
      if (!big_ && number >= 0 && number < int(index_.size())) {
        index_[std::size_t(number)] = std::int64_t(at);
      }
    }
    at += size;
  }
}

void ShapeFont::DrawText(StrokeSink& sink, const TextPlacement& placement, std::string_view text) {
  Pen pen(sink, placement);
  const double h = placement.height;
  const double f = placement.widthFactor;
  bool underline = false, overline = false;
  int lines = 0;
  auto character = [&](int code) {
    // A missing shape leaves no gap: the pen is not moved.
    if (!HasShape(code)) return;
    const std::size_t shape = std::size_t(index_[std::size_t(code)]);
    int above = Int16At(shape + 4);
    // The shape's own height is preferred, then the font's, and 1 as a last resort keeps the
    // division below from dividing by zero.
    if (above == 0) above = above_;
    if (above == 0) above = 1;
    // Scales the font's units so that `above` of them make the text height: with h = 10 and above
    // = 20, a unit is 0.5.
    pen.unit = h / above;
    // Both rules are drawn per character, one nominal width long, and before the shape is run, as
    // its commands move the pen.
    if (underline) pen.Line(pen.x, pen.y, pen.x + f * h, pen.y);
    if (overline) pen.Line(pen.x, pen.y + h, pen.x + f * h, pen.y + h);
    // A shape can end with the pen lifted, so each starts with it down. The position carries over:
    // the moves of one shape bring the pen to the start of the next.
    pen.down = true;
    DrawShape(pen, shape);
  };
  ForEachTextItem(text, [&](const TextItem& item) {
    switch (item.kind) {
      case TextItem::kNewline:
        ++lines;
        pen.x = pen.Space().X0();
        pen.y = pen.Space().Y0() - lines * h;
        break;
      case TextItem::kCharacter:
      case TextItem::kNumbered: character(item.code); break;
      // The signs have fixed shape numbers here, unlike the codes of the stroke font, and are left
      // out if the font has no shape for them.
      case TextItem::kDiameter: character(237); break;
      case TextItem::kDegree: character(248); break;
      case TextItem::kPlusMinus: character(241); break;
      case TextItem::kOverline: overline = !overline; break;
      case TextItem::kUnderline: underline = !underline; break;
    }
  });
}

void ShapeFont::DrawShape(Pen& pen, std::size_t shapeRecord) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data_[at]); };
  auto signedByte = [&](std::size_t at) { return static_cast<int>(static_cast<signed char>(data_[at])); };
  const double f = pen.widthFactor;
  // Starts behind the shape's own record and runs commands until the next shape, an ending opcode
  // or the end of the data.
  for (std::size_t at = shapeRecord + RecordSize(shapeRecord);;) {
    // A size other than 0 also means that the bytes read in the cases below are there, since each
    // case stays within its record.
    const std::size_t size = RecordSize(at);
    if (size == 0) return;
    switch (Opcode(at)) {
      case 0:
      case 10:
      case 12: return;
      case 1: {  // octagon steps
        // 2.414 is about 1 + sqrt(2), the ratio between the distance from an octagon's centre to a
        // side and half that side. For direction 0, a byte of 10 at unit 1 makes half a side 4.14
        // long.
        const double e = byte(at + 2) * pen.unit / 2.414;
        constexpr int kStart[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        const int direction = byte(at + 3) & 7;
        double vx = -kStart[direction][1] * e, vy = kStart[direction][0] * e;  // turned 90 deg
        // A count of 0 stands for the full eight steps.
        const int steps = byte(at + 4) == 0 ? 8 : byte(at + 4);
        const double turn = (byte(at + 5) == 1 ? -45 : 45) * kDegree;
        for (int i = 0; i < steps; ++i) {
          // Each step goes along half a side, turns 45 degrees and goes along half the next side,
          // so eight steps lead back to the start.
          pen.MoveBy(vx, vy);
          const double turnedX = vx * std::cos(turn) - vy * std::sin(turn);
          vy = vx * std::sin(turn) + vy * std::cos(turn);
          vx = turnedX;
          pen.MoveBy(vx, vy);
        }
        break;
      }
      case 2: {  // a vector in one of 16 directions
        constexpr double kDirections[16][2] = {{1, 0},  {1, 0.5},  {1, 1},  {0.5, 1},   {0, 1},   {-0.5, 1},
                                               {-1, 1}, {-1, 0.5}, {-1, 0}, {-1, -0.5}, {-1, -1}, {-0.5, -1},
                                               {0, -1}, {0.5, -1}, {1, -1}, {1, -0.5}};
        const double length = byte(at + 3) * pen.unit;
        const auto& d = kDirections[byte(at + 2) & 15];
        // The directions are not of unit length; their longer component is 1. Direction 1 with
        // length byte 4 at unit 2 and factor 1 moves by (8, 4).
        pen.MoveBy(d[0] * length * f, d[1] * length);
        break;
      }
      case 3: pen.MoveBy(signedByte(at + 2) * pen.unit * f, signedByte(at + 3) * pen.unit); break;
      case 4:
        // A nonzero byte goes back to the position stored last, a zero stores the present one.
        // Going back sets x and y directly, so nothing is drawn even with the pen down. Going back
        // with nothing stored and storing beyond kMostPushes are ignored.
        if (byte(at + 2) != 0) {
          if (!stack_.empty()) {
            pen.x = stack_.back()[0];
            pen.y = stack_.back()[1];
            stack_.pop_back();
          }
        } else if (stack_.size() < kMostPushes) {
          stack_.push_back({pen.x, pen.y});
        }
        break;
      case 5: pen.down = byte(at + 2) != 0; break;
      case 6: pen.unit = byte(at + 3); break;
      case 13: {  // an arc through whole and partial octants, as 8 chords
        const bool clockwise = byte(at + 8) == 1;
        // The offsets are in 256ths of an octant: 128 is 22.5 degrees.
        const double startOffset = byte(at + 2) * 45.0 / 256;
        const double endOffset = byte(at + 3) * 45.0 / 256;
        const double radius = (byte(at + 4) * 256 + byte(at + 5)) * pen.unit;
        const int startOctant = byte(at + 6);
        const int count = byte(at + 7) == 0 ? 8 : byte(at + 7);
        double start = startOctant * 45.0 + (clockwise ? -startOffset : startOffset);
        if (start < 0) start += 360;
        int endOctant = clockwise ? startOctant - count : startOctant + count;
        if (endOctant < 0) endOctant += 8;
        double end = endOctant * 45.0;
        // An end offset means that the last octant is only partly drawn. Counter-clockwise from
        // octant 0 over 2 octants the arc ends at 90; with an end byte of 128 it ends at 90 - 45 +
        // 22.5 = 67.5.
        if (byte(at + 3) != 0) end = clockwise ? end + 45 - endOffset : end - 45 + endOffset;
        double sweep = end - start;
        // Brings the sweep round to the turning direction when the arc crosses 0 degrees:
        // clockwise from octant 1 over 2 octants runs from 45 to 315, a difference of 270, which
        // becomes -90.
        if (clockwise && start < end) sweep -= 360;
        if (!clockwise && sweep < 0) sweep += 360;
        // The pen stands on the arc at the start angle, so the centre is found by going back one
        // radius. The width factor applies to x here and in the chords below, which keeps the
        // first chord joined to the pen's place.
        const double cx = pen.x - radius * std::cos(start * kDegree) * f;
        const double cy = pen.y - radius * std::sin(start * kDegree);
        for (int k = 1; k <= 8; ++k) {
          const double angle = (start + sweep * k / 8) * kDegree;
          pen.MoveTo(cx + radius * std::cos(angle) * f, cy + radius * std::sin(angle));
        }
        break;
      }
      case 14: {  // a vector drawn as an arc of the bulge given
        const double x1 = pen.x, y1 = pen.y;
        const double x2 = x1 + signedByte(at + 2) * pen.unit * f;
        const double y2 = y1 + signedByte(at + 3) * pen.unit;
        const int bulge = signedByte(at + 4);
        // With the pen up only the end point matters, and a bulge of 0 is a straight line;
        // BulgeCentre would divide by it.
        if (!pen.down || bulge == 0) {
          pen.MoveTo(x2, y2);
          break;
        }
        // 127 stands for a bulge of 1, which is a half circle.
        const auto [cx, cy] = BulgeCentre(x1, y1, x2, y2, std::abs(bulge) / 127.0);
        pen.x = x2;
        pen.y = y2;
        // A vector of no length puts the centre on its ends, which leaves no radius and no
        // direction to work with. The pen has already been moved, so the next command starts from
        // the right place.
        if ((x1 == cx && y1 == cy) || (x2 == cx && y2 == cy)) break;
        const double startAngle = DirectionDegrees(cx, cy, x1, y1);
        const double endAngle = DirectionDegrees(cx, cy, x2, y2);
        // Counter-clockwise from start to end, also across 0 degrees: from 350 to 10 it is 360 -
        // 350 + 10 = 20.
        const double sweep = startAngle > endAngle ? 360 - startAngle + endAngle : endAngle - startAngle;
        const double radius = std::hypot(x1 - cx, y1 - cy);
        std::vector<std::array<double, 2>> points = {{x1, y1}};
        // One point for every full 6 degrees, with the exact end point added behind them. A sweep
        // of 20 from 350 gives points at 356, 2 and 8 degrees and then the end at 10.
        const int chords = std::abs(static_cast<int>(sweep / 6));
        for (int k = 1; k <= chords; ++k) {
          const double angle = (startAngle + 6.0 * k) * kDegree;
          points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle)});
        }
        points.push_back({x2, y2});
        pen.Outline(points);
        break;
      }
      default: break;  // read over by its size
    }
    at += size;
  }
}

// ---- the fonts of a load ----

FontLibrary::FontLibrary(const std::vector<TextStyle>& styles, std::string documentFolder,
                         std::vector<std::string> fontFolders)
    : styles_(styles), documentFolder_(std::move(documentFolder)), fontFolders_(std::move(fontFolders)) {}

void FontLibrary::DrawText(StrokeSink& sink, const TextPlacement& placement, std::string_view text,
                           std::string_view style) {
  // Null means that no shape font is to be had for the style; the text is then still drawn, with
  // the built-in glyphs.
  if (ShapeFont* font = FontOfStyle(style)) {
    font->DrawText(sink, placement, text);
  } else {
    DrawStrokeFontText(sink, placement, text);
  }
}

// Fonts are loaded when a style is first drawn and kept in slots_, which owns them; the caller
// must not delete the pointer. Null comes back for an unknown style, one without a font file, a
// file that isn't found, or when all slots are taken.
ShapeFont* FontLibrary::FontOfStyle(std::string_view style) {
  for (Slot& slot : slots_) {
    if (slot.font->Loaded() && EqualsIgnoringCase(slot.style, style)) return slot.font.get();
  }
  const auto found = std::find_if(styles_.begin(), styles_.end(),
                                  [&](const TextStyle& s) { return EqualsIgnoringCase(s.name, style); });
  if (found == styles_.end() || !found->fontFile) return nullptr;
  const std::string path = FindFontFile(*found->fontFile);
  if (path.empty() || slots_.size() >= kSlots) return nullptr;
  slots_.push_back({std::string(style), ShapeFont::Load(path)});
  return slots_.back().font.get();
}

std::string FontLibrary::FindFontFile(std::string_view fontFile) const {
  // Only the file name behind the last separator or drive colon is kept, as the stored folder
  // belongs to the machine the drawing was made on: "C:\FONTS\TXT.SHX" becomes "TXT.SHX".
  const std::size_t cut = fontFile.find_last_of("\\/:");
  const std::string_view name = cut == std::string_view::npos ? fontFile : fontFile.substr(cut + 1);
  if (name.empty()) return {};
  // The name as given, with its own extension, is looked for only beside the document, and before
  // the font folders.
  if (!documentFolder_.empty()) {
    if (Result<std::string> path = FindFileInFolder(documentFolder_, name)) return *path;
  }
  const std::size_t dot = name.rfind('.');
  // In the font folders the extension is replaced, so "TXT.SHX" is looked for as "TXT.fsh"; a name
  // without a dot just gets it added.
  const std::string shapeFile = std::string(dot == std::string_view::npos ? name : name.substr(0, dot)) + ".fsh";
  // An empty entry stands for the document's folder, so without any font folders the .fsh name is
  // tried there.
  const std::vector<std::string> folders = fontFolders_.empty() ? std::vector<std::string>{""} : fontFolders_;
  for (const std::string& folder : folders) {
    const std::string& where = folder.empty() ? documentFolder_ : folder;
    if (where.empty()) continue;
    if (Result<std::string> path = FindFileInFolder(where, shapeFile)) return *path;
  }
  return {};
}

}  // namespace kw::felix
