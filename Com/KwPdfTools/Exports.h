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

// Rewrites the PDF `path` with the markups as annotations (or burnt into its pages); the file is
// replaced only when the whole new file is written.
HRESULT ExportAnnotations(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                          const ExportSettings& settings);
HRESULT BurnInMarkups(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                      const ExportSettings& settings);
// Writes the markups of the PDF `path` as an XFDF file beside it (its extension replaced by "xfdf").
HRESULT ExportXfdf(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                   const ExportSettings& settings);

// The walk around an export: the objects, the PDF opened and its pages imported, `prepare` before
// the first page, the walk, and with `write` the file written over `path`.
HRESULT RunExport(const std::string& path, IDispatch* document, IDispatch* markup, double scale,
                  const ExportSettings& settings, WalkKind kind,
                  const std::function<HRESULT(PDF*, MarkupSource&, WalkOutput&)>& prepare, bool write);

}  // namespace kw::pdftools

namespace kw::pdftools {
// The markup's link as a web link, or as a file link when it is a plain relative file name.
void WriteLink(PDF* pdf, MarkupSource& source, const PlacedMarkup& m);
}  // namespace kw::pdftools
