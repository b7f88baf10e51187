/*
 * Paints fills, strokes, text and pictures in page units, y up, through a Cairo context that it
 * borrows for its lifetime. Colours, hatch, pen and font settings are kept in state_ and handed to
 * Cairo when something is painted, while path and rotation calls go straight to the context; Save
 * and Restore therefore move both together. Path calls build up a path that Paint then consumes.
 * For text, SetFont must succeed first; GlyphFor then picks a face for each character, and the
 * same advances serve measuring, line breaking and drawing.
 */
#include "Common/CairoMarkupCanvas.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdlib>

#include "Platform/Gdi/FontMatch.h"
#include "Platform/System/TextLayout.h"
#include "Platform/System/Utf.h"

namespace kw {

namespace {

constexpr double kPi = 3.141592653589793;

struct OptionsDeleter {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// Unhinted outlines at their linear advances, as a PDF renderer sets them.
std::unique_ptr<cairo_font_options_t, OptionsDeleter> UnhintedOptions() {
  std::unique_ptr<cairo_font_options_t, OptionsDeleter> options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  return options;
}

bool Finite(double a, double b = 0, double c = 0, double d = 0) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// The lines of a hatch tile `d` wide, y up, as the PDF layer's standard patterns draw them.
void HatchTile(cairo_t* cr, HatchStyle style, double d) {
  // Straight lines run through the middle of the tile, so their width is not cut at its edge;
  // diagonals run corner to corner, so they meet end to end when the tile repeats.
  const double h = d / 2;
  auto line = [&](double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
  };
  switch (style) {
    case HatchStyle::Horizontal: line(0, h, d, h); break;
    case HatchStyle::Vertical: line(h, 0, h, d); break;
    case HatchStyle::FallingDiagonal: line(0, d, d, 0); break;
    case HatchStyle::RisingDiagonal: line(0, 0, d, d); break;
    case HatchStyle::Cross:
      line(0, h, d, h);
      line(h, 0, h, d);
      break;
    case HatchStyle::DiagonalCross:
      line(0, 0, d, d);
      line(0, d, d, 0);
      break;
  }
  cairo_stroke(cr);
}

}  // namespace

// A face of a font file: Cairo's face for drawing, and its FreeType tables for glyphs and metrics.
struct CairoMarkupCanvas::Face {
  // Path and index together are the key by which FaceFor finds an entry again.
  std::string path;
  int index = 0;
  cairo_font_face_t* face = nullptr;
  // Serves WithFace as the way to the FreeType face; drawing uses `face` at the size set on the
  // context.
  cairo_scaled_font_t* scaled = nullptr;
  // FaceFor keeps this above 0 and below 2.
  double ascender = 0.8;  // per point of size

  // Either pointer may still be null when FaceFor gives up halfway and drops the entry.
  ~Face() {
    if (scaled) cairo_scaled_font_destroy(scaled);
    if (face) cairo_font_face_destroy(face);
  }

  // Runs `read` between lock and unlock and hands back its result, or `otherwise` when Cairo
  // yields no face. The FT_Face belongs to the scaled font and must not be kept after `read`
  // returns.
  template <class Read>
  auto WithFace(Read read, decltype(read(FT_Face{})) otherwise) const -> decltype(read(FT_Face{})) {
    FT_Face ft = cairo_ft_scaled_font_lock_face(scaled);
    if (ft == nullptr) return otherwise;
    auto value = read(ft);
    cairo_ft_scaled_font_unlock_face(scaled);
    return value;
  }

  // FreeType answers 0, the missing glyph, for a character the face does not map.
  unsigned GlyphIndex(char32_t c) const {
    return WithFace([&](FT_Face ft) { return static_cast<unsigned>(FT_Get_Char_Index(ft, c)); }, 0u);
  }

