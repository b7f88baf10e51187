// The ISAPI extension interface: the extension control block, the server support functions and
// the three entry points an extension module exports, with the Windows names, values and layouts.
//
// Linux mapping:
// - A file handle (HSE_TF_INFO::hFile) is an open file descriptor: kw::FileHandle(fd).
// - The host is kwhttpd (Platform/Isapi/Host). It calls the entry points on its request threads;
//   every ECB function may be called only on the thread that runs the request, except
//   ServerSupportFunction(HSE_REQ_DONE_WITH_SESSION), which may come from any thread.
// - GetLastError/SetLastError carry the Win32 error code of the last failed call, per thread.
#pragma once

#include <cstdint>

#include "Platform/Com/Types.h"

using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using HANDLE = void*;
using HCONN = LPVOID;

#ifndef WINAPI
#define WINAPI
#endif

// ---- Win32 errors reported by the ECB functions (the others are in Platform/Com/Types.h) ----

inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;

DWORD GetLastError();
void SetLastError(DWORD error);

// ---- Versions and status ----

inline constexpr DWORD HSE_VERSION_MAJOR = 8;
inline constexpr DWORD HSE_VERSION_MINOR = 0;
inline constexpr DWORD HSE_VERSION = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
inline constexpr DWORD HSE_LOG_BUFFER_LEN = 80;
inline constexpr DWORD HSE_MAX_EXT_DLL_NAME_LEN = 256;

inline constexpr DWORD HSE_STATUS_SUCCESS = 1;
inline constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;
inline constexpr DWORD HSE_STATUS_PENDING = 3;
inline constexpr DWORD HSE_STATUS_ERROR = 4;

inline constexpr DWORD HSE_TERM_ADVISORY_UNLOAD = 0x00000001;
inline constexpr DWORD HSE_TERM_MUST_UNLOAD = 0x00000002;

// HTTP status codes an extension sets or reads.
inline constexpr DWORD HTTP_STATUS_OK = 200;
inline constexpr DWORD HTTP_STATUS_BAD_REQUEST = 400;
inline constexpr DWORD HTTP_STATUS_DENIED = 401;
inline constexpr DWORD HTTP_STATUS_FORBIDDEN = 403;
inline constexpr DWORD HTTP_STATUS_NOT_FOUND = 404;
inline constexpr DWORD HTTP_STATUS_BAD_METHOD = 405;
inline constexpr DWORD HTTP_STATUS_REQUEST_TOO_LARGE = 413;
inline constexpr DWORD HTTP_STATUS_SERVER_ERROR = 500;
inline constexpr DWORD HTTP_STATUS_NOT_SUPPORTED = 501;
inline constexpr DWORD HTTP_STATUS_SERVICE_UNAVAILABLE = 503;
inline constexpr DWORD HTTP_STATUS_GATEWAY_TIMEOUT = 504;

// cbTotalBytes of a request whose body length is not known in advance (chunked).
inline constexpr DWORD HSE_UNKNOWN_CONTENT_LENGTH = 0xFFFFFFFF;

// ---- Server support requests ----

// lpvBuffer: the status text ("200 OK"; NULL gives "200 OK"); lpdwDataType: the header text
// ("Name: value\r\n" lines and the closing "\r\n"), passed as a char pointer, as on Windows.
inline constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER = 3;
// Ends a request for which HttpExtensionProc returned HSE_STATUS_PENDING.
inline constexpr DWORD HSE_REQ_DONE_WITH_SESSION = 4;
// lpvBuffer: in, the URL path; out, the file path. *lpdwSize: in, the buffer size; out, the
// length of the path with its terminating zero.
inline constexpr DWORD HSE_REQ_MAP_URL_TO_PATH = 1001;
// lpvBuffer: HSE_TF_INFO.
inline constexpr DWORD HSE_REQ_TRANSMIT_FILE = 1006;
// lpvBuffer: HSE_SEND_HEADER_EX_INFO.
inline constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER_EX = 1016;
// lpvBuffer: a BOOL, out: whether the client is still connected (FALSE too once the host is
// stopping, so that a request waiting for something ends).
inline constexpr DWORD HSE_REQ_IS_CONNECTED = 1018;

// Not a Windows request: asks the host whether the request carries the administration
// credentials. TRUE when it does; otherwise the host has already answered and the call fails:
// with ERROR_ACCESS_DENIED after a 401 with an authentication challenge (credentials missing or
// wrong), with ERROR_NOT_SUPPORTED after a 403 when the host has no credentials configured. The
// extension then sends nothing more.
inline constexpr DWORD HSE_REQ_KW_AUTHORIZE_ADMIN = 0x4B570001;
// Not a Windows request: lpvBuffer, a DWORD, out: how many threads the host serves requests on,
// each request holding one until it is answered (an extension bounds its waiting requests by it).
inline constexpr DWORD HSE_REQ_KW_SERVER_THREADS = 0x4B570002;

