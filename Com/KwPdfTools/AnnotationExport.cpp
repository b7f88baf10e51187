// The markups as PDF annotations, each with the markup painter's picture as its appearance.
#include <cmath>
#include <map>

#include "Com/KwPdfTools/AnnotationPlan.h"
#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfMarkupCanvas.h"
#include "Common/Dib.h"
#include "Common/MarkupPainter.h"
#include "Platform/System/Addresses.h"

namespace kw::pdftools {

namespace {

// Makes the annotations of one export run. Write takes the plans of a markup and for each one sets
// the opacity, makes the annotation, finishes it and draws its appearance. The opacity comes first
// because it applies to annotations made after it. The PDF, source and settings are only referred
// to, so they must outlive the object.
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
    // A line is stroked half to each side of its path, so the outline moves in by half the width:
    // W 100 at width 4 becomes 96 and starts 2 further right. Y is the top edge, hence the
    // subtraction. A box no larger than the line is left alone, since its size would drop to zero
    // or below.
    if (inside && a.W > width && a.Hh > width) {
      a.X += width / 2, a.Y -= width / 2;
      a.W -= width, a.Hh -= width;
    }
    return a;
  }

  // The opacity of the annotations made next (their /CA), and painted into their appearances.
  void SetOpacity(double value) {
    // The member follows only when the library accepts the value, so the appearance matches the
    // annotation. It is clamped, so 1.2 is kept as 1 and needs no graphics state.
    if (pdfSetOpacity(pdf, value) >= 0) opacity = std::fmin(std::fmax(value, 0), 1);
  }

  // The graphics state of the opacity set last, or -1 when that is 1.
  int OpacityState() {
    if (opacity >= 1) return -1;
    auto found = opacityStates.find(opacity);
    // A state is created at the first use of an opacity and shared by later markups of exactly
    // that value. The handle is stored even when creation failed, so a failure is not retried.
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
    // The painting runs twice, first to measure its extent and then in DrawAppearance for the real
    // picture, so it must draw the same thing both times. If it covers nothing, the annotation
    // gets no appearance here.
    MarkupBoundsCanvas bounds(page);
    paint(bounds);
    const auto box = bounds.Bounds();
    if (!box) return;
    // One unit of margin on each side: a picture covering 100 to 200 gets a rectangle from 99 to
    // 201. The same lower left corner is then the origin of the appearance.
    const PdfRect rect{box->left - 1, box->bottom - 1, box->right + 1, box->top + 1};
    if (pdfSetAnnotBBox(pdf, handle, &rect) < 0) return;
    DrawAppearance(pdf, handle, rect.Left, rect.Bottom, OpacityState(), paint);
  }

  HRESULT Write(PlacedMarkup& m) {
    supply.Select(m.id);
    // The whole list is built before the loop body runs, so a fill style that planning changed in
    // the record is in place when the pictures are painted. One markup may give several
    // annotations, such as one for each count marker.
    for (const AnnotationPlan& plan : PlanAnnotations(m, settings.eraserBurnin)) {
      SetOpacity(plan.opacity);
      if (plan.kind == AnnotationKind::PageContent) {
        PaintMarkup(page, m, supply);
        continue;
      }
      if (plan.kind == AnnotationKind::Stamp) {
        Stamp(m, plan);
        continue;
      }
      const int handle = Make(m, plan);
      // An annotation that cannot be made is skipped and the remaining plans still run; the result
      // is S_OK either way.
      if (handle < 0) continue;
      Finish(handle, m);
      Appearance(handle, m, plan);
    }
    // Once per markup, however many annotations it gave, and also when it gave none.
    WriteLink(pdf, source, m);
    return S_OK;
  }