  // The advance as a fraction of the em, so callers multiply by the font size: 1024 units in a
  // face of 2048 per em give 0.5, which is 6 at size 12.
  double Advance(unsigned glyph) const {
    return WithFace(
        [&](FT_Face ft) {
          FT_Fixed advance = 0;
          // The division below needs a nonzero em, and FT_Get_Advance returns nonzero on failure;
          // both cases count as no advance.
          if (ft->units_per_EM == 0 ||
              FT_Get_Advance(ft, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM, &advance))
            return 0.0;
          return static_cast<double>(static_cast<float>(advance) / ft->units_per_EM);
        },
        0.0);
  }
};

CairoMarkupCanvas::CairoMarkupCanvas(cairo_t* cr, const cairo_matrix_t& pageToDevice,
                                     std::optional<uint32_t> monochrome)
    : cr_(cr), page_(pageToDevice), monochrome_(monochrome) {
  // Image surfaces get a rasterised hatch tile and a minimum stroke width; other surfaces keep
  // both as vectors.
  pixels_ = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_IMAGE;
  // Paired with the cairo_restore in the destructor, which gives the caller its matrix, font
  // options and other settings back.
  cairo_save(cr_);
  cairo_set_matrix(cr_, &page_);
  // The current path is not part of what cairo_save keeps, so a path left by the caller has to be
  // dropped here, or the first paint would include it.
  cairo_new_path(cr_);
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
  // The options object dies at the end of this statement; Cairo has made its own copy by then.
  cairo_set_font_options(cr_, UnhintedOptions().get());
}

// Undoes any Save left open first, so that the last cairo_restore matches the constructor's
// cairo_save.
CairoMarkupCanvas::~CairoMarkupCanvas() {
  while (!saved_.empty()) Restore();
  cairo_new_path(cr_);
  cairo_restore(cr_);
}

// state_ holds colours, pen and font, Cairo the matrix and clip; the two stacks must stay equally
// deep.
void CairoMarkupCanvas::Save() {
  saved_.push_back(state_);
  cairo_save(cr_);
}

void CairoMarkupCanvas::Restore() {
  // A Restore too many is ignored; passing it on would pop the constructor's own cairo_save.
  if (saved_.empty()) return;
  state_ = std::move(saved_.back());
  saved_.pop_back();
  cairo_restore(cr_);
}

// Moves the origin to (x, y) and turns the axes there, without moving back: later coordinates are
// relative to that point until Restore. Values that are not finite are refused because a bad
// matrix puts the context in an error state, after which Cairo draws nothing more.
void CairoMarkupCanvas::Rotate(double degrees, double x, double y) {
  if (!Finite(degrees, x, y)) return;
  cairo_translate(cr_, x, y);
  cairo_rotate(cr_, degrees * kPi / 180);
}

void CairoMarkupCanvas::SetOpacity(double alpha) {
  // Clamped to 0..1, so 1.5 becomes 1; a value that is not finite leaves the former opacity.
  if (std::isfinite(alpha)) state_.alpha = std::fmin(std::fmax(alpha, 0), 1);
}

// A plain colour ends the hatch, so SetHatch has to come after it to take effect.
void CairoMarkupCanvas::SetFillColor(uint32_t color) {
  state_.fill = color;
  state_.hatch.reset();
}

void CairoMarkupCanvas::SetStrokeColor(uint32_t color) { state_.stroke = color; }

void CairoMarkupCanvas::SetHatch(HatchStyle style, double width, double distance, uint32_t color) {
  // Fill divides by the distance, so it must be above 0. A refused hatch leaves the former fill in
  // place.
  if (distance > 0 && Finite(width, distance)) state_.hatch = Hatch{style, width, distance, color};
}

void CairoMarkupCanvas::SetLineWidth(double width) {
  if (std::isfinite(width)) state_.lineWidth = std::fmax(width, 0);
}

void CairoMarkupCanvas::SetLineCap(int cap) {
  // 0 is butt, 1 round and 2 square, as Stroke maps them; other values change nothing.
  if (cap >= 0 && cap <= 2) state_.cap = cap;
}

void CairoMarkupCanvas::SetLineJoin(int join) {
  // 0 is miter, 1 round and 2 bevel; other values change nothing.
  if (join >= 0 && join <= 2) state_.join = join;
}

void CairoMarkupCanvas::SetDash(std::string_view pattern) {
  state_.dash = DashLengths(pattern);
  // A dash of no length is a dot where the caps are round; Cairo draws it when it has some length.
  for (double& length : state_.dash) length = std::fmax(length, 1e-3);
}

void CairoMarkupCanvas::MoveTo(double x, double y) { cairo_move_to(cr_, x, y); }
void CairoMarkupCanvas::LineTo(double x, double y) { cairo_line_to(cr_, x, y); }

void CairoMarkupCanvas::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  cairo_curve_to(cr_, x1, y1, x2, y2, x3, y3);
}

uint32_t CairoMarkupCanvas::Ink(uint32_t color) const { return monochrome_.value_or(color); }

// Red is the low byte: 0x000000FF gives (1, 0, 0). Opacity is read here, at painting time, so a
// change affects what is painted next and not what is already there.
void CairoMarkupCanvas::SetColorSource(uint32_t color) {
  const uint32_t c = Ink(color);
  cairo_set_source_rgba(cr_, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, state_.alpha);
}

void CairoMarkupCanvas::Fill(bool keepPath) {
  if (state_.hatch) {
    // The tile, one period of the hatch in device pixels, repeats in page space.
    const Hatch& hatch = *state_.hatch;
    // The root of the determinant is the page matrix's mean scale, and it holds for rotated pages
    // too, where xx and yy may be 0.
    const double scale = std::sqrt(std::fabs(page_.xx * page_.yy - page_.xy * page_.yx));
    // Rounded up to whole pixels so that tiles join without a seam: a distance of 5 at scale 1.5
    // is 7.5 pixels, so the tile is 8 wide and k is 1.6. The same k maps the tile back, so the
    // distance on the page stays 5.
    const int size = std::max(1, static_cast<int>(std::ceil(hatch.distance * scale)));
    const double k = size / hatch.distance;
    // On a vector surface the tile stays vector.
    const cairo_rectangle_t extents{0, 0, double(size), double(size)};
    cairo_surface_t* tile = pixels_ ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size)
                                    : cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* tc = cairo_create(tile);
    // Surfaces have y down and HatchTile draws y up: y = 0 lands on the tile's bottom edge and y =
    // distance on its top.
    cairo_translate(tc, 0, size);
    cairo_scale(tc, k, -k);
    const uint32_t c = Ink(hatch.color);
    cairo_set_source_rgba(tc, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, state_.alpha);
    cairo_set_line_width(tc, hatch.width);
    HatchTile(tc, hatch.style, hatch.distance);
    cairo_destroy(tc);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    // The pattern holds its own reference to the tile.
    cairo_surface_destroy(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t toTile;
    // A pattern matrix leads from user space to the pattern, so this is the same mapping as the
    // tile was drawn with: (x, y) to (k x, size - k y).
    cairo_matrix_init(&toTile, k, 0, 0, -k, 0, size);
    cairo_pattern_set_matrix(pattern, &toTile);
    cairo_matrix_t current;
    cairo_get_matrix(cr_, &current);
    // Cairo ties a pattern to the matrix in force when it becomes the source. Setting it under
    // page_ keeps the hatch fixed to the page even after Rotate; the path is unaffected, as its
    // points are already transformed.
    cairo_set_matrix(cr_, &page_);
    cairo_set_source(cr_, pattern);
    cairo_set_matrix(cr_, &current);
    cairo_pattern_destroy(pattern);
  } else {
    SetColorSource(state_.fill);
  }
  keepPath ? cairo_fill_preserve(cr_) : cairo_fill(cr_);
}

void CairoMarkupCanvas::Stroke() {
  SetColorSource(state_.stroke);
  double width = state_.lineWidth;
  if (pixels_) {  // at least one device pixel
    double dx = 1, dy = 0, ex = 0, ey = 1;
    cairo_user_to_device_distance(cr_, &dx, &dy);
    cairo_user_to_device_distance(cr_, &ex, &ey);
    // The smaller scale of the two axes decides. At 2 pixels per unit a width of 0.25 would cover
    // half a pixel, so it is raised to 1 / 2 = 0.5 units.
    const double perUnit = std::fmin(std::hypot(dx, dy), std::hypot(ex, ey));
    if (perUnit > 0 && width * perUnit < 1) width = 1 / perUnit;
  }
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, state_.cap == 1   ? CAIRO_LINE_CAP_ROUND
                          : state_.cap == 2 ? CAIRO_LINE_CAP_SQUARE
                                            : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, state_.join == 1   ? CAIRO_LINE_JOIN_ROUND
                           : state_.join == 2 ? CAIRO_LINE_JOIN_BEVEL
                                              : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 10);
  // With no lengths the line is solid, which also clears a dash set by an earlier stroke.
  cairo_set_dash(cr_, state_.dash.data(), static_cast<int>(state_.dash.size()), 0);
  cairo_stroke(cr_);
}

