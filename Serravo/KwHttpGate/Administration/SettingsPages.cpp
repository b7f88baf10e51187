// The settings form (Config) and its save, the settings overview (ShowConfig), SetThumbnail,
// SetCache and the two log pages. Every value shown is HTML-escaped; the password is never shown.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Escape.h"
#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/Administration/CrossSite.h"
#include "Serravo/KwHttpGate/Administration/SettingsChanges.h"
#include "Serravo/KwHttpGate/Roads/Road.h"

namespace kw {
namespace {

constexpr std::string_view kTableStart = "<table border='1' cellpadding='4' cellspacing='0'>";

std::string SwitchText(int value) { return value != 0 ? "Yes" : "No"; }

std::string Minutes(int milliseconds) { return std::to_string(milliseconds / 60000); }

void HeadingRow(CHttpServerContext* pCtxt, std::string_view heading) {
  *pCtxt << "<tr><td colspan=2><b>" << heading << "</b></td></tr>\r\n";
}

void ValueRow(CHttpServerContext* pCtxt, std::string_view label, std::string_view value) {
  *pCtxt << "<tr><td>" << label << "</td><td>" << HtmlEscape(value) << "</td></tr>\r\n";
}

struct Input {
  std::string_view label;
  std::string_view name;
  int size;
  std::string value;
  std::string_view after = {};  // markup after the input
  bool password = false;
};

void InputRow(CHttpServerContext* pCtxt, const Input& input) {
  *pCtxt << "<tr><td>" << input.label << "</td><td><INPUT\t" << (input.password ? "type=password " : "")
         << "NAME=" << input.name << " size=\"" << input.size << "\" value=\"" << HtmlEscape(input.value) << "\">"
         << input.after << "</td></tr>\r\n";
}

// The CORS lines of the request's origin (none when it is refused), the page start and title.
void StartAdministrationPage(Server& server, CHttpServerContext* pCtxt) {
  server.AddHeader(pCtxt, server.BuildCorsHeader(pCtxt, false).c_str());
  server.StartContent(pCtxt);
  server.WriteTitle(pCtxt);
}

void WriteFormRows(CHttpServerContext* pCtxt, const GateSettings& s) {
  HeadingRow(pCtxt, "Config Settings");
  InputRow(pCtxt, {"Lock Configuration", "ConfigLocked", 10, "No"});
  if (s.serverLoginHidden == 0) {
    HeadingRow(pCtxt, "Document Server Authentication");
    InputRow(pCtxt, {"User Name", "UserName", 30, s.user});
    InputRow(pCtxt, {"Server Domain", "ServerDomain", 30, s.domain});
    InputRow(pCtxt, {"Password", "Password", 20, "", "&nbsp;&nbsp;(Leave blank if no change is required)", true});
  }
  HeadingRow(pCtxt, "Cache Settings");
  InputRow(pCtxt, {"Cache Folder", "CacheFolder", 80, s.cacheFolder});
  InputRow(pCtxt, {"Cache Size", "CacheSize", 20, std::to_string(s.cacheSize)});
  InputRow(pCtxt, {"Always Overwrite Cache for URL", "CacheAlwaysOverwrite", 20, SwitchText(s.alwaysOverwriteUrl)});
  HeadingRow(pCtxt, "Upload Settings");
  InputRow(pCtxt, {"Upload Folder", "UploadFolder", 80, s.uploadFolder});
  HeadingRow(pCtxt, "Symbol Library Settings");
  InputRow(pCtxt, {"Library Folder", "LibraryPath", 80, s.symbolsFolder});
  HeadingRow(pCtxt, "Streaming &amp; Conversion Settings");
  InputRow(pCtxt, {"Page Mode", "PageMode", 10, SwitchText(s.pageMode)});
  InputRow(pCtxt, {"Embed All Images in Vector Streams", "VectorEmbedAll", 10, SwitchText(s.embedAllImages)});
  InputRow(pCtxt, {"Delayed Print Image Generation", "DelayedPrintImage", 10, SwitchText(s.createPrintImages == 0)});
  InputRow(pCtxt, {"Conversion Timout", "ConvTimeOut", 10, Minutes(s.timeOut), " Minutes"});
  InputRow(pCtxt, {"Maximum Memory Usage", "ConvMaxMemory", 10, std::to_string(s.maxMemory), " MB"});
  HeadingRow(pCtxt, "Thumbnail Settings");
  InputRow(pCtxt, {"Create Thumbnails", "CreateThumbNails", 10, SwitchText(s.createThumbnails)});
  InputRow(pCtxt, {"Thumbnail Width", "ThumbnailWidth", 10, std::to_string(s.thumbnailWidth)});
  InputRow(pCtxt, {"Thumbnail Height", "ThumbnailHeight", 10, std::to_string(s.thumbnailHeight)});
  HeadingRow(pCtxt, "AutoCAD Settings");
  InputRow(pCtxt, {"AutoCAD XRef Folders", "AcadXrefs", 80, s.acadXrefs});
  InputRow(pCtxt, {"AutoCAD Font Folders", "AcadFonts", 80, s.acadFonts});
  InputRow(pCtxt, {"Use AutoCAD Fonts", "UseAcadFonts", 10, SwitchText(s.acadUseFonts)});
  InputRow(pCtxt, {"Load Blocks and Attributes", "AcadLoadBlocks", 10, SwitchText(s.acadLoadBlocks)});
  InputRow(pCtxt,
           {"Use Default Layer Settings", "UseDefaultLayerSettings", 10, SwitchText(s.acadUseDefaultLayerSettings)});
  InputRow(pCtxt, {"Render Mode", "AcadRenderMode", 10, std::to_string(s.acadRenderMode),
                   "&nbsp;&nbsp;<i>0 = Legacy mode (Ardello or Vistagate), 1 = Default Lumora mode</i>"});
  InputRow(pCtxt, {"Load With Extents", "LoadWithExtents", 10, SwitchText(s.acadOpenWithExtents)});
  HeadingRow(pCtxt, "Microstation Settings");
  InputRow(pCtxt, {"Microstation XRef Folders", "MsXrefs", 80, s.msXrefs});
  InputRow(pCtxt, {"Microstation Font Resource", "MsFont", 80, s.msFontResource});
}

void WriteOverviewRows(CHttpServerContext* pCtxt, const GateSettings& s, const std::string& settingsFile) {
  HeadingRow(pCtxt, "System Settings");
  ValueRow(pCtxt, "Use WhiteListing", SwitchText(s.enableWhiteListing));
  if (s.serverLoginHidden == 0) {
    ValueRow(pCtxt, "User Name", s.user);
    ValueRow(pCtxt, "Server Domain", s.domain);
  }
  ValueRow(pCtxt, "Configfile", settingsFile);
  ValueRow(pCtxt, "Uploadfolder", s.uploadFolder);
  ValueRow(pCtxt, "Symbol Library Folder", s.symbolsFolder);
  HeadingRow(pCtxt, "Publisher Settings");
  ValueRow(pCtxt, "Cachefolder", s.cacheFolder);
  ValueRow(pCtxt, "Cachesize", std::to_string(s.cacheSize));
  ValueRow(pCtxt, "Conversion Timeout", Minutes(s.timeOut) + " Minutes");
  ValueRow(pCtxt, "Maximum Memory Usage", s.maxMemory == 0 ? "No Limit" : std::to_string(s.maxMemory) + " MB");
  ValueRow(pCtxt, "Always Overwrite Cache for URL", SwitchText(s.alwaysOverwriteUrl));
  ValueRow(pCtxt, "PageMode", SwitchText(s.pageMode));
  ValueRow(pCtxt, "Embed All Images in Vector Streams", SwitchText(s.embedAllImages));
  ValueRow(pCtxt, "Delayed Print Image Generation", SwitchText(s.createPrintImages == 0));
  ValueRow(pCtxt, "Createthumbnails", SwitchText(s.createThumbnails));
  ValueRow(pCtxt, "Thumbnailwidth", std::to_string(s.thumbnailWidth));
  ValueRow(pCtxt, "Thumbnailheight", std::to_string(s.thumbnailHeight));
  HeadingRow(pCtxt, "AutoCAD Settings");
  ValueRow(pCtxt, "XRef Folders", s.acadXrefs);
  ValueRow(pCtxt, "Font Folders", s.acadFonts);
  ValueRow(pCtxt, "Use Fonts", SwitchText(s.acadUseFonts));
  ValueRow(pCtxt, "Use Default Layer Settings", SwitchText(s.acadUseDefaultLayerSettings));
  ValueRow(pCtxt, "Load with extents", SwitchText(s.acadOpenWithExtents));
  ValueRow(pCtxt, "Render Mode", std::to_string(s.acadRenderMode));
  HeadingRow(pCtxt, "Microstation Settings");
  ValueRow(pCtxt, "XRef Folders", s.msXrefs);
  ValueRow(pCtxt, "Font Resource", s.msFontResource);
}

// A notice above the overview: what became of a save that did not go through.
struct Notice {
  DWORD status;
  std::string heading;
  std::vector<std::string> lines;
};

// The overview page after the page start: the name, version and notice line, the notice when
// there is one, and the settings unless the configuration is locked.
void WriteOverview(Server& server, CHttpServerContext* pCtxt, const Notice* notice) {
  *pCtxt << "<Font size=4><b>Corvane Serravo</b></Font>"
         << "<br>"
         << "<b>"
         << "Version: " << CKwHttpGateExtension::GetModuleVersion() << "<br>"
         << "Free software under the GNU Affero General Public License, version 3 or later."
         << "<br>";
  if (notice != nullptr) {
    *pCtxt << "</b><p><b>" << HtmlEscape(notice->heading) << "</b>";
    if (!notice->lines.empty()) {
      *pCtxt << "<ul>";
      for (const std::string& line : notice->lines) *pCtxt << "<li>" << HtmlEscape(line) << "</li>";
      *pCtxt << "</ul>";
    }
  }
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  if (settings->locked == 0) {
    *pCtxt << "</b>"
           << "<p>" << kTableStart << "\r\n";
    WriteOverviewRows(pCtxt, *settings, server.Paths().settingsFile);
    *pCtxt << "</table>";
  }
  server.EndContent(pCtxt);
}

// Works out a change from the settings in force and stores it: in the settings file key by key,
// then in memory; a changed symbols folder has its libraries read again. Concurrent changes take
// turns. A refused value stores nothing; a key that cannot be written leaves the settings in
// memory as they were.
template <class MakeChange>
std::optional<Notice> ChangeSettings(Server& server, MakeChange makeChange) {
  const std::lock_guard lock(server.SettingsChangeLock());
  SettingsChange change = makeChange(*server.Settings());
  if (!change.refusals.empty())
    return Notice{HTTP_STATUS_BAD_REQUEST, "Nothing was saved:", std::move(change.refusals)};
  if (const Outcome written = WriteSettingsChange(server.Paths().settingsFile, change); !written) {
    server.WriteErrorLog(written.message());
    return Notice{HTTP_STATUS_SERVER_ERROR, "The settings were not saved:", {written.message()}};
  }
  const bool uploadFolderChanged = change.settings.uploadFolder != server.Settings()->uploadFolder;
  if (uploadFolderChanged && change.settings.enableWhiteListing != 0) {
    // The upload folder heads the folder white list.
    change.settings.whiteLists =
        LoadWhiteLists(IniFile::Load(server.Paths().settingsFile), change.settings.uploadFolder);
  }
  const bool reload = change.symbolsFolderChanged;
  server.ReplaceSettings(std::move(change.settings));
  if (reload) server.ReloadSymbolLibraries(false);
  return std::nullopt;
}

// The answer of a change without a page of its own: nothing when it was stored, otherwise a page
// with the reason and a failure status.
void AnswerChange(Server& server, CHttpServerContext* pCtxt, const std::optional<Notice>& notice) {
  if (!notice) return;
  pCtxt->m_dwStatusCode = notice->status;
  server.StartContent(pCtxt);
  server.WriteTitle(pCtxt);
  *pCtxt << "<b>" << HtmlEscape(notice->heading) << "</b><ul>";
  for (const std::string& line : notice->lines) *pCtxt << "<li>" << HtmlEscape(line) << "</li>";
  *pCtxt << "</ul>";
  server.EndContent(pCtxt);
}

void SendLog(Server& server, CHttpServerContext* pCtxt, const std::string& path) {
  // A log that is missing or cannot be opened gives no body; an origin that is refused, nothing.
  const Result<UniqueFd> file = OpenCacheFile(path);
  if (!file) return;
  if (const long error = TransmitOpenFile(server, pCtxt, *file, "Content-Type: text/plain")) {
    server.WriteErrorLog("TransmitFile failed. Log : " + path + ", Error code : " + std::to_string(error));
  }
}

}  // namespace

void ShowSettingsForm(Server& server, CHttpServerContext* pCtxt) {
  StartAdministrationPage(server, pCtxt);
  server.WriteVersionBanner(pCtxt);
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  if (settings->locked == 0) {
    *pCtxt << "<p>"
           << "<b><font size=4>Configuration</font></b>"
           << "<p>"
           << "Using Config File: " << HtmlEscape(server.Paths().settingsFile) << "<br>\r\n"
           << "<FORM action=\"kwhttpgate.dll?FormRequest\" method=post>\r\n"
           << "<INPUT TYPE=hidden NAME=\"MfcISAPICommand\" VALUE=\"FormRequest\">\r\n"
           << "<INPUT TYPE=hidden NAME=\"Command\" VALUE=\"Config\">\r\n"
           << "<br>" << kTableStart << "\r\n";
    WriteFormRows(pCtxt, *settings);
    *pCtxt << "</table>"
           << "<p>"
           << "<INPUT\tTYPE=submit NAME=Upload value=\"Submit\">"
           << "</FORM>\r\n";
  }
  server.EndContent(pCtxt);
}

void ShowSettingsOverview(Server& server, CHttpServerContext* pCtxt) {
  StartAdministrationPage(server, pCtxt);
  WriteOverview(server, pCtxt, nullptr);
}

void SaveSettingsForm(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  if (!AdmitChangeFromOwnSite(server, pCtxt)) return;
  const std::optional<Notice> notice =
      server.Settings()->locked != 0
          ? Notice{HTTP_STATUS_FORBIDDEN, "The configuration is locked: nothing was changed.", {}}
          : ChangeSettings(server, [&](const GateSettings& current) { return SettingsFormChange(current, fields); });
  if (notice) pCtxt->m_dwStatusCode = notice->status;
  // The FormRequest dispatch has added the CORS lines.
  server.StartContent(pCtxt);
  server.WriteTitle(pCtxt);
  WriteOverview(server, pCtxt, notice ? &*notice : nullptr);
}

void SetThumbnail(Server& server, CHttpServerContext* pCtxt, LONG createThumbnails, LONG width, LONG height) {
  if (!AdmitChangeFromOwnSite(server, pCtxt)) return;
  AnswerChange(server, pCtxt, ChangeSettings(server, [&](const GateSettings& current) {
                 return ThumbnailChange(current, createThumbnails, width, height);
               }));
}

void SetCache(Server& server, CHttpServerContext* pCtxt, const std::string& folder, LONG size) {
  if (!AdmitChangeFromOwnSite(server, pCtxt)) return;
  AnswerChange(server, pCtxt,
               ChangeSettings(server, [&](const GateSettings& current) { return CacheChange(current, folder, size); }));
}

void ShowErrorLog(Server& server, CHttpServerContext* pCtxt) { SendLog(server, pCtxt, server.Paths().errorLog); }

void ShowLogFile(Server& server, CHttpServerContext* pCtxt) { SendLog(server, pCtxt, server.Paths().logFile); }

}  // namespace kw
