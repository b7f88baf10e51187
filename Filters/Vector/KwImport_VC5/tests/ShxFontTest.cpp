#include "Filters/Vector/KwImport_VC5/ShxFont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Filters/Vector/KwImport_VC5/tests/ShxWriter.h"

namespace {

using kw::vc5::ShxFontData;
using kw::vc5::testing::ShapeFont;
using kw::vc5::testing::ShxGlyph;
using kw::vc5::testing::UnicodeFont;
using Strokes = std::vector<std::string>;

// Records every stroke as "x1,y1 x2,y2", rounded to a thousandth.
class RecordingFont final : public kw::vc5::CFontSHX {
 public:
  Strokes strokes;

 protected:
  void MoveTo(double x, double y) override {
    x_ = x;
    y_ = y;
  }
  void LineTo(double x, double y) override { strokes.push_back(Point(x_, y_) + " " + Point(x, y)); }

 private:
  static std::string Point(double x, double y) {
    std::ostringstream text;
    text << Round(x) << "," << Round(y);
    return text.str();
  }
  static double Round(double v) {
    const double r = std::round(v * 1000) / 1000;
    return r == 0 ? 0 : r;  // no "-0"
  }
  double x_ = 0, y_ = 0;
};

// Vector bytes: length in the high nibble, direction (0 east, 4 north, 8 west, 12 south) low.
constexpr std::uint8_t kUp4 = 0x44, kRight4 = 0x40, kDown4 = 0x4C, kRight2 = 0x20;

// A font of height 10 with A (up, right, down), ? (right 2), % and the degree sign.
std::string TestFont() {
  return ShapeFont(10, {{'A', {kUp4, kRight4, kDown4}},
                        {'?', {kRight2}},
                        {'5', {0x11}},
                        {'0', {0x13}},
                        {'%', {0x16}},
                        {256, {0x12}},
                        {'B', {11, kUp4, kUp4, kUp4, kUp4, kUp4, kRight4}},
                        {'C', {5, kUp4, 6, kRight4}},
                        {'D', {14, kUp4, kRight4}},
                        {'E', {3, 2, kRight4, 7, 65, kRight4}},
                        {'F', {2, kUp4, 1, kRight4}}});
}

Strokes Draw(const std::string& font, std::string_view text, double h = 10, double w = 1) {
  RecordingFont drawing;
  drawing.Use(ShxFontData::FromBytes(font));
  drawing.DrawText(text, h, w);
  return drawing.strokes;
}

TEST(ShxFont, VectorsMoveThePenGlyphAfterGlyph) {
  EXPECT_EQ(Draw(TestFont(), "AA"), (Strokes{"0,0 0,4", "0,4 4,4", "4,4 4,0", "4,0 4,4", "4,4 8,4", "8,4 8,0"}));
  // Twice the height draws twice as large; the width factor applies to x only.
  EXPECT_EQ(Draw(TestFont(), "A", 20, 0.5), (Strokes{"0,0 0,8", "0,8 4,8", "4,8 4,0"}));
}

TEST(ShxFont, TextCodes) {
  struct Case {
    const char* text;
    Strokes strokes;
  };
  const Case cases[] = {
      {"%%d", {"0,0 1,1"}},  // the shape numbered 256
      {"%%248", {"0,0 1,1"}},
      {"%%065", {"0,0 0,4", "0,4 4,4", "4,4 4,0"}},
      {"50%", {"0,0 1,0.5", "1,0.5 1.5,1.5", "1.5,1.5 0.5,2.5"}},  // '5', '0', '%'
      {"%%%", {"0,0 -1,1"}},
      {"x", {"0,0 2,0"}},     // no glyph: '?'
      {"%%q?", {"0,0 2,0"}},  // an unknown code draws nothing
      {"%%127", {}},
      {"\x7f", {}},
      {"A%%", {"0,0 0,4", "0,4 4,4", "4,4 4,0"}},  // a cut-short code ends the text
      {"%%999", {"0,0 2,0"}},                      // past the index: '?'
  };
  for (const Case& c : cases) EXPECT_EQ(Draw(TestFont(), c.text), c.strokes) << c.text;
}

TEST(ShxFont, UnderlineAndOverlineRunOverEachCharacter) {
  // A line of length h per character, drawn before the glyph.
  EXPECT_EQ(Draw(TestFont(), "%%u??%%u?"), (Strokes{"10,-2 0,-2", "0,0 2,0", "12,-2 2,-2", "2,0 4,0", "4,0 6,0"}));
  EXPECT_EQ(Draw(TestFont(), "%%O?"), (Strokes{"10,10 0,10", "0,0 2,0"}));
}

TEST(ShxFont, Commands) {
  struct Case {
    const char* text;
    Strokes strokes;
  };
  const Case cases[] = {
      {"B", {"0,0 4,0"}},             // 11 passes five bytes and leaves the pen
      {"C", {"0,0 0,4", "0,0 4,0"}},  // push, up 4, pop, right 4
      {"D", {"0,0 4,0"}},             // 14 passes the next vector
      {"E", {"0,0 2,0", "2,0 4,0"}},  // divide by 2; 7 restores that scale
      {"F", {"0,4 4,4"}},             // pen up, up 4, pen down, right 4
  };
  for (const Case& c : cases) EXPECT_EQ(Draw(TestFont(), c.text), c.strokes) << c.text;
}

TEST(ShxFont, ArcsAndDisplacements) {
  const std::string font = ShapeFont(10, {{'O', {10, 4, 0x01}},
                                          {'S', {12, 8, 0, 0}},
                                          {'U', {12, 8, 0, 127}},
                                          {'M', {9, 2, 3, 0xFE, 0, 0, 0, 8, 1, 0xFF}},
                                          {'N', {13, 8, 0, 127, 8, 0, 0, 0, 0, kUp4}}});
  // One octant of radius 4 from octant 0, counter-clockwise: two steps of 4 / 2.613126,
  // turning 45 degrees between them.
  EXPECT_EQ(Draw(font, "O"), (Strokes{"0,0 0,1.531", "0,1.531 -1.082,2.613"}));

  // A bulge of 0 is a straight line in eight steps; 127 a half circle below the chord.
  const Strokes straight = Draw(font, "S", 10, 0.5);
  ASSERT_EQ(straight.size(), 8u);
  EXPECT_EQ(straight.back(), "3.5,0 4,0");
  const Strokes half_circle = Draw(font, "U");
  ASSERT_EQ(half_circle.size(), 8u);
  EXPECT_EQ(half_circle[3].substr(half_circle[3].find(' ') + 1), "4,-4");
  EXPECT_EQ(half_circle.back().substr(half_circle.back().find(' ') + 1), "8,0");

  // 9: displacements up to 0, 0; then 8 moves once more.
  EXPECT_EQ(Draw(font, "M"), (Strokes{"0,0 2,3", "2,3 0,3", "0,3 1,2"}));
  // 13: two arcs; afterwards the pen stands at the sum of their chords.
  const Strokes arcs = Draw(font, "N");
  ASSERT_EQ(arcs.size(), 17u);
  EXPECT_EQ(arcs.back(), "16,0 16,4");
}

TEST(ShxFont, UnicodeFontsIndexOnlyTheFirstCodesBelow256) {
  const std::string font = UnicodeFont(6, 4, {{'?', {kRight2}}, {'A', {kUp4}}, {300, {kRight4}}, {'B', {kDown4}}});
  EXPECT_EQ(Draw(font, "A"), (Strokes{"0,0 0,4"}));
  EXPECT_EQ(Draw(font, "B"), (Strokes{"0,0 2,0"}));  // indexed after code 300: not found
  // The height is above + below.
  EXPECT_EQ(Draw(font, "A", 20), (Strokes{"0,0 0,8"}));
}

TEST(ShxFont, FontsWithoutInformationHaveHeightOne) {
  const std::string font = ShapeFont(0, {{'A', {kUp4}}}, false);
  EXPECT_EQ(Draw(font, "A", 2), (Strokes{"0,0 0,8"}));
}

TEST(ShxFont, DamagedFontsStayInsideTheirData) {
  std::string font = TestFont();
  // Definitions longer than the file, then a file cut inside a glyph.
  std::string longer = font;
  longer[32] = char(0xFF);
  longer[33] = char(0xFF);
  Draw(longer, "A?%%d");
  for (std::size_t size = 0; size < font.size(); size += 3) {
    Draw(font.substr(0, size), "AB?%%uC%%d");
  }
  // Pushes past the stack and pops of an empty stack are passed over.
  const std::string stack =
      ShapeFont(10, {{'P', std::vector<std::uint8_t>(40, 5)}, {'Q', std::vector<std::uint8_t>(40, 6)}});
  EXPECT_TRUE(Draw(stack, "PQQ").empty());
  // A code 9 list cut short by the end of its glyph ends there.
  const std::string endless = ShapeFont(10, {{'A', {9, 1, 1, 1, 1}}});
  EXPECT_EQ(Draw(endless, "A"), (Strokes{"0,0 1,1", "1,1 2,2"}));
}

}  // namespace
