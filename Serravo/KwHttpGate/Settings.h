// The settings of the server: the paths beside the module and the keys of kwhttpgate.ini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Profile/Profile.h"
#include "Serravo/Shared/SettingsTable.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw {

// The files and programs beside the module. The folder ends with '/'.
struct ModulePaths {
  std::string moduleFolder;
  std::string settingsFile;         // kwhttpgate.ini
  std::string errorLog;             // kwhttpgate_error.log
  std::string logFile;              // kwhttpgate.log
  std::string calibrationFile;      // KwCalibrate.ini
  std::string clientConfiguration;  // defaultconfig.xml
  std::string archiveLibrary;       // KwArchive.so
  std::string pageWorker;           // kwpageworker
  std::string officeConverter;      // kwOfficeToPdf
  std::string suiteConverter;       // kwsuitepdf
  bool officeConverterPresent = false;
  bool suiteConverterPresent = false;
};

// The paths beside the module folder `folder` (with or without its trailing '/'), and whether the
// two converters are there.
ModulePaths MakeModulePaths(std::string_view folder);

// The settings of the server: the keys the table gives it, and the white lists.
struct GateSettings : SettingValues {
  GateSettings() = default;
  explicit GateSettings(std::string_view moduleFolder) : SettingValues(moduleFolder) {}

  // WHITELISTFOLDER, WHITELISTURL, WHITELISTCORS (read when enableWhiteListing is set)
  WhiteLists whiteLists;
  // The settings of the file that are not used, each with the reason (for the error log).
  std::vector<std::string> unusedSettings;
};

// Why the settings' upload folder cannot be used, "Upload Folder: ..." (ClientFolderRefusal against
// the installation folder `moduleFolder`, the registry folder and the settings' cache and stamps
// folders); nothing when it can.
std::optional<std::string> UploadFolderProblem(const SettingValues& settings, std::string_view moduleFolder);

// Why the settings' cache folder cannot be used, "Cache Folder: ..." (ClientFolderRefusal against
// the installation folder, which it may lie in only as the installation's own cache folder or
// below it, the registry folder and the stamps folder); nothing when it can.
std::optional<std::string> CacheFolderProblem(const SettingValues& settings, std::string_view moduleFolder);

// The installation's folders that the cache and upload folders must keep apart from, resolved
// (ResolvedAsFarAsItExists) for one stamps folder: the installation folder, the registry folder,
// the stamps folder and the installation's own cache folder. They move only with the settings or
// the installation, so a server resolves them once for the settings in force.
struct InstallationFolders {
  std::string stampsSetting;  // the stamps folder as the settings name it
  std::string module;
  std::string registry;
  std::string stamps;
  std::string ownCache;
};
InstallationFolders ResolveInstallationFolders(const SettingValues& settings, std::string_view moduleFolder);

// The refusal of the cache folder, else of the upload folder, as CacheFolderProblem and
// UploadFolderProblem give them, with the installation's folders resolved beforehand: only the
// two folders themselves are resolved again, the cache folder not when its resolution is given.
std::optional<std::string> FoldersProblem(const SettingValues& settings, const InstallationFolders& installation,
                                          const std::string* cacheResolved = nullptr);

// Puts aside the folders of `settings` that are refused now (resolved as the file system stands):
// an upload folder is not used (left empty, out of the folder white list); a cache folder gives
// way to the installation's own. Returns why, one text a folder ("...; it is not used").
std::vector<std::string> SetAsideRefusedFolders(GateSettings& settings, std::string_view moduleFolder);

// The keys the server reads (ReadSettings), over the defaults for a module in `moduleFolder`; the
// folders SetAsideRefusedFolders refuses are put aside (and named among the unused settings); an
// empty AutoCAD Fonts becomes the upload folder followed by ";".
GateSettings LoadGateSettings(const IniFile& file, std::string_view moduleFolder);

}  // namespace kw
