#include "Filters/Vector/KwImport_VC5/HatchFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

struct Segment {
  LONG x1, y1, x2, y2;
  bool operator==(const Segment&) const = default;
};

class RecordingHatch final : public CHatchFill {
 public:
  using CHatchFill::CHatchFill;
  std::vector<Segment> segments;

 protected:
  int OutputSegment(LONG x1, LONG y1, LONG x2, LONG y2) override {
    segments.push_back({x1, y1, x2, y2});
    return 0;
  }
};

// A closed square from (0, 0) to (size, size).
std::vector<LONG> Square(LONG size) { return {0, 0, size, 0, size, size, 0, size, 0, 0}; }

std::vector<Segment> Hatch(const std::vector<LONG>& points, double angle, double spacing) {
  RecordingHatch hatch;
  EXPECT_EQ(hatch.Fill(points.data(), LONG(points.size() / 2), angle, spacing, 0, 0), S_OK);
  return hatch.segments;
}

bool OnSquareSide(LONG x, LONG y, LONG size) {
  auto near = [](LONG v, LONG target) { return std::abs(v - target) <= 1; };
  return near(x, 0) || near(x, size) || near(y, 0) || near(y, size);
}

TEST(HatchFill, DiagonalLinesAreClippedAtTheSidesAndSpacedApart) {
  const std::vector<Segment> segments = Hatch(Square(100), kPi / 4, 10);
  ASSERT_GE(segments.size(), 12u);
  for (const Segment& s : segments) {
    EXPECT_TRUE(OnSquareSide(s.x1, s.y1, 100) && OnSquareSide(s.x2, s.y2, 100))
        << s.x1 << "," << s.y1 << " " << s.x2 << "," << s.y2;
    EXPECT_NEAR(s.x2 - s.x1, s.y2 - s.y1, 2) << "a 45 degree line";
  }
  // Neighbouring lines are trunc(10 / sin 45°) = 14 apart along x: 9.9 across.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const double offsetPrevious = segments[i - 1].x1 - segments[i - 1].y1;
    const double offset = segments[i].x1 - segments[i].y1;
    EXPECT_NEAR((offset - offsetPrevious) * std::sin(kPi / 4), 10, 1);
  }
}

TEST(HatchFill, HorizontalAndVerticalFamilies) {
  // Lines at minY + d, minY + 2d ... : none when the spacing exceeds the height.
  EXPECT_TRUE(Hatch(Square(100), 0, 150).empty());
  const std::vector<Segment> rows = Hatch(Square(100), 0, 25);
  EXPECT_EQ(rows, (std::vector<Segment>{{0, 25, 100, 25}, {0, 50, 100, 50}, {0, 75, 100, 75}, {0, 100, 100, 100}}));

  // Vertical lines from minX on, one or two past maxX; equal x keeps the edges' order.
  std::vector<Segment> expected;
  for (LONG x = 0; x <= 100; x += 20) expected.push_back({x, 0, x, 100});
  EXPECT_EQ(Hatch(Square(100), kPi / 2, 20), expected);
  EXPECT_EQ(Hatch(Square(100), -kPi / 2, 20), expected);
}

TEST(HatchFill, AnOpenOutlineHasNoClosingEdge) {
  const std::vector<LONG> closed = {0, 0, 100, 0, 50, 100, 0, 0};
  const std::vector<LONG> open = {0, 0, 100, 0, 50, 100};
  const std::vector<Segment> inside = Hatch(closed, 0, 20);
  ASSERT_EQ(inside.size(), 5u);
  EXPECT_EQ(inside[1], (Segment{20, 40, 80, 40}));
  // Each line meets one edge only: the odd hit is dropped.
  EXPECT_TRUE(Hatch(open, 0, 20).empty());
}

TEST(HatchFill, TwoFamiliesCrossHatch) {
  RecordingHatch hatch;
  const std::vector<LONG> square = Square(100);
  ASSERT_EQ(hatch.Fill(square.data(), 5, 0, 50, kPi / 2, 50), S_OK);
  EXPECT_EQ(hatch.segments,
            (std::vector<Segment>{
                {0, 50, 100, 50}, {0, 100, 100, 100}, {0, 0, 0, 100}, {50, 0, 50, 100}, {100, 0, 100, 100}}));
}

TEST(HatchFill, RefusedInputAndBoundedWork) {
  RecordingHatch hatch;
  const std::vector<LONG> square = Square(100);
  EXPECT_EQ(hatch.Fill(nullptr, 5, 0, 10, 0, 0), E_INVALIDARG);
  EXPECT_EQ(hatch.Fill(square.data(), 0, 0, 10, 0, 0), E_INVALIDARG);
  EXPECT_TRUE(hatch.segments.empty());

  // Spacings below one unit draw nothing; a negative one counts by its size.
  EXPECT_TRUE(Hatch(square, 0, 0.3).empty());
  EXPECT_EQ(Hatch(square, kPi / 6, -10), Hatch(square, kPi / 6, 10));

  // A nearly flat family over a tall polygon lays only the lines that cross it.
  const std::vector<LONG> tall = {0, 0, 10, 0, 10, 2000000000, 0, 2000000000, 0, 0};
  RecordingHatch flat;
  EXPECT_EQ(flat.Fill(tall.data(), 5, 2e-6, 1000000, 0, 0), S_OK);
  EXPECT_LT(CHatchFill::kDefaultLineBudget - flat.LinesLeft(), 4000u);
  EXPECT_GT(flat.segments.size(), 1000u);

  // One unit apart over two thousand million units: more lines than any drawing needs.
  RecordingHatch dense;
  EXPECT_EQ(dense.Fill(tall.data(), 5, 0, 1, 0, 0), E_INVALIDARG);
  EXPECT_TRUE(dense.segments.empty());
}

}  // namespace
