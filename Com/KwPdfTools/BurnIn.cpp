// The markups drawn into the page content, inside the optional content group "Markup".
#include <cmath>

#include "Com/KwPdfTools/Exports.h"
#include "Common/Dib.h"
#include "Common/MarkupOutline.h"

namespace kw::pdftools {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr double kTwoMillimetres = 5.669291338582677;

struct BurnIn {
  PDF* pdf;
  MarkupSource& source;
  int layer = -1;
  int states[10] = {};  // alpha 0.1 .. 1.0

  void State(int tenths) { pdfSetExtGState(pdf, states[std::clamp(tenths, 1, 10) - 1]); }
  void Opaque() { State(10); }

  void Opacity(const MarkupRecord& r) {
    if (r.extendedStyle != 0 || r.fillAlpha < 1) {
      if (r.fillAlpha < 1) {
        double alpha = r.fillAlpha;
        if (alpha == 0 && r.lineAlpha != 0) alpha = r.lineAlpha;
        const int k = static_cast<int>(alpha * 10);
        if (k <= 1) State(1);
        else if (k <= 9) State(k);
      } else {
        Opaque();
      }
    } else {
      State(r.transparent ? 7 : 10);
    }
  }

  struct Paint {
    int mode;
    uint32_t fill, stroke;
    bool hatch;
  };
  static Paint FillStyle(const MarkupRecord& r) {
    switch (r.fillStyle) {
      case 0: return {fmStrokeNoClose, r.fillColor, r.lineColor, false};
      case 1: return {fmStroke, r.fillColor, r.lineColor, false};
      case 2: return {fmFillStroke, r.fillColor, r.lineColor, false};
      case 3: return {fmFillStroke, kWhite, r.lineColor, false};
      case 4: return {fmFillStroke, r.fillColor, r.lineColor, true};
      case 5: return {fmFillStroke, kWhite, kWhite, false};
      default: return {fmClose, r.fillColor, r.lineColor, false};
    }
  }

  void Colors(uint32_t fill, uint32_t stroke) {
    pdfSetFillColor(pdf, fill & 0xFFFFFF);
    pdfSetStrokeColor(pdf, stroke & 0xFFFFFF);
  }

  void Hatch(const MarkupRecord& r) {
    const int kind = r.hatchStyle >= 0 && r.hatchStyle <= 5 ? r.hatchStyle : 2;
    const int pattern = pdfCreateStdPattern(pdf, kind, 0.5, 6, r.lineColor & 0xFFFFFF, PDF_NO_COLOR);
    if (pattern >= 0) pdfApplyPattern(pdf, pattern, 0, 0);
  }

  void Path(const float* p, int n) {
    if (n <= 0) return;
    pdfMoveTo(pdf, p[0], p[1]);
    for (int i = 1; i < n; ++i) pdfLineTo(pdf, p[2 * i], p[2 * i + 1]);
  }

  void SetFont(const MarkupRecord& r, double size, bool fullStyle) {
    int style = 0x500;
    if (fullStyle) {
      style = r.fontWeight >= 700 ? 0x2BC00000 : 0x500;
      if (r.fontItalic) style |= 1;
    }
    int font = pdfSetFontExW(pdf, r.fontFace.c_str(), style, size, 1, 39);
    if (font < 0) font = pdfSetFontExW(pdf, u"Times Roman", 0x500, size, 1, 39);
    if (font >= 0 && pdfTestGlyphsExW(pdf, font, r.text.c_str(), static_cast<int>(r.text.size())) >= 0)
      pdfSetFontExW(pdf, u"Arial Unicode MS", style, size, 1, 39);
    if (r.extendedStyle != 0) pdfSetLeading(pdf, size + size / 6);
    else pdfSetLeading(pdf, 0);
  }

