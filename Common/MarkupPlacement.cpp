/*
 * Turns a record's corners and points back from a turned page's view, then scales and shifts them
 * into page space, with y flipped as the frame asks. Each coordinate goes through Turn first and
 * MapX or MapY second, because the centres Turn uses are in document units. CheckMarkPoints needs
 * a finished placement, whose corner, width and unturned height it reads.
 */
#include "Common/MarkupPlacement.h"

#include <cmath>
#include <utility>

#include "Common/MarkupOutline.h"

namespace kw {

namespace {

void Turn(const MarkupFrame& f, double& x, double& y) {
  if (f.rotation == 0) return;
  // Both offsets are taken before x is overwritten. With theta at -90 degrees, a point 3 to the
  // right of the view's centre lands at cyp - 3, level with cxp.
  const double dx = x - f.cxv, dy = y - f.cyv;
  x = f.cxp + dx * std::cos(f.theta) - dy * std::sin(f.theta);
  y = f.cyp + dx * std::sin(f.theta) + dy * std::cos(f.theta);
}

double MapX(const MarkupFrame& f, double x, double s) { return (x - f.xmin) * s + f.ox; }

double MapY(const MarkupFrame& f, double y, double s) {
  double mapped = 0;
  switch (f.y) {
    // With ph 800, ymin 0, s 2 and oy 0, y 100 lands at 600.
    case MarkupFrame::YMapping::FromPageTop: mapped = f.ph - (y - f.ymin) * s; break;
    case MarkupFrame::YMapping::FromDocumentHeight: mapped = (f.hd - y - f.ymin) * s; break;
    case MarkupFrame::YMapping::Upward: mapped = (y - f.ymin) * s; break;
  }
  return mapped + f.oy;
}

}  // namespace

MarkupPlacement PlaceMarkup(MarkupRecord record, double s, const MarkupFrame& frame, bool capLineWidth) {
  MarkupPlacement m;
  m.record = std::move(record);
  m.rotation = frame.rotation;
  m.s = s;
  MarkupRecord& r = m.record;
  // Measured before the corners turn, since a quarter turn swaps width and height.
  m.w0 = std::fabs(r.corner2.x - r.corner1.x) * s;
  m.h0 = std::fabs(r.corner2.y - r.corner1.y) * s;
  double x1 = r.corner1.x, y1 = r.corner1.y, x2 = r.corner2.x, y2 = r.corner2.y;
  Turn(frame, x1, y1);
  Turn(frame, x2, y2);
  const bool line = r.Type() == MarkupType::Line;
  if (!line) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
  }
  // The record's corners are now turned but still in document units; its points stay as they came.
  r.corner1.x = x1, r.corner1.y = y1, r.corner2.x = x2, r.corner2.y = y2;
  m.X = MapX(frame, x1, s);
  m.X2 = MapX(frame, x2, s);
  // (X, Y) is the top: the corner of the smaller y where y runs down the page, of the larger
  // where it runs up.
  const bool upward = !line && frame.y == MarkupFrame::YMapping::Upward;
  m.Y = MapY(frame, upward ? y2 : y1, s);
  m.Y2 = MapY(frame, upward ? y1 : y2, s);
  m.W = std::fabs(x2 - x1) * s;
  m.Hh = std::fabs(y2 - y1) * s;
  m.lwRaw = r.lineWidth * s;
  m.lw = capLineWidth ? std::fmin(m.lwRaw, 12) : m.lwRaw;
  m.points.reserve(2 * (r.points.size() + 1));
  m.unturnedPoints.reserve(2 * (r.points.size() + 1));
  for (const MarkupPoint& p : r.points) {
    double x = p.x, y = p.y;
    m.unturnedPoints.push_back(static_cast<float>(MapX(frame, x, s)));
    m.unturnedPoints.push_back(static_cast<float>(MapY(frame, y, s)));
    Turn(frame, x, y);
    m.points.push_back(static_cast<float>(MapX(frame, x, s)));
    m.points.push_back(static_cast<float>(MapY(frame, y, s)));
  }
  m.points.resize(m.points.size() + 2);  // the spare entry for closing a polyline
  m.unturnedPoints.resize(m.unturnedPoints.size() + 2);
  return m;
}

std::vector<float> CheckMarkPoints(const MarkupPlacement& m) {
  std::vector<float> points;
  const auto figure = CheckMarkFigure(m.record.SubtypeAs<CheckSubtype>());
  if (!figure) return points;
  const double k = m.W / figure->size;
  for (const OutlinePoint& p : figure->points) {
    points.push_back(static_cast<float>(m.X + p.x * k));
    // A figure with y down is flipped: size 10 and W 20 give k 2, so p.y 3 lands 14 above the
    // base.
    points.push_back(static_cast<float>(m.Y - m.h0 + (figure->yDown ? figure->size - p.y : p.y) * k));
  }
  return points;
}

}  // namespace kw
