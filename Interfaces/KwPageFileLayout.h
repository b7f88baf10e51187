// The layout of a page file (.kwc), which the engine's converter writes and the server reads.
//
// Integers are 32-bit little-endian. A 48-byte header: the magic (kMagicPage for one page,
// kMagicDocument for the whole document) ended by a zero byte, the flags, the page count and the
// lengths of block 1 (the XML describing the pages) and block 2 (the page images); every other
// header byte is 0. The two blocks follow the header. When the thumbnail flag is set, a 20-byte
// thumbnail header and the zlib stream of the thumbnail (a packed 24-bit bottom-up DIB) come last.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace kw::pagefile