  HRESULT Write(PlacedMarkup& m) {
    MarkupRecord& r = m.record;
    Opacity(r);
    const DashStyle dash = MarkupDashStyle(r.dashStyle, r.extendedStyle != 0);
    pdfSetLineCapStyle(pdf, dash.cap);
    const std::string pattern(dash.pattern);
    pdfSetLineDashPattern(pdf, pattern.c_str(), 0);
    switch (r.markupType) {
      case kMarkupEraser:
        pdfSetStrokeColor(pdf, kWhite);
        Opaque();
        pdfSetLineWidth(pdf, std::fmax(m.lwRaw, 0.01));
        ForEachPart(m, m.unturnedPoints, [&](const float* p, int n) {
          Path(p, n);
          pdfClosePath(pdf, fmStrokeNoClose);
        });
        break;
      case kMarkupPolyline: Polyline(m); break;
      case kMarkupShape: Shape(m); break;
      case kMarkupLine: Line(m); break;
      case kMarkupText: Text(m); break;
      case kMarkupImage: Image(m); break;
      case kMarkupCheck: Check(m); break;
      case kMarkupCount: Count(m); break;
      default: break;
    }
    WriteLink(pdf, source, m);
    return S_OK;
  }

  void Polyline(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    Colors(r.fillColor, r.lineColor);
    pdfSetLineWidth(pdf, std::fmax(m.lwRaw, 0.01));
    const int n = static_cast<int>(r.points.size());
    if (r.subtype == 0) {
      ForEachPart(m, m.points, [&](const float* p, int count) {
        Path(p, count);
        pdfClosePath(pdf, fmStrokeNoClose);
      });
      return;
    }
    if (r.subtype != 1 && r.subtype != 3 && r.subtype != 4) return;
    Paint paint = FillStyle(r);
    if (r.subtype == 4) paint = {fmStrokeNoClose, r.fillColor, r.lineColor, false};
    if (r.subtype == 1 && r.fillStyle == 6) return;
    if (r.subtype == 1 && r.fillAlpha == 0 && paint.mode == fmFillStroke) paint.mode = fmStroke;
    Colors(paint.fill, paint.stroke);
    if (paint.hatch) Hatch(r);
    if (r.subtype == 3 && !paint.hatch && r.extendedStyle != 0) {
      if (r.fillStyle >= 2 && r.fillStyle <= 5 && r.fillAlpha > 0) {
        Path(m.points.data(), n);
        pdfClosePath(pdf, fmFill);
      }
      Opaque();
      if (paint.mode != fmStrokeNoClose) paint.mode = fmStroke;
    }
    Path(m.points.data(), n);
    pdfClosePath(pdf, paint.mode);
    if (r.subtype == 4 || (r.subtype == 3 && !(r.flags & kMarkupNoLabel))) Label(m);
  }

