#include "Serravo/KwPageWorker/WorkerSettings.h"

#include <optional>
#include <string_view>

#include "Platform/Profile/Profile.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw::pageworker {
namespace {

// The profile read's buffer holds 520 characters: 519 and the terminating zero.
constexpr std::size_t kMaxValueCharacters = 519;

// A section of the settings file as the cache processor reads it.
class SectionReader : public SettingsSection {
 public:
  SectionReader(const IniFile& file, std::string_view section) : SettingsSection(file, section, kMaxValueCharacters) {}
};

void AppendXrefsExtra(const SectionReader& section, std::string& xrefs) {
  std::string extra;
  section.Text(kXrefsExtraKey, extra);
  if (extra.empty()) return;
  xrefs = xrefs.empty() ? extra : xrefs + ";" + extra;
}

}  // namespace

WorkerSettings ReadWorkerSettings(const std::string& path) {
  WorkerSettings s;
  if (path.empty()) return s;
  const IniFile file = IniFile::Load(path);

  ReadSharedSettings(file, kMaxValueCharacters, s);

  const SectionReader acad(file, kAutoCadSection);
  AppendXrefsExtra(acad, s.acadXrefs);
  acad.Integer("LoadXDATA", s.acadLoadXdata);
  acad.Integer("RenderDeviation", s.acadRenderDeviation);
  acad.Integer("IgnoreFrozenLayers", s.acadIgnoreFrozenLayers);
  acad.Integer("AllowRasterColor", s.acadAllowRasterColor);

  const SectionReader microstation(file, kMicrostationSection);
  AppendXrefsExtra(microstation, s.msXrefs);
  microstation.Integer("RecalcExtents", s.msRecalcExtents);
  microstation.Integer("RenderDeviation", s.msRenderDeviation);

  const SectionReader cad(file, "CAD");
  cad.Integer("LoadAs3D", s.loadAs3D);
  cad.Flag("CopyXrefs", s.copyXrefs);

  const SectionReader streaming(file, kStreamingSection);
  streaming.Integer("LargeImageSize", s.largeImageSize);
  streaming.Integer("SmallImageSize", s.smallImageSize);
  streaming.Integer("MaxEmbeddedSize", s.maxEmbeddedSize);

  const SectionReader pdf(file, "PDF");
  pdf.Text("Password", s.pdfPassword);
  pdf.Integer("Hyperlinks", s.pdfHyperlinks);
  pdf.Integer("Bookmarks", s.pdfBookmarks);
  pdf.Integer("Layers", s.pdfLayers);

  const SectionReader publish(file, "Publish");
  publish.Text("xrefurl", s.xrefUrl);
  publish.Text("autheader", s.authHeader);

  SectionReader(file, kCompareSection).Text("PAPERFORMAT", s.paperFormat);

  if (s.enableWhiteListing != 0) s.urlWhiteList = LoadWhiteLists(file, {}).urls;
  return s;
}

}  // namespace kw::pageworker
