/*
 * Keeps the state that requests share and starts it on first use. InitInstance runs StartUp once
 * under a lock; after that, requests read the settings as an immutable snapshot behind a shared
 * pointer, and a change stores a whole new object, so a request still using the old one is not
 * disturbed. RecheckFolders tests the configured folders against that snapshot and replaces it
 * when one is refused. The remaining methods answer the host, write the logs and build simple
 * replies.
 */
#include "Serravo/KwHttpGate/Extension.h"

#include <cstdio>

#include "Interfaces/KwConfigCom.h"
#include "Platform/Com/HresultText.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/ModuleVersion.h"
#include "Platform/System/Escape.h"
#include "Platform/System/ModulePath.h"
#include "Serravo/KwHttpGate/CrossSite.h"
#include "Serravo/KwHttpGate/EngineOperations.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/Shared/FolderPaths.h"

namespace {

// An address inside this module, for finding the module's folder and file.
void ModuleAnchor() {}

}  // namespace

// Starts with default settings, so that the pointer is not null before StartUp has loaded the real
// ones.
CKwHttpGateExtension::CKwHttpGateExtension()
    : m_settings(std::make_shared<const kw::GateSettings>()), m_startTime(std::time(nullptr)) {}

CKwHttpGateExtension::~CKwHttpGateExtension() = default;

LPCSTR CKwHttpGateExtension::GetTitle() const { return kw::kPageTitle.data(); }

BOOL CKwHttpGateExtension::GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  pVer->dwExtensionVersion = HSE_VERSION;
  std::snprintf(pVer->lpszExtensionDesc, sizeof pVer->lpszExtensionDesc, "%s", "KwHttpGate Extension");
  return TRUE;
}

// Start-up has two parts, which may come from different calls. AdmitHost passes no context, so its
// call runs StartUp but leaves m_started false; the first call with a context then sets the wait
// limits and opens the fast path. The release store pairs with the acquire load, so a thread that
// sees true also sees all that was set up before it.
BOOL CKwHttpGateExtension::InitInstance(CHttpServerContext* pCtxt) {
  // Every request passes here: once all is done, without the lock.
  if (m_started.load(std::memory_order_acquire)) return TRUE;
  const std::lock_guard lock(m_startupLock);
  if (!m_initialized) {
    StartUp();
    m_initialized = true;
  }
  // Waiting requests are bounded by the threads the host serves requests on, asked at the first
  // request (the host's admission of a request starts the extension without one).
  if (!m_threadsAsked && pCtxt != nullptr) {
    DWORD threads = 0;
    const bool told = pCtxt->ServerSupportFunction(HSE_REQ_KW_SERVER_THREADS, &threads, nullptr, nullptr);
    // When the host gives no answer, or answers 0, the default thread count sets the limits.
    m_waitingRoom.SetLimits(kw::WaitLimitsForThreads(told && threads > 0 ? int(threads) : kw::kDefaultServerThreads));
    m_threadsAsked = true;
  }
  m_started.store(m_initialized && m_threadsAsked, std::memory_order_release);
  return TRUE;
}

// The order matters: the paths come first, as the logs and the settings file are found through
// them; the error log must be set before the first WriteErrorLog, and the settings before the
// cache folder is swept. InitInstance calls this with m_startupLock held.
void CKwHttpGateExtension::StartUp() {
  m_paths = kw::MakeModulePaths(kw::ModuleFolderOfAddress(reinterpret_cast<const void*>(&ModuleAnchor)).value_or("."));
  m_errorLog = kw::ErrorLog(m_paths.errorLog);
  m_requestLog = kw::ErrorLog(m_paths.logFile);
  m_settings.store(std::make_shared<const kw::GateSettings>(
      kw::LoadGateSettings(kw::IniFile::Load(m_paths.settingsFile), m_paths.moduleFolder)));
  for (const std::string& unused : Settings()->unusedSettings) WriteErrorLog(unused);
  // What killed runs and an earlier, killed server left behind.
  kw::SweepAbandonedRunSettings();
  kw::SweepCacheTemporaries(Settings()->cacheFolder);
  WriteErrorLog("Serravo started");
  ReloadSymbolLibraries(true);
  WriteErrorLog("Symbol server started");
  if (!m_engineSettings) {
    // Without the engine the object stays null; the pages that use it say so.
    kw::CoCreateInstance(PROGID_KWLOADSETTINGS, nullptr, CLSCTX_ALL, IID_IUnknown,
                         reinterpret_cast<void**>(&m_engineSettings));
  }
  WriteErrorLog("Initialization completed");
}

