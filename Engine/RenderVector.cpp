// Drawing of 2D vector blocks: the recorded calls are replayed against a drawing state (colours,
// pen, line style, fill style, font, clip). Lines are stroked in device pixels (width 0 is one
// pixel wide); filled figures are filled with the fill colour and outlined with the draw colour,
// as GDI draws them; an unfilled polygon is an open polyline. Angles are degrees, counted from the
// x axis towards the y axis of the block's coordinates.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>

#include "Engine/RenderContext.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

// Angles in the records and the state are degrees. Multiply by this for Cairo's radians, divide by
// it for what atan2 returns.
constexpr double kDegree = std::numbers::pi / 180.0;
// A text without a font is drawn this high, in document units (a sixth of an inch at 600 per inch).
constexpr double kDefaultTextHeight = 100;
// About 23.62. LineWeight counts hundredths of a millimetre, so a weight of 25 gives 25 / 100 *
// 23.62, or about 5.9 document units.
constexpr double kUnitsPerMillimetre = 600.0 / 25.4;

// The GDI pen styles.
enum : LONG { kSolid = 0, kDash = 1, kDot = 2, kDashDot = 3, kDashDotDot = 4, kNull = 5 };
// The GDI hatch styles.
enum : LONG {
  kHorizontal = 0,
  kVertical = 1,
  kForwardDiagonal = 2,
  kBackwardDiagonal = 3,
  kCross = 4,
  kDiagonalCross = 5
};
// The fill style types of AppendFillStyle.
enum : LONG { kFillSolid = 0, kFillHollow = 1, kFillHatch = 2, kFillPattern = 3 };

// What a LogFont record leaves for the texts after it; the defaults hold until the first such
// record.
struct Font {
  double height = kDefaultTextHeight;
  double escapement = 0;  // degrees, counter-clockwise
  int weight = 400;
  bool italic = false;
  std::string face;
};

// A 1-bit fill tile. BitPattern paints its set bits in the fill colour and leaves the clear ones
// transparent.
struct Pattern {
  int width;
  int height;
  std::vector<std::uint8_t> rows;  // (width + 7) / 8 bytes a row, most significant bit first
};

// The fields are read at fixed byte offsets: height at 0, escapement at 8, weight at 16, italic at
// 20, face name from 28. The blob must hold these fixed fields. Copying with memcpy avoids any
// need for the bytes to be aligned.
Font ParseLogFont(const std::vector<std::uint8_t>& data) {
  Font font;
  std::int32_t height, escapement, weight;
  std::memcpy(&height, data.data(), 4);
  std::memcpy(&escapement, data.data() + 8, 4);
  std::memcpy(&weight, data.data() + 16, 4);
  // The sign is dropped, so -120 and 120 both give a height of 120; 0 keeps the default height.
  if (height != 0) font.height = std::fabs(double(height));
  // Escapement is stored in tenths of a degree: 900 is a text turned by 90 degrees.
  font.escapement = escapement / 10.0;
  font.weight = weight;
  font.italic = data[20] != 0;
  // 92 bytes is the wide form, 28 bytes of fields and 32 UTF-16 units; any other size is read as
  // the narrow form, with a name of at most 32 bytes.
  if (data.size() == 92) {
    std::u16string face;
    for (std::size_t at = 28; at + 1 < 92; at += 2) {
      const char16_t c = char16_t(data[at] | (data[at + 1] << 8));
      if (c == 0) break;
      face.push_back(c);
    }
    font.face = Utf16ToUtf8(face);
  } else {
    // The narrow face name is taken as UTF-8; what is not valid UTF-8 becomes U+FFFD.
    const char* text = reinterpret_cast<const char*>(data.data() + 28);
    font.face = Utf16ToUtf8(Utf8ToUtf16(std::string_view(text, strnlen(text, 32))));
  }
  return font;
}

// Replays one block's records in order. Records either change the state below or draw with it, so
// a colour, pen or font holds until a later record replaces it. The scale and mirroring are read
// from the transform in the constructor, so the block's transform must be in place before a
// painter is made and stay the same through Run.
class VectorPainter {
 public:
  VectorPainter(RenderContext& context, const VectorBlockData& block)
      : context_(context), cr_(context.cr), list_(block.List()) {
    scale_ = DeviceScale(cr_);
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    // A negative determinant means that the transform reflects, as it does for a page with y up;
    // ShowText needs this to turn text the right way.
    mirrored_ = m.xx * m.yy - m.xy * m.yx < 0;
  }

