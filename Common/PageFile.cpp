/*
 * Converts page-file headers between bytes and structs and extracts a file's thumbnail as an RGB
 * picture. The header functions work on bytes in memory and share one set of offsets, so
 * ReadHeader takes back what HeaderBytes writes. ReadPageFileThumbnail walks the file in order:
 * main header, thumbnail header behind both blocks, zlib stream, then the inflated DIB, which
 * ImageOfDib turns into rows. Sizes taken from the file are checked against its length or a fixed
 * cap before a buffer is allocated from them.
 */
#include "Common/PageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>

#include "Common/Paths.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/ByteFields.h"
#include "Platform/System/UniqueFd.h"

namespace kw::pagefile {
namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds only `bytes`, so `magic` must be given in upper case. The terminator is part of the match:
// the 13 characters of kMagicPage need at least 14 bytes, with byte 13 zero. The size test must
// come first, as it makes that index valid.
bool MagicIs(std::string_view bytes, std::string_view magic) {
  if (bytes.size() <= magic.size() || bytes[magic.size()] != '\0') return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (UpperAscii(bytes[i]) != magic[i]) return false;
  return true;
}

// Checks no bounds: callers first make sure that `bytes` holds the whole header the field belongs
// to.
std::uint32_t FieldAt(std::string_view bytes, std::size_t at) { return LoadU32LE(bytes.data() + at); }

}  // namespace

bool HasMagic(std::string_view bytes) { return MagicIs(bytes, kMagicDocument) || MagicIs(bytes, kMagicPage); }

std::optional<Header> ReadHeader(std::string_view bytes) {
  // The size test also covers the field reads below; the last field ends at byte 44 of 48.
  if (bytes.size() < kHeaderSize || !HasMagic(bytes)) return std::nullopt;
  Header header;
  // HasMagic has already accepted one of the two magics, so a header that is not the document's is
  // a single page's.
  header.wholeDocument = MagicIs(bytes, kMagicDocument);
  header.flags = FieldAt(bytes, kFlagsAt);
  header.pageCount = FieldAt(bytes, kPageCountAt);
  header.block1Length = FieldAt(bytes, kBlock1LengthAt);
  header.block2Length = FieldAt(bytes, kBlock2LengthAt);
  return header;
}

std::string HeaderBytes(const Header& header) {
  // Starting from zeros supplies the magic's terminator and the gaps between the fields, which
  // nothing below writes.
  std::string bytes(kHeaderSize, '\0');
  const std::string_view magic = header.wholeDocument ? kMagicDocument : kMagicPage;
  bytes.replace(0, magic.size(), magic);
  StoreU32LE(&bytes[kFlagsAt], header.flags);
  StoreU32LE(&bytes[kPageCountAt], header.pageCount);
  StoreU32LE(&bytes[kBlock1LengthAt], header.block1Length);
  StoreU32LE(&bytes[kBlock2LengthAt], header.block2Length);
  return bytes;
}

std::optional<ThumbnailHeader> ReadThumbnailHeader(std::string_view bytes) {
  // This header has no magic, so 20 bytes of anything are accepted; the caller has to check the
  // sizes it yields.
  if (bytes.size() < kThumbnailHeaderSize) return std::nullopt;
  ThumbnailHeader header;
  header.width = FieldAt(bytes, kThumbnailWidthAt);
  header.height = FieldAt(bytes, kThumbnailHeightAt);
  header.bitsPerPixel = FieldAt(bytes, kThumbnailBitsPerPixelAt);
  header.compressedSize = FieldAt(bytes, kThumbnailCompressedSizeAt);
  header.inflatedSize = FieldAt(bytes, kThumbnailInflatedSizeAt);
  return header;
}

std::string ThumbnailHeaderBytes(const ThumbnailHeader& header) {
  std::string bytes(kThumbnailHeaderSize, '\0');
  StoreU32LE(&bytes[kThumbnailWidthAt], header.width);
  StoreU32LE(&bytes[kThumbnailHeightAt], header.height);
  StoreU32LE(&bytes[kThumbnailBitsPerPixelAt], header.bitsPerPixel);
  StoreU32LE(&bytes[kThumbnailCompressedSizeAt], header.compressedSize);
  StoreU32LE(&bytes[kThumbnailInflatedSizeAt], header.inflatedSize);
  return bytes;
}

std::string WholeDocumentName(std::string_view base) { return std::string(base) + std::string(kExtension); }

}  // namespace kw::pagefile

namespace kw {

// Widening before adding 1 keeps INT_MAX from overflowing. Layout 0 and page 2 give "1_3.kwc".
std::string PageFilePath(std::string_view folder, int layout, int page) {
  return JoinPathA(folder, std::to_string(static_cast<long long>(layout) + 1) + "_" +
                               std::to_string(static_cast<long long>(page) + 1) + std::string(pagefile::kExtension));
}

namespace {

using pagefile::kHeaderSize;
using pagefile::kThumbnailHeaderSize;

class PageFileErrorCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "page file"; }
  std::string message(int value) const override {
    switch (static_cast<PageFileError>(value)) {
      case PageFileError::kNotPageFile: return "not a page file";
      case PageFileError::kNoThumbnail: return "the page file carries no thumbnail";
      case PageFileError::kDamaged: return "the page file is damaged";
    }
    // Reached when the code is not one of the enumerators, such as 0.
    return "page file error";
  }
};