// Runs ahead of the request itself, so it starts the extension first: the server names come from
// the loaded settings. A request without a host name is refused.
BOOL CKwHttpGateExtension::AdmitHost(LPCSTR host, LPCSTR localAddress, LPCSTR url) {
  InitInstance(nullptr);
  if (host != nullptr && kw::NamesThisServer(host, localAddress ? localAddress : "", Settings()->serverNames)) {
    return TRUE;
  }
  // The path and the command, not the arguments that follow it.
  const std::string_view request = url ? url : "";
  // For "/gate?Show&file=x" the log gets "/gate?Show"; without an '&' the whole text is logged.
  WriteErrorLog(std::string(request.substr(0, request.find('&'))) + " refused: the host name " +
                (host ? host : "(none)") +
                " is not one this server answers to (its listen address or [SYSTEM] ServerNames)");
  return FALSE;
}

// The resolved folders are kept until the stamps setting changes. Two threads may resolve them at
// the same time; each returns its own result, and the last one stored is kept.
std::shared_ptr<const kw::InstallationFolders> CKwHttpGateExtension::InstallationFoldersFor(
    const kw::GateSettings& settings) {
  std::shared_ptr<const kw::InstallationFolders> folders = m_installationFolders.load();
  if (folders && folders->stampsSetting == settings.stampsFolder) return folders;
  folders = std::make_shared<const kw::InstallationFolders>(
      kw::ResolveInstallationFolders(settings, m_paths.moduleFolder));
  m_installationFolders.store(folders);
  return folders;
}

// A hold on a folder that the settings no longer name is not returned, so a changed cache folder
// is checked afresh.
std::shared_ptr<const kw::HeldFolder> CKwHttpGateExtension::HeldCacheFolder(const kw::GateSettings& settings) const {
  std::shared_ptr<const kw::HeldFolder> held = m_heldCacheFolder.load();
  if (held && held->path() == settings.cacheFolder) return held;
  return nullptr;
}

// Three quick checks come first: with the resolution of a held folder that is still named, without
// a cache folder when none is set, or with a new resolution. Only when the check finds a problem
// are the settings changed: refused folders are set aside, each reason is logged, and what is
// still wrong with the cache folder is returned, if anything.
std::optional<std::string> CKwHttpGateExtension::RecheckFolders() {
  const std::shared_ptr<const kw::GateSettings> current = Settings();
  const std::shared_ptr<const kw::InstallationFolders> installation = InstallationFoldersFor(*current);
  const std::shared_ptr<const kw::HeldFolder> held = HeldCacheFolder(*current);
  if (held && held->StillNamed()) {
    if (!kw::FoldersProblem(*current, *installation, &held->resolved())) return std::nullopt;
  } else if (current->cacheFolder.empty()) {
    if (!kw::FoldersProblem(*current, *installation)) return std::nullopt;
  } else {
    std::string cache = kw::ResolvedAsFarAsItExists(current->cacheFolder);
    if (!kw::FoldersProblem(*current, *installation, &cache)) {
      // Held only when the setting is written as its resolution: one that leads through a link is
      // resolved by every check.
      std::string_view written = current->cacheFolder;
      // One closing slash does not count as a difference: "/data/cache/" compares as
      // "/data/cache", while "/" alone stays as it is.
      if (written.size() > 1 && written.ends_with('/')) written.remove_suffix(1);
      if (written == cache) {
        if (std::optional<kw::HeldFolder> hold = kw::HeldFolder::Hold(current->cacheFolder, std::move(cache))) {
          m_heldCacheFolder.store(std::make_shared<const kw::HeldFolder>(std::move(*hold)));
        }
      }
      return std::nullopt;
    }
  }
  const std::lock_guard lock(m_settingsChangeLock);
  // Read again under the lock, not taken from `current`: another thread may have replaced the
  // settings since, and its change would be lost.
  kw::GateSettings settings = *Settings();
  for (const std::string& reason : kw::SetAsideRefusedFolders(settings, m_paths.moduleFolder)) WriteErrorLog(reason);
  std::optional<std::string> refused = kw::CacheFolderProblem(settings, m_paths.moduleFolder);
  ReplaceSettings(std::move(settings));
  return refused;
}

