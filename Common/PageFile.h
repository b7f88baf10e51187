// The page file (.kwc): published pages of a document, as the engine's converter writes them and
// as the server (transmission, thumbnails) and the engine (page files opened as documents) read
// them. This is the one description of its layout, and the one reader and writer of its headers.
//
// Integers are 32-bit little-endian. A 48-byte header: the magic (kMagicPage for one page,
// kMagicDocument for the whole document) ended by a zero byte and compared without case, the
// flags, the page count and the lengths of block 1 (the XML describing the pages) and block 2 (the
// page images); every other header byte is 0. The two blocks follow the header. When the thumbnail
// flag is set, a 20-byte thumbnail header and the zlib stream of the thumbnail (a packed 24-bit
// bottom-up DIB) come last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::pagefile {

inline constexpr std::string_view kMagicPage = "KWCONTENTPAGE";
inline constexpr std::string_view kMagicDocument = "KWCONTENTSTREAM";

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kFlagsAt = 20;
inline constexpr std::size_t kPageCountAt = 28;
inline constexpr std::size_t kBlock1LengthAt = 36;
inline constexpr std::size_t kBlock2LengthAt = 40;

// Flag bit: a thumbnail follows the blocks.
inline constexpr std::uint32_t kFlagThumbnail = 1;

inline constexpr std::size_t kThumbnailHeaderSize = 20;
inline constexpr std::size_t kThumbnailWidthAt = 0;
inline constexpr std::size_t kThumbnailHeightAt = 4;
inline constexpr std::size_t kThumbnailBitsPerPixelAt = 8;
inline constexpr std::size_t kThumbnailCompressedSizeAt = 12;
inline constexpr std::size_t kThumbnailInflatedSizeAt = 16;

// The bytes a file must begin with to be told apart as a page file: the longer magic and its end.
inline constexpr std::size_t kMagicBytes = kMagicDocument.size() + 1;

struct Header {
  bool wholeDocument = false;  // kMagicDocument rather than kMagicPage
  std::uint32_t flags = 0;
  std::uint32_t pageCount = 0;
  std::uint32_t block1Length = 0;
  std::uint32_t block2Length = 0;

  bool HasThumbnail() const { return (flags & kFlagThumbnail) != 0; }
  // Where the thumbnail header lies, after the header and both blocks.
  std::uint64_t ThumbnailAt() const { return kHeaderSize + std::uint64_t{block1Length} + block2Length; }
};

struct ThumbnailHeader {
  std::uint32_t width = 0, height = 0, bitsPerPixel = 24;
  std::uint32_t compressedSize = 0, inflatedSize = 0;
};

// Whether `bytes` begin with either magic, ended by a zero byte, compared without case.
bool HasMagic(std::string_view bytes);

// The header that `bytes` begin with; none when they are fewer than kHeaderSize or their magic is
// neither page-file magic.
std::optional<Header> ReadHeader(std::string_view bytes);
// The kHeaderSize bytes of `header`.
std::string HeaderBytes(const Header& header);

// The thumbnail header that `bytes` begin with; none when they are fewer than kThumbnailHeaderSize.
std::optional<ThumbnailHeader> ReadThumbnailHeader(std::string_view bytes);
std::string ThumbnailHeaderBytes(const ThumbnailHeader& header);

}  // namespace kw::pagefile