  void Run() {
    // ApplyClip pops this level and pushes a new one, so there is exactly one level to restore at
    // the end however often the clip changes. A drawing method must balance its own saves and
    // restores, or ApplyClip would pop the wrong level.
    cairo_save(cr_);  // the block's own level; clip changes restore to it
    for (const VectorRecord& record : list_.Records()) Play(record);
    cairo_restore(cr_);
  }

 private:
  // The numbers are read by fixed position, so a record must carry as many as its operation uses.
  // State records take effect on hidden layers too; only drawing asks Visible().
  void Play(const VectorRecord& r) {
    const std::span<const double> n = list_.Numbers(r);
    switch (r.op) {
      case VectorOp::DrawColor: draw_ = MakeRgb(Byte(n[0]), Byte(n[1]), Byte(n[2])); break;
      // Going through a signed 64-bit integer makes a negative value wrap, -1 to 0xFFFFFFFF;
      // converting a negative double straight to an unsigned type is undefined.
      case VectorOp::DrawColorRef: draw_ = RgbFromColorRef(std::uint32_t(std::int64_t(n[0]))); break;
      case VectorOp::DrawColorBack: draw_ = context_.options.background; break;
      case VectorOp::FillColor: fill_ = MakeRgb(Byte(n[0]), Byte(n[1]), Byte(n[2])); break;
      case VectorOp::FillColorRef: fill_ = RgbFromColorRef(std::uint32_t(std::int64_t(n[0]))); break;
      case VectorOp::FillColorBack: fill_ = context_.options.background; break;
      case VectorOp::Layer: layer_ = LONG(n[0]); break;
      case VectorOp::Pen: SelectPen(LONG(n[0])); break;
      case VectorOp::PolyFillMode: winding_ = LONG(n[0]) == KW_WINDING; break;
      case VectorOp::LineStipple: SetStipple(LONG(n[0]), LONG(n[1])); break;
      case VectorOp::LineStyle: SetStyle(LONG(n[0])); break;
      case VectorOp::LineWidth:
        // A negative width keeps the current one, while 0 is a valid width that Stroke raises to
        // one pixel.
        if (n[0] >= 0) width_ = n[0];
        break;
      case VectorOp::LineWeight:
        // Unlike LineWidth, a weight of 0 is ignored too and keeps the current width.
        if (n[0] > 0) width_ = n[0] / 100 * kUnitsPerMillimetre;
        break;
      case VectorOp::LineDash: SetDash(n); break;
      case VectorOp::FillStyle:
        // The second number depends on the first: a hatch style for kFillHatch, a key into
        // patterns_ for kFillPattern, unused for the others.
        fillType_ = LONG(n[0]);
        fillStyle_ = LONG(n[1]);
        break;
      case VectorOp::FillPattern: DefinePattern(r, n); break;
      // The record gives a percentage: 30 leaves an alpha of 0.7, and values outside 0 to 100
      // count as the nearer limit.
      case VectorOp::Transparency: alpha_ = 1 - std::clamp(n[0], 0.0, 100.0) / 100; break;
      case VectorOp::LogFont: font_ = ParseLogFont(list_.Blob(r)); break;
      case VectorOp::Point: DrawPoint(n[0], n[1]); break;
      case VectorOp::Line: Line(n); break;
      case VectorOp::Rectangle: Rectangle(n); break;
      case VectorOp::RoundedRectangle: RoundedRectangle(n); break;
      case VectorOp::Circle: Ellipse(n[0], n[1], n[2], n[2], 0, n[3] != 0); break;
      case VectorOp::Ellipse: Ellipse(n[0], n[1], n[2], n[3], n[4], n[5] != 0); break;
      case VectorOp::ArcCenter: ArcCenter(n); break;
      case VectorOp::ArcThreePoints: ArcThreePoints(n); break;
      case VectorOp::Arc: Arc(n[0], n[1], n[2], n[3], n[4], n[5], n[6]); break;
      case VectorOp::Polygon: Polygon(n.subspan(1), n[0] != 0); break;
      case VectorOp::PolyPolygon: PolyPolygon(n); break;
      case VectorOp::Bezier: Bezier(n); break;
      case VectorOp::StartClip:
        // A new clip drops all earlier polygons, whereas AppendClip adds one to them. The points
        // are copied, as ApplyClip rebuilds the clip from the whole list.
        clip_.assign(1, std::vector<double>(n.begin(), n.end()));
        ApplyClip();
        break;
      case VectorOp::AppendClip:
        clip_.emplace_back(n.begin(), n.end());
        ApplyClip();
        break;
      case VectorOp::EndClip:
        clip_.clear();
        ApplyClip();
        break;
      case VectorOp::Text: Text(n[0], n[1], list_.Text(r)); break;
      case VectorOp::TextElement: TextElement(n, list_.Text(r)); break;
      case VectorOp::Dib: Dib(n, list_.Blob(r)); break;
      default: break;  // structure, entities, metafiles and markers draw nothing
    }
  }

