/*
 * Checks the outlines built for markups by their point counts and a few telling points: elliptical
 * arcs, cloud borders, rounded rectangles, and also the polygon centroid and dash patterns. The
 * cloud and rounded rectangle figures rest on the arc's count, sweep / 6 + 2, so a change to the
 * arc step shifts them all.
 */
#include "Common/MarkupOutline.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kw {
namespace {

TEST(MarkupOutline, ArcPointsEndExactlyAtTheEndAngle) {
  std::vector<OutlinePoint> points;
  // The last angle is a signed sweep from the start, not an end angle. A sweep of 90 gives 90 / 6
  // + 2 = 17 points.
  AppendArcPoints(0, 0, 10, 10, 0, -90, points);
  ASSERT_EQ(points.size(), 17u);
  EXPECT_NEAR(points.front().x, 10, 1e-9);
  EXPECT_NEAR(points.back().x, 0, 1e-6);
  EXPECT_NEAR(points.back().y, -10, 1e-6);

  points.clear();
  // A sweep of 0 still yields 0 / 6 + 2 = 2 points, both at the start.
  AppendArcPoints(3, 4, 10, 5, 30, 0, points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, points[1].x);
  EXPECT_EQ(points[0].y, points[1].y);
}

// Arcs of 90, 180 and 270 degrees add 17, 32 and 47 points.
int ArcPoints(int sweep) { return sweep / 6 + 2; }

TEST(MarkupOutline, CloudBulgeCounts) {
  struct Case {
    double w, h;
    int bottom, right, top, left;
  };
  // 60 x 60: ny 8, kx 4, ky 3. 100 x 10: rw = 10 / 6, nx 60, kx 30, ky 2.
  for (const Case c : {Case{60, 60, 4, 3, 3, 2}, Case{100, 10, 30, 2, 29, 1}}) {
    SCOPED_TRACE(c.w);
    // Each corner is a 270 degree arc and the bulges between are half circles. For 60 x 60 that
    // makes 4 * 47 + 8 * 32 = 444 points, for 100 x 10 it is 4 * 47 + 58 * 32 = 2044.
    const int expected = ArcPoints(270) + (c.bottom - 2) * ArcPoints(180) + ArcPoints(270) +  // bottom
                         (c.right - 1) * ArcPoints(180) + ArcPoints(270) +                    // right
                         (c.top - 1) * ArcPoints(180) + ArcPoints(270) +                      // top
                         c.left * ArcPoints(180);                                             // left
    const auto outline = MakeCloudOutline(0, 0, c.w, c.h);
    EXPECT_EQ(static_cast<int>(outline.size()), expected);
    for (const OutlinePoint& p : outline) {  // the bulges stay inside the rectangle
      EXPECT_GE(p.x, -1e-9);
      EXPECT_LE(p.x, c.w + 1e-9);
      EXPECT_GE(p.y, -1e-9);
      EXPECT_LE(p.y, c.h + 1e-9);
    }
  }
}

TEST(MarkupOutline, DegenerateCloudsGiveTheirCorners) {
  // Bulges are sized by the shorter side, so 1e6 against 1e-9 would ask for some 6e15 steps. Such
  // shapes, and NaN sizes, fall back to four points.
  for (const auto& [w, h] : {std::pair{0.0, 50.0}, {50.0, 0.0}, {1e-9, 1e6}, {1e6, 1e-9}, {NAN, 5.0}}) {
    EXPECT_EQ(MakeCloudOutline(10, 10, 10 + w, 10 + h).size(), 4u) << w << " x " << h;
  }
}

TEST(MarkupOutline, RoundedRectangle) {
  const auto outline = MakeRoundedRectOutline(80, 40, 0, 0);  // corners in any order
  // Each of the four sides adds two edge points and a 17-point corner arc, 4 * 19 = 76. Points 2
  // to 18 are thus the first corner.
  ASSERT_EQ(outline.size(), 76u);
  EXPECT_DOUBLE_EQ(outline[0].x, 5);  // radius min(80, 40) / 8
  EXPECT_DOUBLE_EQ(outline[0].y, 40);
  EXPECT_DOUBLE_EQ(outline[1].x, 75);
  EXPECT_NEAR(outline[18].x, 80, 1e-9);  // after the first corner: down the right edge
  EXPECT_NEAR(outline[18].y, 35, 1e-9);
}

TEST(MarkupOutline, CentroidAndItsFallback) {
  const CentroidPoint square[] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  const CentroidPoint c = PolygonCentroid(square);
  EXPECT_FLOAT_EQ(c.x, 2);
  EXPECT_FLOAT_EQ(c.y, 1);
  const CentroidPoint line[] = {{0, 0}, {10, 10}, {4, 4}};  // no area
  const CentroidPoint middle = PolygonCentroid(line);
  // With no area to divide by, the result is the middle of the extent, 0 to 10, and not the mean
  // of the points, 14 / 3.
  EXPECT_FLOAT_EQ(middle.x, 5);
  EXPECT_FLOAT_EQ(middle.y, 5);
}

TEST(MarkupOutline, DashStyles) {
  EXPECT_EQ(MarkupDashStyle(DashStyle::DashDotDot, true).pattern, "10 5 2 5 2 5");
  EXPECT_EQ(MarkupDashStyle(DashStyle::DashDotDot, true).cap, 0);
  EXPECT_EQ(MarkupDashStyle(DashStyle::DashDotDot, false).pattern, "4 4 0 4");
  EXPECT_EQ(MarkupDashStyle(DashStyle::DashDotDot, false).cap, 1);
  // Solid keeps cap 0 even with the flag off, where the dashed style above gets 1.
  EXPECT_EQ(MarkupDashStyle(DashStyle::Solid, false).pattern, "");
  EXPECT_EQ(MarkupDashStyle(DashStyle::Solid, false).cap, 0);
}

}  // namespace
}  // namespace kw
