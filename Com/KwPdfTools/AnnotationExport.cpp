// The markups as PDF annotations, each with the markup painter's picture as its appearance.
#include <cmath>
#include <map>

#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfMarkupCanvas.h"
#include "Common/Dib.h"
#include "Common/Geometry.h"
#include "Common/MarkupOutline.h"
#include "Common/MarkupPainter.h"
#include "Platform/System/Addresses.h"

namespace kw::pdftools {

namespace {

struct Annotator {
  PDF* pdf;
  MarkupSource& source;
  const ExportSettings& settings;
  PdfMarkupCanvas page{pdf, {}};  // the page's content, and the text metrics of appearances
  EngineSupply supply{source};
  double opacity = 1;
  std::map<double, int> opacityStates{};

  // Flags and dates of an annotation just made.
  void Finish(int handle, const PlacedMarkup& m) {
    if (handle < 0) return;
    if (settings.exportLockedAnnotations) pdfSetAnnotFlagsEx(pdf, handle, 132);
    pdfSetAnnotOrFieldDate(pdf, handle, 0, 0, m.created);
    pdfSetAnnotOrFieldDate(pdf, handle, 0, 1, m.modified);
  }

  const char16_t* Author(const PlacedMarkup& m) { return m.record.author.c_str(); }

  // The markup as an annotation shows it: with the annotation's line width, and for an annotation
  // whose rectangle is the markup's (`inside`), its outline inside the rectangle.
  static MarkupPlacement AsAnnotation(const PlacedMarkup& m, double width, bool inside) {
    MarkupPlacement a = m;
    a.lw = a.lwRaw = width;
    if (inside && a.W > width && a.Hh > width) {
      a.X += width / 2, a.Y -= width / 2;
      a.W -= width, a.Hh -= width;
    }
    return a;
  }

  // The opacity of the annotations made next (their /CA), and painted into their appearances.
  void SetOpacity(double value) {
    if (pdfSetOpacity(pdf, value) >= 0) opacity = std::fmin(std::fmax(value, 0), 1);
  }

  // The graphics state of the opacity set last, or -1 when that is 1.
  int OpacityState() {
    if (opacity >= 1) return -1;
    auto found = opacityStates.find(opacity);
    if (found == opacityStates.end()) {
      PdfExtGState state;
      pdfInitExtGState(&state);
      state.FillAlpha = state.StrokeAlpha = opacity;
      found = opacityStates.emplace(opacity, pdfCreateExtGState(pdf, &state)).first;
    }
    return found->second;
  }

  using Painting = std::function<void(MarkupCanvas&)>;

  // The appearance of an annotation made from points: its rectangle becomes what the painting
  // covers.
  void PathAppearance(int handle, const Painting& paint) {
    if (handle < 0) return;
    MarkupBoundsCanvas bounds(page);
    paint(bounds);
    const auto box = bounds.Bounds();
    if (!box) return;
    const PdfRect rect{box->left - 1, box->bottom - 1, box->right + 1, box->top + 1};
    if (pdfSetAnnotBBox(pdf, handle, &rect) < 0) return;
    DrawAppearance(pdf, handle, rect.Left, rect.Bottom, OpacityState(), paint);
  }

  // The whole markup painted as the appearance of a path annotation of line width `width`.
  void PaintedPath(int handle, const PlacedMarkup& m, double width) {
    const MarkupPlacement a = AsAnnotation(m, width, false);
    PathAppearance(handle, [&](MarkupCanvas& canvas) { PaintMarkup(canvas, a, supply); });
  }

  // The markup `a` painted as the appearance of an annotation with the rectangle of `m`.
  void PaintedBox(int handle, const PlacedMarkup& m, const MarkupPlacement& a) {
    DrawAppearance(pdf, handle, m.X, m.Y - m.Hh, OpacityState(),
                   [&](MarkupCanvas& canvas) { PaintMarkup(canvas, a, supply); });
  }

