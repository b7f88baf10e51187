// The server extension object: one per module, serving every request on the host's threads.
//
// A request passes InitInstance (the one-time start-up), then CallFunction: a posted command named
// by the first token of the command text runs its branch; then the command table dispatches the
// URL command, FormRequest among them, whose field Command selects a sub-command.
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
#include "Serravo/KwHttpGate/DocumentLocks.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/KwHttpGate/FormData.h"
#include "Serravo/KwHttpGate/Settings.h"
#include "Serravo/KwHttpGate/WorkerRunner.h"

namespace kw {

// A server variable read whole with the buffer protocol; nothing when the host does not know it.
std::optional<std::string> ReadServerVariable(CHttpServerContext* pCtxt, const char* name);

}  // namespace kw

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

  // ---- state ----
  // The settings in force: read at start-up; a later change replaces them as a whole.
  std::shared_ptr<const kw::GateSettings> Settings() const { return m_settings.load(); }
  const kw::ModulePaths& Paths() const { return m_paths; }
  std::int32_t RequestCount() const { return m_requestCount.load(); }
  std::time_t StartTime() const { return m_startTime; }
  // Worker runs in progress; IsBusy answers "1" while there is one.
  std::atomic<int>& BusyRuns() { return m_busyRuns; }
  // The gate and running count of the worker runs.
  kw::WorkerGate& WorkerRuns() { return m_workerGate; }

  void WriteErrorLog(std::string_view message) const;
  const kw::ErrorLog& ErrorLogFile() const { return m_errorLog; }
  // The module's product version, "major.minor.build.revision".
  static std::string GetModuleVersion();
  // The banner at the top of the server's HTML pages.
  void WriteVersionBanner(CHttpServerContext* pCtxt) const;

  // ---- reply heads ----
  // The origin a reply allows for this request, or nothing when it is refused.
  std::optional<std::string> GetAllowedOrigin(CHttpServerContext* pCtxt) const;
  // The whole reply head with the CORS lines; empty when the origin is refused.
  std::string BuildResponseHeader(CHttpServerContext* pCtxt, std::string_view contentTypeLine, std::size_t length) const;
  std::string FormatContentHeader(std::string_view contentTypeLine, std::size_t length) const;
  // The CORS lines of a page; empty when the origin is refused.
  std::string BuildCorsHeader(CHttpServerContext* pCtxt, bool withStatusLine) const;

  // Answers the request with the not-implemented page (status 501) and nothing after it.
  void NotImplemented(CHttpServerContext* pCtxt);

  // The error page of the document roads: the page frame around the message (HTML-escaped); the
  // message is also logged unless `logged` says it is already.
  void ShowErrorPage(CHttpServerContext* pCtxt, std::string_view message, bool logged);

  // ---- URL commands ----
  void Default(CHttpServerContext* pCtxt);
  void FileConvert(CHttpServerContext* pCtxt, const std::string& ignored, const std::string& path);
  void FileStream(CHttpServerContext* pCtxt, const std::string& ignored, const std::string& reference);
  void FileConvertAndStream(CHttpServerContext* pCtxt, const std::string& ignored, const std::string& reference,
                            const std::string& format, double unitsPerInch);
  void FileStreamDocushare(CHttpServerContext* pCtxt, const std::string& ignored, const std::string& domain,
                           const std::string& login, const std::string& user, const std::string& password,
                           const std::string& reference);
  void FilterList(CHttpServerContext* pCtxt);
  void SaveFilterList(CHttpServerContext* pCtxt, const std::string& format);
  void GetThumbnail(CHttpServerContext* pCtxt, const std::string& pageFile, const std::string& unused);
  void ShowConfig(CHttpServerContext* pCtxt);
  void ShowLogFile(CHttpServerContext* pCtxt);
  void SetThumbnail(CHttpServerContext* pCtxt, LONG createThumbnails, LONG width, LONG height);
  void SetCache(CHttpServerContext* pCtxt, const std::string& folder, LONG size);
  void IsBusy(CHttpServerContext* pCtxt);
  void FormRequest(CHttpServerContext* pCtxt, kw::RawArgument body);
  void Config(CHttpServerContext* pCtxt);
  void ShowSessionStatus(CHttpServerContext* pCtxt);
  void FileCache(CHttpServerContext* pCtxt, const std::string& reference, const std::string& cacheId);
  void xWebClientSaveMarkup(CHttpServerContext* pCtxt, const std::string& folder, const std::string& name);
  void GetConfigLumora(CHttpServerContext* pCtxt);
  void WebClientPreparePrintImages(CHttpServerContext* pCtxt, const std::string& reference);
  void ComparePDF(CHttpServerContext* pCtxt, const std::string& first, const std::string& second);
  void ShowErrorLog(CHttpServerContext* pCtxt);

  // ---- posted commands (the command text, its tokens and the request body) ----
  struct PostedRequest {
    std::string_view text;
    std::vector<std::string_view> tokens;  // token 0 is the command name
    std::string_view body;
  };
  void SaveMarkupFile(CHttpServerContext* pCtxt, std::string_view body, const std::string& folder,
                      const std::string& name);
  void WebClientSaveMarkup(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientSaveFile(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientFileUpload(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientSaveAs(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientSavePageAs(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientSaveImageAs(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientPublish(CHttpServerContext* pCtxt, std::string_view body);
  void CommandJSON(CHttpServerContext* pCtxt, std::string_view body);
  void PDFFillForm(CHttpServerContext* pCtxt, std::string_view body);
  void PDFPrintPrepare(CHttpServerContext* pCtxt, const PostedRequest& request);
  void PDFPrintCreate(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientPutSignature(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientGetSignature(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientPutInitial(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientGetInitial(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientCTBConvertFile(CHttpServerContext* pCtxt, const PostedRequest& request);
  void WebClientCTBConvert(CHttpServerContext* pCtxt, const PostedRequest& request);

  // ---- FormRequest sub-commands ----
  void StreamWholeDocument(CHttpServerContext* pCtxt, const std::string& reference, const std::string& cookieUrl,
                           const std::string& cookie, bool cacheOnly, const std::string& uploadName);
  void GetWelcomeDocument(CHttpServerContext* pCtxt);
  void GetCalibrationValues(CHttpServerContext* pCtxt);
  void FileStreamPage(CHttpServerContext* pCtxt, const std::string& reference, int layout, int page,
                      const std::string& cookieUrl, const std::string& cookie, bool cacheOnly,
                      const std::string& uploadName);
  void FileStreamDocument(CHttpServerContext* pCtxt, const std::string& reference, const std::string& cookieUrl,
                          const std::string& cookie, const std::string& uploadName);
  void ExportMarkup(CHttpServerContext* pCtxt, const std::string& reference, const std::string& markupFile,
                    const std::string& exportFormat, const std::string& unitsPerInch);
  void ListExportFormats(CHttpServerContext* pCtxt, bool html);
  void ListRasterFormats(CHttpServerContext* pCtxt, bool html);
  void FileConvertPageMode(CHttpServerContext* pCtxt, const std::string& reference, const std::string& format,
                           double unitsPerInch, const std::string& markupFile);
  void RasterConvert(CHttpServerContext* pCtxt, const std::string& reference, const std::string& format, int width,
                     int height, int bitsPerPixel, int unitsPerInch, int allPages, int keepColors, int monoDraw,
                     int monoColor, const std::string& markupFile);
  void SaveConfig(CHttpServerContext* pCtxt, const kw::FormFields& fields);
  void FileListXrefs(CHttpServerContext* pCtxt, const std::string& reference);
  void FileListZIP(CHttpServerContext* pCtxt, const std::string& archive);
  void FileExtractStream(CHttpServerContext* pCtxt, const std::string& archive, const std::string& member);
  void DeleteUploadedFile(CHttpServerContext* pCtxt, const std::string& fileName);
  // The nine symbol-library sub-commands, by their name as the field Command gives it.
  void SymbolCommand(CHttpServerContext* pCtxt, std::string_view subCommand, int libNumber, int symbolNumber);
  void Collaboration(CHttpServerContext* pCtxt, const kw::FormFields& fields);

  void CreateUploadFile(CHttpServerContext* pCtxt, const std::string& fileName);
  void CheckFile(CHttpServerContext* pCtxt, int checkCache, int checkUpload, const std::string& fileName);
  void AddUploadData(CHttpServerContext* pCtxt, const std::string& uploadFileName, std::string_view fileData,
                     int unCompressedSize);
  void GetVersion(CHttpServerContext* pCtxt);

 private:
  void StartUp();

  std::mutex m_startupLock;
  bool m_initialized = false;
  kw::ModulePaths m_paths;
  kw::ErrorLog m_errorLog;
  std::atomic<std::shared_ptr<const kw::GateSettings>> m_settings;
  std::atomic<std::int32_t> m_requestCount{0};
  const std::time_t m_startTime;
  std::atomic<int> m_busyRuns{0};
  kw::WorkerGate m_workerGate;
  kw::DocumentLocks m_documentLocks;
  // The engine's load settings object (IKwLoadSettings), when the engine is installed.
  kw::ComPtr<IUnknown> m_engineSettings;
};
