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
  if (FAILED(components_.Create("KwConfigCom.KwLoadSettings", &load))) return;
  const WorkerSettings& s = settings_;
  load->SetInteger(3, s.acadUseFonts);
  load->SetInteger(13, s.acadUseFonts);
  load->SetInteger(2, s.acadLoadBlocks);
  load->SetInteger(12, s.acadLoadBlocks);
  load->SetInteger(16, s.acadUseDefaultLayerSettings);
  load->SetString(101, Bstr(s.acadFonts));
  load->SetString(111, Bstr(s.acadFonts));
  load->SetString(102, Bstr(s.acadXrefs));
  load->SetString(112, Bstr(s.acadXrefs));
  load->SetInteger(18, s.acadOpenWithExtents);
  load->SetInteger(83, s.acadRenderMode);
  load->SetInteger(84, s.acadRenderDeviation);
  load->SetInteger(85, s.acadLoadXdata);
  load->SetInteger(82, s.acadIgnoreFrozenLayers);
  load->SetInteger(86, AsFlag(s.acadAllowRasterColor));
  load->SetInteger(250, AsFlag(s.pdfUseRendering));
  load->SetInteger(251, AsFlag(s.pdfRendererAntialiase));
  load->SetInteger(252, s.pdfRenderDpi);
  load->SetInteger(253, s.pdfMapExtTrueTypeFontsViaUnicode);
  load->SetInteger(254, s.pdfDisableFreeTypeHinting);
  load->SetString(150, Bstr(s.msXrefs));
  load->SetString(121, Bstr(s.msXrefs));
  load->SetString(120, Bstr(s.msFontResource));
  load->SetString(151, Bstr(s.msFontResource));
  load->SetInteger(230, s.msRecalcExtents);
  load->SetInteger(231, s.msRenderDeviation);
  load->SetInteger(161, s.pdfBookmarks);
  load->SetInteger(162, s.pdfHyperlinks);
  load->SetInteger(163, s.pdfLayers);
  if (!s.msFontResource.empty()) load->SetInteger(23, 1);
  if (!s.pdfPassword.empty()) load->SetString(160, Bstr(s.pdfPassword));
  engine->ApplyLoadSettings(load);
}

void CMyApp::ApplySaveSettings(IKwEngine* engine) {
  ComPtr<IKwSaveSettings> save;
  if (FAILED(components_.Create("KwConfigCom.KwSaveSettings", &save))) return;
  if (job_ == kJobCompare && commandLine_.resolution != 0) save->SetInteger(224, commandLine_.resolution);
  engine->ApplySaveSettings(save);
}

int CMyApp::Run() {
  ComPtr<IKwEngine> engine;
  HRESULT hr = components_.Create("KwDocCom.KwEngine", &engine);
  LogError(logPath_, hr, "CoCreateInstance(KwDocCom.KwEngine)");
  if (SUCCEEDED(hr) && engine) {
    engine->SetFilterKey(0, Bstr(kFilterCatalogKey));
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
      if (SUCCEEDED(hr) && document) RunJob(document);
    }
    account_.reset();
    engine->EndSession();
  }
  const int result = ExitInstance();
  return result;
}

void CMyApp::RunJob(IKwDoc* document) {
  JobContext job{commandLine_, settings_, logPath_, components_, account_ ? &*account_ : nullptr};
  pageworker::RunJob(job_, job, document);
}

}  // namespace kw::pageworker
