#include "Serravo/KwHttpGate/Settings.h"

#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Serravo/KwHttpGate/PasswordScramble.h"

namespace kw {
namespace {

// Reads the keys of one section with the rules of the settings file.
class SectionReader {
 public:
  SectionReader(const IniFile& file, std::string_view section) : file_(file), section_(section) {}

  // A non-empty value replaces the member with its leading decimal digits (0 without any).
  void Integer(std::string_view key, int& member) const {
    if (std::optional<std::string> value = NonEmpty(key)) member = ParseInt(*value);
  }

  void Flag(std::string_view key, int& member) const {
    Integer(key, member);
    member = member != 0 ? 1 : 0;
  }

  // A non-empty value replaces the member (its default, or empty).
  void Text(std::string_view key, std::string& member) const {
    if (std::optional<std::string> value = NonEmpty(key)) member = std::move(*value);
  }

 private:
  std::optional<std::string> NonEmpty(std::string_view key) const {
    std::optional<std::string> value = file_.Find(section_, key);
    if (value && value->empty()) value.reset();
    return value;
  }

  const IniFile& file_;
  std::string_view section_;
};

}  // namespace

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
  paths.printJob = beside("kwPrintJob");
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

  const SectionReader system(file, "SYSTEM");
  system.Integer("Locked", s.locked);
  system.Integer("ServerLoginHidden", s.serverLoginHidden);
  system.Integer("EnableWhiteListing", s.enableWhiteListing);
  system.Integer("CORSCredentials", s.corsCredentials);
  system.Integer("EnableCORSWhiteListing", s.enableCorsWhiteListing);
  system.Integer("ProcessPriority", s.processPriority);
  system.Text("TEMP", s.temp);
  system.Integer("LogAllFileRequests", s.logAllFileRequests);
  system.Text("ServerStorage", s.serverStorage);

  SectionReader(file, "STAMPS").Text("folder", s.stampsFolder);

  const SectionReader cache(file, "CACHE");
  cache.Text("folder", s.cacheFolder);
  cache.Text("gzip", s.gzip);
  cache.Integer("alwaysoverwriteurl", s.alwaysOverwriteUrl);
  cache.Integer("alwaysoverwritekwml", s.alwaysOverwriteKwml);
  cache.Integer("size", s.cacheSize);

  const SectionReader thumbnail(file, "THUMBNAIL");
  thumbnail.Integer("createthumbnails", s.createThumbnails);
  thumbnail.Integer("width", s.thumbnailWidth);
  thumbnail.Integer("height", s.thumbnailHeight);

  const SectionReader streaming(file, "STREAMING");
  streaming.Integer("EmbedAllImages", s.embedAllImages);
  streaming.Integer("CreatePrintImages", s.createPrintImages);
  streaming.Integer("PageMode", s.pageMode);
  streaming.Integer("TimeOut", s.timeOut);
  streaming.Integer("MaxProcesses", s.maxProcesses);
  streaming.Integer("MaxMemory", s.maxMemory);

  const SectionReader upload(file, "UPLOAD");
  upload.Text("folder", s.uploadFolder);
  upload.Integer("MaxSize", s.maxUploadSize);

  if (s.enableWhiteListing != 0) s.whiteLists = LoadWhiteLists(file, s.uploadFolder);

  const SectionReader acad(file, "AutoCAD");
  acad.Text("Xrefs", s.acadXrefs);
  acad.Text("Fonts", s.acadFonts);
  if (s.acadFonts.empty()) s.acadFonts = s.uploadFolder + ";";
  acad.Integer("UseFonts", s.acadUseFonts);
  acad.Integer("UseDefaultLayerSettings", s.acadUseDefaultLayerSettings);
  acad.Integer("OpenWithExtents", s.acadOpenWithExtents);
  acad.Integer("RenderMode", s.acadRenderMode);
  acad.Integer("LoadBlocks", s.acadLoadBlocks);

  const SectionReader microstation(file, "Microstation");
  microstation.Text("Xrefs", s.msXrefs);
  microstation.Text("FontResource", s.msFontResource);

  const SectionReader pdf(file, "PDF");
  pdf.Flag("UseRendering", s.pdfUseRendering);
  pdf.Flag("RendererAntialiase", s.pdfRendererAntialiase);
  pdf.Integer("RenderDPI", s.pdfRenderDpi);
  pdf.Flag("MapExtTrueTypeFontsViaUnicode", s.pdfMapExtTrueTypeFontsViaUnicode);
  pdf.Flag("DisableFreeTypeHinting", s.pdfDisableFreeTypeHinting);

  const SectionReader compare(file, "COMPARE");
  compare.Integer("DPI", s.compareDpi);
  compare.Integer("BPP", s.compareBpp);

  const SectionReader server(file, kPasswordScrambleSection);
  int scrambleStart = kDefaultPasswordScrambleStart;
  server.Integer(kPasswordScrambleStartKey, scrambleStart);
  s.passwordScrambleStart = static_cast<std::uint8_t>(scrambleStart);
  server.Text("User", s.user);
  server.Text("Domain", s.domain);
  server.Text("Password", s.password);
  UnscramblePassword(s.password, s.passwordScrambleStart);

  SectionReader(file, "Symbols").Text("folder", s.symbolsFolder);
  return s;
}

}  // namespace kw
