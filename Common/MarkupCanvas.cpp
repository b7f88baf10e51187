/*
 * Measures what a markup would cover without painting it, and reads dash patterns. Path points are
 * turned into page space as they are added and enter the box when painted, while rectangles, text
 * and pictures enter it at once by their corners. Matrix, line width and font size are saved and
 * restored together; the path, the box and the font of the metrics canvas are outside that stack.
 */
#include "Common/MarkupCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kw {

std::vector<double> DashLengths(std::string_view pattern) {
  std::vector<double> lengths;
  const std::string text(pattern);
  for (const char* p = text.c_str(); *p;) {
    char* end = nullptr;
    const double length = std::strtod(p, &end);
    // Reading stops at the first thing that is not a finite number and keeps what came before: "10
    // 5 x 3" gives 10 and 5.
    if (end == p || !std::isfinite(length)) break;
    lengths.push_back(std::fmax(length, 0));
    p = end;
  }
  return lengths;
}

std::optional<MarkupBoundsCanvas::Box> MarkupBoundsCanvas::Bounds() const { return bounds_; }

void MarkupBoundsCanvas::Save() { saved_.push_back(state_); }

void MarkupBoundsCanvas::Restore() {
  // A Restore without a matching Save leaves the state alone.
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

void MarkupBoundsCanvas::Rotate(double degrees, double x, double y) {
  // The new turn acts on a point first, then the old matrix. From the starting state, Rotate(90,
  // 10, 20) takes (1, 0) to (10, 21).
  const double a = degrees * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
  const Matrix& m = state_.ctm;
  // [c s -s c x y] applied before the current matrix.
  state_.ctm = {c * m.a + s * m.c,  c * m.b + s * m.d,       -s * m.a + c * m.c,
                -s * m.b + c * m.d, x * m.a + y * m.c + m.e, x * m.b + y * m.d + m.f};
}

void MarkupBoundsCanvas::SetLineWidth(double width) { state_.lineWidth = std::isfinite(width) ? std::fabs(width) : 0; }

void MarkupBoundsCanvas::Take(double x, double y, double margin) {
  const Matrix& m = state_.ctm;
  const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
  // A point that is not finite is left out, since it would spoil the box for good.
  if (!std::isfinite(px) || !std::isfinite(py)) return;
  const Box box{px - margin, py - margin, px + margin, py + margin};
  if (!bounds_) {
    bounds_ = box;
    return;
  }
  bounds_->left = std::min(bounds_->left, box.left);
  bounds_->bottom = std::min(bounds_->bottom, box.bottom);
  bounds_->right = std::max(bounds_->right, box.right);
  bounds_->top = std::max(bounds_->top, box.top);
}

// All four corners are needed, because under a turned matrix the extremes can fall on different
// ones; taking minimum and maximum also copes with negative sizes.
void MarkupBoundsCanvas::TakeBox(double left, double bottom, double width, double height, double margin) {
  Take(left, bottom, margin);
  Take(left + width, bottom, margin);
  Take(left, bottom + height, margin);
  Take(left + width, bottom + height, margin);
}

void MarkupBoundsCanvas::MoveTo(double x, double y) {
  // Transformed now, so a later Rotate or Restore does not move points already in the path.
  const Matrix& m = state_.ctm;
  path_.emplace_back(m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f);
}

void MarkupBoundsCanvas::LineTo(double x, double y) { MoveTo(x, y); }

void MarkupBoundsCanvas::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  // A curve lies inside the hull of its control points.
  MoveTo(x1, y1);
  MoveTo(x2, y2);
  MoveTo(x3, y3);
}

void MarkupBoundsCanvas::Paint(PaintMode mode) {
  // A stroke reaches half its width beyond the path, a mitred corner further: the whole width.
  const double margin = mode == PaintMode::Fill ? 0 : state_.lineWidth;
  if (mode != PaintMode::Discard) {
    const State saved = state_;
    // The path is in page space already, so the matrix is set to the identity while its points are
    // taken in.
    state_.ctm = {};
    for (const auto& [x, y] : path_) Take(x, y, margin);
    state_ = saved;
  }
  path_.clear();
}

void MarkupBoundsCanvas::Rectangle(double left, double bottom, double width, double height, PaintMode mode) {
  if (mode != PaintMode::Discard) TakeBox(left, bottom, width, height, mode == PaintMode::Fill ? 0 : state_.lineWidth);
}

void MarkupBoundsCanvas::Ellipse(double left, double bottom, double width, double height, PaintMode mode) {
  Rectangle(left, bottom, width, height, mode);
}

bool MarkupBoundsCanvas::SetFont(std::u16string_view face, int style, double size) {
  // Kept even when no face is found, since TextAt takes its line height from it.
  state_.fontSize = size;
  return metrics_.SetFont(face, style, size);
}

bool MarkupBoundsCanvas::HasGlyphs(std::u16string_view text) { return metrics_.HasGlyphs(text); }

double MarkupBoundsCanvas::TextWidth(std::u16string_view text) { return metrics_.TextWidth(text); }

void MarkupBoundsCanvas::TextAt(double x, double top, std::u16string_view text) {
  // One line is taken as 1.2 times the font size: at size 10 the box reaches 12 below `top`.
  const double height = 1.2 * state_.fontSize;
  TakeBox(x, top - height, TextWidth(text), height, 0);
}

// The whole box counts, however little of it the text fills.
void MarkupBoundsCanvas::TextBox(double left, double top, double width, double height, std::u16string_view) {
  TakeBox(left, top - height, width, height, 0);
}

void MarkupBoundsCanvas::Image(const DibParts&, double x, double y, double width, double height) {
  TakeBox(x, y, width, height, 0);
}

}  // namespace kw
