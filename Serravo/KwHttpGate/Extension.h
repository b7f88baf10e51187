// The server extension object: one per module, serving every request on the host's threads.
//
// A request passes InitInstance (the one-time start-up), then CallFunction: a posted command named
// by the first token of the command text runs its branch; then the command table dispatches the
// URL command, FormRequest among them, whose field Command selects a sub-command. The commands
// are the families' (Commands.h); this object holds the state they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Isapi/HttpServer.h"
#include "Serravo/KwHttpGate/Collaboration/Sessions.h"
#include "Serravo/KwHttpGate/DocumentLocks.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/PasswordFolders.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Settings.h"
#include "Serravo/KwHttpGate/Symbols/SymbolLibraries.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"
#include "Serravo/Shared/FolderPaths.h"

class CKwHttpGateExtension : public CHttpServer {
 public:
  CKwHttpGateExtension();
  ~CKwHttpGateExtension() override;

  // ---- CHttpServer ----
  int CallFunction(CHttpServerContext* pCtxt, LPSTR pszQuery, LPSTR pszCommand) override;
  LPCSTR GetTitle() const override;
  BOOL TerminateExtension(DWORD dwFlags) override;
  BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) override;
  BOOL InitInstance(CHttpServerContext* pCtxt) override;
  const kw::ParseMap* GetParseMap() const override;
  DWORD MaxBodyBytes(std::string_view commandText) const override;
  // The one Host check of every request, /cache included: the Host must name this server (its
  // listen address or [SYSTEM] ServerNames, NamesThisServer); a refusal is logged with the host
  // name and the request's path and command.
  BOOL AdmitHost(LPCSTR host, LPCSTR localAddress, LPCSTR url) override;
  // The cache folder of the settings in force, which the host serves under /cache: the settings
  // have one reader, this extension's.
  std::string CacheFolder() override;

  // ---- state ----
  // The settings in force: read at start-up; a later change replaces them as a whole.
  std::shared_ptr<const kw::GateSettings> Settings() const { return m_settings.load(); }
  void ReplaceSettings(kw::GateSettings settings);
  // The cache and upload folders checked again as the file system stands now, before a command
  // runs: a folder refused since it was saved (one that became a link to a system folder, say) is
  // put aside (SetAsideRefusedFolders) and the error log says why. The refusal of the cache folder
  // in force when even the installation's own is refused; nothing when the folders may be used.
  // The cache folder of the settings in force is held open once it passed (HeldFolder): then the
  // check of a later command looks once at its path instead of resolving it.
  std::optional<std::string> RecheckFolders();
  // The cache folder held open by the last check, when it is the one of `settings`; none otherwise.
  std::shared_ptr<const kw::HeldFolder> HeldCacheFolder(const kw::GateSettings& settings) const;
  // Held by a change of the settings from reading them to replacing them, so that concurrent
  // changes never lose each other's values.
  std::mutex& SettingsChangeLock() { return m_settingsChangeLock; }
  const kw::ModulePaths& Paths() const { return m_paths; }
  std::int32_t RequestCount() const { return m_requestCount.load(); }
  std::time_t StartTime() const { return m_startTime; }
  // Worker runs in progress; IsBusy answers "1" while there is one.
  std::atomic<int>& BusyRuns() { return m_busyRuns; }
  // The gate and running count of the worker runs.
  kw::WorkerGate& WorkerRuns() { return m_workerGate; }
  // The locks of the documents' cache folders.
  kw::DocumentLocks& Locks() { return m_documentLocks; }
  // The folders that documents which needed a password are published into.
  kw::PasswordFolders& ProtectedPublications() { return m_passwordFolders; }
  // The bound of the requests that wait for runs, documents' locks and the gate.
  kw::WaitingRoom& Waiting() { return m_waitingRoom; }
  // The collaboration sessions.
  kw::SessionTable& Sessions() { return m_sessions; }
  // The symbol libraries of the settings' symbols folder.
  kw::SymbolLibraries& Symbols() { return m_symbolLibraries; }
  // Reads the libraries of the symbols folder in force; with `keep` a table already read stays
  // (start-up), without it the table is read anew (a changed folder).
  void ReloadSymbolLibraries(bool keep);

  // Hands the settings in force to the engine settings object (EngineOperations.h); false, and
  // logged, when there is none or it refuses a value. No command calls it.
  bool PushEngineSettings();

  void WriteErrorLog(std::string_view message) const;
  const kw::ErrorLog& ErrorLogFile() const { return m_errorLog; }
  // The log file kwhttpgate.log, which the log page shows: the document requests, one line each,
  // while [SYSTEM] LogAllFileRequests is on; nothing otherwise.
  void WriteRequestLog(std::string_view message) const;
  // The module's product version, "major.minor.build.revision".
  static std::string GetModuleVersion();
  // The banner at the top of the server's HTML pages.
  static std::string VersionBanner();

  // The error page of the document roads: the page frame around the message (HTML-escaped); the
  // message is also logged unless `logged` says it is already.
  kw::Reply ErrorPage(std::string_view message, bool logged) const;
  // A failure that answers nothing: the message is logged.
  kw::Reply Unanswered(std::string_view message) const;

 private:
  void StartUp();
  std::shared_ptr<const kw::InstallationFolders> InstallationFoldersFor(const kw::GateSettings& settings);

  std::mutex m_startupLock;
  bool m_initialized = false;
  bool m_threadsAsked = false;
  // Started and the threads asked: InitInstance has nothing left to do.
  std::atomic<bool> m_started{false};
  kw::ModulePaths m_paths;
  kw::ErrorLog m_errorLog;
  kw::ErrorLog m_requestLog;
  std::atomic<std::shared_ptr<const kw::GateSettings>> m_settings;
  // The installation's folders resolved for the stamps folder of the settings in force.
  std::atomic<std::shared_ptr<const kw::InstallationFolders>> m_installationFolders;
  // The cache folder held open once it passed the folder check.
  std::atomic<std::shared_ptr<const kw::HeldFolder>> m_heldCacheFolder;
  std::mutex m_settingsChangeLock;
  std::atomic<std::int32_t> m_requestCount{0};
  const std::time_t m_startTime;
  std::atomic<int> m_busyRuns{0};
  kw::WorkerGate m_workerGate;
  kw::DocumentLocks m_documentLocks;
  kw::PasswordFolders m_passwordFolders;
  kw::WaitingRoom m_waitingRoom;
  kw::SessionTable m_sessions;
  kw::SymbolLibraries m_symbolLibraries;
  // The engine's load settings object (IKwLoadSettings), when the engine is installed.
  kw::ComPtr<IUnknown> m_engineSettings;
};
