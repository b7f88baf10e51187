// An extension module for the host tests: each command exercises one part of the extension
// control block, through the server classes or straight through the ECB.
//
//   IsBusy                 "0", sent with the default headers
//   Var&NAME               the server variable, read with the Windows buffer protocol
//   Echo (POST)            the body, read in full by the server classes (ReadClient)
//   SendFile&NAME          /cache/NAME mapped to a path and transmitted behind a whole reply head
//   SendCount&BYTES&NAME   a head of BYTES bytes' length, then BYTES bytes of /cache/NAME transmitted
//   HeaderEx               201 through HSE_REQ_SEND_RESPONSE_HEADER_EX
//   RawHead                a whole reply head and body written through WriteClient in three writes
//   Admin                  "admin ok" when the host accepts the administration credentials
//   Map&URL                the URL-to-path mapping, or "refused"
//   Versions               how often GetExtensionVersion was called
//   Hold&NAME              creates cache/NAME.held, waits until cache/NAME exists, answers "released"
//   Async (raw query)      an asynchronous file transmission ended by HSE_REQ_DONE_WITH_SESSION
//   Deep&KB                uses KB kilobytes of stack, then answers "deep KB"
//   Throw                  lets an exception escape
//   Threads                the host's request threads (HSE_REQ_KW_SERVER_THREADS)
//
// TerminateExtension writes "terminated" to the file named by KWHTTPD_TEST_MARKER.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Isapi/HttpServer.h"

namespace {

std::atomic<int> g_versionCalls{0};

// The Windows buffer protocol: ask with too small a buffer, check the size reported, ask again.
std::string ReadVariable(CHttpServerContext* pCtxt, const char* name) {
  char small[1];
  DWORD size = sizeof small;
  if (pCtxt->GetServerVariable(name, small, &size)) return small[0] == '\0' ? "" : "<protocol: fit in 1 byte>";
  if (GetLastError() == ERROR_INVALID_INDEX) return "<unknown>";
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return "<protocol: error " + std::to_string(GetLastError()) + ">";
  std::string value(size, '\0');
  DWORD needed = size;
  if (!pCtxt->GetServerVariable(name, value.data(), &size) || size != needed || value[size - 1] != '\0') {
    return "<protocol: second call>";
  }
  value.resize(size - 1);
  return value;
}

std::string MapCacheName(CHttpServerContext* pCtxt, const std::string& url) {
  char buffer[4096];
  std::snprintf(buffer, sizeof buffer, "%s", url.c_str());
  DWORD size = sizeof buffer;
  if (!pCtxt->ServerSupportFunction(HSE_REQ_MAP_URL_TO_PATH, buffer, &size, nullptr)) return {};
  return buffer;
}

void WINAPI AsyncDone(EXTENSION_CONTROL_BLOCK* pECB, PVOID pContext, DWORD, DWORD) {
  ::close(static_cast<int>(reinterpret_cast<std::intptr_t>(pContext)));
  pECB->ServerSupportFunction(pECB->ConnID, HSE_REQ_DONE_WITH_SESSION, nullptr, nullptr, nullptr);
}

class TestExtension : public CHttpServer {
 public:
  BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) override {
    ++g_versionCalls;
    CHttpServer::GetExtensionVersion(pVer);
    std::snprintf(pVer->lpszExtensionDesc, sizeof pVer->lpszExtensionDesc, "Test extension");
    return TRUE;
  }

  BOOL TerminateExtension(DWORD) override {
    if (const char* marker = std::getenv("KWHTTPD_TEST_MARKER")) {
      if (FILE* file = std::fopen(marker, "w")) {
        std::fputs("terminated", file);
        std::fclose(file);
      }
    }
    return TRUE;
  }