  // Keeps the low eight bits and does not clamp: 256 becomes 0 and -1 becomes 255.
  static std::uint32_t Byte(double v) { return std::uint32_t(std::int64_t(v)) & 0xFF; }

  bool Visible() const { return context_.LayerVisible(layer_); }

  // Without a pen table, or for a number that it lacks, the state stays as it is. A pen found
  // replaces only the fields it sets, and later width, style or colour records override it in
  // turn.
  void SelectPen(LONG index) {
    if (context_.pens == nullptr) return;
    std::optional<PenLookup::Pen> pen = context_.pens->Find(index);
    if (!pen) return;
    if (pen->style != -1) SetStyle(pen->style);
    if (pen->width >= 0) width_ = pen->width;
    if (pen->color != -1) draw_ = RgbFromColorRef(std::uint32_t(pen->color));
  }

  // Dash patterns are kept in device pixels for styles and stipples, in document units for
  // LineDash (converted here).
  void SetStyle(LONG style) {
    // Every style but kNull turns stroking on again, so a null pen lasts until the next style,
    // stipple or dash record.
    noStroke_ = style == kNull;
    switch (style) {
      // On and off lengths for a thin line; Stroke lengthens them with the pen.
      case kDash: dashes_ = {18, 6}; break;
      case kDot: dashes_ = {3, 3}; break;
      case kDashDot: dashes_ = {9, 6, 3, 6}; break;
      case kDashDotDot: dashes_ = {9, 3, 3, 3, 3, 3}; break;
      default: dashes_.clear(); break;
    }
    dashesScale_ = true;
  }

  // Turns a 16-bit mask into on and off lengths. With factor 2, 0x00FF gives runs of eight set and
  // eight clear bits, so dashes of 16 and gaps of 16 pixels. 0xFF00 gives the same lengths, as the
  // runs are counted from its first set bit.
  void SetStipple(LONG factor, LONG pattern) {
    dashes_.clear();
    noStroke_ = false;
    pattern &= 0xFFFF;
    // Both masks leave the dashes empty, which draws a solid line. Mask 0 must return here in any
    // case: the search below for a set bit would find none.
    if (pattern == 0 || pattern == 0xFFFF) return;
    factor = std::clamp<LONG>(factor, 1, 256);
    // Runs of equal bits, lowest bit first, starting with a set run (the pattern is rotated to
    // begin with one).
    int start = 0;
    while (!(pattern & (1 << start))) ++start;
    bool on = true;
    int run = 0;
    for (int i = 0; i < 16; ++i) {
      const bool bit = (pattern >> ((start + i) % 16)) & 1;
      if (bit == on) {
        ++run;
      } else {
        dashes_.push_back(run * factor);
        on = bit;
        run = 1;
      }
    }
    dashes_.push_back(run * factor);
    // An odd count means that the mask ends in set bits: 0x8001 gives 1, 14, 1. Cairo swaps dashes
    // and gaps on each repeat of an odd list; the zero gap keeps them in place and lets the last
    // run join the first of the next period.
    if (dashes_.size() % 2 == 1) dashes_.push_back(0);
    dashesScale_ = false;
  }

  void SetDash(std::span<const double> lengths) {
    dashes_.clear();
    noStroke_ = false;
    bool any = false;
    for (double v : lengths) {
      // Scaled once here, which is why dashesScale_ is cleared below: Stroke must not stretch
      // these lengths again.
      dashes_.push_back(v * scale_);
      any = any || v > 0;
    }
    // Cairo refuses a dash list that is all zeros and puts the context into an error state, so
    // such a list means a solid line.
    if (!any) dashes_.clear();
    if (dashes_.size() % 2 == 1) dashes_.insert(dashes_.end(), dashes_.begin(), dashes_.end());
    dashesScale_ = false;
  }

  void DefinePattern(const VectorRecord& r, std::span<const double> n) {
    // A second definition under the same number replaces the first for the fills that follow.
    patterns_[LONG(n[0])] = Pattern{int(n[1]), int(n[2]), list_.Blob(r)};
  }

  void SetColor(Rgb color) {
    cairo_set_source_rgba(cr_, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                          alpha_);
  }

