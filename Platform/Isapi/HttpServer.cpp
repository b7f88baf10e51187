/*
 * Turns one host request into one command call and one reply. HttpExtensionProc builds a context
 * on its own stack, checks the method and body length, and hands the text to CallFunction, which
 * makes the page stream and leaves lookup, conversion and the handler call to Dispatch. The
 * outcome travels back as an error code: callOK leads to SendPage, another code to OnParseError
 * and a status page. Per-request state lives in the context, while the server object is shared
 * between requests. Body bytes, status and headers must be in the context before the step that
 * reads them.
 */
#include "Platform/Isapi/HttpServer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Numbers.h"

namespace {

constexpr std::string_view kBadRequestText =
    "<BODY><H1>BAD REQUEST</H1><P>Your client sent a request that this server didn't understand.";
constexpr std::string_view kNotImplementedText =
    "<BODY><H1>NOT IMPLEMENTED</H1><P>This server does not implement the requested command.";
constexpr std::string_view kServerErrorText =
    "<BODY><H1>SERVER ERROR</H1><P>The server could not complete the request.";
constexpr std::string_view kNoLengthText =
    "<BODY><H1>REQUEST REFUSED</H1><P>The request does not give the length of its body.";
constexpr std::string_view kTooLargeText =
    "<BODY><H1>REQUEST REFUSED</H1><P>The request's body is larger than its command takes.";

// Largest piece of a body read at once.
constexpr std::size_t kBodyBlock = 64 * 1024;

// Reads the body of a POST as it arrives, so that memory follows the bytes received rather than
// the length a client announces. False when the connection ends before the body does.
bool ReadWholeBody(const CHttpServerContext& ctx, const EXTENSION_CONTROL_BLOCK& ecb, std::string& body) {
  // The host has already read the first cbAvailable bytes into the control block; ReadClient
  // delivers only what follows them.
  body.assign(reinterpret_cast<const char*>(ecb.lpbData), ecb.cbAvailable);
  const std::size_t total = ecb.cbTotalBytes;
  while (body.size() < total) {
    const std::size_t have = body.size();
    const std::size_t want = std::min(total - have, kBodyBlock);
    // Capacity at least doubles, up to the total, so a long body isn't copied again for each
    // block. With a total of 200 KiB and 48 KiB at hand, the first pass reserves 112 KiB (48 +
    // 64); if that block arrives whole, the next needs 176 KiB and reserves min(200, 224) = 200
    // KiB.
    if (body.capacity() < have + want) body.reserve(std::min(total, std::max(2 * have, have + want)));
    body.resize(have + want);
    DWORD size = static_cast<DWORD>(want);
    // `size` goes in as the room available and comes back as the bytes read. A successful read of
    // zero bytes also means the end, and without that test the loop would never finish.
    if (!ctx.ReadClient(body.data() + have, &size) || size == 0) return false;
    // A read may bring less than asked for; cutting the unfilled tail keeps body.size() equal to
    // the bytes received, which the next pass uses as its offset.
    body.resize(have + size);
  }
  return true;
}

// Whether the header lines name a content type.
bool HasContentType(std::string_view lines) {
  constexpr std::string_view kName = "content-type:";
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    // For a last line without a newline, `end` is npos and substr takes the whole rest. The name
    // must open the line, so "X-Content-Type:" does not match.
    const std::string_view line = lines.substr(0, end);
    if (kw::StartsWithIgnoringCase(line, kName)) return true;
    if (end == std::string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  return false;
}

// The argument converted to its type; false for a string that decodes to a zero byte, which no
// handler could take as text.
bool ConvertArgument(kw::ArgumentType type, std::string_view text, kw::Argument& out) {
  switch (type) {
    // The cast keeps the low 16 bits: 70000 becomes 70000 - 65536 = 4464 and is not refused.
    case kw::ArgumentType::kShort: out = static_cast<short>(kw::ParseInt(text)); return true;
    case kw::ArgumentType::kLong: out = static_cast<LONG>(kw::ParseInt(text)); return true;
    case kw::ArgumentType::kFloat: out = static_cast<float>(kw::ParseDouble(text)); return true;
    case kw::ArgumentType::kDouble: out = kw::ParseDouble(text); return true;
    case kw::ArgumentType::kString: {
      std::string decoded = kw::DecodeArgument(text);
      // The check must follow the decoding, because an escaped zero byte shows up only then. A
      // handler taking const char* would see the text end there.
      if (decoded.find('\0') != std::string::npos) return false;
      out = std::move(decoded);
      return true;
    }
    // Neither type has a conversion: Dispatch passes a lone raw argument without coming here, and
    // a command without arguments has an empty type list.
    case kw::ArgumentType::kNone:
    case kw::ArgumentType::kRaw: break;
  }
  return false;
}

}  // namespace

// ---- CHtmlStream ----

CHtmlStream::CHtmlStream(unsigned growBytes) { m_data.reserve(growBytes); }

void CHtmlStream::Write(const void* data, std::size_t size) { m_data.append(static_cast<const char*>(data), size); }

CHtmlStream& CHtmlStream::operator<<(std::string_view text) {
  m_data.append(text);
  return *this;
}

// ---- CHttpServerContext ----

CHttpServerContext::CHttpServerContext(EXTENSION_CONTROL_BLOCK* pECB) : m_pECB(pECB) {}

CHttpServerContext::~CHttpServerContext() = default;

BOOL CHttpServerContext::GetServerVariable(LPCSTR name, LPVOID buffer, LPDWORD size) const {
  return m_pECB->GetServerVariable(m_pECB->ConnID, const_cast<LPSTR>(name), buffer, size);
}

BOOL CHttpServerContext::WriteClient(LPVOID buffer, LPDWORD bytes, DWORD reserved) const {
  return m_pECB->WriteClient(m_pECB->ConnID, buffer, bytes, reserved);
}

BOOL CHttpServerContext::ReadClient(LPVOID buffer, LPDWORD size) const {
  return m_pECB->ReadClient(m_pECB->ConnID, buffer, size);
}

BOOL CHttpServerContext::ServerSupportFunction(DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) const {
  return m_pECB->ServerSupportFunction(m_pECB->ConnID, request, buffer, size, dataType);
}

BOOL CHttpServerContext::TransmitFile(HANDLE file, DWORD flags, LPVOID head, DWORD headLength, LPVOID tail,
                                      DWORD tailLength, DWORD bytes) const {
  // Fields not set below stay zero.
  HSE_TF_INFO info{};
  info.hFile = file;
  info.BytesToWrite = bytes;
  info.pHead = head;
  info.HeadLength = headLength;
  info.pTail = tail;
  info.TailLength = tailLength;
  // Synchronous sending is forced whatever the caller passes: `info` is a local, and an
  // asynchronous send could still need it after this method has returned.
  info.dwFlags = (flags & ~HSE_IO_ASYNC) | HSE_IO_SYNC;
  return ServerSupportFunction(HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr);
}

// Text written before a stream exists is dropped without an error.
CHttpServerContext& CHttpServerContext::operator<<(std::string_view text) {
  if (m_pStream != nullptr) *m_pStream << text;
  return *this;
}

// The status code and m_bSendHeaders keep their values, so a caller changing the reply's outcome
// must set those itself.
void CHttpServerContext::Reset() {
  if (m_pStream != nullptr) m_pStream->Reset();
  m_strHeaders.clear();
}

// ---- the command table ----

namespace kw {

ParseMapEntry::ParseMapEntry(std::string name, std::vector<ArgumentType> types, Invoker invoke,
                             std::vector<std::string> defaults)
    : m_name(std::move(name)), m_types(std::move(types)), m_invoke(std::move(invoke)), m_defaults(std::move(defaults)) {
  // Dispatch subtracts the number of defaults from the number of types as unsigned values; surplus
  // defaults would make that wrap to a huge required count.
  if (m_defaults.size() > m_types.size()) m_defaults.resize(m_types.size());
}

// The first match wins when names repeat. The pointer refers into `entries`, so it is valid only
// as long as the vector is not changed.
const ParseMapEntry* ParseMap::Find(std::string_view name) const {
  for (const ParseMapEntry& entry : entries) {
    if (EqualsIgnoringCase(entry.Name(), name)) return &entry;
  }
  return nullptr;
}

bool RequireAdministrator(CHttpServerContext& ctx) {
  if (ctx.ServerSupportFunction(HSE_REQ_KW_AUTHORIZE_ADMIN, nullptr, nullptr, nullptr)) return true;
  if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_NOT_SUPPORTED) {
    // The host has already replied; clearing the flag stops HttpExtensionProc from sending a
    // second response.
    ctx.m_bSendHeaders = FALSE;
  } else {
    // Dropping what was written so far leaves an empty page to go out with the 500 status,
    // provided the handler returns without writing more.
    ctx.Reset();
    ctx.m_dwStatusCode = HTTP_STATUS_SERVER_ERROR;
  }
  return false;
}

BOOL CopyCacheFolder(const std::string& folder, LPSTR buffer, LPDWORD size) {
  if (folder.empty() || size == nullptr) return FALSE;
  // The count includes the terminating zero: a folder of 8 characters needs 9 bytes.
  const DWORD needed = static_cast<DWORD>(folder.size() + 1);
  // A null buffer serves as a query for the size: the call fails, but *size then holds the bytes
  // to allocate for the next one.
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, folder.c_str(), needed);
  *size = needed;
  return TRUE;
}

}  // namespace kw

