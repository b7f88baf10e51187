/*
 * Loads a shape font and turns text into pen strokes. FromBytes copies the file and picks one of
 * two indexers by its signature; both record glyphs as byte ranges in that copy. DrawText runs a
 * new Interpreter for each text, which resolves the %% sequences, finds each glyph and executes
 * its bytes until a zero command. Strokes leave through MoveTo and LineTo of the font object. The
 * position is not reset between glyphs, so the moves of one glyph decide where the next begins.
 */
#include "Filters/Vector/KwImport_VC5/ShxFont.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"

namespace kw::vc5 {

namespace {

// This limit also keeps every file position within the 32-bit offsets of a glyph.
constexpr std::size_t kMaxFontBytes = std::size_t{16} << 20;
// Zero bytes appended to the copy. fileSize_ does not count them, so range checks still use the
// real length.
constexpr std::size_t kPadding = 100;
constexpr std::string_view kUnicodeSignature = "autocad-86 unifont";
constexpr std::size_t kPositionStackSize = 16;

// Shape numbers above 255 that stand for the special signs.
constexpr int kDegreeShape = 256, kPlusMinusShape = 257, kDiameterShape = 258;
// Slots in the 256-entry glyph table where the special signs are kept: shape 256 is entered at
// 248, and %%d draws code 248.
constexpr int kDegree = 248, kPlusMinus = 241, kDiameter = 237;
constexpr int kDelete = 127;

void Rotate(double& x, double& y, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double rx = x * c - y * s;
  // x is overwritten last because both formulas need its old value. A positive angle turns
  // anticlockwise: (1, 0) by a quarter turn becomes (0, 1).
  y = x * s + y * c;
  x = rx;
}

}  // namespace

// ---- ShxFontData ----

std::shared_ptr<const ShxFontData> ShxFontData::Load(const std::string& path) {
  Result<std::string> bytes = ReadFile(path, kMaxFontBytes);
  if (!bytes) return nullptr;
  return FromBytes(*bytes);
}

std::shared_ptr<const ShxFontData> ShxFontData::FromBytes(std::string_view bytes) {
  if (bytes.size() > kMaxFontBytes) return nullptr;
  auto font = std::shared_ptr<ShxFontData>(new (std::nothrow) ShxFontData);
  if (!font) return nullptr;
  try {
    font->bytes_.assign(bytes.begin(), bytes.end());
    font->bytes_.resize(bytes.size() + kPadding, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  font->fileSize_ = bytes.size();
  if (StartsWithIgnoringCase(bytes, kUnicodeSignature)) {
    font->IndexUnicodeFont();
  } else {
    font->IndexShapeFont();
  }
  // DrawCode divides by the height, so it must not be 0.
  if (font->height_ <= 0) font->height_ = 1;
  return font;
}

const ShxFontData::Glyph* ShxFontData::Find(int code) const {
  if (code < 0 || code > 255 || !present_[std::size_t(code)]) return nullptr;
  return &glyphs_[std::size_t(code)];
}

std::uint16_t ShxFontData::U16(std::uint64_t position) const {
  // Past the end of the file the value is 0. Otherwise the low byte comes first: 0x34 0x12 reads
  // as 0x1234.
  if (position + 2 > fileSize_) return 0;
  return std::uint16_t(bytes_[position] | (bytes_[position + 1] << 8));
}

// The code must be within 0 to 255. Both ends are cut to the file size, and a later entry for the
// same code replaces an earlier one.
void ShxFontData::Enter(int code, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t limit = fileSize_;
  glyphs_[std::size_t(code)] = {std::uint32_t(std::min(start, limit)), std::uint32_t(std::min(end, limit))};
  present_[std::size_t(code)] = true;
}

void ShxFontData::IndexUnicodeFont() {
  const std::uint64_t infoLength = U16(29);
  // The font information: its name, then the heights above and below the base line.
  std::uint64_t position = 31;
  while (position < fileSize_ && position < 31 + infoLength && bytes_[position] != 0) ++position;
  // The two bytes after the name's terminator are added: 21 above and 7 below give a height of 28.
  if (position + 2 < fileSize_) height_ = bytes_[position + 1] + bytes_[position + 2];

  // Glyphs: code, definition length, an empty name and the shape bytes. Only those before the
  // first code above 255 are indexed.
  position = 31 + infoLength;
  for (int glyphs = 0; glyphs < 256 && position + 4 <= fileSize_; ++glyphs) {
    const int code = U16(position);
    const std::uint64_t length = U16(position + 2);
    const std::uint64_t next = position + 4 + length;
    // A definition that runs past the file ends the indexing; the glyphs entered before it stay.
    if (code >= 256 || next > fileSize_) break;
    // Four bytes of code and length and one for the empty name are passed over. At position 100
    // with length 10, the shape bytes run from 105 up to, but not including, 114.
    Enter(code, position + 5, next);
    position = next;
  }
}

void ShxFontData::IndexShapeFont() {
  const std::uint64_t count = U16(28);
  // The directory starts at byte 30 with four bytes per shape, number then length, and the
  // definitions follow it: three shapes put the first definition at 42.
  const std::uint64_t definitions = 30 + 4 * count;
  if (count == 0 || 30 + 4 * count > fileSize_) return;

  std::uint64_t first = 0;
  std::uint64_t offset = definitions;
  // Bytes between the start of a definition and its drawing commands: 5, or 1 when the directory
  // begins with shape 0.
  std::uint64_t nameBytes = 5;
  if (U16(30) == 0) {
    // Shape 0 is the font information: name, above, below, modes.
    std::uint64_t position = definitions;
    while (position < fileSize_ && bytes_[position] != 0) ++position;
    if (position + 1 < fileSize_) height_ = bytes_[position + 1];
    offset = definitions + U16(32);
    nameBytes = 1;
    first = 1;
  }
  for (std::uint64_t entry = first; entry < count; ++entry) {
    const int number = U16(30 + 4 * entry);
    const std::uint64_t length = U16(32 + 4 * entry);
    const std::uint64_t start = offset + nameBytes;
    const std::uint64_t end = offset + length;
    if (number < 256) {
      Enter(number, start, end);
    } else if (number == kDegreeShape) {
      Enter(kDegree, start, end);
    } else if (number == kPlusMinusShape) {
      Enter(kPlusMinus, start, end);
    } else if (number == kDiameterShape) {
      Enter(kDiameter, start, end);
    }
    // Definitions have no stored position, only lengths, so the offset must also advance over
    // shapes that are not indexed.
    offset += length;
  }
}

// ---- the interpreter ----

// One text: the pen, the scale and the position stack, which carry over from glyph to glyph.
class CFontSHX::Interpreter {
 public:
  Interpreter(CFontSHX& font, const ShxFontData& data, double h, double w) : font_(font), data_(data), h_(h), w_(w) {}

  void Draw(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      // A single percent sign is drawn as it stands; only two in a row start a sequence.
      if (text[i] != '%' || i + 1 >= text.size() || text[i + 1] != '%') {
        DrawCode(static_cast<unsigned char>(text[i++]));
        continue;
      }
      if (i + 2 >= text.size()) return;  // a %% sequence cut short ends the text
      const char code = text[i + 2];
      i += 3;
      switch (code) {
        case '%': DrawCode('%'); break;
        case 'o':
        case 'O': overline_ = !overline_; break;
        case 'u':
        case 'U': underline_ = !underline_; break;
        case 'p':
        case 'P': DrawCode(kPlusMinus); break;
        case 'c':
        case 'C': DrawCode(kDiameter); break;
        case 'd':
        case 'D': DrawCode(kDegree); break;
        default:
          if (IsAsciiDigit(code)) {
            int number = code - '0';
            // At most three digits are taken: "%%065" draws code 65, and "%%1234" draws code 123
            // and then the character 4.
            for (int digits = 1; digits < 3 && i < text.size() && IsAsciiDigit(text[i]); ++digits) {
              number = number * 10 + (text[i++] - '0');
            }
            DrawCode(number);
          }
          break;
      }
    }
  }

 private:
  void DrawCode(int code) {
    if (code == kDelete) return;
    const ShxFontData::Glyph* glyph = data_.Find(code);
    // A code without a glyph is drawn as a question mark, or not at all when the font lacks that
    // too.
    if (glyph == nullptr) glyph = data_.Find('?');
    if (glyph == nullptr) return;
    // Set anew for each glyph, so scale commands in one glyph do not affect the next. A text
    // height of 10 with a font height of 20 gives 0.5.
    scale_ = restore_ = h_ / data_.Height();
    // The line is one text height long, whatever the glyph's width. Stroke does not change x_ and
    // y_, so the glyph still starts where it should.
    if (overline_) Stroke(x_ + h_, y_ + h_, x_, y_ + h_);
    if (underline_) Stroke(x_ + h_, y_ - h_ / 5, x_, y_ - h_ / 5);
    penDown_ = true;
    startX_ = x_;
    startY_ = y_;
    Run(*glyph);
  }

  void Run(const ShxFontData::Glyph& glyph) {
    glyph_ = &glyph;
    at_ = glyph.start;
    bool skipNext = false;
    for (;;) {
      const std::uint8_t b = Next();
      if (skipNext) {
        skipNext = false;
        // A command that SkipCommand does not consume falls through and is executed below.
        if (SkipCommand(b)) continue;
      }
      if (b == 0) return;
      // A high half other than 0 makes the byte a vector: 0x2C is length 2 in direction 12,
      // straight down.
      if (b & 0xF0) {
        Vector(b >> 4, b & 0x0F);
        continue;
      }
      switch (b) {
        case 1: penDown_ = true; break;
        case 2: penDown_ = false; break;
        case 3:
          // A divisor of 0 is read but ignored, which avoids a division by zero.
          if (const int divisor = SignedNext(); divisor != 0) scale_ /= divisor;
          restore_ = scale_;
          break;
        case 4:
          scale_ *= SignedNext();
          restore_ = scale_;
          break;
        case 5:
          // A push onto a full stack and a pop from an empty one do nothing.
          if (depth_ < kPositionStackSize) stack_[depth_++] = {x_, y_};
          break;
        case 6:
          if (depth_ > 0) {
            --depth_;
            // The start of the next stroke moves along with the position, so the jump back draws
            // no line.
            x_ = startX_ = stack_[depth_].x;
            y_ = startY_ = stack_[depth_].y;
          }
          break;
        case 7:  // a subshape: not drawn
          Next();
          scale_ = restore_;
          break;
        case 8: {
          const int dx = SignedNext(), dy = SignedNext();
          // The width factor stretches x only.
          Move(dx * scale_ * w_, dy * scale_);
          break;
        }
        case 9:
          for (int dx = SignedNext(), dy = SignedNext(); dx != 0 || dy != 0; dx = SignedNext(), dy = SignedNext()) {
            Move(dx * scale_ * w_, dy * scale_);
          }
          break;
        case 10: {
          // The radius is read in a statement of its own because the order in which function
          // arguments are evaluated is not fixed, and the bytes must be read in sequence.
          const int radius = SignedNext();
          OctantArc(radius, Next());
          break;
        }
        // This arc is not drawn; its five parameter bytes are stepped over so that the next
        // command is read correctly.
        case 11: at_ += 5; break;
        case 12: {
          const int dx = SignedNext(), dy = SignedNext();
          BulgeArc(dx, dy, SignedNext());
          break;
        }
        case 13: BulgeArcs(); break;
        case 14: skipNext = true; break;
        default: break;
      }
    }
  }

  // After code 14: consumes the bytes of a command that moves, scales or uses the stack and
  // answers true; the other commands are not skipped.
  bool SkipCommand(std::uint8_t b) {
    if (b & 0xF0) return true;
    switch (b) {
      case 3:
      case 4: Next(); return true;
      case 5:
      case 6: return true;
      case 8:
        Next();
        Next();
        return true;
      case 9:
        for (int dx = SignedNext(), dy = SignedNext(); dx != 0 || dy != 0; dx = SignedNext(), dy = SignedNext()) {}
        return true;
      // A zero byte also comes here, so it ends the glyph even directly after code 14.
      default: return false;
    }
  }

  std::uint8_t Next() { return data_.Byte(*glyph_, at_++); }
  // Bytes from 0x80 up are negative: 0xFE is -2.
  int SignedNext() { return static_cast<std::int8_t>(Next()); }

  // A vector byte: length n in direction d, one of 16 around the circle.
  void Vector(int n, int d) {
    // The longer axis takes the full length and the other all, half or none of it. At scale and
    // width 1, length 4 gives (4, 2) in direction 1 and (4, 4) in direction 2.
    const double stepX = n * scale_ * w_, stepY = n * scale_;
    double dx = 0, dy = 0;
    if (d == 1 || d == 7) dy = stepY / 2;
    if (d == 9 || d == 15) dy = -stepY / 2;
    if (d >= 2 && d <= 6) dy = stepY;
    if (d >= 10 && d <= 14) dy = -stepY;
    if (d == 3 || d == 13) dx = stepX / 2;
    if (d == 5 || d == 11) dx = -stepX / 2;
    if (d == 14 || d == 15 || d <= 2) dx = stepX;
    if (d >= 6 && d <= 10) dx = -stepX;
    Move(dx, dy);
  }

  void OctantArc(int radius, std::uint8_t octants) {
    const double d = radius * scale_ / 2.613126;
    const bool clockwise = (octants & 0x80) != 0;
    const int start = (octants >> 4) & 7;
    // The low half is the number of octants, with 0 meaning the full circle: 0x23 starts at octant
    // 2 and runs anticlockwise over three.
    const int count = (octants & 0x0F) == 0 ? 8 : octants & 0x0F;
    static constexpr int kStart[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    double vx = kStart[start][0] * d, vy = kStart[start][1] * d;
    const double turn = clockwise ? -1 : 1;
    // A quarter turn makes the direction from the centre into the direction of travel.
    Rotate(vx, vy, turn * 1.57079632679);
    for (int i = 0; i < count; ++i) {
      Move(vx, vy);
      // Each octant is two moves with a 45 degree turn between them. The second vector is also the
      // first of the next octant, so eight octants close the circle.
      Rotate(vx, vy, turn * 0.785398163395);
      Move(vx, vy);
    }
  }

  void BulgeArc(int dx, int dy, int bulge) {
    // A quarter of the arc's angle, negative for a positive bulge. Bulge 127 gives -45 degrees, a
    // half circle run anticlockwise; bulge 0 gives a straight line.
    const double t = std::atan(bulge / -127.0);
    // Eight equal steps, each turned by half of t, add up to the chord times this factor, so
    // dividing by it makes the arc end exactly at (dx, dy).
    const double divisor = 8 * std::cos(t) * std::cos(t / 2) * std::cos(t / 4);
    double vx = dx * scale_ / divisor, vy = dy * scale_ / divisor;
    // The first step leaves the chord by seven quarters of t; the seven turns that follow bring
    // the last step to the same angle on the other side.
    Rotate(vx, vy, 1.75 * t);
    for (int i = 0; i < 8; ++i) {
      // The width is applied to the move alone, so that the turning works on the unstretched
      // vector.
      Move(w_ * vx, vy);
      Rotate(vx, vy, -t / 2);
    }
  }

  void BulgeArcs() {
    const double fromX = x_, fromY = y_;
    double sumX = 0, sumY = 0;
    // The pair (0, 0) ends the list and has no bulge byte after it.
    for (int dx = SignedNext(), dy = SignedNext(); dx != 0 || dy != 0; dx = SignedNext(), dy = SignedNext()) {
      BulgeArc(dx, dy, SignedNext());
      sumX += dx * scale_ * w_;
      sumY += dy * scale_;
    }
    // The end is set from the summed displacements, so rounding in the eight steps of each arc
    // does not build up.
    x_ = startX_ = fromX + sumX;
    y_ = startY_ = fromY + sumY;
  }

  void Move(double dx, double dy) {
    x_ += dx;
    y_ += dy;
    // With the pen up only the position changes; either way the next stroke starts from the new
    // point.
    if (penDown_) Stroke(startX_, startY_, x_, y_);
    startX_ = x_;
    startY_ = y_;
  }

  void Stroke(double x1, double y1, double x2, double y2) {
    font_.MoveTo(x1, y1);
    font_.LineTo(x2, y2);
  }

  struct Position {
    double x, y;
  };

  CFontSHX& font_;
  const ShxFontData& data_;
  const double h_, w_;
  double x_ = 0, y_ = 0;
  double startX_ = 0, startY_ = 0;
  double scale_ = 1, restore_ = 1;
  bool penDown_ = true;
  bool underline_ = false, overline_ = false;
  std::array<Position, kPositionStackSize> stack_{};
  // Number of saved positions, 0 to 16. It is not reset between glyphs.
  std::size_t depth_ = 0;
  const ShxFontData::Glyph* glyph_ = nullptr;
  std::uint32_t at_ = 0;
};

// ---- CFontSHX ----

bool CFontSHX::Open(const std::string& path) {
  Close();
  path_ = path;
  return Load();
}

bool CFontSHX::Load() {
  font_ = ShxFontData::Load(path_);
  return IsLoaded();
}

void CFontSHX::DrawText(std::string_view text, double h, double w) {
  if (!font_) return;
  // A new interpreter starts each text at (0, 0) with the pen down, no underline or overline and
  // an empty stack.
  Interpreter(*this, *font_, h, w).Draw(text);
}

}  // namespace kw::vc5
