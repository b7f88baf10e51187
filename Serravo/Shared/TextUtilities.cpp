/*
 * Searches, cuts and decodes text, strips user information from URLs, tells documents by their
 * extension and duplicates a file under a temporary name. The functions share no state, and the
 * texts they return own their characters, so a caller may drop the input afterwards. The two
 * document tests go through one case-blind comparison, and the URL clean-up walks its text with a
 * small scanner that remembers its last hits.
 */
#include "Serravo/Shared/TextUtilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <span>

#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/UniqueFd.h"
#include "Platform/System/Utf.h"

namespace kw {
namespace {

// Whether the file name's extension (from its last '.') is one of `extensions`, without case.
bool HasExtensionIn(std::string_view name, std::span<const std::string_view> extensions) {
  // The dot stays part of what is compared, as the lists hold it: "a.tar.DOCX" is compared as
  // ".DOCX", and a name without a dot matches nothing.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](std::string_view listed) { return EqualsIgnoringCase(name.substr(dot), listed); });
}

}  // namespace

std::int32_t BstrFind(std::u16string_view text, std::u16string_view sought) {
  const std::size_t at = text.find(sought);
  return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

std::u16string BstrMid(std::u16string_view text, std::size_t start, std::size_t count) {
  if (start > text.size()) return {};
  if (count == 0) return std::u16string(text.substr(start));
  // Just a range that starts at 0 may ask for more than there is: from "abc", start 0 and count 5
  // give "abc", while start 1 and count 5 give an empty text.
  if (start == 0 && count >= text.size()) return std::u16string(text);
  if (count > text.size() - start) return {};
  return std::u16string(text.substr(start, count));
}

// A count of 0 means up to the end in BstrMid, so here it gives the whole text.
std::u16string BstrLeft(std::u16string_view text, std::size_t count) { return BstrMid(text, 0, count); }

int BstrReplaceAll(std::u16string& text, std::u16string_view sought, std::u16string_view replacement) {
  if (sought.empty()) return 0;
  std::u16string result;
  int replaced = 0;
  std::size_t from = 0;
  for (std::size_t at = text.find(sought); at != std::u16string::npos; at = text.find(sought, from)) {
    result.append(text, from, at - from).append(replacement);
    // The search goes on past the match in the old text, so a replacement that contains the sought
    // text is not replaced again: "aaa" with "aa" turned into "b" gives "ba" and the number 1.
    from = at + sought.size();
    ++replaced;
  }
  if (replaced == 0) return 0;
  result.append(text, from);
  text = std::move(result);
  return replaced;
}

std::u16string FolderOfUrlPath(std::u16string_view source) {
  // The query goes first, so a '/' inside it cannot pass for a folder: "/a/b.dwg?x=/c" gives
  // "/a/".
  source = source.substr(0, source.find(u'?'));
  const std::u16string_view name = FileNameOfPath(source);
  if (name.size() == source.size()) return std::u16string(source);
  return std::u16string(source.substr(0, source.size() - name.size()));
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string joined(folder);
  if (!joined.empty() && joined.back() != u'/') joined += u'/';
  joined += name;
  return joined;
}

std::string UrlDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      // A bad digit ends the value, but the characters taken are still consumed: "%4G" gives the
      // byte 4, and a '%' at the very end takes none and gives a zero byte.
      const std::size_t taken = std::min<std::size_t>(2, text.size() - i - 1);
      int value = 0;
      for (std::size_t k = 1; k <= taken; ++k) {
        const int digit = HexDigitValue(text[i + k]);
        if (digit < 0) break;
        value = value * 16 + digit;
      }
      decoded += static_cast<char>(value);
      i += taken;
    } else {
      decoded += c;
    }
  }
  return decoded;
}

std::string UrlDecodeStd(std::string_view text) { return PercentDecode(text); }

std::string UrlEncodeStd(std::string_view text) { return PercentEncode(text, "?&:/.-_=,"); }

namespace {

// The URL authorities of a text ("://", or ":\\/\\/" as JSON may write it), found in order. Each
// marker is looked for once past the last one found, so the text is read once however many it holds.
class Authorities {
 public:
  explicit Authorities(std::string_view text) : text_(text) {}

  // Where the next authority at or after `at` begins; npos when there is none.
  std::size_t Next(std::size_t at) {
    plain_ = Refreshed(plain_, "://", at);
    escaped_ = Refreshed(escaped_, ":\\/\\/", at);
    // npos is the largest value, so a marker that is absent loses the comparison. The steps of 5
    // and 3 are the lengths of the markers.
    if (escaped_.found < plain_.found) return escaped_.found + 5;
    return plain_.found == std::string_view::npos ? plain_.found : plain_.found + 3;
  }

 private:
  struct Marker {
    std::size_t found = 0;
    bool searched = false;
  };
  Marker Refreshed(Marker marker, std::string_view sought, std::size_t at) const {
    // A hit at or past `at` is still the next one, and a search that found nothing stays valid as
    // long as `at` moves forward, so callers must not go back.
    if (!marker.searched || (marker.found != std::string_view::npos && marker.found < at)) {
      marker = {text_.find(sought, at), true};
    }
    return marker;
  }

  std::string_view text_;
  Marker plain_, escaped_;
};

}  // namespace

std::string WithoutUrlUserInfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Authorities authorities(text);
  std::size_t at = 0;
  for (std::size_t authority; (authority = authorities.Next(at)) != std::string_view::npos;) {
    const std::size_t end = std::min(text.find_first_of("/\\?#\"\t\r\n ", authority), text.size());
    const std::size_t user = text.substr(authority, end - authority).rfind('@');
    out.append(text, at, authority - at);
    at = user == std::string_view::npos ? authority : authority + user + 1;
  }
  out.append(text, at);
  return out;
}

bool IsSuiteDocument(std::u16string_view path) {
  return HasExtensionIn(Utf16ToUtf8(FileNameOfPath(path)), kSuiteDocumentExtensions);
}

bool IsOfficeDocument(std::string_view path) {
  const std::string_view name = FileNameOfPathA(path);
  // A query such as "view?f=x.doc" would otherwise pass by the ending of its parameter.
  if (name.find_first_of("?&") != std::string_view::npos) return false;
  return HasExtensionIn(name, kOfficeDocumentExtensions);
}

Result<TempFile> CopyToTempFile(const std::string& source) {
  const std::string_view name = FileNameOfPathA(source);
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);

  // Opened before the temporary file is made, so a source that cannot be opened leaves nothing
  // behind.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return LastError();
  Result<TempFile> copy = TempFile::Create(TempFolder(), "kwv", extension);
  if (!copy) return copy.error();
  std::array<char, 16384> block;
  for (;;) {
    const ssize_t got = ::read(in.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastError();
    if (got == 0) break;
    if (Result<void> written = WriteAll(copy->fd(), std::string_view(block.data(), static_cast<std::size_t>(got)));
        !written) {
      return written.error();
    }
  }
  return copy;
}

}  // namespace kw
