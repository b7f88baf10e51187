// Page content to polygons: content streams written by hand, walked through the PDF layer into a
// sink that records each call as a line of text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Filters/Document/KwImport_PDF/PdfPageVectors.h"
#include "Filters/Document/KwImport_PDF/tests/PdfFilterTesting.h"

namespace kw::pdffilter::testing {
namespace {

using Calls = std::vector<std::string>;

// "Polygon 0,6600 833.33,6600 ..." and the like; coordinates to two decimals.
class RecordingSink final : public PathSink {
 public:
  HRESULT AppendLayer(LONG layer) override { return Record("Layer " + std::to_string(layer)); }
  HRESULT AppendPolyFillMode(KW_POLY_FILL_MODE mode) override {
    return Record(mode == KW_WINDING ? "Winding" : "Alternate");
  }
  HRESULT AppendPolygon(LONG count, double* points, BOOL filled) override {
    return Record("Polygon" + Points(count, points) + (filled ? " filled" : ""));
  }
  HRESULT AppendPolyPolygon(LONG polygons, LONG* counts, LONG total, double* points, BOOL filled) override {
    std::string line = "PolyPolygon";
    for (LONG i = 0; i < polygons; ++i) {
      line += i ? '+' : ' ';
      line += std::to_string(counts[i]);
    }
    return Record(line + Points(total, points) + (filled ? " filled" : ""));
  }

  Calls calls;

 private:
  // To two decimals, without a negative zero.
  static double Rounded(double value) {
    const double rounded = std::round(value * 100) / 100;
    return rounded == 0 ? 0.0 : rounded;
  }
  static std::string Points(LONG count, const double* points) {
    std::string text;
    for (LONG i = 0; i < count; ++i) {
      char point[64];
      std::snprintf(point, sizeof point, " %.2f,%.2f", Rounded(points[2 * i]), Rounded(points[2 * i + 1]));
      text += point;
    }
    return text;
  }
  HRESULT Record(std::string line) {
    calls.push_back(std::move(line));
    return S_OK;
  }
};

// A one-page document with the given content; the page dictionary may add entries.
std::string OnePage(const std::string& content, const std::string& page = "/MediaBox [0 0 612 792]") {
  return kw::pdftest::PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R " + page + " /Contents 4 0 R >>", Stream{"", content}});
}

class PageVectors : public ::testing::Test {
 protected:
  // The calls of page 1 of the document, walked on a Letter page unless the sizes say otherwise.
  Calls Walk(const std::string& document, double w0 = 612, double h0 = 792, double w1 = 612, double h1 = 792,
             int rotation = 0) {
    kw::pdftest::WriteFile(dir_ / "page.pdf", document);
    kw::pdftest::PdfPtr pdf = kw::pdftest::OpenPdf(dir_ / "page.pdf");
    RecordingSink sink;
    EXPECT_EQ(ParsePageVectors(pdf.get(), 1, sink, w0, h0, w1, h1, rotation), S_OK);
    return sink.calls;
  }

