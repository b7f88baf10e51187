// The cache processor's application: one run carries out one job through the document engine.
//
//   InitInstance: the log path in the installation folder, "Process Started", the command line, the
//                 settings file.
//   Run:          the engine session (filter catalog, configured account, numbered load and save
//                 settings), the document object, the job, the end of the session, and
//                 ExitInstance ("Process Ended").
//
// The program reports nothing but its output files: its exit code is always 0.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "Interfaces/KwConfigCom.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Shares/Shares.h"
#include "Serravo/KwPageWorker/CommandLine.h"
#include "Serravo/KwPageWorker/Components.h"
#include "Serravo/KwPageWorker/WorkerSettings.h"

namespace kw::pageworker {

class CMyApp {
 public:
  explicit CMyApp(ComponentFactory& components) : components_(components) {}

  // `programFolder` is the installation folder, which holds the log; `arguments` are argv[1..].
  bool InitInstance(const std::string& programFolder, std::span<const std::string> arguments);
  int Run();
  int ExitInstance();

  const std::string& logPath() const { return logPath_; }
  const CMyCommandLineInfo& commandLine() const { return commandLine_; }
  const WorkerSettings& settings() const { return settings_; }
  std::int32_t job() const { return job_; }

 private:
  void ApplyLoadSettings(IKwEngine* engine);
  void ApplySaveSettings(IKwEngine* engine);
  void RunJob(IKwEngine* engine, IKwDoc* document);

  ComponentFactory& components_;
  CMyCommandLineInfo commandLine_;
  WorkerSettings settings_;
  std::string logPath_;
  std::int32_t job_ = kJobPublish;
  double unitsPerInch_ = 0.0;
  // The configured account, while a run uses it (the stand-in for the Windows logon).
  std::optional<ShareAccount> account_;
};

}  // namespace kw::pageworker
