/*
 * Pulls orientation and resolution out of a TIFF-structured block, and turns a PNG text profile
 * back into such a block. RawProfileBytes decodes the hexadecimal text into bytes of the form
 * ReadExif takes. ReadExif settles the byte order first, since every later read depends on it,
 * then walks the entries of the first directory. Damaged input raises no error: the facts keep a
 * default or become 0, and a malformed profile gives no bytes.
 */
#include "Platform/Image/Exif.h"

#include <cstring>

namespace kw {
namespace {

constexpr std::uint32_t kShort = 3, kLong = 4, kRational = 5, kSignedShort = 8, kSignedLong = 9;
constexpr std::size_t kEntryBytes = 12;
// The raw profile's length is checked against what a PNG text chunk may hold.
constexpr std::size_t kMaxRawProfileBytes = std::size_t{1} << 24;

// Does no bounds check: the caller has made sure that at + 1 lies inside. The bytes 01 12 give
// 0x0112 big-endian and 0x1201 little-endian.
std::uint32_t ReadU16(std::span<const std::uint8_t> b, std::size_t at, bool bigEndian) {
  return bigEndian ? std::uint32_t(b[at] << 8 | b[at + 1]) : std::uint32_t(b[at + 1] << 8 | b[at]);
}

std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at, bool bigEndian) {
  return bigEndian ? ReadU16(b, at, true) << 16 | ReadU16(b, at + 2, true)
                   : ReadU16(b, at + 2, false) << 16 | ReadU16(b, at, false);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ExifFacts ReadExif(std::span<const std::uint8_t> data) {
  ExifFacts facts;
  // Offsets in the structure count from its byte order mark, so the prefix has to go before
  // anything is read.
  if (data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) data = data.subspan(6);
  if (data.size() < 8) return facts;
  const bool bigEndian = data[0] == 'M' && data[1] == 'M';
  if (!bigEndian && !(data[0] == 'I' && data[1] == 'I')) return facts;
  if (ReadU16(data, 2, bigEndian) != 42) return facts;
  const std::uint64_t directory = ReadU32(data, 4, bigEndian);
  // The offset is held in 64 bits, so adding to one near 2^32 cannot wrap round and pass the
  // check.
  if (directory + 2 > data.size()) return facts;
  // An entry's single integer value, of whatever integer type; nothing for other types or counts.
  const auto integer = [&](std::uint64_t entry) -> std::int64_t {
    const std::uint32_t type = ReadU16(data, std::size_t(entry + 2), bigEndian);
    if (ReadU32(data, std::size_t(entry + 4), bigEndian) != 1) return -1;
    switch (type) {
      case kShort:
      // A 16-bit value fills the first two of the field's four bytes in either byte order, so
      // reading all four would give a wrong number for big-endian data.
      case kSignedShort: return ReadU16(data, std::size_t(entry + 8), bigEndian);
      case kLong:
      case kSignedLong: return ReadU32(data, std::size_t(entry + 8), bigEndian);
      default: return -1;
    }
  };
  // A rational's numerator over its denominator, at the offset the entry's value gives.
  const auto rational = [&](std::uint64_t entry) -> double {
    if (ReadU16(data, std::size_t(entry + 2), bigEndian) != kRational) return 0;
    const std::uint64_t at = ReadU32(data, std::size_t(entry + 8), bigEndian);
    if (at + 8 > data.size()) return 0;
    const std::uint32_t denominator = ReadU32(data, std::size_t(at + 4), bigEndian);
    return denominator == 0 ? 0 : double(ReadU32(data, std::size_t(at), bigEndian)) / denominator;
  };
  const std::uint32_t entries = ReadU16(data, std::size_t(directory), bigEndian);
  // The second condition keeps all twelve bytes of an entry in range for the lambdas; a count
  // larger than the data holds just ends the loop early.
  for (std::uint64_t i = 0, at = directory + 2; i < entries && at + kEntryBytes <= data.size();
       ++i, at += kEntryBytes) {
    const std::uint32_t tag = ReadU16(data, std::size_t(at), bigEndian);
    if (tag == 0x0112) {
      const std::int64_t value = integer(at);
      if (value >= 1 && value <= 8) facts.orientation = int(value);
    } else if (tag == 0x011A) {
      facts.resolutionX = rational(at);
    } else if (tag == 0x011B) {
      facts.resolutionY = rational(at);
    } else if (tag == 0x0128) {
      const std::int64_t value = integer(at);
      facts.unitsPerInch = value == 3 ? 2.54 : value == 2 ? 1 : 0;
    }
  }
  return facts;
}

std::vector<std::uint8_t> RawProfileBytes(std::string_view text) {
  // "\nexif\n      1234\n" then the hexadecimal digits.
  std::size_t at = text.find_first_not_of('\n');
  if (at == std::string_view::npos) return {};
  at = text.find('\n', at);
  if (at == std::string_view::npos) return {};
  std::size_t length = 0;
  for (++at; at < text.size() && text[at] == ' '; ++at) {}
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    length = length * 10 + std::size_t(text[at] - '0');
    // Checked at each digit, so a long number can neither overflow nor reach reserve.
    if (length > kMaxRawProfileBytes) return {};
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(length);
  int high = -1;
  for (; at < text.size() && bytes.size() < length; ++at) {
    const int digit = HexDigit(text[at]);
    // Line breaks may fall anywhere, even inside a pair: "4", a newline and "d" still give 0x4D.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(std::uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  if (bytes.size() != length) return {};
  return bytes;
}

}  // namespace kw