std::string CKwHttpGateExtension::CacheFolder() {
  InitInstance(nullptr);
  return Settings()->cacheFolder;
}

void CKwHttpGateExtension::ReplaceSettings(kw::GateSettings settings) {
  m_settings.store(std::make_shared<const kw::GateSettings>(std::move(settings)));
}

void CKwHttpGateExtension::ReloadSymbolLibraries(bool keep) {
  m_symbolLibraries.Reload(Settings()->symbolsFolder, keep);
}

// m_threadsAsked stays as it is, so a later InitInstance runs StartUp again but does not ask the
// host for its threads a second time.
BOOL CKwHttpGateExtension::TerminateExtension(DWORD) {
  const std::lock_guard lock(m_startupLock);
  m_started.store(false, std::memory_order_release);
  m_engineSettings.Reset();
  m_initialized = false;
  return TRUE;
}

bool CKwHttpGateExtension::PushEngineSettings() {
  const kw::ComPtr<IKwLoadSettings> target = m_engineSettings.As<IKwLoadSettings>();
  if (!target) {
    WriteErrorLog("PushEngineSettings: the engine settings object is missing");
    return false;
  }
  const HRESULT hr = kw::PushEngineSettings(*target, *Settings());
  if (FAILED(hr)) WriteErrorLog("PushEngineSettings failed, hr = " + kw::HresultText(hr));
  return SUCCEEDED(hr);
}

void CKwHttpGateExtension::WriteErrorLog(std::string_view message) const {
  // A line that cannot be written has nowhere else to go.
  (void)m_errorLog.Write(message);
}

void CKwHttpGateExtension::WriteRequestLog(std::string_view message) const {
  if (Settings()->logAllFileRequests != 0) (void)m_requestLog.Write(message);
}

std::string CKwHttpGateExtension::GetModuleVersion() {
  // Worked out at the first call and kept, since the version of the loaded module does not change.
  static const std::string text =
      kw::FormatModuleVersion(kw::GetModuleVersionOfAddress(reinterpret_cast<const void*>(&ModuleAnchor)));
  return text;
}

std::string CKwHttpGateExtension::VersionBanner() {
  return "<b>"
         "<Font size=4><b>Corvane Serravo</b></Font>"
         " - "
         "64-bit"
         "</b>"
         "<br>"
         "<b>"
         "Version: " +
         GetModuleVersion() +
         "<br>"
         "Free software under the GNU Affero General Public License, version 3 or later."
         "</b>"
         "<br>";
}

// `logged` says that the message is already in the error log, so that it is not written twice. The
// message is escaped because it goes into HTML.
kw::Reply CKwHttpGateExtension::ErrorPage(std::string_view message, bool logged) const {
  if (!logged) WriteErrorLog(message);
  return kw::Reply::Page(kw::FramedPage(kw::HtmlEscape(message)));
}

// The reason goes only to the error log; the reply carries none of it.
kw::Reply CKwHttpGateExtension::Unanswered(std::string_view message) const {
  WriteErrorLog(message);
  return kw::Reply::Nothing();
}
