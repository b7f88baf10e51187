// Reading the reply heads extensions write, and the head the host sends in their place.
#include <gtest/gtest.h>

#include "Platform/Isapi/Host/ResponseHead.h"

namespace {

using kw::httpd::ParseHeaderText;
using kw::httpd::ParseRawHead;
using kw::httpd::RawHeadLength;
using kw::httpd::ResponseHead;

// Content-length is matched in any case and moves from the header list to contentLength, which
// leaves one header. The bytes after the blank line come back as the body.
TEST(ResponseHead, ReadsStatusAndHeaderText) {
  std::string_view body;
  const std::optional<ResponseHead> head =
      ParseHeaderText("201 Created", "Content-Type: text/xml\r\nContent-length: 10\r\n\r\n<a>", &body);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 201);
  EXPECT_EQ(head->reason, "Created");
  ASSERT_EQ(head->headers.size(), 1u);
  EXPECT_EQ(head->headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/xml"}));
  EXPECT_EQ(head->contentLength, 10u);
  EXPECT_EQ(body, "<a>");

  // An empty status text stands for 200, and the header text may end without a blank line.
  const std::optional<ResponseHead> plain = ParseHeaderText("", "Content-Type: text/plain\r\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->contentLength);
}

// The host decides how the reply is framed, so of five headers only X is passed on; Connection:
// close survives as a flag. Lines ending in a bare newline are read too.
TEST(ResponseHead, KeepsFramingToTheHost) {
  const std::optional<ResponseHead> head = ParseHeaderText(
      "200 OK", "Connection: close\nKeep-Alive: timeout=5\nTransfer-Encoding: chunked\nContent-Length: 5\nX: y\n\n");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->close);
  EXPECT_FALSE(head->contentLength);  // a length beside a transfer coding is not to be trusted
  ASSERT_EQ(head->headers.size(), 1u);
  EXPECT_EQ(head->headers[0].first, "X");

  // Two different lengths leave none, as neither can be preferred, yet the head itself is still
  // accepted.
  const std::optional<ResponseHead> conflicting =
      ParseHeaderText("200 OK", "Content-Length: 5\r\nContent-Length: 6\r\n");
  ASSERT_TRUE(conflicting);
  EXPECT_FALSE(conflicting->contentLength);
}

// A bad line is dropped alone and the rest kept: here a space in the name, a carriage return
// inside a value, and a line without a colon.
TEST(ResponseHead, DropsLinesThatCouldSplitTheReply) {
  const std::optional<ResponseHead> head =
      ParseHeaderText("200 OK", "Bad Name: x\r\nX-Ok: 1\r\nX-Cr: a\rb\r\nnocolon\r\n\r\n");
  ASSERT_TRUE(head);
  ASSERT_EQ(head->headers.size(), 1u);
  EXPECT_EQ(head->headers[0].first, "X-Ok");
}

// A status needs exactly three digits from 100 to 599; 099 and 600 are the nearest values outside.
TEST(ResponseHead, RefusesStatusesThatAreNone) {
  for (std::string_view status : {"OK", "20 OK", "2000 OK", "099 Low", "600 High", "20x OK"}) {
    EXPECT_FALSE(ParseHeaderText(status, "")) << status;
  }
}

TEST(ResponseHead, FindsAndReadsWholeHeads) {
  const std::string_view bytes = "HTTP/1.0 404 Not Found\r\nContent-length: 3\r\n\r\nabc";
  // The length includes the blank line, so only the three bytes of "abc" remain. Without a blank
  // line or a status line the result is npos.
  ASSERT_EQ(RawHeadLength(bytes), bytes.size() - 3);
  EXPECT_EQ(RawHeadLength("HTTP/1.0 200 OK\r\nX: y\r\n"), std::string_view::npos);
  EXPECT_EQ(RawHeadLength("<html>\r\n\r\n"), std::string_view::npos);

  const std::optional<ResponseHead> head = ParseRawHead(bytes.substr(0, RawHeadLength(bytes)));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->contentLength, 3u);
  EXPECT_FALSE(ParseRawHead("HTTP/1.0\r\n\r\n"));
}

TEST(ResponseHead, FormatsTheHeadSent) {
  ResponseHead head;
  head.headers.emplace_back("Content-Type", "text/xml");
  // A fixed time makes the Date header, and so the whole text, predictable.
  const std::time_t epoch = 0;
  EXPECT_EQ(kw::httpd::FormatHead(head, 10, true, false, epoch),
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
            "Content-Length: 10\r\n\r\n");
  // With no known length the client can find the end of the body only by the connection closing,
  // so the head must announce that.
  const std::string closing = kw::httpd::FormatHead(head, std::nullopt, false, false, epoch);
  EXPECT_NE(closing.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(closing.find("Content-Length"), std::string::npos);
  EXPECT_NE(kw::httpd::FormatHead(head, 0, true, true, epoch).find("Connection: keep-alive\r\n"), std::string::npos);
}

}  // namespace
