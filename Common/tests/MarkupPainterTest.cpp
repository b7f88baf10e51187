/*
 * Paints markup records onto a canvas that logs its calls as text, then compares the log with the
 * calls each kind should make. A record is built, placed on a page by PlaceMarkup and handed to
 * PaintMarkup with the canvas and a supply of pictures and label offsets. Expected lines are
 * written in painting coordinates, where y runs up from the bottom of the page. Two further tests
 * check the placement for both directions of document y and the bounds gathered by a canvas that
 * measures the painting.
 */
#include "Common/MarkupPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace kw {
namespace {

// A canvas that writes down what is painted, one call a line.
class RecordingCanvas final : public MarkupCanvas {
 public:
  std::string log;

  void Save() override { Add("save"); }
  void Restore() override { Add("restore"); }
  // Coordinates that follow are relative to (x, y) until the matching restore, which is why a
  // turned rectangle is logged as starting at -100 -50, half its size from the centre.
  void Rotate(double degrees, double x, double y) override { Add("rotate " + N(degrees) + " " + N(x) + " " + N(y)); }
  void SetOpacity(double alpha) override { Add("opacity " + N(alpha)); }
  void SetFillColor(uint32_t color) override { Add("fill " + Hex(color)); }
  void SetStrokeColor(uint32_t color) override { Add("stroke " + Hex(color)); }
  void SetHatch(HatchStyle style, double width, double distance, uint32_t color) override {
    Add("hatch " + std::to_string(int(style)) + " " + N(width) + " " + N(distance) + " " + Hex(color));
  }
  void SetLineWidth(double width) override { Add("width " + N(width)); }
  void SetLineCap(int cap) override { Add("cap " + std::to_string(cap)); }
  void SetLineJoin(int join) override { Add("join " + std::to_string(join)); }
  void SetDash(std::string_view pattern) override { Add("dash [" + std::string(pattern) + "]"); }
  void MoveTo(double x, double y) override { Add("m " + N(x) + " " + N(y)); }
  void LineTo(double x, double y) override { Add("l " + N(x) + " " + N(y)); }
  // Only the end point is logged, so changes to the control points go unnoticed by these tests.
  void CurveTo(double, double, double, double, double x3, double y3) override { Add("c " + N(x3) + " " + N(y3)); }
  void Paint(PaintMode mode) override { Add("paint " + Mode(mode)); }
  void Rectangle(double left, double bottom, double width, double height, PaintMode mode) override {
    Add("rect " + N(left) + " " + N(bottom) + " " + N(width) + " " + N(height) + " " + Mode(mode));
  }
  void Ellipse(double left, double bottom, double width, double height, PaintMode mode) override {
    Add("ellipse " + N(left) + " " + N(bottom) + " " + N(width) + " " + N(height) + " " + Mode(mode));
  }
  // Reports success and logs the size alone; the face and style are not checked.
  bool SetFont(std::u16string_view, int, double size) override {
    Add("font " + N(size));
    return true;
  }
  bool HasGlyphs(std::u16string_view) override { return true; }
  void SetLeading(double) override {}
  // A fixed 5 units a character keeps text positions independent of real fonts: "5 m" measures 15.
  double TextWidth(std::u16string_view text) override { return 5.0 * text.size(); }
  void TextAt(double x, double top, std::u16string_view) override { Add("text " + N(x) + " " + N(top)); }
  // Free text shows the inset of 2 mm, 5.669 units at 72 to the inch: left is 100 + 5.669, and the
  // width 200 - 2 * 5.669 = 188.661.
  void TextBox(double left, double top, double width, double height, std::u16string_view) override {
    Add("textbox " + N(left) + " " + N(top) + " " + N(width) + " " + N(height));
  }
  void Image(const DibParts&, double x, double y, double width, double height) override {
    Add("image " + N(x) + " " + N(y) + " " + N(width) + " " + N(height));
  }

