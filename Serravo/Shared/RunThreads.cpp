/*
 * Takes the thread count only when the whole text is a number in range: "4" gives 4, "4x", "0" or
 * "-2" give 1.
 */
#include "Serravo/Shared/RunThreads.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kw {

int RunThreads() {
  const char* text = std::getenv(kRunThreadsVariable);
  if (text == nullptr) return 1;
  int threads = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, threads);
  return error == std::errc() && stop == end && threads >= 1 ? threads : 1;
}

}  // namespace kw
