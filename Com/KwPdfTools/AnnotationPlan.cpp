/*
 * Turns a placed markup into a list of annotation plans: PlanAnnotations switches on the type, and
 * the helper for that type chooses subtype, geometry, colours and opacity and appends its plans.
 * Boxed starts a plan given by a rectangle, Pathed one given by points, and the helpers then
 * change what differs. Opacity has two sources: extended records bring their own alpha values,
 * while legacy records have only flags and styles that stand for 0.7 or 1. Subtypes without an
 * annotation add nothing, so the list may be empty.
 */
#include "Com/KwPdfTools/AnnotationPlan.h"

#include <cmath>

#include "Common/Geometry.h"
#include "Common/MarkupCanvas.h"
#include "Common/MarkupOutline.h"

namespace kw::pdftools {

namespace {

// Fill colour, stroke colour and opacity of polylines and shapes by fill style.
struct Paint {
  uint32_t fill, stroke;
  // Counts only for extended records, as legacy ones take LegacyShapeOpacity. Pathed ignores it,
  // so callers that set the opacity themselves pass 0.
  double alpha;
};

// An unfilled outline takes the alpha of its line, a coloured fill that of the fill. The one value
// then serves line and fill together, since a plan has a single opacity. The remaining styles are
// opaque.
Paint PaintOf(const MarkupRecord& r) {
  switch (r.FillAs()) {
    case FillStyle::Open:
    case FillStyle::Closed: return {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
    case FillStyle::Filled: return {r.fillColor, r.lineColor, r.fillAlpha};
    case FillStyle::FilledWhite: return {kWhite, r.lineColor, 1.0};
    case FillStyle::White: return {kWhite, kWhite, 1.0};
    default: return {r.fillColor, r.lineColor, 1.0};
  }
}

bool Extended(const MarkupRecord& r) { return r.extendedStyle != 0; }

// A legacy record's opacity: translucent records at 0.7, and for polylines and shapes hatched ones.
double LegacyOpacity(const MarkupRecord& r) { return r.transparent ? 0.7 : 1.0; }
double LegacyShapeOpacity(const MarkupRecord& r) {
  return r.transparent || r.FillAs() == FillStyle::Hatched ? 0.7 : 1.0;
}

// An extended record's `value`, else the legacy opacity.
double Opacity(const MarkupRecord& r, double value) { return Extended(r) ? value : LegacyOpacity(r); }

AnnotationPlan Boxed(const PlacedMarkup& m, AnnotationKind kind) {
  AnnotationPlan plan;
  plan.kind = kind;
  // Y is the top edge and y grows upwards, so a top of 700 and a height of 50 give a bottom of
  // 650.
  plan.left = m.X, plan.bottom = m.Y - m.Hh, plan.width = m.W, plan.height = m.Hh;
  return plan;
}

AnnotationPlan Pathed(AnnotationKind kind, std::vector<float> points, double width, const Paint& paint) {
  AnnotationPlan plan;
  plan.kind = kind;
  plan.points = std::move(points);
  plan.lineWidth = plan.borderWidth = plan.paintWidth = width;
  plan.fill = paint.fill, plan.stroke = paint.stroke;
  return plan;
}

// The outline points turned by -rotation about the origin and moved to the markup's centre.
std::vector<float> Turned(const std::vector<OutlinePoint>& outline, const PlacedMarkup& m) {
  // The outline must be centred on the origin. The minus makes a positive rotation clockwise where
  // y grows upwards: at 90 degrees the point (10, 0) lands at (0, -10) from the centre.
  const double phi = -m.record.rotation * kMarkupRadiansPerDegree;
  const double cx = m.X + m.W / 2, cy = m.Y - m.Hh / 2;
  std::vector<float> out;
  out.reserve(2 * outline.size());
  for (const OutlinePoint& p : outline) {
    out.push_back(static_cast<float>(p.x * std::cos(phi) - p.y * std::sin(phi) + cx));
    out.push_back(static_cast<float>(p.x * std::sin(phi) + p.y * std::cos(phi) + cy));
  }
  return out;
}

std::vector<float> Flat(const std::vector<OutlinePoint>& outline) {
  std::vector<float> out;
  out.reserve(2 * outline.size());
  for (const OutlinePoint& p : outline) out.insert(out.end(), {static_cast<float>(p.x), static_cast<float>(p.y)});
  return out;
}

// One ink annotation for each part of the strokes (or for all points), each painted as its part.
void InkParts(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m, const std::vector<float>& points,
              uint32_t color, double opacity) {
  std::size_t part = 0;
  ForEachPart(m, points, [&](const float* p, int n) {
    AnnotationPlan plan = Pathed(AnnotationKind::Ink, std::vector<float>(p, p + 2 * n), m.lw, {PDF_NO_COLOR, color, 0});
    plan.opacity = opacity;
    // Numbers the parts from 0 in the order ForEachPart reports them. PaintMarkupPart is later
    // given this number, so both must split the markup alike.
    plan.part = part++;
    plans.push_back(std::move(plan));
  });
}

void Polyline(std::vector<AnnotationPlan>& plans, PlacedMarkup& m) {
  MarkupRecord& r = m.record;
  Paint paint = PaintOf(r);
  if (Extended(r) && paint.alpha == 0 && r.fillAlpha == 0 && r.FillAs() == FillStyle::Filled) {
    // The record itself is changed because the painter reads it too and the branches below ask it
    // again. The invisible fill would otherwise bring opacity 0 and hide the line as well. Now
    // lineAlpha counts, and a plain polygon becomes a closed PolyLine.
    r.fillStyle = static_cast<int16_t>(FillStyle::Closed);  // a closed outline
    paint = {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
  }
  const double opacity = Extended(r) ? paint.alpha : LegacyShapeOpacity(r);
  const std::size_t n = r.points.size();
  // Has to come before the branches, because closing the line reads points[0] and points[1].
  if (n == 0) return;
  std::vector<float> points(m.points.begin(), m.points.begin() + 2 * static_cast<std::ptrdiff_t>(n));
  AnnotationPlan plan;
  switch (r.SubtypeAs<PolylineSubtype>()) {
    case PolylineSubtype::Freehand: return InkParts(plans, m, m.points, paint.stroke, opacity);
    case PolylineSubtype::Polyline:
      if (r.FillAs() == FillStyle::Open) {
        plan = Pathed(AnnotationKind::PolyLine, std::move(points), m.lw, paint);
      } else if (r.FillAs() == FillStyle::Closed) {
        // A PolyLine does not close itself, so the first vertex is repeated: a triangle gets 4
        // points. The list copies both values before the vector grows, so the references into it
        // do no harm.
        points.insert(points.end(), {points[0], points[1]});
        plan = Pathed(AnnotationKind::PolyLine, std::move(points), m.lw, paint);
      } else {
        plan = Pathed(AnnotationKind::Polygon, std::move(points), m.lw, paint);
        plan.borderWidth = 0;  // its picture keeps the outline
      }
      break;
    case PolylineSubtype::LabelledPolygon:
    case PolylineSubtype::LabelledPolyline: {
      const bool polygon = r.SubtypeAs<PolylineSubtype>() == PolylineSubtype::LabelledPolygon;
      plan = Pathed(polygon ? AnnotationKind::Polygon : AnnotationKind::PolyLine, std::move(points), m.lw, paint);
      plan.caption = r.text;
      break;
    }
    default: return;
  }
  plan.opacity = opacity;
  plans.push_back(std::move(plan));
}

void Shape(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  const Paint paint = PaintOf(r);
  const double W = m.W, H = m.Hh;
  AnnotationPlan plan;
  switch (r.SubtypeAs<ShapeSubtype>()) {
    case ShapeSubtype::Rectangle:
    case ShapeSubtype::Ellipse:
      // An ellipse keeps its rectangle whatever its rotation. A turned rectangle cannot be a
      // Square, whose sides are parallel to the page, and becomes a polygon.
      if (r.SubtypeAs<ShapeSubtype>() == ShapeSubtype::Ellipse || r.rotation == 0) {
        const bool circle = r.SubtypeAs<ShapeSubtype>() == ShapeSubtype::Ellipse;
        plan = Boxed(m, circle ? AnnotationKind::Circle : AnnotationKind::Square);
        plan.lineWidth = plan.borderWidth = plan.paintWidth = m.lw;
        plan.fill = paint.fill, plan.stroke = paint.stroke;
        plan.appearance = AppearanceKind::InsetBox;
        plan.unturned = circle;
      } else {
        plan = Pathed(AnnotationKind::Polygon,
                      Turned({{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}, {-W / 2, -H / 2}}, m),
                      m.lw, paint);
      }
      break;
    case ShapeSubtype::RoundedRectangle:
    case ShapeSubtype::Cloud:
    case ShapeSubtype::CloudToo: {
      auto make =
          r.SubtypeAs<ShapeSubtype>() == ShapeSubtype::RoundedRectangle ? MakeRoundedRectOutline : MakeCloudOutline;
      // Without a turn the outline is built directly in page coordinates. Otherwise it is built
      // around the origin, so that Turned can rotate it and then move it to the markup's centre.
      std::vector<float> points =
          r.rotation == 0 ? Flat(make(m.X, m.Y - H, m.X + W, m.Y)) : Turned(make(-W / 2, -H / 2, W / 2, H / 2), m);
      if (points.empty()) return;
      plan = Pathed(AnnotationKind::Polygon, std::move(points), m.lw, paint);
      break;
    }
    default: return;
  }
  plan.opacity = Extended(r) ? paint.alpha : LegacyShapeOpacity(r);
  plans.push_back(std::move(plan));
}

void Line(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  AnnotationPlan plan = Boxed(m, AnnotationKind::Line);
  plan.x1 = m.X, plan.y1 = m.Y, plan.x2 = m.X2, plan.y2 = m.Y2;
  plan.fill = r.fillColor, plan.stroke = r.lineColor;
  plan.opacity = Opacity(r, r.lineAlpha);
  const auto subtype = r.SubtypeAs<LineSubtype>();
  if (subtype == LineSubtype::Arrow) {
    switch (r.FillAs<ArrowEnds>()) {
      case ArrowEnds::None: break;
      case ArrowEnds::OpenStart: plan.head = LineEnding::OpenArrow; break;
      case ArrowEnds::ClosedStart: plan.head = LineEnding::ClosedArrow; break;
      case ArrowEnds::ClosedBoth: plan.head = plan.tail = LineEnding::ClosedArrow; break;
      default: plan.head = plan.tail = LineEnding::OpenArrow; break;
    }
    // Arrow widths are capped at 6 for picture and border alike, so 10 becomes 6. Dimension lines
    // keep their width.
    plan.lineWidth = plan.borderWidth = plan.paintWidth = std::fmin(m.lw, 6);
  } else if (subtype >= LineSubtype::Dimension && subtype <= LineSubtype::DimensionThree) {
    LineEnding ends = LineEnding::Butt;
    switch (r.FillAs<DimensionEnds>()) {
      case DimensionEnds::Circles: ends = LineEnding::Circle; break;
      case DimensionEnds::OpenArrows: ends = LineEnding::OpenArrow; break;
      case DimensionEnds::ClosedArrows: ends = LineEnding::ClosedArrow; break;
      default: break;
    }
    plan.head = plan.tail = ends;
    plan.dimension = true;
    plan.leaderLength = r.leaderLength * m.s;
    // The leader's side depends on the line's direction, so swapping the ends also flips its sign:
    // x from 300 to 100 with length 20 becomes 100 to 300 with -20. Head and tail are equal here
    // and need no swap.
    if (plan.x1 > plan.x2) {  // written from left to right
      std::swap(plan.x1, plan.x2);
      std::swap(plan.y1, plan.y2);
      plan.leaderLength = -plan.leaderLength;
    }
    plan.left = plan.x1, plan.bottom = plan.y1 - m.Hh;
    plan.caption = r.text;
    plan.lineWidth = plan.borderWidth = plan.paintWidth = m.lw;
  } else {
    return;
  }
  plans.push_back(std::move(plan));
}

void Text(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  const auto subtype = r.SubtypeAs<TextSubtype>();
  AnnotationPlan plan;
  if (subtype == TextSubtype::Note) {
    plan = Boxed(m, AnnotationKind::Note);
    plan.stroke = r.lineColor, plan.fill = r.fillColor;
    plan.appearance = AppearanceKind::Box;
  } else if (subtype == TextSubtype::FreeText || subtype == TextSubtype::PlainFreeText) {
    plan = Boxed(m, AnnotationKind::FreeText);
    // The height can be negative, as in Windows fonts, so the sign is dropped: -20 at scale 1.5
    // gives 30, and 0.9 of that is 27.
    plan.fontSize = std::fabs(r.fontHeight * m.s) * 0.9;
    plan.centred = !Extended(r);
    bool border = false;
    if (Extended(r)) {
      border = m.lw != 0;
      // A faint background is left out altogether: a fill alpha of 0.29 gives none, 0.3 gives the
      // fill colour. The alpha itself is not carried over, as the plan's opacity would fade the
      // text too.
      plan.fill = r.fillAlpha < 0.3 ? PDF_NO_COLOR : r.fillColor;
      plan.textColor = r.textColor;
    } else {
      border = subtype == TextSubtype::FreeText &&
               (r.FillAs() == FillStyle::Closed || r.FillAs() == FillStyle::Hatched) && m.lw != 0;
      // Legacy records have their text in the line colour. Their fill stays at PDF_NO_COLOR, so no
      // background is set.
      plan.textColor = r.lineColor;
    }
    if (border) {
      plan.lineWidth = plan.borderWidth = m.lw;
      plan.stroke = r.lineColor;
    }
    plan.paintWidth = m.lw;
    plan.appearance = AppearanceKind::InsetBox;
  } else {
    return;
  }
  plan.contents = r.text;
  plan.opacity = Opacity(r, 1.0);
  plans.push_back(std::move(plan));
}

void Stamp(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  const auto subtype = r.SubtypeAs<ImageSubtype>();
  if (subtype < ImageSubtype::Metafile || subtype > ImageSubtype::BoxedBitmap) return;
  const bool metafile = subtype == ImageSubtype::Metafile || subtype == ImageSubtype::MetafileToo;
  AnnotationPlan plan = Boxed(m, AnnotationKind::Stamp);
  // Metafiles keep the plain rectangle, in step with the stamp's drawing, which does not turn
  // them.
  if (!metafile && r.rotation != 0) {  // the rectangle around the turned picture
    double W2 = m.W, H2 = m.Hh;
    RotatedRectExtent(r.rotation, W2, H2);
    // Both rectangles share one centre. A 100 x 50 picture at 45 degrees needs about 106 x 106, so
    // the left edge moves 3 to the left and the bottom 28 down.
    plan.left = m.X + m.W / 2 - W2 / 2;
    plan.bottom = m.Y - m.Hh / 2 - H2 / 2;
    plan.width = W2, plan.height = H2;
  }
  plan.opacity = Opacity(r, r.fillAlpha);
  plans.push_back(std::move(plan));
}

void Check(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  std::vector<float> points = CheckMarkPoints(m);
  if (points.empty()) return;  // a polygon without points is no annotation
  // The mark is all fill: its line width is 0, and the stroke repeats the fill colour so that no
  // second colour shows.
  AnnotationPlan plan = Pathed(AnnotationKind::Polygon, std::move(points), 0, {r.fillColor, r.fillColor, 0});
  plan.opacity = Opacity(r, r.fillAlpha);
  plans.push_back(std::move(plan));
}

// The points of the count marker at (x, y) as the annotation's polygon or polyline; nothing for a
// circle or an unknown marker.
std::vector<float> MarkerPoints(CountSubtype marker, double x, double y, double R, double Ri) {
  std::vector<double> p;
  switch (marker) {
    // The closed shapes end on their first vertex again. The triangle stands on its point, with
    // its base at y + R.
    case CountSubtype::Square: p = {x - R, y + R, x + R, y + R, x + R, y - R, x - R, y - R, x - R, y + R}; break;
    case CountSubtype::Triangle: p = {x - R, y + R, x + R, y + R, x, y - R, x - R, y + R}; break;
    case CountSubtype::Diamond: p = {x, y + R, x + R, y, x, y - R, x - R, y, x, y + R}; break;
    case CountSubtype::Star: {
      p = {x, y + R};
      double a = 4.712388975;
      for (int i = 0; i < 5; ++i) {
        a += 3.14159265 / 5;
        p.insert(p.end(), {x + R * std::cos(a), y - R * std::sin(a)});
        a += 3.14159265 / 5;
        p.insert(p.end(), {x + Ri * std::cos(a), y - Ri * std::sin(a)});
      }
      p.insert(p.end(), {x, y + R});
      break;
    }
    // A single polyline cannot lift the pen, so it returns to the centre between the arms.
    case CountSubtype::Plus: p = {x, y + R, x, y, x - R, y, x, y, x + R, y, x, y, x, y - R}; break;
    case CountSubtype::Check: p = {x - Ri, y, x, y - Ri, x + R, y + R}; break;
    case CountSubtype::Cross: p = {x - R, y + R, x, y, x + R, y - R, x, y, x - R, y - R, x, y, x + R, y + R}; break;
    default: break;
  }
  return std::vector<float>(p.begin(), p.end());
}

std::u16string ToU16(std::size_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

void Count(std::vector<AnnotationPlan>& plans, const PlacedMarkup& m) {
  const MarkupRecord& r = m.record;
  const double R = r.outerRadius * m.s, Ri = r.innerRadius * m.s;
  const std::size_t total = r.points.size();
  const auto marker = r.SubtypeAs<CountSubtype>();
  for (std::size_t index = 0; index < total; ++index) {
    const double x = m.points[2 * index], y = m.points[2 * index + 1];
    AnnotationPlan plan;
    if (marker == CountSubtype::Circle) {
      // An R of 8 gives a d of 6 and a 12 x 12 rectangle around the point. markerRadius gets d as
      // well, so picture and rectangle agree.
      const double d = 0.75 * R;  // the annotation's circle, and so its picture, is smaller
      plan.kind = AnnotationKind::Circle;
      plan.left = x - d, plan.bottom = y - d, plan.width = plan.height = 2 * d;
      plan.lineWidth = plan.borderWidth = plan.paintWidth = m.lw;
      plan.fill = plan.stroke = r.fillColor;
      plan.markerRadius = d;
    } else {
      std::vector<float> points = MarkerPoints(marker, x, y, R, Ri);
      if (points.empty()) continue;
      // Relies on the closed markers coming first in the enumeration, up to Star. They are
      // outlined in the fill colour, while the open ones are drawn in the line colour.
      const bool polygon = marker <= CountSubtype::Star;
      plan = Pathed(polygon ? AnnotationKind::Polygon : AnnotationKind::PolyLine, std::move(points), m.lw,
                    {r.fillColor, polygon ? r.fillColor : r.lineColor, 0});
      plan.markerRadius = R;
    }
    plan.appearance = AppearanceKind::CountMarker;
    plan.part = index;
    // The text counts from 1 although part counts from 0: the first of three markers reads "Count
    // 1 of 3".
    plan.contents = u"Count " + ToU16(index + 1) + u" of " + ToU16(total);
    plan.opacity = Opacity(r, r.fillAlpha);
    plans.push_back(std::move(plan));
  }
}

}  // namespace

std::vector<AnnotationPlan> PlanAnnotations(PlacedMarkup& m, bool eraserBurnin) {
  std::vector<AnnotationPlan> plans;
  switch (m.record.Type()) {
    case MarkupType::Eraser:
      if (eraserBurnin) {
        AnnotationPlan plan;
        plan.kind = AnnotationKind::PageContent;
        plans.push_back(plan);
      } else {
        InkParts(plans, m, m.unturnedPoints, kWhite, 1.0);
      }
      break;
    case MarkupType::Polyline: Polyline(plans, m); break;
    case MarkupType::Shape: Shape(plans, m); break;
    case MarkupType::Line: Line(plans, m); break;
    case MarkupType::Text: Text(plans, m); break;
    case MarkupType::Image: Stamp(plans, m); break;
    case MarkupType::Check: Check(plans, m); break;
    case MarkupType::Count: Count(plans, m); break;
    default: break;
  }
  return plans;
}

}  // namespace kw::pdftools
