/*
 * Turns canvas drawing calls into records appended to a vector block. Path points pass through the
 * current matrix into page space as they are added, and through the page-to-document matrix when
 * they are sent. `state_` holds the settings in force and `sent_` what the block was last told, so
 * pens, colours, fonts and opacity go out only when a drawing needs them changed. A second canvas
 * on a one-pixel Cairo surface measures text and never draws to the block. Errors don't stop the
 * drawing; the first one is kept in `result_`.
 */
#include "Engine/MarkupBlockCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Common/Geometry.h"
#include "Platform/Com/Bstr.h"
#include "Platform/System/TextLayout.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

constexpr LONG kNullPenStyle = 5;
constexpr LONG kSolidPenStyle = 0;
constexpr LONG kSourceCopy = 0x00CC0020;
// Each curve becomes this many straight pieces, so an ellipse of four curves has 64.
constexpr int kCurveSegments = 16;
// Hatches of more lines than this over one fill are left as they are (a fill far larger than the
// page).
constexpr double kMostHatchLines = 20000;

// The defaults are finite, so one to four values can be tested in a call. NaN and infinities both
// fail.
bool Finite(double a, double b = 0, double c = 0, double d = 0) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// A LOGFONTW of the face, weight and slant, `height` high.
std::vector<BYTE> LogFontW(std::u16string_view face, int weight, bool italic, double height) {
  std::vector<BYTE> font(92, 0);
  // A negative height in a LOGFONTW asks for the character height rather than the cell height:
  // 12.4 gives -12. The cap keeps the rounded value within 32 bits.
  const int32_t h = -static_cast<int32_t>(std::lround(std::fmin(std::fabs(height), 1e9)));
  std::memcpy(font.data(), &h, 4);
  std::memcpy(font.data() + 16, &weight, 4);
  font[20] = italic ? 1 : 0;
  // The face name fills the last 64 bytes, from offset 28, low byte first. Stopping at 31 units
  // leaves the last one zero as the terminator; longer names are cut.
  for (std::size_t i = 0; i < face.size() && i < 31; ++i) {
    font[28 + 2 * i] = static_cast<BYTE>(face[i] & 0xFF);
    font[29 + 2 * i] = static_cast<BYTE>(face[i] >> 8);
  }
  return font;
}

}  // namespace

// `block` must not be null, as a record is appended at once. The measuring canvas gets identity
// matrices of its own, so its widths and ascents are in untransformed canvas units.
BlockMarkupCanvas::BlockMarkupCanvas(IKwVectorBlockD* block, const cairo_matrix_t& pageToDocument)
    : block_(block), pageToDocument_(pageToDocument) {
  cairo_matrix_init_identity(&state_.ctm);
  metricsSurface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  metricsContext_ = cairo_create(metricsSurface_);
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  metrics_ = std::make_unique<CairoMarkupCanvas>(metricsContext_, identity);
  Check(block_->AppendPolyFillMode(KW_WINDING));  // fills are non-zero winding, as the canvas asks
}

BlockMarkupCanvas::~BlockMarkupCanvas() {
  // The measuring canvas draws on the context and the context on the surface, so they go in the
  // reverse of the order they were made.
  metrics_.reset();
  cairo_destroy(metricsContext_);
  cairo_surface_destroy(metricsSurface_);
}

void BlockMarkupCanvas::Check(HRESULT hr) {
  // A later failure doesn't replace the first, and a later success doesn't clear it.
  if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
}

void BlockMarkupCanvas::Save() {
  // `sent_` and the pending path are not saved, because the block itself isn't rolled back. After
  // a Restore, the next drawing compares the old settings with `sent_` and sends the differences.
  saved_.push_back(state_);
  metrics_->Save();
}

void BlockMarkupCanvas::Restore() {
  // An unmatched Restore stops here, before it reaches the measuring canvas, so the two stacks
  // stay level.
  if (saved_.empty()) return;
  state_ = std::move(saved_.back());
  saved_.pop_back();
  metrics_->Restore();
}

