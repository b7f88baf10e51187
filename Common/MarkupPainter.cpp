/*
 * Paints one placed markup on a MarkupCanvas. Each entry point builds a Painter and first sets the
 * record's opacity and dash; PaintMarkup then finds the routine in the kinds table, while the
 * other two call theirs directly. Positions come from the placement, colours and styles from its
 * record, pictures and label offsets from the supply. Canvas state persists, so the routines set
 * the colours and widths they use, and put turned drawing between Save and Restore. Opacity must
 * be prepared first, because several routines raise it midway.
 */
#include "Common/MarkupPainter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "Common/MarkupOutline.h"

namespace kw {

namespace {

// Two millimetres in points: 2 / 25.4 x 72.
constexpr double kTwoMillimetres = 5.669291338582677;
constexpr double kPi = 3.14159265358979;
// Arrow heads spread 22.5 degrees to each side of their line.
constexpr double kHeadSpread = 22.5 * kMarkupRadiansPerDegree;
constexpr double kQuarterTurn = 1.5707963;

// How a polyline or shape is painted by its fill style.
struct Fill {
  PaintMode mode;
  uint32_t fill, stroke;
  bool hatch;
};

// `hatch` only marks the wish for a hatch. The caller must set it after the colours, since setting
// the fill colour ends a hatch.
Fill FillOf(const MarkupRecord& r) {
  switch (r.FillAs()) {
    case FillStyle::Open: return {PaintMode::Stroke, r.fillColor, r.lineColor, false};
    case FillStyle::Closed: return {PaintMode::CloseStroke, r.fillColor, r.lineColor, false};
    case FillStyle::Filled: return {PaintMode::CloseFillStroke, r.fillColor, r.lineColor, false};
    case FillStyle::FilledWhite: return {PaintMode::CloseFillStroke, kWhite, r.lineColor, false};
    case FillStyle::Hatched: return {PaintMode::CloseFillStroke, r.fillColor, r.lineColor, true};
    case FillStyle::White: return {PaintMode::CloseFillStroke, kWhite, kWhite, false};
    case FillStyle::Unpainted: break;
  }
  return {PaintMode::Discard, r.fillColor, r.lineColor, false};  // 6 and more, and unknown styles
}

bool IsFilled(const MarkupRecord& r) {
  const auto style = r.FillAs();
  // Relies on the order of the enumerators: Filled, FilledWhite, Hatched and White lie next to
  // each other.
  return style >= FillStyle::Filled && style <= FillStyle::White;
}

void SetOpacityState(MarkupCanvas& c, int tenths) { c.SetOpacity(tenths / 10.0); }

void SetDashStyle(MarkupCanvas& c, DashStyle style, bool longPattern) {
  // Cap and pattern go together, as the patterns with zero-length dashes need the round cap to
  // show dots.
  const DashPattern dash = MarkupDashStyle(style, longPattern);
  c.SetLineCap(dash.cap);
  c.SetDash(dash.pattern);
}

// The opacity every markup sets first: from its fill opacity (or its line opacity where the fill
// has none) in steps of 0.1, or for a legacy record from its transparency flag.
void SetMarkupOpacity(MarkupCanvas& c, const MarkupRecord& r) {
  // A legacy record with a fill opacity below 1 is treated here like an extended one; its
  // transparency flag counts only at 1 or above.
  if (r.extendedStyle != 0 || r.fillAlpha < 1) {
    if (r.fillAlpha < 1) {
      double alpha = r.fillAlpha;
      if (alpha == 0 && r.lineAlpha != 0) alpha = r.lineAlpha;
      if (!(alpha > -1)) return;  // k below -9, or no number: no state
      // Truncated, not rounded: 0.25 gives k 2 and opacity 0.2. Anything that comes to 0 or 1 is
      // painted at 0.1 so that it stays visible, and a negative k leaves the canvas opacity as it
      // was.
      const int k = static_cast<int>(alpha * 10);
      if (k == 0 || k == 1) SetOpacityState(c, 1);
      else if (k >= 2 && k <= 9) SetOpacityState(c, k);
    } else {
      SetOpacityState(c, 10);
    }
  } else {
    SetOpacityState(c, r.transparent ? 7 : 10);
  }
}

// Paints a single markup. It holds references, so the canvas, the placement and its record must
// outlive it. The supply may be null, in which case label offsets and pictures are left out.
class Painter {
 public:
  Painter(MarkupCanvas& canvas, const MarkupPlacement& m, MarkupSupply* supply)
      : c_(canvas), m_(m), r_(m.record), supply_(supply) {}

