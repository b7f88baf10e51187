#include "Filters/Vector/KwImport_VC5/TrueTypeFont.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <string>
#include <vector>

namespace {

using kw::vc5::CFontTTF;
using kw::vc5::TrueTypeFaces;

constexpr char kFamily[] = "Liberation Sans";

struct Glyph {
  std::vector<LONG> points;  // x, y pairs
  std::vector<LONG> counts;
};

class RecordingFont final : public CFontTTF {
 public:
  using CFontTTF::CFontTTF;
  std::vector<Glyph> glyphs;

 protected:
  void OutputPolyPolygon(const LONG* points, const LONG* counts, LONG contours) override {
    Glyph glyph;
    glyph.counts.assign(counts, counts + contours);
    LONG total = 0;
    for (LONG c : glyph.counts) total += c;
    glyph.points.assign(points, points + 2 * total);
    glyphs.push_back(glyph);
  }
};

std::vector<Glyph> Draw(FT_Face face, std::string_view text) {
  RecordingFont font(face, 96);
  font.DrawText(text);
  return font.glyphs;
}

// The outline of one character in font units, read straight from the font.
struct RawOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contourEnds;
  FT_Pos advance = 0;
};

RawOutline Raw(FT_Face face, char c) {
  EXPECT_EQ(FT_Load_Char(face, FT_ULong(c), FT_LOAD_NO_SCALE), 0);
  const FT_Outline& outline = face->glyph->outline;
  RawOutline raw;
  raw.points.assign(outline.points, outline.points + outline.n_points);
  raw.tags.assign(outline.tags, outline.tags + outline.n_points);
  raw.contourEnds.assign(outline.contours, outline.contours + outline.n_contours);
  raw.advance = face->glyph->metrics.horiAdvance;
  return raw;
}

// Pixels per font unit of a font whose cell (Windows ascent + descent) is 96 pixels high.
double CellScale(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  return 96.0 / (os2->usWinAscent + os2->usWinDescent);
}

// A font unit value in 16.16 fixed point, then rounded half up (the outline's integer form),
// or cut to its integer part (the form of a contour's start point).
LONG Rounded(FT_Pos v, double scale) {
  const auto fixed = std::int64_t(std::trunc(double(v) * scale * 65536));
  return LONG((fixed >> 16) + ((fixed >> 15) & 1));
}
LONG Floored(FT_Pos v, double scale) { return LONG(std::int64_t(std::trunc(double(v) * scale * 65536)) >> 16); }

class TrueTypeFont : public ::testing::Test {
 protected:
  void SetUp() override {
    face_ = faces_.Find(kFamily, false, false);
    ASSERT_NE(face_, nullptr);
    if (std::string(face_->family_name) != kFamily) GTEST_SKIP() << kFamily << " is not installed";
  }

  TrueTypeFaces faces_;
  FT_Face face_ = nullptr;
};

TEST_F(TrueTypeFont, FacesFollowWeightAndSlant) {
  EXPECT_STREQ(face_->style_name, "Regular");
  EXPECT_STREQ(faces_.Find(kFamily, true, false)->style_name, "Bold");
  EXPECT_STREQ(faces_.Find(kFamily, false, true)->style_name, "Italic");
  EXPECT_STREQ(faces_.Find(kFamily, true, true)->style_name, "Bold Italic");
  EXPECT_EQ(faces_.Find(kFamily, false, false), face_);  // opened once
  // A face that is not installed is replaced by another.
  EXPECT_NE(faces_.Find("No Such Face Anywhere", false, false), nullptr);
}

