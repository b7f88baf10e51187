// The settings form (Config) and its save, the settings overview (ShowConfig), SetThumbnail,
// SetCache and the two log pages. Every value shown is HTML-escaped; the password is never shown.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Escape.h"
#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/Administration/SettingsChanges.h"
#include "Serravo/KwHttpGate/Roads/Road.h"

namespace kw {
namespace {

constexpr std::string_view kTableStart = "<table border='1' cellpadding='4' cellspacing='0'>";

std::string SwitchText(int value) { return value != 0 ? "Yes" : "No"; }

std::string Minutes(int milliseconds) { return std::to_string(milliseconds / 60000); }

void HeadingRow(CHtmlStream& page, std::string_view heading) {
  page << "<tr><td colspan=2><b>" << heading << "</b></td></tr>\r\n";
}

void ValueRow(CHtmlStream& page, std::string_view label, std::string_view value) {
  page << "<tr><td>" << label << "</td><td>" << HtmlEscape(value) << "</td></tr>\r\n";
}

struct Input {
  std::string_view label;
  std::string_view name;
  int size;
  std::string value;
  std::string_view after = {};  // markup after the input
  bool password = false;
};

void InputRow(CHtmlStream& page, const Input& input) {
  page << "<tr><td>" << input.label << "</td><td><INPUT\t" << (input.password ? "type=password " : "")
       << "NAME=" << input.name << " size=\"" << input.size << "\" value=\"" << HtmlEscape(input.value) << "\">"
       << input.after << "</td></tr>\r\n";
}

// An administration page: it carries the CORS lines of an admitted origin.
Reply AdministrationPage(std::string page, DWORD status = HTTP_STATUS_OK) {
  Reply reply = Reply::Page(std::move(page), status);
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

void WriteFormRows(CHtmlStream& page, const GateSettings& s) {
  HeadingRow(page, "Config Settings");
  InputRow(page, {"Lock Configuration", "ConfigLocked", 10, "No"});
  if (s.serverLoginHidden == 0) {
    HeadingRow(page, "Document Server Authentication");
    InputRow(page, {"User Name", "UserName", 30, s.user});
    InputRow(page, {"Server Domain", "ServerDomain", 30, s.domain});
    InputRow(page, {"Password", "Password", 20, "", "&nbsp;&nbsp;(Leave blank if no change is required)", true});
  }
  HeadingRow(page, "Cache Settings");
  InputRow(page, {"Cache Folder", "CacheFolder", 80, s.cacheFolder});
  InputRow(page, {"Cache Size", "CacheSize", 20, std::to_string(s.cacheSize)});
  InputRow(page, {"Always Overwrite Cache for URL", "CacheAlwaysOverwrite", 20, SwitchText(s.alwaysOverwriteUrl)});
  HeadingRow(page, "Upload Settings");
  InputRow(page, {"Upload Folder", "UploadFolder", 80, s.uploadFolder});
  HeadingRow(page, "Symbol Library Settings");
  InputRow(page, {"Library Folder", "LibraryPath", 80, s.symbolsFolder});
  HeadingRow(page, "Streaming &amp; Conversion Settings");
  InputRow(page, {"Page Mode", "PageMode", 10, SwitchText(s.pageMode)});
  InputRow(page, {"Embed All Images in Vector Streams", "VectorEmbedAll", 10, SwitchText(s.embedAllImages)});
  InputRow(page, {"Delayed Print Image Generation", "DelayedPrintImage", 10, SwitchText(s.createPrintImages == 0)});
  InputRow(page, {"Conversion Timout", "ConvTimeOut", 10, Minutes(s.timeOut), " Minutes"});
  InputRow(page, {"Maximum Memory Usage", "ConvMaxMemory", 10, std::to_string(s.maxMemory), " MB"});
  HeadingRow(page, "Thumbnail Settings");
  InputRow(page, {"Create Thumbnails", "CreateThumbNails", 10, SwitchText(s.createThumbnails)});
  InputRow(page, {"Thumbnail Width", "ThumbnailWidth", 10, std::to_string(s.thumbnailWidth)});
  InputRow(page, {"Thumbnail Height", "ThumbnailHeight", 10, std::to_string(s.thumbnailHeight)});
  HeadingRow(page, "AutoCAD Settings");
  InputRow(page, {"AutoCAD XRef Folders", "AcadXrefs", 80, s.acadXrefs});
  InputRow(page, {"AutoCAD Font Folders", "AcadFonts", 80, s.acadFonts});
  InputRow(page, {"Use AutoCAD Fonts", "UseAcadFonts", 10, SwitchText(s.acadUseFonts)});
  InputRow(page, {"Load Blocks and Attributes", "AcadLoadBlocks", 10, SwitchText(s.acadLoadBlocks)});
  InputRow(page,
           {"Use Default Layer Settings", "UseDefaultLayerSettings", 10, SwitchText(s.acadUseDefaultLayerSettings)});
  InputRow(page, {"Render Mode", "AcadRenderMode", 10, std::to_string(s.acadRenderMode),
                  "&nbsp;&nbsp;<i>0 = Legacy mode (Ardello or Vistagate), 1 = Default Lumora mode</i>"});
  InputRow(page, {"Load With Extents", "LoadWithExtents", 10, SwitchText(s.acadOpenWithExtents)});
  HeadingRow(page, "Microstation Settings");
  InputRow(page, {"Microstation XRef Folders", "MsXrefs", 80, s.msXrefs});
  InputRow(page, {"Microstation Font Resource", "MsFont", 80, s.msFontResource});
}

void WriteOverviewRows(CHtmlStream& page, const GateSettings& s, const std::string& settingsFile) {
  HeadingRow(page, "System Settings");
  ValueRow(page, "Use WhiteListing", SwitchText(s.enableWhiteListing));
  if (s.serverLoginHidden == 0) {
    ValueRow(page, "User Name", s.user);
    ValueRow(page, "Server Domain", s.domain);
  }
  ValueRow(page, "Configfile", settingsFile);
  ValueRow(page, "Uploadfolder", s.uploadFolder);
  ValueRow(page, "Symbol Library Folder", s.symbolsFolder);
  HeadingRow(page, "Publisher Settings");
  ValueRow(page, "Cachefolder", s.cacheFolder);
  ValueRow(page, "Cachesize", std::to_string(s.cacheSize));
  ValueRow(page, "Conversion Timeout", Minutes(s.timeOut) + " Minutes");
  ValueRow(page, "Maximum Memory Usage", s.maxMemory == 0 ? "No Limit" : std::to_string(s.maxMemory) + " MB");
  ValueRow(page, "Always Overwrite Cache for URL", SwitchText(s.alwaysOverwriteUrl));
  ValueRow(page, "PageMode", SwitchText(s.pageMode));
  ValueRow(page, "Embed All Images in Vector Streams", SwitchText(s.embedAllImages));
  ValueRow(page, "Delayed Print Image Generation", SwitchText(s.createPrintImages == 0));
  ValueRow(page, "Createthumbnails", SwitchText(s.createThumbnails));
  ValueRow(page, "Thumbnailwidth", std::to_string(s.thumbnailWidth));
  ValueRow(page, "Thumbnailheight", std::to_string(s.thumbnailHeight));
  HeadingRow(page, "AutoCAD Settings");
  ValueRow(page, "XRef Folders", s.acadXrefs);
  ValueRow(page, "Font Folders", s.acadFonts);
  ValueRow(page, "Use Fonts", SwitchText(s.acadUseFonts));
  ValueRow(page, "Use Default Layer Settings", SwitchText(s.acadUseDefaultLayerSettings));
  ValueRow(page, "Load with extents", SwitchText(s.acadOpenWithExtents));
  ValueRow(page, "Render Mode", std::to_string(s.acadRenderMode));
  HeadingRow(page, "Microstation Settings");
  ValueRow(page, "XRef Folders", s.msXrefs);
  ValueRow(page, "Font Resource", s.msFontResource);
}

// A notice above the overview: what became of a save that did not go through.
struct Notice {
  DWORD status;
  std::string heading;
  std::vector<std::string> lines;
};

// The overview page after the page start: the name, version and notice line, the notice when
// there is one, and the settings unless the configuration is locked.
void WriteOverview(const Server& server, CHtmlStream& page, const Notice* notice) {
  page << "<Font size=4><b>Corvane Serravo</b></Font>"
       << "<br>"
       << "<b>"
       << "Version: " << CKwHttpGateExtension::GetModuleVersion() << "<br>"
       << "Free software under the GNU Affero General Public License, version 3 or later."
       << "<br>";
  if (notice != nullptr) {
    page << "</b><p><b>" << HtmlEscape(notice->heading) << "</b>";
    if (!notice->lines.empty()) {
      page << "<ul>";
      for (const std::string& line : notice->lines) page << "<li>" << HtmlEscape(line) << "</li>";
      page << "</ul>";
    }
  }
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  if (settings->locked == 0) {
    page << "</b>"
         << "<p>" << kTableStart << "\r\n";
    WriteOverviewRows(page, *settings, server.Paths().settingsFile);
    page << "</table>";
  }
  page << PageEnd();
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
Reply ChangeAnswer(const std::optional<Notice>& notice) {
  if (!notice) return Reply::Nothing();
  CHtmlStream page;
  page << PageStart() << "<b>" << HtmlEscape(notice->heading) << "</b><ul>";
  for (const std::string& line : notice->lines) page << "<li>" << HtmlEscape(line) << "</li>";
  page << "</ul>" << PageEnd();
  return Reply::Page(page.Take(), notice->status);
}

// A log that is missing or cannot be opened gives no body; an origin that is refused, nothing.
Reply LogReply(const std::string& path) {
  Result<Reply> reply = CacheFileReply(path, kPlainTextContentType);
  return reply ? std::move(*reply) : Reply::Nothing();
}

}  // namespace

Reply ShowSettingsForm(Server& server, const Request&) {
  CHtmlStream page;
  page << PageStart() << CKwHttpGateExtension::VersionBanner();
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  if (settings->locked == 0) {
    page << "<p>"
         << "<b><font size=4>Configuration</font></b>"
         << "<p>"
         << "Using Config File: " << HtmlEscape(server.Paths().settingsFile) << "<br>\r\n"
         << "<FORM action=\"kwhttpgate.dll?FormRequest\" method=post>\r\n"
         << "<INPUT TYPE=hidden NAME=\"MfcISAPICommand\" VALUE=\"FormRequest\">\r\n"
         << "<INPUT TYPE=hidden NAME=\"Command\" VALUE=\"Config\">\r\n"
         << "<br>" << kTableStart << "\r\n";
    WriteFormRows(page, *settings);
    page << "</table>"
         << "<p>"
         << "<INPUT\tTYPE=submit NAME=Upload value=\"Submit\">"
         << "</FORM>\r\n";
  }
  page << PageEnd();
  return AdministrationPage(page.Take());
}

Reply ShowSettingsOverview(Server& server, const Request&) {
  CHtmlStream page;
  page << PageStart();
  WriteOverview(server, page, nullptr);
  return AdministrationPage(page.Take());
}

Reply SaveSettingsForm(Server& server, const Request& request, const FormFields& fields) {
  // A locked configuration changes nothing: the answer is the overview, as ShowConfig shows it.
  if (server.Settings()->locked != 0) {
    server.WriteErrorLog("Config refused: the configuration is locked");
    return ShowSettingsOverview(server, request);
  }
  const std::optional<Notice> notice =
      ChangeSettings(server, [&](const GateSettings& current) { return SettingsFormChange(current, fields); });
  CHtmlStream page;
  page << PageStart();
  WriteOverview(server, page, notice ? &*notice : nullptr);
  return AdministrationPage(page.Take(), notice ? notice->status : HTTP_STATUS_OK);
}

Reply SetThumbnail(Server& server, const Request&, LONG createThumbnails, LONG width, LONG height) {
  return ChangeAnswer(ChangeSettings(
      server, [&](const GateSettings& current) { return ThumbnailChange(current, createThumbnails, width, height); }));
}

Reply SetCache(Server& server, const Request&, const std::string& folder, LONG size) {
  return ChangeAnswer(
      ChangeSettings(server, [&](const GateSettings& current) { return CacheChange(current, folder, size); }));
}

Reply ShowErrorLog(Server& server, const Request&) { return LogReply(server.Paths().errorLog); }

Reply ShowLogFile(Server& server, const Request&) { return LogReply(server.Paths().logFile); }

}  // namespace kw
