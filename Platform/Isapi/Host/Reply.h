// The reply to one request, framed by the host: the extension gives a head and body bytes in
// as many writes as it likes; the client receives an HTTP/1.1 reply with a length wherever one is
// known, and the connection is kept only when the reply is delimited.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Isapi/Host/ResponseHead.h"

struct mg_connection;

namespace kw::httpd {

class Reply {
 public:
  // Longest whole head an extension may write as bytes.
  static constexpr std::size_t kMaxRawHead = 64 * 1024;

  explicit Reply(mg_connection* conn);

  // Whether a head has been given (sent or waiting for the first body bytes).
  bool Started() const { return state_ != State::kNone; }
  // Whether the connection broke while sending.
  bool Failed() const { return failed_; }
  int Status() const { return status_; }

  // Starts the reply. `knownLength` is the body length when the host knows it better than the
  // head (a file transmission); otherwise the head's Content-Length counts. False when the reply
  // has already started.
  bool Begin(const ResponseHead& head, std::optional<std::uint64_t> knownLength = std::nullopt);
  // Body bytes after Begin; a head still waiting goes out with the first of them. Bytes beyond the
  // declared length are dropped and end the connection.
  bool Write(std::string_view bytes);
  // `count` bytes of the open regular file `fd` from `offset` on, as body bytes after Begin. A
  // small body goes out in one write with a head still waiting; a whole large file through
  // sendfile where the connection allows it. False when the reply cannot take them, the file ends
  // early or the deadline has passed.
  bool WriteFile(int fd, std::uint64_t offset, std::uint64_t count);
  // Bytes of WriteClient: a whole head written as bytes comes first when the reply has not
  // started; other bytes start a plain "200 OK" reply.
  bool WriteClient(std::string_view bytes);
  // Ends the reply: sends a head still waiting, and ends the connection when the body did not
  // reach its declared length or had none. Later bytes are dropped.
  void Finish();
  // Ends the connection after this reply.
  void CloseAfter();
  // Bytes not sent by this time are not sent: the reply breaks off and the connection ends.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

 private:
  enum class State { kNone, kCollectingHead, kHeadWaiting, kSending, kDone };

  bool Send(std::string_view bytes);
  // Sends a head still waiting on its own.
  bool SendWaitingHead();
  // Sends the file's bytes read in blocks, the first behind a head still waiting.
  bool SendFileBlocks(int fd, std::uint64_t offset, std::uint64_t count);
  bool PastDeadline();
  static bool IsHeadStart(std::string_view bytes);
  // Starts a plain "200 OK" reply whose body begins with the bytes collected so far.
  bool WritePlain();
  // Answers 500 in place of a head the extension wrote wrongly.
  void FailHead();

  mg_connection* conn_;
  State state_ = State::kNone;
  bool keepAlive_;
  bool http10_;
  bool headRequest_;
  bool failed_ = false;
  int status_ = 0;
  std::string head_;  // the raw head being collected, or the formatted head waiting to go
  std::optional<std::uint64_t> length_;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace kw::httpd
