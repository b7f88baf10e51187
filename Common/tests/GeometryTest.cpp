/*
 * Pins the 2D geometry helpers to hand-computed figures: line snapping, conversion to int, extents
 * of turned rectangles, distances, and point-in-polygon, area and perimeter of polygons. The tests
 * share no data, so each can be changed alone; several run a table of cases through one function
 * and print the case's inputs on failure. Rectangle angles are given in degrees, while the arc
 * distance takes radians, so its test converts. Empty, extreme and NaN inputs stand beside
 * ordinary ones because their results are part of what callers get.
 */
#include "Common/Geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace kw {
namespace {

TEST(Geometry, SnapLineEnd) {
  struct Case {
    int endX, endY, snappedX, snappedY;
  };
  // The larger offset is kept. The smaller one drops to 0 near an axis, or grows to the same size
  // near a diagonal, keeping its sign: (10, 4) has ratio 0.4 and becomes (10, 0), while (10, -7)
  // has ratio 0.7 and becomes (10, -10).
  for (const Case c : {Case{10, 4, 10, 0}, Case{4, 10, 0, 10}, Case{10, -7, 10, -10}, Case{-6, 8, -8, 8},
                       Case{0, 0, 0, 0}, Case{5, 0, 5, 0}}) {
    int x = c.endX, y = c.endY;
    SnapLineEnd(0, 0, x, y);
    EXPECT_EQ(x, c.snappedX) << c.endX << "," << c.endY;
    EXPECT_EQ(y, c.snappedY) << c.endX << "," << c.endY;
  }
  int x = INT_MIN, y = INT_MAX;  // differences beyond the int range stay defined
  // The offsets are -(2^32 - 1) and 2^32 - 1, equal in size, so this end already lies on a
  // diagonal and must not move.
  SnapLineEnd(INT_MAX, INT_MIN, x, y);
  EXPECT_EQ(x, INT_MIN);
  EXPECT_EQ(y, INT_MAX);
}

TEST(Geometry, TruncateToIntStaysInRange) {
  EXPECT_EQ(TruncateToInt(2.9), 2);
  EXPECT_EQ(TruncateToInt(-2.9), -2);
  // Values beyond either limit, infinities included, stop at that limit, and NaN gives 0. A plain
  // cast to int would be undefined for them.
  EXPECT_EQ(TruncateToInt(1e300), INT_MAX);
  EXPECT_EQ(TruncateToInt(-INFINITY), INT_MIN);
  EXPECT_EQ(TruncateToInt(NAN), 0);
  EXPECT_EQ(ClampToInt(1LL << 40), INT_MAX);
}

TEST(Geometry, RotatedRectExtent) {
  struct Case {
    double angle, width, height;
  };
  // The extent is w*|cos| + h*|sin| by w*|sin| + h*|cos|. At 30 degrees that is 8.6603 + 10 =
  // 18.6603 wide and 5 + 17.3205 = 22.3205 high.
  for (const Case c : {Case{0, 10, 20}, Case{90, 20, 10}, Case{45, 21.2132, 21.2132}, Case{-90, 20, 10},
                       Case{180, 10, 20}, Case{30, 18.6603, 22.3205}}) {
    // Both sizes are overwritten with the result, so they are set anew for each case.
    double w = 10, h = 20;
    EXPECT_TRUE(RotatedRectExtent(c.angle, w, h));
    EXPECT_NEAR(w, c.width, 1e-4) << c.angle;
    EXPECT_NEAR(h, c.height, 1e-4) << c.angle;
  }
  int w = 10, h = 20;
  EXPECT_TRUE(RotatedRectExtentInt(45, w, h));
  EXPECT_EQ(w, 21);
  EXPECT_EQ(h, 21);
  w = INT_MAX;
  h = INT_MAX;
  // The true extent is about 1.414 * INT_MAX, or 3.04e9, which no int can hold.
  RotatedRectExtentInt(45, w, h);
  EXPECT_EQ(w, INT_MAX) << "kept inside the int range";
}

TEST(Geometry, Distances) {
  EXPECT_DOUBLE_EQ(DistancePointToPoint(0, 0, 3, 4), 5);
  EXPECT_DOUBLE_EQ(DistancePointToSegment(5, 5, 0, 0, 10, 0), 5);
  EXPECT_DOUBLE_EQ(DistancePointToSegment(15, 0, 0, 0, 10, 0), 5) << "beyond the end";
  EXPECT_DOUBLE_EQ(DistancePointToSegment(-3, 4, 0, 0, 10, 0), 5) << "before the start";
  EXPECT_DOUBLE_EQ(DistancePointToSegment(3, 4, 0, 0, 0, 0), 5) << "zero length";
  // The distance is to the outline, not the disc, so a point inside has one too: |13 - 10| = 3 and
  // |4 - 10| = 6.
  EXPECT_DOUBLE_EQ(DistancePointToCircle(13, 0, 0, 0, 10), 3);
  EXPECT_NEAR(DistancePointToCircle(0, 4, 0, 0, 10), 6, 1e-12) << "inside";
  EXPECT_DOUBLE_EQ(DistancePointToCircle(0, 0, 0, 0, 10), 10) << "at the centre";
}

double Degrees(double d) { return d * kPi / 180; }

TEST(Geometry, DistancePointToArc) {
  auto onCircle = [](double degrees) {
    return std::array{10 * std::cos(Degrees(degrees)), 10 * std::sin(Degrees(degrees))};
  };
  // Chord between two points of the radius 10 circle, 2 * 10 * sin(angle / 2). It needs no
  // wrapping at 360: for 1 and 350 degrees, sin(349 / 2) equals sin(11 / 2), the short way round.
  auto endDistance = [](double fromDegrees, double toDegrees) {
    return 20 * std::sin(Degrees(std::fabs(toDegrees - fromDegrees)) / 2);
  };
  struct Case {
    double pointDegrees, startDegrees, spanDegrees, distance;
  };
  const Case cases[] = {
      {45, 0, 90, 0},                      // on the arc
      {100, 0, 90, endDistance(100, 90)},  // past its end
      {-20, 0, 90, endDistance(-20, 0)},   // before its start
      {45, 90, -90, 0},                    // negative span
      {200, -170, 40, 0},                  // negative start angle: -170 to -130 holds 200
      // Arcs across angle 0 are measured without a seam.
      {5, 350, 20, 0},
      {15, 350, 20, endDistance(15, 10)},
      {340, 350, 20, endDistance(340, 350)},
      // Outside the arc the nearer end counts, whichever it is.
      {1, 300, 50, endDistance(1, 350)},
      {299, 300, 50, endDistance(299, 300)},
      {180, 0, 400, 0},  // more than a full turn covers the circle
  };
  for (const Case& c : cases) {
    const auto p = onCircle(c.pointDegrees);
    EXPECT_NEAR(DistancePointToArc(p[0], p[1], 0, 0, 10, Degrees(c.startDegrees), Degrees(c.spanDegrees)), c.distance,
                1e-9)
        << "point at " << c.pointDegrees << ", arc from " << c.startDegrees << " over " << c.spanDegrees;
  }
  // The centre has no direction of its own, yet lies one radius from the whole arc.
  EXPECT_NEAR(DistancePointToArc(0, 0, 0, 0, 10, 0, 1), 10, 1e-12) << "the centre";
  EXPECT_NEAR(DistancePointToArc(20, 0, 0, 0, 10, 0, 1), 10, 1e-12) << "outside, on the arc's ray";
}

TEST(Geometry, PointInPolygonHalfOpenRule) {
  const std::vector<POINT> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<POINT> reversed(square.rbegin(), square.rend());
  struct Case {
    int x, y, inside;
  };
  // Points on the x = 0 and y = 0 edges count as inside, those on x = 10 and y = 10 as outside, so
  // squares laid side by side never both claim a point. The order of the corners must not matter.
  for (const auto& polygon : {square, reversed})
    for (const Case c : {Case{5, 5, 1}, Case{0, 5, 1}, Case{10, 5, 0}, Case{5, 0, 1}, Case{5, 10, 0}, Case{-1, 5, 0},
                         Case{11, 5, 0}, Case{5, -1, 0}}) {
      EXPECT_EQ(PointInPolygon(polygon, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
  // The corner (5, 2) cuts a notch: (5, 6) falls between the two arms, and (2, 3) lies in the left
  // one.
  const std::vector<POINT> concave = {{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}};
  EXPECT_EQ(PointInPolygon(concave, 5, 6), 0);
  EXPECT_EQ(PointInPolygon(concave, 2, 3), 1);
  EXPECT_EQ(PointInPolygon({}, 0, 0), 0);
  // Coordinate differences reach 2^32 - 1 here, and a product of two of them no longer fits a
  // signed 64-bit integer.
  const std::vector<POINT> huge = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
  EXPECT_EQ(PointInPolygon(huge, 0, 0), 1);
}

TEST(Geometry, PolygonAreaAndPerimeter) {
  const std::vector<POINT> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<POINT> reversed(square.rbegin(), square.rend());
  EXPECT_DOUBLE_EQ(PolygonArea(square), 100);
  // Walking the corners the other way flips the sign of a shoelace sum, but the area stays
  // positive.
  EXPECT_DOUBLE_EQ(PolygonArea(reversed), 100);
  EXPECT_DOUBLE_EQ(PolygonPerimeter(square), 40);
  EXPECT_DOUBLE_EQ(PolygonArea(std::vector<POINT>{{0, 0}, {3, 4}}), 0);
  EXPECT_DOUBLE_EQ(PolygonPerimeter(std::vector<POINT>{{0, 0}, {3, 4}}), 10) << "there and back";
  EXPECT_DOUBLE_EQ(PolygonArea({}), 0);
  EXPECT_DOUBLE_EQ(PolygonPerimeter({}), 0);
  const std::vector<POINT> huge = {{0, 0}, {INT_MAX, 0}, {INT_MAX, INT_MAX}, {0, INT_MAX}};
  EXPECT_DOUBLE_EQ(PolygonArea(huge), double(INT_MAX) * INT_MAX);
}

}  // namespace
}  // namespace kw
