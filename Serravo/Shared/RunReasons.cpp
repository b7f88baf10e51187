/*
 * Carries the failures of a run to the server in a plain text file, one reason a line: the run
 * appends lines, and the server later reads the start of the file and splits it.
 */
#include "Serravo/Shared/RunReasons.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/System/Files.h"
#include "Platform/System/UniqueFd.h"

namespace kw {

void NoteRunReason(std::string_view reason) {
  const char* path = std::getenv(kRunReasonsVariable);
  if (path == nullptr || *path == '\0') return;
  std::string line(reason.substr(0, kMaxRunReasonBytes));
  // A line break left inside would make the reader take one reason for two.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  const UniqueFd file(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // A failed open or write is dropped, so a run goes on without its note.
  if (file) (void)WriteAll(file.get(), line);
}

std::vector<std::string> ReadRunReasons(const std::string& path) {
  // The start of the file: a run that failed in many ways tells its first reasons.
  std::string text(kMaxRunReasons * (kMaxRunReasonBytes + 1), '\0');
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  std::size_t have = 0;
  while (file && have < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + have, text.size() - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  std::vector<std::string> reasons;
  for (std::size_t start = 0; start < text.size() && reasons.size() < kMaxRunReasons;) {
    // A last line without a line feed ends at the end of the text; empty lines are skipped.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) reasons.push_back(text.substr(start, std::min(end - start, kMaxRunReasonBytes)));
    start = end + 1;
  }
  return reasons;
}

}  // namespace kw