  kw::pdftest::TempDir dir_;
};

TEST_F(PageVectors, RectangleOfAFillBecomesOneClosedPolygon) {
  EXPECT_EQ(Walk(OnePage("0 0 100 50 re f")),
            Calls{"Polygon 0.00,6600.00 833.33,6600.00 833.33,6183.33 0.00,6183.33 0.00,6600.00"});
}

TEST_F(PageVectors, TurnedPagesTurnAboutTheCentre) {
  EXPECT_EQ(Walk(OnePage("306 396 m 306 396 l S", "/MediaBox [0 0 612 792] /Rotate 90"), 612, 792, 792, 612, 90),
            Calls{"Polygon 3300.00,2550.00 3300.00,2550.00"});
  // The page's top-left corner goes to the top-right corner of the turned page.
  EXPECT_EQ(Walk(OnePage("0 792 m 612 792 l S", "/MediaBox [0 0 612 792] /Rotate 90"), 612, 792, 792, 612, 90),
            Calls{"Polygon 6600.00,0.00 6600.00,5100.00"});
}

TEST_F(PageVectors, CurvesBecomeOneOrTwoSegments) {
  const struct {
    const char* content;
    Calls calls;
  } cases[] = {
      // Control points within a unit of the chord's middle: one segment.
      {"0 792 m 50 792.05 50 791.95 100 792 c S", {"Polygon 0.00,0.00 833.33,0.00"}},
      // A strongly bent curve: two, through its middle.
      {"0 692 m 0 792 100 792 100 692 c S", {"Polygon 0.00,833.33 416.67,208.33 833.33,833.33"}},
      // v: the current point is the first control point; y: the end point is the second.
      {"0 692 m 50 792 100 692 v S", {"Polygon 0.00,833.33 260.42,520.83 833.33,833.33"}},
      {"0 692 m 50 792 100 692 y S", {"Polygon 0.00,833.33 572.92,520.83 833.33,833.33"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(OnePage(c.content)), c.calls) << c.content;
}

TEST_F(PageVectors, PathOperatorsInOrder) {
  const struct {
    const char* content;
    Calls calls;
  } cases[] = {
      // h closes the subpath and keeps the path for the fill that follows.
      {"0 792 m 100 792 l 100 692 l h f", {"Polygon 0.00,0.00 833.33,0.00 833.33,833.33 0.00,0.00"}},
      // A fill closes an open subpath; a stroke does not, s does.
      {"0 792 m 100 792 l 100 692 l f", {"Polygon 0.00,0.00 833.33,0.00 833.33,833.33 0.00,0.00"}},
      {"0 792 m 100 792 l 100 692 l S", {"Polygon 0.00,0.00 833.33,0.00 833.33,833.33"}},
      {"0 792 m 100 792 l 100 692 l s", {"Polygon 0.00,0.00 833.33,0.00 833.33,833.33 0.00,0.00"}},
      // A second move replaces a lone first one; lines before any move are passed over.
      {"50 50 l 0 0 m 0 792 m 100 792 l S", {"Polygon 0.00,0.00 833.33,0.00"}},
      // Two subpaths of a stroke: one polygon each.
      {"0 792 m 100 792 l 0 692 m 100 692 l S", {"Polygon 0.00,0.00 833.33,0.00", "Polygon 0.00,833.33 833.33,833.33"}},
      // Two subpaths of a fill: the fill rule, then one poly-polygon; B adds each outline first.
      {"0 792 m 12 792 l 12 780 l 0 792 m 6 786 l 0 780 l f",
       {"Winding", "PolyPolygon 3+3 0.00,0.00 100.00,0.00 100.00,100.00 0.00,0.00 50.00,50.00 0.00,100.00"}},
      {"0 792 m 12 792 l 12 780 l 0 792 m 6 786 l 0 780 l f*",
       {"Alternate", "PolyPolygon 3+3 0.00,0.00 100.00,0.00 100.00,100.00 0.00,0.00 50.00,50.00 0.00,100.00"}},
      {"0 792 m 12 792 l 0 792 m 0 780 l B",
       {"Winding", "Polygon 0.00,0.00 100.00,0.00", "Polygon 0.00,0.00 0.00,100.00",
        "PolyPolygon 2+2 0.00,0.00 100.00,0.00 0.00,0.00 0.00,100.00"}},
      {"0 792 m 12 792 l 0 792 m 0 780 l B*",
       {"Alternate", "Polygon 0.00,0.00 100.00,0.00", "Polygon 0.00,0.00 0.00,100.00",
        "PolyPolygon 2+2 0.00,0.00 100.00,0.00 0.00,0.00 0.00,100.00"}},
      // n paints nothing.
      {"0 0 100 50 re n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(OnePage(c.content)), c.calls) << c.content;
}

TEST_F(PageVectors, MatrixStateAndBoxes) {
  // The current matrix applies to every corner of a rectangle, q and Q save and restore it.
  EXPECT_EQ(Walk(OnePage("q 0.7071068 0.7071068 -0.7071068 0.7071068 100 100 cm 0 0 12 12 re f Q "
                         "0 0 12 12 re f")),
            Calls({"Polygon 833.33,5766.67 904.04,5695.96 833.33,5625.25 762.62,5695.96 833.33,5766.67",
                   "Polygon 0.00,6600.00 100.00,6600.00 100.00,6500.00 0.00,6500.00 0.00,6600.00"}));
  // Points are taken from the visible box's corner, times the user unit.
  EXPECT_EQ(Walk(OnePage("100 100 100 50 re f", "/MediaBox [100 100 712 892]")), Walk(OnePage("0 0 100 50 re f")));
  EXPECT_EQ(Walk(OnePage("0 0 50 25 re f", "/MediaBox [0 0 306 396] /UserUnit 2")), Walk(OnePage("0 0 100 50 re f")));
}

TEST_F(PageVectors, LayersOfMarkedContent) {
  // The group's number in the document, 0 after the section ends.
  EXPECT_EQ(
      Walk(ManyLayersPdf(3), 200, 200, 200, 200),
      Calls({"Layer 0", "Polygon 83.33,1583.33 250.00,1583.33 250.00,1416.67 83.33,1416.67 83.33,1583.33", "Layer 0",
             "Layer 1", "Polygon 83.33,1583.33 250.00,1583.33 250.00,1416.67 83.33,1416.67 83.33,1583.33", "Layer 0",
             "Layer 2", "Polygon 83.33,1583.33 250.00,1583.33 250.00,1416.67 83.33,1416.67 83.33,1583.33", "Layer 0"}));
  // With more than 2000 groups there is no layer table: every section is layer 0.
  for (const std::string& call : Walk(ManyLayersPdf(2001), 200, 200, 200, 200)) {
    if (call.rfind("Layer", 0) == 0) {
      EXPECT_EQ(call, "Layer 0");
    }
  }
}

TEST_F(PageVectors, MissingPageFails) {
  kw::pdftest::WriteFile(dir_ / "page.pdf", OnePage("0 0 1 1 re f"));
  kw::pdftest::PdfPtr pdf = kw::pdftest::OpenPdf(dir_ / "page.pdf");
  RecordingSink sink;
  EXPECT_EQ(ParsePageVectors(pdf.get(), 2, sink, 612, 792, 612, 792, 0), E_FAIL);
  EXPECT_EQ(ParsePageVectors(pdf.get(), 0, sink, 612, 792, 612, 792, 0), E_FAIL);
  EXPECT_TRUE(sink.calls.empty());
}

}  // namespace
}  // namespace kw::pdffilter::testing
