// The scrambling of the document-server password in the settings file (key Password of section
// "Document Server"). The server scrambles the password when it writes it and unscrambles it when
// it reads it; the cache processor unscrambles it the same way. Both read the start value of the
// key ([Document Server] PasswordScrambleStart) from the same settings file.
#pragma once

#include <cstdint>
#include <string>

namespace kw {

// The start value when the settings file gives none.
inline constexpr std::uint8_t kDefaultPasswordScrambleStart = 0x4B;

// Each byte is XORed with an 8-bit key that begins at `start` and grows by one per byte (255 wraps
// to 0). The operation is its own inverse; the length stays the same.
inline void ScramblePassword(std::string& text, std::uint8_t start) {
  std::uint8_t key = start;
  for (char& c : text) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key++);
}

inline void UnscramblePassword(std::string& text, std::uint8_t start) { ScramblePassword(text, start); }

}  // namespace kw
