// Markups drawn with Cairo in document units: outlines, fills, lines with their heads, text,
// pictures, check marks and count markers.
#include <cmath>
#include <cstring>

#include "Common/Geometry.h"
#include "Common/MarkupOutline.h"
#include "Engine/Markups.h"
#include "Engine/RenderContext.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

namespace {

struct Pen {
  double r, g, b;
};

Pen PenOf(uint32_t color) {
  return {(color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0};
}

struct Painter {
  cairo_t* cr;
  FontCache& fonts;
  bool monochrome;
  uint32_t monochromeColor;

  void Source(uint32_t color, double alpha) {
    const Pen p = PenOf(monochrome ? monochromeColor : color);
    cairo_set_source_rgba(cr, p.r, p.g, p.b, std::clamp(alpha, 0.0, 1.0));
  }

  void Trace(const std::vector<OutlinePoint>& points, bool close) {
    if (points.empty()) return;
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].x, points[i].y);
    if (close) cairo_close_path(cr);
  }

  // Fills (by fill style) and strokes the current path.
  void FillAndStroke(const MarkupRecord& r, bool closed) {
    const double lineAlpha = r.extendedStyle ? r.lineAlpha : (r.transparent ? 0.7 : 1.0);
    const double fillAlpha = r.extendedStyle ? r.fillAlpha : (r.transparent || r.fillStyle == 4 ? 0.7 : 1.0);
    if (closed && r.fillStyle >= 2 && r.fillStyle <= 5) {
      Source(r.fillStyle == 3 || r.fillStyle == 5 ? 0xFFFFFF : r.fillColor, fillAlpha);
      cairo_fill_preserve(cr);
    }
    Source(r.fillStyle == 5 ? 0xFFFFFF : r.lineColor, lineAlpha);
    cairo_set_line_width(cr, std::fmax(r.lineWidth, 1));
    const DashStyle dash = MarkupDashStyle(r.dashStyle, r.extendedStyle != 0);
    std::vector<double> lengths;
    for (size_t at = 0; at < dash.pattern.size();) {
      const size_t end = std::min(dash.pattern.find(' ', at), dash.pattern.size());
      lengths.push_back(std::atof(std::string(dash.pattern.substr(at, end - at)).c_str()) * std::fmax(r.lineWidth, 1));
      at = end + 1;
    }
    cairo_set_dash(cr, lengths.data(), static_cast<int>(lengths.size()), 0);
    cairo_set_line_cap(cr, dash.cap == 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  }

  std::vector<OutlinePoint> Points(const MarkupRecord& r, size_t from, size_t count) {
    std::vector<OutlinePoint> out;
    for (size_t i = from; i < from + count && i < r.points.size(); ++i) out.push_back({r.points[i].x, r.points[i].y});
    return out;
  }

  void Parts(const MarkupRecord& r, uint32_t color) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, std::fmax(r.lineWidth, 1));
    Source(color, r.extendedStyle ? r.lineAlpha : 1.0);
    size_t at = 0;
    if (r.HasParts() && !r.parts.empty()) {
      for (int32_t count : r.parts) {
        Trace(Points(r, at, static_cast<size_t>(count)), false);
        at += static_cast<size_t>(count);
      }
    } else {
      Trace(Points(r, 0, r.points.size()), false);
    }
    cairo_stroke(cr);
  }

  void Head(double x, double y, double phi, double a, bool closed) {
    cairo_move_to(cr, x + a * std::cos(phi + 0.3927), y + a * std::sin(phi + 0.3927));
    cairo_line_to(cr, x, y);
    cairo_line_to(cr, x + a * std::cos(phi - 0.3927), y + a * std::sin(phi - 0.3927));
    if (closed) {
      cairo_close_path(cr);
      cairo_fill_preserve(cr);
    }
    cairo_stroke(cr);
  }

  void Text(const MarkupRecord& r, double left, double top, double width, double height) {
    if (r.text.empty()) return;
    const double size =
        std::fabs(static_cast<double>(r.fontHeight)) > 0 ? std::fabs(static_cast<double>(r.fontHeight)) : 100;
    const std::string face = r.fontFace.empty() ? "Arial" : Utf16ToUtf8(r.fontFace);
    cairo_save(cr);
    cairo_rectangle(cr, left, top, width, height);
    cairo_clip(cr);
    cairo_set_font_face(cr, fonts.Face(face, r.fontWeight > 0 ? r.fontWeight : 400, r.fontItalic != 0));
    cairo_set_font_size(cr, size);
    Source(r.extendedStyle ? r.textColor : r.lineColor, 1.0);
    // Lines broken at blanks to the rectangle's width; what passes its bottom is clipped.
    const std::string text = Utf16ToUtf8(r.text);
    const double inset = size / 5;
    double y = top + size;
    auto show = [&](const std::string& line) {
      cairo_move_to(cr, left + inset, y);
      cairo_show_text(cr, line.c_str());
      y += size * 1.2;
    };
    size_t at = 0;
    while (at <= text.size() && y - size < top + height) {
      const size_t end = std::min(text.find('\n', at), text.size());
      std::string line;
      for (size_t word = at; word < end;) {
        const size_t stop = std::min(text.find(' ', word), end);
        const std::string candidate =
            line.empty() ? text.substr(word, stop - word) : line + " " + text.substr(word, stop - word);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, candidate.c_str(), &extents);
        if (!line.empty() && extents.x_advance > width - 2 * inset) {
          show(line);
          line = text.substr(word, stop - word);
        } else {
          line = candidate;
        }
        word = stop + 1;
      }
      show(line);
      at = end + 1;
    }
    cairo_restore(cr);
  }

  void Picture(const Markup& m, double left, double top, double width, double height) {
    if (m.image.empty()) return;
    cairo_surface_t* image = DecodePng(m.image);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
      const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
      if (w > 0 && h > 0) {
        cairo_save(cr);
        cairo_translate(cr, left, top);
        cairo_scale(cr, width / w, height / h);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
      }
    }
    cairo_surface_destroy(image);
  }

  void Draw(const Markup& m) {
    const MarkupRecord& r = m.record;
    const double x1 = std::fmin(r.corner1.x, r.corner2.x), x2 = std::fmax(r.corner1.x, r.corner2.x);
    const double y1 = std::fmin(r.corner1.y, r.corner2.y), y2 = std::fmax(r.corner1.y, r.corner2.y);
    const double w = x2 - x1, h = y2 - y1;
    cairo_save(cr);
    cairo_new_path(cr);
    if (r.rotation != 0 &&
        (r.markupType == kMarkupShape || r.markupType == kMarkupText || r.markupType == kMarkupImage)) {
      cairo_translate(cr, x1 + w / 2, y1 + h / 2);
      cairo_rotate(cr, r.rotation * kMarkupRadiansPerDegree);
      cairo_translate(cr, -(x1 + w / 2), -(y1 + h / 2));
    }
    switch (r.markupType) {
      case kMarkupEraser: Parts(r, 0xFFFFFF); break;
      case kMarkupPolyline:
        if (r.subtype == 0) {
          Parts(r, r.lineColor);
        } else {
          Trace(Points(r, 0, r.points.size()), r.fillStyle != 0 && r.subtype != 4);
          FillAndStroke(r, r.fillStyle != 0 && r.subtype != 4);
        }
        break;
      case kMarkupShape:
        switch (r.subtype) {
          case 0: cairo_rectangle(cr, x1, y1, w, h); break;
          case 1: Trace(MakeRoundedRectOutline(x1, y1, x2, y2), true); break;
          case 2:
            if (w > 0 && h > 0) {
              cairo_save(cr);
              cairo_translate(cr, x1 + w / 2, y1 + h / 2);
              cairo_scale(cr, w / 2, h / 2);
              cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
              cairo_restore(cr);
            }
            break;
          case 3:
          case 4: Trace(MakeCloudOutline(x1, y1, x2, y2), true); break;
          default: break;
        }
        FillAndStroke(r, true);
        break;
      case kMarkupLine: {
        const double ax = r.corner1.x, ay = r.corner1.y, bx = r.corner2.x, by = r.corner2.y;
        const double phi = std::atan2(by - ay, bx - ax);
        const double a = r.arrowSize > 0 ? r.arrowSize : 8 * std::fmax(r.lineWidth, 1);
        Source(r.lineColor, r.extendedStyle ? r.lineAlpha : 1.0);
        cairo_set_line_width(cr, std::fmax(r.lineWidth, 1));
        cairo_move_to(cr, ax, ay);
        cairo_line_to(cr, bx, by);
        cairo_stroke(cr);
        if (r.subtype == 0 && r.fillStyle != 9) {
          Head(ax, ay, phi, a, r.fillStyle == 1 || r.fillStyle == 3);
          if (r.fillStyle == 2 || r.fillStyle == 3) Head(bx, by, phi + kPi, a, r.fillStyle == 3);
        }
        break;
      }
      case kMarkupText:
        if (r.subtype == 2) {
          Source(0x99FFFF, 1.0);
          cairo_rectangle(cr, x1, y1, std::fmin(w, 200), std::fmin(h, 180));
          cairo_fill(cr);
        } else {
          if (r.fillStyle == 2 || (r.extendedStyle && r.fillAlpha > 0)) {
            Source(r.fillColor, r.extendedStyle ? r.fillAlpha : 1.0);
            cairo_rectangle(cr, x1, y1, w, h);
            cairo_fill(cr);
          }
          if (r.lineWidth > 0 && (r.extendedStyle || r.fillStyle == 1 || r.fillStyle == 4)) {
            cairo_rectangle(cr, x1, y1, w, h);
            Source(r.lineColor, 1.0);
            cairo_set_line_width(cr, r.lineWidth);
            cairo_stroke(cr);
          }
          Text(r, x1, y1, w, h);
        }
        break;
      case kMarkupImage: Picture(m, x1, y1, w, h); break;
      case kMarkupCheck: {
        const auto figure = CheckMarkFigure(r.subtype);
        if (!figure) break;
        const double k = w / figure->size;
        for (size_t i = 0; i < figure->points.size(); ++i) {
          const OutlinePoint& p = figure->points[i];
          const double px = x1 + p.x * k, py = y1 + (figure->yDown ? p.y : figure->size - p.y) * k;
          i == 0 ? cairo_move_to(cr, px, py) : cairo_line_to(cr, px, py);
        }
        cairo_close_path(cr);
        Source(r.fillColor, 1.0);
        cairo_fill(cr);
        break;
      }
      case kMarkupCount: {
        const double R = r.outerRadius > 0 ? r.outerRadius : 50;
        Source(r.fillColor, r.extendedStyle ? r.fillAlpha : 1.0);
        for (const MarkupPoint& p : r.points) {
          if (r.subtype == 1) cairo_rectangle(cr, p.x - R, p.y - R, 2 * R, 2 * R);
          else cairo_arc(cr, p.x, p.y, R, 0, 2 * kPi);
          cairo_fill(cr);
        }
        break;
      }
      default: break;
    }
    cairo_restore(cr);
  }
};

}  // namespace