// ---- CHttpServer ----

CHttpServer::CHttpServer(char delimiter) : m_cTokenDelimiter(delimiter) {}

CHttpServer::~CHttpServer() = default;

// A code outside the table still gives a well-formed text, such as "418 Status".
std::string CHttpServer::StatusText(DWORD statusCode) {
  const char* reason = "Status";
  switch (statusCode) {
    case 200: reason = "OK"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 413: reason = "Request Entity Too Large"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  return std::to_string(statusCode) + " " + reason;
}

// Without a table, Dispatch reports callBadCommand for every request, which OnParseError answers
// with 501.
const kw::ParseMap* CHttpServer::GetParseMap() const { return nullptr; }

// HSE_UNKNOWN_CONTENT_LENGTH marks a missing length, so one less is the largest length that can be
// announced; the default therefore refuses none.
DWORD CHttpServer::MaxBodyBytes(std::string_view) const { return HSE_UNKNOWN_CONTENT_LENGTH - 1; }

// CallFunction takes ownership of the returned object, so an override must return one allocated
// with new, or null to report callNoStream.
CHtmlStream* CHttpServer::ConstructStream() { return new CHtmlStream(4096); }

BOOL CHttpServer::InitInstance(CHttpServerContext*) { return TRUE; }

BOOL CHttpServer::GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  pVer->dwExtensionVersion = HSE_VERSION;
  pVer->lpszExtensionDesc[0] = '\0';
  return TRUE;
}

