// The command table of the server classes, run over an in-memory extension control block: how a
// query selects its command, how arguments are counted, skipped, decoded and converted, and what
// the platform sends (default headers, the 400, 413, 500 and 501 pages).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/Isapi/HttpServer.h"
#include "Platform/Isapi/tests/MemoryEcb.h"

namespace {

using kw::test::MemoryEcb;

// The text stops before the closing tags; the test that compares the whole page adds the title
// block in front and "</BODY></HTML>" behind.
constexpr std::string_view kBadRequestText =
    "<BODY><H1>BAD REQUEST</H1><P>Your client sent a request that this server didn't understand.";

// Records each call as "Name(arg|arg...)".
class TableServer : public CHttpServer {
 public:
  // Filled by Record in the order the handlers run. It belongs to one server object, so requests
  // sent through the same server add to the same list.
  std::vector<std::string> calls;

  // The map is built on the first call and then shared by every TableServer; being static, it
  // stays valid behind the returned pointer. Each entry ties a name to a member function whose
  // parameter types decide how the arguments are converted. The list {"7"} supplies the last
  // parameter of WithDefault when the query leaves it out, and the final "Default" names the
  // command that runs for an empty query.
  const kw::ParseMap* GetParseMap() const override {
    static const kw::ParseMap map{{
                                      kw::ParseCommand("Default", &TableServer::Default),
                                      kw::ParseCommand("IsBusy", &TableServer::IsBusy),
                                      kw::ParseCommand("SetThumbnail", &TableServer::SetThumbnail),
                                      kw::ParseCommand("FileConvertAndStream", &TableServer::FileConvertAndStream),
                                      kw::ParseCommand("GetThumbnail", &TableServer::GetThumbnail),
                                      kw::ParseCommand("FormRequest", &TableServer::FormRequest),
                                      kw::ParseCommand("Narrow", &TableServer::Narrow),
                                      kw::ParseCommand("WithDefault", &TableServer::WithDefault, {"7"}),
                                      kw::ParseCommand("Fails", &TableServer::Fails),
                                      kw::ParseCommand("OwnReply", &TableServer::OwnReply),
                                      kw::ParseCommand("Jpeg", &TableServer::Jpeg),
                                      kw::ParseCommand("Admin", &TableServer::Admin),
                                  },
                                  "Default"};
    return &map;
  }

  LPCSTR GetTitle() const override { return "T"; }

 private:
  // The fold writes the separator before each argument and then sets it to "|", so the first
  // argument gets none: Record("SetThumbnail", 1, 200, 150) stores "SetThumbnail(1|200|150)". The
  // expected strings in the tests depend on this format and on the stream's own way of printing
  // numbers, which shows 96.0 as "96".
  template <class... Args>
  void Record(const char* name, const Args&... args) {
    std::ostringstream text;
    text << name << "(";
    // With no arguments the fold expands to nothing and the variable is never read, hence the
    // attribute.
    [[maybe_unused]] const char* separator = "";
    ((text << separator << args, separator = "|"), ...);
    text << ")";
    calls.push_back(text.str());
  }