// Moves the origin to (x, y) and then turns, without moving back, so later coordinates count from
// that point. After Rotate(90, 10, 20) on an identity matrix, (1, 0) lands on (10, 21).
void BlockMarkupCanvas::Rotate(double degrees, double x, double y) {
  if (!Finite(degrees, x, y)) return;
  cairo_matrix_translate(&state_.ctm, x, y);
  cairo_matrix_rotate(&state_.ctm, degrees * kPi / 180);
}

void BlockMarkupCanvas::SetOpacity(double alpha) {
  if (std::isfinite(alpha)) state_.alpha = std::clamp(alpha, 0.0, 1.0);
}

void BlockMarkupCanvas::SetFillColor(uint32_t color) {
  state_.fill = color;
  // A plain colour ends the hatch, so a caller who wants a hatch must set it after the colour.
  state_.hatch.reset();
}

void BlockMarkupCanvas::SetStrokeColor(uint32_t color) { state_.stroke = color; }

void BlockMarkupCanvas::SetHatch(HatchStyle style, double width, double distance, uint32_t color) {
  // HatchLines divides by the distance and steps by it, so zero or less would never finish. A
  // refused hatch leaves the previous fill in force.
  if (distance > 0 && Finite(width, distance)) state_.hatch = Hatch{style, width, distance, color};
}

void BlockMarkupCanvas::SetLineWidth(double width) {
  if (std::isfinite(width)) state_.lineWidth = std::fmax(width, 0);
}

void BlockMarkupCanvas::SetDash(std::string_view pattern) { state_.dash = DashLengths(pattern); }

BlockMarkupCanvas::Point BlockMarkupCanvas::ToPage(double x, double y) const {
  cairo_matrix_transform_point(&state_.ctm, &x, &y);
  return {x, y};
}

BlockMarkupCanvas::Point BlockMarkupCanvas::ToDocument(Point page) const {
  cairo_matrix_transform_point(&pageToDocument_, &page.x, &page.y);
  return page;
}

// Scales a length by the square root of the matrix's area factor, one mean value for both axes: a
// scale of 2 by 8 multiplies lengths by 4. The absolute value lets mirrored matrices through.
double BlockMarkupCanvas::DocumentLength(double pageLength) const {
  const cairo_matrix_t& m = pageToDocument_;
  return pageLength * std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
}

void BlockMarkupCanvas::MoveTo(double x, double y) {
  if (!Finite(x, y)) return;
  // The point is transformed now, so a Rotate made before Paint doesn't move it.
  path_.push_back({ToPage(x, y)});
}

void BlockMarkupCanvas::LineTo(double x, double y) {
  if (!Finite(x, y)) return;
  // A line with no path begun starts one at its own end point.
  if (path_.empty()) path_.emplace_back();
  path_.back().push_back(ToPage(x, y));
}

void BlockMarkupCanvas::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  if (!Finite(x1, y1, x2, y2) || !Finite(x3, y3)) return;
  // Without a current point there is no start for the curve, so just its end point is added.
  if (path_.empty() || path_.back().empty()) return LineTo(x3, y3);
  // `p0` is a copy, since the appends below may move the vector's storage.
  const Point p0 = path_.back().back(), p1 = ToPage(x1, y1), p2 = ToPage(x2, y2), p3 = ToPage(x3, y3);
  for (int i = 1; i <= kCurveSegments; ++i) {
    // The last step has t = 1 and u = 0, so the curve ends exactly on its end point.
    const double t = double(i) / kCurveSegments, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    path_.back().push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
}