BOOL CHttpServer::TerminateExtension(DWORD) { return TRUE; }

BOOL CHttpServer::AdmitHost(LPCSTR, LPCSTR, LPCSTR) { return TRUE; }

std::string CHttpServer::CacheFolder() { return {}; }

LPCSTR CHttpServer::GetTitle() const { return ""; }

namespace {

constexpr std::string_view kPageStart = "<HTML>\r\n";

std::string TitleText(std::string_view title) { return "<HEAD><TITLE>" + std::string(title) + "</TITLE></HEAD>\r\n"; }

}  // namespace

std::string kw::PageStartText(std::string_view title) { return std::string(kPageStart) + TitleText(title); }

// A handler's page gets no frame automatically: the handler calls StartContent, WriteTitle and
// EndContent itself, in that order. Only the status pages are framed here.
void CHttpServer::StartContent(CHttpServerContext* pCtxt) const { *pCtxt << kPageStart; }

void CHttpServer::WriteTitle(CHttpServerContext* pCtxt) const { *pCtxt << TitleText(GetTitle()); }

void CHttpServer::EndContent(CHttpServerContext* pCtxt) const { *pCtxt << kw::kPageEndText; }

// The text is appended as it stands, so each line must bring its own "\r\n"; otherwise it would
// run into the Content-Length line that SendPage adds after it.
void CHttpServer::AddHeader(CHttpServerContext* pCtxt, LPCSTR pszString) const {
  if (pszString != nullptr) pCtxt->m_strHeaders += pszString;
}

BOOL CHttpServer::OnWriteBody(CHttpServerContext* pCtxt, LPBYTE pbContent, DWORD dwSize, DWORD dwReserved) {
  while (dwSize > 0) {
    DWORD written = dwSize;
    // `written` returns the bytes the host took, which may be fewer than offered; the loop then
    // sends the rest. Zero bytes taken counts as failure, or the loop could spin for ever.
    if (!pCtxt->WriteClient(pbContent, &written, dwReserved) || written == 0) return FALSE;
    pbContent += written;
    dwSize -= written;
  }
  return TRUE;
}

