// The markups as an XFDF file beside the PDF.
#include <uuid/uuid.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Com/KwPdfTools/AnnotationPlan.h"
#include "Com/KwPdfTools/Exports.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Utf.h"

namespace kw::pdftools {

namespace {

// `format` must hold one conversion that takes a double. A result longer than 63 characters is cut
// by snprintf, never written past the buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// An infinite or not-a-number value is written as 0, since "inf" and "nan" are no coordinates a
// reader could parse. F5(12.5) gives "12.50000" and F3(12.5) gives "12.500"; the minimum widths
// never pad, the decimals alone being longer.
std::string F5(double v) { return Format("%3.5f", std::isfinite(v) ? v : 0); }
std::string F3(double v) { return Format("%2.3f", std::isfinite(v) ? v : 0); }

// Red sits in the lowest byte, as in a COLORREF, while the text has red first: 0x0000FF becomes
// "#FF0000".
std::string Color(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

// The time is taken in UTC, which is what the fixed offset +00'00' states; changing to local time
// means changing the offset too. tm_year counts from 1900 and tm_mon from 0, hence the two
// additions.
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
  // 36 characters and the closing zero, the fixed length uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Client text in XML: escaped, and characters XML 1.0 cannot hold dropped.
std::string Text(std::u16string_view text) {
  std::string utf8 = Utf16ToUtf8(text);
  std::string kept;
  // The filter works on UTF-8 bytes. Those of a character beyond ASCII are 0x80 or more and pass,
  // but only through the unsigned cast: as a signed char they would be negative and be dropped.
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') kept.push_back(c);
  return XmlEscapeText(kept);
}

struct Pair {
  double x, y;
};

// Points (1,2) and (3,4) become "1.00000,2.00000;3.00000,4.00000": commas within a pair,
// semicolons between pairs and none at the end.
std::string Pairs(const std::vector<Pair>& points) {
  std::string out;
  for (size_t i = 0; i < points.size(); ++i) out += (i ? ";" : "") + F5(points[i].x) + "," + F5(points[i].y);
  return out;
}

// Takes the four edges, not a width and height; callers that hold a size add it to the corner
// first.
std::string Rect(double l, double b, double r, double t) { return F5(l) + "," + F5(b) + "," + F5(r) + "," + F5(t); }

// Needs at least one point: the limits start at the opposite extremes so that the first point
// replaces all four.
std::string BoundsOf(const std::vector<Pair>& points) {
  double l = DBL_MAX, b = DBL_MAX, r = -DBL_MAX, t = -DBL_MAX;
  for (const Pair& p : points) l = std::min(l, p.x), b = std::min(b, p.y), r = std::max(r, p.x), t = std::max(t, p.y);
  return Rect(l, b, r, t);
}

constexpr char kEol[] = "\r\n";
// The start tag is left open on purpose: each user closes it with ">", and the free text adds its
// style attribute before that.
constexpr char kBody[] =
    "<body xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" "
    "xfa:APIVersion=\"KwSDK:20.0.0\" xfa:spec=\"2.0.2\"";

// Collects the XML of the annotations in `out`. ExportXfdf puts the document's head in before the
// first Write and the closing tags after the last, so an Xfdf serves one export.
struct Xfdf {
  bool locked;
  std::string out;

  // The attributes shared by the elements. Each starts with its own space, so the result can
  // directly follow an element name or another attribute. A colour of PDF_NO_COLOR and an opacity
  // of 1 leave their attribute out.
  std::string Common(const PlacedMarkup& m, uint32_t stroke, uint32_t fill, double opacity) {
    std::string a;
    if (stroke != PDF_NO_COLOR) a += " color=\"" + Color(stroke) + "\"";
    if (fill != PDF_NO_COLOR) a += " interior-color=\"" + Color(fill) + "\"";
    a += " page=\"" + std::to_string(m.page) + "\"";
    a += " title=\"" + Text(m.record.author) + "\"";
    a += " creationdate=\"" + PdfDateNow() + "\"";
    a += " date=\"" + PdfDateNow() + "\"";
    // A markup without a name gets a new random one, so a second export names it differently.
    a += " name=\"" + (m.annotName.empty() ? NewUuid() : Text(m.annotName)) + "\"";
    if (opacity < 1) a += " opacity=\"" + Format("%2.2f", opacity) + "\"";
    a += std::string(" flags=\"print") + (locked ? ",locked" : "") + "\"";
    return a;
  }

  std::vector<Pair> PointsOf(const AnnotationPlan& p) {
    std::vector<Pair> out;
    // The plan holds its points flat: {1, 2, 3, 4} is (1,2) and (3,4). The bound i + 1 leaves out
    // a last x that has no y.
    for (size_t i = 0; i + 1 < p.points.size(); i += 2) out.push_back({p.points[i], p.points[i + 1]});
    return out;
  }

  void Vertices(const std::vector<Pair>& p) { out += std::string("<vertices>") + Pairs(p) + "</vertices>" + kEol; }

  void RichText(std::u16string_view text) {
    out += std::string("<contents-richtext>") + kEol + kBody + ">" + kEol + " <p>" + Text(text) + "</p>" + kEol +
           "</body>" + kEol + "</contents-richtext>" + kEol;
  }

  static const char* Ending(LineEnding ending) {
    switch (ending) {
      case LineEnding::Butt: return "Butt";
      case LineEnding::Circle: return "Circle";
      case LineEnding::ClosedArrow: return "ClosedArrow";
      case LineEnding::OpenArrow: return "OpenArrow";
      default: return "None";
    }
  }

  // One markup may plan into several annotations, each an element of its own. With `eraserBurnin`
  // an eraser plans as page content, which the switch below leaves out; without it, it arrives
  // here as white ink.
  void Write(PlacedMarkup& m, bool eraserBurnin) {
    for (const AnnotationPlan& plan : PlanAnnotations(m, eraserBurnin)) Write(m, plan);
  }

  void Write(const PlacedMarkup& m, const AnnotationPlan& p) {
    const MarkupRecord& r = m.record;
    // The plan's box is a corner and a size, the attribute wants edges: left 72 and width 144 give
    // a right edge of 216. Polygons, polylines and ink use the bounds of their points instead.
    const std::string rect = Rect(p.left, p.bottom, p.left + p.width, p.bottom + p.height);
    const std::string common = Common(m, p.stroke, p.fill, p.opacity);
    const std::string width = " width=\"" + F3(p.lineWidth) + "\"";
    // Only free texts and notes write the rotation.
    const std::string rotation = m.rotation != 0 ? " rotation=\"" + std::to_string(m.rotation) + "\"" : "";
    switch (p.kind) {
      case AnnotationKind::Square:
      case AnnotationKind::Circle: {
        const char* element = p.kind == AnnotationKind::Square ? "square" : "circle";
        out += std::string("<") + element + width + common + " rect=\"" + rect + "\"";
        if (p.contents.empty()) {
          out += std::string("/>") + kEol;
        } else {
          out += std::string(">") + kEol + "<contents>" + Text(p.contents) + "</contents>" + kEol + "</" + element +
                 ">" + kEol;
        }
        return;
      }
      case AnnotationKind::Polygon:
      case AnnotationKind::PolyLine: {
        const char* element = p.kind == AnnotationKind::Polygon ? "polygon" : "polyline";
        const std::vector<Pair> points = PointsOf(p);
        out += std::string("<") + element + (p.caption.empty() ? "" : " caption=\"yes\"") + width + common +
               " rect=\"" + BoundsOf(points) + "\">" + kEol;
        if (!p.caption.empty()) RichText(p.caption);
        if (!p.contents.empty()) out += "<contents>" + Text(p.contents) + "</contents>" + kEol;
        Vertices(points);
        out += std::string("</") + element + ">" + kEol;
        return;
      }
      case AnnotationKind::Ink: {
        const std::vector<Pair> points = PointsOf(p);
        // A line width of 0 leaves the width attribute out altogether. All points of the plan go
        // into a single gesture, that is, one unbroken stroke.
        out += "<ink" + (p.lineWidth != 0 ? width : std::string()) + common + " rect=\"" + BoundsOf(points) + "\">" +
               kEol + "<inklist>" + kEol + "<gesture>" + Pairs(points) + "</gesture>" + kEol + "</inklist>" + kEol +
               "</ink>" + kEol;
        return;
      }
      case AnnotationKind::Line:
        // A plain line is an empty element with its ends to three decimals; a dimension line has
        // five decimals, leader lines and its caption as rich text.
        if (!p.dimension) {
          out += "<line" + width + common + " rect=\"" + rect + "\" head=\"" + Ending(p.head) + "\" tail=\"" +
                 Ending(p.tail) + "\" start=\"" + F3(p.x1) + "," + F3(p.y1) + "\" end=\"" + F3(p.x2) + "," +
                 F3(p.y2) + "\" IT=\"LineArrow\"/>" + kEol;
          return;
        }
        out += "<line caption=\"yes\" caption-style=\"Top\" IT=\"LineDimension\"" + width + common + " rect=\"" +
               rect + "\" start=\"" + F5(p.x1) + "," + F5(p.y1) + "\" end=\"" + F5(p.x2) + "," + F5(p.y2) +
               "\" leaderLength=\"" + F5(p.leaderLength) + "\" leaderExtend=\"" + F5(5) + "\" head=\"" +
               Ending(p.head) + "\" tail=\"" + Ending(p.tail) + "\">" + kEol;
        out += std::string("<contents-richtext>") + kEol + kBody + "><p>" + Text(p.caption) + "</p></body>" + kEol +
               "</contents-richtext>" + kEol + "</line>" + kEol;
        return;
      case AnnotationKind::FreeText:
        out += "<freetext" + width + common + " rect=\"" + rect + "\"" + rotation + ">" + kEol;
        // The text's own colour goes into this style, the stroke colour into the default
        // appearance below. A font weight of 700 is bold, 699 still normal.
        out += std::string("<contents-richtext>") + kEol + kBody + " style=\"font-size:" +
               Format("%2.2f", p.fontSize) + "pt;text-align:" + (p.centred ? "center" : "left") +
               ";color:" + Color(p.textColor) + ";font-weight:" + (r.fontWeight > 699 ? "bold" : "normal") +
               ";font-style:normal;font-family:Helv;font-stretch:normal\">" + kEol +
               " <p dir=\"ltr\"><span dir=\"ltr\">" + Text(p.contents) + "</span></p>" + kEol + "</body>" + kEol +
               "</contents-richtext>" + kEol;
        if (p.stroke != PDF_NO_COLOR) {
          // The bytes of the stroke colour as fractions of 1 for the PDF operator rg: red,
          // 0x0000FF, becomes "1.00 0.00 0.00 rg".
          out += "<defaultappearance>" + Format("%2.2f", (p.stroke & 0xFF) / 255.0) + " " +
                 Format("%2.2f", ((p.stroke >> 8) & 0xFF) / 255.0) + " " +
                 Format("%2.2f", ((p.stroke >> 16) & 0xFF) / 255.0) + " rg</defaultappearance>" + kEol;
        }
        out += std::string("</freetext>") + kEol;
        return;
      case AnnotationKind::Note:
        out += "<text icon=\"Comment\"" + common + " rect=\"" + rect + "\"" + rotation + ">" + kEol;
        out += std::string("<contents-richtext>") + kEol + kBody + ">" + kEol +
               " <p dir=\"ltr\"><span style=\"font-size:10.5pt;text-align:left;color:#000000;font-weight:normal;"
               "font-style:normal\">" +
               Text(p.contents) + "</span></p>" + kEol + "</body>" + kEol + "</contents-richtext>" + kEol + "</text>" +
               kEol;
        return;
      default: return;  // stamps (the file carries no pictures) and what is painted into the page
    }
  }
};

}  // namespace

// Walks the markups through RunExport and writes what the callback collected. The empty output
// name passed there means that the PDF is only read: no permission is asked for and no PDF is
// written.
HRESULT ExportXfdf(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                   const ExportSettings& settings) {
  // The extension of the file's own name is replaced, never a dot in a folder's name.
  std::string target;
  // Path operations allocate and may throw, and no exception may leave a function that reports by
  // HRESULT. "/plans.v2/site" becomes "/plans.v2/site.xfdf".
  try {
    target = std::filesystem::path(path).replace_extension("xfdf").string();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  Xfdf xfdf{settings.exportLockedAnnotations, {}};
  const HRESULT hr = RunExport(
      path, document, markup, scale, settings, WalkKind::Xfdf,
      [&](PDF*, MarkupSource&, WalkOutput& output) -> HRESULT {
        // RunExport calls this once, before the walk, so the head precedes every annotation. The
        // encoding named here is the one Text produces.
        xfdf.out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>") + kEol +
                   "<xfdf xmlns=\"http://ns.adobe.com/xfdf/\" xml:space=\"preserve\">" + kEol + "<annots>" + kEol;
        // Called during the walk, while the locals captured by reference are still alive.
        output.markup = [&](PlacedMarkup& m) {
          xfdf.Write(m, settings.eraserBurnin);
          return S_OK;
        };
        return S_OK;
      },
      std::string());
  // Returning before the write leaves an XFDF file from an earlier export untouched.
  if (FAILED(hr)) return hr;
  xfdf.out += std::string("</annots>") + kEol + "</xfdf>" + kEol;
  // Written complete or not at all.
  return WriteFileAtomically(target, xfdf.out) ? S_OK : E_FAIL;
}

}  // namespace kw::pdftools
