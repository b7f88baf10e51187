// Outlines and strokes of markups, shared by the engine's markup drawing and the PDF tools
// component's output: clouds, rounded rectangles, elliptic arcs, the centroid where a polygon's
// label goes, and the dash patterns of the dash styles. Angles are degrees, turned into radians by
// the factor kMarkupRadiansPerDegree.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Common/MarkupKinds.h"

namespace kw {

inline constexpr double kMarkupRadiansPerDegree = 0.0174532925;

struct OutlinePoint {
  double x = 0, y = 0;
};

// Appends the arc of the ellipse about (cx, cy) with radii rw and rh from `start` through the
// signed angle `sweep`: the start point, a point every 6 degrees in the sweep's direction, and the
// exact end point, |sweep / 6| + 2 points in all.
void AppendArcPoints(double cx, double cy, double rw, double rh, double start, double sweep,
                     std::vector<OutlinePoint>& points);

// The cloud around the rectangle with corners (x1, y1) and (x2, y2): rows of half-ellipse bulges
// along each side, counter-clockwise from the lower-left corner. A rectangle without area, or one
// so thin that it would need more than kMaxCloudBulges bulges on a side, gives its four corners.
inline constexpr int kMaxCloudBulges = 4096;
std::vector<OutlinePoint> MakeCloudOutline(double x1, double y1, double x2, double y2);

// The rounded rectangle with corner radius min(width, height) / 8: 76 points, clockwise from the
// top edge.
std::vector<OutlinePoint> MakeRoundedRectOutline(double x1, double y1, double x2, double y2);

struct CentroidPoint {
  float x = 0, y = 0;
};
// The area centroid of the polygon (closed implicitly), summed in floats; a polygon without area
// has none, and gives the middle of its bounding box.
CentroidPoint PolygonCentroid(std::span<const CentroidPoint> points);

// The figure of a check markup: the check mark (`size` 30, its y counted down from the top) or the
// cross (`size` 26); nothing for other subtypes.
struct CheckFigure {
  std::span<const OutlinePoint> points;
  double size = 0;
  bool yDown = false;
};
std::optional<CheckFigure> CheckMarkFigure(CheckSubtype subtype);

// The line cap (0 butt, 1 round) and dash pattern (dash and gap lengths, empty for solid) of a
// markup dash style, in its long form (extended-style markups) or its short one.
struct DashPattern {
  int cap = 0;
  std::string_view pattern;
};
DashPattern MarkupDashStyle(DashStyle style, bool longPattern);

}  // namespace kw