  // Strokes the current path with the pen (and clears it).
  void Stroke() {
    // The path has to go even when nothing is drawn; otherwise it would become part of the next
    // figure.
    if (noStroke_ || !Visible()) {
      cairo_new_path(cr_);
      return;
    }
    SetColor(context_.Line(draw_));
    cairo_save(cr_);
    // Cairo stores the path in device coordinates when it is built, so resetting the transform
    // leaves the figure in place and only makes the width and dashes count in pixels.
    cairo_identity_matrix(cr_);
    // With a scale of 0.5, a width of 10 units is 5 pixels, and a width of 1 unit is raised from
    // 0.5 to 1 pixel.
    const double width = std::max(1.0, width_ * scale_);
    cairo_set_line_width(cr_, width);
    // Round caps would lengthen each dash by half the width at both ends: at 2 pixels wide, a
    // 3-pixel gap would shrink to 1.
    cairo_set_line_cap(cr_, dashes_.empty() ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    if (!dashes_.empty()) {
      std::vector<double> dashes = dashes_;
      if (dashesScale_) {
        // Style dashes grow with half the pen width: at 6 pixels, 18 and 6 become 54 and 18. The
        // copy keeps dashes_ unscaled for the next stroke.
        for (double& d : dashes) d *= std::max(1.0, width / 2);
      }
      cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
    }
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  // Fills the current path with the fill style, keeping the path.
  void Fill() {
    if (!Visible() || fillType_ == kFillHollow) return;
    cairo_set_fill_rule(cr_, winding_ ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    const Rgb color = context_.Fill(fill_);
    cairo_pattern_t* pattern = nullptr;
    if (fillType_ == kFillHatch) pattern = HatchPattern(color);
    if (fillType_ == kFillPattern) {
      // A number that no FillPattern record has defined leaves the pattern null, and the figure is
      // filled solid, as it is for an unknown hatch style.
      if (auto it = patterns_.find(fillStyle_); it != patterns_.end()) pattern = BitPattern(it->second, color);
    }
    if (pattern == nullptr) {
      SetColor(color);
      cairo_fill_preserve(cr_);
      return;
    }
    cairo_save(cr_);
    // Cairo fixes a pattern to the transform in force when it is set as the source. Under the
    // identity, one tile pixel is one device pixel at any scale of the page.
    cairo_identity_matrix(cr_);
    cairo_set_source(cr_, pattern);
    cairo_fill_preserve(cr_);
    cairo_restore(cr_);
    cairo_pattern_destroy(pattern);
  }

  // The fill comes first, so that the pen line lies over its edge, and keeps the path. Stroke
  // comes last because it clears the path.
  void Outline(bool filled) {
    if (filled) Fill();
    Stroke();
  }

  // Returns a repeating pattern that the caller must destroy. The pattern holds its own reference
  // to the tile, so the surface can be released here. A new ARGB32 surface starts transparent, so
  // what `paint` leaves out lets the page show through.
  cairo_pattern_t* Tile(int width, int height, const std::function<void(cairo_t*)>& paint) {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* t = cairo_create(tile);
    paint(t);
    cairo_destroy(t);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    return pattern;
  }

  cairo_pattern_t* HatchPattern(Rgb color) {
    const LONG style = fillStyle_;
    // Null makes Fill use the plain colour.
    if (style < kHorizontal || style > kDiagonalCross) return nullptr;
    return Tile(8, 8, [&](cairo_t* t) {
      cairo_set_source_rgba(t, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                            alpha_);
      cairo_set_line_width(t, 1);
      cairo_set_antialias(t, CAIRO_ANTIALIAS_NONE);
      if (style == kHorizontal || style == kCross) {
        // A line one pixel wide centred on 3.5 covers exactly pixel row 3 of the tile.
        cairo_move_to(t, 0, 3.5);
        cairo_line_to(t, 8, 3.5);
      }
      if (style == kVertical || style == kCross) {
        cairo_move_to(t, 3.5, 0);
        cairo_line_to(t, 3.5, 8);
      }
      if (style == kForwardDiagonal || style == kDiagonalCross) {
        // The diagonals run from corner to corner, so that they continue across neighbouring
        // tiles.
        cairo_move_to(t, 0, 0);
        cairo_line_to(t, 8, 8);
      }
      if (style == kBackwardDiagonal || style == kDiagonalCross) {
        cairo_move_to(t, 8, 0);
        cairo_line_to(t, 0, 8);
      }
      cairo_stroke(t);
    });
  }

  cairo_pattern_t* BitPattern(const Pattern& p, Rgb color) {
    return Tile(p.width, p.height, [&](cairo_t* t) {
      cairo_set_source_rgba(t, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                            alpha_);
      const std::size_t stride = std::size_t(p.width + 7) / 8;
      for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
          // For x = 10 this tests byte 1 of the row with the mask 0x80 >> 2, or 0x20. Rows are
          // padded to whole bytes: a width of 12 takes 2.
          if (p.rows[std::size_t(y) * stride + std::size_t(x / 8)] & (0x80 >> (x % 8))) {
            cairo_rectangle(t, x, y, 1, 1);
          }
        }
      }
      cairo_fill(t);
    });
  }

  void ApplyClip() {
    // Cairo can only narrow a clip, so a wider one needs a return to the level saved in Run. The
    // new save keeps that level for the next change and for Run's last restore. The restore also
    // drops source and line settings, which the drawing methods set anew each time.
    cairo_restore(cr_);
    cairo_save(cr_);
    if (clip_.empty()) return;
    // All polygons go into one path and one clip. Clipping to each in turn would leave only the
    // area they have in common.
    for (const std::vector<double>& polygon : clip_) AddPolygonPath(polygon, true);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
  }

  // Adds to the current path without clearing it, so calls can gather several polygons for one
  // fill or clip. An odd last value is ignored, and a single point is not closed here.
  void AddPolygonPath(std::span<const double> points, bool close) {
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
      (i == 0 ? cairo_move_to : cairo_line_to)(cr_, points[i], points[i + 1]);
    }
    if (close && points.size() >= 4) cairo_close_path(cr_);
  }

