#include "Filters/Document/KwImport_PDF/PdfPageVectors.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

#include "Filters/Document/KwImport_PDF/PdfPageFrame.h"

namespace kw::pdffilter {

namespace {

// Graphics states saved at once; a deeper nesting stops the walk.
constexpr std::size_t kMostSavedStates = 1 << 16;
// Squared distance (engine units) within which a curve counts as flat.
constexpr double kFlatness = 1.0;

struct Point {
  double x, y;
  bool operator==(const Point&) const = default;
};

// The path being built, its subpaths one after another. A subpath begins at a point flagged
// kFirst; the two control points of a curve carry kControl.
class PathPointList {
 public:
  enum Flag : std::uint8_t { kFirst = 1, kLast = 2, kClosed = 4, kControl = 8 };

  PathPointList() {
    points_.reserve(32);
    flags_.reserve(32);
  }

  // Starts a subpath. A subpath that holds only its first point is moved instead: two moves in a
  // row leave the second.
  void MoveTo(Point p) {
    if (points_.size() == start_ + 1) {
      points_.back() = p;
      return;
    }
    EndLast();
    start_ = points_.size();
    Add(p, kFirst | kLast);
  }

  // Ignored (false) while the current subpath is empty, as before the first move.
  bool LineTo(Point p) {
    if (SubpathEmpty()) return false;
    EndLast();
    Add(p, kLast);
    return true;
  }

  bool CurveTo(Point c1, Point c2, Point end) {
    if (SubpathEmpty()) return false;
    EndLast();
    Add(c1, kControl);
    Add(c2, kControl);
    Add(end, kLast);
    return true;
  }

  // Closes the current subpath with a line back to its start (unless it ends there already);
  // the next subpath starts after it.
  bool Close(bool force) {
    if (SubpathEmpty()) return false;
    const Point first = points_[start_];
    if (force || points_.size() - start_ == 1 || points_.back() != first) {
      EndLast();
      Add(first, kLast);
    }
    flags_[start_] |= kClosed;
    flags_.back() |= kClosed;
    start_ = points_.size();
    return true;
  }

  std::optional<Point> CurrentPoint() const {
    if (SubpathEmpty()) return std::nullopt;
    return points_.back();
  }

  const std::vector<Point>& Points() const { return points_; }
  const std::vector<std::uint8_t>& Flags() const { return flags_; }

 private:
  bool SubpathEmpty() const { return points_.size() == start_; }
  void EndLast() {
    if (!flags_.empty()) flags_.back() &= std::uint8_t(~kLast);
  }
  void Add(Point p, int flags) {
    points_.push_back(p);
    flags_.push_back(std::uint8_t(flags));
  }

  std::vector<Point> points_;
  std::vector<std::uint8_t> flags_;
  std::size_t start_ = 0;
};

// A cubic curve from the last point of `out` as one or two straight segments: one when both
// control points lie within the flatness of the chord's midpoint, else two through the curve's
// middle.
void FlattenBezier(Point p0, Point p1, Point p2, Point p3, std::vector<Point>& out) {
  const Point middle{(p0.x + p3.x) / 2, (p0.y + p3.y) / 2};
  auto squared = [](Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
  if (squared(p1, middle) <= kFlatness && squared(p2, middle) <= kFlatness) {
    out.push_back(p3);
    return;
  }
  auto half = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const Point a = half(p0, p1), b = half(p1, p2), c = half(p2, p3);
  const Point d = half(a, b), e = half(b, c);
  out.push_back(half(d, e));
  out.push_back(p3);
}

// The subpaths of a path as point lists, curves flattened.
std::vector<std::vector<Point>> Subpaths(const PathPointList& path) {
  const std::vector<Point>& points = path.Points();
  const std::vector<std::uint8_t>& flags = path.Flags();
  std::vector<std::vector<Point>> result;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if ((flags[i] & PathPointList::kFirst) || result.empty()) result.emplace_back();
    std::vector<Point>& current = result.back();
    if ((flags[i] & PathPointList::kControl) && !current.empty() && i + 2 < points.size()) {
      FlattenBezier(current.back(), points[i], points[i + 1], points[i + 2], current);
      i += 2;
    } else {
      current.push_back(points[i]);
    }
  }
  return result;
}

double* Coordinates(std::vector<Point>& points) { return &points.front().x; }

bool IsEvenOdd(int code) {
  return code == fmFillEvOdd || code == fmFillStrokeEvOdd || code == fmFillEvOddNoClose ||
         code == fmFillStrokeEvOddNoClose;
}

bool AlsoStrokes(int code) {
  return code == fmFillStrokeNoClose || code == fmFillStroke || code == fmFillStrokeEvOdd ||
         code == fmFillStrokeEvOddNoClose;
}

static_assert(sizeof(Point) == 2 * sizeof(double), "points pass as x, y pairs");

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// The state of one walk.
class ContentParserState {
 public:
  ContentParserState(PathSink& sink, const PageFrame& frame, double w0, double h0, double w1, double h1, int rotation)
      : sink_(sink), frame_(frame), w0_(w0), h0_(h0), w1_(w1), h1_(h1) {
    if (rotation != 0) {
      const double angle = -rotation * std::numbers::pi / 180;
      cos_ = std::cos(angle);
      sin_ = std::sin(angle);
      rotated_ = true;
    }
  }

