// The markups as PDF annotations.
#include <cmath>

#include "Com/KwPdfTools/Exports.h"
#include "Common/Dib.h"
#include "Common/Geometry.h"
#include "Common/MarkupOutline.h"

namespace kw::pdftools {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

struct Annotator {
  PDF* pdf;
  MarkupSource& source;
  const ExportSettings& settings;
  int translucent = -1, opaque = -1;

  // Flags and dates of an annotation just made.
  void Finish(int handle, const PlacedMarkup& m) {
    if (handle < 0) return;
    if (settings.exportLockedAnnotations) pdfSetAnnotFlagsEx(pdf, handle, 132);
    pdfSetAnnotOrFieldDate(pdf, handle, 0, 0, m.created);
    pdfSetAnnotOrFieldDate(pdf, handle, 0, 1, m.modified);
  }

  const char16_t* Author(const PlacedMarkup& m) { return m.record.author.c_str(); }

  // Fill colour, stroke colour and opacity of types 2 and 3 by fill style.
  struct Paint {
    uint32_t fill, stroke;
    double alpha;
  };
  static Paint FillStyle(const MarkupRecord& r) {
    switch (r.fillStyle) {
      case 0:
      case 1: return {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
      case 2: return {r.fillColor, r.lineColor, r.fillAlpha};
      case 3: return {kWhite, r.lineColor, 1.0};
      case 5: return {kWhite, kWhite, 1.0};
      default: return {r.fillColor, r.lineColor, 1.0};
    }
  }

  static double LegacyOpacity(const MarkupRecord& r) { return r.transparent ? 0.7 : 1.0; }

  // Points of the record (pairs), the spare pair not counted.
  static int PointCount(const PlacedMarkup& m) { return static_cast<int>(m.record.points.size()); }

  HRESULT Write(PlacedMarkup& m) {
    MarkupRecord& r = m.record;
    const bool extended = r.extendedStyle != 0;
    switch (r.markupType) {
      case kMarkupEraser: Eraser(m); break;
      case kMarkupPolyline: Polyline(m, extended); break;
      case kMarkupShape: Shape(m, extended); break;
      case kMarkupLine:
        pdfSetOpacity(pdf, extended ? r.lineAlpha : LegacyOpacity(r));
        Line(m);
        break;
      case kMarkupText:
        pdfSetOpacity(pdf, extended ? 1.0 : LegacyOpacity(r));
        Text(m, extended);
        break;
      case kMarkupImage:
        pdfSetOpacity(pdf, extended ? r.fillAlpha : LegacyOpacity(r));
        Stamp(m, extended);
        break;
      case kMarkupCheck:
        // Set here rather than inherited from the markup before.
        pdfSetOpacity(pdf, extended ? r.fillAlpha : LegacyOpacity(r));
        Check(m);
        break;
      case kMarkupCount:
        pdfSetOpacity(pdf, extended ? r.fillAlpha : LegacyOpacity(r));
        Count(m);
        break;
      default: break;
    }
    Link(m);
    return S_OK;
  }

  void Eraser(PlacedMarkup& m) {
    pdfSetOpacity(pdf, 1.0);
    if (settings.eraserBurnin) {
      pdfSetStrokeColor(pdf, kWhite);
      pdfSetLineWidth(pdf, std::fmax(m.lwRaw, 0.01));
      ForEachPart(m, m.unturnedPoints, [&](const float* p, int n) {
        pdfMoveTo(pdf, p[0], p[1]);
        for (int i = 1; i < n; ++i) pdfLineTo(pdf, p[2 * i], p[2 * i + 1]);
        pdfClosePath(pdf, fmStrokeNoClose);
      });
      return;
    }
    ForEachPart(m, m.unturnedPoints, [&](const float* p, int n) {
      Finish(pdfInkAnnotW(pdf, p, n, m.lw, kWhite, 0, Author(m), nullptr, nullptr), m);
    });
  }

  void Polyline(PlacedMarkup& m, bool extended) {
    MarkupRecord& r = m.record;
    Paint paint = FillStyle(r);
    if (extended && paint.alpha == 0 && r.fillAlpha == 0 && r.fillStyle == 2) {
      paint.alpha = r.lineAlpha;
      r.fillStyle = 1;
      paint = {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
    }
    pdfSetOpacity(pdf, extended ? paint.alpha : (r.transparent || r.fillStyle == 4 ? 0.7 : 1.0));
    const int n = PointCount(m);
    if (n == 0) return;
    float* points = m.points.data();
    switch (r.subtype) {
      case 0:
        ForEachPart(m, m.points, [&](const float* p, int count) {
          Finish(pdfInkAnnotW(pdf, p, count, m.lw, paint.stroke, 0, Author(m), nullptr, nullptr), m);
        });
        break;
      case 1:
        if (r.fillStyle == 0) {
          Finish(
              pdfPolyLineAnnotW(pdf, points, n, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr),
              m);
        } else if (r.fillStyle == 1) {
          points[2 * n] = points[0];
          points[2 * n + 1] = points[1];
          Finish(pdfPolyLineAnnotW(pdf, points, n + 1, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr,
                                   nullptr),
                 m);
        } else {
          Finish(pdfPolygonAnnotW(pdf, points, n, 0, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr), m);
        }
        break;
      case 3:
        Finish(pdfPolygonAnnotW(pdf, points, n, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, r.text.c_str()),
               m);
        break;
      case 4:
        Finish(pdfPolyLineAnnotW(pdf, points, n, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr,
                                 r.text.c_str()),
               m);
        break;
      default: break;
    }
  }

  // The outline points turned by -rotation about the origin and moved to the markup's centre.
  static std::vector<float> Turned(const std::vector<OutlinePoint>& outline, const PlacedMarkup& m) {
    const double phi = -m.record.rotation * kMarkupRadiansPerDegree;
    const double cx = m.X + m.W / 2, cy = m.Y - m.Hh / 2;
    std::vector<float> out;
    out.reserve(2 * outline.size());
    for (const OutlinePoint& p : outline) {
      out.push_back(static_cast<float>(p.x * std::cos(phi) - p.y * std::sin(phi) + cx));
      out.push_back(static_cast<float>(p.x * std::sin(phi) + p.y * std::cos(phi) + cy));
    }
    return out;
  }

  static std::vector<float> Flat(const std::vector<OutlinePoint>& outline) {
    std::vector<float> out;
    out.reserve(2 * outline.size());
    for (const OutlinePoint& p : outline) {
      out.push_back(static_cast<float>(p.x));
      out.push_back(static_cast<float>(p.y));
    }
    return out;
  }

  void Shape(PlacedMarkup& m, bool extended) {
    const MarkupRecord& r = m.record;
    const Paint paint = FillStyle(r);
    pdfSetOpacity(pdf, extended ? paint.alpha : (r.transparent || r.fillStyle == 4 ? 0.7 : 1.0));
    const double W = m.W, H = m.Hh;
    std::vector<float> points;
    switch (r.subtype) {
      case 0:
        if (r.rotation == 0) {
          Finish(
              pdfSquareAnnotW(pdf, m.X, m.Y - H, W, H, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr),
              m);
          return;
        }
        points = Turned({{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}, {-W / 2, -H / 2}}, m);
        break;
      case 1:
      case 3:
      case 4: {
        auto make = r.subtype == 1 ? MakeRoundedRectOutline : MakeCloudOutline;
        points =
            r.rotation == 0 ? Flat(make(m.X, m.Y - H, m.X + W, m.Y)) : Turned(make(-W / 2, -H / 2, W / 2, H / 2), m);
        break;
      }
      case 2:
        Finish(pdfCircleAnnotW(pdf, m.X, m.Y - H, W, H, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr),
               m);
        return;
      default: return;
    }
    if (points.empty()) return;
    Finish(pdfPolygonAnnotW(pdf, points.data(), static_cast<int>(points.size() / 2), m.lw, paint.fill, paint.stroke, 0,
                            Author(m), nullptr, nullptr),
           m);
  }

  void Line(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    double x1 = m.X, y1 = m.Y, x2 = m.X2, y2 = m.Y2;
    if (r.subtype == 0) {
      int start = 5, end = 5;
      switch (r.fillStyle) {
        case 9: start = 0, end = 0; break;
        case 0: start = 5, end = 0; break;
        case 1: start = 3, end = 0; break;
        case 3: start = 3, end = 3; break;
        default: break;
      }
      Finish(pdfLineAnnotW(pdf, x1, y1, x2, y2, std::fmin(m.lw, 6), start, end, r.fillColor, r.lineColor, 0, Author(m),
                           nullptr, nullptr),
             m);
    } else if (r.subtype >= 1 && r.subtype <= 3) {
      int style = 1;
      if (r.fillStyle == 1) style = 2;
      if (r.fillStyle == 2) style = 5;
      if (r.fillStyle == 3) style = 3;
      double leader = r.leaderLength * m.s;
      if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        leader = -leader;
      }
      const int handle = pdfLineAnnotW(pdf, x1, y1, x2, y2, m.lw, style, style, r.fillColor, r.lineColor, 0, Author(m),
                                       nullptr, r.text.c_str());
      if (handle >= 0) {
        PdfLineAnnotParms parms{32, 1, 1, leader, 0};
        pdfSetLineAnnotParms(pdf, handle, -1, 0, &parms);
      }
      Finish(handle, m);
    }
  }

  // The record's font (the style word of its weight and slant) at `size`, with the fallbacks.
  void SetFont(const MarkupRecord& r, double size) {
    int style = r.fontWeight >= 700 ? 0x2BC00000 : 0x500;
    if (r.fontItalic) style |= 1;
    int font = pdfSetFontExW(pdf, r.fontFace.c_str(), style, size, 1, 39);
    if (font < 0) font = pdfSetFontExW(pdf, u"Times Roman", style, size, 1, 39);
    if (font >= 0 && pdfTestGlyphsExW(pdf, font, r.text.c_str(), static_cast<int>(r.text.size())) >= 0)
      pdfSetFontExW(pdf, u"Arial Unicode MS", style, size, 1, 39);
  }

  void Text(PlacedMarkup& m, bool extended) {
    const MarkupRecord& r = m.record;
    const double fs = std::fabs(r.fontHeight * m.s) * 0.9;
    if (r.subtype == 2) {
      Finish(pdfTextAnnotW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, Author(m), r.text.c_str(), 0, 0), m);
      return;
    }
    if (r.subtype != 0 && r.subtype != 1) return;
    SetFont(r, fs);
    const int handle = pdfFreeTextAnnotW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, Author(m), r.text.c_str(), 0);
    if (handle < 0) return;
    if (extended) {
      if (m.lw != 0) {
        pdfSetAnnotBorderWidth(pdf, handle, m.lw);
        pdfSetAnnotColor(pdf, handle, 1, 0, r.lineColor);
      } else {
        pdfSetAnnotBorderWidth(pdf, handle, 0);
      }
      pdfSetAnnotColor(pdf, handle, 0, 0, r.fillAlpha < 0.3 ? PDF_NO_COLOR : r.fillColor);
      pdfSetAnnotColor(pdf, handle, 2, 0, r.textColor);
    } else if (r.subtype == 1) {
      pdfSetAnnotColor(pdf, handle, 2, 0, r.lineColor);
      pdfSetAnnotBorderWidth(pdf, handle, 0);
    } else {
      if ((r.fillStyle == 1 || r.fillStyle == 4) && m.lw != 0) {
        pdfSetAnnotBorderWidth(pdf, handle, m.lw);
        pdfSetAnnotColor(pdf, handle, 1, 0, r.lineColor);
      } else {
        pdfSetAnnotBorderWidth(pdf, handle, 0);
        pdfSetAnnotColor(pdf, handle, 1, 0, PDF_NO_COLOR);
      }
      pdfSetAnnotColor(pdf, handle, 2, 0, r.lineColor);
    }
    Finish(handle, m);
  }