std::vector<double> BlockMarkupCanvas::Flat(const std::vector<Point>& subpath, bool close) const {
  std::vector<double> flat;
  flat.reserve(2 * subpath.size() + 2);
  for (const Point& p : subpath) {
    const Point d = ToDocument(p);
    flat.insert(flat.end(), {d.x, d.y});
  }
  // Two points are not closed, as that would only retrace the line. A triangle becomes four
  // points, eight numbers.
  if (close && subpath.size() > 2) {
    const Point d = ToDocument(subpath.front());
    flat.insert(flat.end(), {d.x, d.y});
  }
  return flat;
}

void BlockMarkupCanvas::SendOpacity() {
  // The block takes transparency in whole percent, the reverse of alpha: 0.25 gives 75.
  const LONG transparency = std::lround((1 - state_.alpha) * 100);
  if (sent_.transparency == transparency) return;
  Check(block_->AppendTransparency(transparency));
  sent_.transparency = transparency;
}

void BlockMarkupCanvas::SendPen(uint32_t color, double width, const std::vector<double>& dash) {
  if (sent_.draw != color) {
    // The colour is split from its low byte upwards: 0xFF8000 is sent as 0, 128, 255.
    Check(block_->AppendDrawColor(LONG(color & 0xFF), LONG(color >> 8 & 0xFF), LONG(color >> 16 & 0xFF)));
    sent_.draw = color;
  }
  const double documentWidth = DocumentLength(width);
  if (sent_.width != documentWidth) {
    Check(block_->AppendLineWidth(documentWidth));
    sent_.width = documentWidth;
  }
  std::vector<LONG> lengths;
  // Dashes are whole document units and at least 1, so that a short one, such as 0.3, doesn't
  // round away to nothing.
  for (double length : dash) lengths.push_back(std::max<LONG>(1, std::lround(std::fmin(DocumentLength(length), 1e9))));
  // This must come before the dashes are compared. The style change clears them in the block, so a
  // pattern equal to the one used before the null pen has to be sent again.
  if (sent_.nullPen) {
    Check(block_->AppendLineStyle(kSolidPenStyle));  // which also ends the dashes
    sent_.nullPen = false;
    sent_.dash = std::vector<LONG>();
  }
  if (sent_.dash != lengths) {
    Check(block_->AppendLineDash(static_cast<LONG>(lengths.size()), lengths.empty() ? nullptr : lengths.data()));
    sent_.dash = lengths;
  }
}

void BlockMarkupCanvas::SendNullPen() {
  // `sent_` keeps the pen's colour and width, which SendPen still compares against later.
  if (sent_.nullPen) return;
  Check(block_->AppendLineStyle(kNullPenStyle));
  sent_.nullPen = true;
}

void BlockMarkupCanvas::SendFill(uint32_t color) {
  if (sent_.fill == color) return;
  Check(block_->AppendFillColor(LONG(color & 0xFF), LONG(color >> 8 & 0xFF), LONG(color >> 16 & 0xFF)));
  sent_.fill = color;
}

void BlockMarkupCanvas::Polygons(const Path& path, bool close, bool fill, bool stroke) {
  std::vector<LONG> counts;
  std::vector<double> points;
  for (const std::vector<Point>& subpath : path) {
    if (subpath.empty()) continue;
    // A fill closes its subpaths even when the mode doesn't ask for it, so an outline drawn along
    // with it closes too.
    const std::vector<double> flat = Flat(subpath, close || fill);
    counts.push_back(static_cast<LONG>(flat.size() / 2));
    points.insert(points.end(), flat.begin(), flat.end());
  }
  // Returning before any setting is sent keeps an empty path from leaving records in the block.
  if (counts.empty() || (!fill && !stroke)) return;
  SendOpacity();
  if (stroke) SendPen(state_.stroke, state_.lineWidth, state_.dash);
  else SendNullPen();
  if (fill) SendFill(state_.fill);
  const BOOL filled = fill ? TRUE : FALSE;
  // An open path of just two points goes out as a plain line.
  if (counts.size() == 1 && counts[0] == 2 && !fill) {
    Check(block_->AppendLine(points[0], points[1], points[2], points[3]));
  } else if (counts.size() == 1) {
    Check(block_->AppendPolygon(counts[0], points.data(), filled));
  } else {
    const LONG total = static_cast<LONG>(points.size() / 2);
    // All subpaths go in one record, so that the winding rule sees them together and an inner one
    // running the other way stays a hole. A closed triangle and a closed rectangle give counts 4
    // and 5, and a total of 9.
    Check(block_->AppendPolyPolygon(static_cast<LONG>(counts.size()), counts.data(), total, points.data(), filled));
  }
}