  // The annotation of the plan, without its appearance; -1 when it cannot be made.
  int Make(const PlacedMarkup& m, const AnnotationPlan& p) {
    const char16_t* caption = p.caption.empty() ? nullptr : p.caption.c_str();
    // Labelled polygons and polylines have only a caption, so it stands in for the missing
    // contents. With neither, a null pointer is passed.
    const char16_t* contents = p.contents.empty() ? caption : p.contents.c_str();
    const int n = static_cast<int>(p.points.size() / 2);
    switch (p.kind) {
      case AnnotationKind::Square:
        return pdfSquareAnnotW(pdf, p.left, p.bottom, p.width, p.height, p.borderWidth, p.fill, p.stroke, 0,
                               Author(m), nullptr, contents);
      case AnnotationKind::Circle:
        return pdfCircleAnnotW(pdf, p.left, p.bottom, p.width, p.height, p.borderWidth, p.fill, p.stroke, 0,
                               Author(m), nullptr, contents);
      case AnnotationKind::Polygon:
        return pdfPolygonAnnotW(pdf, p.points.data(), n, p.borderWidth, p.fill, p.stroke, 0, Author(m), nullptr,
                                contents);
      case AnnotationKind::PolyLine:
        return pdfPolyLineAnnotW(pdf, p.points.data(), n, p.borderWidth, 0, 0, p.fill, p.stroke, 0, Author(m),
                                 nullptr, contents);
      case AnnotationKind::Ink:
        return pdfInkAnnotW(pdf, p.points.data(), n, p.borderWidth, p.stroke, 0, Author(m), nullptr, nullptr);
      case AnnotationKind::Line: {
        const int handle = pdfLineAnnotW(pdf, p.x1, p.y1, p.x2, p.y2, p.borderWidth, static_cast<int>(p.head),
                                         static_cast<int>(p.tail), p.fill, p.stroke, 0, Author(m), nullptr, caption);
        if (handle >= 0 && p.dimension) {
          PdfLineAnnotParms parms{32, 1, 1, p.leaderLength, 0};
          pdfSetLineAnnotParms(pdf, handle, -1, 0, &parms);
        }
        return handle;
      }
      case AnnotationKind::Note:
        return pdfTextAnnotW(pdf, p.left, p.bottom, p.width, p.height, Author(m), p.contents.c_str(), 0, 0);
      case AnnotationKind::FreeText: return FreeText(m, p);
      default: return -1;
    }
  }

  // The record's font (the style word of its weight and slant) at `size`, with the fallbacks.
  void SetFont(const MarkupRecord& r, double size) {
    // Only two weights are told apart: up to 699 shares one style word and 700 upwards takes the
    // other. The slant is added to either.
    int style = r.fontWeight >= 700 ? 0x2BC00000 : 0x500;
    if (r.fontItalic) style |= 1;
    int font = pdfSetFontExW(pdf, r.fontFace.c_str(), style, size, 1, 39);
    if (font < 0) font = pdfSetFontExW(pdf, u"Times Roman", style, size, 1, 39);
    // The text is tested against the font that was really set, fallback included. A result of 0 or
    // more replaces that font with the Unicode one.
    if (font >= 0 && pdfTestGlyphsExW(pdf, font, r.text.c_str(), static_cast<int>(r.text.size())) >= 0)
      pdfSetFontExW(pdf, u"Arial Unicode MS", style, size, 1, 39);
  }

  int FreeText(const PlacedMarkup& m, const AnnotationPlan& p) {
    // The font has to be set first, because pdfFreeTextAnnotW is given none and works with the
    // current one.
    SetFont(m.record, p.fontSize);
    const int handle = pdfFreeTextAnnotW(pdf, p.left, p.bottom, p.width, p.height, Author(m), p.contents.c_str(), 0);
    if (handle < 0) return handle;
    pdfSetAnnotBorderWidth(pdf, handle, p.borderWidth);
    pdfSetAnnotColor(pdf, handle, 1, 0, p.stroke);
    if (p.fill != PDF_NO_COLOR) pdfSetAnnotColor(pdf, handle, 0, 0, p.fill);
    pdfSetAnnotColor(pdf, handle, 2, 0, p.textColor);
    return handle;
  }

