/*
 * Fills a polygon with one or two families of parallel lines. Fill finds the bounding box and runs
 * FillFamily for each family, which works out where the lines lie and passes them one by one to
 * ScanLine. That collects the crossings with the edges through Intersect, sorts them by x and
 * hands them in pairs to OutputSegment. Both families draw on the same remaining number of lines,
 * and a family that needs more than is left is refused before it lays any.
 */
#include "Filters/Vector/KwImport_VC5/HatchFill.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Common/Geometry.h"

namespace {

constexpr double kHalfPi = kw::kPi / 2;
constexpr double kFlat = 1e-6;
// Lines that pass the bounding box by less than this may still touch a vertex.
constexpr double kMargin = 1.0;

}  // namespace

int CHatchFill::OutputSegment(LONG /*x1*/, LONG /*y1*/, LONG /*x2*/, LONG /*y2*/) { return 0; }

HRESULT CHatchFill::Fill(const LONG* points, LONG n, double angle1, double spacing1, double angle2, double spacing2) {
  if (points == nullptr || n <= 0) return E_INVALIDARG;
  Box box{double(points[0]), double(points[0]), double(points[1]), double(points[1])};
  for (LONG i = 1; i < n; ++i) {
    box.minX = std::min(box.minX, double(points[2 * i]));
    box.maxX = std::max(box.maxX, double(points[2 * i]));
    box.minY = std::min(box.minY, double(points[2 * i + 1]));
    box.maxY = std::max(box.maxY, double(points[2 * i + 1]));
  }
  try {
    hits_.reserve(std::size_t(n));
    HRESULT result = S_OK;
    if (spacing1 != 0) result = FillFamily(points, n, box, angle1, spacing1);
    if (std::fabs(spacing2) > kFlat) {
      // The second family is laid even when the first one failed, but the first failure is what
      // the caller gets.
      const HRESULT second = FillFamily(points, n, box, angle2, spacing2);
      if (SUCCEEDED(result)) result = second;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool CHatchFill::TakeLines(double count) {
  if (count <= 0) return true;
  // Compared as doubles, so a huge count is refused before it is converted to an integer. A
  // refusal takes nothing from the remaining lines.
  if (count > double(linesLeft_)) return false;
  linesLeft_ -= std::uint64_t(count);
  return true;
}

HRESULT CHatchFill::FillFamily(const LONG* points, LONG n, const Box& box, double angle, double spacing) {
  // A mirrored drawing hands a negative spacing: its lines lie as far apart as a positive one's.
  const double d = std::fabs(spacing);
  // Below 1 the truncated step would be 0 and the lines would not advance, so such a family draws
  // nothing and still succeeds.
  if (!std::isfinite(d) || !std::isfinite(angle) || std::trunc(d) < 1) return S_OK;
  const double step = std::trunc(d);
  const double height = box.maxY - box.minY;

  if (std::fabs(angle) < kFlat) {
    // The count uses the exact spacing, the positions the truncated one: a height of 10 and a
    // spacing of 2.5 give 4 lines, at 2, 4, 6 and 8 above minY.
    const double count = std::trunc(height / d);
    if (!TakeLines(count)) return E_INVALIDARG;
    for (std::uint64_t k = 1; k <= std::uint64_t(count); ++k) {
      const double y = box.minY + double(k) * step;
      ScanLine(points, n, box.minX - step, y, box.maxX + step, y);
    }
    return S_OK;
  }

  const double t = angle > kHalfPi ? std::fabs(angle) - kHalfPi : kHalfPi - std::fabs(angle);
  const double x0 = box.minX - std::trunc(std::tan(t) * height);
  const double lines = std::trunc((box.maxX - x0) / d) + 2;
  const double bottomY = box.minY - step;
  const double topY = box.maxY + step;
  double horizontalStep = step;
  double bottomX = x0;
  double topX = x0;
  if (!IsVertical(angle)) {
    // The distance between neighbours along x, not across the lines: a spacing of 10 at 30 degrees
    // gives 20.
    horizontalStep = std::trunc(std::fabs(d / std::sin(angle)));
    const double k = std::trunc(std::tan(kHalfPi - std::fabs(angle)) * (2 * d + height));
    (angle >= 0 ? topX : bottomX) += k;
  }

  // Line k runs through (bottomX + k·step, bottomY) and (topX + k·step, topY). Only the lines
  // that cross the bounding box can meet an edge: those are laid, the others skipped.
  const double slope = (topX - bottomX) / (topY - bottomY);
  const double atMinY = bottomX + (box.minY - bottomY) * slope;
  const double atMaxY = bottomX + (box.maxY - bottomY) * slope;
  const double first = std::max(0.0, std::ceil((box.minX - kMargin - std::max(atMinY, atMaxY)) / horizontalStep));
  const double last = std::min(lines - 1, std::floor((box.maxX + kMargin - std::min(atMinY, atMaxY)) / horizontalStep));
  if (!(last >= first)) return S_OK;
  const double count = last - first + 1;
  if (!TakeLines(count)) return E_INVALIDARG;
  for (std::uint64_t i = 0; i < std::uint64_t(count); ++i) {
    const double shift = (first + double(i)) * horizontalStep;
    ScanLine(points, n, bottomX + shift, bottomY, topX + shift, topY);
  }
  return S_OK;
}

void CHatchFill::ScanLine(const LONG* points, LONG n, double ax, double ay, double bx, double by) {
  hits_.clear();
  // No edge is taken from the last point back to the first; a closed outline has to repeat its
  // first point.
  for (LONG i = 0; i + 1 < n; ++i) {
    Hit hit{};
    if (Intersect(points + 2 * i, points + 2 * i + 2, ax, ay, bx, by, hit)) hits_.push_back(hit);
  }
  if (hits_.empty()) return;
  SortIntersections(hits_);
  // Four hits give the segments 0-1 and 2-3 with a gap between them; an odd last hit is dropped.
  for (std::size_t i = 0; i + 1 < hits_.size(); i += 2) {
    OutputSegment(hits_[i].x, hits_[i].y, hits_[i + 1].x, hits_[i + 1].y);
  }
}

bool CHatchFill::Intersect(const LONG* p, const LONG* q, double ax, double ay, double bx, double by, Hit& hit) {
  const double px = p[0], py = p[1], qx = q[0], qy = q[1];
  const double denominator = (qx - px) * (by - ay) - (qy - py) * (bx - ax);
  if (denominator == 0) return false;
  const double l = ((py - ay) * (bx - ax) - (px - ax) * (by - ay)) / denominator;
  // Only the position along the edge is limited; the scan line counts as endless. An edge from (0,
  // 0) to (10, 0) and a line from (4, -1) to (4, 11) give l = 48 / 120 = 0.4, a hit at x = 4.
  if (!(l >= 0 && l <= 1)) return false;
  hit = {kw::TruncateToInt(px + l * (qx - px)), kw::TruncateToInt(py + l * (qy - py))};
  return true;
}

void CHatchFill::SortIntersections(std::vector<Hit>& hits) {
  // An exchange sort: equal x values never move past each other's first place.
  for (std::size_t i = 0; i + 1 < hits.size(); ++i) {
    for (std::size_t j = i + 1; j < hits.size(); ++j) {
      if (hits[j].x < hits[i].x) std::swap(hits[i], hits[j]);
    }
  }
}

bool CHatchFill::IsVertical(double angle) {
  const double turns = (angle - kHalfPi) / kw::kPi;
  const double fraction = turns - std::floor(turns);
  // Rounding can put a vertical angle just below a whole half turn, where the fraction is near 1,
  // so both ends are accepted.
  return fraction < kFlat || 1 - fraction < kFlat;
}
