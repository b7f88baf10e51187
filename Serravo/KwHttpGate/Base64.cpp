/*
 * Decodes Base64 by shifting six bits per alphabet character into an accumulator and taking out a
 * byte once eight are held.
 */
#include "Serravo/KwHttpGate/Base64.h"

namespace kw {
namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DecodeBase64Lenient(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  unsigned bits = 0;
  int held = 0;
  for (const char c : text) {
    const int sextet = SextetOf(c);
    if (sextet < 0) continue;
    // "TWE" brings 18 bits: two bytes come out and the last two bits are dropped.
    bits = (bits << 6) | static_cast<unsigned>(sextet);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace kw
