// The annotation plan of a markup, which the PDF annotations and the XFDF file both write.
#include <gtest/gtest.h>

#include "Com/KwPdfTools/AnnotationPlan.h"

namespace kw::pdftools {
namespace {

// Builds a placed markup from fixed corners and colours. The scale and the frame agree: 6600 *
// 0.12 = 792. The line colour differs from the fill colour, so that a test can tell which of them
// a plan took.
PlacedMarkup Placed(MarkupType type, int16_t subtype, int16_t fillStyle, std::vector<MarkupPoint> points = {}) {
  MarkupRecord r;
  r.markupType = static_cast<int32_t>(type);
  r.subtype = subtype;
  r.fillStyle = fillStyle;
  r.corner1 = {600, 600, 0};
  r.corner2 = {1800, 1200, 0};
  r.points = std::move(points);
  r.lineWidth = 10;
  r.lineColor = 0x0000FF;
  r.fillColor = 0x00FF00;
  MarkupFrame frame;
  frame.hd = 6600;
  frame.ph = 792;
  PlacedMarkup m;
  // Only the placement part is assigned; the other members of PlacedMarkup keep their defaults.
  static_cast<MarkupPlacement&>(m) = PlaceMarkup(r, 0.12, frame, true);
  return m;
}

// A line carries its arrow ends in the fillStyle field, so the enum value is passed where other
// markups have their fill style. An arrow at the start only must leave the tail without an ending.
TEST(AnnotationPlan, ArrowEndsAreTheLinesEndings) {
  struct Case {
    ArrowEnds ends;
    LineEnding head, tail;
  } cases[] = {
      {ArrowEnds::None, LineEnding::None, LineEnding::None},
      {ArrowEnds::OpenStart, LineEnding::OpenArrow, LineEnding::None},
      {ArrowEnds::ClosedStart, LineEnding::ClosedArrow, LineEnding::None},
      {ArrowEnds::OpenBoth, LineEnding::OpenArrow, LineEnding::OpenArrow},
      {ArrowEnds::ClosedBoth, LineEnding::ClosedArrow, LineEnding::ClosedArrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ends));
    PlacedMarkup m = Placed(MarkupType::Line, 0, static_cast<int16_t>(c.ends));
    const auto plans = PlanAnnotations(m, true);
    // Stops the test here if the plan is empty, since the lines below index its first element.
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].kind, AnnotationKind::Line);
    EXPECT_EQ(plans[0].head, c.head);
    EXPECT_EQ(plans[0].tail, c.tail);
    EXPECT_EQ(plans[0].fill, 0x00FF00u);  // closed heads are filled with the fill colour, as painted
  }
}

// Polylines and shapes by fill style: what kind of annotation, whether it has an interior colour,
// and whether the PDF border entry keeps the outline's width.
TEST(AnnotationPlan, PolylinesAndShapesByFillStyle) {
  const std::vector<MarkupPoint> triangle = {{600, 600, 0}, {1200, 1200, 0}, {1800, 600, 0}};
  struct Case {
    MarkupType type;
    int16_t subtype;
    FillStyle fill;
    AnnotationKind kind;
    bool interior;
    bool border;
    // The number of points expected; 0 means that the count is not checked.
    std::size_t vertices;
  } cases[] = {
      {MarkupType::Polyline, 1, FillStyle::Open, AnnotationKind::PolyLine, false, true, 3},
      {MarkupType::Polyline, 1, FillStyle::Closed, AnnotationKind::PolyLine, false, true, 4},  // back to the start
      {MarkupType::Polyline, 1, FillStyle::Filled, AnnotationKind::Polygon, true, false, 3},
      {MarkupType::Shape, 0, FillStyle::Open, AnnotationKind::Square, false, true, 0},
      {MarkupType::Shape, 0, FillStyle::Filled, AnnotationKind::Square, true, true, 0},
      {MarkupType::Shape, 2, FillStyle::FilledWhite, AnnotationKind::Circle, true, true, 0},
      {MarkupType::Shape, 3, FillStyle::Open, AnnotationKind::Polygon, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + "/" + std::to_string(c.subtype) + "/" +
                 std::to_string(static_cast<int>(c.fill)));
    PlacedMarkup m = Placed(c.type, c.subtype, static_cast<int16_t>(c.fill),
                            c.type == MarkupType::Polyline ? triangle : std::vector<MarkupPoint>{});
    const auto plans = PlanAnnotations(m, true);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0].kind, c.kind);
    EXPECT_EQ(plans[0].fill != PDF_NO_COLOR, c.interior);
    EXPECT_EQ(plans[0].borderWidth > 0, c.border);
    // The outline's width stays in the plan even where the border width is 0.
    EXPECT_GT(plans[0].lineWidth, 0);
    if (c.vertices) {
      // Points are stored flat as x and y, so the closed triangle with its 4 vertices has 8
      // numbers.
      EXPECT_EQ(plans[0].points.size(), 2 * c.vertices);
    }
  }
}

// The flag passed to PlanAnnotations decides: true gives page content, false an ink annotation.
// The eraser's two points form one part, so there is one ink annotation with 4 numbers, and its
// stroke is white whatever line colour the markup has.
TEST(AnnotationPlan, ErasersArePaintedIntoThePageOrMadeWhiteInkPerPart) {
  PlacedMarkup m = Placed(MarkupType::Eraser, 0, 0, {{600, 600, 0}, {1200, 600, 0}});
  ASSERT_EQ(PlanAnnotations(m, true).size(), 1u);
  EXPECT_EQ(PlanAnnotations(m, true)[0].kind, AnnotationKind::PageContent);
  const auto ink = PlanAnnotations(m, false);
  ASSERT_EQ(ink.size(), 1u);
  EXPECT_EQ(ink[0].kind, AnnotationKind::Ink);
  EXPECT_EQ(ink[0].stroke, kWhite);
  EXPECT_EQ(ink[0].points.size(), 4u);
}

}  // namespace
}  // namespace kw::pdftools