  // A dot of the pen's width: a closed zero-length path with round caps, never dashed.
  void DrawPoint(double x, double y) {
    std::vector<double> dashes;
    // The dashes are swapped out for this one stroke and put back after it, as Stroke reads them
    // from the state.
    dashes.swap(dashes_);
    cairo_move_to(cr_, x, y);
    cairo_close_path(cr_);
    Stroke();
    dashes.swap(dashes_);
  }

  void Line(std::span<const double> n) {
    cairo_move_to(cr_, n[0], n[1]);
    cairo_line_to(cr_, n[2], n[3]);
    Stroke();
  }

  void Rectangle(std::span<const double> n) {
    // The corners may come in any order; Cairo gets the smaller coordinates and positive sizes.
    cairo_rectangle(cr_, std::min(n[0], n[2]), std::min(n[1], n[3]), std::fabs(n[2] - n[0]), std::fabs(n[3] - n[1]));
    Outline(n[4] != 0);
  }

  void RoundedRectangle(std::span<const double> n) {
    const double x1 = std::min(n[0], n[2]), x2 = std::max(n[0], n[2]);
    const double y1 = std::min(n[1], n[3]), y2 = std::max(n[1], n[3]);
    // A radius reaches at most half the side: on a width of 100, a radius of 80 becomes 50, and
    // the two arcs meet. A zero radius gives a plain rectangle, as scaling by 0 would put the
    // context into an error state.
    const double rx = std::min(std::fabs(n[4]), (x2 - x1) / 2);
    const double ry = std::min(std::fabs(n[5]), (y2 - y1) / 2);
    if (rx <= 0 || ry <= 0) {
      cairo_rectangle(cr_, x1, y1, x2 - x1, y2 - y1);
    } else {
      // Centre and start angle of each quarter arc, in the order of walking around the rectangle.
      // cairo_arc joins the current point to the start of its arc with a line, which draws the
      // straight sides.
      const double corners[4][3] = {
          {x2 - rx, y1 + ry, -90}, {x2 - rx, y2 - ry, 0}, {x1 + rx, y2 - ry, 90}, {x1 + rx, y1 + ry, 180}};
      cairo_new_sub_path(cr_);
      for (const auto& c : corners) {
        cairo_save(cr_);
        cairo_translate(cr_, c[0], c[1]);
        cairo_scale(cr_, rx, ry);
        cairo_arc(cr_, 0, 0, 1, c[2] * kDegree, (c[2] + 90) * kDegree);
        cairo_restore(cr_);
      }
      cairo_close_path(cr_);
    }
    Outline(n[6] != 0);
  }

  // An elliptic path about (cx, cy), turned by `rotation` degrees; from `start` over `span`
  // degrees, or whole when span is 0 and whole is set.
  void EllipsePath(double cx, double cy, double rx, double ry, double rotation, double start, double span) {
    // A zero radius cannot be used as a scale, so the ellipse becomes a straight line: with rx 0
    // and ry 5, from cy - 5 to cy + 5.
    if (rx == 0 || ry == 0) {
      cairo_move_to(cr_, cx - rx, cy - ry);
      cairo_line_to(cr_, cx + rx, cy + ry);
      return;
    }
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_rotate(cr_, rotation * kDegree);
    cairo_scale(cr_, rx, ry);
    // cairo_arc raises an end angle below the start by full turns, so a negative span given to it
    // would draw the other part of the ellipse; the negative form runs backwards.
    if (span >= 0) {
      cairo_arc(cr_, 0, 0, 1, start * kDegree, (start + span) * kDegree);
    } else {
      cairo_arc_negative(cr_, 0, 0, 1, start * kDegree, (start + span) * kDegree);
    }
    cairo_restore(cr_);
  }

