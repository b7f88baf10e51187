// Documents as users meet them: the engine and a filter module registered in the test's registry
// (the folder KW_REGISTRY selects, e.g. through TempRegistry), a file opened through the filter
// catalog by kwdoc, a separate process.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/testing/RasterImage.h"

namespace kw::testing {

// Writes a file for kwdoc to open; its path.
std::string WriteDocument(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Registers the engine ($KW_HOME/KwEngine.so) and the filter module; a test failure when either
// fails.
void RegisterEngineAndFilter(const std::string& filterModule);

// What `kwdoc info FILE` prints; empty (with a test failure) when it fails.
std::string KwdocInfo(const std::string& file);

// `kwdoc render FILE OPTIONS... -o PNG`, by default at the page's own size (a raster page: one
// pixel per image pixel), with the PNG written beside the file; the picture, empty (with a test
// failure) when kwdoc fails.
RgbImage KwdocRender(const std::string& file, const std::vector<std::string>& options = {});

// The pixels of a PNG file; empty (with a test failure) when it cannot be read.
RgbImage ReadPng(const std::string& path);

// Writes the document to path and checks that kwdoc opens it with the filter of progId and
// draws exactly `expected`.
void ExpectKwdocDraws(const std::string& progId, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      const RgbImage& expected);

// A place of a drawing and the colour that the drawing's own file gives what it draws there, so
// that a picture is checked against the file itself and not only against an earlier picture of
// it. A point inside a fill, or on the white page, shows the colour exactly; a point on a thin
// line shows it, smoothed, at least 40 % strong over the white page within two pixels.
struct Probe {
  std::string what;
  double x = 0;  // in the page's units, y up
  double y = 0;
  Rgb colour;
  bool onLine = false;
};

// The part of a page, in its units with y up, that a picture of it spans edge to edge (the
// edges fall on the outer rows and columns of pixels).
struct PageBox {
  double left = 0;
  double bottom = 0;
  double right = 0;
  double top = 0;
};

// Checks each probe in the picture of the page box.
void ExpectProbes(const RgbImage& picture, const PageBox& box, const std::vector<Probe>& probes);

// Checks that kwdoc opens `file` with the filter of progId and draws it, with the render
// options, like `referencePng`, a picture the same command made once (no pixel differs by more
// than the smoothing of an edge), and that both pictures, spanning `box`, show the probes.
void ExpectKwdocDrawsLikeReference(const std::string& progId, const std::string& file,
                                   const std::vector<std::string>& options, const std::string& referencePng,
                                   const PageBox& box, const std::vector<Probe>& probes);

}  // namespace kw::testing
