/*
 * Hands out one random folder name per document folder and remembers it in a map in memory.
 * Lookup, draw and store happen under one lock, so two requests for the same folder cannot end up
 * with different names.
 */
#include "Serravo/KwHttpGate/PasswordFolders.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace kw {
namespace {

constexpr std::size_t kRandomBytes = 16;

std::optional<std::string> RandomName() {
  std::uint8_t bytes[kRandomBytes];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    // getrandom may give fewer bytes than asked, so the loop goes on after those already read.
    have += static_cast<std::size_t>(got);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "p";
  for (const std::uint8_t byte : bytes) {
    // High half first: byte 0x3f adds "3", then "f".
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0xF];
  }
  return name;
}

}  // namespace

bool PasswordFolders::IsFolderName(std::string_view name) {
  if (name.size() != 1 + 2 * kRandomBytes || name[0] != 'p') return false;
  return name.find_first_not_of("0123456789abcdef", 1) == std::string_view::npos;
}

std::optional<std::string> PasswordFolders::NameFor(const std::string& documentFolder) {
  const std::lock_guard lock(mutex_);
  if (auto it = names_.find(documentFolder); it != names_.end()) return it->second;
  std::optional<std::string> name = RandomName();
  // A failed draw is not stored, so the next call tries again.
  if (name) names_.emplace(documentFolder, *name);
  return name;
}

void PasswordFolders::Forget(const std::string& documentFolder) {
  const std::lock_guard lock(mutex_);
  names_.erase(documentFolder);
}

}  // namespace kw