  void Ellipse(double cx, double cy, double rx, double ry, double rotation, bool filled) {
    // Without a new sub-path, Cairo would draw a line from the current point to the start of the
    // curve.
    cairo_new_sub_path(cr_);
    EllipsePath(cx, cy, std::fabs(rx), std::fabs(ry), rotation, 0, 360);
    cairo_close_path(cr_);
    Outline(filled);
  }

  void Arc(double cx, double cy, double rx, double ry, double start, double span, double rotation) {
    // Tested before the clamp, which would let a NaN through. More than a full turn either way is
    // drawn as one turn.
    if (!std::isfinite(span) || span == 0) return;
    span = std::clamp(span, -360.0, 360.0);
    cairo_new_sub_path(cr_);
    EllipsePath(cx, cy, std::fabs(rx), std::fabs(ry), rotation, start, span);
    Stroke();
  }

  // From (x1, y1) to (x2, y2) about the centre, counter-clockwise (increasing angle).
  void ArcCenter(std::span<const double> n) {
    const double cx = n[0], cy = n[1];
    const double radius = std::hypot(n[2] - cx, n[3] - cy);
    const double a1 = std::atan2(n[3] - cy, n[2] - cx) / kDegree;
    const double a2 = std::atan2(n[5] - cy, n[4] - cx) / kDegree;
    double span = a2 - a1;
    // From 170 to -170 degrees the difference is -340, so the span is 20. Equal directions give 0
    // and so a full circle. The radius comes from the first point alone; the second gives only the
    // direction of the end.
    if (span <= 0) span += 360;
    Arc(cx, cy, radius, radius, a1, span, 0);
  }

  // The circle through three points, from the first through the second to the third.
  void ArcThreePoints(std::span<const double> n) {
    const double ax = n[0], ay = n[1], bx = n[2], by = n[3], cx = n[4], cy = n[5];
    const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    // The value is zero when the points lie on one line or coincide. No circle passes through them
    // then, and the division below would fail, so a line joins the first to the third.
    if (std::fabs(d) < 1e-12) {
      cairo_move_to(cr_, ax, ay);
      cairo_line_to(cr_, cx, cy);
      Stroke();
      return;
    }
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ox = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    const double oy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    const double radius = std::hypot(ax - ox, ay - oy);
    const double start = std::atan2(ay - oy, ax - ox) / kDegree;
    auto ccw = [&](double x, double y) {
      // Degrees from the start point, brought into the range from 0 up to 360.
      double a = std::atan2(y - oy, x - ox) / kDegree - start;
      while (a < 0) a += 360;
      return a;
    };
    const double toMiddle = ccw(bx, by), toEnd = ccw(cx, cy);
    // If the middle point comes before the end, the arc runs with increasing angles. With the
    // middle at 270 and the end at 180, it must run the other way, a span of -180.
    const double span = toMiddle <= toEnd ? toEnd : toEnd - 360;
    Arc(ox, oy, radius, radius, start, span, 0);
  }

  void Polygon(std::span<const double> points, bool filled) {
    if (points.size() < 2) return;
    AddPolygonPath(points, filled);
    // A lone point needs a closed path of no length for Cairo to draw it as a dot.
    if (points.size() == 2) cairo_close_path(cr_);
    Outline(filled);
  }

  void PolyPolygon(std::span<const double> n) {
    const bool filled = n[0] != 0;
    const std::size_t polygons = std::size_t(n[1]);
    // The numbers are the fill flag, the polygon count, the point count of each polygon, then all
    // points. Counts of 3 and 4 take 6 and 8 values; they must not exceed the points present, as
    // subspan does not check.
    std::span<const double> counts = n.subspan(2, polygons);
    std::span<const double> points = n.subspan(2 + polygons);
    std::size_t at = 0;
    for (double count : counts) {
      const std::size_t values = 2 * std::size_t(count);
      AddPolygonPath(points.subspan(at, values), filled);
      at += values;
    }
    // Drawn once for all polygons, so that the fill rule sees them together and an inner one can
    // cut a hole.
    Outline(filled);
  }

  void Bezier(std::span<const double> n) {
    if (n.size() < 8) return;
    cairo_move_to(cr_, n[0], n[1]);
    // Each curve starts where the last one ended and takes three more points: 14 values make two
    // curves. Points left over at the end are ignored.
    for (std::size_t i = 2; i + 5 < n.size(); i += 6) {
      cairo_curve_to(cr_, n[i], n[i + 1], n[i + 2], n[i + 3], n[i + 4], n[i + 5]);
    }
    Stroke();
  }

