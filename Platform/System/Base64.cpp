/*
 * Converts between bytes and base64 text in both directions. Encoding packs three bytes into a
 * 24-bit group and looks up four characters from it, padding the last group when it is short. Both
 * decoders map each character to its six-bit value and feed a shared sink, which emits a byte
 * whenever eight bits have gathered. They differ only in what a foreign character does: one gives
 * up, the other skips it.
 */
#include "Platform/System/Base64.h"

namespace kw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects sextets into bytes.
class SextetSink {
 public:
  // Reserves an upper bound, so adding never reallocates: 10 characters reserve 9 bytes and give
  // 7.
  explicit SextetSink(std::size_t textSize) { bytes_.reserve(textSize / 4 * 3 + 3); }

  void Add(int sextet) {
    // Bits already emitted stay above the pending ones and fall off the top; the mask below keeps
    // them out of each byte.
    bits_ = (bits_ << 6) | static_cast<unsigned>(sextet);
    held_ += 6;
    if (held_ >= 8) {
      held_ -= 8;
      bytes_ += static_cast<char>((bits_ >> held_) & 0xFF);
    }
  }

  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  unsigned bits_ = 0;
  int held_ = 0;
};

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += kAlphabet[(group >> 6) & 63];
    text += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero. The single byte 0x4D gives the sextets 19 and 16, hence
    // "TQ==".
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  SextetSink sink(text.size());
  for (const char c : text) {
    const int sextet = SextetOf(c);
    if (sextet < 0) return std::nullopt;
    sink.Add(sextet);
  }
  return sink.Take();
}

std::string DecodeBase64Lenient(std::string_view text) {
  SextetSink sink(text.size());
  for (const char c : text) {
    if (const int sextet = SextetOf(c); sextet >= 0) sink.Add(sextet);
  }
  return sink.Take();
}

}  // namespace kw
