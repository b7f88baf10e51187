// The parts of the FelixCAD reader on their own: colours, line styles, transforms, shape fonts,
// the stroke font and the font lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "Filters/Vector/KwImport_FelixCAD/FelixColors.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixRecords.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixText.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixTransform.h"
#include "Filters/Vector/KwImport_FelixCAD/tests/FlxWriter.h"

namespace {

using namespace kw::felix;

// Records the strokes of a text, rounded to a millionth so that expectations read plainly.
struct Strokes final : StrokeSink {
  std::vector<std::array<double, 4>> lines;
  std::vector<std::vector<Point3>> outlines;

  static double Rounded(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }
  void Line(const Point3& a, const Point3& b) override {
    lines.push_back({Rounded(a.x), Rounded(a.y), Rounded(b.x), Rounded(b.y)});
  }
  void Outline(std::span<const Point3> points) override { outlines.emplace_back(points.begin(), points.end()); }
};
using Lines = std::vector<std::array<double, 4>>;

TextPlacement At(double x, double y, double height = 10, double widthFactor = 1, double rotation = 0) {
  return {{x, y, 0}, height, rotation, widthFactor};
}

TEST(FelixColors, TheTableOfColourNumbers) {
  const std::pair<int, Rgb> cases[] = {
      {0, {0, 0, 0}},         {1, {255, 0, 0}},       {2, {255, 255, 0}},     {3, {0, 255, 0}},
      {4, {0, 255, 255}},     {5, {0, 0, 255}},       {6, {255, 0, 255}},     {7, {255, 255, 255}},
      {8, {192, 192, 192}},   {9, {255, 255, 255}},   {10, {255, 0, 0}},      {11, {255, 128, 128}},
      {12, {166, 0, 0}},      {13, {166, 83, 83}},    {14, {128, 0, 0}},      {15, {128, 64, 64}},
      {16, {76, 0, 0}},       {17, {76, 38, 38}},     {18, {38, 0, 0}},       {19, {38, 19, 19}},
      {248, {38, 0, 10}},     {249, {38, 19, 24}},    {250, {84, 84, 84}},    {251, {118, 118, 118}},
      {252, {152, 152, 152}}, {253, {187, 187, 187}}, {254, {221, 221, 221}}, {255, {255, 255, 255}},
      {300, {255, 255, 255}}, {-1, {255, 255, 255}},
  };
  for (const auto& [number, rgb] : cases) {
    const Rgb c = ColorOfNumber(number);
    EXPECT_TRUE(c == rgb) << number << ": " << int(c.red) << " " << int(c.green) << " " << int(c.blue);
  }
  // A hue a third of the way round (green at 90 ... 99) keeps its shades.
  EXPECT_TRUE(ColorOfNumber(90) == (Rgb{0, 255, 0}));
  EXPECT_EQ(ColorRef({1, 2, 3}), 0x030201);
}

TEST(FelixLinetypes, DescriptionsGiveLineStyles) {
  const std::pair<const char*, int> cases[] = {
      {"__ __ __", 1}, {"__ . __", 3}, {"__ . . __", 4}, {". . .", 2}, {"", 0}, {"-- ..", 4},
  };
  for (const auto& [description, style] : cases) {
    EXPECT_EQ(LineStyleOfDescription(description), style) << description;
  }
}

Point3 Rounded(const Point3& p) { return {Strokes::Rounded(p.x), Strokes::Rounded(p.y), Strokes::Rounded(p.z)}; }

TEST(FelixTransforms, ViewsExtrusionsAndInserts) {
  const Point3 p{1, 2, 3};
  // Looking down the z axis changes nothing; looking from the front shows x across, z up.
  EXPECT_EQ(Rounded(ViewRotation({0, 0, 1}).Apply(p)), p);
  const Point3 front = Rounded(ViewRotation({0, -1, 0}).Apply(p));
  EXPECT_EQ(front.x, 1);
  EXPECT_EQ(front.y, 3);

  // An extrusion pointing down mirrors x (the arbitrary axis algorithm); (0, 0, 1) and a
  // direction of no length give no axes.
  Transform axes;
  ASSERT_TRUE(ExtrusionAxes({0, 0, -2}, axes));
  EXPECT_EQ(Rounded(axes.Apply(p)), (Point3{-1, 2, -3}));
  EXPECT_FALSE(ExtrusionAxes({0, 0, 1}, axes));
  EXPECT_FALSE(ExtrusionAxes({0, 0, 0}, axes));

  // An insert scales and turns about its insertion point, the block's base point put there; a
  // transform composed with another applies first.
  const Transform insert = InsertTransform({10, 20, 0}, 2, 3, 1, 90, {1, 1, 0});
  EXPECT_EQ(Rounded(insert.Apply({1, 1, 0})), (Point3{10, 20, 0}));
  EXPECT_EQ(Rounded(insert.Apply({2, 1, 0})), (Point3{10, 22, 0}));
  EXPECT_EQ(Rounded(insert.Apply({1, 2, 0})), (Point3{7, 20, 0}));
  const Transform moved = insert.Then(Transform::Translation({100, 0, 0}));
  EXPECT_EQ(Rounded(moved.Apply({2, 1, 0})), (Point3{110, 22, 0}));
}

// A font with a few shapes: 65 ('A') a vector up-left, 37 ('%') and 248 (degree) a vector
// right, 48 ('0') one up.
flx::Font SmallFont() {
  flx::Font font;
  font.Shape(65).Unit(1).Vector(5, 4).End();
  font.Shape(37, 10).Vector(0, 10).End();
  font.Shape(248, 10).Vector(0, 5).End();
  font.Shape(48, 10).Vector(4, 10).End();
  font.Shape(53, 10).Vector(12, 10).End();
  return font;
}

TEST(FelixShapeFonts, VectorsInSixteenDirectionsWithTheWidthFactor) {
  const auto font = ShapeFont::FromBytes(SmallFont().Text());
  ASSERT_TRUE(font->Loaded());
  Strokes strokes;
  font->DrawText(strokes, At(0, 0, 10, 2), "A");
  EXPECT_EQ(strokes.lines, (Lines{{0, 0, -4, 4}}));
}

TEST(FelixShapeFonts, ControlCodesSelectShapes) {
  const auto font = ShapeFont::FromBytes(SmallFont().Text());
  struct Case {
    const char* text;
    Lines lines;
  } cases[] = {
      {"%%d", {{0, 0, 5, 0}}},
      {"%%065", {{0, 0, -2, 4}}},
      {"50%", {{0, 0, 0, -10}, {0, -10, 0, 0}, {0, 0, 10, 0}}},
      {"%%%", {{0, 0, 10, 0}}},
      {"%%x%%", {}},  // an unknown code is dropped, a %% cut short ends the text
      {"Z\x01", {}},  // characters without shapes draw nothing and do not move the pen
      {"%%u0%%u0", {{0, 0, 10, 0}, {0, 0, 0, 10}, {0, 10, 0, 20}}},
      {"%%o0", {{0, 10, 10, 10}, {0, 0, 0, 10}}},
  };
  for (const Case& c : cases) {
    Strokes strokes;
    font->DrawText(strokes, At(0, 0), c.text);
    EXPECT_EQ(strokes.lines, c.lines) << c.text;
  }
}

TEST(FelixShapeFonts, LinesStartBelowOneAnotherAndTurnWithTheText) {
  const auto font = ShapeFont::FromBytes(SmallFont().Text());
  Strokes strokes;
  font->DrawText(strokes, At(100, 50), "0\n0\n0");
  EXPECT_EQ(strokes.lines, (Lines{{100, 50, 100, 60}, {100, 40, 100, 50}, {100, 30, 100, 40}}));

  Strokes turned;
  font->DrawText(turned, At(100, 50, 10, 1, std::numbers::pi / 2), "%");
  EXPECT_EQ(turned.lines, (Lines{{100, 50, 100, 60}}));
}

TEST(FelixShapeFonts, ArcsStackAndPen) {
  flx::Font f;
  // 'a': a quarter circle counter-clockwise from octant 0, radius 10 units.
  f.Shape('a', 10).Record(13, {0, 0, 0, 10, 0, 2, 0});
  // 'b': a half circle as a bulge vector 10 to the right; then a straight one up.
  f.End().Shape('b', 10).Record(14, {10, 0, 127}).Record(14, {0, 10, 0});
  // 'c': push, move with the pen up, draw, pop, draw.
  f.End().Shape('c', 10).Record(4, {0}).Pen(false).Move(5, 5).Pen(true).Move(1, 0);
  f.Record(4, {1}).Move(0, -1).End();
  const auto font = ShapeFont::FromBytes(f.Text());

  Strokes arc;
  font->DrawText(arc, At(0, 0), "a");
  ASSERT_EQ(arc.lines.size(), 8u);
  EXPECT_EQ(arc.lines.front()[0], 0);
  EXPECT_EQ(arc.lines.back()[2], -10);
  EXPECT_EQ(arc.lines.back()[3], 10);
  for (const auto& l : arc.lines) EXPECT_NEAR(std::hypot(l[2] + 10, l[3]), 10, 1e-5);

  Strokes bulge;
  font->DrawText(bulge, At(0, 0), "b");
  ASSERT_EQ(bulge.outlines.size(), 1u);
  const std::vector<Point3>& half = bulge.outlines[0];
  ASSERT_EQ(half.size(), 32u);  // the ends and a point every 6 degrees between
  EXPECT_EQ(Rounded(half.front()), (Point3{0, 0, 0}));
  EXPECT_EQ(Rounded(half.back()), (Point3{10, 0, 0}));
  for (const Point3& p : half) {
    EXPECT_NEAR(std::hypot(p.x - 5, p.y), 5, 1e-9);
    EXPECT_LE(p.y, 1e-9);
  }
  EXPECT_EQ(bulge.lines, (Lines{{10, 0, 10, 10}}));

  Strokes stacked;
  font->DrawText(stacked, At(0, 0), "c");
  EXPECT_EQ(stacked.lines, (Lines{{5, 5, 6, 5}, {0, 0, 0, -1}}));
}

TEST(FelixShapeFonts, BigFontsAndOtherFilesDrawNothing) {
  flx::Font big(true);
  big.Shape(65, 10).Vector(0, 10).End();
  flx::Font other(false, "FCAD Font");
  other.Shape(65, 10).Vector(0, 10).End();
  const auto bigFont = ShapeFont::FromBytes(big.Text());
  EXPECT_TRUE(bigFont->Loaded());
  EXPECT_FALSE(bigFont->HasShape(65));
  flx::Font lower(false, "fcad-font");
  lower.Shape(65, 10).Vector(0, 10).End();
  EXPECT_TRUE(ShapeFont::FromBytes(lower.Text())->HasShape(65));
  std::string notFont = "AutoCAD-86 shapes 1.0";
  for (const std::string& bytes : {big.Text(), other.Text(), notFont, std::string()}) {
    Strokes strokes;
    ShapeFont::FromBytes(bytes)->DrawText(strokes, At(0, 0), "AAA");
    EXPECT_TRUE(strokes.lines.empty());
  }
}

TEST(FelixShapeFonts, DamagedFontsAreSafe) {
  std::mt19937 random(11010);
  const std::string good = SmallFont().Text();
  std::string text;
  for (int c = 1; c < 256; ++c) text += char(c);
  text += "%%999%%255";
  for (int round = 0; round < 400; ++round) {
    std::string bytes = good;
    if (round % 2 == 0) {
      for (int i = 0; i < 4; ++i) bytes[20 + random() % (bytes.size() - 20)] = char(random());
    } else {
      bytes.resize(20 + random() % (bytes.size() - 20));
    }
    Strokes strokes;
    ShapeFont::FromBytes(bytes)->DrawText(strokes, At(0, 0), text);
  }
  // Pushes beyond the stack's ten entries and pops of an empty stack are passed over.
  flx::Font pushes;
  pushes.Shape('p', 10);
  for (int i = 0; i < 20; ++i) pushes.Record(4, {0});
  for (int i = 0; i < 30; ++i) pushes.Record(4, {1});
  Strokes strokes;
  ShapeFont::FromBytes(pushes.End().Text())->DrawText(strokes, At(0, 0), "ppp");
  EXPECT_TRUE(strokes.lines.empty());
}

TEST(FelixStrokeFont, GlyphsAdvanceAndRules) {
  using Stroke = std::array<float, 4>;
  EXPECT_EQ(StrokeFontGlyph('A').strokes, (std::vector<Stroke>{{0, 0, 0, 0.75f},
                                                               {0, 0.75f, 0.25f, 1},
                                                               {0.25f, 1, 0.5f, 1},
                                                               {0.5f, 1, 0.75f, 0.75f},
                                                               {0.75f, 0.75f, 0.75f, 0},
                                                               {0, 0.375f, 0.75f, 0.375f}}));
  EXPECT_EQ(StrokeFontGlyph('H').strokes,
            (std::vector<Stroke>{{0, 0, 0, 1}, {0.75f, 0, 0.75f, 1}, {0, 0.5f, 0.75f, 0.5f}}));
  EXPECT_EQ(StrokeFontGlyph('1').strokes,
            (std::vector<Stroke>{{0, 0.75f, 0.25f, 1}, {0.25f, 1, 0.25f, 0}, {0, 0, 0.5f, 0}}));
  EXPECT_EQ(StrokeFontGlyph('1').advance, 0.8);
  EXPECT_EQ(StrokeFontGlyph('I').advance, 0.4);
  for (int code = 33; code <= 130; ++code) {
    for (const auto& s : StrokeFontGlyph(code).strokes) {
      for (int i = 0; i < 4; i += 2) {
        EXPECT_TRUE(s[i] >= 0 && s[i] <= 0.75f && s[i + 1] >= -0.25f && s[i + 1] <= 1) << code;
      }
    }
  }

  // B follows A one character width on; a line end starts the next line one height down.
  Strokes ab;
  DrawStrokeFontText(ab, At(0, 0, 10, 1), "AB\nH");
  ASSERT_EQ(ab.lines.size(), 6u + StrokeFontGlyph('B').strokes.size() + 3u);
  EXPECT_EQ(ab.lines[0], (std::array<double, 4>{0, 0, 0, 7.5}));
  EXPECT_EQ(ab.lines[6], (std::array<double, 4>{10, 0, 10, 10}));
  EXPECT_EQ(ab.lines[ab.lines.size() - 3], (std::array<double, 4>{0, -10, 0, 0}));

  // An underline left on is drawn at the end, 0.1 h below the baseline; %%200 is past the font.
  Strokes ruled;
  DrawStrokeFontText(ruled, At(5, 5, 10, 2), "%%u%%200");
  ASSERT_FALSE(ruled.lines.empty());
  EXPECT_EQ(ruled.lines.back(), (std::array<double, 4>{5, 4, 5 + 0.8 * 20, 4}));
  EXPECT_EQ(ruled.lines.size(), StrokeFontGlyph('?').strokes.size() + 1);

  Strokes signs;
  DrawStrokeFontText(signs, At(0, 0), "%%d%%p%%c");
  EXPECT_EQ(signs.lines.size(), StrokeFontGlyph(127).strokes.size() + StrokeFontGlyph(128).strokes.size() +
                                    StrokeFontGlyph(129).strokes.size());
}

class FelixFontLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "flxfonts-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    Write("Simple.FSH", SmallFont().Text());
    Write("other.fsh", SmallFont().Text());
    Write("bad.fsh", "not a font at all");
    std::filesystem::create_directory(folder_ + "/elsewhere");
    Write("elsewhere/hidden.fsh", SmallFont().Text());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  // How a text of the style draws: "shape", "stroke" or "nothing".
  static std::string Drawn(FontLibrary& fonts, const char* style) {
    Strokes strokes;
    fonts.DrawText(strokes, At(0, 0), "%", style);
    if (strokes.lines == Lines{{0, 0, 10, 0}}) return "shape";
    return strokes.lines.empty() ? "nothing" : "stroke";
  }
  std::string folder_;
};