  void Prepare() { SetMarkupState(c_, r_); }

  // The forms without arguments give the kinds table one signature and paint all the parts.
  void Eraser() { Eraser(kAllParts); }
  void Polyline() { Polyline(kAllParts); }
  void Shape();
  void Line();
  void Text();
  void Image();
  void Check();
  void Count() {
    // Both colours are the fill colour, because some markers are filled and others stroked.
    Colors(r_.fillColor, r_.fillColor);
    c_.SetLineWidth(m_.lwRaw);
    for (std::size_t i = 0; i < r_.points.size(); ++i) Marker(i, r_.outerRadius * m_.s);
  }

  // The largest index, which no real part reaches.
  static constexpr std::size_t kAllParts = static_cast<std::size_t>(-1);
  void Eraser(std::size_t part) {
    c_.SetStrokeColor(kWhite);
    // White must cover what lies below, so the opacity set by Prepare is overridden.
    Opaque();
    // The lower limit keeps a width of 0 from reaching the canvas; fmax also replaces NaN by 0.01.
    c_.SetLineWidth(std::fmax(m_.lwRaw, 0.01));
    Strokes(m_.unturnedPoints, part);
  }
  void Polyline(std::size_t part);
  void Marker(std::size_t index, double radius);

 private:
  void State(int tenths) { SetOpacityState(c_, tenths); }
  void Opaque() { State(10); }
  void Dash(DashStyle style) { SetDashStyle(c_, style, r_.extendedStyle != 0); }

  void Colors(uint32_t fill, uint32_t stroke) {
    // The top byte is cut off, as canvas colours have 24 bits.
    c_.SetFillColor(fill & 0xFFFFFF);
    c_.SetStrokeColor(stroke & 0xFFFFFF);
  }

  void Hatch() {
    // Checked before the cast; a number outside the known styles falls back to the falling
    // diagonal.
    const bool known = r_.hatchStyle >= 0 && r_.hatchStyle <= 5;
    c_.SetHatch(known ? static_cast<HatchStyle>(r_.hatchStyle) : HatchStyle::FallingDiagonal, 0.5, 6,
                r_.lineColor & 0xFFFFFF);
  }

  // `p` holds x and y in turn, and `n` counts points, not floats.
  void Path(const float* p, int n) {
    if (n <= 0) return;
    c_.MoveTo(p[0], p[1]);
    for (int i = 1; i < n; ++i) c_.LineTo(p[2 * i], p[2 * i + 1]);
  }

  // Each part of the points (or the one selected) as a stroked path.
  void Strokes(const std::vector<float>& points, std::size_t part) {
    std::size_t index = 0;
    ForEachPart(m_, points, [&](const float* p, int n) {
      if (part == kAllParts || part == index) {
        Path(p, n);
        c_.Paint(PaintMode::Stroke);
      }
      // Skipped parts are counted too, so `part` means the position in the order of ForEachPart.
      ++index;
    });
  }

  // The record's font at `size`: its face in its weight and slant (`fullStyle`) or regular, else
  // "Times Roman"; a face with every character of the text where that one lacks some.
  void SetFont(double size, bool fullStyle) {
    int style = kRegularFontStyle;
    if (fullStyle) {
      style = r_.fontWeight >= 700 ? kBoldFontStyle : kRegularFontStyle;
      if (r_.fontItalic) style |= 1;
    }
    bool set = c_.SetFont(r_.fontFace, style, size);
    if (!set) set = c_.SetFont(u"Times Roman", kRegularFontStyle, size);
    // HasGlyphs asks about the font just set, so it has to come after the fallback above and is
    // skipped when no font was found.
    if (set && !c_.HasGlyphs(r_.text)) c_.SetFont(u"Arial Unicode MS", style, size);
    c_.SetLeading(r_.extendedStyle != 0 ? size + size / 6 : 0);
  }

  void Label();
  void Head(double x, double y, double phi, double a, double spread);
  void DimensionText(double ax, double ay, double bx, double by, double phi);
  void Note();