// The hatch's lines, repeating in page space as the other canvases' tiles do, cut to the inside of
// the path (non-zero winding) here rather than by a clip, which not every save filter keeps.
void BlockMarkupCanvas::HatchLines(const Path& path, const Hatch& hatch) {
  double left = INFINITY, bottom = INFINITY, right = -INFINITY, top = -INFINITY;
  for (const std::vector<Point>& subpath : path) {
    for (const Point& p : subpath) {
      left = std::fmin(left, p.x), right = std::fmax(right, p.x);
      bottom = std::fmin(bottom, p.y), top = std::fmax(top, p.y);
    }
  }
  const double d = hatch.distance;
  // An empty path leaves left above right and stops here. The estimate takes twice the longer side
  // because diagonals run over width plus height: a fill 600 by 800 with distance 8 counts as 200
  // lines.
  if (!(left <= right) || !(bottom <= top) || std::fmax(right - left, top - bottom) / d * 2 > kMostHatchLines) return;
  SendOpacity();
  SendPen(hatch.color, hatch.width, {});
  // The parts of the line from a to b that lie inside the path.
  auto line = [&](Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // A fill with no width or height gives lines without length, which would divide by zero below.
    if (!(length2 > 0)) return;
    std::vector<std::pair<double, int>> crossings;  // where along the line, and the winding it adds
    for (const std::vector<Point>& subpath : path) {
      for (std::size_t i = 0; i < subpath.size(); ++i) {
        const Point& p = subpath[i];
        // The index wraps round, so every subpath counts as closed, whether or not it was drawn
        // so.
        const Point& q = subpath[(i + 1) % subpath.size()];
        // The sign tells on which side of the line each end of the edge lies.
        const double sp = dx * (p.y - a.y) - dy * (p.x - a.x), sq = dx * (q.y - a.y) - dy * (q.x - a.x);
        // Zero counts with the positive side. A corner exactly on the line is thus not counted
        // twice where the path crosses there, and an edge lying along the line is skipped.
        if ((sp < 0) == (sq < 0)) continue;
        // The signs differ here, so the divisor isn't zero. With sp = -2 and sq = 6 the crossing
        // is a quarter of the way from p to q.
        const double k = sp / (sp - sq);
        const double x = p.x + (q.x - p.x) * k, y = p.y + (q.y - p.y) * k;
        crossings.emplace_back(((x - a.x) * dx + (y - a.y) * dy) / length2, sp < 0 ? 1 : -1);
      }
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      // The sum holds for the stretch up to the next crossing. Windings +1, -1, +1, -1 draw the
      // first and third stretches and leave the middle one open; +1, +1, -1, -1 draw all three.
      winding += crossings[i].second;
      if (winding == 0) continue;
      const double t1 = crossings[i].first, t2 = crossings[i + 1].first;
      const Point from = ToDocument({a.x + dx * t1, a.y + dy * t1}), to = ToDocument({a.x + dx * t2, a.y + dy * t2});
      Check(block_->AppendLine(from.x, from.y, to.x, to.y));
    }
  };
  const bool across = hatch.style == HatchStyle::Horizontal || hatch.style == HatchStyle::Cross;
  const bool down = hatch.style == HatchStyle::Vertical || hatch.style == HatchStyle::Cross;
  const bool rising = hatch.style == HatchStyle::RisingDiagonal || hatch.style == HatchStyle::DiagonalCross;
  const bool falling = hatch.style == HatchStyle::FallingDiagonal || hatch.style == HatchStyle::DiagonalCross;
  // Lines sit at half steps counted from the page origin, not from the shape, so neighbouring
  // fills line up. With distance 10 and bottom 12 the first is at 5, then 15; whatever falls
  // outside the path is cut away.
  if (across)
    for (double y = (std::floor((bottom - d / 2) / d) + 0.5) * d; y <= top + d; y += d) line({left, y}, {right, y});
  if (down)
    for (double x = (std::floor((left - d / 2) / d) + 0.5) * d; x <= right + d; x += d) line({x, bottom}, {x, top});
  // Diagonals sit at whole steps of c, so the distance is measured along an axis, not across the
  // lines. With distance 10, left 12 and top 40, c starts at -30.
  if (rising)  // x - y = c
    for (double c = std::floor((left - top) / d) * d; c <= right - bottom + d; c += d)
      line({c + bottom, bottom}, {c + top, top});
  if (falling)  // x + y = c
    for (double c = std::floor((left + bottom) / d) * d; c <= right + top + d; c += d)
      line({c - bottom, bottom}, {c - top, top});
}