  LPCSTR GetTitle() const override { return "Test"; }

  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) override {
    if (std::strncmp(pECB->lpszQueryString, "Async&", 6) == 0) return TransmitAsync(pECB, pECB->lpszQueryString + 6);
    return CHttpServer::HttpExtensionProc(pECB);
  }

  const kw::ParseMap* GetParseMap() const override {
    static const kw::ParseMap map{{
                                      kw::ParseCommand("Default", &TestExtension::Default),
                                      kw::ParseCommand("IsBusy", &TestExtension::IsBusy),
                                      kw::ParseCommand("Var", &TestExtension::Var),
                                      kw::ParseCommand("Echo", &TestExtension::Echo),
                                      kw::ParseCommand("SendFile", &TestExtension::SendFile),
                                      kw::ParseCommand("SendCount", &TestExtension::SendCount),
                                      kw::ParseCommand("HeaderEx", &TestExtension::HeaderEx),
                                      kw::ParseCommand("RawHead", &TestExtension::RawHead),
                                      kw::ParseCommand("Admin", &TestExtension::Admin),
                                      kw::ParseCommand("Map", &TestExtension::Map),
                                      kw::ParseCommand("Versions", &TestExtension::Versions),
                                      kw::ParseCommand("Hold", &TestExtension::Hold),
                                      kw::ParseCommand("Deep", &TestExtension::Deep),
                                      kw::ParseCommand("Throw", &TestExtension::Throw),
                                      kw::ParseCommand("Threads", &TestExtension::Threads),
                                  },
                                  "Default"};
    return &map;
  }

 private:
  void Default(CHttpServerContext* pCtxt) {
    StartContent(pCtxt);
    WriteTitle(pCtxt);
    *pCtxt << "<BODY>default";
    EndContent(pCtxt);
  }

  void IsBusy(CHttpServerContext* pCtxt) { *pCtxt << "0"; }

  void Deep(CHttpServerContext* pCtxt, int kilobytes) {
    *pCtxt << "deep " << std::to_string(UseStack(kilobytes)).c_str();
  }

  // Each call keeps one kilobyte of stack in use until the deepest has returned.
  static int UseStack(int kilobytes) {
    volatile char block[1024];
    std::memset(const_cast<char*>(block), kilobytes & 0x7F, sizeof block);
    return kilobytes <= 1 ? 1 : UseStack(kilobytes - 1) + (block[kilobytes % sizeof block] >= 0 ? 1 : 0);
  }

  [[noreturn]] void Throw(CHttpServerContext*) { throw std::runtime_error("escaped"); }

  void Threads(CHttpServerContext* pCtxt) {
    DWORD threads = 0;
    if (!pCtxt->ServerSupportFunction(HSE_REQ_KW_SERVER_THREADS, &threads, nullptr, nullptr)) {
      *pCtxt << "refused";
      return;
    }
    *pCtxt << threads;
  }

  void Var(CHttpServerContext* pCtxt, const char* name) {
    AddHeader(pCtxt, "Content-Type: text/plain\r\n");
    *pCtxt << ReadVariable(pCtxt, name);
  }

  void Echo(CHttpServerContext* pCtxt, kw::RawArgument body) {
    pCtxt->m_pStream->Write(body.pData, body.cbData);
    AddHeader(pCtxt, "Content-Type: application/octet-stream\r\n");
  }

  void SendFile(CHttpServerContext* pCtxt, const char* name) {
    const std::string path = MapCacheName(pCtxt, std::string("/cache/") + name);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *pCtxt << "no such file";
      return;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::string head =
        "HTTP/1.0 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\nContent-length: " +
        std::to_string(size) + "\r\n\r\n";
    pCtxt->m_bSendHeaders = FALSE;
    pCtxt->TransmitFile(kw::FileHandle(fd), 0, head.data(), static_cast<DWORD>(head.size()));
    ::close(fd);
  }

  // As the server extension sends a page file whose size it has read.
  void SendCount(CHttpServerContext* pCtxt, LONG bytes, const char* name) {
    const std::string path = MapCacheName(pCtxt, std::string("/cache/") + name);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *pCtxt << "no such file";
      return;
    }
    std::string headers = "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
    pCtxt->m_bSendHeaders = FALSE;
    pCtxt->ServerSupportFunction(HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), nullptr,
                                 reinterpret_cast<LPDWORD>(headers.data()));
    pCtxt->TransmitFile(kw::FileHandle(fd), 0, nullptr, 0, nullptr, 0, static_cast<DWORD>(bytes));
    ::close(fd);
  }

  void HeaderEx(CHttpServerContext* pCtxt) {
    HSE_SEND_HEADER_EX_INFO info{};
    info.pszStatus = "201 Created";
    info.cchStatus = static_cast<DWORD>(std::strlen(info.pszStatus));
    info.pszHeader = "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n";
    info.cchHeader = static_cast<DWORD>(std::strlen(info.pszHeader));
    info.fKeepConn = TRUE;
    pCtxt->m_bSendHeaders = FALSE;
    pCtxt->ServerSupportFunction(HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
    DWORD bytes = 5;
    pCtxt->WriteClient(const_cast<char*>("hello"), &bytes);
  }

  void RawHead(CHttpServerContext* pCtxt) {
    pCtxt->m_bSendHeaders = FALSE;
    for (const char* part : {"HTTP/1.0 200 OK\r\nContent-Ty", "pe: text/plain\r\nContent-length: 4\r\n\r\nbo", "dy"}) {
      DWORD bytes = static_cast<DWORD>(std::strlen(part));
      pCtxt->WriteClient(const_cast<char*>(part), &bytes);
    }
  }

  void Admin(CHttpServerContext* pCtxt) {
    if (!kw::RequireAdministrator(*pCtxt)) return;
    *pCtxt << "admin ok";
  }

  void Map(CHttpServerContext* pCtxt, const char* url) {
    const std::string path = MapCacheName(pCtxt, url);
    *pCtxt << (path.empty() ? std::string("refused") : path);
  }

  void Versions(CHttpServerContext* pCtxt) { *pCtxt << g_versionCalls.load(); }

  // Stands for a request that waits on a long worker run.
  void Hold(CHttpServerContext* pCtxt, const char* name) {
    const std::string release = MapCacheName(pCtxt, std::string("/cache/") + name);
    const std::string held = release + ".held";
    if (FILE* file = std::fopen(held.c_str(), "w")) std::fclose(file);
    struct stat info {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::stat(release.c_str(), &info) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *pCtxt << "released";
  }

  static DWORD TransmitAsync(EXTENSION_CONTROL_BLOCK* pECB, const char* name) {
    char path[4096];
    std::snprintf(path, sizeof path, "/cache/%s", name);
    DWORD size = sizeof path;
    const int fd = pECB->ServerSupportFunction(pECB->ConnID, HSE_REQ_MAP_URL_TO_PATH, path, &size, nullptr)
                       ? ::open(path, O_RDONLY | O_CLOEXEC)
                       : -1;
    if (fd < 0) return HSE_STATUS_ERROR;
    HSE_TF_INFO info{};
    info.pfnHseIO = &AsyncDone;
    info.pContext = reinterpret_cast<PVOID>(static_cast<std::intptr_t>(fd));
    info.hFile = kw::FileHandle(fd);
    info.pszStatusCode = "200 OK";
    info.pHead = const_cast<char*>("Content-Type: application/octet-stream\r\n\r\n");
    info.HeadLength = static_cast<DWORD>(std::strlen(static_cast<const char*>(info.pHead)));
    info.dwFlags = HSE_IO_ASYNC | HSE_IO_SEND_HEADERS;
    if (!pECB->ServerSupportFunction(pECB->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr)) {
      ::close(fd);
      return HSE_STATUS_ERROR;
    }
    return HSE_STATUS_PENDING;
  }
};

TestExtension g_extension;

}  // namespace

KW_ISAPI_ENTRY_POINTS(g_extension)