  MarkupCanvas& c_;
  const MarkupPlacement& m_;
  const MarkupRecord& r_;
  MarkupSupply* supply_;
};

void Painter::Polyline(std::size_t part) {
  Colors(r_.fillColor, r_.lineColor);
  c_.SetLineWidth(std::fmax(m_.lwRaw, 0.01));
  const auto subtype = r_.SubtypeAs<PolylineSubtype>();
  if (subtype == PolylineSubtype::Freehand) {
    // `part` selects among freehand strokes only; the other subtypes are painted whole.
    Strokes(m_.points, part);
    return;
  }
  const bool labelledPolygon = subtype == PolylineSubtype::LabelledPolygon;
  const bool labelledPolyline = subtype == PolylineSubtype::LabelledPolyline;
  if (subtype != PolylineSubtype::Polyline && !labelledPolygon && !labelledPolyline) return;
  const int n = static_cast<int>(r_.points.size());
  if (n == 0) return;
  // A labelled polyline stays an open stroke whatever its fill style says.
  Fill paint = labelledPolyline ? Fill{PaintMode::Stroke, r_.fillColor, r_.lineColor, false} : FillOf(r_);
  if (subtype == PolylineSubtype::Polyline) {
    if (r_.FillAs() == FillStyle::Unpainted) return;
    // With a fill opacity of 0 the prepared opacity comes from the line, so a fill would show at
    // that strength. Only the outline is painted instead.
    if (r_.fillAlpha == 0 && paint.mode == PaintMode::CloseFillStroke) paint.mode = PaintMode::CloseStroke;
  }
  Colors(paint.fill, paint.stroke);
  if (paint.hatch) Hatch();
  if (labelledPolygon && !paint.hatch && r_.extendedStyle != 0) {
    if (IsFilled(r_) && r_.fillAlpha > 0) {  // the fill in the record's opacity, the outline opaque
      Path(m_.points.data(), n);
      c_.Paint(PaintMode::Fill);
    }
    Opaque();
    if (paint.mode != PaintMode::Stroke) paint.mode = PaintMode::CloseStroke;
  }
  // Traced again where the fill was painted above, because Paint ends the path.
  Path(m_.points.data(), n);
  c_.Paint(paint.mode);
  // The no-label flag is heeded for polygons only.
  if (labelledPolyline || (labelledPolygon && !(r_.flags & kMarkupNoLabel))) Label();
}

// The measurement text of a labelled polygon or polyline, in a white box at its middle.
void Painter::Label() {
  if (r_.text.empty()) return;
  const bool polyline = r_.SubtypeAs<PolylineSubtype>() == PolylineSubtype::LabelledPolyline;
  const double fs = std::fabs(r_.fontHeight * m_.s);
  SetFont(fs, false);
  std::vector<CentroidPoint> points;
  float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
  // Expects the placement to hold two floats for each point of the record.
  for (std::size_t i = 0; i < r_.points.size(); ++i) {
    const CentroidPoint p{m_.points[2 * i], m_.points[2 * i + 1]};
    points.push_back(p);
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  CentroidPoint centre = PolygonCentroid(points);
  // An extended polyline has its label in the middle of its bounding box, a legacy one at the
  // centroid of its points taken as a closed polygon.
  if (polyline && r_.extendedStyle != 0) centre = {(minX + maxX) / 2, (minY + maxY) / 2};
  if (!polyline && supply_ != nullptr) {
    double dx = 0, dy = 0;
    supply_->LabelOffset(dx, dy);
    centre.x += static_cast<float>(dx * m_.s);
    // Subtracted because y runs upwards on the page: a positive dy moves the label down.
    centre.y -= static_cast<float>(dy * m_.s);
  }
  // Opacity, width, dash, colours and the turn below are for the label alone and end with Restore.
  c_.Save();
  Opaque();
  const double tw = c_.TextWidth(r_.text);
  // A text 50 wide at size 10 gets a box of 60 x 13.
  const double bw = 1.2 * tw, bh = 1.3 * fs;
  c_.SetLineWidth(polyline ? 1 : 0.1);
  Dash(DashStyle::Solid);
  Colors(kWhite, r_.lineColor);
  double cx = centre.x, cy = centre.y;
  if (m_.rotation == 90 || m_.rotation == 270) {
    c_.Rotate(m_.rotation, cx, cy);
    // Rotate has moved the origin to the centre, so the box is now placed about (0, 0).
    cx = cy = 0;
  }
  c_.Rectangle(cx - bw / 2, cy - bh / 2, bw, bh, PaintMode::CloseFillStroke);
  const uint32_t ink = r_.extendedStyle != 0 ? 0 : r_.lineColor;
  Colors(ink, ink);
  // TextAt takes the top of the line; 0.6 of the size is half of a 1.2 line height, which centres
  // the text.
  c_.TextAt(cx - tw / 2, cy + 0.6 * fs, r_.text);
  c_.Restore();
}

void Painter::Shape() {
  Fill paint = FillOf(r_);
  // As for polylines: a fill opacity of 0 must not let the fill show in the opacity of the line.
  if (r_.fillAlpha == 0 && paint.mode == PaintMode::CloseFillStroke) paint.mode = PaintMode::CloseStroke;
  Colors(paint.fill, paint.stroke);
  c_.SetLineWidth(std::fmax(m_.lwRaw, 0.01));
  if (paint.hatch) Hatch();
  const double W = m_.W, H = m_.Hh;
  double left = m_.X, top = m_.Y;
  const bool rotated = r_.rotation != 0;
  if (rotated) {
    c_.Save();
    // Rotate turns counter-clockwise, so the record's angle is clockwise. From here the shape is
    // laid out about its own centre, with its top-left corner at (-W/2, H/2).
    c_.Rotate(-r_.rotation, m_.X + W / 2, m_.Y - H / 2);
    left = -W / 2;
    top = H / 2;
  }
  const double right = left + W, bottom = top - H;
  switch (r_.SubtypeAs<ShapeSubtype>()) {
    case ShapeSubtype::Rectangle: c_.Rectangle(left, bottom, W, H, paint.mode); break;
    case ShapeSubtype::RoundedRectangle: {  // corners curved through the rectangle's corners
      // Worked out from the record's own corners and scaled to the page: an eighth of the shorter
      // side.
      const double rr = std::min((r_.corner2.x - r_.corner1.x) / 8, (r_.corner2.y - r_.corner1.y) / 8) * m_.s;
      // The first control point is the rectangle's corner and the second is the end point itself,
      // which draws the curve towards the corner.
      auto curve = [&](double cx, double cy, double x, double y) { c_.CurveTo(cx, cy, x, y, x, y); };
      c_.MoveTo(left + rr, top);
      c_.LineTo(right - rr, top);
      curve(right, top, right, top - rr);
      c_.LineTo(right, bottom + rr);
      curve(right, bottom, right - rr, bottom);
      c_.LineTo(left + rr, bottom);
      curve(left, bottom, left, bottom + rr);
      c_.LineTo(left, top - rr);
      curve(left, top, left + rr, top);
      c_.Paint(paint.mode);
      break;
    }
    case ShapeSubtype::Ellipse: c_.Ellipse(left, bottom, W, H, paint.mode); break;
    case ShapeSubtype::Cloud:
    case ShapeSubtype::CloudToo: {
      const std::vector<OutlinePoint> outline = MakeCloudOutline(left, bottom, right, top);
      auto trace = [&] {
        // The outline is never empty: the cloud maker returns at least the four corners.
        c_.MoveTo(outline[0].x, outline[0].y);
        for (std::size_t i = 1; i < outline.size(); ++i) c_.LineTo(outline[i].x, outline[i].y);
      };
      // One Paint uses one opacity for fill and stroke. A translucent fill under an opaque line
      // therefore takes two passes, with the path traced for each.
      if (r_.lineAlpha == 1 && r_.fillAlpha < 1 && paint.mode == PaintMode::CloseFillStroke) {
        trace();
        c_.Paint(PaintMode::Fill);
        Opaque();
        trace();
        c_.Paint(PaintMode::CloseStroke);
      } else {
        trace();
        c_.Paint(paint.mode);
      }
      break;
    }
  }
  // Pairs with the Save above, and is reached for unknown subtypes too, which paint nothing.
  if (rotated) c_.Restore();
}

// The path of an arrow head at (x, y): its two barbs `a` long at `spread` to each side of `phi`.
void Painter::Head(double x, double y, double phi, double a, double spread) {
  // The tip is the middle point, so an open stroke gives a V and closing the path gives a
  // triangle. With phi 0 and a 20 the barbs end about 18.5 along and 7.7 to each side.
  c_.MoveTo(x + a * std::cos(phi + spread), y + a * std::sin(phi + spread));
  c_.LineTo(x, y);
  c_.LineTo(x + a * std::cos(phi - spread), y + a * std::sin(phi - spread));
}

void Painter::Line() {
  double x1 = m_.X, y1 = m_.Y;
  const double x2 = m_.X2, y2 = m_.Y2;
  // The direction from start to end; a line of no length gives 0.
  const double phi = std::atan2(y2 - y1, x2 - x1);
  const double w = std::fmax(m_.lwRaw, 0.01);
  // Replaces the cap that came with the dash style.
  c_.SetLineCap(1);
  Colors(r_.fillColor, r_.lineColor);
  c_.SetLineWidth(w);
  const auto subtype = r_.SubtypeAs<LineSubtype>();
  if (subtype == LineSubtype::Arrow) {
    double a = 20;
    if (r_.extendedStyle != 0) {
      // An extended record's head grows with its arrow size and the line width; a legacy head is
      // 20 points long.
      a = r_.arrowSize * m_.s + w;
      c_.SetLineCap(2);
    }
    const auto ends = r_.FillAs<ArrowEnds>();
    if (ends == ArrowEnds::None) {
      c_.SetLineCap(0);
    } else {
      Head(x1, y1, phi, a, kHeadSpread);
      switch (ends) {
        case ArrowEnds::OpenStart: c_.Paint(PaintMode::Stroke); break;
        case ArrowEnds::ClosedStart: c_.Paint(PaintMode::CloseFillStroke); break;
        case ArrowEnds::OpenBoth:
        case ArrowEnds::ClosedBoth:
          // The spread is taken from a half turn, so the barbs of the end head point back along
          // the line. Both heads are in one path and painted together.
          Head(x2, y2, phi, a, kPi - kHeadSpread);
          c_.Paint(ends == ArrowEnds::OpenBoth ? PaintMode::Stroke : PaintMode::CloseFillStroke);
          break;
        default: break;  // the start head is painted with the line
      }
      // The line begins one width inside the start, so that its cap does not stick out beyond the
      // tip of the head.
      x1 += w * std::cos(phi);
      y1 += w * std::sin(phi);
    }
    c_.MoveTo(x1, y1);
    c_.LineTo(x2, y2);
    c_.Paint(PaintMode::Stroke);
  } else if (subtype >= LineSubtype::Dimension && subtype <= LineSubtype::DimensionThree) {
    const double ll = r_.leaderLength * m_.s;
    double ax = x1, ay = y1, bx = x2, by = y2;
    if (ll != 0) {  // leader lines from both ends; the dimension line between their far ends
      // The leaders stand a quarter turn counter-clockwise from the line: a line running right
      // with a length of 10 is dimensioned 10 above itself.
      const double lx = ll * std::cos(phi + kQuarterTurn), ly = ll * std::sin(phi + kQuarterTurn);
      for (auto [px, py] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        c_.MoveTo(px, py);
        c_.LineTo(px + lx, py + ly);
        c_.Paint(PaintMode::Stroke);
      }
      ax += lx, ay += ly, bx += lx, by += ly;
      const auto ends = r_.FillAs<DimensionEnds>();
      // Arrow heads are drawn only with leader lines; without them both ends get ticks whatever
      // the end style.
      if (ends == DimensionEnds::OpenArrows || ends == DimensionEnds::ClosedArrows) {
        const double a = r_.extendedStyle != 0 ? 20 : 3 + 2 * w;
        // Round joins for the heads only; the join is set back to mitre below.
        c_.SetLineJoin(1);
        Head(ax, ay, phi, a, kHeadSpread);
        Head(bx, by, phi, a, kPi - kHeadSpread);
        c_.Paint(ends == DimensionEnds::OpenArrows ? PaintMode::Stroke : PaintMode::CloseFillStroke);
        c_.SetLineJoin(0);
      }
    } else {  // ticks across both ends
      // Half the length of a tick: a legacy line of width 1 reaches 2.5 to each side.
      const double a = r_.extendedStyle != 0 ? w + 5 : (3 + 2 * w) / 2;
      for (auto [px, py] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
        c_.MoveTo(px + a * std::cos(phi + kQuarterTurn), py + a * std::sin(phi + kQuarterTurn));
        c_.LineTo(px + a * std::cos(phi - kQuarterTurn), py + a * std::sin(phi - kQuarterTurn));
        c_.Paint(PaintMode::Stroke);
      }
    }
    c_.MoveTo(ax, ay);
    c_.LineTo(bx, by);
    c_.Paint(PaintMode::Stroke);
    // Last, so that the white box of the text covers the line beneath it.
    DimensionText(ax, ay, bx, by, phi);
  }
  c_.SetLineCap(1);
}

// The dimension's text in a white box on the middle of the line, turned with it so that it reads
// from left to right.
void Painter::DimensionText(double ax, double ay, double bx, double by, double phi) {
  if (r_.text.empty()) return;
  const double fs = std::fabs(r_.fontHeight * m_.s);
  SetFont(fs, false);
  // Comes before Save, so the opacity stays at full after Restore.
  if (r_.extendedStyle == 0) Opaque();
  c_.Save();
  double theta = phi / kMarkupRadiansPerDegree;
  if (m_.rotation == 270) {
    theta += 180;
  } else if (m_.rotation == 0) {
    // On an unturned page, text that would stand upside down is turned by half a turn: 135 degrees
    // becomes 315. A legacy label is kept level.
    if (theta < -90 || theta > 90) theta += 180;
    if (r_.extendedStyle == 0) theta = 0;
  }
  // The origin moves to the middle of the line, and the box and text are placed about it.
  c_.Rotate(theta, (ax + bx) / 2, (ay + by) / 2);
  const double tw = c_.TextWidth(r_.text);
  const double bw = 1.2 * tw, bh = 1.1 * fs;
  c_.SetLineWidth(1.0 / 72);
  Dash(DashStyle::Solid);
  Colors(kWhite, r_.lineColor);
  c_.Rectangle(-bw / 2, -bh / 2, bw, bh, PaintMode::CloseFillStroke);
  const uint32_t ink = r_.extendedStyle != 0 ? 0 : r_.lineColor;
  Colors(ink, ink);
  c_.TextAt(-tw / 2, 0.6 * bh, r_.text);
  c_.Restore();
}

void Painter::Text() {
  const auto subtype = r_.SubtypeAs<TextSubtype>();
  if (subtype == TextSubtype::Note) {
    Note();
    return;
  }
  if (subtype != TextSubtype::FreeText && subtype != TextSubtype::PlainFreeText) return;
  const double fs = std::fabs(r_.fontHeight * m_.s) * 0.9;
  const double fw = std::fmax(m_.lwRaw, 0.01);
  const double W = m_.W, H = m_.Hh;
  // Paints the background and border and must run before the text: the fill takes the record's
  // opacity, then Opaque holds for border and text. A legacy record has no frame, and its text
  // keeps the prepared opacity.
  auto frame = [&](double left, double top) {
    if (r_.extendedStyle == 0) return;
    c_.SetLineWidth(fw);
    Colors(r_.fillColor, r_.lineColor);
    if (r_.fillAlpha > 0) c_.Rectangle(left, top - H, W, H, PaintMode::Fill);
    Opaque();
    // A record line width of 0 means no border, although `fw` would still be 0.01.
    if (r_.lineWidth != 0) c_.Rectangle(left, top - H, W, H, PaintMode::CloseStroke);
  };
  auto text = [&](double left, double top, double width, double height) {
    // A legacy record's text takes its line colour.
    const uint32_t ink = r_.extendedStyle != 0 ? r_.textColor : r_.lineColor;
    Colors(ink, ink);
    SetFont(fs, true);
    c_.TextBox(left, top, width, height, r_.text);
  };
  const double cx = m_.X + W / 2, cy = m_.Y - H / 2;
  if (m_.rotation == 0 && r_.rotation == 0) {
    frame(m_.X, m_.Y);
    if (r_.textAngle != 0) {
      c_.Save();
      c_.Rotate(r_.textAngle, cx, cy);
      const bool across = r_.textAngle == 90 || r_.textAngle == 270;
      // At a quarter turn the text's width runs along the frame's height: a 100 x 40 frame gives a
      // text box 40 wide and 100 high before the margins.
      const double tw = across ? H : W, th = across ? W : H;
      text(-tw / 2 + kTwoMillimetres, th / 2, tw - 2 * kTwoMillimetres, th);
      c_.Restore();
    } else {
      text(m_.X + kTwoMillimetres, m_.Y, W - 2 * kTwoMillimetres, H);
    }
  } else if (r_.rotation != 0) {
    c_.Save();
    // Here the record itself is turned, so frame and text turn together about the centre, with 5
    // points of margin on each side.
    c_.Rotate(m_.rotation - r_.rotation, cx, cy);
    frame(-W / 2, H / 2);
    text(-W / 2 + 5, H / 2 - 5, W - 10, H - 10);
    c_.Restore();
  } else {
    // Only the page is turned: the frame stays as placed and just the text is turned inside it.
    frame(m_.X, m_.Y);
    if (m_.rotation == 90 || m_.rotation == 270 || m_.rotation == 180) {
      c_.Save();
      c_.Rotate(m_.rotation, cx, cy);
      if (m_.rotation == 180) text(-W / 2 + fw / 2, H / 2 - fw / 2, W - fw / 2, H - fw / 2);
      else text(-H / 2 + fw / 2, W / 2 - fw / 2, H - fw / 2, W - fw / 2);
      c_.Restore();
    }
  }
}

// A note's icon: a yellow sheet with two lines of writing, 20 x 18 points at the note's top-left
// corner.
void Painter::Note() {
  constexpr double kWidth = 20, kHeight = 18;
  const double x = m_.X, top = m_.Y;
  // The icon has a fixed look, so the record's opacity, dash and colours are set aside.
  Opaque();
  Dash(DashStyle::Solid);
  // Blue comes first in these colours, so 0x99FFFF is full red and green with less blue.
  Colors(0x99FFFF, 0);
  c_.SetLineWidth(0.8);
  c_.Rectangle(x + 1, top - kHeight, kWidth - 2, kHeight - 5, PaintMode::CloseFillStroke);
  for (double y : {top - 8.0, top - 11.0}) {
    c_.MoveTo(x + 4, y);
    c_.LineTo(x + kWidth - 4, y);
    c_.Paint(PaintMode::Stroke);
  }
}

void Painter::Image() {
  const auto subtype = r_.SubtypeAs<ImageSubtype>();
  // The subtypes run without gaps from Metafile to BoxedBitmap, so the two limits suffice.
  if (subtype < ImageSubtype::Metafile || subtype > ImageSubtype::BoxedBitmap) return;
  // Replaces the prepared opacity by 0.7 for this subtype.
  if (subtype == ImageSubtype::BoxedBitmap) State(7);
  std::vector<uint8_t> dib;
  if (supply_ == nullptr || !supply_->Picture(dib)) return;
  // The canvas takes uncompressed pictures only, so bytes that do not pass the check are not
  // painted.
  const auto parts = CheckUncompressedDib(dib);
  if (!parts) return;
  if (r_.rotation != 0 || m_.rotation != 0) {
    c_.Save();
    c_.Rotate(m_.rotation - r_.rotation, m_.X + m_.W / 2, m_.Y - m_.Hh / 2);
    // The origin is now the centre, and Image takes the lower-left corner.
    c_.Image(*parts, -m_.W / 2, -m_.Hh / 2, m_.W, m_.Hh);
    c_.Restore();
  } else {
    c_.Image(*parts, m_.X, m_.Y - m_.Hh, m_.W, m_.Hh);
  }
}

void Painter::Check() {
  const std::vector<float> points = CheckMarkPoints(m_);
  if (points.empty()) return;
  Colors(r_.fillColor, r_.fillColor);
  // The vector holds x and y in turn, hence half as many points as floats.
  Path(points.data(), static_cast<int>(points.size() / 2));
  c_.Paint(PaintMode::Fill);
}

// `index` must be that of an existing point. `R` is in page units already, while the inner radius
// is scaled here. Colours and line width are the caller's business.
void Painter::Marker(std::size_t index, double R) {
  const double x = m_.points[2 * index], y = m_.points[2 * index + 1];
  const double Ri = r_.innerRadius * m_.s;
  // Takes x and y in turn and relies on the fill to close the figure.
  auto polygon = [&](std::initializer_list<double> p) {
    const double* v = p.begin();
    c_.MoveTo(v[0], v[1]);
    for (std::size_t j = 2; j < p.size(); j += 2) c_.LineTo(v[j], v[j + 1]);
    c_.Paint(PaintMode::Fill);
  };
  auto line = [&](double ax, double ay, double bx, double by) {
    c_.MoveTo(ax, ay);
    c_.LineTo(bx, by);
    c_.Paint(PaintMode::Stroke);
  };
  switch (r_.SubtypeAs<CountSubtype>()) {
    case CountSubtype::Circle: c_.Ellipse(x - R, y - R, 2 * R, 2 * R, PaintMode::Fill); break;
    case CountSubtype::Square: polygon({x - R, y + R, x + R, y + R, x + R, y - R, x - R, y - R}); break;
    case CountSubtype::Triangle: polygon({x - R, y + R, x + R, y + R, x, y - R}); break;
    case CountSubtype::Diamond: polygon({x, y + R, x + R, y, x, y - R, x - R, y}); break;
    case CountSubtype::Star: {
      // Three quarters of a turn; with the sine subtracted from y this is the top of the marker.
      // The ten points that follow are 36 degrees apart and alternate between R and Ri.
      double a = 4.712388975;
      c_.MoveTo(x, y + R);
      for (int j = 0; j < 5; ++j) {
        a += 3.14159265 / 5;
        c_.LineTo(x + R * std::cos(a), y - R * std::sin(a));
        a += 3.14159265 / 5;
        c_.LineTo(x + Ri * std::cos(a), y - Ri * std::sin(a));
      }
      c_.Paint(PaintMode::Fill);
      break;
    }
    case CountSubtype::Plus:
      line(x, y + R, x, y - R);
      line(x - R, y, x + R, y);
      break;
    case CountSubtype::Check:
      // The short arm uses the inner radius and the long one the outer.
      c_.MoveTo(x - Ri, y);
      c_.LineTo(x, y - Ri);
      c_.LineTo(x + R, y + R);
      c_.Paint(PaintMode::Stroke);
      break;
    case CountSubtype::Cross:
      line(x - R, y + R, x + R, y - R);
      line(x - R, y - R, x + R, y + R);
      break;
  }
}

// The kinds table: each kind's painting routine.
struct KindRow {
  MarkupType type;
  void (Painter::*paint)();
};

// The member pointer's type picks the forms of Eraser and Polyline that take no argument.
constexpr KindRow kKinds[] = {
    {MarkupType::Eraser, &Painter::Eraser}, {MarkupType::Polyline, &Painter::Polyline},
    {MarkupType::Shape, &Painter::Shape},   {MarkupType::Line, &Painter::Line},
    {MarkupType::Text, &Painter::Text},     {MarkupType::Image, &Painter::Image},
    {MarkupType::Check, &Painter::Check},   {MarkupType::Count, &Painter::Count},
};

const KindRow* RowOf(MarkupType type) {
  for (const KindRow& row : kKinds)
    if (row.type == type) return &row;
  // Null for a type without a row; PaintMarkup then sets the state and paints nothing.
  return nullptr;
}

}  // namespace

void SetMarkupState(MarkupCanvas& canvas, const MarkupRecord& record) {
  SetMarkupOpacity(canvas, record);
  // The cast may give a value without a name, which the dash lookup treats as solid.
  SetDashStyle(canvas, static_cast<DashStyle>(record.dashStyle), record.extendedStyle != 0);
}

bool IsNote(const MarkupRecord& record) {
  // The type has to be checked as well, because the kinds share subtype numbers: 2 is a note for
  // text but an ellipse for shapes.
  return record.Type() == MarkupType::Text && record.SubtypeAs<TextSubtype>() == TextSubtype::Note;
}

void PaintMarkup(MarkupCanvas& canvas, const MarkupPlacement& m, MarkupSupply& supply) {
  Painter painter(canvas, m, &supply);
  painter.Prepare();
  if (const KindRow* row = RowOf(m.record.Type())) (painter.*row->paint)();
}

void PaintMarkupPart(MarkupCanvas& canvas, const MarkupPlacement& m, std::size_t part) {
  // No supply is needed here: Eraser does not use one, and the label of a polygon goes without its
  // offset when there is none.
  Painter painter(canvas, m, nullptr);
  painter.Prepare();
  if (m.record.Type() == MarkupType::Eraser) painter.Eraser(part);
  else if (m.record.Type() == MarkupType::Polyline) painter.Polyline(part);
}

void PaintCountMarker(MarkupCanvas& canvas, const MarkupPlacement& m, std::size_t index, double radius) {
  // Marker reads the point at `index` unchecked, so the range is tested here.
  if (m.record.Type() != MarkupType::Count || index >= m.record.points.size()) return;
  Painter painter(canvas, m, nullptr);
  painter.Prepare();
  // The same colours and width as Count sets, since Marker sets none. The radius is passed on
  // unscaled and so must be in page units.
  canvas.SetFillColor(m.record.fillColor & 0xFFFFFF);
  canvas.SetStrokeColor(m.record.fillColor & 0xFFFFFF);
  canvas.SetLineWidth(m.lwRaw);
  painter.Marker(index, radius);
}

}  // namespace kw