  // Draws the stamp's DIB at (x, y) scaled to w x h; false when it is not a DIB the layer draws.
  bool DrawDib(const std::vector<uint8_t>& dib, double x, double y, double w, double h) {
    auto parts = CheckUncompressedDib(dib);
    if (!parts) return false;
    const BITMAPINFOHEADER& header = parts->header;
    const int height = std::abs(header.biHeight);
    return pdfInsertRawImage(pdf, parts->bits.data(), parts->bits.size(), header.biBitCount, 0, header.biWidth, height,
                             x, y, w, h) >= 0;
  }

  void Stamp(PlacedMarkup& m, bool extended) {
    const MarkupRecord& r = m.record;
    if (r.subtype < 0 || r.subtype > 3) return;
    double left = m.X, bottom = m.Y - m.Hh, w = m.W, h = m.Hh;
    double W2 = m.W, H2 = m.Hh;
    if (r.subtype != 0 && r.subtype != 2 && r.rotation != 0) {
      RotatedRectExtent(r.rotation, W2, H2);
      left = m.X + m.W / 2 - W2 / 2;
      bottom = m.Y - m.Hh / 2 - H2 / 2;
      w = W2, h = H2;
    }
    const int handle = pdfStampAnnotW(pdf, 14, left, bottom, w, h, Author(m), nullptr, nullptr);
    if (handle < 0) return;
    // Metafile stamps are drawn from the engine's bitmap of the markup as well: nothing here
    // renders metafiles.
    std::vector<uint8_t> dib;
    if (pdfCreateAnnotAP(pdf, handle) >= 0) {
      if (source.Image(m.id, true, dib)) {
        const double opacity = extended ? r.fillAlpha : LegacyOpacity(r);
        // Subtype 3 is drawn translucent also for legacy records; subtype 1 only below opacity 1.
        const bool translucent = opacity < 1 || (r.subtype == 3 && !extended);
        auto translucentState = [&] {
          if (translucent && translucent_ >= 0) pdfSetExtGState(pdf, translucent_);
        };
        auto opaqueState = [&] {
          if (opacity < 1 && opaque_ >= 0) pdfSetExtGState(pdf, opaque_);
        };
        pdfSetResolution(pdf, 300);
        pdfSetCompressionFilter(pdf, 0);
        const bool turned = m.rotation == 90 || m.rotation == 270;
        if (r.subtype == 0 || r.subtype == 2) {
          DrawDib(dib, 0, 0, m.W, m.Hh);
        } else if (r.subtype == 3 && r.rotation != 0) {
          translucentState();
          pdfRotateCoords(pdf, -r.rotation, W2 / 2, H2 / 2);
          DrawDib(dib, -m.W / 2, -m.Hh / 2, m.W, m.Hh);
          opaqueState();
        } else if (r.subtype == 3) {
          translucentState();
          DrawDib(dib, 0, 0, turned ? m.Hh : m.W, turned ? m.W : m.Hh);
          opaqueState();
        } else if (r.rotation != 0) {  // subtype 1: turned in place
          pdfSaveGraphicState(pdf);
          if (m.rotation == 0 || m.rotation == 180) pdfRotateCoords(pdf, -r.rotation, W2 / 2, H2 / 2);
          else if (turned) pdfRotateCoords(pdf, -r.rotation, H2 / 2, W2 / 2);
          translucentState();
          DrawDib(dib, -m.w0 / 2, -m.h0 / 2, m.w0, m.h0);
          opaqueState();
          pdfRestoreGraphicState(pdf);
        } else {
          translucentState();
          DrawDib(dib, 0, 0, m.w0, m.h0);
          opaqueState();
        }
      }
      pdfEndTemplate(pdf);
    }
    Finish(handle, m);
  }