  // Fill colour, stroke colour and opacity of types 2 and 3 by fill style.
  struct Paint {
    uint32_t fill, stroke;
    double alpha;
  };
  static Paint PaintOf(const MarkupRecord& r) {
    switch (r.FillAs()) {
      case FillStyle::Open:
      case FillStyle::Closed: return {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
      case FillStyle::Filled: return {r.fillColor, r.lineColor, r.fillAlpha};
      case FillStyle::FilledWhite: return {kWhite, r.lineColor, 1.0};
      case FillStyle::White: return {kWhite, kWhite, 1.0};
      default: return {r.fillColor, r.lineColor, 1.0};
    }
  }

  // A legacy record's opacity of types 2 and 3.
  static double LegacyShapeOpacity(const MarkupRecord& r) {
    return r.transparent || r.FillAs() == FillStyle::Hatched ? 0.7 : 1.0;
  }

  static double LegacyOpacity(const MarkupRecord& r) { return r.transparent ? 0.7 : 1.0; }

  // Points of the record (pairs), the spare pair not counted.
  static int PointCount(const PlacedMarkup& m) { return static_cast<int>(m.record.points.size()); }

  HRESULT Write(PlacedMarkup& m) {
    MarkupRecord& r = m.record;
    const bool extended = r.extendedStyle != 0;
    supply.Select(m.id);
    switch (r.Type()) {
      case MarkupType::Eraser: Eraser(m); break;
      case MarkupType::Polyline: Polyline(m, extended); break;
      case MarkupType::Shape: Shape(m, extended); break;
      case MarkupType::Line:
        SetOpacity(extended ? r.lineAlpha : LegacyOpacity(r));
        Line(m);
        break;
      case MarkupType::Text:
        SetOpacity(extended ? 1.0 : LegacyOpacity(r));
        Text(m, extended);
        break;
      case MarkupType::Image:
        SetOpacity(extended ? r.fillAlpha : LegacyOpacity(r));
        Stamp(m, extended);
        break;
      case MarkupType::Check:
        // Set here rather than inherited from the markup before.
        SetOpacity(extended ? r.fillAlpha : LegacyOpacity(r));
        Check(m);
        break;
      case MarkupType::Count:
        SetOpacity(extended ? r.fillAlpha : LegacyOpacity(r));
        Count(m);
        break;
      default: break;
    }
    Link(m);
    return S_OK;
  }

  // One ink annotation for each part of the strokes (or for all points), each painted as its part.
  void InkParts(const PlacedMarkup& m, const std::vector<float>& points, uint32_t color) {
    const MarkupPlacement a = AsAnnotation(m, m.lw, false);
    std::size_t part = 0;
    ForEachPart(m, points, [&](const float* p, int n) {
      const int handle = pdfInkAnnotW(pdf, p, n, m.lw, color, 0, Author(m), nullptr, nullptr);
      Finish(handle, m);
      PathAppearance(handle, [&](MarkupCanvas& canvas) { PaintMarkupPart(canvas, a, part); });
      ++part;
    });
  }

  void Eraser(PlacedMarkup& m) {
    SetOpacity(1.0);
    if (settings.eraserBurnin) {
      PaintMarkup(page, m, supply);
      return;
    }
    InkParts(m, m.unturnedPoints, kWhite);
  }

  void Polyline(PlacedMarkup& m, bool extended) {
    MarkupRecord& r = m.record;
    Paint paint = PaintOf(r);
    if (extended && paint.alpha == 0 && r.fillAlpha == 0 && r.FillAs() == FillStyle::Filled) {
      r.fillStyle = static_cast<int16_t>(FillStyle::Closed);  // a closed outline
      paint = {PDF_NO_COLOR, r.lineColor, r.lineAlpha};
    }
    SetOpacity(extended ? paint.alpha : LegacyShapeOpacity(r));
    const int n = PointCount(m);
    if (n == 0) return;
    float* points = m.points.data();
    int handle = -1;
    switch (r.SubtypeAs<PolylineSubtype>()) {
      case PolylineSubtype::Freehand: InkParts(m, m.points, paint.stroke); return;
      case PolylineSubtype::Polyline:
        if (r.FillAs() == FillStyle::Open) {
          handle =
              pdfPolyLineAnnotW(pdf, points, n, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr);
        } else if (r.FillAs() == FillStyle::Closed) {
          points[2 * n] = points[0];
          points[2 * n + 1] = points[1];
          handle = pdfPolyLineAnnotW(pdf, points, n + 1, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr,
                                     nullptr);
        } else {  // its border entry has no width; its picture keeps the outline
          handle = pdfPolygonAnnotW(pdf, points, n, 0, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr);
        }
        break;
      case PolylineSubtype::LabelledPolygon:
        handle =
            pdfPolygonAnnotW(pdf, points, n, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, r.text.c_str());
        break;
      case PolylineSubtype::LabelledPolyline:
        handle = pdfPolyLineAnnotW(pdf, points, n, m.lw, 0, 0, paint.fill, paint.stroke, 0, Author(m), nullptr,
                                   r.text.c_str());
        break;
      default: return;
    }
    Finish(handle, m);
    PaintedPath(handle, m, m.lw);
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
    const Paint paint = PaintOf(r);
    SetOpacity(extended ? paint.alpha : LegacyShapeOpacity(r));
    const double W = m.W, H = m.Hh;
    std::vector<float> points;
    switch (r.SubtypeAs<ShapeSubtype>()) {
      case ShapeSubtype::Rectangle:
        if (r.rotation == 0) {
          const int handle =
              pdfSquareAnnotW(pdf, m.X, m.Y - H, W, H, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr);
          Finish(handle, m);
          PaintedBox(handle, m, AsAnnotation(m, m.lw, true));
          return;
        }
        points = Turned({{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}, {-W / 2, -H / 2}}, m);
        break;
      case ShapeSubtype::RoundedRectangle:
      case ShapeSubtype::Cloud:
      case ShapeSubtype::CloudToo: {
        auto make =
            r.SubtypeAs<ShapeSubtype>() == ShapeSubtype::RoundedRectangle ? MakeRoundedRectOutline : MakeCloudOutline;
        points =
            r.rotation == 0 ? Flat(make(m.X, m.Y - H, m.X + W, m.Y)) : Turned(make(-W / 2, -H / 2, W / 2, H / 2), m);
        break;
      }
      case ShapeSubtype::Ellipse: {
        const int handle =
            pdfCircleAnnotW(pdf, m.X, m.Y - H, W, H, m.lw, paint.fill, paint.stroke, 0, Author(m), nullptr, nullptr);
        Finish(handle, m);
        MarkupPlacement a = AsAnnotation(m, m.lw, true);
        a.record.rotation = 0;  // a circle annotation is not turned
        PaintedBox(handle, m, a);
        return;
      }
      default: return;
    }
    if (points.empty()) return;
    const int handle = pdfPolygonAnnotW(pdf, points.data(), static_cast<int>(points.size() / 2), m.lw, paint.fill,
                                        paint.stroke, 0, Author(m), nullptr, nullptr);
    Finish(handle, m);
    PaintedPath(handle, m, m.lw);
  }

  void Line(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    double x1 = m.X, y1 = m.Y, x2 = m.X2, y2 = m.Y2;
    const auto subtype = r.SubtypeAs<LineSubtype>();
    if (subtype == LineSubtype::Arrow) {
      int start = 5, end = 5;
      switch (r.FillAs<ArrowEnds>()) {
        case ArrowEnds::None: start = 0, end = 0; break;
        case ArrowEnds::OpenStart: start = 5, end = 0; break;
        case ArrowEnds::ClosedStart: start = 3, end = 0; break;
        case ArrowEnds::ClosedBoth: start = 3, end = 3; break;
        default: break;
      }
      const double width = std::fmin(m.lw, 6);
      const int handle = pdfLineAnnotW(pdf, x1, y1, x2, y2, width, start, end, r.fillColor, r.lineColor, 0, Author(m),
                                       nullptr, nullptr);
      Finish(handle, m);
      PaintedPath(handle, m, width);
    } else if (subtype >= LineSubtype::Dimension && subtype <= LineSubtype::DimensionThree) {
      int style = 1;
      switch (r.FillAs<DimensionEnds>()) {
        case DimensionEnds::Circles: style = 2; break;
        case DimensionEnds::OpenArrows: style = 5; break;
        case DimensionEnds::ClosedArrows: style = 3; break;
        default: break;
      }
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
      PaintedPath(handle, m, m.lw);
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
    const auto subtype = r.SubtypeAs<TextSubtype>();
    if (subtype == TextSubtype::Note) {
      const int handle = pdfTextAnnotW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, Author(m), r.text.c_str(), 0, 0);
      Finish(handle, m);
      PaintedBox(handle, m, AsAnnotation(m, 0, false));
      return;
    }
    if (subtype != TextSubtype::FreeText && subtype != TextSubtype::PlainFreeText) return;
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
    } else if (subtype == TextSubtype::PlainFreeText) {
      pdfSetAnnotColor(pdf, handle, 2, 0, r.lineColor);
      pdfSetAnnotBorderWidth(pdf, handle, 0);
    } else {
      if ((r.FillAs() == FillStyle::Closed || r.FillAs() == FillStyle::Hatched) && m.lw != 0) {
        pdfSetAnnotBorderWidth(pdf, handle, m.lw);
        pdfSetAnnotColor(pdf, handle, 1, 0, r.lineColor);
      } else {
        pdfSetAnnotBorderWidth(pdf, handle, 0);
        pdfSetAnnotColor(pdf, handle, 1, 0, PDF_NO_COLOR);
      }
      pdfSetAnnotColor(pdf, handle, 2, 0, r.lineColor);
    }
    Finish(handle, m);
    PaintedBox(handle, m, AsAnnotation(m, m.lw, true));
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
    const auto subtype = r.SubtypeAs<ImageSubtype>();
    if (subtype < ImageSubtype::Metafile || subtype > ImageSubtype::BoxedBitmap) return;
    const bool metafile = subtype == ImageSubtype::Metafile || subtype == ImageSubtype::MetafileToo;
    const bool boxed = subtype == ImageSubtype::BoxedBitmap;
    double left = m.X, bottom = m.Y - m.Hh, w = m.W, h = m.Hh;
    double W2 = m.W, H2 = m.Hh;
    if (!metafile && r.rotation != 0) {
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
        const bool translucent = opacity < 1 || (boxed && !extended);
        auto translucentState = [&] {
          if (translucent && translucent_ >= 0) pdfSetExtGState(pdf, translucent_);
        };
        auto opaqueState = [&] {
          if (opacity < 1 && opaque_ >= 0) pdfSetExtGState(pdf, opaque_);
        };
        pdfSetResolution(pdf, 300);
        pdfSetCompressionFilter(pdf, 0);
        const bool turned = m.rotation == 90 || m.rotation == 270;
        if (metafile) {
          DrawDib(dib, 0, 0, m.W, m.Hh);
        } else if (boxed && r.rotation != 0) {
          translucentState();
          pdfRotateCoords(pdf, -r.rotation, W2 / 2, H2 / 2);
          DrawDib(dib, -m.W / 2, -m.Hh / 2, m.W, m.Hh);
          opaqueState();
        } else if (boxed) {
          translucentState();
          DrawDib(dib, 0, 0, turned ? m.Hh : m.W, turned ? m.W : m.Hh);
          opaqueState();
        } else if (r.rotation != 0) {  // a bitmap turned in place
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
    const int handle = pdfPolygonAnnotW(pdf, points.data(), static_cast<int>(points.size() / 2), 0, r.fillColor,
                                        r.fillColor, 0, Author(m), nullptr, nullptr);
    Finish(handle, m);
    PaintedPath(handle, m, 0);
  }

  // The points of the count marker at (x, y) as the annotation's polygon or polyline; nothing for a
  // circle or an unknown marker.
  static std::vector<double> MarkerPoints(CountSubtype marker, double x, double y, double R, double Ri) {
    switch (marker) {
      case CountSubtype::Square: return {x - R, y + R, x + R, y + R, x + R, y - R, x - R, y - R, x - R, y + R};
      case CountSubtype::Triangle: return {x - R, y + R, x + R, y + R, x, y - R, x - R, y + R};
      case CountSubtype::Diamond: return {x, y + R, x + R, y, x, y - R, x - R, y, x, y + R};
      case CountSubtype::Star: {
        std::vector<double> p = {x, y + R};
        double a = 4.712388975;
        for (int i = 0; i < 5; ++i) {
          a += 3.14159265 / 5;
          p.insert(p.end(), {x + R * std::cos(a), y - R * std::sin(a)});
          a += 3.14159265 / 5;
          p.insert(p.end(), {x + Ri * std::cos(a), y - Ri * std::sin(a)});
        }
        p.insert(p.end(), {x, y + R});
        return p;
      }
      case CountSubtype::Plus: return {x, y + R, x, y, x - R, y, x, y, x + R, y, x, y, x, y - R};
      case CountSubtype::Check: return {x - Ri, y, x, y - Ri, x + R, y + R};
      case CountSubtype::Cross: return {x - R, y + R, x, y, x + R, y - R, x, y, x - R, y - R, x, y, x + R, y + R};
      default: return {};
    }
  }

  void Count(PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    const double R = r.outerRadius * m.s, Ri = r.innerRadius * m.s;
    const int total = PointCount(m);
    const auto marker = r.SubtypeAs<CountSubtype>();
    const MarkupPlacement a = AsAnnotation(m, m.lw, false);
    for (int n = 1; n <= total; ++n) {
      const double x = m.points[2 * (n - 1)], y = m.points[2 * (n - 1) + 1];
      const std::size_t index = static_cast<std::size_t>(n - 1);
      const std::u16string contents = u"Count " + ToU16(n) + u" of " + ToU16(total);
      if (marker == CountSubtype::Circle) {
        const double d = 0.75 * R;  // the annotation's circle, and so its picture, is smaller
        const int handle = pdfCircleAnnotW(pdf, x - d, y - d, 2 * d, 2 * d, m.lw, r.fillColor, r.fillColor, 0,
                                           Author(m), nullptr, contents.c_str());
        Finish(handle, m);
        DrawAppearance(pdf, handle, x - d, y - d, OpacityState(),
                       [&](MarkupCanvas& canvas) { PaintCountMarker(canvas, a, index, d); });
        continue;
      }
      const std::vector<double> p = MarkerPoints(marker, x, y, R, Ri);
      if (p.empty()) continue;
      const std::vector<float> points(p.begin(), p.end());
      const int count = static_cast<int>(points.size() / 2);
      const bool polygon = marker <= CountSubtype::Star;
      const int handle = polygon ? pdfPolygonAnnotW(pdf, points.data(), count, m.lw, r.fillColor, r.fillColor, 0,
                                                    Author(m), nullptr, contents.c_str())
                                 : pdfPolyLineAnnotW(pdf, points.data(), count, m.lw, 0, 0, r.fillColor, r.lineColor, 0,
                                                     Author(m), nullptr, contents.c_str());
      Finish(handle, m);
      PathAppearance(handle, [&](MarkupCanvas& canvas) { PaintCountMarker(canvas, a, index, R); });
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
  if (IsUrlAddress(link)) {
    handle = pdfWebLinkW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, link.c_str());
  } else if (IsPlainRelativeFileName(link)) {
    handle = pdfFileLinkW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, link.c_str());
  }
  if (handle >= 0) pdfSetAnnotBorderWidth(pdf, handle, 0);
}

HRESULT ExportAnnotations(const std::string& input, const std::string& target, IDispatch* document, IDispatch* markup,
                          double scale, const ExportSettings& settings) {
  std::unique_ptr<Annotator> annotator;
  return RunExport(
      input, document, markup, scale, settings, WalkKind::Annotations,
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
      target);
}

}  // namespace kw::pdftools
