/*
 * Builds the point lists of markup outlines and looks up fixed figures and dash patterns. The
 * cloud and the rounded rectangle are chains of arcs from AppendArcPoints, each starting where the
 * one before ends, so the order of the loops and the signs of the sweeps belong together. The
 * closing edge is left to whoever paints the points. Check figures and dash patterns refer to
 * static data and stay valid after the call.
 */
#include "Common/MarkupOutline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace kw {

void AppendArcPoints(double cx, double cy, double rw, double rh, double start, double sweep,
                     std::vector<OutlinePoint>& points) {
  // A sweep of 20 gives 5 points, at 0, 6, 12, 18 and 20 degrees. A multiple of 6 has its end
  // twice: 90 gives 17 points, the last two alike.
  const int n = static_cast<int>(std::fabs(sweep / 6)) + 2;
  const double step = sweep < 0 ? -6 : 6;
  auto add = [&](double degrees) {
    const double a = degrees * kMarkupRadiansPerDegree;
    points.push_back({cx + rw * std::cos(a), cy + rh * std::sin(a)});
  };
  add(start);
  for (int i = 1; i <= n - 2; ++i) add(start + i * step);
  add(start + sweep);
}

namespace {

std::vector<OutlinePoint> Corners(double x1, double y1, double x2, double y2) {
  return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

}  // namespace

std::vector<OutlinePoint> MakeCloudOutline(double x1, double y1, double x2, double y2) {
  // The horizontal radius of a bulge, an eighth of the width. With x1 > x2 it is negative, the row
  // count too, and the branch for fewer than 6 rows replaces it.
  double rw = (x2 - x1) / 8;  // before the corners are ordered
  int nx = 8;
  if (y1 > y2) std::swap(y1, y2);
  if (x1 > x2) std::swap(x1, x2);
  const double h = y2 - y1, w = x2 - x1;
  // Written as !(w > 0) so that NaN is caught as well.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return Corners(x1, y1, x2, y2);
  const double rows = h / rw;
  // Checked before the conversion to int, which is undefined for values out of range.
  if (std::fabs(rows) > kMaxCloudBulges) return Corners(x1, y1, x2, y2);
  int ny = static_cast<int>(rows);
  // Rows and columns count radii, two to a bulge, so they must be even. An 80 x 60 box gives rw
  // 10, 8 columns and 6 rows: 4 bulges across and 3 up, 10 in all around the edge.
  if (ny % 2 != 0) ny += 1;
  if (ny < 6) {
    rw = h / 6;
    ny = 6;
    const double columns = w / rw;
    if (columns > kMaxCloudBulges) return Corners(x1, y1, x2, y2);
    nx = static_cast<int>(columns);
    if (nx % 2 != 0) {
      nx += 1;
      rw = w / nx;
    }
  }
  const double rh = h / ny;
  const int kx = nx / 2, ky = ny / 2 - 1;
  // Reached when x1 > x2 and the height is more than 6 times the width: no column fits, and the
  // loops need at least one.
  if (kx < 1) return Corners(x1, y1, x2, y2);

  std::vector<OutlinePoint> points;
  points.reserve(static_cast<std::size_t>(2 * kx + 2 * ky) * 60);
  for (int i = 0; i < kx; ++i) {  // bottom edge, left to right
    const double cx = x1 + (2 * i + 1) * rw, cy = y1 + rh;
    // Corner bulges sweep 270 degrees, the others 180. This one starts at its top and ends at its
    // right, where the next bulge begins with its left.
    if (i == 0) AppendArcPoints(cx, cy, rw, rh, 90, 270, points);
    else if (i == kx - 1) AppendArcPoints(cx, cy, rw, rh, 180, 270, points);
    else AppendArcPoints(cx, cy, rw, rh, 180, 180, points);
  }
  for (int j = 0; j < ky; ++j) {  // right edge, upwards
    // Starts at the second row, as the bottom edge has made the corner bulge; the top and left
    // loops leave out finished corners likewise.
    const double cx = x1 + (2 * kx - 1) * rw, cy = y1 + (2 * j + 3) * rh;
    AppendArcPoints(cx, cy, rw, rh, 270, j == ky - 1 ? 270 : 180, points);
  }
  for (int i = 0; i < kx - 1; ++i) {  // top edge, right to left
    const double cx = x1 + (2 * kx - 3 - 2 * i) * rw, cy = y2 - rh;
    AppendArcPoints(cx, cy, rw, rh, 0, i == kx - 2 ? 270 : 180, points);
  }
  for (int j = 0; j < ky - 1; ++j)  // left edge, downwards
    AppendArcPoints(x1 + rw, y2 - (2 * j + 3) * rh, rw, rh, 90, 180, points);
  return points;
}

std::vector<OutlinePoint> MakeRoundedRectOutline(double x1, double y1, double x2, double y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const double r = std::min((y2 - y1) / 8, (x2 - x1) / 8);
  std::vector<OutlinePoint> points;
  // Eight edge ends and four arcs of 17 points.
  points.reserve(76);
  points.push_back({x1 + r, y2});
  points.push_back({x2 - r, y2});
  AppendArcPoints(x2 - r, y2 - r, r, r, 90, -90, points);
  points.push_back({x2, y2 - r});
  points.push_back({x2, y1 + r});
  AppendArcPoints(x2 - r, y1 + r, r, r, 0, -90, points);
  points.push_back({x2 - r, y1});
  points.push_back({x1 + r, y1});
  AppendArcPoints(x1 + r, y1 + r, r, r, 270, -90, points);
  points.push_back({x1, y1 + r});
  points.push_back({x1, y2 - r});
  AppendArcPoints(x1 + r, y2 - r, r, r, 180, -90, points);
  return points;
}

CentroidPoint PolygonCentroid(std::span<const CentroidPoint> points) {
  const std::size_t n = points.size();
  double twiceArea = 0;
  float sx = 0, sy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CentroidPoint& a = points[i];
    const CentroidPoint& b = points[(i + 1) % n];
    // The products are formed in double, because the difference of two large float products would
    // lose the area. Area and weighted sums change sign together, so the direction of the corners
    // does not matter.
    const double c = static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    twiceArea += c;
    sx += static_cast<float>((a.x + b.x) * c);
    sy += static_cast<float>((a.y + b.y) * c);
  }
  const double area = twiceArea / 2;
  if (n > 0 && std::isfinite(area) && area != 0) {
    const CentroidPoint centroid{static_cast<float>(sx / (6 * area)), static_cast<float>(sy / (6 * area))};
    if (std::isfinite(centroid.x) && std::isfinite(centroid.y)) return centroid;
  }
  // Points on one line have no area, so the middle of their bounding box stands in.
  float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
  for (const CentroidPoint& p : points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  if (n == 0) return {};
  return {(minX + maxX) / 2, (minY + maxY) / 2};
}

// The coordinates run from 0 to `size`, for the caller to scale. The check mark repeats its first
// point at the end; the cross does not.
std::optional<CheckFigure> CheckMarkFigure(CheckSubtype subtype) {
  static constexpr OutlinePoint kCheck[] = {{0, 15}, {5, 30}, {30, 5}, {27, 1}, {6, 24}, {3, 12}, {0, 15}};
  static constexpr OutlinePoint kCross[] = {{0, 4},   {4, 0},   {13, 9},  {22, 0}, {26, 4}, {17, 13},
                                            {26, 22}, {22, 26}, {13, 17}, {4, 26}, {0, 22}, {9, 13}};
  if (subtype == CheckSubtype::CheckMark) return CheckFigure{kCheck, 30, true};
  if (subtype == CheckSubtype::Cross) return CheckFigure{kCross, 26, false};
  return std::nullopt;
}

DashPattern MarkupDashStyle(DashStyle style, bool longPattern) {
  switch (style) {
    case DashStyle::Dashed: return longPattern ? DashPattern{0, "10 10"} : DashPattern{0, "4"};
    // A dash of length 0 shows as a dot only with round caps, so the short dotted form comes with
    // cap 1.
    case DashStyle::Dotted: return longPattern ? DashPattern{0, "2 5"} : DashPattern{1, "0 4"};
    case DashStyle::DashDotDot: return longPattern ? DashPattern{0, "10 5 2 5 2 5"} : DashPattern{1, "4 4 0 4"};
    case DashStyle::DashDot: return longPattern ? DashPattern{0, "10 5 2 5"} : DashPattern{1, "4 4 0 4 0 4"};
    // Solid and unknown styles both give an unbroken line with butt caps.
    default: return {0, {}};
  }
}

}  // namespace kw
