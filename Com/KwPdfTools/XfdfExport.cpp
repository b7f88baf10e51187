// The markups as an XFDF file beside the PDF.
#include <uuid/uuid.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Com/KwPdfTools/Exports.h"
#include "Common/MarkupCanvas.h"
#include "Common/MarkupOutline.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {

namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string F5(double v) { return Format("%3.5f", std::isfinite(v) ? v : 0); }
std::string F3(double v) { return Format("%2.3f", std::isfinite(v) ? v : 0); }

std::string Color(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

std::string PdfDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d+00'00'", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string NewUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Client text in XML: escaped, and characters XML 1.0 cannot hold dropped.
std::string Text(std::u16string_view text) {
  std::string utf8 = Utf16ToUtf8(text);
  std::string kept;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') kept.push_back(c);
  return XmlEscapeText(kept);
}

struct Pair {
  double x, y;
};

std::string Pairs(const std::vector<Pair>& points) {
  std::string out;
  for (size_t i = 0; i < points.size(); ++i) out += (i ? ";" : "") + F5(points[i].x) + "," + F5(points[i].y);
  return out;
}

std::string Rect(double l, double b, double r, double t) { return F5(l) + "," + F5(b) + "," + F5(r) + "," + F5(t); }

std::string BoundsOf(const std::vector<Pair>& points) {
  double l = DBL_MAX, b = DBL_MAX, r = -DBL_MAX, t = -DBL_MAX;
  for (const Pair& p : points) l = std::min(l, p.x), b = std::min(b, p.y), r = std::max(r, p.x), t = std::max(t, p.y);
  return Rect(l, b, r, t);
}

constexpr char kEol[] = "\r\n";
constexpr char kBody[] =
    "<body xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" "
    "xfa:APIVersion=\"KwSDK:20.0.0\" xfa:spec=\"2.0.2\"";

struct Xfdf {
  bool locked;
  std::string out;

  std::string Common(const PlacedMarkup& m, uint32_t stroke, uint32_t fill, double opacity) {
    std::string a;
    if (stroke != PDF_NO_COLOR) a += " color=\"" + Color(stroke) + "\"";
    if (fill != PDF_NO_COLOR) a += " interior-color=\"" + Color(fill) + "\"";
    a += " page=\"" + std::to_string(m.page) + "\"";
    a += " title=\"" + Text(m.record.author) + "\"";
    a += " creationdate=\"" + PdfDateNow() + "\"";
    a += " date=\"" + PdfDateNow() + "\"";
    a += " name=\"" + (m.annotName.empty() ? NewUuid() : Text(m.annotName)) + "\"";
    if (opacity < 1) a += " opacity=\"" + Format("%2.2f", opacity) + "\"";
    a += std::string(" flags=\"print") + (locked ? ",locked" : "") + "\"";
    return a;
  }

  static double Opacity(const MarkupRecord& r, double extendedValue) {
    if (r.extendedStyle != 0) return extendedValue;
    return r.transparent ? 0.7 : 1.0;
  }

  std::vector<Pair> PointsOf(const PlacedMarkup& m, size_t from, size_t count) {
    std::vector<Pair> out;
    for (size_t i = from; i < from + count; ++i) out.push_back({m.points[2 * i], m.points[2 * i + 1]});
    return out;
  }

  void Vertices(const std::vector<Pair>& p) { out += std::string("<vertices>") + Pairs(p) + "</vertices>" + kEol; }

  void Write(const PlacedMarkup& m) {
    const MarkupRecord& r = m.record;
    const double R[4] = {m.X, m.Y - m.Hh, m.X + m.W, m.Y};
    const std::string rect = Rect(R[0], R[1], R[2], R[3]);
    const std::string width = F3(m.lw);
    // Colours and opacity of kinds 2 and 3.
    uint32_t stroke = r.lineColor, fill = r.fillColor;
    double o = 1.0;
    switch (r.FillAs()) {
      case FillStyle::Open:
      case FillStyle::Closed: fill = PDF_NO_COLOR, o = r.lineAlpha; break;
      case FillStyle::Filled: o = r.fillAlpha; break;
      case FillStyle::FilledWhite: fill = kWhite; break;
      case FillStyle::Hatched: o = 0.7; break;
      case FillStyle::White: fill = stroke = kWhite; break;
      default: break;
    }
    const double shapeOpacity = Opacity(r, o);
    const size_t n = r.points.size();
    switch (r.Type()) {
      case MarkupType::Polyline: {
        if (n == 0) return;
        const auto subtype = r.SubtypeAs<PolylineSubtype>();
        if (subtype == PolylineSubtype::Freehand) {
          out += "<ink" + (m.lw != 0 ? " width=\"" + width + "\"" : std::string()) +
                 Common(m, r.lineColor, PDF_NO_COLOR, shapeOpacity) + " rect=\"" + BoundsOf(PointsOf(m, 0, n)) + "\">" +
                 kEol + "<inklist>" + kEol;
          if (r.HasParts() && !r.parts.empty()) {
            size_t at = 0;
            for (int32_t count : r.parts) {
              out += "<gesture>" + Pairs(PointsOf(m, at, static_cast<size_t>(count))) + "</gesture>" + kEol;
              at += static_cast<size_t>(count);
            }
          } else {
            out += "<gesture>" + Pairs(PointsOf(m, 0, n)) + "</gesture>" + kEol;
          }
          out += std::string("</inklist>") + kEol + "</ink>" + kEol;
          return;
        }
        std::vector<Pair> points = PointsOf(m, 0, n);
        if (subtype == PolylineSubtype::Polyline) {
          const char* element = r.FillAs() == FillStyle::Open ? "polyline" : "polygon";
          if (r.FillAs() == FillStyle::Closed) points.push_back(points.front());
          out += std::string("<") + element + " width=\"" + width + "\"" + Common(m, stroke, fill, shapeOpacity) +
                 " rect=\"" + rect + "\">" + kEol;
          Vertices(points);
          out += std::string("</") + element + ">" + kEol;
        } else if (subtype == PolylineSubtype::LabelledPolygon || subtype == PolylineSubtype::LabelledPolyline) {
          const char* element = subtype == PolylineSubtype::LabelledPolygon ? "polygon" : "polyline";
          out += std::string("<") + element + " caption=\"yes\" width=\"" + width + "\"" +
                 Common(m, stroke, fill, shapeOpacity) + " rect=\"" + rect + "\">" + kEol;
          out += std::string("<contents-richtext>") + kEol + kBody + ">" + kEol + " <p>" + Text(r.text) + "</p>" +
                 kEol + "</body>" + kEol + "</contents-richtext>" + kEol;
          Vertices(points);
          out += std::string("</") + element + ">" + kEol;
        }
        return;
      }
      case MarkupType::Shape: {
        const auto subtype = r.SubtypeAs<ShapeSubtype>();
        if (subtype == ShapeSubtype::Rectangle && r.rotation == 0) {
          out += "<square width=\"" + width + "\"" + Common(m, stroke, fill, shapeOpacity) + " rect=\"" + rect +
                 "\"/>" + kEol;
          return;
        }
        if (subtype == ShapeSubtype::Ellipse) {
          out += "<circle width=\"" + width + "\" rect=\"" + rect + "\"" + Common(m, stroke, fill, shapeOpacity) +
                 "/>" + kEol;
          return;
        }
        if (subtype < ShapeSubtype::Rectangle || subtype > ShapeSubtype::CloudToo) return;
        const auto make = subtype == ShapeSubtype::RoundedRectangle ? MakeRoundedRectOutline : MakeCloudOutline;
        const double W = m.W, H = m.Hh;
        std::vector<OutlinePoint> outline;
        if (subtype == ShapeSubtype::Rectangle)
          outline = {{-W / 2, -H / 2}, {W / 2, -H / 2}, {W / 2, H / 2}, {-W / 2, H / 2}, {-W / 2, -H / 2}};
        else if (r.rotation == 0) outline = make(R[0], R[1], R[2], R[3]);
        else outline = make(-W / 2, -H / 2, W / 2, H / 2);
        std::vector<Pair> points;
        const bool turn = subtype == ShapeSubtype::Rectangle || r.rotation != 0;
        const double phi = -r.rotation * kMarkupRadiansPerDegree, cx = m.X + W / 2, cy = m.Y - H / 2;
        for (const OutlinePoint& p : outline) {
          if (!turn) {
            points.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
            continue;
          }
          points.push_back({static_cast<float>(p.x * std::cos(phi) - p.y * std::sin(phi) + cx),
                            static_cast<float>(p.x * std::sin(phi) + p.y * std::cos(phi) + cy)});
        }
        const char* element = r.FillAs() == FillStyle::Open ? "polyline" : "polygon";
        out += std::string("<") + element + " width=\"" + width + "\"" + Common(m, stroke, fill, shapeOpacity) +
               " rect=\"" + rect + "\">" + kEol;
        Vertices(points);
        out += std::string("</") + element + ">" + kEol;
        return;
      }
      case MarkupType::Line: {
        const double opacity = Opacity(r, r.lineAlpha);
        double x1 = m.X, y1 = m.Y, x2 = m.X2, y2 = m.Y2;
        const auto subtype = r.SubtypeAs<LineSubtype>();
        if (subtype == LineSubtype::Arrow) {
          const char* head = "None";
          const char* tail = "None";
          const auto ends = r.FillAs<ArrowEnds>();
          if (ends == ArrowEnds::OpenStart) head = "OpenArrow";
          if (ends == ArrowEnds::ClosedStart) head = "ClosedArrow";
          if (ends == ArrowEnds::ClosedBoth) head = tail = "ClosedArrow";
          const bool closed = ends == ArrowEnds::ClosedStart || ends == ArrowEnds::ClosedBoth;
          const uint32_t lineFill = closed ? r.lineColor : PDF_NO_COLOR;
          out += "<line width=\"" + F3(std::fmin(m.lw, 6)) + "\"" + Common(m, r.lineColor, lineFill, opacity) +
                 " rect=\"" + rect + "\" head=\"" + head + "\" tail=\"" + tail + "\" start=\"" + F3(x1) + "," + F3(y1) +
                 "\" end=\"" + F3(x2) + "," + F3(y2) + "\" IT=\"LineArrow\"/>" + kEol;
        } else if (subtype >= LineSubtype::Dimension && subtype <= LineSubtype::DimensionThree) {
          double ll = r.leaderLength * m.s;
          if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2), ll = -ll;
          const auto style = r.FillAs<DimensionEnds>();
          const char* ends = style == DimensionEnds::Circles        ? "Circle"
                             : style == DimensionEnds::OpenArrows   ? "OpenArrow"
                             : style == DimensionEnds::ClosedArrows ? "ClosedArrow"
                                                                    : "";
          out += "<line caption=\"yes\" caption-style=\"Top\" IT=\"LineDimension\" width=\"" + width + "\"" +
                 Common(m, r.lineColor, r.fillColor, opacity) + " rect=\"" + Rect(x1, y1 - m.Hh, x1 + m.W, y1) +
                 "\" start=\"" + F5(x1) + "," + F5(y1) + "\" end=\"" + F5(x2) + "," + F5(y2) + "\" leaderLength=\"" +
                 F5(ll) + "\" leaderExtend=\"" + F5(5) + "\" head=\"" + ends + "\" tail=\"" + ends + "\">" + kEol;
          out += std::string("<contents-richtext>") + kEol + kBody + "><p>" + Text(r.text) + "</p></body>" + kEol +
                 "</contents-richtext>" + kEol + "</line>" + kEol;
        }
        return;
      }
      case MarkupType::Text: {
        const std::string rotation = m.rotation != 0 ? " rotation=\"" + std::to_string(m.rotation) + "\"" : "";
        const bool extended = r.extendedStyle != 0;
        const auto subtype = r.SubtypeAs<TextSubtype>();
        if (subtype == TextSubtype::FreeText || subtype == TextSubtype::PlainFreeText) {
          const double fs = std::fabs(r.fontHeight * m.s) * 0.9;
          const bool widthZero = m.lw == 0 || (!extended && r.FillAs() != FillStyle::Closed);
          const uint32_t textColor = extended ? r.textColor : r.lineColor;
          out += "<freetext width=\"" + F3(widthZero ? 0 : m.lw) + "\"" +
                 Common(m, extended ? r.lineColor : PDF_NO_COLOR,
                        extended && r.fillAlpha >= 0.3 ? r.fillColor : PDF_NO_COLOR, Opacity(r, 1.0)) +
                 " rect=\"" + rect + "\"" + rotation + ">" + kEol;
          out += std::string("<contents-richtext>") + kEol + kBody + " style=\"font-size:" + Format("%2.2f", fs) +
                 "pt;text-align:" + (extended ? "left" : "center") + ";color:" + Color(textColor) +
                 ";font-weight:" + (r.fontWeight > 699 ? "bold" : "normal") +
                 ";font-style:normal;font-family:Helv;font-stretch:normal\">" + kEol +
                 " <p dir=\"ltr\"><span dir=\"ltr\">" + Text(r.text) + "</span></p>" + kEol + "</body>" + kEol +
                 "</contents-richtext>" + kEol;
          if (!widthZero) {
            out += "<defaultappearance>" + Format("%2.2f", (r.lineColor & 0xFF) / 255.0) + " " +
                   Format("%2.2f", ((r.lineColor >> 8) & 0xFF) / 255.0) + " " +
                   Format("%2.2f", ((r.lineColor >> 16) & 0xFF) / 255.0) + " rg</defaultappearance>" + kEol;
          }
          out += std::string("</freetext>") + kEol;
        } else if (subtype == TextSubtype::Note) {
          out += "<text icon=\"Comment\"" + Common(m, r.lineColor, r.fillColor, Opacity(r, 1.0)) + " rect=\"" + rect +
                 "\"" + rotation + ">" + kEol;
          out += std::string("<contents-richtext>") + kEol + kBody + ">" + kEol +
                 " <p dir=\"ltr\"><span style=\"font-size:10.5pt;text-align:left;color:#000000;font-weight:normal;"
                 "font-style:normal\">" +
                 Text(r.text) + "</span></p>" + kEol + "</body>" + kEol + "</contents-richtext>" + kEol + "</text>" +
                 kEol;
        }
        return;
      }
      case MarkupType::Check: {
        // The template is laid in document units on the first corner and placed like freehand points.
        const std::vector<float> placed = CheckMarkPoints(m);
        std::vector<Pair> points;
        for (size_t i = 0; i + 1 < placed.size(); i += 2) points.push_back({placed[i], placed[i + 1]});
        if (points.empty()) return;
        out += "<polygon width=\"" + F3(0) + "\"" + Common(m, r.fillColor, r.fillColor, Opacity(r, r.fillAlpha)) +
               " rect=\"" + BoundsOf(points) + "\">" + kEol;
        Vertices(points);
        out += std::string("</polygon>") + kEol;
        return;
      }
      default: return;
    }
  }
};

}  // namespace

HRESULT ExportXfdf(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                   const ExportSettings& settings) {
  // The extension of the file's own name is replaced, never a dot in a folder's name.
  std::string target;
  try {
    target = std::filesystem::path(path).replace_extension("xfdf").string();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  Xfdf xfdf{settings.exportLockedAnnotations, {}};
  const HRESULT hr = RunExport(
      path, document, markup, scale, settings, WalkKind::Xfdf,
      [&](PDF*, MarkupSource&, WalkOutput& output) -> HRESULT {
        xfdf.out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>") + kEol +
                   "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xml:space=\"preserve\">" + kEol + "<annots>" + kEol;
        output.markup = [&](PlacedMarkup& m) {
          xfdf.Write(m);
          return S_OK;
        };
        return S_OK;
      },
      std::string());
  if (FAILED(hr)) return hr;
  xfdf.out += std::string("</annots>") + kEol + "</xfdf>" + kEol;
  // Written complete or not at all.
  return WriteFileAtomically(target, xfdf.out) ? S_OK : E_FAIL;
}

}  // namespace kw::pdftools
