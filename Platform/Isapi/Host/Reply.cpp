#include "Platform/Isapi/Host/Reply.h"

#include <civetweb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "Platform/System/Ascii.h"

namespace kw::httpd {
namespace {

// Head and body go out in one write when together they are at most this long.
constexpr std::size_t kCoalesceBytes = 64 * 1024;
// Largest piece written at once.
constexpr std::size_t kSendPiece = 64 * 1024;
// Files up to this size are read and written with their head rather than sent by sendfile, which
// costs an open of the file and a write of the head of its own.
constexpr std::uint64_t kReadFileBytes = 256 * 1024;

bool HasToken(const char* header, std::string_view token) {
  std::string_view value = header ? header : "";
  while (!value.empty()) {
    const std::size_t end = value.find(',');
    std::string_view item = value.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (EqualsIgnoringCase(item, token)) return true;
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return false;
}

ResponseHead ServerErrorHead() {
  ResponseHead head;
  head.status = 500;
  head.reason = "Internal Server Error";
  head.close = true;
  head.contentLength = 0;
  return head;
}

}  // namespace

Reply::Reply(mg_connection* conn) : conn_(conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  const std::string_view version = request->http_version ? request->http_version : "";
  const char* connection = mg_get_header(conn, "Connection");
  http10_ = version != "1.1";
  keepAlive_ = http10_ ? HasToken(connection, "keep-alive") : !HasToken(connection, "close");
  headRequest_ = std::string_view(request->request_method ? request->request_method : "") == "HEAD";
}

void Reply::CloseAfter() {
  keepAlive_ = false;
  mg_disable_connection_keep_alive(conn_);
}

bool Reply::Begin(const ResponseHead& head, std::optional<std::uint64_t> knownLength) {
  if (Started()) return false;
  // A reply that has no body by its status says no length: its framing needs none.
  const bool bodiless = head.status == 204 || head.status == 304;
  length_ = bodiless ? 0 : knownLength ? knownLength : head.contentLength;
  if (!length_ || head.close) keepAlive_ = false;
  if (!keepAlive_) mg_disable_connection_keep_alive(conn_);
  status_ = head.status;
  head_ = FormatHead(head, bodiless ? std::nullopt : length_, keepAlive_, http10_, std::time(nullptr));
  state_ = State::kHeadWaiting;
  return true;
}

bool Reply::Send(std::string_view bytes) {
  if (failed_) return false;
  while (!bytes.empty()) {
    if (PastDeadline()) return false;
    // Small pieces, so that a client that reads slowly meets the deadline between them.
    const int written = mg_write(conn_, bytes.data(), std::min(bytes.size(), kSendPiece));
    if (written <= 0) {
      failed_ = true;
      CloseAfter();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool Reply::SendWaitingHead() {
  if (state_ != State::kHeadWaiting) return state_ == State::kSending;
  state_ = State::kSending;
  return Send(std::exchange(head_, {}));
}

bool Reply::Write(std::string_view bytes) {
  if (state_ != State::kHeadWaiting && state_ != State::kSending) return false;
  if (length_ && bytes.size() > *length_ - sent_) {
    bytes = bytes.substr(0, *length_ - sent_);
    CloseAfter();
  }
  sent_ += bytes.size();
  if (headRequest_) bytes = {};
  if (bytes.empty()) return !failed_;
  if (state_ == State::kHeadWaiting) {
    state_ = State::kSending;
    std::string head = std::move(head_);
    if (head.size() + bytes.size() <= kCoalesceBytes) return Send(head.append(bytes));
    if (!Send(head)) return false;
  }
  return Send(bytes);
}

bool Reply::PastDeadline() {
  if (std::chrono::steady_clock::now() <= deadline_) return false;
  failed_ = true;
  CloseAfter();
  return true;
}

bool Reply::WriteFile(int fd, std::uint64_t offset, std::uint64_t count) {
  if (state_ != State::kHeadWaiting && state_ != State::kSending) return false;
  if (length_ && count > *length_ - sent_) return false;
  if (headRequest_ || count == 0) {
    sent_ += count;
    return !failed_;
  }
  struct stat file {};
  const bool wholeLargeFile = count > kReadFileBytes && offset == 0 && ::fstat(fd, &file) == 0 &&
                              static_cast<std::uint64_t>(file.st_size) == count;
  if (!wholeLargeFile) return SendFileBlocks(fd, offset, count);
  if (!SendWaitingHead()) return false;
  sent_ += count;
  if (PastDeadline()) return false;
  // The file itself, opened again through its descriptor: the same file whatever its name now
  // stands for.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (mg_send_file_body(conn_, path.c_str()) < 0) {
    failed_ = true;
    CloseAfter();
    return false;
  }
  return true;
}

bool Reply::SendFileBlocks(int fd, std::uint64_t offset, std::uint64_t count) {
  std::string block;
  while (count > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, kSendPiece));
    // A block that goes out with the head waiting is read in behind it, in the same buffer.
    const bool behindHead = state_ == State::kHeadWaiting && head_.size() + want <= kCoalesceBytes;
    std::string& buffer = behindHead ? head_ : block;
    const std::size_t start = behindHead ? head_.size() : 0;
    buffer.resize(start + want);
    const ssize_t got = ::pread(fd, buffer.data() + start, want, static_cast<off_t>(offset));
    buffer.resize(start + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank or cannot be read: the reply is short of its length.
      CloseAfter();
      return false;
    }
    if (behindHead) {
      sent_ += static_cast<std::uint64_t>(got);
      state_ = State::kSending;
      if (!Send(std::exchange(head_, {}))) return false;
    } else if (!Write(block)) {
      return false;
    }
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::uint64_t>(got);
  }
  return true;
}

bool Reply::WriteClient(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (state_ == State::kDone) return false;
  if (state_ == State::kNone) state_ = State::kCollectingHead;
  if (state_ != State::kCollectingHead) return Write(bytes);

  // Collect while the bytes may still be a head ("HTTP/..." up to the empty line).
  head_.append(bytes);
  if (!IsHeadStart(head_)) return WritePlain();
  const std::size_t headLength = RawHeadLength(head_);
  if (headLength == std::string::npos) {
    if (head_.size() <= kMaxRawHead) return true;
    FailHead();
    return false;
  }
  std::string collected = std::exchange(head_, {});
  state_ = State::kNone;
  const std::optional<ResponseHead> head = ParseRawHead(std::string_view(collected).substr(0, headLength));
  if (!head) {
    FailHead();
    return false;
  }
  Begin(*head);
  return Write(std::string_view(collected).substr(headLength));
}

bool Reply::IsHeadStart(std::string_view bytes) {
  constexpr std::string_view kHeadStart = "HTTP/";
  return bytes.size() < kHeadStart.size() ? kHeadStart.starts_with(bytes) : bytes.starts_with(kHeadStart);
}

bool Reply::WritePlain() {
  std::string early = std::exchange(head_, {});
  state_ = State::kNone;
  Begin(ResponseHead{});
  return Write(early);
}

void Reply::FailHead() {
  head_.clear();
  state_ = State::kNone;
  Begin(ServerErrorHead());
  Finish();
}

void Reply::Finish() {
  if (state_ == State::kCollectingHead) {
    // A few bytes that only looked like the start of a head are the body; anything longer is a
    // head the extension did not finish.
    if (head_.size() < 5) {
      WritePlain();
    } else {
      head_.clear();
      state_ = State::kNone;
      Begin(ServerErrorHead());
    }
  }
  SendWaitingHead();
  if (length_ && sent_ < *length_) CloseAfter();
  state_ = State::kDone;
}

}  // namespace kw::httpd
