// The settings of the server: the paths beside the module and the keys of kwhttpgate.ini.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Profile/Profile.h"
#include "Serravo/Shared/SharedSettings.h"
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

// Every key of the settings file that the server reads, with its default (the shared ones in the
// base). Members are named after their keys.
struct GateSettings : SharedSettings {
  GateSettings() : SharedSettings({.acadRenderMode = 1, .createPrintImages = 0}) {}

  // SYSTEM
  int locked = 0;
  int serverLoginHidden = 0;
  int corsCredentials = 0;
  int enableCorsWhiteListing = 0;
  int processPriority = 2;
  std::string temp;  // default: the module folder + "cache"
  int logAllFileRequests = 0;
  std::string serverStorage;
  // STAMPS
  std::string stampsFolder;  // default: the module folder + "stamps"
  // CACHE
  std::string cacheFolder;  // default: the module folder + "cache"
  std::string gzip;
  int alwaysOverwriteUrl = 1;
  int alwaysOverwriteKwml = 1;
  int cacheSize = 104857600;
  // STREAMING
  int pageMode = 0;
  int timeOut = 0;       // milliseconds, 0: no limit
  int maxProcesses = 0;  // 0: no limit
  int maxMemory = 0;     // megabytes, 0: no limit
  // UPLOAD
  std::string uploadFolder;
  int maxUploadSize = 1024;         // megabytes one uploaded file may reach (MaxSize)
  int maxUploadFolderSize = 10240;  // megabytes all uploaded files may reach (MaxFolderSize)
  // (AutoCAD Fonts defaults to the upload folder followed by ";")
  // COMPARE
  int compareDpi = 300;
  int compareBpp = 24;
  // Document Server
  std::uint8_t passwordScrambleStart = 0;
  // Symbols
  std::string symbolsFolder;
  // PRINT
  std::string printProgram;  // the print job program; default: the module folder + "kwPrintJob"
  // WHITELISTFOLDER, WHITELISTURL, WHITELISTCORS (read when enableWhiteListing is set)
  WhiteLists whiteLists;
};

// The settings as the file gives them, over the defaults for a module in `moduleFolder` (with its
// trailing '/'). Integers take the leading decimal digits of a non-empty value (none give 0); an
// empty value keeps the default; flags become 0 or 1; a non-empty text replaces the default.
GateSettings LoadGateSettings(const IniFile& file, std::string_view moduleFolder);

}  // namespace kw