void DrawMarkups(cairo_t* cr, const MarkupModel& model, int pageIndex, bool monochrome, uint32_t monochromeColor) {
  FontCache fonts;
  Painter painter{cr, fonts, monochrome, monochromeColor};
  for (const MarkupSetData& set : model.sets)
    for (const Markup& m : set.markups)
      if (MarkupPageIndex(m.page) == pageIndex) painter.Draw(m);
}

std::vector<uint8_t> MarkupBitmap(const Markup& markup) {
  if (markup.image.empty()) return {};
  cairo_surface_t* image = DecodePng(markup.image);  // at its own pixel size, drawn over white
  std::vector<uint8_t> dib;
  const int w = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS ? cairo_image_surface_get_width(image) : 0;
  const int h = w > 0 ? cairo_image_surface_get_height(image) : 0;
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h <= (1 << 26)) {
    cairo_surface_t* flat = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(flat);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(flat);
    const unsigned char* data = cairo_image_surface_get_data(flat);
    const int stride = cairo_image_surface_get_stride(flat);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biSizeImage = static_cast<DWORD>(4 * w * h);
    dib.resize(sizeof header + 4 * static_cast<size_t>(w) * h);
    std::memcpy(dib.data(), &header, sizeof header);
    for (int row = 0; row < h; ++row)  // bottom-up
      std::memcpy(dib.data() + sizeof header + 4 * static_cast<size_t>(w) * row,
                  data + static_cast<size_t>(h - 1 - row) * stride, 4 * static_cast<size_t>(w));
    cairo_surface_destroy(flat);
  }
  cairo_surface_destroy(image);
  return dib;
}

}  // namespace kw::engine
