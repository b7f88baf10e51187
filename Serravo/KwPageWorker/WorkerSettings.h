// The keys of the settings file (the server's kwhttpgate.ini, named by /c) that the cache
// processor reads, each with its default.
//
// A key that is missing or empty keeps its default; a value longer than 519 characters is cut
// there. Integers are read as _wtoi reads them; booleans are 1 when that reading is not 0. A
// non-empty XrefsExtra is appended to the Xrefs of its section, with ";" between the two when
// Xrefs is not empty. [Document Server] Password is unscrambled as the server scrambles it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Serravo/Shared/SharedSettings.h"

namespace kw::pageworker {

// The keys both sides read are in the base.
struct WorkerSettings : SharedSettings {
  WorkerSettings() : SharedSettings({.acadRenderMode = 0, .createPrintImages = 1}) {}

  // AutoCAD
  std::int32_t acadLoadXdata = 1;
  std::int32_t acadRenderDeviation = 2;
  std::int32_t acadIgnoreFrozenLayers = 0;
  std::int32_t acadAllowRasterColor = 0;
  // Microstation
  std::int32_t msRecalcExtents = 1;
  std::int32_t msRenderDeviation = 2;
  // CAD
  std::int32_t loadAs3D = 1;
  std::int32_t copyXrefs = 1;  // boolean
  // STREAMING
  std::int32_t largeImageSize = 4000;
  std::int32_t smallImageSize = 1280;
  std::int32_t maxEmbeddedSize = 0;
  // PDF
  std::string pdfPassword;
  std::int32_t pdfHyperlinks = 1;
  std::int32_t pdfBookmarks = 1;
  std::int32_t pdfLayers = 1;
  // Publish
  std::string xrefUrl;
  std::string authHeader;
  // COMPARE
  std::string paperFormat = "A3";
  // WHITELISTURL, read while white listing is on: the cross-reference downloads of a web publish
  // go only to URLs the list admits.
  std::vector<std::string> urlWhiteList;
};

// Reads the settings file; a missing or unreadable file, or an empty path, gives the defaults.
WorkerSettings ReadWorkerSettings(const std::string& path);

}  // namespace kw::pageworker