  void Default(CHttpServerContext*) { Record("Default"); }
  void IsBusy(CHttpServerContext* pCtxt) {
    Record("IsBusy");
    *pCtxt << "0";
  }
  void SetThumbnail(CHttpServerContext*, LONG create, LONG width, LONG height) {
    Record("SetThumbnail", create, width, height);
  }
  void FileConvertAndStream(CHttpServerContext*, const char* a, const char* url, const char* format, double upi) {
    Record("FileConvertAndStream", a, url, format, upi);
  }
  void GetThumbnail(CHttpServerContext*, std::string_view file, const std::string& unused) {
    Record("GetThumbnail", file, unused);
  }
  // A count of 0 means that pData is text ending in a NUL, as a GET query arrives here; otherwise
  // cbData gives the length and the data may hold any byte. The count is recorded as well, so a
  // test can tell the two forms apart.
  void FormRequest(CHttpServerContext*, kw::RawArgument raw) {
    Record("FormRequest", std::string(raw.pData, raw.cbData ? raw.cbData : std::strlen(raw.pData)), raw.cbData);
  }
  void Narrow(CHttpServerContext*, short s, float f) { Record("Narrow", s, f); }
  void WithDefault(CHttpServerContext*, const char* name, LONG count) { Record("WithDefault", name, count); }
  // The output written before the exception must be discarded, which works only as long as the
  // page is collected and not sent piece by piece.
  void Fails(CHttpServerContext* pCtxt) {
    *pCtxt << "half a page";
    throw std::runtime_error("broken");
  }
  // Clearing m_bSendHeaders tells the platform that the handler answers for itself. WriteClient
  // sends its three bytes directly, while the text streamed afterwards goes into the page that is
  // then dropped.
  void OwnReply(CHttpServerContext* pCtxt) {
    pCtxt->m_bSendHeaders = FALSE;
    DWORD bytes = 3;
    pCtxt->WriteClient(const_cast<char*>("own"), &bytes);
    *pCtxt << "never sent";
  }
  // A Content-Type added by the handler takes the place of the default text/html; the
  // Content-Length is still supplied by the platform.
  void Jpeg(CHttpServerContext* pCtxt) {
    AddHeader(pCtxt, "Content-Type: image/jpeg\r\n");
    *pCtxt << "jpeg";
  }
  // When the check fails the host has already sent its 401, so the handler must write nothing
  // more.
  void Admin(CHttpServerContext* pCtxt) {
    if (kw::RequireAdministrator(*pCtxt)) *pCtxt << "admin";
  }
};

// Holds copies of what the request left behind, because both the server and the control block are
// gone when RunRequest returns.
struct Outcome {
  DWORD result;
  std::string status;
  std::string headers;
  std::string body;
  std::vector<std::string> calls;
};

// Runs one request through a fresh server, so the recorded calls belong to this request alone. A
// preload smaller than the body makes the server fetch the rest itself.
Outcome RunRequest(const std::string& method, const std::string& query, const std::string& body = {},
                   DWORD preload = 48 * 1024) {
  TableServer server;
  MemoryEcb request(method, query, body, preload);
  const DWORD result = server.HttpExtensionProc(request.ecb());
  return {result, request.status, request.headers, request.body, server.calls};
}

TEST(CommandRules, SelectsTheCommandOfAQuery) {
  struct Case {
    std::string_view query;
    std::string_view command;
    std::string_view arguments;
    bool isDefault;
  };
  // The first piece of the query is the command unless it contains '='. "a=b&IsBusy" therefore
  // selects the default command and keeps the whole query as its arguments, while in "IsBusy&a=b"
  // the '=' comes after the command and does no harm. The prefix "mfcisapicommand=" is the
  // exception: it is removed and the name behind it is used.
  const Case cases[] = {
      {"IsBusy", "IsBusy", "", false},
      {"SetThumbnail&1&200", "SetThumbnail", "1&200", false},
      {"", "", "", true},
      {"a=b&IsBusy", "", "a=b&IsBusy", true},
      {"IsBusy&a=b", "IsBusy", "a=b", false},
      {"mfcisapicommand=IsBusy&x", "IsBusy", "x", false},
  };
  for (const Case& c : cases) {
    const kw::CommandSelection selection = kw::SelectCommand(c.query, '&');
    EXPECT_EQ(selection.command, c.command) << c.query;
    EXPECT_EQ(selection.arguments, c.arguments) << c.query;
    EXPECT_EQ(selection.isDefault, c.isDefault) << c.query;
  }
}

// A broken escape yields a single '?' and decoding goes on behind the characters it consumed, also
// when the text ends in the middle of one. "%e9" becomes the single byte 0xE9, with no conversion
// to another character set, and '+' becomes a blank.
TEST(CommandRules, DecodesStringArguments) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C%3A%5Cx.kwc", "C:\\x.kwc"},
      {"a%zzb", "a?zb"},  // '%' and a non-digit: '?', the non-digit consumed
      {"a%4zb", "a?b"},   // '%', a digit and a non-digit: '?', both consumed
      {"a+b%41%61", "a bAa"},
      {"end%", "end?"},
      {"end%4", "end?"},
      {"%e9", "\xe9"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(kw::DecodeArgument(text), decoded) << text;
}

// Empty pieces are dropped wherever they stand, so "1&&200&150&" gives three arguments and "&&"
// none. A doubled separator therefore cannot be used to leave out an argument in the middle.
TEST(CommandRules, SplitsArgumentsSkippingEmptyOnes) {
  EXPECT_EQ(kw::SplitArguments("1&&200&150&", '&'), (std::vector<std::string_view>{"1", "200", "150"}));
  EXPECT_TRUE(kw::SplitArguments("&&", '&').empty());
  EXPECT_EQ(kw::TrimQueryText("IsBusy \r\n"), "IsBusy");
}

TEST(CommandTable, GetQueriesReachTheirHandlersWithTypedArguments) {
  struct Case {
    std::string query;
    std::string call;  // empty: no handler runs
    std::string status;
  };
  // Numbers are read as far as they go: " 12abc" gives 12. A LONG that is too large stops at
  // 2147483647, but a short keeps the low 16 bits, so 70000 becomes 70000 - 65536 = 4464. Too few
  // or too many arguments give 400, as does a decoded NUL, which would cut a C string short. "a=b"
  // selects the default command, which takes no arguments, and so ends in 400 and not in 501.
  const Case cases[] = {
      {"IsBusy", "IsBusy()", "200 OK"},
      {"isbusy", "IsBusy()", "200 OK"},
      {"MfcISAPICommand=IsBusy", "IsBusy()", "200 OK"},
      {"IsBusy&x", "", "400 Bad Request"},
      {"SetThumbnail&1&200&150", "SetThumbnail(1|200|150)", "200 OK"},
      {"SetThumbnail&1&&200&150", "SetThumbnail(1|200|150)", "200 OK"},
      {"SetThumbnail&1&200", "", "400 Bad Request"},
      {"SetThumbnail&1&200&150&9", "", "400 Bad Request"},
      {"SetThumbnail& 12abc&-3&99999999999", "SetThumbnail(12|-3|2147483647)", "200 OK"},
      {"FileConvertAndStream&a&b&c&96", "FileConvertAndStream(a|b|c|96)", "200 OK"},
      {"FileConvertAndStream&a&b&c&96.5", "FileConvertAndStream(a|b|c|96.5)", "200 OK"},
      {"GetThumbnail&C%3A%5Cx.kwc&y", "GetThumbnail(C:\\x.kwc|y)", "200 OK"},
      {"GetThumbnail&a%zzb&a%4zb", "GetThumbnail(a?zb|a?b)", "200 OK"},
      {"GetThumbnail&bad%00name&y", "", "400 Bad Request"},
      {"Narrow&70000&1.5", "Narrow(4464|1.5)", "200 OK"},
      {"WithDefault&x", "WithDefault(x|7)", "200 OK"},
      {"WithDefault&x&3", "WithDefault(x|3)", "200 OK"},
      {"WithDefault", "", "400 Bad Request"},
      {"FormRequest&Command=GetVersion&x", "FormRequest(Command=GetVersion&x|0)", "200 OK"},
      {"", "Default()", "200 OK"},
      {"a=b", "", "400 Bad Request"},
      {"NoSuchCommand", "", "501 Not Implemented"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunRequest("GET", c.query);
    // The error pages count as success too: the extension has delivered a complete reply, and only
    // the status line tells the client of the failure.
    EXPECT_EQ(outcome.result, HSE_STATUS_SUCCESS) << c.query;
    EXPECT_EQ(outcome.status, c.status) << c.query;
    EXPECT_EQ(outcome.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << c.query;
  }
}

TEST(CommandTable, SendsThePageWithDefaultHeaders) {
  // The blank and the line end behind the command must be trimmed first, or the name would not be
  // found in the map.
  const Outcome busy = RunRequest("GET", "IsBusy \r\n");
  EXPECT_EQ(busy.status, "200 OK");
  EXPECT_EQ(busy.headers, "Content-Type: text/html\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(busy.body, "0");

  const Outcome jpeg = RunRequest("GET", "Jpeg");
  EXPECT_EQ(jpeg.headers, "Content-Type: image/jpeg\r\nContent-Length: 4\r\n\r\n");
}

TEST(CommandTable, ErrorPagesCarryTheirFixedTexts) {
  const Outcome bad = RunRequest("GET", "IsBusy&x");
  EXPECT_EQ(bad.body,
            "<HTML>\r\n<HEAD><TITLE>T</TITLE></HEAD>\r\n" + std::string(kBadRequestText) + "</BODY></HTML>\r\n");
  // The length must be that of the error page itself, or a client on a kept connection would
  // misread where the next reply starts.
  EXPECT_NE(bad.headers.find("Content-Length: " + std::to_string(bad.body.size()) + "\r\n"), std::string::npos);

  const Outcome missing = RunRequest("GET", "NoSuchCommand");
  EXPECT_NE(missing.body.find("NOT IMPLEMENTED"), std::string::npos);

  // A command that fails half way answers 500, never its half page.
  const Outcome failed = RunRequest("GET", "Fails");
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body.find("half a page"), std::string::npos);
}

TEST(CommandTable, ACommandThatRepliesItselfGetsNothingMore) {
  const Outcome own = RunRequest("GET", "OwnReply");
  EXPECT_EQ(own.body, "own");
  // The status is still empty because no header call was made; the three bytes went out without
  // one.
  EXPECT_EQ(own.status, "");
}

TEST(CommandTable, PostBodiesAreReadWholeAndPassedRaw) {
  std::string body(100000, '\0');
  // The letters repeat every 26 bytes, and 4096 leaves 14 when divided by 26. A block of 4096
  // bytes that was lost, doubled or put in the wrong place would therefore shift the letters and
  // fail the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const Outcome outcome = RunRequest("POST", "FormRequest", body, 4096);
  ASSERT_EQ(outcome.calls.size(), 1u);
  EXPECT_EQ(outcome.calls[0], "FormRequest(" + body + "|100000)");

  // A POST's command string is the whole command name; arguments come from the body.
  EXPECT_EQ(RunRequest("POST", "SetThumbnail", "1&2&3").calls, std::vector<std::string>{"SetThumbnail(1|2|3)"});
  // The same string in a GET query gives 400 for its extra argument. Here it is not split, so no
  // command called "IsBusy&x" is found.
  EXPECT_EQ(RunRequest("POST", "IsBusy&x").status, "501 Not Implemented");
}

TEST(CommandTable, RefusesBodiesWithoutAUsableLength) {
  TableServer server;
  MemoryEcb unknown("POST", "FormRequest", "abc");
  // The field is overwritten after construction, since the block otherwise states a length that
  // fits its body.
  unknown.ecb()->cbTotalBytes = HSE_UNKNOWN_CONTENT_LENGTH;
  EXPECT_EQ(server.HttpExtensionProc(unknown.ecb()), HSE_STATUS_SUCCESS);
  EXPECT_EQ(unknown.status, "413 Request Entity Too Large");

  MemoryEcb shorter("POST", "FormRequest", "abcdef");
  // The stated total of 2 is less than the six bytes of the body, a contradiction that is answered
  // with 400 before a handler runs.
  shorter.ecb()->cbTotalBytes = 2;
  server.HttpExtensionProc(shorter.ecb());
  EXPECT_EQ(shorter.status, "400 Bad Request");
  EXPECT_TRUE(server.calls.empty());

  MemoryEcb put("PUT", "IsBusy");
  // An unsupported method gets no page. The extension returns an error and leaves the status code
  // in the control block for the host.
  EXPECT_EQ(server.HttpExtensionProc(put.ecb()), HSE_STATUS_ERROR);
  EXPECT_EQ(put.ecb()->dwHttpStatusCode, HTTP_STATUS_BAD_METHOD);
}

TEST(CommandTable, AdministrationCommandsAskTheHost) {
  TableServer server;
  MemoryEcb allowed("GET", "Admin");
  server.HttpExtensionProc(allowed.ecb());
  EXPECT_EQ(allowed.body, "admin");

  MemoryEcb refused("GET", "Admin");
  // The control block grants administration unless this flag is cleared, which is why the first
  // request needs no preparation.
  refused.adminAllowed = false;
  server.HttpExtensionProc(refused.ecb());
  EXPECT_EQ(refused.status, "401 Unauthorized");  // sent by the host; the page is not sent after it
  EXPECT_EQ(refused.headerCalls, 0);
  EXPECT_EQ(refused.body, "");
}

}  // namespace
