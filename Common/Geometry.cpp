/*
 * Geometry worked out in wide types (long long or double), so that int coordinates do not overflow
 * on the way, with clamping where a result goes back to int. The circle and arc distances reduce
 * to one angle and measure to the point of the circle at that angle. The polygon functions pair
 * the last point with the first, so callers pass the corners without repeating the first. Nothing
 * is kept between calls.
 */
#include "Common/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kw {

int ClampToInt(long long value) {
  return int(std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int TruncateToInt(double value) {
  // Tested first because clamping lets NaN through, and converting NaN to int is undefined.
  if (std::isnan(value)) return 0;
  return int(
      std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

namespace {

double PointOnCircleDistance(double px, double py, double cx, double cy, double radius, double angle) {
  return DistancePointToPoint(px, py, cx + radius * std::cos(angle), cy + radius * std::sin(angle));
}

}  // namespace

void SnapLineEnd(int startX, int startY, int& endX, int& endY) {
  const long long dx = std::llabs((long long)endX - startX);
  const long long dy = std::llabs((long long)endY - startY);
  // The halves are integer divisions. With dx 4 and dy 10, 4 < 5 makes the line vertical; with dx
  // 5 neither test holds and the end goes 10 along both axes.
  if (dx < dy / 2) {
    endX = startX;
  } else if (dy < dx / 2) {
    endY = startY;
  } else {
    const long long d = std::max(dx, dy);
    endX = ClampToInt(endX < startX ? (long long)startX - d : (long long)startX + d);
    endY = ClampToInt(endY < startY ? (long long)startY - d : (long long)startY + d);
  }
}

bool RotatedRectExtent(double angleDegrees, double& width, double& height) {
  const double t = (360.0 - angleDegrees) * kPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  const double corners[4][2] = {
      {-width / 2, height / 2}, {width / 2, height / 2}, {width / 2, -height / 2}, {-width / 2, -height / 2}};
  // The rectangle is centred on the origin, so the largest absolute coordinate is half the extent
  // and the direction of the turn does not matter.
  double maxX = 0, maxY = 0;
  for (const auto& corner : corners) {
    maxX = std::max(maxX, std::fabs(corner[0] * c - corner[1] * s));
    maxY = std::max(maxY, std::fabs(corner[0] * s + corner[1] * c));
  }
  width = 2 * maxX;
  height = 2 * maxY;
  return true;
}

bool RotatedRectExtentInt(double angleDegrees, int& width, int& height) {
  double w = width, h = height;
  RotatedRectExtent(angleDegrees, w, h);
  width = TruncateToInt(w);
  height = TruncateToInt(h);
  return true;
}

double DistancePointToPoint(double x1, double y1, double x2, double y2) { return std::hypot(x2 - x1, y2 - y1); }

double DistancePointToSegment(double px, double py, double x1, double y1, double x2, double y2) {
  const double g = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
  const double h = (px - x1) * (px - x1) + (py - y1) * (py - y1);
  // A segment of no length is a point; returning here also keeps the division below from dividing
  // by zero.
  if (g == 0) return std::sqrt(h);
  // The projection onto the segment scaled by its squared length, so 0 to g spans the segment. For
  // (0,0)-(10,0) and point (3,4), g is 100, l is 30, and the last line gives 40 / 10 = 4.
  const double l = (px - x1) * (x2 - x1) + (py - y1) * (y2 - y1);
  if (l < 0) return DistancePointToPoint(px, py, x1, y1);
  if (l > g) return DistancePointToPoint(px, py, x2, y2);
  return std::fabs((px - x1) * (y2 - y1) - (py - y1) * (x2 - x1)) / std::sqrt(g);
}

double DistancePointToCircle(double px, double py, double cx, double cy, double radius) {
  return PointOnCircleDistance(px, py, cx, cy, radius, std::atan2(py - cy, px - cx));
}

double DistancePointToArc(double px, double py, double cx, double cy, double radius, double startAngle, double span) {
  // A negative span is turned into the same arc run upwards: start 1 with span -0.5 becomes low
  // 0.5 with extent 0.5.
  const double low = std::min(startAngle, startAngle + span);
  const double extent = std::fabs(span);
  const double pointAngle = std::atan2(py - cy, px - cx);
  if (extent >= kTwoPi) return PointOnCircleDistance(px, py, cx, cy, radius, pointAngle);
  // The point's angle measured from the arc's start, in [0, 2 pi): no wrap at angle 0.
  double offset = std::fmod(pointAngle - low, kTwoPi);
  // fmod keeps the sign of its first argument, so a negative remainder is lifted by one turn.
  if (offset < 0) offset += kTwoPi;
  if (offset <= extent) return PointOnCircleDistance(px, py, cx, cy, radius, low + offset);
  return std::min(PointOnCircleDistance(px, py, cx, cy, radius, low),
                  PointOnCircleDistance(px, py, cx, cy, radius, low + extent));
}

int PointInPolygon(std::span<const POINT> points, int x, int y) {
  if (points.empty()) return 0;
  bool inside = false;
  const double px = x, py = y;
  std::size_t j = points.size() - 1;
  for (std::size_t i = 0; i < points.size(); j = i++) {
    const double xi = points[i].x, yi = points[i].y, xj = points[j].x, yj = points[j].y;
    // An edge counts when it passes strictly to the right of the point. Its lower end is included
    // and its upper end is not, so a shared corner is not counted twice and horizontal edges drop
    // out.
    if ((py >= yi && py < yj && (xj - xi) * (py - yi) > (yj - yi) * (px - xi)) ||
        (py >= yj && py < yi && (xj - xi) * (py - yi) < (yj - yi) * (px - xi)))
      inside = !inside;
  }
  return inside ? 1 : 0;
}

double PolygonArea(std::span<const POINT> points) {
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const POINT& a = points[i];
    const POINT& b = points[(i + 1) % points.size()];
    sum += double(a.x) * b.y - double(b.x) * a.y;
  }
  // The sign of the sum depends on the direction of the corners, so it is dropped.
  return std::fabs(sum) / 2;
}

double PolygonPerimeter(std::span<const POINT> points) {
  // The closing edge is included, so two points count there and back: (0,0) and (3,4) give 10.
  double sum = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const POINT& a = points[i];
    const POINT& b = points[(i + 1) % points.size()];
    sum += DistancePointToPoint(a.x, a.y, b.x, b.y);
  }
  return sum;
}

}  // namespace kw