// Reads exactly `size` bytes at `offset`; false at the end of the file or on an error.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto* out = static_cast<char*>(buffer);
  // pread may deliver less than asked, so the loop goes on from where the last read ended. An
  // interrupted call is repeated; a result of 0 means the file ended too early.
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The image of a packed 24-bit bottom-up DIB, rows turned top-down and BGR turned to RGB.
Result<ThumbnailImage> ImageOfDib(std::string_view dib) {
  BITMAPINFOHEADER header;
  if (dib.size() < sizeof header) return PageFileError::kDamaged;
  // Copied out because the string's bytes need not be aligned for the struct.
  std::memcpy(&header, dib.data(), sizeof header);
  const std::optional<DibGeometry> geometry = MeasureDib(header);
  // A header longer than BITMAPINFOHEADER is accepted, since the rows are located by biSize. The
  // sum is taken in 64 bits so that a huge biSize cannot wrap past the length test.
  if (header.biSize < sizeof header || !geometry || geometry->topDown || geometry->bitCount != 24 ||
      std::uint64_t{header.biSize} + geometry->imageSize > dib.size()) {
    return PageFileError::kDamaged;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(dib.data());
  ThumbnailImage image;
  image.width = static_cast<std::uint32_t>(geometry->width);
  image.height = static_cast<std::uint32_t>(geometry->height);
  // Target rows are packed while source rows are padded to 4 bytes: a width of 3 takes 9 bytes
  // here and 12 in the DIB.
  const std::size_t rowBytes = std::size_t{image.width} * 3;
  image.rgb.resize(rowBytes * image.height);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    const unsigned char* source = bytes + header.biSize + geometry->RowOffset(static_cast<int>(row));
    char* target = image.rgb.data() + rowBytes * row;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      target[x] = static_cast<char>(source[x + 2]);
      target[x + 1] = static_cast<char>(source[x + 1]);
      target[x + 2] = static_cast<char>(source[x]);
    }
  }
  return image;
}

}  // namespace

const std::error_category& PageFileErrorCategory() {
  // One shared instance is needed because error codes compare their categories by address.
  static const PageFileErrorCategoryImpl category;
  return category;
}

Result<ThumbnailImage> ReadPageFileThumbnail(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return LastError();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return LastError();
  // A folder can also be opened for reading, but only a regular file has the length that the
  // checks below rely on.
  if (!S_ISREG(status.st_mode)) return ErrnoError(EINVAL);
  const auto fileSize = static_cast<std::uint64_t>(status.st_size);

  std::array<char, kHeaderSize> headerBytes{};
  // A file too short for the header and one with another magic end in the same error.
  const std::optional<pagefile::Header> header = ReadAt(file.get(), headerBytes.data(), headerBytes.size(), 0)
                                                     ? pagefile::ReadHeader({headerBytes.data(), headerBytes.size()})
                                                     : std::nullopt;
  if (!header) return PageFileError::kNotPageFile;
  if (!header->HasThumbnail()) return PageFileError::kNoThumbnail;

  // Computed in 64 bits, so two large block lengths cannot wrap. Blocks of 100 and 200 bytes put
  // the thumbnail header at 348 and its data at 368.
  const std::uint64_t thumbnailAt = header->ThumbnailAt();
  std::array<char, kThumbnailHeaderSize> thumbnailBytes{};
  if (thumbnailAt + kThumbnailHeaderSize > fileSize ||
      !ReadAt(file.get(), thumbnailBytes.data(), thumbnailBytes.size(), thumbnailAt)) {
    return PageFileError::kDamaged;
  }
  // Dereferenced without a test because the array has exactly the size that ReadThumbnailHeader
  // asks for.
  const pagefile::ThumbnailHeader thumbnail =
      *pagefile::ReadThumbnailHeader({thumbnailBytes.data(), thumbnailBytes.size()});
  const std::uint32_t compressedSize = thumbnail.compressedSize;
  const std::uint32_t inflatedSize = thumbnail.inflatedSize;
  const std::uint64_t dataAt = thumbnailAt + kThumbnailHeaderSize;
  // Must precede both allocations: the compressed size is bounded by the file, the inflated size
  // by kMaxThumbnailBytes. The lower bound leaves room for the DIB's own header.
  if (compressedSize == 0 || dataAt + compressedSize > fileSize || inflatedSize < sizeof(BITMAPINFOHEADER) ||
      inflatedSize > kMaxThumbnailBytes) {
    return PageFileError::kDamaged;
  }
  std::string compressed(compressedSize, '\0');
  if (!ReadAt(file.get(), compressed.data(), compressed.size(), dataAt)) return PageFileError::kDamaged;

  std::string dib(inflatedSize, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes produced. A stream that inflates
  // to more than the header states fails; one that gives less is accepted and the string is cut to
  // match.
  uLongf dibSize = inflatedSize;
  if (::uncompress(reinterpret_cast<Bytef*>(dib.data()), &dibSize, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK) {
    return PageFileError::kDamaged;
  }
  dib.resize(dibSize);
  // The picture's dimensions come from the DIB's header; the width, height and depth in the
  // thumbnail header are not consulted.
  return ImageOfDib(dib);
}

}  // namespace kw
