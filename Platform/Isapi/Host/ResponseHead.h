// The reply heads an extension writes, read into a status and header lines so that the host can
// frame the reply itself (length, keep-alive, date).
//
// An extension gives a head in one of two forms: a status ("200 OK") with header text, through
// the send-response-header requests or a file transmission with HSE_IO_SEND_HEADERS; or a whole
// head written as bytes ("HTTP/1.0 200 OK\r\n...\r\n\r\n"), through WriteClient or as the head of
// a file transmission. Either may end in the first bytes of the body.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kw::httpd {

struct ResponseHead {
  int status = 200;
  std::string reason = "OK";
  // The header lines in order, without the ones the host frames the reply with (Content-Length,
  // Connection, Keep-Alive, Transfer-Encoding).
  std::vector<std::pair<std::string, std::string>> headers;
  // The body length the head declares, when it declares one that can be trusted.
  std::optional<std::uint64_t> contentLength;
  // The head asks to close the connection after the reply.
  bool close = false;
};

// Reads a status text ("401 Unauthorized"; empty means "200 OK") and header text ("Name:
// value\r\n" lines, optionally ended by an empty line). Bytes after the empty line go to
// `bodyStart`. Nothing for a status that is not a three-digit code from 100 to 599.
std::optional<ResponseHead> ParseHeaderText(std::string_view status, std::string_view headerText,
                                            std::string_view* bodyStart = nullptr);

// The length of a whole head at the start of `bytes` ("HTTP/" up to and including the empty
// line), or npos while the empty line has not come yet.
std::size_t RawHeadLength(std::string_view bytes);

// Reads a whole head ("HTTP/1.x 200 OK\r\n" and header lines). Nothing when the status line is
// not one.
std::optional<ResponseHead> ParseRawHead(std::string_view head);

// A length or byte position of a header: decimal digits only, at most 18 of them (so that no value
// overflows); nothing otherwise.
std::optional<std::uint64_t> ParseByteCount(std::string_view text);

// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process locale.
std::string HttpDate(std::time_t time);

// The time of an HTTP date in its one current form ("Sun, 06 Nov 1994 08:49:37 GMT"); nothing for
// any other text.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// The head as sent: an HTTP/1.1 status line, the header lines, a Date unless the head has one,
// Content-Length when the length is known and "Connection: close" when the connection ends after
// the reply (or "Connection: keep-alive" for an HTTP/1.0 client that keeps it).
std::string FormatHead(const ResponseHead& head, std::optional<std::uint64_t> contentLength, bool keepAlive,
                       bool http10Client, std::time_t now);

}  // namespace kw::httpd