  void Check(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    const std::vector<float> points = CheckMarkPoints(m);
    if (points.empty()) return;  // a polygon without points is no annotation
    Finish(pdfPolygonAnnotW(pdf, points.data(), static_cast<int>(points.size() / 2), 0, r.fillColor, r.fillColor, 0,
                            Author(m), nullptr, nullptr),
           m);
  }

  void Count(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    const double R = r.outerRadius * m.s, Ri = r.innerRadius * m.s;
    const int total = PointCount(m);
    for (int n = 1; n <= total; ++n) {
      const double x = m.points[2 * (n - 1)], y = m.points[2 * (n - 1) + 1];
      const std::u16string contents = u"Count " + ToU16(n) + u" of " + ToU16(total);
      std::vector<double> p;
      bool polygon = true;
      switch (r.subtype) {
        case 0: {
          const double d = 0.75 * R;
          Finish(pdfCircleAnnotW(pdf, x - d, y - d, 2 * d, 2 * d, m.lw, r.fillColor, r.fillColor, 0, Author(m), nullptr,
                                 contents.c_str()),
                 m);
          continue;
        }
        case 1: p = {x - R, y + R, x + R, y + R, x + R, y - R, x - R, y - R, x - R, y + R}; break;
        case 2: p = {x - R, y + R, x + R, y + R, x, y - R, x - R, y + R}; break;
        case 3: p = {x, y + R, x + R, y, x, y - R, x - R, y, x, y + R}; break;
        case 4: {
          p = {x, y + R};
          double a = 4.712388975;
          for (int i = 0; i < 5; ++i) {
            a += 3.14159265 / 5;
            p.insert(p.end(), {x + R * std::cos(a), y - R * std::sin(a)});
            a += 3.14159265 / 5;
            p.insert(p.end(), {x + Ri * std::cos(a), y - Ri * std::sin(a)});
          }
          p.insert(p.end(), {x, y + R});
          break;
        }
        case 5: polygon = false, p = {x, y + R, x, y, x - R, y, x, y, x + R, y, x, y, x, y - R}; break;
        case 6: polygon = false, p = {x - Ri, y, x, y - Ri, x + R, y + R}; break;
        case 7: polygon = false, p = {x - R, y + R, x, y, x + R, y - R, x, y, x - R, y - R, x, y, x + R, y + R}; break;
        default: continue;
      }
      const std::vector<float> points(p.begin(), p.end());
      const int count = static_cast<int>(points.size() / 2);
      Finish(polygon ? pdfPolygonAnnotW(pdf, points.data(), count, m.lw, r.fillColor, r.fillColor, 0, Author(m),
                                        nullptr, contents.c_str())
                     : pdfPolyLineAnnotW(pdf, points.data(), count, m.lw, 0, 0, r.fillColor, r.lineColor, 0, Author(m),
                                         nullptr, contents.c_str()),
             m);
    }
  }

