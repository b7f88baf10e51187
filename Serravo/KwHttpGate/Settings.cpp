#include "Serravo/KwHttpGate/Settings.h"

#include "Common/Paths.h"
#include "Platform/Registry/Store.h"
#include "Platform/System/Files.h"
#include "Serravo/Shared/FolderPaths.h"

namespace kw {

ModulePaths MakeModulePaths(std::string_view folder) {
  ModulePaths paths;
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
  paths.officeConverterPresent = FileExists(paths.officeConverter);
  paths.suiteConverterPresent = FileExists(paths.suiteConverter);
  return paths;
}

std::optional<std::string> UploadFolderProblem(const SettingValues& settings, std::string_view moduleFolder) {
  const std::string ownFolders[] = {std::string(moduleFolder), registry::RegistryFolder().string(),
                                    settings.cacheFolder, settings.stampsFolder};
  std::optional<std::string> refusal = UploadFolderRefusal(settings.uploadFolder, ownFolders);
  if (!refusal) return std::nullopt;
  return std::string(SettingOf(&SettingValues::uploadFolder).form.label) + ": " + *refusal;
}

GateSettings LoadGateSettings(const IniFile& file, std::string_view moduleFolder) {
  GateSettings s(moduleFolder);
  ReadSettings(file, kServerReads, 0, s);
  if (std::optional<std::string> problem = UploadFolderProblem(s, moduleFolder)) {
    s.unusedSettings.push_back(*problem + "; it is not used");
    s.uploadFolder.clear();
  }
  if (s.enableWhiteListing != 0) s.whiteLists = LoadWhiteLists(file, s.uploadFolder);
  if (s.acadFonts.empty()) s.acadFonts = s.uploadFolder + ";";
  return s;
}

}  // namespace kw
