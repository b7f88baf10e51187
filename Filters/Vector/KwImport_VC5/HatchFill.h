// Hatching of a polygon by scan lines: up to two families of parallel lines are laid over the
// polygon's bounding box, each line is cut by the polygon's edges and the pieces inside go out
// as segments through OutputSegment.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Com/Types.h"

class CHatchFill {
 public:
  // The number of lines all Fill calls of one object may lay together; a family that would
  // need more than what is left is not drawn.
  static constexpr std::uint64_t kDefaultLineBudget = std::uint64_t{1} << 20;

  explicit CHatchFill(std::uint64_t lineBudget = kDefaultLineBudget) : linesLeft_(lineBudget) {}
  virtual ~CHatchFill() = default;

  // Hatches the polygon of n points (x, y pairs in output units); its edges join consecutive
  // points, so a closed outline repeats its first point at the end. A family is an angle in
  // radians and the distance between its lines; the first is used when its spacing is not 0,
  // the second when its spacing exceeds 1e-6 in size. Spacings count by their size and must be
  // at least one unit. E_INVALIDARG for no points or for a family that needs more lines than
  // the budget has left (that family draws nothing); E_OUTOFMEMORY; S_OK otherwise.
  HRESULT Fill(const LONG* points, LONG n, double angle1, double spacing1, double angle2, double spacing2);

  std::uint64_t LinesLeft() const { return linesLeft_; }

 protected:
  // Receives each segment inside the polygon.
  virtual int OutputSegment(LONG x1, LONG y1, LONG x2, LONG y2);

 private:
  struct Box {
    double minX, maxX, minY, maxY;
  };
  struct Hit {
    LONG x, y;
  };

  HRESULT FillFamily(const LONG* points, LONG n, const Box& box, double angle, double spacing);
  bool TakeLines(double count);
  // Cuts the line through (ax, ay) and (bx, by) with every edge and outputs the inside pieces.
  void ScanLine(const LONG* points, LONG n, double ax, double ay, double bx, double by);

  static bool Intersect(const LONG* p, const LONG* q, double ax, double ay, double bx, double by, Hit& hit);
  static void SortIntersections(std::vector<Hit>& hits);
  static bool IsVertical(double angle);

  std::uint64_t linesLeft_;
  std::vector<Hit> hits_;
};
