// The document cache's ids and names: one folder per cache id below the cache folder, holding the
// stored source and the page files "<layout>_<page>.kwc" (counted from 1).
//
// An id is chosen from the document reference (a URL, a share path or a local path, perhaps
// ending in "?cacheid=" and an id) by the first kind that gives a valid one:
//   given     the lower-cased text after "?cacheid=" (for a URL cut at its first '?' and '&');
//   remote    "kw_<length>_<UrlCrc32>" of the lower-cased URL (the source is refetched and the
//             page rebuilt on every request);
//   upload    the reference's file name cut at its last '.', when an upload name is given;
//   file      "<base>-<size>-<date>" from the file's name, size and time (DocumentFileId).
// Every id, whatever its kind, is checked once by IsValidCacheId.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The longest cache id and stored-source extension accepted, in bytes.
inline constexpr std::size_t kMaxCacheIdBytes = 200;
inline constexpr std::size_t kMaxSourceExtensionBytes = 16;

// The checksum of the cache ids: polynomial 0x04C11DB7, most significant bit first, no reflection
// and no final XOR; "abc" from 0 gives 0x2C17398C. The wide form takes the low byte of each unit.
std::uint32_t UrlCrc32(std::uint32_t crc, std::string_view bytes);
std::uint32_t UrlCrc32(std::uint32_t crc, std::u16string_view units);

// A name that can be a folder of the cache: not empty, not "." or "..", at most kMaxCacheIdBytes,
// without '/', '\', ':', '"' or control characters.
bool IsValidCacheId(std::string_view id);

enum class CacheIdKind { kGiven, kRemote, kUpload, kFile };

struct CacheId {
  std::string id;
  CacheIdKind kind = CacheIdKind::kFile;
};

// An id a client chose: for a URL cut at its first '?' and '&'; nothing when it is then not valid
// or holds "..".
std::optional<std::string> ClientCacheId(std::string_view id, bool remote);

// The id a reference gives itself with "?cacheid=" (lower case; ClientCacheId).
std::optional<std::string> GivenCacheId(std::string_view reference, bool remote);

// The reference without its "?cacheid=" part: the marker and the id, which for a URL ends at its
// first '?' or '&' (the rest of the query stays: "d.pdf?cacheid=a&v=2" gives "d.pdf?v=2"), and
// for anything else at the end of the text.
std::string WithoutGivenCacheId(std::string_view reference, bool remote);

// "kw_%x_%x" from the length and the checksum of the lower-cased reference.
std::string ChecksumCacheId(std::string_view reference);
// The same counted in UTF-16 units, with the wide form of the checksum.
std::string ChecksumCacheIdW(std::string_view reference);

// The upload kind: the file name of the reference cut at its last '.' (unless that is its first
// character); nothing when that is no valid id.
std::optional<std::string> UploadCacheId(std::string_view reference);

// The base name of a file-kind id: the file name of the path cut at its first '.', unless it
// begins with one.
std::string FileIdBaseName(std::string_view path);

// "%s-%X-%X" from the base name, the size and the packed date and time, lower-cased.
std::string FormatFileCacheId(std::string_view path, std::uint32_t size, std::uint32_t dosDateTime);

// The extension the stored source keeps, with its dot: the text of the reference's file name from
// its last '.', after the "?cacheid=" part (and for a URL the query at '?' and '&') is cut off.
// Only letters, digits, '_' and '-' after the dot, at most kMaxSourceExtensionBytes; empty
// otherwise.
std::string StoredSourceExtension(std::string_view reference, bool remote);

// A document's place in the cache.
struct CacheEntry {
  std::string folder;        // cache folder/id, without a trailing '/'
  std::string storedSource;  // folder/id + extension, or folder/1 + extension for an upload
};

// The folder and stored source for an id and the stored source's extension.
CacheEntry MakeCacheEntry(std::string_view cacheFolder, std::string_view id, std::string_view extension, bool upload);

}  // namespace kw
