#include "Serravo/KwPageWorker/App.h"

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

LONG AsFlag(std::int32_t value) { return value != 0 ? 1 : 0; }

}  // namespace

bool CMyApp::InitInstance(const std::string& programFolder, std::span<const std::string> arguments) {
  logPath_ = JoinPathA(programFolder, kLogFileName);
  LogLine(logPath_, "Process Started");
  commandLine_.ParseArguments(arguments);
  settings_ = ReadWorkerSettings(commandLine_.settingsFile);
  job_ = commandLine_.job;
  unitsPerInch_ = commandLine_.unitsPerInch;
  return true;
}

int CMyApp::ExitInstance() {
  LogLine(logPath_, "Process Ended");
  return 0;
}

void CMyApp::ApplyLoadSettings(IKwEngine* engine) {
  ComPtr<IKwLoadSettings> load;
  if (FAILED(components_.Create(PROGID_KWLOADSETTINGS, &load))) return;
  const WorkerSettings& s = settings_;
  load->SetInteger(kSettingAcadUseFonts1, s.acadUseFonts);
  load->SetInteger(kSettingAcadUseFonts2, s.acadUseFonts);
  load->SetInteger(kSettingAcadLoadBlocks1, s.acadLoadBlocks);
  load->SetInteger(kSettingAcadLoadBlocks2, s.acadLoadBlocks);
  load->SetInteger(kSettingAcadUseDefaultLayerSettings, s.acadUseDefaultLayerSettings);
  load->SetString(kSettingAcadFonts1, Bstr(s.acadFonts));
  load->SetString(kSettingAcadFonts2, Bstr(s.acadFonts));
  load->SetString(kSettingAcadXrefs1, Bstr(s.acadXrefs));
  load->SetString(kSettingAcadXrefs2, Bstr(s.acadXrefs));
  load->SetInteger(kSettingAcadOpenWithExtents, s.acadOpenWithExtents);
  load->SetInteger(kSettingAcadRenderMode, s.acadRenderMode);
  load->SetInteger(kSettingAcadRenderDeviation, s.acadRenderDeviation);
  load->SetInteger(kSettingAcadLoadXdata, s.acadLoadXdata);
  load->SetInteger(kSettingAcadIgnoreFrozenLayers, s.acadIgnoreFrozenLayers);
  load->SetInteger(kSettingAcadAllowRasterColor, AsFlag(s.acadAllowRasterColor));
  load->SetInteger(kSettingPdfUseRendering, AsFlag(s.pdfUseRendering));
  load->SetInteger(kSettingPdfRendererAntialias, AsFlag(s.pdfRendererAntialiase));
  load->SetInteger(kSettingPdfRenderDpi, s.pdfRenderDpi);
  load->SetInteger(kSettingPdfMapExtTrueTypeFontsViaUnicode, s.pdfMapExtTrueTypeFontsViaUnicode);
  load->SetInteger(kSettingPdfDisableFreeTypeHinting, s.pdfDisableFreeTypeHinting);
  load->SetString(kSettingMsXrefs2, Bstr(s.msXrefs));
  load->SetString(kSettingMsXrefs1, Bstr(s.msXrefs));
  load->SetString(kSettingMsFontResource1, Bstr(s.msFontResource));
  load->SetString(kSettingMsFontResource2, Bstr(s.msFontResource));
  load->SetInteger(kSettingMsRecalcExtents, s.msRecalcExtents);
  load->SetInteger(kSettingMsRenderDeviation, s.msRenderDeviation);
  load->SetInteger(kSettingPdfBookmarks, s.pdfBookmarks);
  load->SetInteger(kSettingPdfHyperlinks, s.pdfHyperlinks);
  load->SetInteger(kSettingPdfLayers, s.pdfLayers);
  if (!s.msFontResource.empty()) load->SetInteger(kSettingMsFontResourceSet, 1);
  if (!s.pdfPassword.empty()) load->SetString(kSettingPdfPassword, Bstr(s.pdfPassword));
  engine->ApplyLoadSettings(load);
}

void CMyApp::ApplySaveSettings(IKwEngine* engine) {
  ComPtr<IKwSaveSettings> save;
  if (FAILED(components_.Create(PROGID_KWSAVESETTINGS, &save))) return;
  if (job_ == kJobCompare && commandLine_.resolution != 0) {
    save->SetInteger(kSaveSettingCompareResolution, commandLine_.resolution);
  }
  engine->ApplySaveSettings(save);
}

int CMyApp::Run() {
  ComPtr<IKwEngine> engine;
  HRESULT hr = components_.Create(PROGID_KWENGINE, &engine);
  LogError(logPath_, hr, "CoCreateInstance(" PROGID_KWENGINE ")");
  if (SUCCEEDED(hr) && engine) {
    engine->SetFilterKey(0, Bstr(filter::kFilterCatalogKey));  // root 0: the machine's catalog
    // Linux has no logon of another account for the process; the configured account is used
    // where the run reads a share.
    if (!settings_.user.empty() && !settings_.password.empty()) {
      account_.emplace(settings_.user, settings_.domain, settings_.password);
    }
    ApplyLoadSettings(engine);
    ApplySaveSettings(engine);
    {
      ComPtr<IKwDoc> document;
      hr = components_.Create(CLSID_KwDoc, &document);
      LogError(logPath_, hr, "CoCreateInstance(CLSID_KwDoc)");
      if (SUCCEEDED(hr) && document) RunJob(engine, document);
    }
    account_.reset();
    engine->EndSession();
  }
  const int result = ExitInstance();
  return result;
}

void CMyApp::RunJob(IKwEngine* engine, IKwDoc* document) {
  JobContext job{commandLine_, settings_, logPath_, components_, account_ ? &*account_ : nullptr, engine};
  pageworker::RunJob(job_, job, document);
}

}  // namespace kw::pageworker
