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

// The value a form field shows for the setting of its row.
std::string FormValue(const SettingRow& row, const GateSettings& s) {
  switch (row.form.rule) {
    case FormRule::kSwitch:
    case FormRule::kOnlyOn: return SwitchText(s.*row.number);
    case FormRule::kInvertedSwitch: return SwitchText(s.*row.number == 0);
    case FormRule::kNumber: return std::to_string(s.*row.number);
    case FormRule::kMinutes: return Minutes(s.*row.number);
    case FormRule::kText:
    case FormRule::kFolder: return s.*row.text;
    case FormRule::kPassword: return {};
  }
  return {};
}

void InputRow(CHtmlStream& page, const SettingRow& row, const GateSettings& s) {
  const FormField& field = row.form;
  page << "<tr><td>" << field.label << "</td><td><INPUT\t"
       << (field.rule == FormRule::kPassword ? "type=password " : "") << "NAME=" << field.name << " size=\""
       << field.size << "\" value=\"" << HtmlEscape(FormValue(row, s)) << "\">" << field.after << "</td></tr>\r\n";
}

// An administration page: it carries the CORS lines of an admitted origin.
Reply AdministrationPage(std::string page, DWORD status = HTTP_STATUS_OK) {
  Reply reply = Reply::Page(std::move(page), status);
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

// The fields of the settings table in their places, each heading above its fields.
void WriteFormRows(CHtmlStream& page, const GateSettings& s) {
  FormHeading heading = FormHeading::kNone;
  for (const SettingRow* row : FormRowsInPlace()) {
    if (row->form.heading == FormHeading::kAuthentication && s.serverLoginHidden != 0) continue;
    if (row->form.heading != heading) {
      heading = row->form.heading;
      HeadingRow(page, HtmlEscape(FormHeadingText(heading)));
    }
    InputRow(page, *row, s);
  }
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
  for (std::string& refusal : FolderRefusals(*server.Settings(), change.settings, server.Paths().moduleFolder)) {
    change.refusals.push_back(std::move(refusal));
  }
  if (!change.refusals.empty()) {
    for (const std::string& refusal : change.refusals) server.WriteErrorLog("Settings change refused: " + refusal);
    return Notice{HTTP_STATUS_BAD_REQUEST, "Nothing was saved:", std::move(change.refusals)};
  }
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