  void Label(const PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    if (r.text.empty()) return;
    const double fs = std::fabs(r.fontHeight * m.s);
    SetFont(r, fs, false);
    std::vector<CentroidPoint> points;
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (size_t i = 0; i < r.points.size(); ++i) {
      const CentroidPoint p{m.points[2 * i], m.points[2 * i + 1]};
      points.push_back(p);
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    CentroidPoint centre = PolygonCentroid(points);
    if (r.subtype == 4 && r.extendedStyle != 0) centre = {(minX + maxX) / 2, (minY + maxY) / 2};
    if (r.subtype == 3) {  // the engine's offset of the label; a malformed answer leaves it at 0
      const std::u16string answer = source.Text(u"42;" + ToU16(m.id) + u";");
      double d[2] = {0, 0};
      size_t at = 0;
      for (int i = 0; i < 2 && at <= answer.size(); ++i) {
        const size_t end = std::min(answer.find_first_of(u":;", at), answer.size());
        std::string piece(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(end));
        d[i] = std::atof(piece.c_str()) * m.s;
        at = end + 1;
      }
      centre.x += static_cast<float>(d[0]);
      centre.y -= static_cast<float>(d[1]);
    }
    pdfSaveGraphicState(pdf);
    Opaque();
    const double tw = pdfGetTextWidthExW(pdf, r.text.c_str(), static_cast<int>(r.text.size()));
    const double bw = 1.2 * tw, bh = 1.3 * fs;
    pdfSetLineWidth(pdf, r.subtype == 4 ? 1 : 0.1);
    pdfSetLineDashPattern(pdf, "", 0);
    Colors(kWhite, r.lineColor);
    const bool turned = m.rotation == 90 || m.rotation == 270;
    double cx = centre.x, cy = centre.y;
    if (turned) {
      pdfRotateCoords(pdf, m.rotation, cx, cy);
      cx = cy = 0;
    }
    pdfRectangle(pdf, cx - bw / 2, cy - bh / 2, bw, bh, fmFillStroke);
    const uint32_t ink = r.extendedStyle != 0 ? 0 : r.lineColor;
    Colors(ink, ink);
    pdfSetFontOrigin(pdf, 1);
    pdfWriteTextW(pdf, cx - tw / 2, cy + 0.6 * fs, r.text.c_str());
    pdfRestoreGraphicState(pdf);
  }

  static std::u16string ToU16(long value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
  }

  void Shape(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    Paint paint = FillStyle(r);
    if (r.fillAlpha == 0 && paint.mode == fmFillStroke) paint.mode = fmStroke;
    Colors(paint.fill, paint.stroke);
    pdfSetLineWidth(pdf, std::fmax(m.lwRaw, 0.01));
    if (paint.hatch) Hatch(r);
    const double W = m.W, H = m.Hh;
    double left = m.X, top = m.Y;
    const bool rotated = r.rotation != 0;
    if (rotated) {
      pdfSaveGraphicState(pdf);
      pdfRotateCoords(pdf, -r.rotation, m.X + W / 2, m.Y - H / 2);
      left = -W / 2;
      top = H / 2;
    }
    switch (r.subtype) {
      case 0: pdfRectangle(pdf, left, top - H, W, H, paint.mode); break;
      case 1: {
        const double rr = std::min((r.corner2.x - r.corner1.x) / 8, (r.corner2.y - r.corner1.y) / 8) * m.s;
        const double right = left + W, bottom = top - H;
        pdfMoveTo(pdf, left + rr, top);
        pdfLineTo(pdf, right - rr, top);
        pdfBezier_1_3(pdf, right, top, right, top - rr);
        pdfLineTo(pdf, right, bottom + rr);
        pdfBezier_1_3(pdf, right, bottom, right - rr, bottom);
        pdfLineTo(pdf, left + rr, bottom);
        pdfBezier_1_3(pdf, left, bottom, left, bottom + rr);
        pdfLineTo(pdf, left, top - rr);
        pdfBezier_1_3(pdf, left, top, left + rr, top);
        pdfClosePath(pdf, paint.mode);
        break;
      }
      case 2: pdfEllipse(pdf, left, top - H, W, H, paint.mode); break;
      case 3:
      case 4: {
        const auto outline = MakeCloudOutline(left, top - H, left + W, top);
        auto trace = [&] {
          pdfMoveTo(pdf, outline[0].x, outline[0].y);
          for (size_t i = 1; i < outline.size(); ++i) pdfLineTo(pdf, outline[i].x, outline[i].y);
        };
        if (r.lineAlpha == 1 && r.fillAlpha < 1 && paint.mode == fmFillStroke) {
          trace();
          pdfClosePath(pdf, fmFill);
          Opaque();
          trace();
          pdfClosePath(pdf, fmStroke);
        } else {
          trace();
          pdfClosePath(pdf, paint.mode);
        }
        break;
      }
      default: break;
    }
    if (rotated) pdfRestoreGraphicState(pdf);
  }

  void Head(double x, double y, double phi, double a, int mode) {
    const double spread = 22.5 * kMarkupRadiansPerDegree;
    pdfMoveTo(pdf, x + a * std::cos(phi + spread), y + a * std::sin(phi + spread));
    pdfLineTo(pdf, x, y);
    pdfLineTo(pdf, x + a * std::cos(phi - spread), y + a * std::sin(phi - spread));
    pdfClosePath(pdf, mode);
  }

  void Line(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    double x1 = m.X, y1 = m.Y, x2 = m.X2, y2 = m.Y2;
    const double phi = std::atan2(y2 - y1, x2 - x1);
    const double w = std::fmax(m.lwRaw, 0.01);
    pdfSetLineCapStyle(pdf, 1);
    Colors(r.fillColor, r.lineColor);
    pdfSetLineWidth(pdf, w);
    if (r.subtype == 0) {
      double a = 20;
      if (r.extendedStyle != 0) {
        a = r.arrowSize * m.s + w;
        pdfSetLineCapStyle(pdf, 2);
      }
      if (r.fillStyle == 9) {
        pdfSetLineCapStyle(pdf, 0);
      } else {
        const bool closed = r.fillStyle == 1 || r.fillStyle == 3;
        if (r.fillStyle <= 3) Head(x1, y1, phi, a, closed ? fmFillStroke : fmStrokeNoClose);
        if (r.fillStyle == 2 || r.fillStyle == 3)
          Head(x2, y2, phi + 3.14159265358979, a, r.fillStyle == 3 ? fmFillStroke : fmStrokeNoClose);
        x1 += w * std::cos(phi);
        y1 += w * std::sin(phi);
      }
      pdfMoveTo(pdf, x1, y1);
      pdfLineTo(pdf, x2, y2);
      pdfClosePath(pdf, fmStrokeNoClose);
    } else if (r.subtype >= 1 && r.subtype <= 3) {
      const double ll = r.leaderLength * m.s;
      double ax = x1, ay = y1, bx = x2, by = y2;
      if (ll != 0) {
        const double lx = ll * std::cos(phi + 1.5707963), ly = ll * std::sin(phi + 1.5707963);
        for (auto [px, py] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
          pdfMoveTo(pdf, px, py);
          pdfLineTo(pdf, px + lx, py + ly);
          pdfClosePath(pdf, fmStrokeNoClose);
        }
        ax += lx, ay += ly, bx += lx, by += ly;
        if (r.fillStyle == 2 || r.fillStyle == 3) {
          const double a = r.extendedStyle != 0 ? 20 : 3 + 2 * w;
          pdfSetLineJoinStyle(pdf, 1);
          const int mode = r.fillStyle == 3 ? fmFillStroke : fmStrokeNoClose;
          Head(ax, ay, phi, a, mode);
          Head(bx, by, phi + 3.14159265358979, a, mode);
          pdfSetLineJoinStyle(pdf, 0);
        }
      } else {
        const double a = r.extendedStyle != 0 ? w + 5 : (3 + 2 * w) / 2;
        for (auto [px, py] : {std::pair{x1, y1}, std::pair{x2, y2}}) {
          pdfMoveTo(pdf, px + a * std::cos(phi + 1.5707963), py + a * std::sin(phi + 1.5707963));
          pdfLineTo(pdf, px + a * std::cos(phi - 1.5707963), py + a * std::sin(phi - 1.5707963));
          pdfClosePath(pdf, fmStrokeNoClose);
        }
      }
      pdfMoveTo(pdf, ax, ay);
      pdfLineTo(pdf, bx, by);
      pdfClosePath(pdf, fmStrokeNoClose);
      if (!r.text.empty()) {
        const double fs = std::fabs(r.fontHeight * m.s);
        SetFont(r, fs, false);
        if (r.extendedStyle == 0) Opaque();
        pdfSaveGraphicState(pdf);
        double theta = phi / kMarkupRadiansPerDegree;
        if (m.rotation == 270) theta += 180;
        else if (m.rotation == 0) {
          if (theta < -90 || theta > 90) theta += 180;
          if (r.extendedStyle == 0) theta = 0;
        }
        pdfRotateCoords(pdf, theta, (ax + bx) / 2, (ay + by) / 2);
        const double tw = pdfGetTextWidthExW(pdf, r.text.c_str(), static_cast<int>(r.text.size()));
        const double bw = 1.2 * tw, bh = 1.1 * fs;
        pdfSetLineWidth(pdf, 0.013888888888888888);
        pdfSetLineDashPattern(pdf, "", 0);
        Colors(kWhite, r.lineColor);
        pdfRectangle(pdf, -bw / 2, -bh / 2, bw, bh, fmFillStroke);
        const uint32_t ink = r.extendedStyle != 0 ? 0 : r.lineColor;
        Colors(ink, ink);
        pdfSetFontOrigin(pdf, 1);
        pdfWriteTextW(pdf, -tw / 2, 0.6 * bh, r.text.c_str());
        pdfRestoreGraphicState(pdf);
      }
    }
    pdfSetLineCapStyle(pdf, 1);
  }

  void Text(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    if (r.subtype == 2) {
      pdfTextAnnotW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, r.author.c_str(), r.text.c_str(), 0, 0);
      return;
    }
    if (r.subtype != 0 && r.subtype != 1) return;
    const double fs = std::fabs(r.fontHeight * m.s) * 0.9;
    const double fw = std::fmax(m.lwRaw, 0.01);
    const double W = m.W, H = m.Hh;
    pdfSetFontOrigin(pdf, 1);
    auto frame = [&](double left, double top) {
      if (r.extendedStyle == 0) return;
      pdfSetLineWidth(pdf, fw);
      Colors(r.fillColor, r.lineColor);
      if (r.fillAlpha > 0) pdfRectangle(pdf, left, top - H, W, H, fmFill);
      Opaque();
      if (r.lineWidth != 0) pdfRectangle(pdf, left, top - H, W, H, fmStroke);
    };
    auto text = [&](double left, double top, double width, double height) {
      Colors(r.textColor, r.textColor);
      if (r.extendedStyle == 0) Colors(r.lineColor, r.lineColor);
      SetFont(r, fs, true);
      pdfSetTextRect(pdf, left, top, width, height);
      pdfWriteFTextW(pdf, 0, r.text.c_str());
    };
    const double cx = m.X + W / 2, cy = m.Y - H / 2;
    if (m.rotation == 0 && r.rotation == 0) {
      frame(m.X, m.Y);
      if (r.textAngle != 0) {
        pdfSaveGraphicState(pdf);
        pdfRotateCoords(pdf, r.textAngle, cx, cy);
        const bool swap = r.textAngle == 90 || r.textAngle == 270;
        const double tw = swap ? H : W, th = swap ? W : H;
        text(-tw / 2 + kTwoMillimetres, th / 2, tw - 2 * kTwoMillimetres, th);
        pdfRestoreGraphicState(pdf);
      } else {
        text(m.X + kTwoMillimetres, m.Y, W - 2 * kTwoMillimetres, H);
      }
    } else if (r.rotation != 0) {
      pdfSaveGraphicState(pdf);
      pdfRotateCoords(pdf, m.rotation - r.rotation, cx, cy);
      frame(-W / 2, H / 2);
      text(-W / 2 + 5, H / 2 - 5, W - 10, H - 10);
      pdfRestoreGraphicState(pdf);
    } else {
      frame(m.X, m.Y);
      if (m.rotation == 90 || m.rotation == 270 || m.rotation == 180) {
        pdfSaveGraphicState(pdf);
        pdfRotateCoords(pdf, m.rotation, cx, cy);
        if (m.rotation == 180) text(-W / 2 + fw / 2, H / 2 - fw / 2, W - fw / 2, H - fw / 2);
        else text(-H / 2 + fw / 2, W / 2 - fw / 2, H - fw / 2, W - fw / 2);
        pdfRestoreGraphicState(pdf);
      }
    }
  }

