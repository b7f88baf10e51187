// The ISAPI server classes an extension derives from: CHttpServer (the command table with typed
// positional arguments, the default command, the page frame and the 400/500/501 pages),
// CHttpServerContext (one request) and CHtmlStream (the page a command writes).
//
// A request passes HttpExtensionProc: GET takes the query text, POST reads the whole body; then
// CallFunction finds the command in the table (GetParseMap), converts its arguments and calls the
// handler, which writes into the page stream. The page is sent with the default headers unless
// the handler sent a reply of its own and cleared m_bSendHeaders.
//
// The extension module exports its entry points with KW_ISAPI_ENTRY_POINTS(theServer).
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Isapi/HttpExt.h"

class CHttpServer;

// The page a command writes: a growing byte buffer.
class CHtmlStream {
 public:
  explicit CHtmlStream(unsigned growBytes = 4096);
  virtual ~CHtmlStream() = default;

  void Write(const void* data, std::size_t size);
  CHtmlStream& operator<<(std::string_view text);
  CHtmlStream& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) CHtmlStream& operator<<(T value) {
    return *this << std::string_view(std::to_string(value));
  }

  DWORD GetStreamSize() const { return static_cast<DWORD>(m_data.size()); }
  std::string_view Contents() const { return m_data; }
  void Reset() { m_data.clear(); }
  // The text written so far, leaving the stream empty.
  std::string Take() { return std::exchange(m_data, {}); }

 private:
  std::string m_data;
};

// One request: the extension control block, the page stream and what the platform sends for it.
class CHttpServerContext {
 public:
  explicit CHttpServerContext(EXTENSION_CONTROL_BLOCK* pECB);
  CHttpServerContext(const CHttpServerContext&) = delete;
  CHttpServerContext& operator=(const CHttpServerContext&) = delete;
  ~CHttpServerContext();

  EXTENSION_CONTROL_BLOCK* const m_pECB;
  // The page stream (owned); null until the dispatch has created it.
  CHtmlStream* m_pStream = nullptr;
  // Whether the platform sends the page with its headers after the command; a command that sends
  // its own reply sets it to FALSE.
  BOOL m_bSendHeaders = TRUE;
  // The status the platform sends with the page.
  DWORD m_dwStatusCode = HTTP_STATUS_OK;
  // Body bytes of a POST (0 for a GET).
  DWORD m_dwBytesReceived = 0;
  // The body of a POST as read in full (empty for a GET); valid while the request is served.
  std::string_view m_body;
  // Header lines ("Name: value\r\n") sent before the default ones (CHttpServer::AddHeader).
  std::string m_strHeaders;
  // The argument help of a command whose arguments were refused, for the 400 page.
  std::string m_argumentHelp;

  BOOL GetServerVariable(LPCSTR name, LPVOID buffer, LPDWORD size) const;
  BOOL WriteClient(LPVOID buffer, LPDWORD bytes, DWORD reserved = 0) const;
  BOOL ReadClient(LPVOID buffer, LPDWORD size) const;
  BOOL ServerSupportFunction(DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) const;
  // Sends head, the file and tail, synchronously: `bytes` bytes of the file from its start when
  // the caller knows its size (a file that holds fewer ends the reply short), else all of it.
  BOOL TransmitFile(HANDLE file, DWORD flags = 0, LPVOID head = nullptr, DWORD headLength = 0, LPVOID tail = nullptr,
                    DWORD tailLength = 0, DWORD bytes = 0) const;

  CHttpServerContext& operator<<(std::string_view text);
  CHttpServerContext& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) CHttpServerContext& operator<<(T value) {
    return *this << std::string_view(std::to_string(value));
  }

  // Empties the page stream and the added header lines.
  void Reset();

 private:
  friend class CHttpServer;
  std::unique_ptr<CHtmlStream> m_stream;
};