BOOL CHttpServer::SendPage(CHttpServerContext* pCtxt, std::string_view page) {
  std::string headers;
  // The default type is added only when the command named none, so that the reply does not carry
  // two.
  if (!HasContentType(pCtxt->m_strHeaders)) headers = "Content-Type: text/html\r\n";
  headers += pCtxt->m_strHeaders;
  headers += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
  std::string status = StatusText(pCtxt->m_dwStatusCode);
  // This request takes the status text in the buffer parameter and the header lines through the
  // data type pointer, hence the cast.
  if (!pCtxt->ServerSupportFunction(HSE_REQ_SEND_RESPONSE_HEADER, status.data(), nullptr,
                                    reinterpret_cast<LPDWORD>(headers.data()))) {
    return FALSE;
  }
  return OnWriteBody(pCtxt, reinterpret_cast<LPBYTE>(const_cast<char*>(page.data())), static_cast<DWORD>(page.size()));
}

BOOL CHttpServer::SendStatusPage(CHttpServerContext* pCtxt, DWORD statusCode, std::string_view text) {
  // The page goes into a stream of its own: the command's stream may be missing or half written.
  auto stream = std::make_unique<CHtmlStream>();
  // Moving the old stream out keeps it alive until the return, while m_pStream already points at
  // the new one.
  std::unique_ptr<CHtmlStream> commandStream = std::move(pCtxt->m_stream);
  pCtxt->m_pStream = stream.get();
  pCtxt->m_strHeaders.clear();
  pCtxt->m_dwStatusCode = statusCode;
  StartContent(pCtxt);
  WriteTitle(pCtxt);
  *pCtxt << text;
  EndContent(pCtxt);
  const BOOL sent = SendPage(pCtxt, stream->Contents());
  // Handing the new stream to the context keeps m_pStream valid after this method returns.
  pCtxt->m_stream = std::move(stream);
  return sent;
}

BOOL CHttpServer::OnParseError(CHttpServerContext* pCtxt, int nCause) {
  switch (nCause) {
    case callBadCommand: return SendStatusPage(pCtxt, HTTP_STATUS_NOT_SUPPORTED, kNotImplementedText);
    case callNoStream: return SendStatusPage(pCtxt, HTTP_STATUS_SERVER_ERROR, kServerErrorText);
    default: {
      std::string text(kBadRequestText);
      // The help is plain text; escaping lets characters such as "<" appear on the page instead of
      // being read as markup.
      if (!pCtxt->m_argumentHelp.empty()) text += "<P>" + kw::HtmlEscape(pCtxt->m_argumentHelp);
      return SendStatusPage(pCtxt, HTTP_STATUS_BAD_REQUEST, text);
    }
  }
}

int CHttpServer::CallFunction(CHttpServerContext* pCtxt, LPSTR pszQuery, LPSTR pszCommand) {
  // A stream that is already set, for instance by an InitInstance override, is kept.
  if (pCtxt->m_pStream == nullptr) {
    pCtxt->m_stream.reset(ConstructStream());
    pCtxt->m_pStream = pCtxt->m_stream.get();
    if (pCtxt->m_pStream == nullptr) return callNoStream;
  }
  const std::string_view method = pCtxt->m_pECB->lpszMethod ? pCtxt->m_pECB->lpszMethod : "";
  if (method == "POST") {
    const std::string_view command = pszCommand ? pszCommand : "";
    // The length comes from m_dwBytesReceived and not from a search for the terminator, so a body
    // containing zero bytes keeps its full length.
    const std::string_view body(pszQuery ? pszQuery : "", pszQuery ? pCtxt->m_dwBytesReceived : 0);
    return Dispatch(pCtxt, command, body, command.empty());
  }
  // A GET carries command and arguments in one text, so it must be split here; a POST has the
  // command in the URL and the arguments in the body.
  const kw::CommandSelection selection = kw::SelectCommand(pszQuery ? pszQuery : "", m_cTokenDelimiter);
  return Dispatch(pCtxt, selection.command, selection.arguments, selection.isDefault);
}