  // Draws `text` from the user point (x, y) along a baseline turned by `rotation` degrees
  // (counter-clockwise on the page): (x, y) is the text's top-left corner when topAnchored, else
  // the start of its baseline, moved along it by the alignment within boxWidth.
  void ShowText(double x, double y, const std::u16string& text, double height, double rotation, bool topAnchored,
                double boxWidth, LONG alignment) {
    if (text.empty() || !Visible()) return;
    cairo_font_face_t* face = context_.fonts.Face(font_.face, font_.weight, font_.italic);
    if (face == nullptr) return;
    // The baseline's direction on the page, then in device space.
    const double a = rotation * kDegree;
    // With y down, a positive angle must lower y to turn counter-clockwise: 90 degrees gives (0,
    // -1). With y up the sign is the other way. Mapping the direction to device space then adds
    // any turn of the page itself.
    double bx = std::cos(a), by = mirrored_ ? std::sin(a) : -std::sin(a);
    cairo_user_to_device_distance(cr_, &bx, &by);
    const double angle = std::atan2(by, bx);
    double dx = x, dy = y;
    cairo_user_to_device(cr_, &dx, &dy);
    const double size = height * scale_;
    // Texts too small to see or absurdly large are skipped; the negated test also catches a NaN.
    if (!(size > 0.1) || size > 1e5) return;
    const std::string utf8 = Utf16ToUtf8(text);
    cairo_save(cr_);
    // Only position, angle and size carry over to device space, so a page with y up does not
    // mirror the letters.
    cairo_identity_matrix(cr_);
    cairo_translate(cr_, dx, dy);
    cairo_rotate(cr_, angle);
    cairo_set_font_face(cr_, face);
    cairo_set_font_size(cr_, size);
    cairo_font_extents_t font;
    cairo_font_extents(cr_, &font);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, utf8.c_str(), &extents);
    double start = 0;
    const double box = boxWidth * scale_;
    // In a box of 200 pixels, a text 120 wide starts at 40 when centred and at 80 when set right.
    // A wider text gives a negative start and sticks out of the box.
    if (alignment == 1) start += (box - extents.x_advance) / 2;
    if (alignment == 2) start += box - extents.x_advance;
    SetColor(context_.Line(draw_));
    cairo_move_to(cr_, start, topAnchored ? font.ascent : 0);
    cairo_show_text(cr_, utf8.c_str());
    cairo_restore(cr_);
  }

  // A text whose top-left corner is at (x, y), in the current font.
  void Text(double x, double y, const std::u16string& text) {
    ShowText(x, y, text, font_.height, font_.escapement, true, 0, 0);
  }

  // A text on the baseline through (x1, y1), `height` high, turned by `rotation` degrees, placed
  // in the box's width by the alignment (0 left, 1 centred, 2 right).
  void TextElement(std::span<const double> n, const std::u16string& text) {
    const double height = n[5] > 0 ? n[5] : font_.height;
    ShowText(n[0], n[1], text, height, n[4], false, std::fabs(n[2] - n[0]), LONG(n[6]) & 3);
  }

  void Dib(std::span<const double> n, const std::vector<std::uint8_t>& dib) {
    if (!Visible()) return;
    RasterStorage image;
    if (FAILED(image.CreateFromDib(dib))) return;
    // The image's top row goes to the edge of the rectangle that is higher on the page.
    double top = n[1], bottom = n[3];
    double t = n[1], b = n[3], x = n[0];
    cairo_user_to_device(cr_, &x, &t);
    // The first conversion has overwritten x with a device value, so it must be set again. Both
    // edges are compared in device space, where a larger y is lower.
    x = n[0];
    cairo_user_to_device(cr_, &x, &b);
    if (t > b) std::swap(top, bottom);
    constexpr LONG kSourceAnd = 0x008800C6;
    constexpr LONG kSourcePaint = 0x00EE0086;
    const LONG rop = LONG(n[4]);
    cairo_save(cr_);
    cairo_translate(cr_, n[0], top);
    // Makes one unit one image pixel, as PaintImage expects. With y up, top is larger than bottom,
    // and the negative factor puts row 0 at the top.
    cairo_scale(cr_, (n[2] - n[0]) / image.Width(), (bottom - top) / image.Height());
    // Multiplying stands in for a bitwise AND: white leaves what lies below, black covers it.
    // Lightening stands in for OR, with the roles of black and white exchanged. Other codes simply
    // paint over.
    if (rop == kSourceAnd) cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY);
    if (rop == kSourcePaint) cairo_set_operator(cr_, CAIRO_OPERATOR_LIGHTEN);
    cairo_rectangle(cr_, 0, 0, image.Width(), image.Height());
    cairo_clip(cr_);
    PaintImage(context_, image, ImageColors(context_, image, std::nullopt, false));
    cairo_restore(cr_);
  }

  RenderContext& context_;
  cairo_t* cr_;
  const DisplayList& list_;
  // Device pixels per document unit, for pen widths, dashes and text sizes.
  double scale_ = 1;
  bool mirrored_ = false;

  // Colours are kept as recorded; the display options are applied when drawing.
  Rgb draw_ = 0;
  Rgb fill_ = 0;
  LONG layer_ = 0;
  double width_ = 0;
  bool noStroke_ = false;
  // On and off lengths in turn; empty means a solid line.
  std::vector<double> dashes_;
  // Whether Stroke stretches the dashes with the pen width: true for styles, false for stipples
  // and LineDash.
  bool dashesScale_ = false;
  bool winding_ = false;
  LONG fillType_ = kFillSolid;
  LONG fillStyle_ = 0;
  double alpha_ = 1;
  Font font_;
  std::map<LONG, Pattern> patterns_;
  std::vector<std::vector<double>> clip_;
};