  void ReadLayers(PDF* pdf) {
    int count = pdfGetOCGCount(pdf);
    if (count > kMostLayers) count = 0;
    if (count <= 0) return;
    if (pdfGetLayerConfigCount(pdf) > 0) pdfLoadLayerConfig(pdf, 0);
    layers_.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
      PdfOCG group{sizeof(PdfOCG), 0, 0, nullptr};
      layers_.push_back(pdfGetOCG(pdf, i, &group) ? group.Handle : -1);
    }
  }

  static const PdfParseInterface& Callbacks() {
    static const PdfParseInterface callbacks{
        &Call<&ContentParserState::BezierV, double, double, double, double>,
        &Call<&ContentParserState::BezierY, double, double, double, double>,
        &Call<&ContentParserState::Bezier, double, double, double, double, double, double>,
        &Call<&ContentParserState::Paint, int>,
        &Call<&ContentParserState::LineTo, double, double>,
        &Call<&ContentParserState::MoveTo, double, double>,
        &Call<&ContentParserState::MulMatrix, const PdfMatrix*>,
        &Call<&ContentParserState::Rectangle, double, double, double, double>,
        &Call<&ContentParserState::Restore>,
        &Call<&ContentParserState::Save>,
        &Call<&ContentParserState::BeginOC, const PdfOCObject*>,
        &Call<&ContentParserState::EndOC>};
    return callbacks;
  }

  // Memory ran out in a callback; the walk stopped there.
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  // A callback of the walk: runs the member on the state that `data` points to.
  template <auto Member, class... Args>
  static int Call(void* data, Args... args) {
    ContentParserState& state = *static_cast<ContentParserState*>(data);
    try {
      return (state.*Member)(args...);
    } catch (const std::bad_alloc&) {
      state.outOfMemory_ = true;
      return -1;
    }
  }

  // A point of the content in engine units.
  Point Transform(double x, double y) const {
    const Matrix& m = matrix_;
    const double ux = x * m.a + y * m.c + m.e;
    const double uy = x * m.b + y * m.d + m.f;
    // Relative to the visible box, in points with the user unit.
    const double px = (ux - frame_.box.Left) * frame_.unit;
    const double py = (uy - frame_.box.Bottom) * frame_.unit;
    if (!rotated_) return {PointsToEngineUnits(px), PointsToEngineUnits(h0_ - py)};
    const double dx = px - w0_ / 2, dy = py - h0_ / 2;
    return {PointsToEngineUnits(w1_ / 2 + dx * cos_ - dy * sin_),
            PointsToEngineUnits(h1_ - (h1_ / 2 + dx * sin_ + dy * cos_))};
  }

  int MoveTo(double x, double y) {
    if (!path_) path_.emplace();
    path_->MoveTo(Transform(x, y));
    return 0;
  }

  int LineTo(double x, double y) {
    if (path_) path_->LineTo(Transform(x, y));
    return 0;
  }

  int Bezier(double x1, double y1, double x2, double y2, double x3, double y3) {
    if (path_) {
      path_->CurveTo(Transform(x1, y1), Transform(x2, y2), Transform(x3, y3));
    }
    return 0;
  }

  // v: the current point is the first control point.
  int BezierV(double x2, double y2, double x3, double y3) {
    if (!path_) return 0;
    if (const std::optional<Point> current = path_->CurrentPoint()) {
      path_->CurveTo(*current, Transform(x2, y2), Transform(x3, y3));
    }
    return 0;
  }

  // y: the end point is the second control point.
  int BezierY(double x1, double y1, double x3, double y3) {
    if (!path_) return 0;
    const Point end = Transform(x3, y3);
    path_->CurveTo(Transform(x1, y1), end, end);
    return 0;
  }

  int Rectangle(double x, double y, double w, double h) {
    // Every corner goes through the matrix, which may turn or skew the rectangle.
    const Point corner = Transform(x, y);
    if (!path_) path_.emplace();
    path_->MoveTo(corner);
    path_->LineTo(Transform(x + w, y));
    path_->LineTo(Transform(x + w, y + h));
    path_->LineTo(Transform(x, y + h));
    path_->LineTo(corner);
    return 0;
  }