// HSE_TF_INFO::dwFlags and the transmission flags.
inline constexpr DWORD HSE_IO_SYNC = 0x00000001;
inline constexpr DWORD HSE_IO_ASYNC = 0x00000002;
inline constexpr DWORD HSE_IO_DISCONNECT_AFTER_SEND = 0x00000004;
inline constexpr DWORD HSE_IO_SEND_HEADERS = 0x00000008;
inline constexpr DWORD HSE_IO_NODELAY = 0x00001000;

struct EXTENSION_CONTROL_BLOCK;

using PFN_HSE_IO_COMPLETION = void(WINAPI*)(EXTENSION_CONTROL_BLOCK* pECB, PVOID pContext, DWORD cbIO, DWORD dwError);

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  CHAR lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};
using LPHSE_VERSION_INFO = HSE_VERSION_INFO*;

// A file transmission: pHead, then BytesToWrite bytes of hFile from Offset (0: to the end), then
// pTail. A file that holds fewer than BytesToWrite bytes from Offset ends the reply short. With HSE_IO_SEND_HEADERS, pszStatusCode is the status and pHead the header text;
// otherwise pHead is sent as it is and may be a whole reply head ("HTTP/1.0 200 OK\r\n...\r\n").
// With HSE_IO_ASYNC, pfnHseIO(pECB, pContext, bytes sent, error) is called when it is done.
struct HSE_TF_INFO {
  PFN_HSE_IO_COMPLETION pfnHseIO;
  PVOID pContext;
  HANDLE hFile;
  LPCSTR pszStatusCode;
  DWORD BytesToWrite;
  DWORD Offset;
  PVOID pHead;
  DWORD HeadLength;
  PVOID pTail;
  DWORD TailLength;
  DWORD dwFlags;
};
using LPHSE_TF_INFO = HSE_TF_INFO*;

struct HSE_SEND_HEADER_EX_INFO {
  LPCSTR pszStatus;
  LPCSTR pszHeader;
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
};
using LPHSE_SEND_HEADER_EX_INFO = HSE_SEND_HEADER_EX_INFO*;

// One request, as the host hands it to HttpExtensionProc. lpbData holds the first cbAvailable
// bytes of a body of cbTotalBytes bytes (HSE_UNKNOWN_CONTENT_LENGTH when not known); ReadClient
// reads the rest. GetServerVariable follows the Windows buffer protocol: a buffer too small fails
// with ERROR_INSUFFICIENT_BUFFER and sets *lpdwSize to the size needed, terminating zero included;
// an unknown name fails with ERROR_INVALID_INDEX.
struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;
  CHAR lpszLogData[HSE_LOG_BUFFER_LEN];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;
  DWORD cbAvailable;
  LPBYTE lpbData;
  LPSTR lpszContentType;

  BOOL(WINAPI* GetServerVariable)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  BOOL(WINAPI* ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL(WINAPI* ServerSupportFunction)
  (HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize, LPDWORD lpdwDataType);
};
using LPEXTENSION_CONTROL_BLOCK = EXTENSION_CONTROL_BLOCK*;

// The entry points of an extension module, found by these names.
using PFN_GETEXTENSIONVERSION = BOOL(WINAPI*)(HSE_VERSION_INFO* pVer);
using PFN_HTTPEXTENSIONPROC = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK* pECB);
using PFN_TERMINATEEXTENSION = BOOL(WINAPI*)(DWORD dwFlags);
// This host's own entry point, optional: asked for every request, /cache included, before the host
// reads its body or serves anything: the request's Host header (null when it has none), the
// address the host listens on and the request's path with its query. FALSE refuses the request
// (the extension has logged why); without the entry point every request is taken.
using PFN_HTTPEXTENSIONADMITHOST = BOOL(WINAPI*)(LPCSTR host, LPCSTR localAddress, LPCSTR url);
// This host's own entry point, optional: the folder the host serves read-only under /cache, the
// one the extension keeps its cache in, asked for every /cache request and URL-to-path mapping, so
// that a change of the extension's settings takes effect at once. Copies the path with its
// terminating zero into `buffer` of *size bytes and sets *size to the bytes copied; FALSE with
// ERROR_INSUFFICIENT_BUFFER (and *size the bytes needed) when it does not fit. Without the entry
// point the host serves <its installation folder>/cache.
using PFN_HTTPEXTENSIONCACHEFOLDER = BOOL(WINAPI*)(LPSTR buffer, LPDWORD size);

namespace kw {

// The HANDLE form of an open file descriptor, for HSE_TF_INFO::hFile, and back.
inline HANDLE FileHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
inline int FileDescriptor(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

}  // namespace kw
