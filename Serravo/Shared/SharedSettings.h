// The keys of the settings file (kwhttpgate.ini) that the server and the cache processor both read,
// with the defaults both give them. Each side reads its own further keys after these.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Profile/Profile.h"

namespace kw {

// Sections that both sides read.
inline constexpr const char* kStreamingSection = "STREAMING";
inline constexpr const char* kAutoCadSection = "AutoCAD";
inline constexpr const char* kMicrostationSection = "Microstation";
inline constexpr const char* kCompareSection = "COMPARE";
// The key of the AutoCAD and Microstation sections that the server writes into a run's own copy
// of the settings file (the folder of the run's document) and the cache processor appends to
// the section's Xrefs.
inline constexpr const char* kXrefsExtraKey = "XrefsExtra";

struct SharedSettings {
  // The keys both sides read with defaults of their own.
  struct OwnDefaults {
    int acadRenderMode;
    int createPrintImages;
  };
  explicit SharedSettings(OwnDefaults defaults)
      : createPrintImages(defaults.createPrintImages), acadRenderMode(defaults.acadRenderMode) {}

  // THUMBNAIL
  int createThumbnails = 1;
  int thumbnailWidth = 160;
  int thumbnailHeight = 120;
  // STREAMING
  int embedAllImages = 0;
  int createPrintImages;
  // AutoCAD
  std::string acadXrefs;
  std::string acadFonts;
  int acadUseFonts = 1;
  int acadUseDefaultLayerSettings = 0;
  int acadLoadBlocks = 1;
  int acadOpenWithExtents = 1;
  int acadRenderMode;
  // Microstation
  std::string msXrefs;
  std::string msFontResource;
  // PDF (flags: 0 or 1)
  int pdfUseRendering = 0;
  int pdfRendererAntialiase = 1;
  int pdfRenderDpi = 200;
  int pdfMapExtTrueTypeFontsViaUnicode = 1;
  int pdfDisableFreeTypeHinting = 0;
  // Document Server: the configured account, the password unscrambled
  std::string user;
  std::string domain;
  std::string password;
  // SYSTEM
  int enableWhiteListing = 0;
};

// Reads the shared keys of `file` over the values `settings` holds. Integers take the leading
// decimal digits of a non-empty value; an empty or missing value keeps what was there; flags
// become 0 or 1; a value longer than `maxCharacters` characters is cut there (0: no limit).
void ReadSharedSettings(const IniFile& file, std::size_t maxCharacters, SharedSettings& settings);

}  // namespace kw