namespace kw {

// The argument types of the command table, with the platform's type codes.
enum class ArgumentType : char {
  kShort = 1,  // 16-bit integer: the 32-bit value cut to 16 bits
  kLong = 2,   // 32-bit integer, read as atol reads it
  kFloat = 3,  // read as strtod reads it, in the "C" locale
  kDouble = 4,
  kString = 5,  // decoded text (DecodeArgument)
  kNone = 6,    // the command takes no arguments
  kRaw = 7,     // the argument text as it came, with the number of body bytes
};

// A raw argument: the argument text (a POST's body) as it came, ended by a zero byte, and the
// number of body bytes received (0 for a GET).
struct RawArgument {
  const char* pData;
  DWORD cbData;
};

// A converted argument, as the table hands it to a handler.
using Argument = std::variant<short, LONG, float, double, std::string, RawArgument>;

// The C++ types a handler may take for each argument type.
template <class T>
struct ArgumentTraits;
template <>
struct ArgumentTraits<short> {
  static constexpr ArgumentType kType = ArgumentType::kShort;
  static short From(const Argument& a) { return std::get<short>(a); }
};
template <>
struct ArgumentTraits<LONG> {
  static constexpr ArgumentType kType = ArgumentType::kLong;
  static LONG From(const Argument& a) { return std::get<LONG>(a); }
};
template <>
struct ArgumentTraits<float> {
  static constexpr ArgumentType kType = ArgumentType::kFloat;
  static float From(const Argument& a) { return std::get<float>(a); }
};
template <>
struct ArgumentTraits<double> {
  static constexpr ArgumentType kType = ArgumentType::kDouble;
  static double From(const Argument& a) { return std::get<double>(a); }
};
template <>
struct ArgumentTraits<const char*> {
  static constexpr ArgumentType kType = ArgumentType::kString;
  static const char* From(const Argument& a) { return std::get<std::string>(a).c_str(); }
};
template <>
struct ArgumentTraits<std::string_view> {
  static constexpr ArgumentType kType = ArgumentType::kString;
  static std::string_view From(const Argument& a) { return std::get<std::string>(a); }
};
template <>
struct ArgumentTraits<const std::string&> {
  static constexpr ArgumentType kType = ArgumentType::kString;
  static const std::string& From(const Argument& a) { return std::get<std::string>(a); }
};
template <>
struct ArgumentTraits<RawArgument> {
  static constexpr ArgumentType kType = ArgumentType::kRaw;
  static RawArgument From(const Argument& a) { return std::get<RawArgument>(a); }
};

// One command of the table: its name, its argument types and its handler. Trailing arguments may
// have default texts, used (and converted like given ones) when the request leaves them out.
class ParseMapEntry {
 public:
  using Invoker = std::function<void(CHttpServer&, CHttpServerContext*, std::span<const Argument>)>;

  ParseMapEntry(std::string name, std::vector<ArgumentType> types, Invoker invoke, std::vector<std::string> defaults);

  const std::string& Name() const { return m_name; }
  // The argument types in order; empty for a command without arguments.
  const std::vector<ArgumentType>& Types() const { return m_types; }
  // The default texts of the last Defaults().size() arguments.
  const std::vector<std::string>& Defaults() const { return m_defaults; }
  void Invoke(CHttpServer& server, CHttpServerContext* pCtxt, std::span<const Argument> args) const {
    m_invoke(server, pCtxt, args);
  }
  // How the command's arguments are written and what they mean, for the page that refuses a
  // request with bad ones; empty when the command says nothing.
  const std::string& ArgumentHelp() const { return m_argumentHelp; }
  ParseMapEntry&& WithArgumentHelp(std::string help) && {
    m_argumentHelp = std::move(help);
    return std::move(*this);
  }

 private:
  std::string m_name;
  std::vector<ArgumentType> m_types;
  Invoker m_invoke;
  std::vector<std::string> m_defaults;
  std::string m_argumentHelp;
};

// The command table: its entries in order and the name of the default command.
struct ParseMap {
  std::vector<ParseMapEntry> entries;
  std::string defaultCommand;

  // The entry of that name (compared without case), or null.
  const ParseMapEntry* Find(std::string_view name) const;
};

// A table entry whose handler, any callable `call(Server&, CHttpServerContext*, Args...)`, gets the
// converted arguments.
template <class Server, class... Args, class Call>
ParseMapEntry MakeParseEntry(std::string name, Call call, std::vector<std::string> defaults = {}) {
  static_assert(std::is_base_of_v<CHttpServer, Server>);
  static_assert(((ArgumentTraits<Args>::kType != ArgumentType::kRaw) && ...) || sizeof...(Args) == 1,
                "a raw argument is a command's only argument");
  auto invoke = [call](CHttpServer& server, CHttpServerContext* pCtxt, std::span<const Argument> args) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      call(static_cast<Server&>(server), pCtxt, ArgumentTraits<Args>::From(args[I])...);
    }
    (std::index_sequence_for<Args...>{});
  };
  return ParseMapEntry(std::move(name), {ArgumentTraits<Args>::kType...}, std::move(invoke), std::move(defaults));
}

// A table entry for a handler `void Server::Handler(CHttpServerContext*, Args...)`; the argument
// types follow from the handler's parameters (short, LONG, float, double, const char*,
// std::string_view, const std::string& or RawArgument, the last one alone).
template <class Server, class... Args>
ParseMapEntry ParseCommand(std::string name, void (Server::*handler)(CHttpServerContext*, Args...),
                           std::vector<std::string> defaults = {}) {
  return MakeParseEntry<Server, Args...>(
      std::move(name),
      [handler](Server& server, CHttpServerContext* pCtxt, Args... args) { (server.*handler)(pCtxt, args...); },
      std::move(defaults));
}

// The same for a handler outside the server class, `void Handler(Server&, CHttpServerContext*, Args...)`.
template <class Server, class... Args>
ParseMapEntry ParseCommand(std::string name, void (*handler)(Server&, CHttpServerContext*, Args...),
                           std::vector<std::string> defaults = {}) {
  return MakeParseEntry<Server, Args...>(std::move(name), handler, std::move(defaults));
}

// The platform's page frame as text: the page start with the title, and the page end.
std::string PageStartText(std::string_view title);
inline constexpr std::string_view kPageEndText = "</BODY></HTML>\r\n";