TEST_F(TrueTypeFont, StraightOutlinesKeepTheirPoints) {
  // "I" is one contour of four points on the curve.
  const RawOutline raw = Raw(face_, 'I');
  ASSERT_EQ(raw.points.size(), 4u);
  for (char tag : raw.tags) ASSERT_EQ(FT_CURVE_TAG(tag), FT_CURVE_TAG_ON);
  const double scale = CellScale(face_);

  // From the first point on: the others, the start cut to its integer part, the first again.
  std::vector<LONG> expected;
  for (int i : {1, 2, 3}) {
    expected.push_back(Rounded(raw.points[i].x, scale));
    expected.push_back(Rounded(raw.points[i].y, scale));
  }
  expected.push_back(Floored(raw.points[0].x, scale));
  expected.push_back(Floored(raw.points[0].y, scale));
  expected.push_back(expected[0]);
  expected.push_back(expected[1]);

  const std::vector<Glyph> glyphs = Draw(face_, "I");
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].counts, std::vector<LONG>{5});
  EXPECT_EQ(glyphs[0].points, expected);
}

TEST_F(TrueTypeFont, CurvesBecomeThreePointsAPiece) {
  const RawOutline raw = Raw(face_, 'O');
  const double scale = CellScale(face_);
  const std::vector<Glyph> glyphs = Draw(face_, "O");
  ASSERT_EQ(glyphs.size(), 1u);
  ASSERT_EQ(glyphs[0].counts.size(), raw.contourEnds.size());

  std::size_t first = 0, offset = 0;
  for (std::size_t c = 0; c < raw.contourEnds.size(); ++c) {
    const std::size_t last = std::size_t(raw.contourEnds[c]);
    std::size_t offCurve = 0, lines = 0;
    for (std::size_t i = first; i <= last; ++i) {
      const bool on = FT_CURVE_TAG(raw.tags[i]) == FT_CURVE_TAG_ON;
      const bool previousOn = FT_CURVE_TAG(raw.tags[i == first ? last : i - 1]) == FT_CURVE_TAG_ON;
      if (!on) ++offCurve;
      if (on && previousOn && i != first) ++lines;  // the closing line stays implicit
    }
    // Each off-curve point is one quadratic piece of three points, then two closing points.
    const std::size_t count = std::size_t(glyphs[0].counts[c]);
    EXPECT_EQ(count, 3 * offCurve + lines + 2) << "contour " << c;

    const LONG* points = glyphs[0].points.data() + 2 * offset;
    EXPECT_EQ(points[2 * (count - 1)], points[0]);
    EXPECT_EQ(points[2 * (count - 1) + 1], points[1]);
    ASSERT_EQ(FT_CURVE_TAG(raw.tags[first]), FT_CURVE_TAG_ON);
    EXPECT_EQ(points[2 * (count - 2)], Floored(raw.points[first].x, scale));
    EXPECT_EQ(points[2 * (count - 2) + 1], Floored(raw.points[first].y, scale));
    first = last + 1;
    offset += count;
  }
}

TEST_F(TrueTypeFont, GlyphsAdvanceByTheirCellIncrement) {
  const double scale = CellScale(face_);
  const LONG spaceAdvance = LONG(std::lround(double(Raw(face_, ' ').advance) * scale));
  const std::vector<Glyph> alone = Draw(face_, "I");
  // The space draws nothing and moves the next glyph by its advance.
  const std::vector<Glyph> spaced = Draw(face_, " I");
  ASSERT_EQ(spaced.size(), 1u);
  for (std::size_t i = 0; i < alone[0].points.size(); i += 2) {
    EXPECT_EQ(spaced[0].points[i], alone[0].points[i] + spaceAdvance);
    EXPECT_EQ(spaced[0].points[i + 1], alone[0].points[i + 1]);
  }
  EXPECT_TRUE(Draw(face_, "  ").empty());
}

TEST_F(TrueTypeFont, CellMetricsOfAWindowsFont) {
  // Liberation Sans has Arial's metrics: at a 96-pixel cell its ascent is 78 pixels.
  const std::optional<kw::vc5::CellMetrics> metrics = kw::vc5::MeasureCell(face_, 96);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->ascent, 78);
  EXPECT_DOUBLE_EQ(metrics->pixelsPerUnit, CellScale(face_));
}

}  // namespace