TEST_F(FelixFontLookup, FontsAreFoundBesideTheDocumentOnly) {
  const std::vector<TextStyle> styles = {
      {"windows", "C:\\FONTS\\simple.fsh"},  // the file-name part, found without regard to case
      {"renamed", "OTHER.SHX"},              // not as named: with ".fsh"
      {"bad", "bad.fsh"},                    // takes a slot, draws nothing
      {"absolute", "/etc/passwd"},           // only beside the document: not found
      {"climbing", "../elsewhere/hidden.fsh"},
      {"none", std::nullopt},
  };
  FontLibrary fonts(styles, folder_);
  EXPECT_EQ(Drawn(fonts, "WINDOWS"), "shape");
  EXPECT_EQ(Drawn(fonts, "renamed"), "shape");
  EXPECT_EQ(Drawn(fonts, "bad"), "nothing");
  EXPECT_EQ(Drawn(fonts, "absolute"), "stroke");
  EXPECT_EQ(Drawn(fonts, "climbing"), "stroke");
  EXPECT_EQ(Drawn(fonts, "none"), "stroke");
  EXPECT_EQ(Drawn(fonts, "unknown"), "stroke");

  // Without the document's folder nothing is looked for; a font folder list is searched.
  FontLibrary homeless(styles, "");
  EXPECT_EQ(Drawn(homeless, "windows"), "stroke");
  FontLibrary listed(styles, "", {folder_ + "/elsewhere", folder_});
  EXPECT_EQ(Drawn(listed, "renamed"), "shape");
}

TEST_F(FelixFontLookup, TwentyFiveFontsAtMost) {
  std::vector<TextStyle> styles;
  for (int i = 0; i < 27; ++i) styles.push_back({flx::Numbered("s", i), "other.fsh"});
  FontLibrary fonts(styles, folder_);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(Drawn(fonts, styles[i].name.c_str()), "shape") << i;
  EXPECT_EQ(Drawn(fonts, "s25"), "stroke");
  EXPECT_EQ(Drawn(fonts, "s0"), "shape");
}

}  // namespace