  void Image(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    if (r.subtype < 0 || r.subtype > 3) return;
    if (r.subtype == 3) State(7);
    std::vector<uint8_t> dib;
    if (!source.Image(m.id, true, dib)) return;
    auto parts = CheckUncompressedDib(dib);
    if (!parts) return;
    const int height = std::abs(parts->header.biHeight);
    auto draw = [&](double x, double y) {
      pdfInsertRawImage(pdf, parts->bits.data(), parts->bits.size(), parts->header.biBitCount, 0, parts->header.biWidth,
                        height, x, y, m.W, m.Hh);
    };
    if (r.rotation != 0 || m.rotation != 0) {
      pdfSaveGraphicState(pdf);
      pdfRotateCoords(pdf, m.rotation - r.rotation, m.X + m.W / 2, m.Y - m.Hh / 2);
      draw(-m.W / 2, -m.Hh / 2);
      pdfRestoreGraphicState(pdf);
    } else {
      draw(m.X, m.Y - m.Hh);
    }
  }

  void Check(PlacedMarkup& m) {
    const std::vector<float> points = CheckMarkPoints(m);
    if (points.empty()) return;
    Colors(m.record.fillColor, m.record.fillColor);
    Path(points.data(), static_cast<int>(points.size() / 2));
    pdfClosePath(pdf, fmFill);
  }

