/*
 * Copies the settings that both programs need out of an opened settings file into one caller-owned
 * struct, section by section. Each section reader carries the file, the section name and the
 * length limit, so the single reads name just a key and a field. The fields double as defaults, so
 * the struct must hold its starting values before the call.
 */
#include "Serravo/Shared/SharedSettings.h"

#include "Serravo/Shared/PasswordScramble.h"

namespace kw {

void ReadSharedSettings(const IniFile& file, std::size_t maxCharacters, SharedSettings& s) {
  const SettingsSection thumbnail(file, "THUMBNAIL", maxCharacters);
  thumbnail.Integer("createthumbnails", s.createThumbnails);
  thumbnail.Integer("width", s.thumbnailWidth);
  thumbnail.Integer("height", s.thumbnailHeight);

  const SettingsSection streaming(file, kStreamingSection, maxCharacters);
  streaming.Integer("EmbedAllImages", s.embedAllImages);
  streaming.Integer("CreatePrintImages", s.createPrintImages);

  const SettingsSection acad(file, kAutoCadSection, maxCharacters);
  acad.Text("Xrefs", s.acadXrefs);
  acad.Text("Fonts", s.acadFonts);
  acad.Integer("UseFonts", s.acadUseFonts);
  acad.Integer("UseDefaultLayerSettings", s.acadUseDefaultLayerSettings);
  acad.Integer("LoadBlocks", s.acadLoadBlocks);
  acad.Integer("OpenWithExtents", s.acadOpenWithExtents);
  acad.Integer("RenderMode", s.acadRenderMode);

  const SettingsSection microstation(file, kMicrostationSection, maxCharacters);
  microstation.Text("Xrefs", s.msXrefs);
  microstation.Text("FontResource", s.msFontResource);

  const SettingsSection pdf(file, "PDF", maxCharacters);
  pdf.Flag("UseRendering", s.pdfUseRendering);
  pdf.Flag("RendererAntialiase", s.pdfRendererAntialiase);
  pdf.Integer("RenderDPI", s.pdfRenderDpi);
  pdf.Flag("MapExtTrueTypeFontsViaUnicode", s.pdfMapExtTrueTypeFontsViaUnicode);
  pdf.Flag("DisableFreeTypeHinting", s.pdfDisableFreeTypeHinting);

  const SettingsSection server(file, kPasswordScrambleSection, maxCharacters);
  server.Text("User", s.user);
  server.Text("Domain", s.domain);
  server.Text("Password", s.password);
  // The text just read is the scrambled form, already cut to `maxCharacters`, and is turned plain
  // in place, so this must follow the read. The starting value of the scramble comes from the same
  // file.
  UnscramblePassword(s.password, PasswordScrambleStart(file));

  SettingsSection(file, "SYSTEM", maxCharacters).Integer("EnableWhiteListing", s.enableWhiteListing);
}

}  // namespace kw
