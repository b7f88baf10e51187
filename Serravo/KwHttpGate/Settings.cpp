#include "Serravo/KwHttpGate/Settings.h"

#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Serravo/Shared/PasswordScramble.h"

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

GateSettings LoadGateSettings(const IniFile& file, std::string_view moduleFolder) {
  GateSettings s;
  const std::string folder = JoinPathA(moduleFolder, "");
  s.temp = folder + "cache";
  s.cacheFolder = folder + "cache";
  s.stampsFolder = folder + "stamps";
  s.printProgram = folder + "kwPrintJob";

  ReadSharedSettings(file, 0, s);

  const SettingsSection system(file, "SYSTEM");
  system.Integer("Locked", s.locked);
  system.Integer("ServerLoginHidden", s.serverLoginHidden);
  system.Integer("CORSCredentials", s.corsCredentials);
  system.Integer("EnableCORSWhiteListing", s.enableCorsWhiteListing);
  system.Integer("ProcessPriority", s.processPriority);
  system.Text("TEMP", s.temp);
  system.Integer("LogAllFileRequests", s.logAllFileRequests);
  system.Text("ServerStorage", s.serverStorage);

  SettingsSection(file, "STAMPS").Text("folder", s.stampsFolder);

  const SettingsSection cache(file, "CACHE");
  cache.Text("folder", s.cacheFolder);
  cache.Text("gzip", s.gzip);
  cache.Integer("alwaysoverwriteurl", s.alwaysOverwriteUrl);
  cache.Integer("alwaysoverwritekwml", s.alwaysOverwriteKwml);
  cache.Integer("size", s.cacheSize);

  const SettingsSection streaming(file, kStreamingSection);
  streaming.Integer("PageMode", s.pageMode);
  streaming.Integer("TimeOut", s.timeOut);
  streaming.Integer("MaxProcesses", s.maxProcesses);
  streaming.Integer("MaxMemory", s.maxMemory);

  const SettingsSection upload(file, "UPLOAD");
  upload.Text("folder", s.uploadFolder);
  upload.Integer("MaxSize", s.maxUploadSize);
  upload.Integer("MaxFolderSize", s.maxUploadFolderSize);

  if (s.enableWhiteListing != 0) s.whiteLists = LoadWhiteLists(file, s.uploadFolder);

  if (s.acadFonts.empty()) s.acadFonts = s.uploadFolder + ";";

  const SettingsSection compare(file, kCompareSection);
  compare.Integer("DPI", s.compareDpi);
  compare.Integer("BPP", s.compareBpp);

  s.passwordScrambleStart = PasswordScrambleStart(file);

  SettingsSection(file, "Symbols").Text("folder", s.symbolsFolder);
  SettingsSection(file, "PRINT").Text("Program", s.printProgram);
  return s;
}

}  // namespace kw
