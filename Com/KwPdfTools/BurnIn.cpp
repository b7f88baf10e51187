// The markups painted into the page content, inside the optional content group "Markup"; notes
// and links stay annotations.
#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfMarkupCanvas.h"
#include "Common/MarkupPainter.h"

namespace kw::pdftools {

namespace {

struct BurnIn {
  PDF* pdf;
  MarkupSource& source;
  int layer = -1;
  PdfMarkupCanvas page;
  EngineSupply supply{source};

  HRESULT Write(PlacedMarkup& m) {
    supply.Select(m.id);
    if (IsNote(m.record)) {
      SetMarkupState(page, m.record);
      // A note remains a text annotation, and its picture goes into the appearance, so it can
      // still be opened and moved separately from the page content.
      const int handle =
          pdfTextAnnotW(pdf, m.X, m.Y - m.Hh, m.W, m.Hh, m.record.author.c_str(), m.record.text.c_str(), 0, 0);
      DrawAppearance(pdf, handle, m.X, m.Y - m.Hh, -1, [&](MarkupCanvas& canvas) { PaintMarkup(canvas, m, supply); });
    } else {
      PaintMarkup(page, m, supply);
    }
    WriteLink(pdf, source, m);
    return S_OK;
  }
};

// The ten graphics states of opacity 0.1 to 1.0; nothing when one cannot be made.
std::vector<int> OpacityStates(PDF* pdf) {
  std::vector<int> states;
  for (int i = 0; i < 10; ++i) {
    PdfExtGState state;
    pdfInitExtGState(&state);
    state.FillAlpha = state.StrokeAlpha = (i + 1) / 10.0;
    const int handle = pdfCreateExtGState(pdf, &state);
    // All ten or none: BurnInMarkups takes the empty list as a failure and stops before the
    // callbacks are set.
    if (handle < 0) return {};
    states.push_back(handle);
  }
  return states;
}

}  // namespace

HRESULT BurnInMarkups(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                      const ExportSettings& settings) {
  // Must outlive the setup function, since the page and markup callbacks refer to it later, during
  // the walk.
  std::unique_ptr<BurnIn> burn;
  return RunExport(
      path, document, markup, scale, settings, WalkKind::BurnIn,
      [&](PDF* pdf, MarkupSource& source, WalkOutput& output) -> HRESULT {
        const int layer = pdfCreateOCGW(pdf, u"Markup", 1, 1, 8);
        if (layer < 0) return E_FAIL;
        std::vector<int> states = OpacityStates(pdf);
        if (states.empty()) return E_FAIL;
        burn.reset(new BurnIn{pdf, source, layer, PdfMarkupCanvas(pdf, std::move(states))});
        // The layer is opened at the start of each page and closed at its end, so the markups
        // painted in between belong to the group. The two calls must stay paired; a failure of
        // either is reported as E_FAIL.
        output.pageStart = [pdf, &burn](int) { return pdfBeginLayer(pdf, burn->layer) < 0 ? E_FAIL : S_OK; };
        output.markup = [&](PlacedMarkup& m) { return burn->Write(m); };
        output.pageEnd = [pdf](int) { return pdfEndLayer(pdf) < 0 ? E_FAIL : S_OK; };
        return S_OK;
      },
      path);
}

}  // namespace kw::pdftools
