#include "Serravo/KwPageWorker/WorkerSettings.h"

#include <optional>
#include <string_view>

#include "Platform/Profile/Profile.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/PasswordScramble.h"
#include "Serravo/KwHttpGate/WhiteLists.h"

namespace kw::pageworker {
namespace {

// The profile read's buffer holds 520 characters: 519 and the terminating zero.
constexpr std::size_t kMaxValueCharacters = 519;

// The text cut after `count` UTF-16 characters, never inside a surrogate pair.
std::string CutToCharacters(const std::string& text, std::size_t count) {
  if (text.size() <= count) return text;  // no more characters than bytes
  std::u16string wide = Utf8ToUtf16(text);
  if (wide.size() <= count) return text;
  if (count > 0 && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) --count;
  wide.resize(count);
  return Utf16ToUtf8(wide);
}

class SectionReader {
 public:
  SectionReader(const IniFile& file, std::string_view section) : file_(file), section_(section) {}

  void Integer(std::string_view key, std::int32_t& member) const {
    if (std::optional<std::string> value = Value(key)) member = ParseInt(*value);
  }
  void Boolean(std::string_view key, std::int32_t& member) const {
    if (std::optional<std::string> value = Value(key)) member = ParseInt(*value) != 0 ? 1 : 0;
  }
  void Text(std::string_view key, std::string& member) const {
    if (std::optional<std::string> value = Value(key)) member = std::move(*value);
  }

 private:
  // The value, cut as the profile read cuts it; nothing when the key is missing or empty.
  std::optional<std::string> Value(std::string_view key) const {
    std::optional<std::string> value = file_.Find(section_, key);
    if (!value || value->empty()) return std::nullopt;
    return CutToCharacters(*value, kMaxValueCharacters);
  }

  const IniFile& file_;
  std::string_view section_;
};

void AppendXrefsExtra(const SectionReader& section, std::string& xrefs) {
  std::string extra;
  section.Text("XrefsExtra", extra);
  if (extra.empty()) return;
  xrefs = xrefs.empty() ? extra : xrefs + ";" + extra;
}

}  // namespace

WorkerSettings ReadWorkerSettings(const std::string& path) {
  WorkerSettings s;
  if (path.empty()) return s;
  const IniFile file = IniFile::Load(path);

  const SectionReader thumbnail(file, "THUMBNAIL");
  thumbnail.Integer("createthumbnails", s.createThumbnails);
  thumbnail.Integer("width", s.thumbnailWidth);
  thumbnail.Integer("height", s.thumbnailHeight);

  const SectionReader acad(file, "AutoCAD");
  acad.Text("Xrefs", s.acadXrefs);
  AppendXrefsExtra(acad, s.acadXrefs);
  acad.Text("Fonts", s.acadFonts);
  acad.Integer("UseFonts", s.acadUseFonts);
  acad.Integer("UseDefaultLayerSettings", s.acadUseDefaultLayerSettings);
  acad.Integer("LoadBlocks", s.acadLoadBlocks);
  acad.Integer("LoadXDATA", s.acadLoadXdata);
  acad.Integer("RenderMode", s.acadRenderMode);
  acad.Integer("RenderDeviation", s.acadRenderDeviation);
  acad.Integer("IgnoreFrozenLayers", s.acadIgnoreFrozenLayers);
  acad.Integer("OpenWithExtents", s.acadOpenWithExtents);
  acad.Integer("AllowRasterColor", s.acadAllowRasterColor);

  const SectionReader microstation(file, "Microstation");
  microstation.Text("Xrefs", s.msXrefs);
  AppendXrefsExtra(microstation, s.msXrefs);
  microstation.Text("FontResource", s.msFontResource);
  microstation.Integer("RecalcExtents", s.msRecalcExtents);
  microstation.Integer("RenderDeviation", s.msRenderDeviation);

  const SectionReader cad(file, "CAD");
  cad.Integer("LoadAs3D", s.loadAs3D);
  cad.Boolean("CopyXrefs", s.copyXrefs);

  const SectionReader streaming(file, "STREAMING");
  streaming.Integer("EmbedAllImages", s.embedAllImages);
  streaming.Integer("CreatePrintImages", s.createPrintImages);
  streaming.Integer("LargeImageSize", s.largeImageSize);
  streaming.Integer("SmallImageSize", s.smallImageSize);
  streaming.Integer("MaxEmbeddedSize", s.maxEmbeddedSize);

  const SectionReader pdf(file, "PDF");
  pdf.Boolean("UseRendering", s.pdfUseRendering);
  pdf.Boolean("RendererAntialiase", s.pdfRendererAntialiase);
  pdf.Integer("RenderDPI", s.pdfRenderDpi);
  pdf.Boolean("MapExtTrueTypeFontsViaUnicode", s.pdfMapExtTrueTypeFontsViaUnicode);
  pdf.Boolean("DisableFreeTypeHinting", s.pdfDisableFreeTypeHinting);
  pdf.Text("Password", s.pdfPassword);
  pdf.Integer("Hyperlinks", s.pdfHyperlinks);
  pdf.Integer("Bookmarks", s.pdfBookmarks);
  pdf.Integer("Layers", s.pdfLayers);

  const SectionReader publish(file, "Publish");
  publish.Text("xrefurl", s.xrefUrl);
  publish.Text("autheader", s.authHeader);

  SectionReader(file, "COMPARE").Text("PAPERFORMAT", s.paperFormat);

  const SectionReader server(file, kPasswordScrambleSection);
  server.Text("User", s.user);
  server.Text("Domain", s.domain);
  server.Text("Password", s.password);
  std::int32_t scrambleStart = kDefaultPasswordScrambleStart;
  server.Integer(kPasswordScrambleStartKey, scrambleStart);
  UnscramblePassword(s.password, static_cast<std::uint8_t>(scrambleStart));

  SectionReader(file, "SYSTEM").Integer("EnableWhiteListing", s.enableWhiteListing);
  if (s.enableWhiteListing != 0) s.urlWhiteList = LoadWhiteLists(file, {}).urls;
  return s;
}

}  // namespace kw::pageworker
