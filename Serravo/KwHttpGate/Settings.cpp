/*
 * Derives the server's paths and settings from the module folder and the settings file, and
 * decides whether the cache and upload folders may be used. Loading starts from the defaults,
 * reads the keys, puts refused folders aside and only then builds what depends on the upload
 * folder. The folder checks come in two forms: one starts from the folders as the settings name
 * them, the other takes installation folders resolved beforehand, so that repeated checks do less
 * work.
 */
#include "Serravo/KwHttpGate/Settings.h"

#include "Common/Paths.h"
#include "Platform/Registry/Store.h"
#include "Platform/System/Files.h"
#include "Serravo/Shared/FolderPaths.h"

namespace kw {

ModulePaths MakeModulePaths(std::string_view folder) {
  ModulePaths paths;
  // Joining with an empty name leaves the folder with its trailing '/', so names can be appended
  // directly: "/opt/kw" gives "/opt/kw/kwhttpgate.ini".
  paths.moduleFolder = JoinPathA(folder, "");
  const auto beside = [&](std::string_view name) { return paths.moduleFolder + std::string(name); };
  paths.settingsFile = beside("kwhttpgate.ini");
  paths.errorLog = beside("kwhttpgate_error.log");
  paths.logFile = beside("kwhttpgate.log");
  paths.calibrationFile = beside("KwCalibrate.ini");
  paths.clientConfiguration = beside("defaultconfig.xml");
  paths.archiveLibrary = beside("KwArchive.so");
  paths.pageWorker = beside("kwpageworker");
  paths.officeConverter = beside("kwOfficeToPdf");
  paths.suiteConverter = beside("kwsuitepdf");
  // Looked up once here; a converter installed later is not seen until the paths are made again.
  paths.officeConverterPresent = FileExists(paths.officeConverter);
  paths.suiteConverterPresent = FileExists(paths.suiteConverter);
  return paths;
}

namespace {

std::string Problem(std::string SettingValues::*folder, const std::string& refusal) {
  return std::string(SettingOf(folder).form.label) + ": " + refusal;
}

}  // namespace

std::optional<std::string> UploadFolderProblem(const SettingValues& settings, std::string_view moduleFolder) {
  const std::string ownFolders[] = {std::string(moduleFolder), registry::RegistryFolder().string(),
                                    settings.cacheFolder, settings.stampsFolder};
  const std::optional<std::string> refusal = ClientFolderRefusal(settings.uploadFolder, ownFolders);
  if (!refusal) return std::nullopt;
  return Problem(&SettingValues::uploadFolder, *refusal);
}

std::optional<std::string> CacheFolderProblem(const SettingValues& settings, std::string_view moduleFolder) {
  // The upload folder is not in this list: a clash between the two is charged to the upload
  // folder, whose own list holds the cache folder.
  const std::string ownFolders[] = {std::string(moduleFolder), registry::RegistryFolder().string(),
                                    settings.stampsFolder};
  const std::optional<std::string> refusal =
      ClientFolderRefusal(settings.cacheFolder, ownFolders, SettingValues(moduleFolder).cacheFolder);
  if (!refusal) return std::nullopt;
  return Problem(&SettingValues::cacheFolder, *refusal);
}

InstallationFolders ResolveInstallationFolders(const SettingValues& settings, std::string_view moduleFolder) {
  const auto resolved = [](std::string_view folder) {
    return folder.empty() ? std::string() : ResolvedAsFarAsItExists(folder);
  };
  // The order follows the fields of InstallationFolders; all are strings, so a swapped pair would
  // still compile.
  return {settings.stampsFolder, resolved(moduleFolder), resolved(registry::RegistryFolder().string()),
          resolved(settings.stampsFolder), resolved(SettingValues(moduleFolder).cacheFolder)};
}

std::optional<std::string> FoldersProblem(const SettingValues& settings, const InstallationFolders& installation,
                                          const std::string* cacheResolved) {
  std::string cache;
  // An empty cache folder is not checked, and cache then stays empty in the upload folder's list
  // below.
  if (!settings.cacheFolder.empty()) {
    cache = cacheResolved ? *cacheResolved : ResolvedAsFarAsItExists(settings.cacheFolder);
    const std::string own[] = {installation.module, installation.registry, installation.stamps};
    if (std::optional<std::string> refusal =
            ResolvedFolderRefusal(settings.cacheFolder, cache, own, installation.ownCache)) {
      return Problem(&SettingValues::cacheFolder, *refusal);
    }
  }
  if (settings.uploadFolder.empty()) return std::nullopt;
  const std::string own[] = {installation.module, installation.registry, cache, installation.stamps};
  if (std::optional<std::string> refusal =
          ResolvedFolderRefusal(settings.uploadFolder, ResolvedAsFarAsItExists(settings.uploadFolder), own)) {
    return Problem(&SettingValues::uploadFolder, *refusal);
  }
  return std::nullopt;
}

std::vector<std::string> SetAsideRefusedFolders(GateSettings& s, std::string_view moduleFolder) {
  std::vector<std::string> reasons;
  // The cache folder goes first, because the upload folder is then checked against the cache
  // folder that will really be used.
  if (std::optional<std::string> problem = CacheFolderProblem(s, moduleFolder)) {
    s.cacheFolder = SettingValues(moduleFolder).cacheFolder;
    reasons.push_back(*problem + "; it is not used, the installation's own " + s.cacheFolder + " is");
  }
  if (std::optional<std::string> problem = UploadFolderProblem(s, moduleFolder)) {
    // Both comparisons below need the old upload folder, so it is cleared after them. With "/up"
    // refused, fonts of "/up;" become ";", which is what LoadGateSettings derives from an empty
    // upload folder.
    std::vector<std::string>& listed = s.whiteLists.folders;
    if (!listed.empty() && listed.front() == s.uploadFolder) listed.erase(listed.begin());
    if (s.acadFonts == s.uploadFolder + ";") s.acadFonts = ";";
    s.uploadFolder.clear();
    reasons.push_back(*problem + "; it is not used");
  }
  return reasons;
}

GateSettings LoadGateSettings(const IniFile& file, std::string_view moduleFolder) {
  GateSettings s(moduleFolder);
  ReadSettings(file, kServerReads, 0, s);
  // This must come before the next two steps, which take the upload folder into the white lists
  // and the fonts; a refused folder would otherwise be used there.
  for (std::string& reason : SetAsideRefusedFolders(s, moduleFolder)) s.unusedSettings.push_back(std::move(reason));
  if (s.enableWhiteListing != 0) s.whiteLists = LoadWhiteLists(file, s.uploadFolder);
  if (s.acadFonts.empty()) s.acadFonts = s.uploadFolder + ";";
  return s;
}

}  // namespace kw