 private:
  void Add(const std::string& line) { log += line + "\n"; }
  static std::string N(double v) {
    char text[32];
    // Rounding residue, as from the sine of a half turn, would print as -0 or 1e-17 and break the
    // text comparison, so tiny values become 0. %g keeps six significant digits, which the
    // expected numbers must match.
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return text;
  }
  static std::string Hex(uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", c);
    return text;
  }
  static std::string Mode(PaintMode mode) {
    switch (mode) {
      case PaintMode::Stroke: return "S";
      case PaintMode::Fill: return "f";
      case PaintMode::CloseStroke: return "s";
      case PaintMode::CloseFillStroke: return "b";
      case PaintMode::Discard: return "n";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "?";
  }
};

// Offers no picture and a zero label offset, so what is painted depends on the record alone.
class NoSupply final : public MarkupSupply {
 public:
  bool Picture(std::vector<uint8_t>&) override { return false; }
  void LabelOffset(double& dx, double& dy) override { dx = dy = 0; }
};

// A record placed at scale 1 on an unturned page 1000 units high, document y down.
MarkupPlacement Placed(const MarkupRecord& record) {
  MarkupFrame frame;
  frame.hd = frame.ph = 1000;
  return PlaceMarkup(record, 1, frame, false);
}

// A new canvas for each record keeps the logs of different cases apart.
std::string Painted(const MarkupRecord& record) {
  RecordingCanvas canvas;
  NoSupply supply;
  PaintMarkup(canvas, Placed(record), supply);
  return canvas.log;
}

// Common base for the cases: a 200 x 100 box with distinct line and fill colours, so the log shows
// which of them was used. Setting extendedStyle selects the long dash patterns; cases for legacy
// records put it back to 0.
MarkupRecord Record(MarkupType type, int subtype, int fillStyle = 0) {
  MarkupRecord r;
  r.extendedStyle = 1;
  r.markupType = static_cast<int32_t>(type);
  r.subtype = static_cast<int16_t>(subtype);
  r.fillStyle = static_cast<int16_t>(fillStyle);
  r.lineColor = 0x0000FF;
  r.fillColor = 0x00FF00;
  r.lineWidth = 2;
  r.corner1 = {100, 100, 0};
  r.corner2 = {300, 200, 0};
  return r;
}

// What the painter paints for each kind, by the rules the PDF burn-in follows.
TEST(MarkupPainter, PaintsEachKindByItsRules) {
  struct Case {
    const char* what;
    MarkupRecord record;
    std::vector<std::string> expected;  // lines in this order
    // Text that may appear nowhere in the log, whatever its position.
    std::vector<std::string> absent = {};
  };
  // Takes the record by value, so a change never reaches the shape shared by the other cases.
  auto with = [](MarkupRecord r, auto change) {
    change(r);
    return r;
  };
  const MarkupRecord shape = Record(MarkupType::Shape, 0, 2);
  // The box spans y 100 to 200 from the page top, so its bottom paints at 1000 - 200 = 800, giving
  // "rect 100 800 200 100". The closing letter is the paint mode: b fills and strokes, s strokes
  // only, f fills only and n paints nothing. Fill opacities go by tenths: 0.35 drops to 0.3, while
  // 0.05 comes up to 0.1.
  const std::vector<Case> cases = {
      {"an extended fill opacity of 0.35 paints in 0.3",
       with(shape, [](auto& r) { r.fillAlpha = 0.35; }),
       {"opacity 0.3", "rect 100 800 200 100 b"}},
      {"0.05 in 0.1", with(shape, [](auto& r) { r.fillAlpha = 0.05; }), {"opacity 0.1"}},
      {"no fill opacity takes the line's",
       with(shape, [](auto& r) { r.fillAlpha = 0, r.lineAlpha = 0.6; }),
       {"opacity 0.6", "rect 100 800 200 100 s"}},
      {"a legacy transparent record in 0.7",
       with(shape, [](auto& r) { r.extendedStyle = 0, r.transparent = 1; }),
       {"opacity 0.7"}},
      {"a fill opacity below -0.9 sets none",
       with(shape, [](auto& r) { r.fillAlpha = -0.95; }),
       {"cap 0"},
       {"opacity"}},
      {"dash style 3, long", with(shape, [](auto& r) { r.dashStyle = 3; }), {"cap 0", "dash [10 5 2 5 2 5]"}},
      {"dash style 3, short",
       with(shape, [](auto& r) { r.dashStyle = 3, r.extendedStyle = 0; }),
       {"cap 1", "dash [4 4 0 4]"}},
      {"an unknown hatch style hatches falling diagonals",
       with(shape, [](auto& r) { r.fillStyle = 4, r.hatchStyle = 7; }),
       {"hatch 2 0.5 6 0000FF", "rect 100 800 200 100 b"}},
      {"fill styles of 6 and more paint nothing",
       with(shape, [](auto& r) { r.fillStyle = 7; }),
       {"rect 100 800 200 100 n"}},
      {"a turned rectangle turns about its centre",
       with(shape, [](auto& r) { r.rotation = 30; }),
       {"save", "rotate -30 200 850", "rect -100 -50 200 100 b", "restore"}},
      {"an ellipse", Record(MarkupType::Shape, 2, 3), {"fill FFFFFF", "ellipse 100 800 200 100 b"}},
      {"an arrow with closed heads at both ends",
       Record(MarkupType::Line, 0, 3),
       {"cap 1", "cap 2", "m ", "l 100 900", "l ", "m ", "l 300 800", "l ", "paint b", "m ", "l 300 800", "paint S",
        "cap 1"}},
      {"an arrow without heads has butt ends",
       Record(MarkupType::Line, 0, 9),
       {"cap 2", "cap 0", "m 100 900", "l 300 800", "paint S"},
       {"paint b"}},
      {"a dimension line drawn from right to left turns its text to read from left to right",
       with(Record(MarkupType::Line, 1, 0),
            [](auto& r) {
              // The line points at 180 degrees, which would put the text upside down, so another
              // half turn makes it 360. The text is 3 * 5 = 15 wide and starts at -7.5; its box
              // adds 1.5 on either side, from -9 and 18 wide.
              r.corner1 = {300, 100, 0}, r.corner2 = {100, 100, 0}, r.text = u"5 m", r.fontHeight = 10;
            }),
       {"paint S", "font 10", "save", "rotate 360 200 900", "rect -9 -5.5 18 11 b", "text -7.5 6.6", "restore"}},
      {"count markers are circles of the outer radius",
       with(Record(MarkupType::Count, 0),
            [](auto& r) {
              // The first circle's box starts at 50 - 20 = 30 and 1000 - 50 - 20 = 930 and is 40
              // across. The record's corners play no part.
              r.outerRadius = 20, r.points = {{50, 50, 0}, {150, 50, 0}};
            }),
       {"fill 00FF00", "ellipse 30 930 40 40 f", "ellipse 130 930 40 40 f"}},
      {"an eraser is white and opaque",
       with(Record(MarkupType::Eraser, 0),
            [](auto& r) {
              // The record's opacity of 0.5 is still set first; what makes the eraser opaque is
              // the later opacity 1, which has to come before the path is painted.
              r.points = {{0, 0, 0}, {10, 10, 0}}, r.fillAlpha = 0.5;
            }),
       {"opacity 0.5", "stroke FFFFFF", "opacity 1", "m 0 1000", "l 10 990", "paint S"}},
      {"a note is its icon at its top-left corner",
       Record(MarkupType::Text, 2),
       {"fill 99FFFF", "rect 101 882 18 13 b"}},
      {"free text is laid out 2 mm inside its frame",
       with(Record(MarkupType::Text, 0), [](auto& r) { r.text = u"Hello", r.fontHeight = 20; }),
       {"rect 100 800 200 100 f", "opacity 1", "rect 100 800 200 100 s", "font 18", "textbox 105.669 900 188.661 100"}},
      {"a kind without a painting paints nothing",
       Record(static_cast<MarkupType>(6), 0),
       {"cap 0"},
       {"m ", "rect", "paint"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = Painted(c.record);
    size_t at = 0;
    for (const std::string& line : c.expected) {
      // The search resumes after the previous match, so repeated entries need separate calls, and
      // other calls may lie between them. An entry matches part of a line: "m " stands for any
      // move.
      const size_t found = log.find(line, at);
      // Must end the test on failure: adding to npos below would wrap round and spoil the next
      // search.
      ASSERT_NE(found, std::string::npos) << "\"" << line << "\" in order in\n" << log;
      at = found + line.size();
    }
    // Searches from the start of the log, not from the last match.
    for (const std::string& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

// A page whose document y runs up (as the engine shows it): the markup's top is its larger y, so
// the painter paints it where the document shows it.
TEST(MarkupPainter, PlacesMarkupsWhereTheDocumentShowsThem) {
  MarkupRecord r = Record(MarkupType::Shape, 0, 2);
  MarkupFrame frame;
  frame.hd = frame.ph = 1000;
  frame.y = MarkupFrame::YMapping::Upward;
  // At scale 0.5 the 200 x 100 box becomes 100 x 50 with its left edge at 50. Its upper edge is
  // document y 200, hence 100.
  const MarkupPlacement up = PlaceMarkup(r, 0.5, frame, false);
  EXPECT_DOUBLE_EQ(up.X, 50);
  EXPECT_DOUBLE_EQ(up.Y, 100);  // y 200, the top
  EXPECT_DOUBLE_EQ(up.W, 100);
  EXPECT_DOUBLE_EQ(up.Hh, 50);
  frame.y = MarkupFrame::YMapping::FromPageTop;
  const MarkupPlacement down = PlaceMarkup(r, 0.5, frame, false);
  // The scale applies to the document's y but not to the page height: 1000 - 100 * 0.5 = 950.
  EXPECT_DOUBLE_EQ(down.Y, 950);  // y 100, the top
}

// The bounds canvas takes in what the painting covers, line widths and turns included.
TEST(MarkupPainter, BoundsCoverThePainting) {
  RecordingCanvas metrics;
  MarkupBoundsCanvas bounds(metrics);
  NoSupply supply;
  MarkupRecord r = Record(MarkupType::Shape, 0, 0);
  // A quarter turn swaps the sides about the centre: x runs from 200 - 50 to 200 + 50, y from 850
  // - 100 to 850 + 100.
  r.rotation = 90;
  r.lineWidth = 4;
  PaintMarkup(bounds, Placed(r), supply);
  const auto box = bounds.Bounds();
  ASSERT_TRUE(box.has_value());
  // The 200 x 100 rectangle turned upright about (200, 850), widened by the line width.
  EXPECT_NEAR(box->left, 150 - 4, 1e-6);
  // The margin is the whole line width on each side, more than the half width a centred stroke
  // covers.
  EXPECT_NEAR(box->right, 250 + 4, 1e-6);
  EXPECT_NEAR(box->bottom, 750 - 4, 1e-6);
  EXPECT_NEAR(box->top, 950 + 4, 1e-6);
  // Without painting there is no box at all, which callers must tell apart from a box of zero
  // size.
  MarkupBoundsCanvas empty(metrics);
  EXPECT_FALSE(empty.Bounds().has_value());
}

}  // namespace
}  // namespace kw
