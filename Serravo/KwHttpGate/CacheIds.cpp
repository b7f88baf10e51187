/*
 * Derives cache ids from document references by taking the text a client gave, cutting a file
 * name, or formatting a length and checksum. Ids taken from client text or upload names pass
 * IsValidCacheId before they are returned, while the checksum and file-kind builders return their
 * text unchecked. The remote flag decides whether '?' and '&' end a name, since in a local path
 * they can be part of it. MakeCacheEntry joins an id and an extension into the paths of a cache
 * entry.
 */
#include "Serravo/KwHttpGate/CacheIds.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "Common/Paths.h"
#include "Platform/System/Utf.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::string_view kCacheIdMarker = "?cacheid=";

// Built once on the first call; the initialisation of a local static is thread-safe. Entry i is
// the remainder of byte i placed in the top eight bits, so entry 1 is the polynomial itself,
// 0x04C11DB7.
const std::array<std::uint32_t, 256>& CrcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      std::uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit) value = (value & 0x80000000u) != 0 ? (value << 1) ^ 0x04C11DB7u : value << 1;
      entries[i] = value;
    }
    return entries;
  }();
  return table;
}

std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t byte) {
  return (crc << 8) ^ CrcTable()[((crc >> 24) ^ byte) & 0xFF];
}

// The text up to its first '?' and then up to its first '&'.
std::string_view CutAtQuery(std::string_view text) {
  // A missing '?' or '&' gives npos, which substr takes as the whole text.
  text = text.substr(0, text.find('?'));
  return text.substr(0, text.find('&'));
}

bool IsExtensionCharacter(char c) { return IsAsciiAlphanumeric(c) || c == '_' || c == '-'; }

}  // namespace

std::uint32_t UrlCrc32(std::uint32_t crc, std::string_view bytes) {
  for (const char c : bytes) crc = CrcStep(crc, static_cast<std::uint8_t>(c));
  return crc;
}

std::uint32_t UrlCrc32(std::uint32_t crc, std::u16string_view units) {
  for (const char16_t unit : units) crc = CrcStep(crc, static_cast<std::uint8_t>(unit & 0xFF));
  return crc;
}

bool IsValidCacheId(std::string_view id) {
  if (id.empty() || id.size() > kMaxCacheIdBytes || id == "." || id == "..") return false;
  for (const char c : id) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '"') return false;
  }
  return true;
}

std::optional<std::string> ClientCacheId(std::string_view id, bool remote) {
  if (remote) id = CutAtQuery(id);
  // Stricter than IsValidCacheId alone: "a..b" is a valid folder name but is refused from a
  // client.
  if (!IsValidCacheId(id) || id.find("..") != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> GivenCacheId(std::string_view reference, bool remote) {
  const std::string lower = LowerAscii(reference);
  const std::size_t marker = lower.find(kCacheIdMarker);
  if (marker == std::string::npos) return std::nullopt;
  return ClientCacheId(std::string_view(lower).substr(marker + kCacheIdMarker.size()), remote);
}

std::string WithoutGivenCacheId(std::string_view reference, bool remote) {
  const std::size_t marker = LowerAscii(reference).find(kCacheIdMarker);
  if (marker == std::string::npos) return std::string(reference);
  const std::string_view id = reference.substr(marker + kCacheIdMarker.size());
  // npos is the largest value, so min picks whichever separator is present and stays npos when
  // neither is.
  const std::size_t idEnd = remote ? std::min(id.find('?'), id.find('&')) : std::string_view::npos;
  std::string rest(reference.substr(0, marker));
  if (idEnd == std::string_view::npos) return rest;
  // "?cacheid=<id>&v=2" leaves "?v=2".
  const std::string_view after = id.substr(idEnd);
  return after.starts_with('&') ? rest + "?" + std::string(after.substr(1)) : rest + std::string(after);
}

std::string ChecksumCacheId(std::string_view reference) {
  const std::string lower = LowerAscii(reference);
  char text[32];
  // "ABC" gives "kw_3_2c17398c". The longest text, 16 digits of length and 8 of checksum, fits the
  // buffer with its prefix and terminator.
  std::snprintf(text, sizeof text, "kw_%zx_%x", lower.size(), UrlCrc32(0, lower));
  return text;
}

std::string ChecksumCacheIdW(std::string_view reference) {
  // For ASCII text this gives the same id as ChecksumCacheId; other characters change both the
  // count and the checksum.
  const std::u16string lower = Utf8ToUtf16(LowerAscii(reference));
  char text[32];
  std::snprintf(text, sizeof text, "kw_%zx_%x", lower.size(), UrlCrc32(0, lower));
  return text;
}

std::optional<std::string> UploadCacheId(std::string_view reference) {
  std::string_view name = FileNameOfPathA(reference);
  const std::size_t dot = name.rfind('.');
  // "plan.v2.dwg" gives "plan.v2", where FileIdBaseName gives "plan".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (!IsValidCacheId(name)) return std::nullopt;
  return std::string(name);
}

std::string FileIdBaseName(std::string_view path) {
  const std::string_view name = FileNameOfPathA(path);
  const std::size_t dot = name.find('.');
  return std::string(dot == 0 ? name : name.substr(0, dot));
}

std::string FormatFileCacheId(std::string_view path, std::uint32_t size, std::uint32_t dosDateTime) {
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "-%X-%X", size, dosDateTime);
  // Lower-cases the hex digits too: "Plan.dwg" with size 255 and time 0x5C21 gives "plan-ff-5c21".
  return LowerAscii(FileIdBaseName(path) + numbers);
}

std::string StoredSourceExtension(std::string_view reference, bool remote) {
  const std::size_t marker = LowerAscii(reference).find(kCacheIdMarker);
  if (marker != std::string::npos) reference = reference.substr(0, marker);
  if (remote) reference = CutAtQuery(reference);
  const std::string_view name = FileNameOfPathA(reference);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view extension = name.substr(dot);
  // The limit counts the dot, and a name that ends in a bare dot has no extension.
  if (extension.size() < 2 || extension.size() > kMaxSourceExtensionBytes) return {};
  for (const char c : extension.substr(1)) {
    if (!IsExtensionCharacter(c)) return {};
  }
  return std::string(extension);
}

CacheEntry MakeCacheEntry(std::string_view cacheFolder, std::string_view id, std::string_view extension, bool upload) {
  CacheEntry entry;
  entry.folder = JoinPathA(cacheFolder, id);
  // For id "plan" and ".dwg" the file is "plan/plan.dwg", or "plan/1.dwg" for an upload.
  entry.storedSource = JoinPathA(entry.folder, std::string(upload ? "1" : id) + std::string(extension));
  return entry;
}

}  // namespace kw
