/*
 * Turns an extension's reply head into a status, a reason and header lines, and writes it out
 * again with the host's own framing. For a head sent as bytes, RawHeadLength finds where it ends
 * and ParseRawHead splits off the status line; ParseHeaderText then does the work for both forms.
 * Parsing drops the framing headers and keeps what they say in contentLength and close, and
 * FormatHead writes fresh ones from its arguments. The date functions use fixed English names and
 * keep no state except one cached date per thread.
 */
#include "Platform/Isapi/Host/ResponseHead.h"

#include <civetweb.h>

#include <charconv>
#include <cstdio>

#include "Platform/System/Ascii.h"

namespace kw::httpd {
namespace {

bool IsTokenChar(char c) {
  return IsAsciiAlphanumeric(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Field values may hold visible characters, blanks and tabs, and bytes from 0x80 up.
bool IsFieldValue(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and count as a control character
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Compares whole items of the comma-separated list: "keep-alive, Close" matches at its second
// item, while "closed" does not match.
bool HasCloseToken(std::string_view value) {
  while (!value.empty()) {
    const std::size_t end = value.find(',');
    if (EqualsIgnoringCase(TrimBlanks(value.substr(0, end)), "close")) return true;
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return false;
}

std::optional<ResponseHead> ParseStatus(std::string_view status) {
  ResponseHead head;
  status = TrimBlanks(status);
  if (status.empty()) return head;
  // The code must stand alone or be followed by a blank: "200" and "200 OK" pass, "2000" does not.
  if (status.size() < 3 || (status.size() > 3 && status[3] != ' ')) return std::nullopt;
  int code = 0;
  for (char c : status.substr(0, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    code = code * 10 + (c - '0');
  }
  if (code < 100 || code > 599) return std::nullopt;
  head.status = code;
  head.reason = TrimBlanks(status.substr(3));
  // A reason with control characters could break the status line; left empty, it makes FormatHead
  // use civetweb's text for the code.
  if (!IsFieldValue(head.reason)) head.reason.clear();
  return head;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The decimal number of `digits` digits at the start of `text`, taken off it.
std::optional<int> TakeNumber(std::string_view& text, std::size_t digits) {
  // On failure `text` is left as it was; digits are taken off only once all of them have been
  // checked.
  if (text.size() < digits) return std::nullopt;
  int value = 0;
  for (char c : text.substr(0, digits)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  text.remove_prefix(digits);
  return value;
}

// A mismatch leaves `text` untouched, which lets ParseHttpDate try one month name after another at
// the same place.
bool TakeText(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string HttpDate(std::time_t time) {
  std::tm t{};
  gmtime_r(&time, &t);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

namespace {

// HttpDate of `now`, made once a second on each thread: the replies of a second share it.
std::string_view CurrentHttpDate(std::time_t now) {
  // One copy per thread needs no lock. The view returned points into it and holds only until this
  // thread asks for another second, so FormatHead appends it at once.
  thread_local std::time_t made = -1;
  thread_local std::string text;
  if (now != made) {
    text = HttpDate(now);
    made = now;
  }
  return text;
}

void AppendNumber(std::string& text, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
}

}  // namespace

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  if (text.size() < 5 || text.substr(3, 2) != ", ") return std::nullopt;
  text.remove_prefix(5);
  std::tm t{};
  const std::optional<int> day = TakeNumber(text, 2);
  if (!day || !TakeText(text, " ")) return std::nullopt;
  // Ends as the zero-based month that tm_mon expects: "Nov" stops the loop at 10, and 12 means
  // that no name matched.
  int month = 0;
  while (month < 12 && !TakeText(text, kMonths[month])) ++month;
  if (month == 12 || !TakeText(text, " ")) return std::nullopt;
  const std::optional<int> year = TakeNumber(text, 4);
  if (!year || !TakeText(text, " ")) return std::nullopt;
  const std::optional<int> hour = TakeNumber(text, 2);
  if (!hour || !TakeText(text, ":")) return std::nullopt;
  const std::optional<int> minute = TakeNumber(text, 2);
  if (!minute || !TakeText(text, ":")) return std::nullopt;
  const std::optional<int> second = TakeNumber(text, 2);
  if (!second || text != " GMT") return std::nullopt;
  // Second 60 is let through for a leap second.
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  t.tm_mday = *day;
  t.tm_mon = month;
  t.tm_year = *year - 1900;
  t.tm_hour = *hour;
  t.tm_min = *minute;
  t.tm_sec = *second;
  // Reads the fields as UTC; mktime would apply the process's time zone.
  return timegm(&t);
}

std::optional<ResponseHead> ParseHeaderText(std::string_view status, std::string_view headerText,
                                            std::string_view* bodyStart) {
  std::optional<ResponseHead> head = ParseStatus(status);
  if (!head) return std::nullopt;
  // Once false it stays false, so a valid Content-Length after a bad or conflicting one cannot
  // bring the length back.
  bool lengthTrusted = true;
  if (bodyStart != nullptr) *bodyStart = {};
  while (!headerText.empty()) {
    const std::size_t end = headerText.find('\n');
    std::string_view line = headerText.substr(0, end);
    // The rest moves past this line before the line is looked at, so at the empty line
    // `headerText` is already the start of the body.
    headerText.remove_prefix(end == std::string_view::npos ? headerText.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      if (bodyStart != nullptr) *bodyStart = headerText;
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    // A malformed line is skipped and the rest of the head still counts. What is kept holds no
    // line breaks, so FormatHead can write it back as one line.
    if (!IsToken(name) || !IsFieldValue(value)) continue;
    if (EqualsIgnoringCase(name, "Content-Length")) {
      const std::optional<std::uint64_t> length = ParseByteCount(value);
      // Repeated equal lengths are accepted; 10 followed by 12 leaves the head without a length.
      if (!length || (head->contentLength && *head->contentLength != *length)) lengthTrusted = false;
      head->contentLength = length;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      // The header is dropped, so a length given beside it no longer counts and the reply asks for
      // the connection to close.
      lengthTrusted = false;
      head->close = true;
    } else if (EqualsIgnoringCase(name, "Connection")) {
      head->close = head->close || HasCloseToken(value);
    } else if (!EqualsIgnoringCase(name, "Keep-Alive")) {
      head->headers.emplace_back(name, value);
    }
  }
  if (!lengthTrusted) head->contentLength.reset();
  return head;
}

std::size_t RawHeadLength(std::string_view bytes) {
  if (bytes.substr(0, 5) != "HTTP/") return std::string_view::npos;
  const std::size_t crlf = bytes.find("\r\n\r\n");
  const std::size_t lf = bytes.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  // The earlier empty line ends the head, since a later one belongs to the body. For "HTTP/1.0 200
  // OK\r\n\r\n" the match is at 15 and the length is 19.
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

std::optional<ResponseHead> ParseRawHead(std::string_view head) {
  const std::size_t end = head.find('\n');
  std::string_view statusLine = head.substr(0, end);
  if (!statusLine.empty() && statusLine.back() == '\r') statusLine.remove_suffix(1);
  const std::size_t blank = statusLine.find(' ');
  if (statusLine.substr(0, 5) != "HTTP/" || blank == std::string_view::npos) return std::nullopt;
  const std::string_view headers = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
  // For "HTTP/1.0 200 OK" the blank is at 8 and "200 OK" goes on as the status. No `bodyStart` is
  // passed, so bytes after the empty line are ignored here.
  return ParseHeaderText(statusLine.substr(blank + 1), headers);
}

// Takes the length and the keep-alive decision from the arguments alone; head.contentLength and
// head.close are not read here, so the caller has to take them into account.
std::string FormatHead(const ResponseHead& head, std::optional<std::uint64_t> contentLength, bool keepAlive,
                       bool http10Client, std::time_t now) {
  const std::string_view reason =
      head.reason.empty() ? std::string_view(mg_get_response_code_text(nullptr, head.status)) : head.reason;
  // Room for the status line and the lines the host adds, made once.
  std::size_t size = 160 + reason.size();
  // The 4 covers the ": " and the line end of each header.
  for (const auto& [name, value] : head.headers) size += name.size() + value.size() + 4;
  std::string text;
  text.reserve(size);
  text.append("HTTP/1.1 ");
  AppendNumber(text, static_cast<std::uint64_t>(head.status));
  text.append(" ").append(reason).append("\r\n");
  bool hasDate = false;
  for (const auto& [name, value] : head.headers) {
    text.append(name).append(": ").append(value).append("\r\n");
    hasDate = hasDate || EqualsIgnoringCase(name, "Date");
  }
  if (!hasDate) text.append("Date: ").append(CurrentHttpDate(now)).append("\r\n");
  if (contentLength) {
    text.append("Content-Length: ");
    AppendNumber(text, *contentLength);
    text.append("\r\n");
  }
  // HTTP/1.1 keeps connections open by default, so only closing has to be said; an HTTP/1.0 client
  // must be told of keeping.
  if (!keepAlive) {
    text.append("Connection: close\r\n");
  } else if (http10Client) {
    text.append("Connection: keep-alive\r\n");
  }
  text.append("\r\n");
  return text;
}

}  // namespace kw::httpd
