/*
 * Carries one job from the command line to the document engine. InitInstance has to come before
 * Run, because it fills the log path, the settings and the job number that Run and its helpers
 * read. Run creates the engine, hands it the filter key and the load and save settings, and only
 * then creates the document that RunJob passes to the job. If either object can't be created the
 * job is skipped, but Run still reaches ExitInstance.
 */
#include "Serravo/KwPageWorker/App.h"

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
bool CMyApp::InitInstance(const std::string& programFolder, std::span<const std::string> arguments) {
  // Set before anything else, since the next line already writes to this log.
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
  PushEngineSettings(load, settings_);
  engine->ApplyLoadSettings(load);
}

void CMyApp::ApplySaveSettings(IKwEngine* engine) {
  ComPtr<IKwSaveSettings> save;
  if (FAILED(components_.Create(PROGID_KWSAVESETTINGS, &save))) return;
  // Other jobs, and a resolution of 0, leave the new settings object as it was created.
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
      // Has to be in place before RunJob, which passes the job a pointer into account_; the reset
      // below therefore waits until the job has returned.
      account_.emplace(settings_.user, settings_.domain, settings_.password);
    }
    ApplyLoadSettings(engine);
    ApplySaveSettings(engine);
    {
      // The inner block releases this document reference before EndSession is called on the
      // engine.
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