// The bounds of what a block draws.
class BoundsCollector {
 public:
  explicit BoundsCollector(const DisplayList& list) : list_(list) {}

  Bounds Collect() {
    // The order matters, as a text is measured with the font recorded before it. Layers, clips and
    // pen widths play no part, and a block without drawing records gives empty bounds.
    for (const VectorRecord& r : list_.Records()) Add(r);
    return bounds_;
  }

 private:
  void Points(std::span<const double> values) {
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) bounds_.Add(values[i], values[i + 1]);
  }

  void Ellipse(double cx, double cy, double rx, double ry) {
    // The larger radius serves both ways, so the square holds the ellipse at any rotation: radii
    // 30 and 10 give a side of 60. An arc counts as its whole ellipse.
    const double r = std::max(std::fabs(rx), std::fabs(ry));
    bounds_.Add(cx - r, cy - r);
    bounds_.Add(cx + r, cy + r);
  }

  void Add(const VectorRecord& r) {
    const std::span<const double> n = list_.Numbers(r);
    switch (r.op) {
      case VectorOp::Point: Points(n.first(2)); break;
      case VectorOp::Line:
      case VectorOp::Rectangle:
      case VectorOp::RoundedRectangle:
      case VectorOp::Dib:
      case VectorOp::Meta: Points(n.first(4)); break;
      case VectorOp::Circle: Ellipse(n[0], n[1], n[2], n[2]); break;
      case VectorOp::Ellipse:
      case VectorOp::Arc: Ellipse(n[0], n[1], n[2], n[3]); break;
      case VectorOp::ArcCenter: Ellipse(n[0], n[1], std::hypot(n[2] - n[0], n[3] - n[1]), 0); break;
      case VectorOp::ArcThreePoints: Points(n.first(6)); break;
      case VectorOp::Polygon: Points(n.subspan(1)); break;
      case VectorOp::PolyPolygon: Points(n.subspan(2 + std::size_t(n[1]))); break;
      // A Bézier curve stays within the hull of its control points, so their bounds hold the
      // curve.
      case VectorOp::Bezier: Points(n); break;
      case VectorOp::LogFont: font_ = ParseLogFont(list_.Blob(r)).height; break;
      case VectorOp::Text: {
        // An estimate without loading a font: each UTF-16 unit counts 0.6 of the height, so five
        // at height 100 take 300. The height is added on both sides of y, since the direction of
        // the page's y axis is not known here.
        const double width = font_ * 0.6 * double(list_.Text(r).size());
        bounds_.Add(n[0], n[1] - font_);
        bounds_.Add(n[0] + width, n[1] + font_);
        break;
      }
      case VectorOp::TextElement: {
        const double height = n[5] > 0 ? n[5] : font_;
        // The text can be longer than its box, so the wider of the two counts.
        const double width = std::max(std::fabs(n[2] - n[0]), height * 0.6 * double(list_.Text(r).size()));
        bounds_.Add(n[0], n[1] - height);
        bounds_.Add(n[0] + width, n[1] + height);
        break;
      }
      default: break;
    }
  }

  const DisplayList& list_;
  Bounds bounds_;
  double font_ = kDefaultTextHeight;
};

}  // namespace

Bounds VectorBlockBounds(const VectorBlockData& block) { return BoundsCollector(block.List()).Collect(); }

// Each block gets a new painter, so no colour, pen, font or clip carries over from one block to
// the next.
void DrawVectorBlock(RenderContext& context, const VectorBlockData& block) { VectorPainter(context, block).Run(); }

}  // namespace kw::engine