void BlockMarkupCanvas::Paint(PaintMode mode) {
  Path path;
  // The pending path is taken whatever the mode, so even Discard leaves an empty one for the next
  // shape.
  path.swap(path_);
  const bool close = mode == PaintMode::CloseStroke || mode == PaintMode::CloseFillStroke;
  const bool fill = mode == PaintMode::Fill || mode == PaintMode::CloseFillStroke;
  const bool stroke = mode == PaintMode::Stroke || close;
  if (mode == PaintMode::Discard) return;
  if (fill && state_.hatch) {
    // The hatch goes first so that the outline lies over it. It replaces the solid fill, hence
    // `fill` is false in the next call.
    HatchLines(path, *state_.hatch);
    Polygons(path, close, false, stroke);
    return;
  }
  Polygons(path, close, fill, stroke);
}

void BlockMarkupCanvas::Rectangle(double left, double bottom, double width, double height, PaintMode mode) {
  MoveTo(left, bottom);
  LineTo(left + width, bottom);
  LineTo(left + width, bottom + height);
  LineTo(left, bottom + height);
  // Four points leave the left side open, so a plain stroke is turned into a closing one.
  Paint(mode == PaintMode::Stroke ? PaintMode::CloseStroke : mode);
}

void BlockMarkupCanvas::Ellipse(double left, double bottom, double width, double height, PaintMode mode) {
  // Checked as a whole, because CurveTo would skip a bad curve and leave a broken outline.
  if (!Finite(left, bottom, width, height)) return;
  // Four curves, as the other canvases build it, flattened: a polygon every save filter keeps.
  constexpr double k = 0.5522847498;
  const double rx = width / 2, ry = height / 2, cx = left + rx, cy = bottom + ry;
  MoveTo(cx + rx, cy);
  CurveTo(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  CurveTo(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  CurveTo(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  CurveTo(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  Paint(mode == PaintMode::Stroke ? PaintMode::CloseStroke : mode);
}

bool BlockMarkupCanvas::SetFont(std::u16string_view face, int style, double size) {
  // The measuring canvas decides whether the font can be used; if it refuses, the previous font
  // stays in both places.
  if (!metrics_->SetFont(face, style, size)) return false;
  state_.font = Font{std::u16string(face), style, size};
  return true;
}

bool BlockMarkupCanvas::HasGlyphs(std::u16string_view text) { return metrics_->HasGlyphs(text); }

void BlockMarkupCanvas::SetLeading(double leading) { state_.leading = std::isfinite(leading) ? leading : 0; }

double BlockMarkupCanvas::TextWidth(std::u16string_view text) { return metrics_->TextWidth(text); }

void BlockMarkupCanvas::SendFont() {
  const Font& f = state_.font;
  // The style carries the weight in bits 20 to 29 and italic in bit 0, so (700 << 20) | 1 is
  // weight 700, italic.
  std::vector<BYTE> font = LogFontW(f.face, (f.style >> 20) & 0x3FF, (f.style & 1) != 0, DocumentLength(f.size));
  if (sent_.font == font) return;
  Check(block_->AppendLogFont(static_cast<LONG>(font.size()), font.data()));
  sent_.font = std::move(font);
}

// One line of text in the fill colour, its baseline from (x, baseline), turned with the canvas.
void BlockMarkupCanvas::TextLine(double x, double baseline, std::u16string_view text) {
  std::u16string shown;
  // Control characters such as tabs and line breaks are dropped, not drawn.
  for (char16_t c : text)
    if (c >= 0x20) shown.push_back(c);
  // Nothing without a font, as on the other canvases.
  if (shown.empty() || !Finite(x, baseline) || !(state_.font.size > 0) || !(metrics_->FontAscent() > 0)) return;
  SendOpacity();
  SendFont();
  // The block draws text in its draw colour.
  const uint32_t color = state_.fill;
  // Text shares the draw colour with the pen, so it is recorded in the same field; the next stroke
  // then knows to send its own colour again.
  if (sent_.draw != color) {
    Check(block_->AppendDrawColor(LONG(color & 0xFF), LONG(color >> 8 & 0xFF), LONG(color >> 16 & 0xFF)));
    sent_.draw = color;
  }
  const Point start = ToDocument(ToPage(x, baseline));
  // The angle comes from the canvas matrix, in degrees: after Rotate(90, x, y) on an unturned
  // canvas it is 90.
  const double rotation = std::atan2(state_.ctm.yx, state_.ctm.xx) * 180 / kPi;
  const Bstr line(std::u16string_view{shown});
  Check(block_->AppendTextElement(start.x, start.y, start.x, start.y, rotation, DocumentLength(state_.font.size), 0,
                                  line.Get()));
}

void BlockMarkupCanvas::TextAt(double x, double top, std::u16string_view text) {
  // y grows upwards, so the baseline lies below the top: top 100 with an ascent of 9 gives 91.
  TextLine(x, top - metrics_->FontAscent(), text);
}

void BlockMarkupCanvas::TextBox(double left, double top, double width, double height, std::u16string_view text) {
  const auto widthOf = [&](std::u16string_view line) { return metrics_->TextWidth(line); };
  // Lines are broken here with measured widths and sent one by one, so the block has no wrapping
  // to do.
  for (const TextBoxLine& line : LayOutTextBox(text, left, top, width, height, state_.font.size,
                                               metrics_->FontAscent(), state_.leading, 0, widthOf))
    TextLine(line.x, line.baseline, line.text);
}

void BlockMarkupCanvas::Image(const DibParts& dib, double x, double y, double width, double height) {
  if (!Finite(x, y, width, height) || width == 0 || height == 0) return;
  // The picture as a packed DIB: header, colours, rows.
  std::vector<BYTE> packed(sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER header = dib.header;
  // Only the plain header is copied, so its size field must say so; readers find the colours by
  // it. With 1024 bytes of colours, the rows start at byte 40 + 1024 = 1064.
  header.biSize = sizeof header;
  std::memcpy(packed.data(), &header, sizeof header);
  const auto* colors = reinterpret_cast<const BYTE*>(dib.colors.data());
  packed.insert(packed.end(), colors, colors + dib.colors.size_bytes());
  packed.insert(packed.end(), dib.bits.begin(), dib.bits.end());
  const Point a = ToDocument(ToPage(x, y)), b = ToDocument(ToPage(x + width, y + height));
  SendOpacity();
  Check(block_->AppendDib(a.x, a.y, b.x, b.y, static_cast<LONG>(packed.size()), packed.data(), kSourceCopy));
}

}  // namespace kw::engine