int CHttpServer::Dispatch(CHttpServerContext* pCtxt, std::string_view commandName, std::string_view argumentText,
                          bool useDefault) {
  const kw::ParseMap* map = GetParseMap();
  if (map == nullptr) return callBadCommand;
  const kw::ParseMapEntry* entry = map->Find(useDefault ? std::string_view(map->defaultCommand) : commandName);
  if (entry == nullptr) return callBadCommand;

  const std::vector<kw::ArgumentType>& types = entry->Types();
  std::vector<kw::Argument> args;
  if (types.size() == 1 && types[0] == kw::ArgumentType::kRaw) {
    // The whole argument text, which runs to the end of the query or body and so ends with a zero.
    args.emplace_back(kw::RawArgument{argumentText.data(), pCtxt->m_dwBytesReceived});
  } else {
    const std::vector<std::string_view> given = kw::SplitArguments(argumentText, m_cTokenDelimiter);
    const std::size_t required = types.size() - entry->Defaults().size();
    // Set before the checks so that either refusal below carries the help to the 400 page; it is
    // cleared once all arguments have converted.
    pCtxt->m_argumentHelp = entry->ArgumentHelp();
    if (given.size() > types.size() || given.size() < required) return callBadParamCount;
    args.resize(types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
      // Defaults belong to the last arguments, hence the shift by `required`. With three types and
      // one default, `required` is 2; if two arguments are given, i = 2 takes Defaults()[0].
      const std::string_view text = i < given.size() ? given[i] : std::string_view(entry->Defaults()[i - required]);
      if (!ConvertArgument(types[i], text, args[i])) return callBadParam;
    }
    pCtxt->m_argumentHelp.clear();
  }
  // Text arguments reach the handler as pointers or views into `args`, which ends with this call;
  // a handler that needs them longer must copy them.
  entry->Invoke(*this, pCtxt, args);
  return callOK;
}

DWORD CHttpServer::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  CHttpServerContext ctx(pECB);
  try {
    InitInstance(&ctx);
    const std::string_view method = pECB->lpszMethod ? pECB->lpszMethod : "";
    int result = callOK;
    // The comparison is exact, so HEAD or a lowercase "get" ends in the 405 branch.
    if (method == "GET") {
      std::string query(kw::TrimQueryText(pECB->lpszQueryString ? pECB->lpszQueryString : ""));
      result = CallFunction(&ctx, query.data(), query.data());
    } else if (method == "POST") {
      // Tested before the size limit, which the marker would normally exceed too, so that the
      // client is told the length is missing and not that the body is too large.
      if (pECB->cbTotalBytes == HSE_UNKNOWN_CONTENT_LENGTH) {
        SendStatusPage(&ctx, HTTP_STATUS_REQUEST_TOO_LARGE, kNoLengthText);
        return HSE_STATUS_SUCCESS;
      }
      // With more bytes at hand than announced, ReadWholeBody would return a body longer than the
      // count stored in m_dwBytesReceived.
      if (pECB->cbTotalBytes < pECB->cbAvailable) {
        SendStatusPage(&ctx, HTTP_STATUS_BAD_REQUEST, kBadRequestText);
        return HSE_STATUS_SUCCESS;
      }
      std::string command(pECB->lpszQueryString ? pECB->lpszQueryString : "");
      if (pECB->cbTotalBytes > MaxBodyBytes(command)) {
        SendStatusPage(&ctx, HTTP_STATUS_REQUEST_TOO_LARGE, kTooLargeText);
        return HSE_STATUS_SUCCESS;
      }
      std::string body;
      // The connection ended early, so no page is attempted.
      if (!ReadWholeBody(ctx, *pECB, body)) return HSE_STATUS_ERROR;
      // Must precede CallFunction, which takes the body's length from it.
      ctx.m_dwBytesReceived = pECB->cbTotalBytes;
      // A view of the local `body`, which lives to the end of this branch and so covers the whole
      // of CallFunction.
      ctx.m_body = body;
      result = CallFunction(&ctx, body.data(), command.data());
    } else {
      pECB->dwHttpStatusCode = HTTP_STATUS_BAD_METHOD;
      return HSE_STATUS_ERROR;
    }

    if (result == callOK) {
      // An override of CallFunction may report success without making a stream; an empty page is
      // sent then.
      if (ctx.m_bSendHeaders) SendPage(&ctx, ctx.m_pStream ? ctx.m_pStream->Contents() : std::string_view{});
    } else {
      OnParseError(&ctx, result);
    }
  } catch (const std::exception&) {
    // A command that failed half way: answer 500 unless it had begun a reply of its own.
    if (!ctx.m_bSendHeaders) return HSE_STATUS_ERROR;
    // Building the error page allocates memory and calls virtual methods, so it can throw as well;
    // this inner catch keeps such a std::exception from reaching the host.
    try {
      OnParseError(&ctx, callNoStream);
    } catch (const std::exception&) {
      return HSE_STATUS_ERROR;
    }
  }
  return HSE_STATUS_SUCCESS;
}