  int MulMatrix(const PdfMatrix* m) {
    const Matrix c = matrix_;
    matrix_ = {m->a * c.a + m->b * c.c, m->a * c.b + m->b * c.d,       m->c * c.a + m->d * c.c,
               m->c * c.b + m->d * c.d, m->e * c.a + m->f * c.c + c.e, m->e * c.b + m->f * c.d + c.f};
    return 0;
  }

  int Save() {
    if (saved_.size() >= kMostSavedStates) return -1;
    saved_.push_back(matrix_);
    return 0;
  }

  int Restore() {
    if (!saved_.empty()) {
      matrix_ = saved_.back();
      saved_.pop_back();
    }
    return 0;
  }

  int BeginOC(const PdfOCObject* oc) {
    sink_.AppendLayer(LayerIndex(pdfGetOCHandle(oc)));
    return 0;
  }

  int EndOC() {
    sink_.AppendLayer(0);
    return 0;
  }

  int Paint(int code) {
    if (!path_) return 0;
    if (code == fmClose) {
      path_->Close(false);
      return 0;
    }
    // s, b and b* close the current subpath before they paint.
    if (code == fmStroke || code == fmFillStroke || code == fmFillStrokeEvOdd) {
      path_->Close(false);
    }
    if (code == fmStrokeNoClose || code == fmStroke) {
      Outline();
    } else if (code >= fmFillNoClose && code <= fmFillStrokeEvOddNoClose) {
      Area(code);
    }
    path_.reset();
    return 0;
  }

  LONG LayerIndex(int handle) const {
    if (handle <= 0) return 0;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      if (layers_[i] == handle) return LONG(i);
    }
    return 0;
  }

  void Outline() {
    std::vector<std::vector<Point>> subpaths = Subpaths(*path_);
    for (std::size_t i = 0; i < subpaths.size(); ++i) {
      std::vector<Point>& points = subpaths[i];
      const bool last = i + 1 == subpaths.size();
      if (points.empty() || (last && points.size() < 2)) continue;
      sink_.AppendPolygon(LONG(points.size()), Coordinates(points), FALSE);
    }
  }

  void Area(int code) {
    std::vector<std::vector<Point>> subpaths = Subpaths(*path_);
    std::erase_if(subpaths, [](const std::vector<Point>& points) { return points.empty(); });
    if (subpaths.size() >= 2) {
      sink_.AppendPolyFillMode(IsEvenOdd(code) ? KW_ALTERNATE : KW_WINDING);
      std::vector<Point> all;
      std::vector<LONG> counts;
      for (std::vector<Point>& points : subpaths) {
        if (AlsoStrokes(code)) sink_.AppendPolygon(LONG(points.size()), Coordinates(points), FALSE);
        all.insert(all.end(), points.begin(), points.end());
        counts.push_back(LONG(points.size()));
      }
      sink_.AppendPolyPolygon(LONG(counts.size()), counts.data(), LONG(all.size()), Coordinates(all), FALSE);
    } else if (subpaths.size() == 1) {
      std::vector<Point>& points = subpaths.front();
      if (AlsoStrokes(code)) sink_.AppendPolygon(LONG(points.size()), Coordinates(points), FALSE);
      if (points.back() != points.front()) points.push_back(points.front());
      sink_.AppendPolygon(LONG(points.size()), Coordinates(points), FALSE);
    }
  }

  PathSink& sink_;
  const PageFrame frame_;
  const double w0_, h0_, w1_, h1_;
  bool rotated_ = false;
  double cos_ = 1, sin_ = 0;
  Matrix matrix_;
  std::vector<Matrix> saved_;
  std::optional<PathPointList> path_;
  std::vector<int> layers_;  // the groups' handles in document order
  bool outOfMemory_ = false;
};

}  // namespace

HRESULT ParsePageVectors(PDF* pdf, int page, PathSink& sink, double w0, double h0, double w1, double h1, int rotation) {
  try {
    const std::optional<PageFrame> frame = ReadPageFrame(pdf, page);
    if (!frame) return E_FAIL;
    ContentParserState state(sink, *frame, w0, h0, w1, h1, rotation);
    state.ReadLayers(pdf);
    if (pdfEditPage(pdf, page) != 1) return E_FAIL;
    const int result = pdfParseContent(pdf, &state, &ContentParserState::Callbacks(), 0);
    pdfEndPage(pdf);
    return result == PDF_E_OUT_OF_MEMORY || state.OutOfMemory() ? E_OUTOFMEMORY : S_OK;
  } catch (const std::bad_alloc&) {
    pdfEndPage(pdf);
    return E_OUTOFMEMORY;
  }
}

}  // namespace kw::pdffilter