// Each mode leaves the path empty for the next shape.
void CairoMarkupCanvas::Paint(PaintMode mode) {
  switch (mode) {
    case PaintMode::Stroke: Stroke(); break;
    case PaintMode::Fill: Fill(false); break;
    case PaintMode::CloseStroke:
      cairo_close_path(cr_);
      Stroke();
      break;
    case PaintMode::CloseFillStroke:
      cairo_close_path(cr_);
      // Keeps the path for the stroke, which comes second so that the outline lies over the fill.
      Fill(true);
      Stroke();
      break;
    case PaintMode::Discard: cairo_new_path(cr_); break;
  }
}

void CairoMarkupCanvas::Rectangle(double left, double bottom, double width, double height, PaintMode mode) {
  // Adds to the current path, so segments not yet painted are painted along with it.
  cairo_rectangle(cr_, left, bottom, width, height);
  Paint(mode);
}

void CairoMarkupCanvas::Ellipse(double left, double bottom, double width, double height, PaintMode mode) {
  // Four curves, as the PDF layer builds an ellipse.
  constexpr double k = 0.5522847498;
  // For a box of 100 by 50 at the origin, rx is 50, ry 25 and the centre (50, 25); the first curve
  // runs from (100, 25) up to (50, 50).
  const double rx = width / 2, ry = height / 2, cx = left + rx, cy = bottom + ry;
  cairo_move_to(cr_, cx + rx, cy);
  cairo_curve_to(cr_, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  cairo_curve_to(cr_, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  cairo_curve_to(cr_, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  cairo_curve_to(cr_, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  cairo_close_path(cr_);
  Paint(mode);
}

// Returns an index into faces_, or -1. Entries are not removed or reordered, which keeps the
// indices held in state_, saved_ and fallbacks_ valid.
int CairoMarkupCanvas::FaceFor(const std::string& path, int index) {
  for (std::size_t i = 0; i < faces_.size(); ++i)
    if (faces_[i]->path == path && faces_[i]->index == index) return static_cast<int>(i);
  auto entry = std::make_unique<Face>();
  entry->path = path;
  entry->index = index;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return -1;
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(path.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, index);
  entry->face = cairo_ft_font_face_create_for_pattern(pattern);
  FcPatternDestroy(pattern);
  // Cairo reports failure through an error object and not a null pointer, so the status is what
  // counts. The entry's destructor frees what was made.
  if (cairo_font_face_status(entry->face) != CAIRO_STATUS_SUCCESS) return -1;
  cairo_matrix_t unit, identity;
  cairo_matrix_init_identity(&unit);
  cairo_matrix_init_identity(&identity);
  entry->scaled = cairo_scaled_font_create(entry->face, &unit, &identity, UnhintedOptions().get());
  if (cairo_scaled_font_status(entry->scaled) != CAIRO_STATUS_SUCCESS) return -1;
  const double ascender = entry->WithFace(
      [](FT_Face ft) {
        // Ascender over em, for example 1854 / 2048 = 0.905. Missing or implausible values become
        // 0.8.
        return ft->ascender == 0 || ft->units_per_EM == 0 ? 0.8 : double(float(ft->ascender) / ft->units_per_EM);
      },
      0.8);
  entry->ascender = ascender > 0 && ascender < 2 ? ascender : 0.8;
  faces_.push_back(std::move(entry));
  return static_cast<int>(faces_.size()) - 1;
}

bool CairoMarkupCanvas::SetFont(std::u16string_view face, int style, double size) {
  // Bits 20 to 29 of the style are the weight: 0x19000001 gives 400, with the low flag set.
  const int weight = (style >> 20) & 0x3FF;
  const std::optional<gdi::FontFile> file = gdi::FindFontFile(Utf16ToUtf8(face), weight, (style & 1) != 0);
  // The negated comparison also catches NaN. On any failure the former font and size stay in use.
  if (!file || !(size >= 0) || !std::isfinite(size)) return false;
  const int found = FaceFor(file->path, file->index);
  if (found < 0) return false;
  state_.font = found;
  state_.fontSize = size;
  return true;
}

bool CairoMarkupCanvas::HasGlyphs(std::u16string_view text) {
  if (state_.font < 0) return false;
  // Asks the current font alone, without the fallbacks GlyphFor would use; control characters do
  // not count.
  for (char32_t c : Utf16ToCodePoints(text))
    if (c >= 0x20 && faces_[state_.font]->GlyphIndex(c) == 0) return false;
  return true;
}

void CairoMarkupCanvas::SetLeading(double leading) { state_.leading = std::isfinite(leading) ? leading : 0; }

// The glyph of the character in the current font, or else in a face fontconfig finds for it.
CairoMarkupCanvas::Glyph CairoMarkupCanvas::GlyphFor(char32_t c) {
  // Needs a font to be set, since state_.font indexes faces_ directly.
  const unsigned index = faces_[state_.font]->GlyphIndex(c);
  if (index != 0 || c < 0x20) return {state_.font, index};
  // The search takes nothing from the current font, so its result can be shared by all fonts.
  // Failures are stored as -1, which spares a new search for the same character.
  auto found = fallbacks_.find(c);
  if (found == fallbacks_.end()) {
    const std::optional<gdi::FontFile> file = gdi::FindFontFile({}, 400, false, c);
    found = fallbacks_.emplace(c, file ? FaceFor(file->path, file->index) : -1).first;
  }
  if (found->second < 0) return {state_.font, 0};
  // The face found may still lack the character; glyph 0 of the current font is then used.
  const unsigned other = faces_[found->second]->GlyphIndex(c);
  return other ? Glyph{found->second, other} : Glyph{state_.font, 0};
}

double CairoMarkupCanvas::Advance(const Glyph& glyph) const { return faces_[glyph.face]->Advance(glyph.index); }

double CairoMarkupCanvas::Ascent() const { return faces_[state_.font]->ascender * state_.fontSize; }

double CairoMarkupCanvas::TextWidth(std::u16string_view text) {
  if (state_.font < 0) return 0;
  double width = 0;
  for (char32_t c : Utf16ToCodePoints(text)) width += Advance(GlyphFor(c));
  // Advances are em fractions, scaled once at the end: 0.5 and 0.25 at size 12 make 9.
  return width * state_.fontSize;
}

void CairoMarkupCanvas::DrawLine(double x, double baseline, std::u16string_view text) {
  const double size = state_.fontSize;
  if (state_.font < 0 || !(size > 0) || !Finite(x, baseline, size)) return;
  // Runs of glyphs of one face, drawn upright in page space.
  cairo_save(cr_);
  cairo_translate(cr_, x, baseline);
  // Cairo sets glyphs for y down; without this flip they would stand upside down on the page.
  // Positions in the run are relative to the start of the baseline.
  cairo_scale(cr_, 1, -1);
  cairo_set_font_size(cr_, size);
  SetColorSource(state_.fill);
  std::vector<cairo_glyph_t> run;
  int runFace = -1;
  double pen = 0;
  auto flush = [&] {
    if (run.empty()) return;
    cairo_set_font_face(cr_, faces_[runFace]->face);
    cairo_show_glyphs(cr_, run.data(), static_cast<int>(run.size()));
    run.clear();
  };
  for (char32_t c : Utf16ToCodePoints(text)) {
    if (c < 0x20) continue;
    const Glyph glyph = GlyphFor(c);
    // The pending run must go out before runFace changes, because flush draws with runFace. The
    // pen runs on, so the next face continues where the last one ended.
    if (glyph.face != runFace) {
      flush();
      runFace = glyph.face;
    }
    run.push_back({glyph.index, pen, 0});
    pen += Advance(glyph) * size;
  }
  flush();
  cairo_restore(cr_);
}

void CairoMarkupCanvas::TextAt(double x, double top, std::u16string_view text) {
  if (state_.font < 0) return;
  // With the top at 700 and an ascent of 9, the baseline is at 691.
  DrawLine(x, top - Ascent(), text);
}

void CairoMarkupCanvas::TextBox(double left, double top, double width, double height, std::u16string_view text) {
  if (state_.font < 0) return;
  // Lines are broken by the widths that TextWidth gives, fallback faces included.
  const auto widthOf = [&](std::u16string_view line) { return TextWidth(line); };
  for (const TextBoxLine& line :
       LayOutTextBox(text, left, top, width, height, state_.fontSize, Ascent(), state_.leading, 0, widthOf))
    DrawLine(line.x, line.baseline, line.text);
}

void CairoMarkupCanvas::Image(const DibParts& dib, double x, double y, double width, double height) {
  const BITMAPINFOHEADER& header = dib.header;
  const int w = header.biWidth, h = std::abs(header.biHeight);
  const int bytes = header.biBitCount / 8;
  if ((header.biBitCount != 24 && header.biBitCount != 32) || w <= 0 || h <= 0 || w > 65536 || h > 65536) return;
  if (!Finite(x, y, width, height) || width == 0 || height == 0) return;
  // Rows are padded to 4 bytes: 5 pixels of 3 bytes take 16, not 15.
  const std::size_t stride = (static_cast<std::size_t>(w) * bytes + 3) / 4 * 4;
  // Dividing avoids an overflow that stride times height could bring; the data must hold h full
  // rows.
  if (dib.bits.size() / stride < static_cast<std::size_t>(h)) return;
  cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return;
  }
  // Rows bottom-up, as the PDF layer takes them.
  unsigned char* data = cairo_image_surface_get_data(picture);
  const int pictureStride = cairo_image_surface_get_stride(picture);
  for (int row = 0; row < h; ++row) {
    const unsigned char* from = dib.bits.data() + static_cast<std::size_t>(h - 1 - row) * stride;
    auto* to = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(row) * pictureStride);
    // Bytes come as blue, green, red and are packed as 0x00RRGGBB; the fourth byte of 32-bit
    // pixels is skipped.
    for (int col = 0; col < w; ++col, from += bytes)
      to[col] = uint32_t{from[2]} << 16 | uint32_t{from[1]} << 8 | from[0];
  }
  // Cairo has to be told of pixels written behind its back, or it may use stale copies.
  cairo_surface_mark_dirty(picture);
  cairo_save(cr_);
  // Puts the picture's top left corner at (x, y + height) and turns y down: 100 by 50 pixels in a
  // box of 200 by 100 are scaled by 2 and -2.
  cairo_translate(cr_, x, y + height);
  cairo_scale(cr_, width / w, -height / h);
  // The clip confines the paint to the picture, whose edge pixels would otherwise spread over the
  // page through the pad mode below. Padding keeps the edges from blending with transparency.
  cairo_rectangle(cr_, 0, 0, w, h);
  cairo_clip(cr_);
  cairo_set_source_surface(cr_, picture, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
  // Pixels enlarged stay sharp squares, as PDF renderers draw them.
  double dx = 1, dy = 0;
  // The device length of one picture pixel; above 1 the picture is being enlarged.
  cairo_user_to_device_distance(cr_, &dx, &dy);
  if (std::hypot(dx, dy) > 1) cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint_with_alpha(cr_, state_.alpha);
  cairo_restore(cr_);
  cairo_surface_destroy(picture);
}

}  // namespace kw