  void Count(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    Colors(r.fillColor, r.fillColor);
    pdfSetLineWidth(pdf, m.lwRaw);
    const double R = r.outerRadius * m.s, Ri = r.innerRadius * m.s;
    for (size_t i = 0; i < r.points.size(); ++i) {
      const double x = m.points[2 * i], y = m.points[2 * i + 1];
      auto polygon = [&](std::initializer_list<double> p) {
        const double* v = p.begin();
        pdfMoveTo(pdf, v[0], v[1]);
        for (size_t j = 2; j < p.size(); j += 2) pdfLineTo(pdf, v[j], v[j + 1]);
        pdfClosePath(pdf, fmFill);
      };
      auto line = [&](double ax, double ay, double bx, double by) {
        pdfMoveTo(pdf, ax, ay);
        pdfLineTo(pdf, bx, by);
        pdfClosePath(pdf, fmStrokeNoClose);
      };
      switch (r.subtype) {
        case 0: pdfEllipse(pdf, x - R, y - R, 2 * R, 2 * R, fmFill); break;
        case 1: polygon({x - R, y + R, x + R, y + R, x + R, y - R, x - R, y - R}); break;
        case 2: polygon({x - R, y + R, x + R, y + R, x, y - R}); break;
        case 3: polygon({x, y + R, x + R, y, x, y - R, x - R, y}); break;
        case 4: {
          double a = 4.712388975;
          pdfMoveTo(pdf, x, y + R);
          for (int j = 0; j < 5; ++j) {
            a += 3.14159265 / 5;
            pdfLineTo(pdf, x + R * std::cos(a), y - R * std::sin(a));
            a += 3.14159265 / 5;
            pdfLineTo(pdf, x + Ri * std::cos(a), y - Ri * std::sin(a));
          }
          pdfClosePath(pdf, fmFill);
          break;
        }
        case 5:
          line(x, y + R, x, y - R);
          line(x - R, y, x + R, y);
          break;
        case 6:
          pdfMoveTo(pdf, x - Ri, y);
          pdfLineTo(pdf, x, y - Ri);
          pdfLineTo(pdf, x + R, y + R);
          pdfClosePath(pdf, fmStrokeNoClose);
          break;
        case 7:
          line(x - R, y + R, x + R, y - R);
          line(x - R, y - R, x + R, y + R);
          break;
        default: break;
      }
    }
  }
};

}  // namespace

