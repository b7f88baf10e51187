// The three markup exports of the PDF tools component, each an output of the markup walk.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Com/KwPdfTools/MarkupWalk.h"

namespace kw::pdftools {

struct ExportSettings {
  bool exportAllLayers = true;
  bool exportLockedAnnotations = true;
  bool exportConsolidatedOnly = false;
  bool eraserBurnin = true;
};

// Writes the PDF `input` with the markups as annotations to `target` (the same file or another),
// or rewrites the PDF `path` with the markups burnt into its pages; an output is written only
// whole. A file whose permissions do not grant the change (annotating; changing the document for
// what is painted into its pages) is refused with E_ACCESSDENIED and nothing written.
HRESULT ExportAnnotations(const std::string& input, const std::string& target, IDispatch* document, IDispatch* markup,
                          double scale, const ExportSettings& settings);
HRESULT BurnInMarkups(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                      const ExportSettings& settings);
// Writes the markups of the PDF `path` as an XFDF file beside it (its extension replaced by "xfdf").
HRESULT ExportXfdf(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                   const ExportSettings& settings);

// The walk around an export: the objects, the PDF `input` opened and its pages imported, `prepare`
// before the first page, the walk, and the PDF written to `output` unless it is empty.
HRESULT RunExport(const std::string& input, IDispatch* document, IDispatch* markup, double scale,
                  const ExportSettings& settings, WalkKind kind,
                  const std::function<HRESULT(PDF*, MarkupSource&, WalkOutput&)>& prepare, const std::string& output);

}  // namespace kw::pdftools

namespace kw::pdftools {
// The markup's link as a web link, or as a file link when it is a plain relative file name.
void WriteLink(PDF* pdf, MarkupSource& source, const PlacedMarkup& m);
}  // namespace kw::pdftools
