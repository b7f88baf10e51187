// Plane geometry: line snapping, rotated rectangle extents, distances, polygons.
#pragma once

#include "Platform/Gdi/Gdi.h"

#include <span>

namespace kw {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// A value kept inside the int range.
int ClampToInt(long long value);
// A real truncated towards zero and kept inside the int range; NaN gives 0.
int TruncateToInt(double value);

// Constrains a line being drawn to horizontal, vertical or 45 degrees by moving its end.
void SnapLineEnd(int startX, int startY, int& endX, int& endY);

// Replaces width and height by the extent of the rectangle rotated by the angle (degrees):
// w |cos| + h |sin| by w |sin| + h |cos|. Returns true.
bool RotatedRectExtent(double angleDegrees, double& width, double& height);
// The same on integers, truncated towards zero (and kept inside the int range).
bool RotatedRectExtentInt(double angleDegrees, int& width, int& height);

double DistancePointToPoint(double x1, double y1, double x2, double y2);
double DistancePointToSegment(double px, double py, double x1, double y1, double x2, double y2);
// Distance to the circle line (also from inside the circle).
double DistancePointToCircle(double px, double py, double cx, double cy, double radius);
// Distance to the arc from startAngle over span (radians, either sign); arcs across angle 0 and
// points beyond either end are measured to the nearest point of the arc.
double DistancePointToArc(double px, double py, double cx, double cy, double radius, double startAngle, double span);

// 1 when (x, y) lies inside the polygon (closed implicitly), 0 otherwise; half-open rule: points on
// left and bottom edges are inside, on right and top edges outside.
int PointInPolygon(std::span<const POINT> points, int x, int y);
double PolygonArea(std::span<const POINT> points);
double PolygonPerimeter(std::span<const POINT> points);

}  // namespace kw