  static std::u16string ToU16(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
  }

  void Link(const PlacedMarkup& m) { WriteLink(pdf, source, m); }

  int translucent_ = -1, opaque_ = -1;
};

}  // namespace

void WriteLink(PDF* pdf, MarkupSource& source, const PlacedMarkup& m) {
  if (!(m.record.flags & kMarkupHasLink)) return;
  std::u16string link;
  if (!source.Link(m.id, link) || link.empty()) return;
  int handle = -1;
  if (IsUrlPath(link)) {
    handle = pdfWebLinkW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, link.c_str());
  } else if (IsPlainRelativeFileName(link)) {
    handle = pdfFileLinkW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, link.c_str());
  }
  if (handle >= 0) pdfSetAnnotBorderWidth(pdf, handle, 0);
}

HRESULT ExportAnnotations(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                          const ExportSettings& settings) {
  std::unique_ptr<Annotator> annotator;
  return RunExport(
      path, document, markup, scale, settings, WalkKind::Annotations,
      [&](PDF* pdf, MarkupSource& source, WalkOutput& output) -> HRESULT {
        annotator.reset(new Annotator{pdf, source, settings});
        PdfExtGState state;
        pdfInitExtGState(&state);
        state.FillAlpha = state.StrokeAlpha = 0.7;
        annotator->translucent_ = pdfCreateExtGState(pdf, &state);
        state.FillAlpha = state.StrokeAlpha = 1.0;
        annotator->opaque_ = pdfCreateExtGState(pdf, &state);
        output.markup = [&](PlacedMarkup& m) { return annotator->Write(m); };
        return S_OK;
      },
      true);
}

}  // namespace kw::pdftools