// Asks the host whether the request carries the administration credentials. When it does not,
// the host has answered (401 and an authentication challenge, or 403 without credentials, when
// GetLastError is ERROR_NOT_SUPPORTED afterwards); the command then sends nothing more
// (m_bSendHeaders is cleared). A host that cannot tell leaves a 500 status for the page.
bool RequireAdministrator(CHttpServerContext& ctx);

// HttpExtensionCacheFolder's copy of `folder` into the host's buffer: FALSE without a folder, and
// with ERROR_INSUFFICIENT_BUFFER when it does not fit.
BOOL CopyCacheFolder(const std::string& folder, LPSTR buffer, LPDWORD size);

}  // namespace kw

// The server object of an extension module: one per module, serving every request.
class CHttpServer {
 public:
  // Results of CallFunction.
  enum errors {
    callOK = 0,         // the command ran
    callParamRequired,  // (not used by this platform)
    callBadParamCount,  // too few or too many arguments: 400
    callBadCommand,     // no such command: 501
    callNoStackSpace,   // (not used by this platform)
    callNoStream,       // the page stream could not be made: 500
    callMissingQuote,   // (not used by this platform)
    callMissingParams,  // (not used by this platform)
    callBadParam,       // an argument that cannot be converted: 400
  };

  // `delimiter` separates the command and its arguments in the argument text.
  explicit CHttpServer(char delimiter = '&');
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;
  virtual ~CHttpServer();

  // Dispatches one request to the command table. pszQuery is the GET query text or the POST
  // body (ended by a zero byte; its length is pCtxt->m_dwBytesReceived); pszCommand is the
  // command text: the query text of a GET, the URL's query string of a POST.
  virtual int CallFunction(CHttpServerContext* pCtxt, LPSTR pszQuery, LPSTR pszCommand);

  // The page frame.
  virtual BOOL OnParseError(CHttpServerContext* pCtxt, int nCause);
  virtual BOOL OnWriteBody(CHttpServerContext* pCtxt, LPBYTE pbContent, DWORD dwSize, DWORD dwReserved = 0);
  virtual void EndContent(CHttpServerContext* pCtxt) const;
  virtual void StartContent(CHttpServerContext* pCtxt) const;
  virtual void WriteTitle(CHttpServerContext* pCtxt) const;
  virtual LPCSTR GetTitle() const;

  virtual BOOL TerminateExtension(DWORD dwFlags);
  virtual DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB);
  virtual BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer);
  virtual CHtmlStream* ConstructStream();
  // Called at the start of every request, before the dispatch.
  virtual BOOL InitInstance(CHttpServerContext* pCtxt);
  virtual const kw::ParseMap* GetParseMap() const;
  // The largest body a POST with this command text (the URL's query string) may bring; a longer
  // one is refused with 413 before any of it is read. The host's own limit holds besides.
  virtual DWORD MaxBodyBytes(std::string_view commandText) const;
  // Whether the host serves a request under this Host header (HttpExtensionAdmitHost); every
  // host name by default.
  virtual BOOL AdmitHost(LPCSTR host, LPCSTR localAddress, LPCSTR url);
  // The folder the host serves under /cache (HttpExtensionCacheFolder); empty by default, when
  // the host serves its own.
  virtual std::string CacheFolder();

  // Adds header lines ("Name: value\r\n") to those the platform sends with the page.
  void AddHeader(CHttpServerContext* pCtxt, LPCSTR pszString) const;

  // The status line text of a status code ("200 OK").
  static std::string StatusText(DWORD statusCode);

 protected:
  const char m_cTokenDelimiter;

 private:
  int Dispatch(CHttpServerContext* pCtxt, std::string_view commandName, std::string_view argumentText, bool useDefault);
  // Sends the page stream with the status and the default headers.
  BOOL SendPage(CHttpServerContext* pCtxt, std::string_view page);
  // Sends a page of the frame around `text` with that status, in place of anything written so far.
  BOOL SendStatusPage(CHttpServerContext* pCtxt, DWORD statusCode, std::string_view text);
};

// Defines the entry points of an extension module, forwarding to its one server object.
#define KW_ISAPI_ENTRY_POINTS(server)                                                                                 \
  extern "C" KW_EXPORT BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {                                      \
    return (server).GetExtensionVersion(pVer);                                                                        \
  }                                                                                                                   \
  extern "C" KW_EXPORT DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {                                \
    return (server).HttpExtensionProc(pECB);                                                                          \
  }                                                                                                                   \
  extern "C" KW_EXPORT BOOL WINAPI TerminateExtension(DWORD dwFlags) { return (server).TerminateExtension(dwFlags); } \
  extern "C" KW_EXPORT BOOL WINAPI HttpExtensionAdmitHost(LPCSTR host, LPCSTR localAddress, LPCSTR url) {             \
    return (server).AdmitHost(host, localAddress, url);                                                               \
  }                                                                                                                   \
  extern "C" KW_EXPORT BOOL WINAPI HttpExtensionCacheFolder(LPSTR buffer, LPDWORD size) {                             \
    return kw::CopyCacheFolder((server).CacheFolder(), buffer, size);                                                 \
  }
