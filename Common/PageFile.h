// The page file (.kwc): published pages of a document, as the engine's converter writes them and
// as the server (transmission, thumbnails) and the engine (page files opened as documents) read
// them. This is the one description of its layout, the one reader and writer of its headers, the
// reader of its thumbnail and the maker of its names in the cache.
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
#include <system_error>

#include "Platform/Image/Jpeg.h"
#include "Platform/System/Result.h"

namespace kw::pagefile {

inline constexpr std::string_view kMagicPage = "KWCONTENTPAGE";
inline constexpr std::string_view kMagicDocument = "KWCONTENTSTREAM";

inline constexpr std::string_view kExtension = ".kwc";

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

// The whole-document page file named for `base` (a cache id, an upload's file name, a document's
// path without its extension): "<base>.kwc".
std::string WholeDocumentName(std::string_view base);

}  // namespace kw::pagefile

namespace kw {

// A page file of a document's cache folder: "<folder>/<layout + 1>_<page + 1>.kwc"; layout and
// page -1 give 0_0.kwc.
std::string PageFilePath(std::string_view folder, int layout, int page);

// The thumbnail a page file may carry: its zlib stream inflates to a packed 24-bit bottom-up DIB
// (BITMAPINFOHEADER and rows padded to 4 bytes).
enum class PageFileError {
  kNotPageFile = 1,  // the header is short or its magic is neither page-file magic
  kNoThumbnail,      // flag bit 0 is clear
  kDamaged,          // sizes that do not fit the file or each other, data that does not inflate
};

const std::error_category& PageFileErrorCategory();
inline std::error_code make_error_code(PageFileError e) { return {static_cast<int>(e), PageFileErrorCategory()}; }

// The largest inflated thumbnail accepted.
inline constexpr std::uint32_t kMaxThumbnailBytes = 64u << 20;

// A thumbnail as RGB rows from the top of the image down.
using ThumbnailImage = RgbPicture;

// The thumbnail of the page file at `path`: errno values when it cannot be read, PageFileError
// values for the rest.
Result<ThumbnailImage> ReadPageFileThumbnail(const std::string& path);

}  // namespace kw

template <>
struct std::is_error_code_enum<kw::PageFileError> : std::true_type {};