HRESULT BurnInMarkups(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                      const ExportSettings& settings) {
  std::unique_ptr<BurnIn> burn;
  return RunExport(
      path, document, markup, scale, settings, WalkKind::BurnIn,
      [&](PDF* pdf, MarkupSource& source, WalkOutput& output) -> HRESULT {
        burn.reset(new BurnIn{pdf, source});
        burn->layer = pdfCreateOCGW(pdf, u"Markup", 1, 1, 8);
        if (burn->layer < 0) return E_FAIL;
        for (int i = 0; i < 10; ++i) {
          PdfExtGState state;
          pdfInitExtGState(&state);
          state.FillAlpha = state.StrokeAlpha = (i + 1) / 10.0;
          burn->states[i] = pdfCreateExtGState(pdf, &state);
          if (burn->states[i] < 0) return E_FAIL;
        }
        output.pageStart = [pdf, &burn](int) { return pdfBeginLayer(pdf, burn->layer) < 0 ? E_FAIL : S_OK; };
        output.markup = [&](PlacedMarkup& m) { return burn->Write(m); };
        output.pageEnd = [pdf](int) { return pdfEndLayer(pdf) < 0 ? E_FAIL : S_OK; };
        return S_OK;
      },
      true);
}

}  // namespace kw::pdftools