  // The plan's appearance: the markup painter's picture of the markup, of its part or marker.
  void Appearance(int handle, const PlacedMarkup& m, const AnnotationPlan& p) {
    MarkupPlacement a = AsAnnotation(m, p.paintWidth, p.appearance == AppearanceKind::InsetBox);
    if (p.unturned) a.record.rotation = 0;
    switch (p.appearance) {
      case AppearanceKind::Path:
        PathAppearance(handle, [&](MarkupCanvas& canvas) {
          // With a part, just that piece is painted, so three ink strokes give three annotations
          // that do not each repeat the whole drawing.
          if (p.part) PaintMarkupPart(canvas, a, *p.part);
          else PaintMarkup(canvas, a, supply);
        });
        break;
      case AppearanceKind::Box:
      case AppearanceKind::InsetBox:
        // The origin comes from m and not from the inset copy a: it is the annotation's corner,
        // and the inset is measured from it.
        DrawAppearance(pdf, handle, m.X, m.Y - m.Hh, OpacityState(),
                       [&](MarkupCanvas& canvas) { PaintMarkup(canvas, a, supply); });
        break;
      case AppearanceKind::CountMarker: {
        const auto paint = [&](MarkupCanvas& canvas) { PaintCountMarker(canvas, a, *p.part, p.markerRadius); };
        // A circle marker has its rectangle from the plan. The other markers are made from points
        // and get theirs by measuring the picture.
        if (p.kind == AnnotationKind::Circle) DrawAppearance(pdf, handle, p.left, p.bottom, OpacityState(), paint);
        else PathAppearance(handle, paint);
        break;
      }
    }
  }

  // Draws the stamp's DIB at (x, y) scaled to w x h; false when it is not a DIB the layer draws.
  bool DrawDib(const std::vector<uint8_t>& dib, double x, double y, double w, double h) {
    // The callers ignore the result, so a DIB that the check turns down leaves the stamp with an
    // empty picture.
    auto parts = CheckUncompressedDib(dib);
    if (!parts) return false;
    const BITMAPINFOHEADER& header = parts->header;
    const int height = std::abs(header.biHeight);
    return pdfInsertRawImage(pdf, parts->bits.data(), parts->bits.size(), header.biBitCount, 0, header.biWidth, height,
                             x, y, w, h) >= 0;
  }

  // The stamp of the plan's rectangle, its picture drawn into its appearance.
  void Stamp(const PlacedMarkup& m, const AnnotationPlan& p) {
    const MarkupRecord& r = m.record;
    const auto subtype = r.SubtypeAs<ImageSubtype>();
    const bool metafile = subtype == ImageSubtype::Metafile || subtype == ImageSubtype::MetafileToo;
    const bool boxed = subtype == ImageSubtype::BoxedBitmap;
    // For a turned bitmap this is the larger rectangle around it, not m.W by m.Hh. Half of it is
    // the centre that the picture is turned about.
    const double W2 = p.width, H2 = p.height;
    const int handle = pdfStampAnnotW(pdf, 14, p.left, p.bottom, p.width, p.height, Author(m), nullptr, nullptr);
    if (handle < 0) return;
    // Metafile stamps are drawn from the engine's bitmap of the markup as well: nothing here
    // renders metafiles.
    std::vector<uint8_t> dib;
    // What is drawn from here to pdfEndTemplate goes into the stamp's appearance and not into the
    // page. The template is closed even when the source has no image, or later output would land
    // in it.
    if (pdfCreateAnnotAP(pdf, handle) >= 0) {
      if (source.Image(m.id, true, dib)) {
        const double opacity = p.opacity;
        // Subtype 3 is drawn translucent also for legacy records; subtype 1 only below opacity 1.
        const bool translucent = opacity < 1 || (boxed && r.extendedStyle == 0);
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
          // The turn also moves the origin to the rectangle's centre, so the picture is placed at
          // minus half its size: 80 x 40 goes to (-40, -20).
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

  // Graphics states of opacity 0.7 and 1.0 for stamp pictures, set by ExportAnnotations before the
  // first markup. A negative handle is not applied.
  int translucent_ = -1, opaque_ = -1;
};

}  // namespace

// Used by both exports. The link is an annotation of its own over the markup's rectangle; a target
// that is neither a URL nor a plain relative file name gets none.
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
  // Without this the default border of a link annotation would show as a frame around the markup.
  if (handle >= 0) pdfSetAnnotBorderWidth(pdf, handle, 0);
}

HRESULT ExportAnnotations(const std::string& input, const std::string& target, IDispatch* document, IDispatch* markup,
                          double scale, const ExportSettings& settings) {
  // Declared outside the setup function because the markup callback refers to it after that
  // function has returned; it must live until RunExport is done.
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
